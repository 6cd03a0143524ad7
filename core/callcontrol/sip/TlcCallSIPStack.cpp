// What the SIP stack hands the call: the work it posts to the call thread
// (method ids 67 to 72), the endpoint link and the media queries of its
// dialogs and offers.

#include <memory>
#include <utility>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "callcontrol/sip/TlcCallSIP.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcMediumSIP.h"
#include "callcontrol/sip/detail/SipMessageArgs.h"
#include "capability/CapSet.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/api/SIPRemoteEndpoint.h"
#include "sip/dialog/SIPDialog.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"
#include "sip/transport/SIPTlsIdentity.h"

namespace {

// Payloads of the SIP method contexts; their references go with the context,
// also when a context is discarded unrun.
struct SipTimerArgs : MethodArgs {
    // One of these two is set, never both: postTransactionEvent fills the transaction and
    // postDialogEvent the dialog. The event goes with either.
    UniRef<SIPTransaction> transaction;
    UniRef<SIPManagedDialog> dialog;
    UniRef<EvEvent> event;
};
struct SipDialogArgs : MethodArgs {
    // Read by executeSend183, which needs the dialog to be a SIPDialog and otherwise does nothing.
    UniRef<SIPManagedDialog> dialog;
};
struct SipTokenArgs : MethodArgs {
    // Held by value, so the sender's message need not outlive the call that posts it.
    H239Message message;
};

}  // namespace

// --- the endpoint link ---------------------------------------------------------------------------

TlcCallSIP::TlcCallSIP(TlcEndpointSIP* endpoint, SIPManagedDialog* dialog)
    : TlcCallSDP(endpoint, -1, -1, endpoint != nullptr ? endpoint->getClock() : nullptr),
      timers_(TlcRetryTimerFactory::system()) {
    init(endpoint, dialog);
}

// Null is an ordinary result, and callers have to test for it before each use.
SIPManager* TlcCallSIP::sipManager() const {
    // A detached call reaches no endpoint any more.
    return sipEndpoint_ != nullptr && getEndpoint() != nullptr ? sipEndpoint_->getSipManager()
                                                               : nullptr;
}

// Empty when no manager can be reached.
UniStr TlcCallSIP::getCertificateUri() const {
    SIPManager* manager = sipManager();
    if (manager == nullptr) return UniStr();
    return SIPTlsIdentity::buildCertificateSipUri(manager->getEndpoint()->runsBuiltinRegistrar(),
                                                  manager->getLocalAddressText(),
                                                  manager->buildLocalURI(1).toString());
}

UniRef<SIPRemoteEndpoint> TlcCallSIP::getRemoteEndpoint() {
    const UniRef<TlcRegClient> client = TlcCall::getRemoteEndpoint();
    // The cast yields null for a client that is not a SIP endpoint. The result takes a reference
    // of its own, because the local one is dropped on return.
    return UniRef<SIPRemoteEndpoint>(dynamic_cast<SIPRemoteEndpoint*>(client.get()));
}

void TlcCallSIP::setRemoteEndpoint(SIPRemoteEndpoint* endpoint) {
    // A null pointer fails the cast too, so passing null leaves the present remote endpoint in
    // place and does not clear it.
    if (auto* client = dynamic_cast<TlcRegClient*>(endpoint)) TlcCall::setRemoteEndpoint(client);
}

// --- posting (SIP stack threads) -----------------------------------------------------------------

void TlcCallSIP::postNewSIPMessage(SIPMessage* message) {
    if (message == nullptr) return;
    if (getState() == TlcCallState::IDLE) {
        // The call thread has ended: the endpoint's thread still answers late
        // retransmissions and acknowledges final responses.
        if (SIPManager* manager = sipManager()) manager->getEndpoint()->postNewSIPMessage(message);
        return;
    }
    auto args = std::make_unique<SipMessageArgs>();
    // The queue gets a clone, so the poster may go on using its own message while the call thread
    // works on this one.
    args->message = UniRef<SIPMessage>::adopt(message->clone());
    auto* context = new MethodContext(SIP_onNewSIPMessage);
    context->args = std::move(args);
    postCommand(context);
}

void TlcCallSIP::postNewSIPInvite(SIPMessage* invite) {
    if (invite == nullptr) return;
    auto args = std::make_unique<SipMessageArgs>();
    // Here the INVITE itself is shared, not cloned: the reference keeps it alive until the context
    // has run or been discarded.
    args->message = UniRef<SIPMessage>(invite);
    auto* context = new MethodContext(SIP_onNewSIPInvite);
    context->args = std::move(args);
    postCommand(context);
}

// The references taken here keep the transaction and its event alive until the call thread gets to
// them, even if the stack lets go of both in the meantime.
void TlcCallSIP::postTransactionEvent(SIPTransaction* transaction, EvEvent* event) {
    if (transaction == nullptr || event == nullptr) return;
    auto args = std::make_unique<SipTimerArgs>();
    args->transaction = UniRef<SIPTransaction>(transaction);
    args->event = UniRef<EvEvent>(event);
    auto* context = new MethodContext(SIP_handleSIPTransactionTimer);
    context->args = std::move(args);
    postCommand(context);
}

void TlcCallSIP::postDialogEvent(SIPManagedDialog* dialog, EvEvent* event) {
    if (dialog == nullptr || event == nullptr) return;
    auto args = std::make_unique<SipTimerArgs>();
    args->dialog = UniRef<SIPManagedDialog>(dialog);
    args->event = UniRef<EvEvent>(event);
    auto* context = new MethodContext(SIP_handleSIPDialogTimer);
    context->args = std::move(args);
    postCommand(context);
}

void TlcCallSIP::postEmulatedIncoming(const H239Message& message) {
    auto args = std::make_unique<SipTokenArgs>();
    args->message = message;
    auto* context = new MethodContext(SIP_handleEmuIncomingH239Message);
    context->args = std::move(args);
    postCommand(context);
}

// --- the call thread -----------------------------------------------------------------------------

void TlcCallSIP::executeMethod(MethodContext& context) {
    // Taken before the range test and the manager lookup, as ending the dialog needs neither.
    if (context.id == kMethodByeAfterCrossedAnswer) {
        executeByeAfterCrossedAnswer();
        return;
    }
    // The test relies on these two ids being the lowest and the highest of those handled below; a
    // new id outside them would be ignored without a message.
    if (context.id < SIP_onNewSIPMessage || context.id > SIP_handleEmuIncomingH239Message) return;
    SIPManager* manager = sipManager();
    // Only logged, without a return: the timer and H.239 cases work without a manager, and the
    // INVITE case must still release a waiting answer. Each case that does need the manager tests
    // for it.
    if (manager == nullptr) {
        getLogger()->error("%s: Could not find SIP manager. Command will not be executed.",
                           TlcCall::getName().c_str());
    }
    switch (context.id) {
        case SIP_onNewSIPMessage: {
            auto* args = context.argsAs<SipMessageArgs>();
            if (manager == nullptr || args == nullptr || !args->message) break;
            SIPMessage* message = args->message.get();
            if (message->isRequest()) {
                // isRequest() is what makes the unchecked casts in both branches valid.
                manager->onIncomingRequest(static_cast<SIPRequest*>(message));
            } else {
                manager->onIncomingResponse(static_cast<SIPResponse*>(message));
            }
            break;
        }
        case SIP_onNewSIPInvite: {
            auto* args = context.argsAs<SipMessageArgs>();
            if (manager != nullptr && args != nullptr && args->message) {
                // The hop the INVITE came over decides whether RFC 4568 keys
                // may go into our SDP (an INVITE without an offer gets ours in
                // the 2xx, over that hop) and whether the keys agreed count as
                // protected by the signalling.
                UniRef<SIPRFC2616Connection> connection = UniRef<SIPRFC2616Connection>::adopt(
                    manager->getConnection(args->message->getConnectionId()));
                // A connection that can no longer be found counts as not being TLS, so no keys are
                // allowed over it.
                const bool overTls = connection && connection->isTLS();
                TlcCallSDP::setSdesAllowed(overTls);
                TlcCallSDP::setSecureSignalling(overTls);
                // Must come after the two flags, because accepting the INVITE may already lead to
                // our SDP being built.
                manager->acceptInvite(args->message.get(), this);
            }
            // Set even if the INVITE could not be handed over, so that no answer waits for ever;
            // doAnswer then finds no dialog and logs that. It must also precede the call to
            // doAnswer below, which would otherwise put the answer back to waiting.
            inviteTaken_ = true;
            if (answerWaiting_) {
                answerWaiting_ = false;
                // The aliases are moved out first, so the member is empty before doAnswer runs. If
                // the call was dropped while the answer waited, they are simply discarded.
                const std::unique_ptr<TlcAliasList> aliases = std::move(waitingAnswerAliases_);
                if (isAlive()) doAnswer(UniStr(), aliases.get());
            }
            break;
        }
        case SIP_handleSIPTransactionTimer: {
            auto* args = context.argsAs<SipTimerArgs>();
            // The context still holds its references during the call, so the handler may drop the
            // transaction elsewhere without losing it under its feet.
            if (args != nullptr && args->transaction)
                args->transaction->onTimerEvent(args->event.get());
            break;
        }
        case SIP_handleSIPDialogTimer: {
            auto* args = context.argsAs<SipTimerArgs>();
            if (args != nullptr && args->dialog) args->dialog->onResendTimer(args->event.get());
            break;
        }
        case SIP_handleSend183WithSDP:
            if (manager != nullptr) executeSend183(context);
            break;
        case SIP_handleEmuIncomingH239Message:
            if (auto* args = context.argsAs<SipTokenArgs>()) onH239MessageReceived(args->message);
            break;
        default:
            break;
    }
}

// Sends a 183 with our SDP answer ahead of the final response. If any part is missing, it returns
// without sending and the call goes on without the 183.
void TlcCallSIP::executeSend183(MethodContext& context) {
    if (!isAlive()) return;
    auto* args = context.argsAs<SipDialogArgs>();
    auto* dialog = args != nullptr ? dynamic_cast<SIPDialog*>(args->dialog.get()) : nullptr;
    // The comparison depends on the order of the state values: everything from STATE_CONFIRMED on
    // is too late, since a provisional response may not follow the final one.
    if (dialog == nullptr || dialog->getState() >= SIPManagedDialog::STATE_CONFIRMED) return;
    SIPManager* manager = sipManager();
    // The getters hand over a reference with what they return, so both results are adopted and
    // released on every way out.
    UniRef<SIPMessage> invite = UniRef<SIPMessage>::adopt(dialog->getInitialRequest());
    UniRef<SDPDescSession> answer = UniRef<SDPDescSession>::adopt(dialog->buildLocalAnswer());
    if (manager == nullptr || !invite || !answer) return;
    UniRef<SIPResponse> response =
        manager->createResponseFor(invite.get(), sip_status::kSessionProgress);
    if (!response) return;
    response->setSDP(answer.get());
    dialog->sendResponse(invite.get(), response.get(), false, false);
}

// --- what offers and dialogs ask -----------------------------------------------------------------

int TlcCallSIP::getBandwidth() {
    const int bps = getMaxInputBitrate();
    // A negative bitrate means there is no usable limit to report, and callers get 0 for it: -1
    // becomes 0, while 768000 is passed on unchanged.
    return bps < 0 ? 0 : bps;
}

// The call's own signalling address comes first, then the manager's; the text is empty if neither
// is available.
UniStr TlcCallSIP::getLocalAddressText() {
    const UniStr local = getLocalSignalingAddress();
    if (!local.isEmpty()) return local;
    SIPManager* manager = sipManager();
    return manager != nullptr ? manager->getLocalAddressText() : UniStr();
}

// True as soon as one medium has a non-empty input set. Media that are absent or have no set are
// passed over.
bool TlcCallSIP::hasMediaCapabilities() {
    for (int type = 0; type < MEDIUM_COUNT; ++type) {
        // getMedium returns a counted reference. Adopting it releases it at the end of each round;
        // a plain pointer would leak one reference per medium.
        UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
        if (!medium) continue;
        UniRef<CapSet> set = UniRef<CapSet>::adopt(medium->getInputCapSet());
        if (set && set->getCount() > 0) return true;
    }
    return false;
}

void TlcCallSIP::createLocalDescription(SDPDescSession* description, int flags) {
    buildLocalSDP(description, flags);
}

void TlcCallSIP::setDropReceived() {
    markDropReceived();
}

bool TlcCallSIP::isDropping() {
    return isDropReceived();
}

bool TlcCallSIP::hasMedium(int type) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
    return static_cast<bool>(medium);
}

// An absent medium counts as not sending.
bool TlcCallSIP::isMediumSending(int type) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
    return medium && medium->isTransmitOn();
}

bool TlcCallSIP::isMediumAccepted(int type) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
    // The negotiation result exists only on SDP media, so an absent medium and one of another kind
    // both count as not accepted.
    auto* sdp = dynamic_cast<TlcMediumSDP*>(medium.get());
    return sdp != nullptr && sdp->getNegotiationResult() == SDPMediumHandler::RESULT_USABLE;
}

UniStr TlcCallSIP::getMediumName(int type) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
    return medium ? medium->getName() : UniStr();
}

// A request for a medium the call does not have is ignored, as it is in setRemoteMaxBitrate.
void TlcCallSIP::requestFastUpdate(int type) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
    if (medium) medium->onFastUpdateRequested();
}

void TlcCallSIP::setRemoteMaxBitrate(int type, int bitrate) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
    // The value is passed on as received; any limit on it is up to the medium.
    if (medium) medium->onBitrateRequested(bitrate);
}
