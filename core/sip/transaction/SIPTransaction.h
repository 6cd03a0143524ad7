#pragma once

#include <atomic>
#include <memory>

#include "base/event/EvEventListener.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "sip/transaction/SIPTransactionState.h"
#include "sip/transaction/SIPTransactionTimers.h"

class SIPMessage;
class SIPResponse;
class SIPTimerSource;
class SIPTransactionOwner;
class SIPTransactionRecord;
class UniLogger;

// One RFC 3261 transaction of the user agent: an INVITE or non-INVITE client
// transaction for a request we sent, or a server transaction for one we
// received. It runs its state machine and timers, retransmits requests and
// responses over UDP, absorbs retransmissions, acknowledges final non-2xx
// responses to an INVITE and cancels an INVITE; everything it sends or builds,
// and what its outcomes mean to dialogs and calls, goes through its owner.
//
//   ICT  CALLING -1xx-> PROCEEDING -300..699-> COMPLETED -D-> TERMINATED
//        CALLING/PROCEEDING -2xx-> TERMINATED;  B fires -> CANCEL or TERMINATED
//   NICT TRYING -1xx-> PROCEEDING -final-> COMPLETED -K-> TERMINATED;  F -> TERMINATED
//   IST  PROCEEDING -300..699 sent-> COMPLETED -ACK-> CONFIRMED -I-> TERMINATED
//        PROCEEDING -2xx sent-> TERMINATED;  COMPLETED -H-> TERMINATED
//   NIST TRYING -1xx sent-> PROCEEDING -final sent-> COMPLETED -J-> TERMINATED
// Over TCP or TLS the waits D, K, G/H, I and J are skipped: COMPLETED (and
// CONFIRMED) end the transaction at once.
//
// Threads and locks: received messages and timer events are handled on the
// call's or endpoint's thread (timer events hop there through the owner's
// postTransactionTimerEvent); the state mutex is held for the whole of
// onIncomingRequest, onIncomingResponse, setState and cancel, and the owner's
// handlers run under it. The message mutex guards the references to the
// request and the last response only and is taken after the state mutex,
// never the other way round.
//
// Lifetime: the owner keeps a reference while the transaction is live and
// calls deleteTimers() before it drops that reference.
//
// Memory: once a non-INVITE server transaction over UDP has sent its final
// response (and its owner handed back the datagram), it keeps only a
// SIPTransactionRecord for Timer J and lets the parsed request and response
// go: getRequest() and getLastResponse() give null from then on, record()
// gives the record, and retransmitted requests get the recorded datagram.
// REGISTER transactions keep their messages (their end is reported with the
// request's To URI).
class SIPTransaction : public ReferencedObject, public EvEventListener {
public:
    static constexpr int ROLE_CLIENT = 1;
    static constexpr int ROLE_SERVER = 2;

    // Takes a reference to the request. A null timer source means the
    // runtime's timer thread. Sends nothing: the creator transmits the first
    // request of a client transaction and hands the first request of a server
    // transaction to onIncomingRequest.
    SIPTransaction(SIPTransactionOwner* owner, SIPMessage* request, int role,
                   SIPTimerSource* timerSource = nullptr);

    // --- accessors ------------------------------------------------------------
    // The request; empty once only the record is kept.
    UniRef<SIPMessage> getRequest();
    // The request object itself (no reference), for comparisons. Only for
    // transactions that never drop their request (client and INVITE server
    // transactions); others use getRequest().
    SIPMessage* requestRef() const { return request_.load(std::memory_order_acquire); }
    // What a completed non-INVITE server transaction over UDP kept of its
    // request and final response; null before (and for every other kind).
    const SIPTransactionRecord* record() const { return record_.load(std::memory_order_acquire); }
    int getMethod() const { return method_; }
    bool isInvite() const;
    int getCSeqNumber() const { return cseq_; }
    int getRole() const { return role_; }
    SIPTransactionKind getKind() const { return kind_; }
    SIPTransactionState getState() const { return state_.load(std::memory_order_acquire); }
    SIPTransactionOwner* getOwner() const { return owner_; }
    // The last response or empty; its status, 0 when none (the recorded
    // status once only the record is kept).
    UniRef<SIPMessage> getLastResponse();
    int getLastResponseStatus();
    // Takes a reference to the response (may be null) and drops the old one.
    void setLastResponse(SIPMessage* response);
    // The flags the matching rule and the outcome handlers read and set.
    bool isAckSeen() const { return ackSeen_.load(); }
    void setAckSeen(bool seen) { ackSeen_.store(seen); }
    bool isCancelPending() const { return cancelPending_.load(); }
    bool isCancelSent() const { return cancelSent_.load(); }
    // Whether the first Via of the request says UDP (asked afresh each time;
    // true once only the record is kept).
    bool isUnreliable();
    // The request went over UDP after all (a move to TCP for its size met a
    // refused connection): the retransmission timer of an unreliable
    // transport (A for an INVITE, E otherwise) starts now if it is not running.
    void startRetransmitting();
    const SIPTransactionTimers& timers() const { return timers_; }
    // The transport reported that the request cannot reach its destination
    // (an ICMP error for a datagram, RFC 3261 section 17.1.4): a client
    // transaction still waiting for its first response ends at once as its
    // time-out (B or F) would, on the thread its timers use, carrying why.
    // False when it has a response or is no such transaction.
    bool failTransport(const UniStr& why);
    // Why failTransport ended it; empty otherwise.
    UniStr getTransportFailure();

    // --- operations -------------------------------------------------------------
    // A request matched to this server transaction (or its first one). False
    // when this layer answered it with an error (482 loop, 500 dialog failure).
    bool onIncomingRequest(SIPMessage* request);
    // A response matched to this client transaction. False only when it is
    // dropped for carrying more than one Via.
    bool onIncomingResponse(SIPMessage* response);
    // Sends a request (ACK, CANCEL, retransmission) through the owner without
    // a transaction; true when the owner's result is not negative.
    bool sendRequest(SIPMessage* request);
    // Sends a response to the request within this transaction, moving the
    // server state; false when the state forbids it (nothing sent).
    bool sendResponse(SIPMessage* request, SIPResponse* response);
    // The ACK of a final non-2xx response of an INVITE client transaction.
    bool sendAck(SIPMessage* response);
    // Cancels an INVITE client transaction (at once after a provisional
    // response, else when the first one arrives). False for a NICT, after a
    // final response or when terminated.
    bool cancel();
    // Moves the state forward and runs the entry actions; a state equal to or
    // below the current one is refused with an error log.
    void setState(SIPTransactionState state);
    // EvEventListener: a timer fired (timer thread); handed to the owner.
    void onEvent(EvEvent* event) override;
    // The timer event on the call's or endpoint's thread.
    void onTimerEvent(EvEvent* event);
    void stopTimers();
    void deleteTimers();
    // "SIPTransaction@0x...[ICT_1_INVITE_CALLING]".
    UniStr toString();

protected:
    ~SIPTransaction() override;

private:
    // Marks the request as retransmission and sends it again.
    void retransmitRequest();
    // Marks the last response as retransmission and sends it again.
    bool retransmitLastResponse(SIPMessage* request);
    void enterState(SIPTransactionState state);
    void onTimerICT(SIPTimerId id);
    void onTimerNICT(SIPTimerId id);
    // After a final response to the own request of a non-INVITE server
    // transaction: sends it, and keeps only the record when the owner hands
    // back the datagram that went out over UDP.
    bool transmitFinalKeepingRecord(SIPMessage* request, SIPResponse* response);
    void onTimerIST(SIPTimerId id);
    // The period doubled, at most T2.
    static int doubledUpToT2(int periodMs);

    UniLogger* logger_;
    SIPTransactionOwner* owner_;
    // Set at construction; cleared (under messageMutex_) when only the
    // record is kept.
    std::atomic<SIPMessage*> request_;
    const int role_;
    const SIPTransactionKind kind_;
    const int method_;
    const int cseq_;
    std::atomic<SIPTransactionState> state_{SIPTransactionState::NONE};
    SIPMessage* lastResponse_ = nullptr;
    // Set once under stateMutex_, never replaced; record_ publishes the held
    // record to readers that take no lock.
    std::unique_ptr<const SIPTransactionRecord> heldRecord_;
    std::atomic<const SIPTransactionRecord*> record_{nullptr};
    // Guards the references of request_ and lastResponse_.
    UniMutex messageMutex_;
    UniMutex stateMutex_;
    std::atomic<bool> ackSeen_{false};
    std::atomic<bool> cancelPending_{false};
    std::atomic<bool> cancelSent_{false};
    // Set once by failTransport, under messageMutex_.
    UniStr transportFailure_;
    SIPTransactionTimers timers_;
};
