// SUBSCRIBE and NOTIFY of call control's subscriptions (RFC 6665): the
// SUBSCRIBE a subscriber sends, and what a received SUBSCRIBE or NOTIFY does
// when no dialog answered it.

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/message/SipFields.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

using sip_detail::plainField;

constexpr const char* kPresencePackage = "presence";
constexpr const char* kReferPackage = "refer";
constexpr const char* kPresenceAccept =
    "application/pidf+xml, application/xpidf+xml, text/xml+msrtc.pidf";
constexpr const char* kReferAccept = "message/sipfrag";
constexpr const char* kPresenceSupported = "com.microsoft.autoextend";
// A SUBSCRIBE without Expires asks for the package's default; every package
// this endpoint serves uses an hour.
constexpr int kDefaultSubscriptionSeconds = 3600;

// The event text of a request's Event field (package and template, without
// parameters), empty without one.
UniStr eventOf(SIPMessage* message) {
    UniRef<UniHeaderField> field =
        UniRef<UniHeaderField>::adopt(message->getFieldByType(SIPHeaderField::KIND_EVENT, 0));
    return field ? field->getValue() : UniStr();
}

// Expires of a request, or the default when it carries none; never below 0.
int expiresOf(SIPMessage* request) {
    auto field = request->getFieldAs<SIPHeaderField_integer>(SIPHeaderField::KIND_EXPIRES);
    if (!field) return kDefaultSubscriptionSeconds;
    const int seconds = field->getInt();
    return seconds < 0 ? 0 : seconds;
}

int answerPlain(SIPManager& manager, SIPTransaction* transaction, SIPMessage* request, int status,
                bool allow) {
    UniRef<SIPResponse> response = manager.createResponseFor(request, status);
    if (!response) return status;
    if (allow) manager.setAllow(response.get());
    transaction->sendResponse(request, response.get());
    return status;
}

}  // namespace

bool SIPManager::sendSubscribe(SIPSubscriptionHandler* subscription, int expires) {
    if (subscription == nullptr || isShuttingDown()) return false;
    const URI target = subscription->getRemoteURI();
    const int security = getSecurityKind(target);
    UniRef<SIPRequest> request =
        UniRef<SIPRequest>::adopt(new SIPRequest(this, sip_method::SUBSCRIBE, target));
    sip_detail::addNewField(request.get(), new SIPHeaderField_ToFrom(true, UniStr(), target));
    request->completeHeaders();
    auto from = request->getFieldAs<SIPHeaderField_ToFrom>(SIPHeaderField::KIND_FROM);
    if (!from) {
        logger_->error("sendSubscribe(): the SUBSCRIBE has no From field; not sent.");
        return false;
    }
    from->generateTag();

    const UniStr package = subscription->getEventPackage();
    sip_detail::addNewField(request.get(),
                            new SIPHeaderField_Event(package, subscription->getEventId()));
    const char* accept = "";
    if (package.equals(kPresencePackage)) {
        accept = kPresenceAccept;
        subscription->setAcceptedTypes(UniStr(accept));
    } else if (package.equals(kReferPackage)) {
        accept = kReferAccept;
    }
    sip_detail::addNewField(request.get(), plainField(SIPHeaderField::KIND_ACCEPT, UniStr(accept)));
    if (package.equals(kPresencePackage)) {
        sip_detail::addNewField(
            request.get(), plainField(SIPHeaderField::KIND_SUPPORTED, UniStr(kPresenceSupported)));
    }
    addContact(request.get(), security, nullptr);
    addUserAgent(request.get());
    if (!request->hasFieldType(SIPHeaderField::KIND_EXPIRES)) {
        sip_detail::addNewField(request.get(),
                                new SIPHeaderField_integer(SIPHeaderField::KIND_EXPIRES, expires));
    }

    // The current request first: its responses (and a challenge) must find
    // the subscription as soon as the request is out.
    subscription->setRequest(request.get());
    UniRef<SIPManagedDialog> dialog = subscription->getDialog();
    if (dialog) return dialog->sendRequest(request.get());
    return sendRequest(request.get(), nullptr, nullptr) >= 0;
}

bool SIPManager::unsubscribe(SIPSubscriptionHandler* subscription) {
    if (subscription == nullptr) return false;
    const int state = subscription->getSubscriptionState();
    if (state != SIPSubscriptionHandler::STATE_PENDING &&
        state != SIPSubscriptionHandler::STATE_ACTIVE) {
        return false;
    }
    return sendSubscribe(subscription, 0);
}

bool SIPManager::subscriptionMatchesMessage(SIPSubscriptionHandler* subscription,
                                            SIPMessage* request) {
    if (subscription == nullptr || request == nullptr) return false;
    const UniStr event = eventOf(request);
    const UniStr package = subscription->getEventPackage();
    if (event.length() != package.length() || !event.equalsIgnoreCase(package.c_str())) {
        return false;
    }
    UniRef<SIPManagedDialog> own = subscription->getDialog();
    if (!own) return false;
    UniRef<SIPManagedDialog> dialog =
        UniRef<SIPManagedDialog>::adopt(findDialogForMessage(request, ROLE_SERVER));
    return dialog && dialog.get() == own.get();
}

int SIPManager::onIncomingSubscribe(SIPTransaction* transaction, SIPMessage* request) {
    if (transaction == nullptr || request == nullptr) return 0;
    UniRef<SIPSubscriptionHandler> subscription =
        UniRef<SIPSubscriptionHandler>::adopt(findSubscription(request));
    UniRef<SIPManagedDialog> dialog;
    if (subscription) {
        if (subscription->getRole() != SIPSubscriptionHandler::ROLE_NOTIFIER) {
            return answerPlain(*this, transaction, request, sip_status::kNotImplemented, true);
        }
        subscription->setRequest(request);
        dialog = subscription->getDialog();
    } else {
        // A SUBSCRIBE inside a dialog that is no subscription's (an INVITE
        // dialog) is not taken; nor is a new one the endpoint does not want.
        if (!request->getToTag().isEmpty()) {
            return answerPlain(*this, transaction, request, sip_status::kNotImplemented, true);
        }
        subscription = endpoint_->createNotifier(request);
        if (!subscription)
            return answerPlain(*this, transaction, request, sip_status::kNotImplemented, true);
        dialog = UniRef<SIPManagedDialog>::adopt(createDialog(request, nullptr));
        if (!dialog) {
            logger_->error("%s: Cannot create a dialog for incoming SUBSCRIBE request.",
                           transaction->toString().c_str());
            subscription->terminate(SIPSubscriptionHandler::REASON_NORESOURCE);
            return answerPlain(*this, transaction, request, sip_status::kServerInternalError,
                               false);
        }
        subscription->setRequest(request);
        subscription->setDialog(dialog.get());
    }

    // What the watcher accepts chooses the body of every later NOTIFY.
    subscription->setAcceptedTypes(request->getFieldValues(SIPHeaderField::KIND_ACCEPT));
    const int seconds = expiresOf(request);
    UniRef<SIPResponse> response = createResponseFor(request, sip_status::kOk);
    if (!response) return 0;
    sip_detail::addNewField(response.get(),
                            new SIPHeaderField_integer(SIPHeaderField::KIND_EXPIRES, seconds));
    if (dialog) {
        dialog->sendResponse(request, response.get(), false, false);
    } else {
        transaction->sendResponse(request, response.get());
    }
    // The state change sends the NOTIFY that RFC 6665 asks for right after
    // the answer: the current state, or the final one of an unsubscription.
    if (seconds > 0) {
        subscription->onSubStateACTIVE(seconds);
    } else {
        subscription->terminate(SIPSubscriptionHandler::REASON_TIMEOUT);
    }
    return sip_status::kOk;
}

UniRef<SIPManagedDialog> SIPManager::subscriberDialog(SIPSubscriptionHandler* subscription,
                                                      SIPMessage* subscribe,
                                                      SIPMessage* notifierMessage) {
    if (subscription == nullptr || subscribe == nullptr || notifierMessage == nullptr) {
        return UniRef<SIPManagedDialog>();
    }
    std::lock_guard<std::mutex> guard(subscriberDialogLock_);
    UniRef<SIPManagedDialog> dialog = subscription->getDialog();
    if (dialog) return dialog;
    dialog = UniRef<SIPManagedDialog>::adopt(createDialog(subscribe, notifierMessage));
    if (dialog) subscription->setDialog(dialog.get());
    return dialog;
}

int SIPManager::onIncomingNotify(SIPTransaction* transaction, SIPMessage* request) {
    if (transaction == nullptr || request == nullptr) return 0;
    UniRef<SIPSubscriptionHandler> subscription =
        UniRef<SIPSubscriptionHandler>::adopt(findSubscription(request));
    if (!subscription)
        return answerPlain(*this, transaction, request, sip_status::kNotImplemented, true);
    // A NOTIFY may be handled before the 2xx of the SUBSCRIBE (another
    // thread, or a reordered datagram): it makes the dialog then (RFC 6665
    // section 4.1.2.4), so that a refresh or unsubscription sent before the
    // 2xx is handled goes in the dialog, not as a new subscription.
    if (subscription->getRole() == SIPSubscriptionHandler::ROLE_SUBSCRIBER &&
        !subscription->getDialog()) {
        UniRef<SIPMessage> subscribe = subscription->currentRequest();
        if (subscribe && subscribe->getMethod() == sip_method::SUBSCRIBE &&
            !request->getFromTag().isEmpty()) {
            subscriberDialog(subscription.get(), subscribe.get(), request);
        }
    }
    const int status = subscription->onIncomingNotify(request);
    return answerPlain(*this, transaction, request, status, false);
}
