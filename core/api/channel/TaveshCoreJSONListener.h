#pragma once

#include <atomic>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStrAbstract.h"

// A receiver of the channel's responses and events, registered with the
// event pump (which holds one reference while it is registered). Every call
// comes on the pump's thread, one at a time, in registration order.
class TaveshCoreJSONListener : public ReferencedObject {
public:
    // True when this listener is the sender with that application id.
    virtual bool hasAppID(int appID) = 0;
    // The event's name and its whole printed text.
    virtual void eventReceived(const UniStrAbstract& eventName, const UniStrAbstract& text) = 0;
    // The command's name and the whole printed response.
    virtual void responseReceived(const UniStrAbstract& command, const UniStrAbstract& text) = 0;

    // The id given at registration; 0 before.
    int getAppID() const { return appID_.load(std::memory_order_acquire); }
    void setAppID(int appID) { appID_.store(appID, std::memory_order_release); }

private:
    std::atomic<int> appID_{0};
};
