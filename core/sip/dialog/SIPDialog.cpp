// The dialog itself: construction of the client and server sides, state,
// acceptance of the initial INVITE with its Replaces checks, the 2xx resend
// timer, termination and destruction. What the dialog sends and receives is in
// SIPDialogMessages.cpp.

#include "sip/dialog/SIPDialog.h"

#include <cstdio>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/dialog/SIPDialogHost.h"
#include "sip/dialog/SIPDialogRouting.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/message/SipFields.h"
#include "sip/transaction/SIPTimer.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

using sip_detail::firstField;

constexpr const char* kResendTimerName = "Timer IST 2xx resend";

// Disconnect modes of the call by termination cause.
int disconnectMode(int cause, int dropReason) {
    switch (cause) {
        case SIPManagedDialog::CAUSE_BYE_RECEIVED:
        case SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND:
        case SIPManagedDialog::CAUSE_DIALOG_DESTROYED:
        case SIPManagedDialog::CAUSE_CALL_DESTROYED:
            return 4;  // DISCONNECTED_NORMAL
        case SIPManagedDialog::CAUSE_BYE_SEND:
            if (dropReason == SIPCallHandler::DROPREASON_MEDIA_ENCR_NEGO_FAILURE) return 13;
            if (dropReason == SIPCallHandler::DROPREASON_INCOMPATIBLE_CAPABILITIES) {
                return SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA;
            }
            return SIPCallHandler::CALLSTATEMODE_DISCONNECTED_LOCAL;
        case SIPManagedDialog::CAUSE_REPLACED:
            return SIPCallHandler::CALLSTATEMODE_DISCONNECTED_REPLACED;
        case SIPManagedDialog::CAUSE_ICT_TIMER_B:
            return SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNREACHABLE;
        case SIPManagedDialog::CAUSE_SIGNALING_FAILURE:
            return 16;  // DISCONNECTED_TRANSPORT_FAILURE
        default:
            return SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNKNOWN;
    }
}

bool isSecureRequest(SIPMessage* request) {
    if (request == nullptr || !request->isRequest()) return false;
    return request->getViaTransport().equalsIgnoreCase("TLS") &&
           static_cast<SIPRequest*>(request)->requestUriRef().getScheme().equalsIgnoreCase("sips");
}

}  // namespace

// --- construction ------------------------------------------------------------------------

SIPDialog::SIPDialog(SIPDialogHost* manager, SIPMessage* initialRequest, SIPMessage* response,
                     SIPTimerSource* timers)
    : logger_(UniLogger::getLogger("libquenbitsip.SIPDialog")),
      manager_(manager),
      timerSource_(timers != nullptr ? timers : manager->getDialogTimerSource()),
      initialRequest_(initialRequest),
      outgoing_(false),
      delayedOffer_(initialRequest == nullptr || !initialRequest->hasBody()),
      connectionId_(-1) {
    if (initialRequest_) localAddress_ = initialRequest_->getLocalAddress();
    UniRef<SIPTransaction> transaction =
        UniRef<SIPTransaction>::adopt(transactionOf(initialRequest_.get(), response != nullptr));
    outgoing_ =
        transaction ? transaction->getRole() == SIPTransaction::ROLE_CLIENT : response != nullptr;
    if (!outgoing_ && initialRequest_ != nullptr) {
        connectionId_.store(initialRequest_->getConnectionId());
    }
    log("Created");
    setState(STATE_TRYING);

    if (!transaction) {
        logger_->error("**** PANIC **** COULD NOT FIND DIALOG TRANSACTION !!!");
    } else if (outgoing_) {
        if (initialRequest_->getMethod() == sip_method::INVITE)
            setLastInviteSent(initialRequest_.get());
        initializeUAC(response);
    } else {
        initializeUAS(initialRequest_.get());
    }
    // Listed once the key is known, so that no lookup sees a half-made one.
    manager_->addDialog(this);
    updatePeerCapabilities(outgoing_ ? response : initialRequest_.get());
}

void SIPDialog::initializeUAC(SIPMessage* peerMessage) {
    secure_ = isSecureRequest(initialRequest_.get());
    securityKind_ = secure_ ? 1 : securityKindOf(initialRequest_.get());
    // A NOTIFY that came before the 2xx of our SUBSCRIBE makes the dialog in
    // its place: the notifier's tag is in its From, and its Record-Route is
    // read as a server reads a request's.
    const bool notify = peerMessage != nullptr && peerMessage->isRequest();
    if (peerMessage != nullptr) {
        routeSet_ = sip_dialog::routeSetOf(peerMessage, !notify);
        if (peerMessage->hasFieldType(SIPHeaderField::KIND_CONTACT)) {
            setRemoteTarget(peerMessage->getContactURI());
        }
    }
    localCSeq_ = initialRequest_->getCSeqNumber();
    remoteCSeq_ = -1;
    UniRef<SIPHeaderField_ToFrom> from =
        firstField<SIPHeaderField_ToFrom>(initialRequest_.get(), SIPHeaderField::KIND_FROM);
    {
        std::lock_guard<std::mutex> guard(idLock_);
        id_.setCallId(initialRequest_->getCallId());
        if (from) id_.setLocalTag(from->getTag());
    }
    if (from) localUri_ = from->getURI();
    if (peerMessage == nullptr) {
        // Without the peer's answer the To of our own request names it.
        remoteUri_ = initialRequest_->getToURI();
        return;
    }
    UniRef<SIPHeaderField_ToFrom> peer = firstField<SIPHeaderField_ToFrom>(
        peerMessage, notify ? SIPHeaderField::KIND_FROM : SIPHeaderField::KIND_TO);
    if (!peer) return;
    if (peer->getTag().isEmpty()) {
        logger_->error(
            "SIPDialog::initializeUAC(): Request \"To\" field has empty tag ! The dialog "
            "should not have been created !");
    }
    setRemoteTag(peer->getTag());
    remoteUri_ = peer->getURI();
    remoteEpid_ = peer->getParam("epid");
}

void SIPDialog::initializeUAS(SIPMessage* request) {
    secure_ = isSecureRequest(request);
    securityKind_ = secure_ ? 1 : securityKindOf(request);
    routeSet_ = sip_dialog::routeSetOf(request, false);
    if (request->hasFieldType(SIPHeaderField::KIND_CONTACT))
        setRemoteTarget(request->getContactURI());
    remoteCSeq_ = request->getCSeqNumber();
    localCSeq_ = -1;
    UniRef<SIPHeaderField_ToFrom> from =
        firstField<SIPHeaderField_ToFrom>(request, SIPHeaderField::KIND_FROM);
    {
        std::lock_guard<std::mutex> guard(idLock_);
        id_.setCallId(request->getCallId());
        if (from) id_.setRemoteTag(from->getTag());
    }
    localUri_ = request->getToURI();
    if (from) {
        remoteUri_ = from->getURI();
        remoteEpid_ = from->getParam("epid");
    }
    if (request->getMethod() == sip_method::INVITE) createResendTimer();
}

int SIPDialog::securityKindOf(SIPMessage* request) {
    if (request == nullptr || !request->isRequest()) return 0;
    const int a = sip_security::kindOf(static_cast<SIPRequest*>(request)->requestUriRef());
    if (a == 1) return 1;
    URI next;
    UniRef<SIPHeaderField_routeset> recordRoute =
        firstField<SIPHeaderField_routeset>(request, SIPHeaderField::KIND_RECORD_ROUTE);
    if (recordRoute && recordRoute->routesRef().size() > 0) {
        next = *recordRoute->routesRef().get(0);
    } else {
        next = request->getContactURI();
    }
    const int c = sip_security::kindOf(next);
    return c != 0 ? c : a;
}

void SIPDialog::setRemoteTarget(const URI& uri) {
    URI target = uri;
    const bool udp = target.getParameter("transport").equalsIgnoreCase("UDP");
    if (secure_ && (!target.getScheme().equalsIgnoreCase("sips") || udp)) {
        target.setScheme(UniStr("sips"));
        if (udp) target.removeParameter("transport");
        logger_->warn("'Secure' flag is on: remote target URI \"%s\" has been changed to \"%s\".",
                      uri.toString().c_str(), target.toString().c_str());
    }
    remoteTarget_ = target;
}

// --- key, state, binding --------------------------------------------------------------

SIPDialogID SIPDialog::getDialogId() {
    std::lock_guard<std::mutex> guard(idLock_);
    return id_;
}

DSocketAddr SIPDialog::getLocalAddress() {
    std::lock_guard<std::mutex> guard(idLock_);
    return localAddress_;
}

void SIPDialog::setLocalAddress(const DSocketAddr& address) {
    std::lock_guard<std::mutex> guard(idLock_);
    localAddress_ = address;
}

void SIPDialog::setRemoteTag(const UniStrAbstract& tag) {
    std::lock_guard<std::mutex> guard(idLock_);
    id_.setRemoteTag(tag);
}

void SIPDialog::setLocalTag(const UniStrAbstract& tag) {
    std::lock_guard<std::mutex> guard(idLock_);
    id_.setLocalTag(tag);
}

UniStr SIPDialog::getLocalTag() {
    std::lock_guard<std::mutex> guard(idLock_);
    return id_.getLocalTag();
}

UniStr SIPDialog::getRemoteTag() {
    std::lock_guard<std::mutex> guard(idLock_);
    return id_.getRemoteTag();
}

UniStr SIPDialog::getCallId() {
    std::lock_guard<std::mutex> guard(idLock_);
    return id_.getCallId();
}

bool SIPDialog::setState(int state) {
    int current = state_.load(std::memory_order_acquire);
    do {
        if (state <= current) return false;
    } while (!state_.compare_exchange_weak(current, state, std::memory_order_acq_rel));
    log("State changed");
    return true;
}

const char* SIPDialog::stateName(int state) {
    switch (state) {
        case STATE_TRYING:
            return "TRYING";
        case STATE_PROCEEDING:
            return "PROCEEDING";
        case STATE_EARLY:
            return "EARLY";
        case STATE_CONFIRMED:
            return "CONFIRMED";
        case STATE_TERMINATED:
            return "TERMINATED";
        default:
            return "?";
    }
}

const char* SIPDialog::terminationCauseName(int cause) {
    switch (cause) {
        case CAUSE_BYE_RECEIVED:
            return "BYE_RECEIVED";
        case CAUSE_BYE_SEND:
            return "BYE_SEND";
        case CAUSE_TERM_RESPONSE_RECEIVED:
            return "TERM_RESPONSE_RECEIVED";
        case CAUSE_TERM_RESPONSE_SEND:
            return "TERM_RESPONSE_SEND";
        case CAUSE_DIALOG_DESTROYED:
            return "DIALOG_DESTROYED";
        case CAUSE_CALL_DESTROYED:
            return "CALL_DESTROYED";
        case CAUSE_ICT_TIMER_B:
            return "ICT_TIMER_B";
        case CAUSE_SIGNALING_FAILURE:
            return "SIPDLGTERMCAUSE_SIGNALING_FAILURE";
        default:
            return "UNKNOWN";
    }
}

int SIPDialog::getInitialMethod() {
    return initialRequest_ != nullptr ? initialRequest_->getMethod() : 0;
}

UniRef<SIPCallHandler> SIPDialog::getCall() {
    std::lock_guard<UniMutex> guard(mutex_);
    return call_;
}

void SIPDialog::setCall(SIPCallHandler* call) {
    UniRef<SIPCallHandler> old(call);
    {
        std::lock_guard<UniMutex> guard(mutex_);
        std::swap(old, call_);
    }
    // The previous call is released outside the lock.
}

void SIPDialog::setCallIfNone(SIPCallHandler* call) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (call_ || call == nullptr) return;
    call_ = UniRef<SIPCallHandler>(call);
}

SIPMessage* SIPDialog::getInitialRequest() {
    if (initialRequest_) initialRequest_->addRef();
    return initialRequest_.get();
}

SIPMessage* SIPDialog::getLastInviteSent() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (lastInviteSent_) lastInviteSent_->addRef();
    return lastInviteSent_.get();
}

void SIPDialog::setLastInviteSent(SIPMessage* message) {
    if (message != nullptr && message->getMethod() != sip_method::INVITE) return;
    UniRef<SIPMessage> old(message);
    {
        std::lock_guard<UniMutex> guard(mutex_);
        std::swap(old, lastInviteSent_);
    }
}

int SIPDialog::getLocalCSeq() {
    std::lock_guard<UniMutex> guard(mutex_);
    return localCSeq_;
}

bool SIPDialog::isDelayedAnswerPending() {
    return delayedOffer_ && !delayedAnswerDone_.load();
}

bool SIPDialog::isFromRemoteParty(SIPMessage* request) {
    if (request == nullptr) return false;
    if (!request->getFromURI().equals(remoteUri_)) return false;
    // Requests of this dialog came over a connection: the replacement must
    // come over the same one.
    const int connection = connectionId_.load();
    return connection <= 0 || request->getConnectionId() == connection;
}

SIPTransaction* SIPDialog::transactionOf(SIPMessage* message, bool sentHere) {
    if (message == nullptr) return nullptr;
    SIPTransaction* transaction = manager_->findTransaction(message, false);
    if (transaction == nullptr && sentHere && message->isRequest()) {
        // Found by method, CSeq and Call-ID among the client transactions.
        transaction = manager_->transactionOf(static_cast<SIPRequest*>(message));
    }
    return transaction;
}

// --- accepting the initial INVITE ------------------------------------------------------

bool SIPDialog::accept() {
    if (outgoing_) {
        logger_->error("Cannot accept an outgoing dialog request.");
        return false;
    }
    if (getState() >= STATE_CONFIRMED) {
        logger_->warn("Cannot accept dialog. Dialog already in CONFIRMED state.");
        return false;
    }
    if (initialRequest_ == nullptr) return false;
    if (initialRequest_->hasFieldType(SIPHeaderField::kindFromName(UniStr("Replaces"))) &&
        !checkReplaces()) {
        return false;
    }
    detectRemoteProduct();
    UniRef<SIPResponse> ok = manager_->createResponseFor(initialRequest_.get(), sip_status::kOk);
    if (UniRef<SIPCallHandler> call = getCall()) {
        UniStr parameters;
        const UniStr deviceId = call->getAliasText(SIPCallHandler::ALIAS_DEVICE_ID);
        if (!deviceId.isEmpty()) parameters = UniStr("x-DeviceId=") + deviceId;
        const UniStr participant = call->getAliasText(SIPCallHandler::ALIAS_PDS_PARTICIPANT_ID);
        if (!participant.isEmpty()) {
            if (!parameters.isEmpty()) parameters += ";";
            parameters += "pdsParticipantId=";
            parameters += participant;
        }
        contactParameters_ = parameters;
    }
    if (initialRequest_->getMethod() == sip_method::INVITE && !initialRequest_->hasBody()) {
        logger_->info("Received initial INVITE without SDP.");
    }
    const bool sent = sendResponse(initialRequest_.get(), ok.get(), false, false);
    if (sent && getState() <= STATE_EARLY) setState(STATE_CONFIRMED);
    // The caller must learn that the 200 never left: the peer will not get
    // an answer and the call is not connected.
    if (!sent) logger_->error("Accepting the dialog failed: the 200 response could not be sent.");
    return sent;
}

bool SIPDialog::checkReplaces() {
    const int kind = SIPHeaderField::kindFromName(UniStr("Replaces"));
    UniRef<UniHeaderField> replaces =
        UniRef<UniHeaderField>::adopt(initialRequest_->getFieldByType(kind, 0));
    if (!replaces) return true;
    UniRef<SIPManagedDialog> other = UniRef<SIPManagedDialog>::adopt(manager_->findDialogById(
        replaces->getValue(), replaces->getParam("from-tag"), replaces->getParam("to-tag")));
    if (!other || other.get() == static_cast<SIPManagedDialog*>(this)) return true;
    const int state = other->getState();
    const bool ends = (state == STATE_EARLY && other->isOutgoing()) || state == STATE_CONFIRMED;
    if (ends && !(state == STATE_CONFIRMED && replaces->findParam("early-only") >= 0) &&
        !other->isFromRemoteParty(initialRequest_.get())) {
        // Only the party of the replaced dialog may replace it; anyone else
        // who learnt its identifiers would take the call over.
        logger_->warn(
            "Rejecting replacement dialog: the INVITE does not come from the remote "
            "party of the dialog it replaces.");
        terminate(CAUSE_TERM_RESPONSE_SEND, sip_status::kForbidden);
        return false;
    }
    if (state == STATE_EARLY) {
        if (!other->isOutgoing()) {
            terminate(CAUSE_TERM_RESPONSE_SEND, sip_status::kCallOrTransactionDoesNotExist);
            return false;
        }
        other->terminate(CAUSE_REPLACED, 0);
    } else if (state == STATE_CONFIRMED) {
        if (replaces->findParam("early-only") >= 0) {
            logger_->warn("Rejecting replacement dialog due to flag \"early-only\".");
            terminate(CAUSE_TERM_RESPONSE_SEND, sip_status::kBusyHere);
            return false;
        }
        other->terminate(CAUSE_REPLACED, 0);
    }
    return true;
}

// --- the 2xx resend timer ------------------------------------------------------------------

void SIPDialog::createResendTimer() {
    std::lock_guard<std::mutex> guard(timerLock_);
    if (resendTimer_) return;
    resendTotalMs_ = 0;
    resendTimer_ =
        SIPTimerSource::orSystem(timerSource_)->createTimer(kResendTimerName, kResendFirstMs, this);
}

void SIPDialog::startResendTimer() {
    std::lock_guard<std::mutex> guard(timerLock_);
    if (resendTimer_) resendTimer_->start();
}

void SIPDialog::stopResendTimer() {
    std::lock_guard<std::mutex> guard(timerLock_);
    if (resendTimer_) resendTimer_->stop();
}

void SIPDialog::deleteResendTimer() {
    std::unique_ptr<SIPTimer> timer;
    {
        std::lock_guard<std::mutex> guard(timerLock_);
        timer = std::move(resendTimer_);
    }
    // Destroyed outside the lock: a runtime timer waits for a firing in
    // progress, whose listener must not wait for us.
    if (timer) timer->stop();
}

void SIPDialog::markAckReceived() {
    ackReceived_.store(true);
    stopResendTimer();
}

bool SIPDialog::isResendTimerRunning() {
    std::lock_guard<std::mutex> guard(timerLock_);
    return resendTimer_ && resendTimer_->isRunning();
}

void SIPDialog::onEvent(EvEvent* event) {
    // Timer thread: the work runs on the call's thread.
    UniRef<SIPCallHandler> call = getCall();
    if (call) call->postDialogEvent(this, event);
}

void SIPDialog::onResendTimer(EvEvent* event) {
    bool giveUp = false;
    {
        std::lock_guard<std::mutex> guard(timerLock_);
        if (event == nullptr || !resendTimer_ ||
            event->getSource() != resendTimer_->eventSource()) {
            return;
        }
        if (!resendTimer_->isRunning()) return;
        const int period = resendTimer_->getPeriod();
        resendTotalMs_ += static_cast<uint32_t>(period);
        resendTimer_->setPeriod(period * 2 > kResendMaxPeriodMs ? kResendMaxPeriodMs : period * 2);
        if (resendTotalMs_ > kResendGiveUpMs) {
            resendTimer_->stop();
            giveUp = true;
        }
    }
    if (giveUp) {
        terminate(CAUSE_BYE_SEND, 0);
        return;
    }
    const int status = lastStatusSent_.load();
    if (sip_status::isSuccess(status)) resendLast2xxResponse();
}

void SIPDialog::setLast2xxResponse(SIPMessage* response) {
    if (response == nullptr || !sip_status::isSuccess(response->getCode()) ||
        response->getMethod() != sip_method::INVITE) {
        return;
    }
    UniRef<SIPMessage> old(response);
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (last2xx_ == response) return;
        std::swap(old, last2xx_);
    }
}

bool SIPDialog::resendLast2xxResponse() {
    if (lastStatusSent_.load() == 0) return false;
    UniRef<SIPMessage> last;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        last = last2xx_;
    }
    if (!last) return false;
    last->setRetransmission(true);
    return manager_->transmitResponse(initialRequest_.get(), last.get());
}

// --- termination -------------------------------------------------------------------------------

void SIPDialog::terminate(int cause, int code) {
    if (terminationCount_.fetch_add(1) + 1 != 1) return;
    logger_->info("Terminating dialogID [%s], termCause [%s]", getCallId().c_str(),
                  terminationCauseName(cause));
    terminationCause_ = cause;
    terminationCode_ = code;
    notifyCallDisconnected();
    finishTermination();
    manager_->removeDialog(this);
    // The list's reference passes to the release queue in every case, also
    // when finishing stopped early, so that the dialog is not leaked.
    queueRelease();
}

void SIPDialog::terminateSaying(int cause, int code, const UniStr& why) {
    if (terminationCount_.load() == 0) terminationText_ = why;
    terminate(cause, code);
}

void SIPDialog::queueRelease() {
    if (!releaseQueued_.exchange(true)) manager_->scheduleDialogRelease(this);
}

void SIPDialog::notifyCallDisconnected() {
    UniRef<SIPCallHandler> call = getCall();
    if (!call) return;
    call->setDropReceived();
    const int mode = disconnectMode(terminationCause_, call->getDropReason());
    const char* timeout =
        terminationCause_ == CAUSE_ICT_TIMER_B ? "INVITE request timeout (Timer B)" : "";
    call->handle_stateChanged(SIPCallHandler::CALLSTATE_DISCONNECTED, mode,
                              terminationText_.isEmpty() ? UniStr(timeout) : terminationText_);
}

bool SIPDialog::finishTermination() {
    UniRef<SIPCallHandler> call = getCall();
    if (getState() == STATE_TERMINATED) return true;
    stopResendTimer();
    if (initialRequest_ == nullptr) {
        setState(STATE_TERMINATED);
        queueRelease();
        return true;
    }
    const bool quiet = terminationCause_ == CAUSE_SIGNALING_FAILURE;
    if (!quiet && initialRequest_->getMethod() == sip_method::INVITE) {
        const int state = getState();
        bool bye = false;
        if (outgoing_ && terminationCause_ == CAUSE_BYE_SEND && state == STATE_EARLY) {
            UniRef<SIPTransaction> transaction =
                UniRef<SIPTransaction>::adopt(transactionOf(initialRequest_.get(), true));
            bye = !transaction || !transaction->cancel();
        } else if (outgoing_ && terminationCause_ == CAUSE_BYE_SEND && state == STATE_CONFIRMED) {
            bye = true;
        } else if (!outgoing_ && state == STATE_CONFIRMED &&
                   terminationCause_ != CAUSE_BYE_RECEIVED) {
            bye = true;
        } else if (!outgoing_ && state < STATE_CONFIRMED && terminationCause_ == CAUSE_BYE_SEND) {
            terminationCause_ = CAUSE_TERM_RESPONSE_SEND;
            if (terminationCode_ == 0) terminationCode_ = sip_status::kDecline;
        }
        if (bye) {
            UniRef<SIPRequest> request = UniRef<SIPRequest>::adopt(
                new SIPRequest(manager_->messageOwner(), sip_method::BYE, remoteUri_));
            sendRequest(request.get());
        }
    }
    if (!quiet) {
        const int state = getState();
        if (state >= STATE_TERMINATED) {
            logger_->error("Unexpected dialog state (%d) during termination.", state);
            call = UniRef<SIPCallHandler>();
            logger_->debug("call is NULL.");
            return false;
        }
        // Only a dialog this side answers refuses its INVITE with a response.
        if (state <= STATE_EARLY && terminationCause_ == CAUSE_TERM_RESPONSE_SEND && !outgoing_) {
            int code = terminationCode_;
            if (code != sip_status::kMovedTemporarily && !sip_status::isFailure(code)) {
                logger_->warn("Invalid local dialog termination code %d, replaced with 500.", code);
                code = sip_status::kServerInternalError;
            }
            UniRef<SIPResponse> response = manager_->createResponseFor(initialRequest_.get(), code);
            if (code == sip_status::kMovedTemporarily) {
                const URI target(redirectTarget_, "sip");
                if (!redirectTarget_.isEmpty() && !target.getScheme().isEmpty()) {
                    UniRef<SIPHeaderField_Contact> contact = firstField<SIPHeaderField_Contact>(
                        response.get(), SIPHeaderField::KIND_CONTACT);
                    if (!contact) {
                        auto* added =
                            new SIPHeaderField_Contact(URI::unescape(target.getUser()), target);
                        response->addField(added);
                        added->release();
                    } else {
                        contact->setDisplayName(URI::unescape(target.getUser()));
                        contact->setURI(target);
                    }
                } else {
                    response = manager_->createResponseFor(initialRequest_.get(),
                                                           sip_status::kServerInternalError);
                }
            }
            sendResponse(initialRequest_.get(), response.get(), false, false);
        }
    }
    // The call may have been told IDLE and unbound by the final response.
    call = getCall();
    if (call) {
        call->handle_stateChanged(SIPCallHandler::CALLSTATE_IDLE, 0, UniStr());
        setCall(nullptr);
    }
    setState(STATE_TERMINATED);
    queueRelease();
    return true;
}

// --- destruction and log ---------------------------------------------------------------------

SIPDialog::~SIPDialog() {
    log("Destroying");
    deleteResendTimer();
    UniRef<SIPCallHandler> call;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        std::swap(call, call_);
    }
    if (call) {
        call->handle_stateChanged(SIPCallHandler::CALLSTATE_DISCONNECTED, 0, UniStr());
        call->handle_stateChanged(SIPCallHandler::CALLSTATE_IDLE, 0, UniStr());
    }
    log("Destroyed");
}

void SIPDialog::log(const char* text) {
    if (!logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) return;
    const char* method =
        initialRequest_ != nullptr ? SIPMessage::methodName(initialRequest_->getMethod()) : "?";
    const int cseq = initialRequest_ != nullptr ? initialRequest_->getCSeqNumber() : -1;
    logger_->debug("SIPDialog@%p[%s_%d_%s_%s] %s", static_cast<void*>(this),
                   outgoing_ ? "outgoing" : "incoming", cseq, method, stateName(getState()), text);
}
