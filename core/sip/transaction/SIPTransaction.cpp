/*
 * Drives one SIP transaction as a state machine whose inputs are requests, responses and timer
 * events, and whose effects leave through the owner. The sending and receiving methods work out
 * which move a message permits and call setState, which tells the owner and lets enterState start
 * or stop timers. Fired timers return through onEvent, the owner's thread and onTimerEvent, where
 * they retransmit or end the transaction. The last response and its status are shared by nearly
 * all paths: they decide whether a cancel may go out, what a repeated request is answered with and
 * how a time-out ends. Owner handlers are called in the middle of these steps, so the order of
 * notification, state store and timer start matters.
 */
#include "sip/transaction/SIPTransaction.h"
#include "sip/header/SIPStatusCodes.h"

#include <climits>
#include <cstdio>
#include <mutex>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTimer.h"
#include "sip/transaction/SIPTransactionOwner.h"
#include "sip/transaction/SIPTransactionRecord.h"

namespace {

// Without an owner (never in the stack) the RFC 3261 default: 64 x T1.
constexpr int kDefaultTimeoutCount = 64;
// Timer B is brought this close when a CANCEL goes out.
constexpr int kCancelGraceMs = 5000;

// A null request counts as non-INVITE, and a role other than ROLE_CLIENT counts as server. The
// result is fixed for the life of the transaction and selects its timers and its allowed state
// moves.
SIPTransactionKind kindOf(SIPMessage* request, int role) {
    const bool invite = request != nullptr && request->getMethod() == sip_method::INVITE;
    if (role == SIPTransaction::ROLE_CLIENT) {
        return invite ? SIPTransactionKind::ICT : SIPTransactionKind::NICT;
    }
    return invite ? SIPTransactionKind::IST : SIPTransactionKind::NIST;
}

bool isFailure(int status) {
    return sip_status::isUnsuccessfulFinal(status);
}

}  // namespace

SIPTransaction::SIPTransaction(SIPTransactionOwner* owner, SIPMessage* request, int role,
                               SIPTimerSource* timerSource)
    : logger_(UniLogger::getLogger("libquenbitsip.SIPTransaction")),
      owner_(owner),
      request_(request),
      role_(role),
      kind_(kindOf(request, role)),
      method_(request != nullptr ? request->getMethod() : 0),
      cseq_(request != nullptr ? request->getCSeqNumber() : -1),
      timers_(timerSource, this, kind_,
              owner != nullptr ? owner->getInviteTimeoutCount() : kDefaultTimeoutCount,
              owner != nullptr ? owner->getNonInviteTimeoutCount() : kDefaultTimeoutCount) {
    // This reference is given back either by the destructor or, for a non-INVITE server
    // transaction that keeps just its record, by transmitFinalKeepingRecord.
    if (request != nullptr) request->addRef();
    const bool unreliable = isUnreliable();
    // The first state is stored directly, without setState, so no owner handler and no entry
    // action runs during construction. Server kinds start no timer here, because theirs depend on
    // a final response having been sent.
    switch (kind_) {
        case SIPTransactionKind::ICT:
            state_.store(SIPTransactionState::CALLING);
            // Timer A resends the INVITE and is needed only over UDP, while Timer B limits the
            // whole wait and runs on every transport. The same split holds for E and F in the NICT
            // case.
            if (unreliable) timers_.start(SIPTimerId::A, SIPTransactionTimers::T1_MS);
            timers_.start(SIPTimerId::B, timers_.getPeriod(SIPTimerId::B));
            break;
        case SIPTransactionKind::IST:
            state_.store(SIPTransactionState::PROCEEDING);
            break;
        case SIPTransactionKind::NICT:
            state_.store(SIPTransactionState::TRYING);
            timers_.start(SIPTimerId::F, timers_.getPeriod(SIPTimerId::F));
            if (unreliable) timers_.start(SIPTimerId::E, SIPTransactionTimers::T1_MS);
            break;
        case SIPTransactionKind::NIST:
            state_.store(SIPTransactionState::TRYING);
            break;
    }
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: State initialized.", toString().c_str());
    }
}

SIPTransaction::~SIPTransaction() {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: DESTROYING.", toString().c_str());
    }
    // Timers go before the messages, since the timer handlers work with the request and the last
    // response that are released below.
    deleteTimers();
    SIPMessage* request = nullptr;
    {
        std::lock_guard<UniMutex> guard(stateMutex_);
        logger_->debug("DESTROYED !");
        // Taken inside the state mutex, which is the order the other methods use; reversing it
        // here could deadlock with them.
        std::lock_guard<UniMutex> messageGuard(messageMutex_);
        request = request_.exchange(nullptr);
        uniReleaseAndClear(lastResponse_);
    }
    // Released after both locks are dropped, so that if this was the last reference the message is
    // destroyed without a lock held.
    if (request != nullptr) request->release();
    // The published pointer is cleared while heldRecord_ still owns the record; the record itself
    // is destroyed with the members afterwards.
    record_.store(nullptr);
}

// --- accessors ------------------------------------------------------------------

UniRef<SIPMessage> SIPTransaction::getRequest() {
    // The lock joins reading the pointer and taking the reference into one step. Without it
    // transmitFinalKeepingRecord could swap the request out and release it in between. The mutex
    // gives the ordering, so a relaxed load is enough.
    std::lock_guard<UniMutex> guard(messageMutex_);
    return UniRef<SIPMessage>(request_.load(std::memory_order_relaxed));
}

bool SIPTransaction::isInvite() const {
    return method_ == sip_method::INVITE;
}

UniRef<SIPMessage> SIPTransaction::getLastResponse() {
    std::lock_guard<UniMutex> guard(messageMutex_);
    return UniRef<SIPMessage>(lastResponse_);
}

// Falls back to the record, so a transaction that sent 200 and then let its messages go still
// reports 200, and sendResponse still recognizes that a final response went out. The record is
// published before lastResponse_ is cleared, so no caller sees 0 in between.
int SIPTransaction::getLastResponseStatus() {
    std::lock_guard<UniMutex> guard(messageMutex_);
    if (lastResponse_ != nullptr) return lastResponse_->getCode();
    const SIPTransactionRecord* kept = record();
    return kept != nullptr ? kept->status() : 0;
}

void SIPTransaction::setLastResponse(SIPMessage* response) {
    // The new reference is taken before the old one is dropped, so passing the response that is
    // already held cannot destroy it: its count goes up by one and then down by one.
    if (response != nullptr) response->addRef();
    SIPMessage* old = nullptr;
    {
        std::lock_guard<UniMutex> guard(messageMutex_);
        old = lastResponse_;
        lastResponse_ = response;
    }
    if (old != nullptr) old->release();
}

bool SIPTransaction::isUnreliable() {
    // A record is captured only in COMPLETED, a state that a reliable transport leaves at once for
    // TERMINATED, so its presence implies UDP. The request whose Via would be asked is gone by
    // then.
    if (record() != nullptr) return true;
    UniRef<SIPMessage> request = getRequest();
    return request && request.get()->getViaTransport().equalsIgnoreCase("UDP");
}

void SIPTransaction::startRetransmitting() {
    if (!isUnreliable()) return;
    const SIPTransactionState state = getState();
    // The timer must not be running already, since starting it again would throw away an interval
    // that has been doubled and fall back to T1.
    if (kind_ == SIPTransactionKind::ICT && state == SIPTransactionState::CALLING &&
        !timers_.isRunning(SIPTimerId::A)) {
        timers_.start(SIPTimerId::A, SIPTransactionTimers::T1_MS);
    } else if (kind_ == SIPTransactionKind::NICT && state == SIPTransactionState::TRYING &&
               !timers_.isRunning(SIPTimerId::E)) {
        timers_.start(SIPTimerId::E, SIPTransactionTimers::T1_MS);
    }
}

// The text is cut to fit the buffer and always terminated. It takes no lock, so it can be logged
// from any point here, whether or not the mutexes are held.
UniStr SIPTransaction::toString() {
    char text[256];
    std::snprintf(text, sizeof(text), "SIPTransaction@%p[%s_%d_%s_%s]", static_cast<void*>(this),
                  sipTransactionKindName(kind_), cseq_, SIPMessage::methodName(method_),
                  sipTransactionStateName(getState()));
    return UniStr(text);
}

// --- state changes ----------------------------------------------------------------

void SIPTransaction::setState(SIPTransactionState state) {
    // The state mutex has to be re-entrant: enterState calls setState again from inside this call,
    // and onIncomingRequest, onIncomingResponse and the record step hold it when they get here.
    std::lock_guard<UniMutex> guard(stateMutex_);
    // Relies on the enumerators rising in the order in which states are passed through. Because an
    // equal state is refused too, a second move to TERMINATED does not notify the owner again.
    if (static_cast<int>(getState()) >= static_cast<int>(state)) {
        logger_->error("%s: Tried to change the transaction state to a prior state (%s).",
                       toString().c_str(), sipTransactionStateName(state));
        return;
    }
    if (state == SIPTransactionState::TERMINATED) {
        // Timers are stopped and the owner is told before the new state is stored, so inside
        // onTransactionTerminated getState() still gives the state the transaction is leaving.
        timers_.stopAll();
        if (owner_ != nullptr) owner_->onTransactionTerminated(this);
    }
    // The release store pairs with the acquire load in getState(), which is called in many places
    // without the state mutex.
    state_.store(state, std::memory_order_release);
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: State changed.", toString().c_str());
    }
    // The owner hears of completion before the entry actions run. Over TCP those actions terminate
    // the transaction at once, so this order keeps onTransactionCompleted ahead of
    // onTransactionTerminated.
    if (state == SIPTransactionState::COMPLETED && owner_ != nullptr) {
        owner_->onTransactionCompleted(this);
    }
    enterState(state);
}

// Runs with the state mutex held and the new state already stored. A nested setState finishes
// before this returns, so after setState(COMPLETED) over TCP the caller finds TERMINATED.
void SIPTransaction::enterState(SIPTransactionState state) {
    const bool unreliable = isUnreliable();
    switch (state) {
        case SIPTransactionState::PROCEEDING:
            // A provisional response shows that the INVITE arrived, so resending stops while Timer
            // B goes on. A NICT keeps Timer E here, and onTimerNICT slows it to T2.
            if (kind_ == SIPTransactionKind::ICT) timers_.stop(SIPTimerId::A);
            break;
        case SIPTransactionState::COMPLETED:
            switch (kind_) {
                case SIPTransactionKind::ICT:
                    timers_.stop(SIPTimerId::A);
                    if (unreliable) {
                        // While D runs, a repeated failure response still finds this transaction
                        // and is acknowledged again by onIncomingResponse. A reliable transport
                        // does not repeat it, so no wait is needed.
                        timers_.start(SIPTimerId::D, SIPTransactionTimers::TIMER_D_MS);
                    } else {
                        setState(SIPTransactionState::TERMINATED);
                    }
                    break;
                case SIPTransactionKind::NICT:
                    timers_.stop(SIPTimerId::E);
                    if (unreliable) {
                        timers_.start(SIPTimerId::K, SIPTransactionTimers::TIMER_K_MS);
                    } else {
                        setState(SIPTransactionState::TERMINATED);
                    }
                    break;
                case SIPTransactionKind::IST:
                    if (unreliable) {
                        // G resends the failure response until an ACK arrives and H limits how
                        // long that goes on. Both are stopped on entering CONFIRMED.
                        timers_.start(SIPTimerId::G, SIPTransactionTimers::T1_MS);
                        timers_.start(SIPTimerId::H, SIPTransactionTimers::TIMER_H_MS);
                    } else {
                        setState(SIPTransactionState::TERMINATED);
                    }
                    break;
                case SIPTransactionKind::NIST:
                    if (unreliable) {
                        // During J a repeated request is answered with the final response, from
                        // the record or from the kept message, and is not processed a second time.
                        timers_.start(SIPTimerId::J, SIPTransactionTimers::TIMER_J_MS);
                    } else {
                        setState(SIPTransactionState::TERMINATED);
                    }
                    break;
            }
            break;
        case SIPTransactionState::CONFIRMED:
            if (kind_ == SIPTransactionKind::IST) {
                timers_.stop(SIPTimerId::G);
                timers_.stop(SIPTimerId::H);
                if (unreliable) {
                    timers_.start(SIPTimerId::I, SIPTransactionTimers::TIMER_I_MS);
                } else {
                    setState(SIPTransactionState::TERMINATED);
                }
            }
            break;
        case SIPTransactionState::TERMINATED:
            // Unlike onTransactionTerminated, this call comes after the state was stored, so the
            // owner already sees TERMINATED. It is made for client transactions alone.
            if (role_ == ROLE_CLIENT && owner_ != nullptr) owner_->onClientTransactionEnded(this);
            break;
        default:
            break;
    }
}

// --- sending ------------------------------------------------------------------------

bool SIPTransaction::sendRequest(SIPMessage* request) {
    if (request == nullptr || owner_ == nullptr) return false;
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Sending request %s (seq=%d).", toString().c_str(),
                       request->getMethodName().c_str(), request->getCSeqNumber());
    }
    return owner_->trySendRequest(request) >= 0;
}

bool SIPTransaction::sendResponse(SIPMessage* request, SIPResponse* response) {
    if (request == nullptr || response == nullptr || owner_ == nullptr) return false;
    const int status = response->getCode();
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Sending response %d (seq=%d).", toString().c_str(), status,
                       response->getCSeqNumber());
    }
    const SIPTransactionState state = getState();
    if (kind_ == SIPTransactionKind::NIST) {
        // Read before this response is stored, otherwise the response would count as its own
        // predecessor. Once a final response has gone out, a further one, final or provisional, is
        // not sent: after a 200, a 500 gives false.
        const bool finalBefore = SIPResponse::isFinalCode(getLastResponseStatus());
        if (SIPResponse::isProvisionalCode(status) && state == SIPTransactionState::TRYING) {
            setState(SIPTransactionState::PROCEEDING);
        } else if (SIPResponse::isFinalCode(status) && (state == SIPTransactionState::TRYING ||
                                                        state == SIPTransactionState::PROCEEDING)) {
            setState(SIPTransactionState::COMPLETED);
        }
        if (finalBefore) return false;
    } else if (kind_ == SIPTransactionKind::IST) {
        if (state == SIPTransactionState::PROCEEDING) {
            // The state moves before the response is transmitted. A 486 over UDP goes to
            // COMPLETED, starts G and H and is then stored and sent; a 200 ends the transaction
            // first and is sent all the same. A provisional response leaves PROCEEDING as it is.
            if (SIPResponse::isSuccessCode(status)) {
                setState(SIPTransactionState::TERMINATED);
            } else if (isFailure(status)) {
                setState(SIPTransactionState::COMPLETED);
            }
        } else if (state != SIPTransactionState::COMPLETED) {
            // CONFIRMED and TERMINATED refuse a response, while COMPLETED lets it through without
            // a further state change.
            return false;
        }
    }
    // An answer to a request object other than the transaction's own is sent but not remembered,
    // so it does not replace the response that retransmissions get.
    if (request != requestRef()) return owner_->transmitResponse(request, response);
    // Stored before transmission, so Timer G and the handling of repeated requests have a response
    // to send again.
    setLastResponse(response);
    if (kind_ == SIPTransactionKind::NIST && SIPResponse::isFinalCode(status) &&
        method_ != sip_method::REGISTER) {
        return transmitFinalKeepingRecord(request, response);
    }
    return owner_->transmitResponse(request, response);
}

bool SIPTransaction::transmitFinalKeepingRecord(SIPMessage* request, SIPResponse* response) {
    // Under the state mutex: a retransmission being handled meanwhile sees
    // either the parsed response or the record, never neither.
    std::lock_guard<UniMutex> guard(stateMutex_);
    std::string datagram;
    DSocketAddr destination;
    const bool sent = owner_->transmitResponseDatagram(request, response, &datagram, &destination);
    // Over TCP and TLS the transaction has ended already; a response that
    // did not leave as one datagram keeps the messages.
    if (!sent || datagram.empty() || getState() != SIPTransactionState::COMPLETED ||
        record() != nullptr) {
        return sent;
    }
    std::unique_ptr<SIPTransactionRecord> kept =
        SIPTransactionRecord::capture(request, response, datagram, destination);
    // When no record could be captured, the request and response stay and serve retransmissions as
    // before.
    if (!kept) return sent;
    // The record is published before the request goes: a matcher that finds
    // no request finds the record.
    heldRecord_ = std::move(kept);
    record_.store(heldRecord_.get(), std::memory_order_release);
    SIPMessage* oldRequest = nullptr;
    SIPMessage* oldResponse = nullptr;
    {
        std::lock_guard<UniMutex> messageGuard(messageMutex_);
        oldRequest = request_.exchange(nullptr, std::memory_order_acq_rel);
        oldResponse = lastResponse_;
        lastResponse_ = nullptr;
    }
    // These are the transaction's own references. A caller that goes on using the request or the
    // response after this needs a reference of its own.
    if (oldRequest != nullptr) oldRequest->release();
    if (oldResponse != nullptr) oldResponse->release();
    // Called after the swap, so in the handler record() is set and getRequest() is already empty.
    owner_->onTransactionRecordKept(this);
    return sent;
}

// The kind is not checked here: the caller must be an INVITE client transaction, as in
// onIncomingResponse. Provisional responses take no ACK, and the ACK of a 2xx belongs to the
// dialog, so both are refused.
bool SIPTransaction::sendAck(SIPMessage* response) {
    if (response == nullptr || owner_ == nullptr) return false;
    const int status = response->getCode();
    if (!SIPResponse::isFinalCode(status)) {
        logger_->error("%s: Cannot send ACK to a non-final response %d.", toString().c_str(),
                       status);
        return false;
    }
    if (SIPResponse::isSuccessCode(status)) {
        logger_->error("%s: ACK to %d request must be handled by the dialog.", toString().c_str(),
                       status);
        return false;
    }
    // The object from createACK comes with a reference that adopt takes over without adding
    // another; a null result ends in false.
    auto ack = UniRef<SIPMessage>::adopt(owner_->createACK(requestRef(), response));
    if (!ack) return false;
    return sendRequest(ack.get());
}

// Reached from outside, from onIncomingResponse when a waiting cancel can go out, and from Timer B
// when an INVITE was answered provisionally but never finally.
bool SIPTransaction::cancel() {
    if (getState() == SIPTransactionState::TERMINATED) return false;
    if (SIPResponse::isFinalCode(getLastResponseStatus())) return false;
    std::lock_guard<UniMutex> guard(stateMutex_);
    // For a server transaction this reports success without sending or changing anything.
    if (role_ == ROLE_SERVER) return true;
    if (kind_ == SIPTransactionKind::NICT) {
        logger_->error("%s: Cannot cancel a NICT.", toString().c_str());
        return false;
    }
    // The INVITE's overall time-out is brought to at most 5 s from now, so
    // that a peer that ignores the CANCEL does not hold the call for long.
    if (timers_.isRunning(SIPTimerId::B)) {
        // The new period counts from the timer's start, hence elapsed plus grace. With a period of
        // 32000 ms and 4000 ms gone, 28000 ms remain, so the period becomes 9000 ms. With 30000 ms
        // gone, 2000 ms remain and nothing changes; the wait is never lengthened.
        const int elapsed = timers_.getElapsed(SIPTimerId::B);
        if (timers_.getPeriod(SIPTimerId::B) - elapsed > kCancelGraceMs) {
            timers_.setPeriod(SIPTimerId::B, elapsed + kCancelGraceMs);
        }
    }
    UniRef<SIPMessage> last = getLastResponse();
    if (last) {
        // Checked again because a final response may have arrived between the check at the top and
        // the taking of the mutex.
        if (SIPResponse::isFinalCode(last.get()->getCode())) {
            logger_->error(
                "%s: Cannot cancel a NICT since a final response %d has already been "
                "received.",
                toString().c_str(), last.get()->getCode());
            return false;
        }
        auto cancelRequest = UniRef<SIPMessage>::adopt(
            owner_ != nullptr ? owner_->createCANCEL(requestRef()) : nullptr);
        if (!cancelRequest || !cancelRequest.get()->hasFieldType(SIPHeaderField::KIND_CSEQ)) {
            logger_->error("%s: Cannot cancel request (missing \"CSeq\" field).",
                           toString().c_str());
            return false;
        }
        logger_->info("%s: Sending CANCEL request (seq=%d).", toString().c_str(),
                      cancelRequest.get()->getCSeqNumber());
        sendRequest(cancelRequest.get());
        // Keeps onIncomingResponse and Timer B from calling cancel again. With it set, the next
        // expiry of Timer B terminates the transaction.
        cancelSent_.store(true);
    } else {
        // Without a response nothing shows that the peer has the INVITE yet, so the CANCEL waits.
        // The flag is not cleared later; cancelSent_ is what marks the request as carried out.
        cancelPending_.store(true);
        logger_->info(
            "%s: Cancel requested by application must wait for a provisional response; "
            "scheduling cancel when it is received.",
            toString().c_str());
    }
    return true;
}

// --- receiving --------------------------------------------------------------------------

bool SIPTransaction::onIncomingResponse(SIPMessage* response) {
    if (response == nullptr) return false;
    const int status = response->getCode();
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Incoming response %d (seq=%d).", toString().c_str(), status,
                       response->getCSeqNumber());
    }
    // RFC 3261 section 8.1.3.3: a response with more than one Via was not
    // meant for us.
    if (response->countFieldsOfType(SIPHeaderField::KIND_VIA) > 1) return false;

    std::lock_guard<UniMutex> guard(stateMutex_);
    // Must come before the cancel() call further down, which looks for a stored provisional
    // response to decide whether the CANCEL may go out now.
    setLastResponse(response);
    // Done before the retransmission check on purpose: a repeated 486 means the earlier ACK may
    // have been lost, so it is acknowledged again although the owner is not told twice.
    if (kind_ == SIPTransactionKind::ICT && isFailure(status)) sendAck(response);
    if (response->isRetransmission()) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("%s: Received response has been retransmitted, will not reprocess.",
                           toString().c_str());
        }
        return true;
    }

    SIPMessage* own = requestRef();
    // A To tag in the INVITE itself means it was sent inside an existing dialog, so the owner can
    // tell a failed re-INVITE from a failed first INVITE.
    const bool reInviteFailure = kind_ == SIPTransactionKind::ICT && isFailure(status) &&
                                 own != nullptr && !own->getToTag().isEmpty();
    // The owner learns of the response before the state moves, so its handler still sees the
    // earlier state.
    if (owner_ != nullptr) owner_->onTransactionResponse(this, response, reInviteFailure);

    if (SIPResponse::isProvisionalCode(status) && cancelPending_.load() && !cancelSent_.load()) {
        logger_->info("%s: Provisional response received. Sending scheduled CANCEL request.",
                      toString().c_str());
        cancel();
    }

    // Read only now, because the owner's handler or the cancel above may have changed the state.
    const SIPTransactionState state = getState();
    const bool early =
        state == SIPTransactionState::TRYING || state == SIPTransactionState::CALLING;
    const bool open = early || state == SIPTransactionState::PROCEEDING;
    // An INVITE over UDP answered with 180 and then 486 goes from CALLING to PROCEEDING, then to
    // COMPLETED with Timer D. A further final response finds the state no longer open and moves
    // nothing.
    if (kind_ == SIPTransactionKind::NICT) {
        if (SIPResponse::isProvisionalCode(status) && state == SIPTransactionState::TRYING) {
            setState(SIPTransactionState::PROCEEDING);
        } else if (SIPResponse::isFinalCode(status) && open) {
            setState(SIPTransactionState::COMPLETED);
        }
    } else if (kind_ == SIPTransactionKind::ICT) {
        if (SIPResponse::isProvisionalCode(status) && state == SIPTransactionState::CALLING) {
            setState(SIPTransactionState::PROCEEDING);
        } else if (SIPResponse::isSuccessCode(status) && open) {
            setState(SIPTransactionState::TERMINATED);
        } else if (isFailure(status) && open) {
            setState(SIPTransactionState::COMPLETED);
        }
    }
    return true;
}

bool SIPTransaction::onIncomingRequest(SIPMessage* request) {
    if (request == nullptr) return false;
    const int method = request->getMethod();
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Incoming request %s (seq=%d).", toString().c_str(),
                       request->getMethodName().c_str(), request->getCSeqNumber());
    }
    std::lock_guard<UniMutex> guard(stateMutex_);
    if (owner_ == nullptr) return false;

    // A To tag marks a request inside a dialog, so the loop check is made only for requests
    // without one.
    if (request->getToTag().isEmpty() && owner_->isLoopedRequest(request)) {
        logger_->error("%s: Loop detected.", toString().c_str());
        if (UniRef<SIPResponse> loop =
                owner_->createResponseFor(request, sip_status::kLoopDetected)) {
            sendResponse(request, loop.get());
        }
        return false;
    }

    // No response exists yet that could be repeated, so another request is absorbed. The first
    // request passes, because it is the very object the transaction holds.
    if (kind_ == SIPTransactionKind::NIST && getState() == SIPTransactionState::TRYING &&
        method != sip_method::NOTIFY && request != requestRef()) {
        logger_->warn("%s: NIST in TRYING state. Discarding request.", toString().c_str());
        return true;
    }

    // A repeat arrives as a different message object with the same method and CSeq number. The ACK
    // or CANCEL of an INVITE has another method and goes on below.
    if (role_ == ROLE_SERVER && request != requestRef() && method == method_ &&
        request->getCSeqNumber() == cseq_) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("%s: Detected retransmitted request.", toString().c_str());
        }
        // The response is read before the record. As the record is published before the response
        // is dropped, finding no response here means a record that replaced it is already visible.
        UniRef<SIPMessage> last = getLastResponse();
        const SIPTransactionRecord* kept = record();
        if (!last && kept != nullptr) {
            if (getState() == SIPTransactionState::COMPLETED) {
                if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                    logger_->debug("%s: Retransmitting response.", toString().c_str());
                }
                owner_->retransmitResponseDatagram(request, *kept);
            }
        } else if (last) {
            const SIPTransactionState state = getState();
            // In PROCEEDING a provisional response is repeated and in COMPLETED the final one. In
            // the other states the repeat is absorbed with no answer.
            if ((state == SIPTransactionState::PROCEEDING &&
                 SIPResponse::isProvisionalCode(last.get()->getCode())) ||
                state == SIPTransactionState::COMPLETED) {
                if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                    logger_->debug("%s: Retransmitting response.", toString().c_str());
                }
                last.get()->setRetransmission(true);
                owner_->transmitResponse(request, last.get());
            }
        } else {
            logger_->error("%s: Cannot reply to retransmitted request. No previous response found.",
                           toString().c_str());
        }
        return true;
    }

    int dialogCode = SIPTransactionOwner::DIALOG_NONE;
    if (method != sip_method::CANCEL) {
        SIPResponse* errorResponse = nullptr;
        dialogCode = owner_->offerRequestToDialog(this, request, &errorResponse);
        // An error response prepared by the dialog arrives with a reference that is taken over
        // here, so it is released on each way out, used or not.
        auto prepared = UniRef<SIPResponse>::adopt(errorResponse);
        // DIALOG_NONE is excluded by name so that its numeric value cannot be taken for a result.
        // Otherwise a negative code is an error, a positive one means the dialog dealt with the
        // request, and zero lets it go on below.
        if (dialogCode != SIPTransactionOwner::DIALOG_NONE && dialogCode < 0) {
            logger_->error("%s: Dialog reported INTERNAL ERROR %d while processing the request.",
                           toString().c_str(), dialogCode);
            UniRef<SIPResponse> answer =
                prepared ? prepared
                         : owner_->createResponseFor(request, sip_status::kServerInternalError);
            if (answer) {
                answer->setReasonPhrase(UniStr("SIPDialog internal error"));
                sendResponse(request, answer.get());
            }
            return false;
        }
        if (dialogCode != SIPTransactionOwner::DIALOG_NONE && dialogCode > 0) return true;
    }

    const bool noDialog = dialogCode == SIPTransactionOwner::DIALOG_NONE;
    // ACK is left out because it is never answered. CANCEL was not offered to a dialog at all, and
    // CANCEL and NOTIFY go on to the owner's answerRequest.
    if (noDialog && method != sip_method::ACK && method != sip_method::CANCEL &&
        method != sip_method::NOTIFY && !request->getToTag().isEmpty()) {
        // An in-dialog request for a dialog we do not have.
        if (UniRef<SIPResponse> unknown =
                owner_->createResponseFor(request, sip_status::kCallOrTransactionDoesNotExist)) {
            sendResponse(request, unknown.get());
        }
        return true;
    }

    if (method == sip_method::ACK) {
        // The ACK ends the resending of a failure response. In any other state or kind it is
        // absorbed without effect.
        if (kind_ == SIPTransactionKind::IST && getState() == SIPTransactionState::COMPLETED) {
            setState(SIPTransactionState::CONFIRMED);
        }
        return true;
    }
    owner_->answerRequest(this, request);
    return true;
}

// --- timers ------------------------------------------------------------------------------

void SIPTransaction::onEvent(EvEvent* event) {
    // Timer thread: nothing is done here but the hop to the call's or
    // endpoint's thread.
    if (!timers_.identify(event, nullptr)) return;
    // Saves posting an event that has no further use. onTimerEvent tests the state again, because
    // the transaction may end while the event is on its way between threads.
    if (getState() == SIPTransactionState::TERMINATED || owner_ == nullptr) return;
    owner_->postTransactionTimerEvent(this, event);
}

void SIPTransaction::onTimerEvent(EvEvent* event) {
    if (getState() == SIPTransactionState::TERMINATED) return;
    SIPTimerId id;
    if (!timers_.identify(event, &id)) return;
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Incoming timer event from %s.", toString().c_str(),
                       SIPTransactionTimers::name(id));
    }
    switch (kind_) {
        case SIPTransactionKind::ICT:
            onTimerICT(id);
            break;
        case SIPTransactionKind::NICT:
            onTimerNICT(id);
            break;
        case SIPTransactionKind::IST:
            onTimerIST(id);
            break;
        case SIPTransactionKind::NIST:
            if (id == SIPTimerId::J) setState(SIPTransactionState::TERMINATED);
            break;
    }
}

void SIPTransaction::onTimerICT(SIPTimerId id) {
    const SIPTransactionState state = getState();
    switch (id) {
        case SIPTimerId::A:
            if (state == SIPTransactionState::CALLING) {
                retransmitRequest();
                // Doubles without bound (Timer B ends the transaction); held
                // below the int range for very long configured time-outs.
                const int period = timers_.getPeriod(SIPTimerId::A);
                // The interval goes from T1 to twice, four times and eight times T1. The largest
                // period still doubled is 1073741823, giving 2147483646, which just fits an int.
                if (period <= INT_MAX / 2) timers_.setPeriod(SIPTimerId::A, period * 2);
            }
            break;
        case SIPTimerId::B: {
            // The owner hears of a time-out only if not even a provisional response came; in
            // PROCEEDING the expiry leads to a CANCEL or the end without this call.
            if (state == SIPTransactionState::CALLING && owner_ != nullptr) {
                owner_->onInviteTimedOut(this);
            }
            const int status = getLastResponseStatus();
            // An INVITE that got 180 but no final answer is cancelled and stays open for the
            // response to come. With no response, or with the CANCEL already sent, the transaction
            // ends here.
            if (SIPResponse::isProvisionalCode(status) && !cancelSent_.load()) {
                cancel();
            } else {
                setState(SIPTransactionState::TERMINATED);
            }
            break;
        }
        case SIPTimerId::D:
            if (state == SIPTransactionState::COMPLETED) setState(SIPTransactionState::TERMINATED);
            break;
        default:
            break;
    }
}

void SIPTransaction::onTimerNICT(SIPTimerId id) {
    const SIPTransactionState state = getState();
    const bool open =
        state == SIPTransactionState::TRYING || state == SIPTransactionState::PROCEEDING;
    switch (id) {
        case SIPTimerId::E:
            // After a provisional response the request is still resent, but at the fixed interval
            // T2. Before that the interval grows from T1 towards T2.
            if (state == SIPTransactionState::PROCEEDING) {
                timers_.setPeriod(SIPTimerId::E, SIPTransactionTimers::T2_MS);
            } else if (state == SIPTransactionState::TRYING) {
                timers_.setPeriod(SIPTimerId::E, doubledUpToT2(timers_.getPeriod(SIPTimerId::E)));
            }
            if (open) retransmitRequest();
            break;
        case SIPTimerId::F:
            // A final response has already moved the state on, so a late F changes nothing.
            // Otherwise the owner learns of the end through the terminated and client-ended calls.
            if (open) setState(SIPTransactionState::TERMINATED);
            break;
        case SIPTimerId::K:
            setState(SIPTransactionState::TERMINATED);
            break;
        default:
            break;
    }
}

void SIPTransaction::onTimerIST(SIPTimerId id) {
    switch (id) {
        case SIPTimerId::G:
            // There is no state test, since CONFIRMED and TERMINATED stop G. The own request is
            // passed because an INVITE server transaction keeps it to the end.
            if (!retransmitLastResponse(requestRef())) {
                logger_->error("%s: Timer G fired but there is no response to retransmit.",
                               toString().c_str());
            }
            timers_.setPeriod(SIPTimerId::G, doubledUpToT2(timers_.getPeriod(SIPTimerId::G)));
            break;
        case SIPTimerId::H:
            // No ACK arrived in time, so the transaction gives up waiting. An ACK that came first
            // has moved the state to CONFIRMED, and H then does nothing.
            if (getState() == SIPTransactionState::COMPLETED) {
                setState(SIPTransactionState::TERMINATED);
            }
            break;
        case SIPTimerId::I:
            setState(SIPTransactionState::TERMINATED);
            break;
        default:
            break;
    }
}

int SIPTransaction::doubledUpToT2(int periodMs) {
    // Comparing with half of T2 first caps the result and keeps the multiplication from
    // overflowing. If T2 is 4000, a period of 500 becomes 1000, 2000, 4000 and then stays at 4000.
    return periodMs >= SIPTransactionTimers::T2_MS / 2 ? SIPTransactionTimers::T2_MS : periodMs * 2;
}

void SIPTransaction::retransmitRequest() {
    // Used without taking a reference, which works because client transactions, the only ones that
    // get here, hold their request until they are destroyed.
    SIPMessage* request = requestRef();
    if (request == nullptr || owner_ == nullptr) return;
    request->setRetransmission(true);
    // Retransmissions are not examined: a peer that never answers ends the
    // transaction through Timer B or F.
    owner_->trySendRequest(request);
}

// The result says whether there was a response and an owner to send it through, not whether the
// transmission succeeded.
bool SIPTransaction::retransmitLastResponse(SIPMessage* request) {
    UniRef<SIPMessage> last = getLastResponse();
    if (!last || owner_ == nullptr) return false;
    last.get()->setRetransmission(true);
    owner_->transmitResponse(request, last.get());
    return true;
}

bool SIPTransaction::failTransport(const UniStr& why) {
    if (role_ != ROLE_CLIENT) return false;
    const SIPTransactionState state = getState();
    // Once the peer answered, the request reached it: an ICMP error then is
    // about another datagram (or forged) and ends nothing.
    const bool waiting = kind_ == SIPTransactionKind::ICT ? state == SIPTransactionState::CALLING
                                                          : state == SIPTransactionState::TRYING;
    // The status is tested as well as the state, because onIncomingResponse stores a response
    // before it moves the state, and this method does not take the state mutex.
    if (!waiting || getLastResponseStatus() != 0) return false;
    {
        std::lock_guard<UniMutex> guard(messageMutex_);
        // The first reason is kept. A later report gives false and does not start the timer again.
        if (!transportFailure_.isEmpty()) return false;
        transportFailure_ = why;
    }
    // The shortest period the timers take: the time-out's own path, at once.
    timers_.start(kind_ == SIPTransactionKind::ICT ? SIPTimerId::B : SIPTimerId::F, 1);
    return true;
}

UniStr SIPTransaction::getTransportFailure() {
    // The text is copied under the same lock that failTransport writes it with, so a reader on
    // another thread does not see it half written.
    std::lock_guard<UniMutex> guard(messageMutex_);
    return transportFailure_;
}

void SIPTransaction::stopTimers() {
    timers_.stopAll();
}

// The destructor calls this too, whereas setState uses stopAll when the transaction ends and the
// object lives on.
void SIPTransaction::deleteTimers() {
    timers_.deleteAll();
}
