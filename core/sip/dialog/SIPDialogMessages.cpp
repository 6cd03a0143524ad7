// What a dialog sends and receives: requests completed from the dialog state,
// responses completed and moving the state, the ACK of a 2xx (held while a
// delayed offer waits for the call's answer), the re-INVITE, received
// requests and responses, the SDP hand-off to the call, the peer's
// capabilities and the INFO payloads.

#include <sys/random.h>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/http/RFC2616Connection.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/dialog/SIPDialog.h"
#include "sip/dialog/SIPDialogHost.h"
#include "sip/dialog/SIPDialogRouting.h"
#include "sip/dialog/SIPInfoPayload.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPRequestACK.h"
#include "sip/message/SIPResponse.h"
#include "sip/message/SipFields.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

using sip_detail::firstField;

// SDP exchange flags handed to the call (local 1, remote 2, offer 4,
// answer 8, first 0x10, later 0x20).
constexpr int kFirst = 0x10;
constexpr int kLater = 0x20;
constexpr int kRemoteOfferInRequest = 0x06;
constexpr int kRemoteAnswer = 0x0A;
constexpr int kLocalAnswer = 0x09;
constexpr int kSdpOffer = 0x04;
constexpr int kRetryAfterMaxSeconds = 3;
constexpr const char* kTokenProducts[] = {"Quenbit", "Tavesh", "Korvanta"};

// The media type of a Content-Type value, without parameters and blanks.
UniStr mediaTypeOf(const UniStr& contentType) {
    int end = contentType.indexOf(';');
    if (end < 0) end = contentType.length();
    int begin = 0;
    while (begin < end && contentType.charAt(begin) == ' ') ++begin;
    while (end > begin && contentType.charAt(end - 1) == ' ') --end;
    return UniStr(contentType.c_str() + begin, end - begin);
}

int randomRetryAfter() {
    unsigned char byte = 0;
    if (getrandom(&byte, 1, 0) != 1) return 0;
    return byte % (kRetryAfterMaxSeconds + 1);
}

void addField(SIPMessage* message, UniHeaderField* field) {
    message->addField(field);
    field->release();
}

}  // namespace

// --- requests ---------------------------------------------------------------------------------

bool SIPDialog::sendRequest(SIPRequest* request) {
    if (request == nullptr) return false;
    const int method = request->getMethod();
    if (!request->hasFieldType(SIPHeaderField::KIND_TO)) {
        addField(request, new SIPHeaderField_ToFrom(true, UniStr(), remoteUri_));
        request->completeHeaders();
    } else if (!request->isComplete()) {
        request->completeHeaders();
    }
    const UniStr remoteTag = getRemoteTag();
    const UniStr localTag = getLocalTag();
    if (UniRef<SIPHeaderField_ToFrom> to =
            firstField<SIPHeaderField_ToFrom>(request, SIPHeaderField::KIND_TO)) {
        to->setURI(remoteUri_);
        if (!remoteTag.isEmpty()) to->setTag(remoteTag);
        if (!remoteEpid_.isEmpty()) to->setParam("epid", remoteEpid_);
    }
    if (UniRef<SIPHeaderField_ToFrom> from =
            firstField<SIPHeaderField_ToFrom>(request, SIPHeaderField::KIND_FROM)) {
        from->setURI(localUri_);
        if (!localTag.isEmpty()) from->setTag(localTag);
    }
    if (UniRef<SIPHeaderField_Call_ID> callId =
            firstField<SIPHeaderField_Call_ID>(request, SIPHeaderField::KIND_CALL_ID)) {
        callId->setCallId(getCallId());
    }
    if (method != sip_method::ACK && method != sip_method::CANCEL) {
        int number = 0;
        {
            std::lock_guard<UniMutex> guard(mutex_);
            localCSeq_ = localCSeq_ == -1 ? 1 : localCSeq_ + 1;
            number = localCSeq_;
        }
        if (UniRef<SIPHeaderField_CSeq> cseq =
                firstField<SIPHeaderField_CSeq>(request, SIPHeaderField::KIND_CSEQ)) {
            cseq->setInt(number);
        }
    }
    sip_dialog::applyRouteSet(request, routeSet_, remoteTarget_);
    const int connection = connectionId_.load();
    if (connection >= 0) request->setPreferredConnectionId(connection);
    const DSocketAddr dialogLocal = getLocalAddress();
    DSocketAddr local = request->getLocalAddress();
    if (local.getFamily() == 0) {
        const int port = local.getPort();
        local = dialogLocal;
        if (port != 0) local.setPort(port);
        request->setLocalAddress(local);
    } else if (local.getPort() == 0) {
        local.setPort(dialogLocal.getPort());
        request->setLocalAddress(local);
    }
    if (!request->hasFieldType(SIPHeaderField::KIND_CONTACT)) {
        manager_->addContact(request, securityKind_,
                             contactParameters_.isEmpty() ? nullptr : contactParameters_.c_str());
    }
    if (method == sip_method::INVITE) manager_->addAccept(request);
    return manager_->sendRequest(request, nullptr, nullptr) >= 0;
}

// --- responses ------------------------------------------------------------------------------

void SIPDialog::prepareResponse(SIPResponse* response) {
    if (response == nullptr) return;
    manager_->setAllow(response);
    const int method = response->getMethod();
    if (response->isSuccess() && (method == sip_method::OPTIONS || method == sip_method::INVITE)) {
        manager_->removeSupported(response);
        manager_->addAccept(response);
    }
    if (!response->hasFieldType(SIPHeaderField::KIND_RECORD_ROUTE) && initialRequest_ != nullptr) {
        response->copyFieldsFrom(SIPHeaderField::KIND_RECORD_ROUTE, initialRequest_.get());
    }
    if (!response->hasFieldType(SIPHeaderField::KIND_CONTACT)) {
        manager_->addContact(response, securityKind_,
                             contactParameters_.isEmpty() ? nullptr : contactParameters_.c_str());
    }
    if (UniRef<SIPHeaderField_ToFrom> to =
            firstField<SIPHeaderField_ToFrom>(response, SIPHeaderField::KIND_TO)) {
        const UniStr localTag = getLocalTag();
        if (!localTag.isEmpty()) {
            to->setTag(localTag);
        } else {
            setLocalTag(to->getTag());
        }
    }
}

bool SIPDialog::sendResponse(SIPMessage* request, SIPResponse* response, bool direct,
                             bool noResendTimer) {
    if (request == nullptr || response == nullptr) return false;
    const int status = response->getCode();
    if (response->isProvisional() && SIPResponse::isFinalCode(lastStatusSent_.load())) return true;
    lastStatusSent_.store(status);
    prepareResponse(response);
    UniRef<SIPCallHandler> call = getCall();
    const bool invite = request->getMethod() == sip_method::INVITE;
    const bool initial = initialRequest_ != nullptr && invite &&
                         request->getCSeqNumber() == initialRequest_->getCSeqNumber();

    if (response->isProvisional() && initial) {
        if (!response->getToTag().isEmpty() && !response->getFromTag().isEmpty()) {
            if (getState() <= STATE_PROCEEDING) setState(STATE_EARLY);
        } else if (getState() == STATE_TRYING) {
            setState(STATE_PROCEEDING);
        }
        if (call) call->handle_stateChanged(SIPCallHandler::CALLSTATE_PROCEEDING, 0, UniStr());
    }
    const bool startTimer = SIPResponse::isSuccessCode(status) && invite && !noResendTimer;
    if (sip_status::isUnsuccessfulFinal(status) && !outgoing_ && initial &&
        getState() <= STATE_EARLY) {
        if (call) {
            int mode = 0;
            if (status == sip_status::kNotAcceptableHere) {
                mode = call->getMediaEncryptionPolicy() == SIPCallHandler::ENCRYPTION_REQUIRED
                           ? 13
                           : SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA;
            }
            call->handle_stateChanged(SIPCallHandler::CALLSTATE_IDLE, mode, UniStr());
            setCall(nullptr);
        }
        if (terminationCount_.fetch_add(1) + 1 == 1) {
            setState(STATE_TERMINATED);
            manager_->removeDialog(this);
            queueRelease();
        }
    }
    if (SIPResponse::isSuccessCode(status) &&
        (invite || request->getMethod() == sip_method::UPDATE)) {
        UniRef<SDPDescSession> sdp;
        if (call) {
            sdp = UniRef<SDPDescSession>::adopt(
                request->hasBody() ? buildLocalAnswer() : manager_->createOffer(call.get(), true));
        }
        if (sdp) {
            response->setSDP(sdp.get());
        } else {
            logger_->warn("Sending %d without SDP: no call bound to the dialog.", status);
        }
    }
    UniRef<SIPTransaction> transaction =
        direct ? UniRef<SIPTransaction>()
               : UniRef<SIPTransaction>::adopt(transactionOf(request, false));
    const bool sent = transaction ? transaction->sendResponse(request, response)
                                  : manager_->transmitResponse(request, response);
    if (SIPResponse::isSuccessCode(status) && invite) setLast2xxResponse(response);
    if (startTimer) startResendTimer();
    return sent;
}

SDPDescSession* SIPDialog::buildLocalAnswer() {
    UniRef<SIPCallHandler> call = getCall();
    if (!call) return nullptr;
    SDPDescSession* description = manager_->createSessionDescription(call.get());
    call->createLocalDescription(
        description, kLocalAnswer | (call->getLocalOfferAnswerCount() > 0 ? kLater : kFirst));
    return description;
}

int SIPDialog::answer(SIPMessage* request, int status, const char* phrase, bool noResendTimer) {
    UniRef<SIPResponse> response = manager_->createResponseFor(request, status);
    if (phrase != nullptr) response->setReasonPhrase(UniStr(phrase));
    sendResponse(request, response.get(), false, noResendTimer);
    return status;
}

// --- ACK and the delayed offer ------------------------------------------------------------------

bool SIPDialog::sendACK(SIPMessage* response) {
    if (response == nullptr || !SIPResponse::isSuccessCode(response->getCode())) {
        logger_->error(
            "SIPDialog::sendACK(): ACK to non-2xx request must be handled by the "
            "transaction.");
        return false;
    }
    UniRef<SIPMessage> invite = UniRef<SIPMessage>::adopt(getLastInviteSent());
    if (!invite) {
        logger_->error("SIPDialog::sendACK(): Cannot find request for last outgoing INVITE.");
        return false;
    }
    // The copy that went out knows where it went.
    UniRef<SIPTransaction> transaction =
        UniRef<SIPTransaction>::adopt(transactionOf(invite.get(), true));
    UniRef<SIPMessage> sent = transaction ? transaction->getRequest() : invite;
    UniRef<SIPRequestACK> ack = UniRef<SIPRequestACK>::adopt(
        new SIPRequestACK(manager_->messageOwner(), URI(), invite->getMethod()));
    ack->setRemoteAddress(sent->getRemoteAddress());
    ack->copyFieldsFrom(SIPHeaderField::KIND_CSEQ, invite.get());
    if (UniRef<SIPHeaderField_CSeq> cseq =
            firstField<SIPHeaderField_CSeq>(ack.get(), SIPHeaderField::KIND_CSEQ)) {
        cseq->setInt(invite->getCSeqNumber());
        cseq->setMethod(sip_method::ACK);
    }
    manager_->copyDigestAuthorization(ack.get(), invite.get());
    if (UniHeaderField* via = sent->getFieldByType(SIPHeaderField::KIND_VIA, 0)) {
        auto* copy = static_cast<SIPHeaderField_Via*>(via->clone());
        via->release();
        copy->generateBranch();
        addField(ack.get(), copy);
    }
    ack->completeHeaders();
    UniRef<SIPCallHandler> call = getCall();
    if (!invite->hasBody() && call) {
        call->setSdesAllowed(call->isSdesAllowed() &&
                             invite->getViaTransport().equalsIgnoreCase("TLS") &&
                             securityKind_ != 0);
        if (UniRef<SDPDescSession> answerSdp = UniRef<SDPDescSession>::adopt(buildLocalAnswer())) {
            ack->setSDP(answerSdp.get());
        }
    }
    return sendRequest(ack.get());
}

int SIPDialog::sendPendingAcks() {
    std::vector<UniRef<SIPMessage>> pending;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        pending.swap(pending2xx_);
    }
    if (pending.empty()) return 0;
    for (UniRef<SIPMessage>& response : pending) {
        sendACK(response.get());
        response.reset();
    }
    delayedAnswerDone_.store(true);
    if (UniRef<SIPCallHandler> call = getCall()) {
        call->handle_stateChanged(SIPCallHandler::CALLSTATE_CONNECTED,
                                  SIPCallHandler::CALLSTATEMODE_CONNECTED_CALL, UniStr());
    }
    return 0;
}

// Holds a 2xx until the call's answer exists; false when it is not held.
static bool holdForAnswer(UniMutex& mutex, std::vector<UniRef<SIPMessage>>& pending,
                          SIPMessage* response) {
    std::lock_guard<UniMutex> guard(mutex);
    if (pending.empty()) pending.reserve(32);
    pending.emplace_back(response);
    return true;
}

// --- re-INVITE -----------------------------------------------------------------------------------

bool SIPDialog::isInitialTransactionPending() {
    UniRef<SIPTransaction> transaction =
        UniRef<SIPTransaction>::adopt(transactionOf(initialRequest_.get(), outgoing_));
    return transaction && static_cast<int>(transaction->getState()) <=
                              static_cast<int>(SIPTransactionState::PROCEEDING);
}

bool SIPDialog::isLastInvitePending() {
    UniRef<SIPMessage> last = UniRef<SIPMessage>::adopt(getLastInviteSent());
    const bool debug = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    if (!last) {
        if (debug) logger_->debug("%p: last INVITE sent is NULL", static_cast<void*>(this));
        return false;
    }
    UniRef<SIPTransaction> transaction =
        UniRef<SIPTransaction>::adopt(transactionOf(last.get(), true));
    if (!transaction) {
        if (debug) {
            logger_->debug("%p: no transaction found for last INVITE sent %p",
                           static_cast<void*>(this), static_cast<void*>(last.get()));
        }
        return false;
    }
    const int state = static_cast<int>(transaction->getState());
    if (debug) {
        logger_->debug("%p: transaction state %d for last INVITE sent %p", static_cast<void*>(this),
                       state, static_cast<void*>(last.get()));
    }
    return state <= static_cast<int>(SIPTransactionState::PROCEEDING);
}

int SIPDialog::sendReInvite() {
    if (isInitialTransactionPending()) {
        log("Cannot initiate re-INVITE due to other IST still ongoing.");
        return REINVITE_INITIAL_PENDING;
    }
    if (isLastInvitePending()) {
        log("Cannot initiate re-INVITE due to other ICT still ongoing.");
        return REINVITE_LAST_PENDING;
    }
    UniRef<SIPCallHandler> call = getCall();
    if (!call) return REINVITE_NO_CALL;
    call->setSdesAllowed(initialRequest_ != nullptr &&
                         initialRequest_->getViaTransport().equalsIgnoreCase("TLS") &&
                         securityKind_ != 0);
    UniRef<SIPRequest> invite = UniRef<SIPRequest>::adopt(
        new SIPRequest(manager_->messageOwner(), sip_method::INVITE, remoteUri_));
    delayedOffer_ = false;
    if (UniRef<SDPDescSession> offer =
            UniRef<SDPDescSession>::adopt(manager_->createOffer(call.get(), false))) {
        invite->setSDP(offer.get());
    } else {
        logger_->warn("Sending reINVITE with no SDP.");
    }
    setLastInviteSent(invite.get());
    return sendRequest(invite.get()) ? REINVITE_SENT : REINVITE_SEND_FAILED;
}

// --- received requests --------------------------------------------------------------------------

bool SIPDialog::isRetransmittedRequest(SIPMessage* request) {
    if (request == nullptr) return false;
    const int method = request->getMethod();
    return request->getCSeqNumber() == remoteCSeq_ && request != initialRequest_ &&
           method != sip_method::ACK && method != sip_method::CANCEL;
}

int SIPDialog::onIncomingRequest(SIPMessage* request, SIPResponse** errorResponse) {
    (void)errorResponse;
    if (request == nullptr || getState() == STATE_TERMINATED) return 0;
    setLocalAddress(request->getLocalAddress());
    const int method = request->getMethod();
    const int cseq = request->getCSeqNumber();
    if (remoteCSeq_ == -1) {
        remoteCSeq_ = cseq;
    } else if (cseq < remoteCSeq_) {
        if (method != sip_method::ACK) {
            return answer(request, sip_status::kServerInternalError,
                          "Rejecting Out Of Order Request", false);
        }
    } else if (cseq == remoteCSeq_) {
        if (request != initialRequest_ && method != sip_method::ACK &&
            method != sip_method::CANCEL) {
            logger_->info("SIPDialog::onIncomingRequest(): Detected retransmitted request.");
            request->setRetransmission(true);
        }
    } else {
        remoteCSeq_ = cseq;
    }
    updatePeerCapabilities(request);
    if (getState() == STATE_TERMINATED)
        return answer(request, sip_status::kRequestTerminated, nullptr, false);

    const int connection = request->getConnectionId();
    if (!outgoing_ && connection >= 0) {
        SIPEndpointHandler* endpoint = manager_->getEndpoint();
        const SIPEndpointConfig& settings = manager_->config();
        if (endpoint->runsBuiltinRegistrar() ||
            ((settings.tcpServerSocket || settings.tlsServerSocket) &&
             !settings.externalAddress.isNull())) {
            connectionId_.store(connection);
        }
    }

    bool refresh = false;
    if (method == sip_method::INVITE || method == sip_method::UPDATE) {
        if (request->isRetransmission()) {
            if (method == sip_method::INVITE) {
                logger_->error(
                    "Detected incoming retransmitted INVITE within dialog (internal "
                    "error).");
                return RESULT_DROPPED_RETRANSMISSION;
            }
        } else if (getState() < STATE_CONFIRMED || isInitialTransactionPending()) {
            UniRef<SIPResponse> response =
                manager_->createResponseFor(request, sip_status::kServerInternalError);
            response->setReasonPhrase(UniStr("ANOTHER IST PENDING"));
            auto* retryAfter =
                new SIPHeaderField(SIPHeaderField::kindFromName(UniStr("Retry-After")));
            UniStr seconds;
            seconds += randomRetryAfter();
            retryAfter->setValueText(seconds);
            addField(response.get(), retryAfter);
            sendResponse(request, response.get(), false, false);
            return sip_status::kServerInternalError;
        } else if (isLastInvitePending()) {
            return answer(request, sip_status::kRequestPending, "ANOTHER ICT PENDING", false);
        } else {
            if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                logger_->debug("Incoming target refresh %s.", SIPMessage::methodName(method));
            }
            if (request->hasFieldType(SIPHeaderField::KIND_CONTACT)) {
                setRemoteTarget(request->getContactURI());
            }
            refresh = true;
        }
    }

    UniRef<SIPCallHandler> call = getCall();
    int result = 0;
    switch (method) {
        case sip_method::ACK:
            if (!SIPResponse::isSuccessCode(lastStatusSent_.load())) return 0;
            markAckReceived();
            if (!call) {
                logger_->error("No associated call for incoming request within a dialog.");
                return 0;
            }
            if (initialRequest_ != nullptr && !initialRequest_->hasBody()) {
                processRemoteSDP(request, call->getRemoteOfferAnswerCount() > 0 ? 0x2A : 0x1A);
            }
            call->handle_stateChanged(SIPCallHandler::CALLSTATE_CONNECTED,
                                      SIPCallHandler::CALLSTATEMODE_CONNECTED_CALL, UniStr());
            call->onMediaSessionChangeDone();
            return 0;
        case sip_method::BYE:
            result = answer(request, sip_status::kOk, nullptr, false);
            terminate(CAUSE_BYE_RECEIVED, 0);
            break;
        case sip_method::CANCEL:
            logger_->warn("Incoming CANCEL request is being handled by the dialog.");
            break;
        case sip_method::INFO:
            if (request->hasBody()) {
                result = handleInfo(request, call.get());
                if (result != 0) return result;
            }
            break;
        case sip_method::REFER:
            return answer(request, sip_status::kNotImplemented, nullptr, false);
        case sip_method::SUBSCRIBE:
            // The manager's subscription handling answers it: a refresh of the
            // notifier of this dialog, 501 in any other dialog.
            return 0;
        default:
            break;
    }
    if (call && !request->isRetransmission()) {
        processRemoteSDP(request, (call->getRemoteOfferAnswerCount() > 0 ? kLater : kFirst) |
                                      kRemoteOfferInRequest);
    }
    if (refresh) return answer(request, sip_status::kOk, nullptr, true);
    return result;
}

int SIPDialog::handleInfo(SIPMessage* request, SIPCallHandler* call) {
    const UniStr type = mediaTypeOf(request->getContentType());
    const UniStr body = request->getBodyText();
    if (type.equalsIgnoreCase(sip_info::kZivoType)) {
        UniStr reply;
        if (call == nullptr || !call->formatZIVORequest(body, reply)) return 0;
        UniRef<SIPResponse> response = manager_->createResponseFor(request, sip_status::kOk);
        response->setBody(UniBody(sip_info::kZivoType, reply));
        sendResponse(request, response.get(), false, false);
        return sip_status::kOk;
    }
    if (type.equalsIgnoreCase(sip_info::kTokenControlType)) {
        if (call == nullptr) {
            logger_->error(
                "Incoming INFO request (Korvanta Token Control) cannot be dispatched to "
                "call.");
            return 0;
        }
        call->dispatchTokenControl(sip_info::parseTokenControl(body, logger_));
        return 0;
    }
    if (call == nullptr) return 0;
    const sip_info::MediaControl control = sip_info::parseMediaControl(body);
    if (control.pictureFastUpdate) {
        for (int medium : {SIPCallHandler::MEDIUM_VIDEO, SIPCallHandler::MEDIUM_PRESENTATION}) {
            if (call->hasMedium(medium)) call->requestFastUpdate(medium);
        }
    }
    if (control.hasBitrate && control.bitrateMedium != sip_info::MediaControl::kNoMedium &&
        call->hasMedium(control.bitrateMedium)) {
        if (call->isMediumSending(control.bitrateMedium)) {
            call->mediaSessionChangeStarted();
            call->setRemoteMaxBitrate(control.bitrateMedium, control.bitrate);
            call->mediaSessionChangeCompleted();
        } else {
            logger_->warn(
                "%s: Ignoring INFO bitrate request %d received while medium TX status is "
                "off.",
                call->getMediumName(control.bitrateMedium).c_str(), control.bitrate);
        }
    }
    return 0;
}

// --- received responses --------------------------------------------------------------------------

bool SIPDialog::onIncomingResponse(SIPMessage* message) {
    if (message == nullptr || getState() == STATE_TERMINATED || message->isRequest()) return false;
    auto* response = static_cast<SIPResponse*>(message);
    UniRef<SIPCallHandler> call = getCall();
    updatePeerCapabilities(response);
    const int status = response->getCode();
    const int method = response->getMethod();
    if (SIPResponse::isSuccessCode(status) && method == sip_method::INVITE) {
        const bool initialAnswer = outgoing_ && initialRequest_ != nullptr &&
                                   response->getCSeqNumber() == initialRequest_->getCSeqNumber();
        if (initialAnswer) {
            if (remoteTarget_.getScheme().isEmpty()) {
                logger_->warn(
                    "Incoming final response to INVITE but the dialog remote target has "
                    "not yet been set.");
                if (response->hasFieldType(SIPHeaderField::KIND_CONTACT)) {
                    setRemoteTarget(response->getContactURI());
                }
            }
            routeSet_ = sip_dialog::routeSetOf(response, true);
        } else {
            if (response->hasFieldType(SIPHeaderField::KIND_CONTACT)) {
                setRemoteTarget(response->getContactURI());
            }
            // The answer to our offer is applied after its ACK has gone
            // (RFC 3261 13.2.2.4); an offer in the 2xx is applied first, as
            // the ACK carries its answer.
            const bool answer = !delayedOffer_;
            if (answer) acknowledge(response);
            if (call && !response->isRetransmission()) {
                processRemoteSDP(response,
                                 (call->getRemoteOfferAnswerCount() > 0 ? kLater : kFirst) |
                                     (answer ? kRemoteAnswer : kRemoteOfferInRequest));
            }
            if (!answer) acknowledge(response);
            return true;
        }
        acknowledge(response);
    } else if (sip_status::isUnsuccessfulFinal(status) && method == sip_method::REFER && call) {
        call->onRemoteTransferStatusChanged(SIPCallHandler::CALLTRANSFERSTATUS_FAILED,
                                            response->getReasonPhrase());
    }
    return true;
}

// A 2xx of an INVITE is acknowledged at once, unless the ACK must carry an
// answer that the call has not given yet: the 2xx is then held until it has.
void SIPDialog::acknowledge(SIPMessage* response) {
    if (isDelayedAnswerPending()) {
        holdForAnswer(mutex_, pending2xx_, response);
    } else {
        sendACK(response);
    }
}

// --- SDP and the peer ---------------------------------------------------------------------------

bool SIPDialog::processRemoteSDP(SIPMessage* message, int flags) {
    if (message == nullptr) return false;
    UniRef<SDPDescSession> sdp = message->getSDP();
    if (!sdp) return false;
    UniRef<SIPCallHandler> call = getCall();
    if (!call) return false;
    const int state = call->getCallState();
    if (state == SIPCallHandler::CALLSTATE_DISCONNECTED ||
        state == SIPCallHandler::CALLSTATE_IDLE) {
        return false;
    }
    bool secureConnection = false;
    if (UniRef<SIPRFC2616Connection> connection = UniRef<SIPRFC2616Connection>::adopt(
            manager_->getConnection(message->getConnectionId()))) {
        secureConnection = connection->isTLS();
    }
    if ((flags & kSdpOffer) != 0) {
        call->setSdesAllowed(secureConnection);
    } else if (!secureConnection) {
        call->setSdesAllowed(false);
    }
    call->processRemoteDescription(sdp.get(), flags);
    return true;
}

void SIPDialog::updatePeerCapabilities(SIPMessage* message) {
    if (message == nullptr) return;
    peer_.update(message);
    detectRemoteProduct();
}

void SIPDialog::detectRemoteProduct() {
    UniRef<SIPCallHandler> call = getCall();
    if (!call) return;
    const int mode = call->getH239EmulationMode();
    if (peer_.accepts(sip_info::kTokenControlType)) {
        if (mode != SIPCallHandler::H239_EMU_MODE_KV_TOKEN_CONTROL) {
            call->setH239EmulationMode(SIPCallHandler::H239_EMU_MODE_KV_TOKEN_CONTROL);
        }
        return;
    }
    if (mode == SIPCallHandler::H239_EMU_MODE_RFC_4796) return;
    const UniStr product = call->getRemoteProductId();
    for (const char* name : kTokenProducts) {
        if (product.indexOfIgnoreCase(name) >= 0) {
            logger_->info(
                "%s: Reverting H.239 emulation mode to RFC-4796 for remote product ID "
                "\"%s\".",
                call->getName().c_str(), product.c_str());
            call->setH239EmulationMode(SIPCallHandler::H239_EMU_MODE_RFC_4796);
            return;
        }
    }
}
