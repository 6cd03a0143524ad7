#include "callcontrol/sip/TlcSubscriptionSIP.h"

#include <string>

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcNotifyBody.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"

namespace {

constexpr const char* kPresencePackage = "presence";
constexpr const char* kReferPackage = "refer";
// Security kind of the contact in presence documents: plain sip.
constexpr int kContactSecurity = 0;

// Subscriber ids of packages other than presence, shared by every endpoint.
std::atomic<int32_t> nextSubscriberId{1};

UniStr eventIdOf(SIPMessage* message) {
    auto event = message->getFieldAs<SIPHeaderField_Event>(SIPHeaderField::KIND_EVENT);
    return event ? event->getId() : UniStr();
}

UniStr fromStd(const std::string& text) {
    return UniStr(text.data(), static_cast<int>(text.size()));
}

}  // namespace

TlcSubscriptionSIP::TlcSubscriptionSIP(TlcEndpoint* endpoint, SIPManager* sipManager, int32_t role,
                                       const URI& localUri, const URI& remoteUri,
                                       const UniStr& event, bool autoRefresh)
    : TlcSubscription(endpoint, role, localUri.toString(), remoteUri.toString(), event),
      sipManager_(sipManager),
      localUriWhole_(localUri),
      remoteUriWhole_(remoteUri) {
    setAutoRefresh(autoRefresh);
    if (role == ROLE_SUBSCRIBER && !event.equals(kPresencePackage)) {
        UniStr id;
        id += nextSubscriberId.fetch_add(1);
        subscriptionId_ = id;
    }
}

TlcSubscriptionSIP::~TlcSubscriptionSIP() = default;

bool TlcSubscriptionSIP::matchesRemote(const UniStr& uri) const {
    // The text as the endpoint would dial it; an endpoint of another kind
    // (tests) parses it with the sip scheme.
    auto* sipEndpoint = dynamic_cast<TlcEndpointSIP*>(getEndpoint());
    const URI made = sipEndpoint != nullptr ? sipEndpoint->makeSipUri(uri) : URI(uri, "sip");
    return made.toString().equals(getRemoteUri().c_str());
}

// --- fields of the SIP side ---------------------------------------------------------------------

UniRef<SIPManagedDialog> TlcSubscriptionSIP::getDialog() {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return dialog_;
}

void TlcSubscriptionSIP::setDialog(SIPManagedDialog* dialog) {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    if (!dialog_ && dialog != nullptr) dialog_ = UniRef<SIPManagedDialog>(dialog);
}

void TlcSubscriptionSIP::setRequest(SIPMessage* request) {
    UniStr id;
    if (request != nullptr) {
        if (request->getMethod() == sip_method::REFER) {
            id += request->getCSeqNumber();
        } else {
            id = eventIdOf(request);
        }
    }
    std::lock_guard<std::mutex> guard(fieldsLock_);
    request_ = UniRef<SIPMessage>(request);
    if (request != nullptr) subscriptionId_ = id;
}

UniRef<SIPMessage> TlcSubscriptionSIP::getRequest() const {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return request_;
}

UniStr TlcSubscriptionSIP::getEventId() {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return subscriptionId_;
}

void TlcSubscriptionSIP::setAcceptedTypes(const UniStr& types) {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    acceptedTypes_ = types;
}

UniStr TlcSubscriptionSIP::getAcceptedTypes() const {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return acceptedTypes_;
}

// --- matching -------------------------------------------------------------------------------

bool TlcSubscriptionSIP::matchesRequest(SIPMessage* message) {
    UniRef<SIPMessage> stored = getRequest();
    if (!stored || message == nullptr) return false;
    return message->getMethod() == stored->getMethod() &&
           message->getCallId().equals(stored->getCallId().c_str()) &&
           message->getFromTag().equals(stored->getFromTag().c_str()) &&
           message->getCSeqNumber() == stored->getCSeqNumber();
}

bool TlcSubscriptionSIP::matchesNotify(SIPMessage* notify) {
    UniRef<SIPMessage> stored = getRequest();
    if (!stored || notify == nullptr || !notify->isRequest() ||
        notify->getMethod() != sip_method::NOTIFY) {
        return false;
    }
    if (!notify->getCallId().equals(stored->getCallId().c_str())) return false;
    const UniStr toTag = notify->getToTag();
    if (toTag.isEmpty() || !toTag.equals(stored->getFromTag().c_str())) return false;
    auto event = notify->getFieldAs<SIPHeaderField_Event>(SIPHeaderField::KIND_EVENT);
    if (!event) return true;
    if (stored->getMethod() == sip_method::REFER) {
        return event->getPackage().equals(kReferPackage);
    }
    auto own = stored->getFieldAs<SIPHeaderField_Event>(SIPHeaderField::KIND_EVENT);
    return own && event->equals(own.get());
}

// --- protocol -------------------------------------------------------------------------------

bool TlcSubscriptionSIP::doSubscribe(int32_t seconds) {
    if (getRole() == ROLE_NOTIFIER || sipManager_ == nullptr) return false;
    // The REFER that created the subscription is its first request.
    if (getEvent().equals(kReferPackage) && getState() == STATE_NONE) return true;
    {
        std::lock_guard<std::mutex> guard(fieldsLock_);
        request_ = UniRef<SIPMessage>();
    }
    return sipManager_->sendSubscribe(this, seconds);
}

bool TlcSubscriptionSIP::doUnsubscribe(int32_t reason) {
    (void)reason;
    if (getRole() == ROLE_NOTIFIER) return true;
    const int32_t state = getState();
    if (sipManager_ == nullptr || (state != STATE_PENDING && state != STATE_ACTIVE)) return false;
    return sipManager_->sendSubscribe(this, 0);
}

void TlcSubscriptionSIP::onStateChanged(int32_t state, int32_t reason) {
    (void)reason;
    UniRef<SIPManagedDialog> dialog = getDialog();
    if (!dialog || dialog->getInitialMethod() == sip_method::INVITE) return;
    if (state == STATE_ACTIVE) {
        if (dialog->getState() < SIPManagedDialog::STATE_CONFIRMED) {
            dialog->setState(SIPManagedDialog::STATE_CONFIRMED);
        }
    } else if (state == STATE_TERMINATED && getRole() != ROLE_NOTIFIER) {
        // A notifier still sends its terminating NOTIFY in this dialog: it
        // ends the dialog itself once that NOTIFY is out (sendNotify).
        endSubscribeDialog(dialog.get());
    }
}

void TlcSubscriptionSIP::endSubscribeDialog(SIPManagedDialog* dialog) {
    if (dialog->getInitialMethod() == sip_method::SUBSCRIBE) dialog->terminate(0, 0);
}

int TlcSubscriptionSIP::transferStatusOfDialogCall(SIPManagedDialog* dialog) const {
    UniRef<SIPCallHandler> handler = dialog->getCall();
    auto* call = dynamic_cast<TlcCall*>(handler.get());
    return call != nullptr ? static_cast<int>(call->getLocalTransferStatus()) : 0;
}

bool TlcSubscriptionSIP::buildNotifyBody(UniBody& body) {
    const UniStr& event = getEvent();
    if (event.equals(kPresencePackage)) {
        const int32_t id = documentCounter_.fetch_add(1);
        const std::string local(getLocalUri().view());
        const std::string contact(sipManager_->buildLocalURI(kContactSecurity).toString().view());
        const char* status = presenceStatusName(getPresenceStatus());
        if (getAcceptedTypes().indexOfIgnoreCase(tlc_notify::kXpidfType) >= 0) {
            const std::string note(getPresenceNote().view());
            body = UniBody(tlc_notify::kXpidfType,
                           fromStd(tlc_notify::xpidf(local, id, contact, status, note)));
        } else {
            body = UniBody(tlc_notify::kPidfType,
                           fromStd(tlc_notify::pidf(local, id, status, contact)));
        }
        return true;
    }
    if (event.equals(kReferPackage)) {
        UniRef<SIPManagedDialog> dialog = getDialog();
        const int status = dialog ? transferStatusOfDialogCall(dialog.get()) : 0;
        body =
            UniBody(tlc_notify::kSipfragType,
                    fromStd(tlc_notify::sipfrag(tlc_notify::sipfragCodeOfTransferStatus(status))));
        return true;
    }
    return false;
}

bool TlcSubscriptionSIP::sendNotify() {
    UniRef<SIPManagedDialog> dialog = getDialog();
    if (!dialog || sipManager_ == nullptr) return false;
    UniRef<SIPRequest> notify =
        UniRef<SIPRequest>::adopt(new SIPRequest(sipManager_, sip_method::NOTIFY, remoteUriWhole_));
    // The id of the SUBSCRIBE (or the REFER's CSeq) tells the watcher which
    // of its subscriptions in the dialog this NOTIFY is for.
    auto* event = new SIPHeaderField_Event(getEvent(), getEventId());
    notify->addField(event);
    event->release();

    const int32_t state = getState();
    auto* subscriptionState = new SIPHeaderField(
        SIPHeaderField::kindFromName(UniStr(tlc_notify::kSubscriptionStateName)));
    subscriptionState->parseText(
        fromStd(tlc_notify::subscriptionState(state, remainingSeconds(), getReason())));
    notify->addField(subscriptionState);
    subscriptionState->release();

    UniBody body;
    if (buildNotifyBody(body)) notify->setBody(body);
    const bool sent = dialog->sendRequest(notify.get());
    if (!sent) {
        getLogger()->error("[%s] Sending NOTIFY failed.", toString().c_str());
    }
    if (state == STATE_TERMINATED && dialog->getInitialMethod() != sip_method::INVITE) {
        endSubscribeDialog(dialog.get());
    }
    return sent;
}

int TlcSubscriptionSIP::onIncomingNotify(SIPMessage* notify) {
    if (notify == nullptr) return sip_status::kBadRequest;
    const int kind = SIPHeaderField::kindFromName(UniStr(tlc_notify::kSubscriptionStateName));
    UniRef<UniHeaderField> field = UniRef<UniHeaderField>::adopt(notify->getFieldByType(kind, 0));
    if (!field) {
        getLogger()->warn("[%s] NOTIFY without Subscription-State; answering %d.",
                          toString().c_str(), sip_status::kBadRequest);
        return sip_status::kBadRequest;
    }
    const UniStr value = field->getValue();
    const int32_t state = parseState(value.c_str());

    const std::string type(notify->getContentType().view());
    const std::string text(notify->getBodyText().view());
    if (getEvent().equals(kPresencePackage) && !text.empty()) {
        const tlc_notify::Presence presence = tlc_notify::readPresence(type, text);
        if (presence.status != PRESENCE_NONE) setPresence(presence.status, fromStd(presence.note));
    } else if (getEvent().equals(kReferPackage)) {
        const int transfer =
            tlc_notify::transferStatusOfSipfragCode(tlc_notify::readSipfragCode(text));
        UniRef<SIPManagedDialog> dialog = getDialog();
        UniRef<SIPCallHandler> call = dialog ? dialog->getCall() : UniRef<SIPCallHandler>();
        if (transfer != 0 && call) {
            call->onRemoteTransferStatusChanged(transfer, fromStd(text.substr(0, text.find('\r'))));
        }
    }

    if (state == STATE_ACTIVE) {
        const UniStr& expires = field->getParam("expires");
        const int seconds = expires.isEmpty() ? getRequestedDuration() : expires.toInt();
        if (getState() != STATE_ACTIVE || !expires.isEmpty()) onSubStateACTIVE(seconds);
    } else if (state == STATE_TERMINATED) {
        const int32_t reason = parseReason(field->getParam("reason").c_str());
        if (getState() != STATE_TERMINATED) terminate(reason);
    }
    return sip_status::kOk;
}
