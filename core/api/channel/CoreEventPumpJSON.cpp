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
    stopQueue();
    std::lock_guard<UniMutex> guard(listenerMutex_);
    while (!listeners_.empty()) {
        TaveshCoreJSONListener* listener = listeners_.back();
        listeners_.pop_back();
        listener->release();
    }
}

int CoreEventPumpJSON::registerListener(TaveshCoreJSONListener* listener) {
    if (listener == nullptr) return -1;
    std::lock_guard<UniMutex> guard(listenerMutex_);
    const int appID = nextAppID_++;
    listener->setAppID(appID);
    listeners_.push_back(listener);
    listener->addRef();
    return appID;
}

bool CoreEventPumpJSON::unregisterListener(TaveshCoreJSONListener* listener) {
    if (listener == nullptr) return false;
    std::lock_guard<UniMutex> guard(listenerMutex_);
    auto found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found == listeners_.end()) return false;
    listeners_.erase(found);
    listener->release();
    return true;
}

int CoreEventPumpJSON::getListenerCount() const {
    std::lock_guard<UniMutex> guard(listenerMutex_);
    return static_cast<int>(listeners_.size());
}

bool CoreEventPumpJSON::isRegistered(const TaveshCoreJSONListener* listener) const {
    return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

bool CoreEventPumpJSON::postResponse(int appID, int seqN, bool broadcast,
                                     const UniStrAbstract& command, const JSON_object& result,
                                     const UniStrAbstract& appData) {
    UniStr text =
        TaveshCoreJSONEnvelope::printResponse(appID, seqN, broadcast, command, result, appData);
    return enqueueItem(new CoreQueueJSONItem(appID, seqN, broadcast, command, std::move(text)));
}

bool CoreEventPumpJSON::postEvent(const UniStrAbstract& eventName, const JSON_object& details) {
    const int counter = eventCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
    return enqueueItem(new CoreQueueJSONItem(
        counter, eventName, TaveshCoreJSONEnvelope::printEvent(counter, eventName, details)));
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
    // The list as it stood when the delivery began; each entry is checked
    // again before its call, since a callback may unregister others.
    // (kept between deliveries, so that its room is allocated once; only the
    // pump's thread touches it, under the listener mutex)
    std::vector<UniRef<TaveshCoreJSONListener>>& snapshot = deliverySnapshot_;
    for (TaveshCoreJSONListener* listener : listeners_) snapshot.emplace_back(listener);
    for (const UniRef<TaveshCoreJSONListener>& listener : snapshot) {
        if (isStopRequested()) break;
        if (!isRegistered(listener.get())) continue;
        if (!toEveryone && !listener->hasAppID(appID)) continue;
        if (isEvent) {
            listener->eventReceived(text1, text2);
        } else {
            listener->responseReceived(text1, text2);
        }
    }
    snapshot.clear();
    return true;
}
