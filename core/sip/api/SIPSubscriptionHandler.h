#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "net/uri/URI.h"
#include "sip/api/SIPCountedHandle.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPMessage.h"

class SIPCallHandler;
class SIPManagedDialog;

// What the SIP stack needs of a subscription of call control (SUBSCRIBE or
// the implicit subscription of a REFER) when responses to its requests come
// back or its transaction ends.
class SIPSubscriptionHandler : public SIPCountedHandle {
public:
    // Termination reasons.
    static constexpr int REASON_DEFAULT = 0;
    static constexpr int REASON_REJECTED = 6;
    static constexpr int REASON_TIMEOUT = 7;
    static constexpr int REASON_NORESOURCE = 9;

    // The response answers the subscription's current request: same method,
    // Call-ID, From tag and CSeq number.
    virtual bool isResponseToCurrentRequest(SIPMessage* response) = 0;
    // The request is the subscription's current request (same method,
    // Call-ID, From tag and CSeq number).
    virtual bool isCurrentRequest(SIPMessage* request) = 0;
    // The subscription's current request becomes this one (reference taken):
    // client authentication sends a challenged SUBSCRIBE or REFER again with
    // credentials and the next CSeq number, and its responses belong here.
    virtual void setRequest(SIPMessage* request) = 0;
    // The duration in seconds its SUBSCRIBE asked for.
    virtual int getRequestedDuration() = 0;
    // Its dialog (reference added), or null; setDialog takes a reference.
    virtual UniRef<SIPManagedDialog> getDialog() = 0;
    virtual void setDialog(SIPManagedDialog* dialog) = 0;
    // The subscription is active for the duration (seconds).
    virtual void onSubStateACTIVE(int duration) = 0;
    // Ends the subscription with a reason.
    virtual void terminate(int reason) = 0;

    // --- SUBSCRIBE and NOTIFY (the defaults describe a subscriber that takes
    // no NOTIFY; call control's subscription overrides every one) -------------
    static constexpr int ROLE_SUBSCRIBER = 0;
    static constexpr int ROLE_NOTIFIER = 1;
    static constexpr int STATE_PENDING = 2;
    static constexpr int STATE_ACTIVE = 3;
    virtual int getRole() { return ROLE_SUBSCRIBER; }
    // 0 none yet, 1 inactive, 2 pending, 3 active, 4 terminated.
    virtual int getSubscriptionState() { return 0; }
    // The party subscribed to (subscriber) or the watcher (notifier).
    virtual URI getRemoteURI() { return URI(); }
    // The event package ("presence", "refer", ...) and the "id" of its Event
    // field (empty when none).
    virtual UniStr getEventPackage() { return UniStr(); }
    virtual UniStr getEventId() { return UniStr(); }
    // What the SUBSCRIBE told the notifier this side accepts.
    virtual void setAcceptedTypes(const UniStr& types) { (void)types; }
    // The request that created or last refreshed the subscription, or null.
    virtual UniRef<SIPMessage> currentRequest() { return UniRef<SIPMessage>(); }
    // The received NOTIFY belongs to this subscription.
    virtual bool matchesNotify(SIPMessage* notify) {
        (void)notify;
        return false;
    }
    // A watcher's subscription (notifier): takes this user's presence state
    // code and note as its presence and sends its notification.
    virtual void publishPresence(int state, const UniStr& note) { (void)state, (void)note; }
    // A NOTIFY of this subscription: the status code to answer it with.
    virtual int onIncomingNotify(SIPMessage* notify) {
        (void)notify;
        return sip_status::kCallOrTransactionDoesNotExist;
    }

protected:
    virtual ~SIPSubscriptionHandler() = default;
};
