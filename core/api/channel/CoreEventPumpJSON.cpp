/*
 * Builds the JSON text of responses and events on the caller's thread and hands it to listeners on
 * the queue's thread. postResponse() and postEvent() fill a spare item and queue it; the base
 * class later passes that item to processItem(), which picks the listeners and calls them.
 * Registration and delivery share one list under a recursive mutex, and a change counter tells a
 * running delivery that the list has moved under it.
 */
#include "api/channel/CoreEventPumpJSON.h"

#include <algorithm>
#include <mutex>

#include "api/channel/JsonLogMasking.h"
#include "api/channel/TaveshCoreJSONEnvelope.h"
#include "api/channel/TaveshCoreJSONListener.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"

CoreEventPumpJSON::CoreEventPumpJSON(UniLogger* logger, const char* name)
    : CoreQueueJSON(logger, name) {
    startQueue();
}

CoreEventPumpJSON::~CoreEventPumpJSON() {
    // Must come before the lock: a delivery in progress may still need listenerMutex_, and waiting
    // for its thread while holding that mutex would never end.
    stopQueue();
    std::lock_guard<UniMutex> guard(listenerMutex_);
    while (!listeners_.empty()) {
        TaveshCoreJSONListener* listener = listeners_.back();
        // Off the list before the release, so a listener that calls back from its destructor finds
        // a list without itself.
        listeners_.pop_back();
        listener->release();
    }
}

int CoreEventPumpJSON::registerListener(TaveshCoreJSONListener* listener) {
    if (listener == nullptr) return -1;
    std::lock_guard<UniMutex> guard(listenerMutex_);
    const int appID = nextAppID_++;
    listener->setAppID(appID);
    // Duplicates are not looked for: a listener registered twice has two entries, two references
    // and a second appID, and needs two unregister calls.
    listeners_.push_back(listener);
    ++listChanges_;
    listener->addRef();
    return appID;
}

bool CoreEventPumpJSON::unregisterListener(TaveshCoreJSONListener* listener) {
    if (listener == nullptr) return false;
    std::lock_guard<UniMutex> guard(listenerMutex_);
    auto found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found == listeners_.end()) return false;
    listeners_.erase(found);
    ++listChanges_;
    // Only the pump's own thread gets here during a delivery (the mutex is
    // held for all of it): from a callback, perhaps of this very listener.
    if (delivering_) {
        releaseAfterDelivery_.push_back(listener);
    } else {
        listener->release();
    }
    return true;
}

int CoreEventPumpJSON::getListenerCount() const {
    std::lock_guard<UniMutex> guard(listenerMutex_);
    return static_cast<int>(listeners_.size());
}

// The caller holds listenerMutex_. Only pointers are compared, so the listener itself is not
// touched.
bool CoreEventPumpJSON::isRegistered(const TaveshCoreJSONListener* listener) const {
    return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

bool CoreEventPumpJSON::postResponse(int appID, int seqN, bool broadcast,
                                     const UniStrAbstract& command, const JSON_object& result,
                                     const UniStrAbstract& appData) {
    UniStr text =
        TaveshCoreJSONEnvelope::printResponse(appID, seqN, broadcast, command, result, appData);
    CoreQueueJSONItem* item = takeSpareItem();
    if (item == nullptr) return false;
    item->reuseAsDelivery(false, appID, seqN, broadcast, command, std::move(text));
    return enqueueItem(item);
}

bool CoreEventPumpJSON::postEvent(const UniStrAbstract& eventName, const JSON_object& details) {
    // fetch_add returns the old value, hence the + 1: the first event gets 0 + 1 = 1. The number
    // is spent even if the event is then not queued.
    const int counter = eventCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
    UniStr text = TaveshCoreJSONEnvelope::printEvent(counter, eventName, details);
    CoreQueueJSONItem* item = takeSpareItem();
    if (item == nullptr) return false;
    item->reuseAsDelivery(true, -1, counter, true, eventName, std::move(text));
    return enqueueItem(item);
}

bool CoreEventPumpJSON::processItem(bool isEvent, int appID, int /*seqN*/, bool broadcast,
                                    const UniStr& text1, const UniStr& text2,
                                    const UniStr& /*text3*/) {
    std::lock_guard<UniMutex> guard(listenerMutex_);
    if (logger()->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger()->debug(isEvent ? "EVT %s" : "RES %s",
                        JsonLogMasking::masked(text2.view()).c_str());
    }
    const bool toEveryone = appID < 0 || broadcast;
    // The list as it stood when the delivery began; once a callback has
    // changed the list, each entry is checked again before its call.
    deliveryList_.assign(listeners_.begin(), listeners_.end());
    // Example: with A, B and C listed, A's callback unregisters B. The count now differs, so B is
    // looked up, not found and skipped, while C is found and called.
    const unsigned changesAtStart = listChanges_;
    delivering_ = true;
    for (TaveshCoreJSONListener* listener : deliveryList_) {
        // A stop request ends the delivery between two listeners; those not yet reached do not get
        // this item.
        if (isStopRequested()) break;
        if (listChanges_ != changesAtStart && !isRegistered(listener)) continue;
        if (!toEveryone && !listener->hasAppID(appID)) continue;
        if (isEvent) {
            listener->eventReceived(text1, text2);
        } else {
            listener->responseReceived(text1, text2);
        }
    }
    delivering_ = false;
    deliveryList_.clear();
    // A release may destroy the listener, whose destructor may call back.
    std::vector<TaveshCoreJSONListener*> released;
    // delivering_ is already false, so an unregister call made from a destructor here releases at
    // once and adds nothing to the deferred list.
    released.swap(releaseAfterDelivery_);
    for (TaveshCoreJSONListener* listener : released) listener->release();
    return true;
}
