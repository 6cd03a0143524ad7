#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "net/uri/URI.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/message/SIPMessage.h"

class SIPManager;
class TlcEndpoint;

// A subscription carried by SUBSCRIBE and NOTIFY (RFC 6665), or the implicit
// subscription of a REFER (RFC 3515): as subscriber it sends the SUBSCRIBE
// through the SIP manager and takes the NOTIFYs of its dialog; as notifier
// it sends a NOTIFY (presence as PIDF or XPIDF, a transfer's progress as
// sipfrag) on every state change of its watcher's subscription.
//
// Threads: the endpoint's queue threads, a call thread (transfer progress)
// and the SIP manager's threads. State changes run under the base's mutex;
// the dialog, the request and the texts derived from it have a lock of their
// own (fieldsLock_), never held while the dialog or the manager is called.
class TlcSubscriptionSIP : public TlcSubscription, public SIPSubscriptionHandler {
public:
    static constexpr int32_t kFirstDocumentId = 1024;
    // Both bases name these; the subscription's own enumerators are meant.
    using TlcSubscription::ROLE_NOTIFIER;
    using TlcSubscription::ROLE_SUBSCRIBER;
    using TlcSubscription::STATE_ACTIVE;
    using TlcSubscription::STATE_PENDING;

    // The endpoint is not counted; nor is the manager, which outlives every
    // subscription of its endpoint. A subscriber of any package but presence
    // gets a process-wide number as its Event id.
    TlcSubscriptionSIP(TlcEndpoint* endpoint, SIPManager* sipManager, int32_t role,
                       const URI& localUri, const URI& remoteUri, const UniStr& event,
                       bool autoRefresh);

    // SIPCountedHandle.
    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }

    // TlcSubscription: the text made a SIP URI (as the endpoint dials it)
    // and printed equals the printed remote URI.
    bool matchesRemote(const UniStr& uri) const override;

    // Builds and sends the NOTIFY of the current state inside the dialog;
    // false without a dialog or when it could not be sent. A terminating
    // NOTIFY of a SUBSCRIBE's dialog ends that dialog once it is out.
    bool sendNotify();

    // The dialog (reference added) or null; the first dialog bound stays.
    UniRef<SIPManagedDialog> getDialog() override;
    void setDialog(SIPManagedDialog* dialog) override;
    // The request that created or last refreshed the subscription; for a
    // REFER its CSeq number becomes the subscription id, otherwise the "id"
    // of its Event field.
    void setRequest(SIPMessage* request) override;
    // Same method, Call-ID, From tag and CSeq number as the current request.
    bool matchesRequest(SIPMessage* request);
    bool matchesNotify(SIPMessage* notify) override;

    // SIPSubscriptionHandler.
    bool isResponseToCurrentRequest(SIPMessage* response) override {
        return matchesRequest(response);
    }
    bool isCurrentRequest(SIPMessage* request) override { return matchesRequest(request); }
    int getRequestedDuration() override { return TlcSubscription::getRequestedDuration(); }
    void onSubStateACTIVE(int duration) override {
        TlcSubscription::onSubStateACTIVE(duration < 0 ? 0u : static_cast<uint32_t>(duration));
    }
    void terminate(int reason) override { TlcSubscription::terminate(reason); }
    int getRole() override { return TlcSubscription::getRole(); }
    int getSubscriptionState() override { return getState(); }
    URI getRemoteURI() override { return remoteUriWhole_; }
    UniStr getEventPackage() override { return getEvent(); }
    UniStr getEventId() override;
    void setAcceptedTypes(const UniStr& types) override;
    UniRef<SIPMessage> currentRequest() override { return getRequest(); }
    // Subscription-State gives the state (active with its expires, or
    // terminated with its reason); a presence body the presence status and
    // note; a sipfrag body the progress of our transfer to the call of the
    // dialog. 200, or 400 without a Subscription-State field.
    int onIncomingNotify(SIPMessage* notify) override;

    const URI& getLocalUriWhole() const { return localUriWhole_; }
    UniStr getAcceptedTypes() const;
    int32_t getDocumentCounter() const { return documentCounter_.load(); }
    UniRef<SIPMessage> getRequest() const;

protected:
    ~TlcSubscriptionSIP() override;

    // TlcSubscription.
    bool doSubscribe(int32_t seconds) override;
    bool doUnsubscribe(int32_t reason) override;
    void doNotify() override { sendNotify(); }
    void onStateChanged(int32_t state, int32_t reason) override;

private:
    // The NOTIFY body of this subscription's package; false: none.
    bool buildNotifyBody(UniBody& body);
    // The transfer status of the call that owns the dialog, 0 without one.
    int transferStatusOfDialogCall(SIPManagedDialog* dialog) const;
    void endSubscribeDialog(SIPManagedDialog* dialog);

    SIPManager* const sipManager_;
    const URI localUriWhole_;
    const URI remoteUriWhole_;
    std::atomic<int32_t> documentCounter_{kFirstDocumentId};

    mutable std::mutex fieldsLock_;
    UniStr subscriptionId_;            // under fieldsLock_
    UniStr acceptedTypes_;             // under fieldsLock_
    UniRef<SIPManagedDialog> dialog_;  // under fieldsLock_
    UniRef<SIPMessage> request_;       // under fieldsLock_
};
