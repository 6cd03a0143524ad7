#pragma once

#include <atomic>
#include <vector>

#include "api/channel/CoreQueueJSON.h"
#include "base/thread/UniMutex.h"

class JSON_object;
class TaveshCoreJSONListener;

// The queue that delivers every response and event text to the registered
// listeners, on its own thread ("JSONEventPump").
//
// Delivery: a response with an appID below 0 or broadcast true, and every
// event, goes to every listener; any other response goes to each listener
// whose hasAppID(appID) answers true. The listener mutex is held for the
// whole delivery, so registration from another thread waits for it; it is
// recursive, so a listener may register or unregister (itself or another)
// from inside its callback: a listener unregistered during a delivery gets
// nothing more of it, one registered during it gets the next item. A
// listener unregistered during a delivery keeps the pump's reference until
// the delivery ends, so that no callback runs on a destroyed listener.
//
// Application ids start at 1 and are never reused; the event counter starts
// at 0 and each event takes the next value atomically, so the first event
// carries "seqN":1.
class CoreEventPumpJSON : public CoreQueueJSON {
public:
    explicit CoreEventPumpJSON(UniLogger* logger, const char* name = "JSONEventPump");
    // Stops the thread, then releases every listener, last first.
    ~CoreEventPumpJSON() override;

    // The new appID, or -1 for a null listener. Takes a reference.
    int registerListener(TaveshCoreJSONListener* listener);
    // True when it was registered; its reference is released.
    bool unregisterListener(TaveshCoreJSONListener* listener);
    int getListenerCount() const;

    // Builds the response envelope and queues it; false when not queued.
    bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                      const JSON_object& result, const UniStrAbstract& appData);
    // Takes the next event number, builds the event envelope and queues it.
    bool postEvent(const UniStrAbstract& eventName, const JSON_object& details);

protected:
    bool processItem(bool isEvent, int appID, int seqN, bool broadcast, const UniStr& text1,
                     const UniStr& text2, const UniStr& text3) override;

private:
    bool isRegistered(const TaveshCoreJSONListener* listener) const;

    mutable UniMutex listenerMutex_;
    // Under listenerMutex_: the list (one reference each), a count of its
    // changes, and while a delivery runs the list as it began (its room kept
    // between deliveries) and the references of listeners unregistered since.
    std::vector<TaveshCoreJSONListener*> listeners_;
    unsigned listChanges_ = 0;
    bool delivering_ = false;
    std::vector<TaveshCoreJSONListener*> deliveryList_;
    std::vector<TaveshCoreJSONListener*> releaseAfterDelivery_;
    int nextAppID_ = 1;
    std::atomic<int> eventCounter_{0};
};
