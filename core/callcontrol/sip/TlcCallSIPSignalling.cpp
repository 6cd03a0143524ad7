// The SIP call's protocol operations: answer, 180, drop with the status of
// its reason, 302, transfer status, re-INVITE with its 491 pacing, OPTIONS
// keep-alive and in-call text.

#include <iterator>
#include <memory>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "callcontrol/mediacontrol/ZIVOHandler.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "callcontrol/sip/TlcCallSIP.h"
#include "callcontrol/sip/TlcSubscriptionSIP.h"
#include "capability/Negotiator.h"
#include "sip/dialog/SIPDialog.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

using S = TlcCallState;
using M = TlcCallStateMode;

// The SIP status each drop reason (0..27) is answered with; 0 leaves the
// choice to the dialog. Reasons 19..21 have no name.
constexpr int kDropReasonStatus[] = {
    sip_status::kNotAcceptableHere,       // 0 NO_BANDWIDTH
    sip_status::kDecline,                 // 1 GATEKEEPER_RESOURCE
    sip_status::kNotFound,                // 2 UNREACHABLE_DESTINATION
    sip_status::kDecline,                 // 3 DESTINATION_REJECTION
    sip_status::kVersionNotSupported,     // 4 INVALID_REVISION
    sip_status::kUnauthorized,            // 5 NO_PERMISSION
    sip_status::kServiceUnavailable,      // 6 UNREACHABLE_GATEKEEPER
    sip_status::kTemporarilyUnavailable,  // 7 GATEWAY_RESOURCE
    sip_status::kDecline,                 // 8 BAD_FORMAT_ADDRESS
    sip_status::kTemporarilyUnavailable,  // 9 ADAPTIVE_BUSY
    sip_status::kBusyHere,                // 10 INCONF
    sip_status::kForbidden,               // 11 UNDEFINED_REASON
    sip_status::kBusyHere,                // 12 FACILITY_CALL_DEFLECTION
    sip_status::kUnauthorized,            // 13 SECURITY_DENIED
    sip_status::kNotFound,                // 14 CALLED_PARTY_NOT_REGISTERED
    sip_status::kUnauthorized,            // 15 CALLER_NOT_REGISTERED
    sip_status::kDecline,                 // 16 NEW_CONNECTION_NEEDED
    sip_status::kDecline,                 // 17 NO_H245
    sip_status::kRequestTimeout,          // 18 UNANSWERED
    0,                                    // 19
    0,                                    // 20
    0,                                    // 21
    sip_status::kNotAcceptableHere,       // 22 INCOMPATIBLE_CAPABILITIES
    0,                                    // 23 LOCAL_TRANSFER_COMPLETED
    0,                                    // 24 REPLACED
    0,                                    // 25 MEDIA_ENCR_NEGO_FAILURE
    sip_status::kServiceUnavailable,      // 26 SHUTTING_DOWN
    sip_status::kTemporarilyUnavailable,  // 27 TEMPORARILY_UNAVAILABLE
};
// The array takes its length from its rows, so a row added or lost stops the build here. Two
// swapped rows would still compile, since position alone ties a status to its reason.
static_assert(std::size(kDropReasonStatus) == 28, "one status per drop reason 0..27");

constexpr const char* kRetryTimerName = "SendCapabilitiesRetry";

// Anything not named here, REINVITE_SENT included, gets the transport text, so the caller must
// have dealt with success first.
const char* reInviteFailureText(int result) {
    switch (result) {
        case SIPDialog::REINVITE_NO_CALL:
            return "ILLEGAL";
        case SIPDialog::REINVITE_INITIAL_PENDING:
            return "Another IST is pending. Will retry...";
        case SIPDialog::REINVITE_LAST_PENDING:
            return "Another ICT is pending. Will retry...";
        default:
            return "Transport error.";
    }
}

}  // namespace

// A result of 0 means that no status is chosen here, and it covers both the zero rows and numbers
// outside the table. Reason 12 gives 486 Busy Here, while 19, 28 and -1 all give 0.
int TlcCallSIP::sipStatusForDropReason(int reason) {
    if (reason < 0 || reason >= static_cast<int>(std::size(kDropReasonStatus))) return 0;
    return kDropReasonStatus[reason];
}

// --- answer, ring, drop -------------------------------------------------------------------

void TlcCallSIP::doAnswer(const UniStr& /*text*/, const TlcAliasList* localAliases) {
    // An incoming call can be answered only once executeMethod has handed its INVITE to the SIP
    // manager, which is when inviteTaken_ is set. An earlier answer is remembered here and
    // repeated from there.
    if (isIncoming() && !inviteTaken_) {
        getLogger()->info("%s: Answer waits for the INVITE to be taken.",
                          TlcCall::getName().c_str());
        answerWaiting_ = true;
        // The list belongs to the caller and is needed after this method has returned, so it is
        // copied. A null list stays null, and the repeated answer then leaves the local aliases
        // alone.
        waitingAnswerAliases_ =
            localAliases != nullptr ? std::make_unique<TlcAliasList>(*localAliases) : nullptr;
        return;
    }
    if (localAliases != nullptr) {
        // The first given alias of each type replaces every local one of it.
        TlcAliasList aliases = getLocalAliasList();
        // Only these two types are taken over from the given list; an alias of another type in it
        // is ignored. Each type gets its own pass over the working copy, which becomes the call's
        // list only after both.
        for (int type : {TlcAlias::ALIAS_DEVICE_ID, TlcAlias::ALIAS_PDS_PARTICIPANT_ID}) {
            const TlcAlias* given = nullptr;
            for (int i = 0; i < localAliases->getCount() && given == nullptr; ++i) {
                if (localAliases->getAlias(i)->getType() == type) given = localAliases->getAlias(i);
            }
            if (given == nullptr) continue;
            // Removing and inserting at the same index keeps the order and the length of the list.
            // With local aliases device A, URI B, device C and a given device X, the result is X,
            // B, X. Without a local alias of that type, X is appended instead.
            bool replaced = false;
            for (int i = 0; i < aliases.getCount(); ++i) {
                if (aliases.getAlias(i)->getType() != type) continue;
                aliases.remove(i);
                aliases.insert(i, *given);
                replaced = true;
            }
            if (!replaced) aliases.add(*given);
        }
        setLocalAliasList(aliases);
    }
    UniRef<SIPDialog> dialog = sipDialog();
    if (!dialog) {
        getLogger()->error("%s: Cannot answer the call: it has no SIP dialog.",
                           TlcCall::getName().c_str());
        return;
    }
    // A refusal is only logged: no state is changed here and the call is not dropped.
    if (!dialog->accept()) {
        getLogger()->error("%s: The SIP dialog did not accept the call.",
                           TlcCall::getName().c_str());
    }
}

// Sends the 180 for the stored pending request and moves the call to RINGING only if it went out.
// After a failure the state and the pending request are left as they were.
void TlcCallSIP::doRing() {
    const UniStr name = TlcCall::getName();
    const S state = getState();
    if (state != S::OFFERING && state != S::PROCEEDING) {
        getLogger()->error("%s: Cannot send 180 RINGING response.", name.c_str());
        return;
    }
    // The lock is held just long enough to take a reference of our own. The request then stays
    // valid while the response is built and sent without sipMutex_, even if another thread
    // replaces pendingRequest_.
    UniRef<SIPMessage> pending;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        pending = UniRef<SIPMessage>(pendingRequest_);
    }
    // No request is waiting for a response, so there is nothing to ring for and the state stays as
    // it is.
    if (!pending) return;
    SIPManager* manager = sipManager();
    UniRef<SIPManagedDialog> dialog = getSIPDialog();
    bool sent = false;
    if (manager != nullptr && dialog) {
        UniRef<SIPResponse> response =
            manager->createResponseFor(pending.get(), sip_status::kRinging);
        if (response) {
            dialog->prepareResponse(response.get());
            sent = dialog->sendResponse(pending.get(), response.get(), false, false);
        }
    }
    if (!sent) {
        getLogger()->error("%s: Failed to send 180 RINGING response.", name.c_str());
        return;
    }
    getLogger()->debug("%s: 180 RINGING sent, entering RINGING state.", name.c_str());
    // The request is cleared only after the 180 was sent; doRing finds nothing to answer once it
    // is gone.
    setPendingRequest(nullptr);
    setState(S::RINGING, M::NONE, UniStr());
}

// Ends the call by the furthest point its signalling has reached: through the dialog if there is
// one, else through the open transaction, else locally at once. In the first two cases the call
// normally stays as it is until the other side or a timeout completes the exchange.
void TlcCallSIP::doDrop() {
    const int reason = static_cast<int>(TlcCall::getDropReason());
    int status = sipStatusForDropReason(reason);
    // A 401 must carry a challenge, and a dropped call has none to give: the
    // INVITE is refused as forbidden instead.
    if (status == sip_status::kUnauthorized) status = sip_status::kForbidden;
    const bool shuttingDown = reason == static_cast<int>(TlcDropReason::SHUTTING_DOWN);
    const bool signalingFailure = reason == static_cast<int>(TlcDropReason::SIGNALINGFAILURE);
    M mode = M::NONE;
    // Set when the call must not wait for the signalling to finish. That holds for a signalling
    // failure, for a shutdown, and when there is neither a dialog nor a transaction that could
    // report an end.
    bool endNow = false;
    UniRef<SIPManagedDialog> dialog = getSIPDialog();
    if (dialog) {
        // The dialog sends what its state needs: BYE, CANCEL or the final
        // response; it reports the end itself.
        dialog->terminate(signalingFailure ? SIPManagedDialog::CAUSE_SIGNALING_FAILURE
                                           : SIPManagedDialog::CAUSE_BYE_SEND,
                          status);
        endNow = signalingFailure || shuttingDown;
    } else if (UniRef<SIPTransaction> transaction = currentTransaction()) {
        // Only a request we sent ourselves can be cancelled, hence the test for the client role.
        if (transaction->getRole() == SIPTransaction::ROLE_CLIENT) {
            // Sent once a provisional response arrived; the transaction's end
            // (487, or Timer B) ends the call.
            transaction->cancel();
            // setState reads this flag when the call becomes CONNECTED, to recognise an answer
            // that arrived although the call was being cancelled.
            cancelSent_.store(true);
        }
        endNow = signalingFailure || shuttingDown;
    } else {
        // Reason 18 with no dialog and no transaction takes this path: the call goes to
        // DISCONNECTED with the unanswered mode and then to IDLE, and its 408 is never sent
        // because there is nothing to send it on.
        if (reason == static_cast<int>(TlcDropReason::UNANSWERED))
            mode = M::DISCONNECTED_UNANSWERED;
        endNow = true;
    }
    if (!endNow) return;
    // Nothing will wait for the call's open transactions during a shutdown, so they are ended
    // here, before the state changes. The shutdown mode replaces whatever mode was chosen above.
    if (shuttingDown) {
        if (SIPManager* manager = sipManager()) manager->terminateCallTransactions(this);
        mode = M::DISCONNECTED_SHUTTING_DOWN;
    }
    // Listeners see DISCONNECTED before IDLE. The two tests keep a call that has already ended,
    // perhaps through terminate above, from reporting either state again.
    if (isAlive()) setState(S::DISCONNECTED, mode, UniStr());
    if (getState() != S::IDLE) setState(S::IDLE, M::NONE, UniStr());
}

// Lets the base class make the change, then looks for an answer that overtook a cancel. The state
// is read back because the base may have ended up in a state other than the one requested.
void TlcCallSIP::setState(TlcCallState state, TlcCallStateMode mode, const UniStr& text) {
    TlcCallSDP::setState(state, mode, text);
    // A 200 that crossed our CANCEL: the call is ended with a BYE. Queued, so
    // that the handling of that 200 (its ACK) completes first.
    if (state != S::CONNECTED || getState() != S::CONNECTED || !cancelSent_.load()) return;
    postCommand(new MethodContext(kMethodByeAfterCrossedAnswer));
}

// Runs on the call thread for the command queued by setState. The dialog may be gone by then, in
// which case nothing is left to end. A BYE is a request and carries no status, hence the 0.
void TlcCallSIP::executeByeAfterCrossedAnswer() {
    if (UniRef<SIPManagedDialog> dialog = getSIPDialog()) {
        dialog->terminate(SIPManagedDialog::CAUSE_BYE_SEND, 0);
    }
}

// Both numbers must already be values of their enums, since the casts check nothing.
void TlcCallSIP::handle_stateChanged(int state, int mode, const UniStr& text) {
    handleStateChanged(static_cast<TlcCallState>(state), static_cast<TlcCallStateMode>(mode), text);
}

void TlcCallSIP::doRedirect(const UniStr& destination) {
    UniRef<SIPDialog> dialog = sipDialog();
    if (!dialog) return;
    // The target must be stored before terminate, because terminate sends the 302 that has to name
    // it.
    dialog->setRedirectTarget(destination);
    dialog->terminate(SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND, sip_status::kMovedTemporarily);
}

// Every path that finds a dialog ends in FAILED; the REFER test only decides which reason is
// logged. Without a dialog nothing is reported at all.
void TlcCallSIP::doTransfer(const UniStr& destination, TlcCall* /*targetCall*/) {
    UniRef<SIPDialog> dialog = sipDialog();
    if (!dialog) return;
    if (dialog->isMethodAllowed(METHOD_BIT_REFER) == 0) {
        getLogger()->error("Transfer to \"%s\" failed. Remote does not support REFER.",
                           destination.c_str());
    } else {
        // The SIP stack does not send REFER yet: the transfer is refused here
        // rather than left waiting for a NOTIFY that never comes.
        getLogger()->error("%s: Transfer to \"%s\" failed. REFER is not available.",
                           TlcCall::getName().c_str(), destination.c_str());
    }
    // The qualified name picks the base version, which takes the enum; the one declared in this
    // class takes an int.
    TlcCall::onRemoteTransferStatusChanged(TlcCallTransferStatus::FAILED, UniStr("REFER not sent"));
}

// Reports the progress of a transfer that the remote side asked for, through the subscription its
// REFER created. CONNECTED and FAILED end that subscription, NOTRANSFER sends nothing, and any
// other status sends an interim NOTIFY.
void TlcCallSIP::setLocalTransferStatus(TlcCall* /*call*/, TlcCallTransferStatus status,
                                        const UniStr& /*text*/) {
    TlcEndpoint* endpoint = getEndpoint();
    if (endpoint == nullptr) return;
    UniRef<TlcSubscription> subscription =
        UniRef<TlcSubscription>::adopt(endpoint->findSubscription(getRemoteUri(), UniStr("refer"),
                                                                  TlcSubscription::ROLE_NOTIFIER));
    if (!subscription) return;
    if (status == TlcCallTransferStatus::CONNECTED || status == TlcCallTransferStatus::FAILED) {
        // The final NOTIFY goes with the end of the subscription.
        subscription->terminate(TlcSubscription::REASON_NORESOURCE);
    } else if (status != TlcCallTransferStatus::NOTRANSFER) {
        if (auto* sip = dynamic_cast<TlcSubscriptionSIP*>(subscription.get())) sip->sendNotify();
    }
}

void TlcCallSIP::onRemoteTransferStatusChanged(int status, const UniStr& text) {
    TlcCall::onRemoteTransferStatusChanged(static_cast<TlcCallTransferStatus>(status), text);
}

// Offers the redirect targets to the listener, each as a SIP URI alias and in the order received.
// False means that there was no listener to decide; true means only that it was told, not that it
// agreed.
bool TlcCallSIP::onRedirectRequested(const UniStr& /*calledAlias*/,
                                     const std::vector<UniStr>& aliases,
                                     const UniStr& /*firstTarget*/, const UniStr& /*parameters*/) {
    if (getListener() == nullptr) return false;
    TlcAliasList list;
    for (const UniStr& alias : aliases) list.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, alias));
    notifyRedirectRequested(list);
    return true;
}

// A parent that is still redirecting keeps its link to this call; otherwise the reference is given
// up.
void TlcCallSIP::releaseParentUnlessRedirecting() {
    UniRef<TlcCall> parent = getParentCall();
    if (parent && !parent->isRedirecting()) setParentCall(nullptr);
}

// --- re-INVITE and its 491 pacing ---------------------------------------------------------------

void TlcCallSIP::sendCapabilities() {
    UniRef<SIPDialog> dialog = sipDialog();
    if (!dialog) return;
    getLogger()->info("%s: Sending re-Invite", TlcCall::getName().c_str());
    logReInviteResult(dialog->sendReInvite());
}

// Does more than log: it decides whether a refused re-INVITE is tried again, is given up, or
// leaves an offer that must be settled.
void TlcCallSIP::logReInviteResult(int result) {
    const UniStr name = TlcCall::getName();
    if (result == SIPDialog::REINVITE_SENT) {
        getLogger()->debug("%s: Re-INVITE sent.", name.c_str());
        return;
    }
    const char* text = reInviteFailureText(result);
    if (result == SIPDialog::REINVITE_INITIAL_PENDING ||
        result == SIPDialog::REINVITE_LAST_PENDING) {
        getLogger()->warn("%s: re-Invite failed: %s", name.c_str(), text);
        TlcRetryTimer* timer = retryTimer();
        // A running timer is left alone, so several refusals in a row lead to one retry and do not
        // push it further back. The interval is the last one drawn by
        // restartSendCapabilitiesTimer, or kRetryMinMs after a reset.
        if (!timer->isRunning()) timer->start(retryIntervalMs_.load());
    } else if (result == SIPDialog::REINVITE_NO_CALL) {
        // Not allowed in the dialog's state: nothing will change by retrying.
        getLogger()->info("%s: re-Invite failed: %s", name.c_str(), text);
    } else {
        getLogger()->error("%s: re-Invite failed: %s", name.c_str(), text);
        // Its offer was made but will never be answered.
        if (result == SIPDialog::REINVITE_SEND_FAILED) onOfferSettled();
    }
}

void TlcCallSIP::doSetRemoteOnHold(bool /*on*/) {
    // The hold flag is the call's; the re-INVITE carries the new direction.
    // One refused because another INVITE is still open is sent again by the
    // retry timer, so that a quick hold and resume loses neither.
    if (UniRef<SIPDialog> dialog = sipDialog()) logReInviteResult(dialog->sendReInvite());
}

// Creates the timer on first use, under the lock, so that two threads cannot both make one. The
// member keeps ownership; callers must not delete the pointer they get.
TlcRetryTimer* TlcCallSIP::retryTimer() {
    std::lock_guard<UniMutex> guard(sipMutex_);
    if (!retryTimer_) {
        // The timer thread only queues the capability exchange to the call.
        retryTimer_ = timers_->create(UniStr(kRetryTimerName), kRetryMinMs, [this] {
            if (isAlive()) postCommand(new MethodContext(TlcCall_SendCapabiities));
        });
    }
    return retryTimer_.get();
}

// Unlike retryTimer(), this never creates the timer and returns null until it has been needed
// once.
TlcRetryTimer* TlcCallSIP::getRetryTimer() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return retryTimer_.get();
}

// Paces the repeats after a collision of re-INVITEs. Returns false, with the timer stopped, once
// the limit of retries is used up.
bool TlcCallSIP::restartSendCapabilitiesTimer() {
    TlcRetryTimer* timer = retryTimer();
    // Stopped before the limit is checked, so that neither path leaves an earlier shot pending.
    timer->stop();
    const int count = retryCount_.load();
    if (count >= kMaxCapabilityRetries) {
        getLogger()->warn("%s: restartSendCapabilitiesTimer: reached maximum retry count (%d).",
                          TlcCall::getName().c_str(), count);
        return false;
    }
    // Counts attempts, not successes: a stored 0 becomes 1 and is logged as retry #1. The count
    // starts again only in checkSDPChange.
    retryCount_.store(count + 1);
    // A random delay makes it unlikely that two ends whose re-INVITEs collided will try again at
    // the same moment and collide once more.
    const int delay = UniRand::getInstance()->getRange(kRetryMinMs, kRetryMaxMs);
    retryIntervalMs_.store(delay);
    getLogger()->info("%s: restartSendCapabilitiesTimer: retrying in %d millis (retry #%d).",
                      TlcCall::getName().c_str(), delay, count + 1);
    timer->start(delay);
    return true;
}

void TlcCallSIP::checkSDPChange() {
    // The retry budget is meant for one run of collisions, so a later one starts again with the
    // full count and the shortest interval.
    if (retryCount_.load() > 0) {
        retryCount_.store(0);
        retryIntervalMs_.store(kRetryMinMs);
    }
    TlcCallSDP::checkSDPChange();
    UniRef<SIPDialog> dialog = sipDialog();
    // ACKs held back for a delayed answer are released only after the base class has worked
    // through the change, as the answer they carry depends on its outcome.
    if (dialog && dialog->isDelayedAnswerPending()) dialog->sendPendingAcks();
}

void TlcCallSIP::setMediaNegotiationResult(int accepted, int rejected, int retriable) {
    // The media's pending elements first, then the call's own.
    checkNegotiationCompleteForAllMediaNow(accepted, rejected, retriable);
    completeNegotiableElements(accepted, rejected, retriable);
}

void TlcCallSIP::startQueuedNegotiation(int /*accepted*/, int /*rejected*/, int /*retriable*/) {
    // The re-INVITE failed: its offer gets no answer. completeNegotiableElements
    // starts a queued negotiation once nothing is left open; a proposal
    // waiting without one (or only for that answer) is negotiated now.
    onOfferSettled();
}

// --- in-dialog requests --------------------------------------------------------------------------

bool TlcCallSIP::sendInDialog(int methodBit, const char* contentType, const UniStr& body,
                              UniRef<SIPTransaction>* transactionOut) {
    UniRef<SIPDialog> dialog = sipDialog();
    SIPManager* manager = sipManager();
    if (!dialog || manager == nullptr) return false;
    UniRef<SIPRequest> request =
        UniRef<SIPRequest>::adopt(new SIPRequest(manager, methodBit, dialog->getRemoteTarget()));
    if (contentType != nullptr) request->setBody(UniBody(contentType, body));
    if (!dialog->sendRequest(request.get())) return false;
    // The transaction is looked up after sending, since it is the sending that creates it.
    if (transactionOut != nullptr) {
        *transactionOut = UniRef<SIPTransaction>::adopt(manager->transactionOf(request.get()));
    }
    return true;
}

void TlcCallSIP::sendKeepAliveSignaling() {
    // The result is ignored on purpose of the call here: a keep-alive that could not be sent does
    // not affect the state.
    sendInDialog(sip_method::OPTIONS, nullptr, UniStr(), nullptr);
}

void TlcCallSIP::doSendZIVORequest(const UniStr& text) {
    // Text offered in any other state is dropped without an error.
    if (getState() != S::CONNECTED) return;
    sendInDialog(sip_method::INFO, kZivoType, text, nullptr);
}

// On false, when there is no handler, reply keeps its former content.
bool TlcCallSIP::formatZIVORequest(const UniStr& request, UniStr& reply) {
    UniRef<ZIVOHandler> handler = getZIVOHandler();
    if (!handler) return false;
    reply = handler->processRequest(request);
    return true;
}

// Returns -1 without a dialog, 0 when the INFO could not be sent or has no transaction to follow,
// and otherwise an id for isTransactionInProgress. The entry holds a reference until
// releaseTransaction is called with that id.
int TlcCallSIP::sendInfoInDialog(const char* contentType, const UniStr& body) {
    UniRef<SIPManagedDialog> dialog = getSIPDialog();
    if (!dialog) return -1;
    UniRef<SIPTransaction> transaction;
    if (!sendInDialog(sip_method::INFO, contentType, body, &transaction) || !transaction) return 0;
    std::lock_guard<UniMutex> guard(sipMutex_);
    const int id = nextInfoId_++;
    infoTransactions_[id] = transaction;
    return id;
}

// True only while no final response has come. An unknown or released id counts as not in progress.
// The state is asked after the lock is released, on a reference of our own.
bool TlcCallSIP::isTransactionInProgress(int transactionId) {
    UniRef<SIPTransaction> transaction;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        auto found = infoTransactions_.find(transactionId);
        if (found == infoTransactions_.end()) return false;
        transaction = found->second;
    }
    const SIPTransactionState state = transaction->getState();
    return state == SIPTransactionState::TRYING || state == SIPTransactionState::CALLING ||
           state == SIPTransactionState::PROCEEDING;
}

void TlcCallSIP::releaseTransaction(int transactionId) {
    // Declared before the guard so that it is destroyed after it: if this is the last reference,
    // the transaction is deleted with sipMutex_ already unlocked.
    UniRef<SIPTransaction> transaction;
    std::lock_guard<UniMutex> guard(sipMutex_);
    auto found = infoTransactions_.find(transactionId);
    if (found == infoTransactions_.end()) return;
    transaction = found->second;
    infoTransactions_.erase(found);
}

bool TlcCallSIP::hasReceivedAck() {
    UniRef<SIPDialog> dialog = sipDialog();
    return dialog && dialog->isAckReceived();
}

// --- negotiation set-up --------------------------------------------------------------------------

Negotiator* TlcCallSIP::createNegotiator(int totalInputBandwidth, int totalOutputBandwidth,
                                         int capClassesRx, int capClassesTx, int negFlags,
                                         int videoFormatsRx, int videoFormatsTx) {
    TlcEndpoint* endpoint = getEndpoint();
    // A call without an endpoint counts as ready.
    const bool ready = endpoint == nullptr || endpoint->isReady();
    // The bit of value 4 is set whatever the caller passes, so flags of 3 become 7. A new object
    // is made on each call and no pointer to it is kept here.
    return new Negotiator(ready ? 1 : 0, TlcEndpoint::PROTOCOL_SIP, totalInputBandwidth,
                          totalOutputBandwidth, capClassesRx, capClassesTx, negFlags | 4,
                          videoFormatsRx, videoFormatsTx);
}

// Incoming calls always do; for outgoing ones the endpoint's configuration decides, and a missing
// configuration counts as yes.
bool TlcCallSIP::notifiesMediaBeforeStart() const {
    if (isIncoming()) return true;
    const TlcEpConfig* config = getEndpointConfig();
    return config == nullptr || config->sipOption1;
}
