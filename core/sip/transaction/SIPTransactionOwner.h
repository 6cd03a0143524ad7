#pragma once

#include <cstdint>
#include <string>

#include "base/object/UniRef.h"

class DSocketAddr;
class EvEvent;
class SIPMessage;
class SIPResponse;
class SIPTransaction;
class SIPTransactionRecord;

// What a transaction asks of the SIP manager that creates and keeps it. The
// transaction builds no message and opens no socket itself: every send, every
// ACK, CANCEL and response it needs, its bookkeeping reports, the hop of its
// timer events to a call or endpoint thread, and the outcome of what it
// receives (dialogs, calls, subscriptions, registration) go through here.
// The SIP manager implements it; tests use a fake that captures what is sent.
//
// Calls come with the transaction's state mutex held (see SIPTransaction),
// except postTransactionTimerEvent, which comes on the timer thread with none.
class SIPTransactionOwner {
public:
    // offerRequestToDialog: no dialog exists for the request.
    static constexpr int DIALOG_NONE = INT32_MIN;

    virtual ~SIPTransactionOwner() = default;

    // --- settings, read once when a transaction is created ---------------------
    // Timer B's period in units of 500 ms (64 when no call establishment
    // time-out is configured).
    virtual int getInviteTimeoutCount() = 0;
    // Timer F's period in units of 500 ms (64 when no non-INVITE time-out is
    // configured).
    virtual int getNonInviteTimeoutCount() = 0;

    // --- transmission ---------------------------------------------------------
    // Sends a request without a call and without creating a transaction (the
    // retransmission flag of a retransmitted request is set; ACK and CANCEL
    // never get one): the sender's result, negative on failure.
    virtual int trySendRequest(SIPMessage* request) = 0;
    // Sends a response to the request on the way the request came (or the
    // retransmission of one, its flag set). True when it left.
    virtual bool transmitResponse(SIPMessage* request, SIPMessage* response) = 0;
    // transmitResponse; when the response left as one UDP datagram, also its
    // text and where it went, so that a completed non-INVITE server
    // transaction can keep only those (see SIPTransactionRecord). An owner
    // that leaves *datagram empty keeps its transactions whole.
    virtual bool transmitResponseDatagram(SIPMessage* request, SIPMessage* response,
                                          std::string* datagram, DSocketAddr* destination) {
        (void)datagram;
        (void)destination;
        return transmitResponse(request, response);
    }
    // Sends a recorded response datagram again for a retransmitted request: to
    // where the request's top Via asks, as transmitResponse would. True when it
    // left. Only called for records made from transmitResponseDatagram's text.
    virtual bool retransmitResponseDatagram(SIPMessage* request,
                                            const SIPTransactionRecord& record) {
        (void)request;
        (void)record;
        return false;
    }
    // The transaction now keeps only its record (it let its request and
    // response go) and waits out Timer J; an owner may end the oldest such
    // transactions early to bound what a flood of requests can hold.
    virtual void onTransactionRecordKept(SIPTransaction* transaction) { (void)transaction; }

    // --- construction (each returns a new message with one reference for the
    // caller, or null) ---------------------------------------------------------
    // The ACK of a final non-2xx response to the INVITE.
    virtual SIPMessage* createACK(SIPMessage* invite, SIPMessage* response) = 0;
    // The CANCEL of the INVITE.
    virtual SIPMessage* createCANCEL(SIPMessage* invite) = 0;
    // A response with the status for the request.
    virtual UniRef<SIPResponse> createResponseFor(SIPMessage* request, int status) = 0;

    // --- checks ---------------------------------------------------------------
    // A live client transaction of the manager has a request with the same
    // CSeq number, Call-ID and From tag, and this request does not match it.
    virtual bool isLoopedRequest(SIPMessage* request) = 0;

    // --- bookkeeping ----------------------------------------------------------
    // Right after the state COMPLETED is stored.
    virtual void onTransactionCompleted(SIPTransaction* transaction) = 0;
    // Before TERMINATED is stored (the old state is still readable); all
    // timers are stopped by then.
    virtual void onTransactionTerminated(SIPTransaction* transaction) = 0;

    // --- threads ----------------------------------------------------------------
    // A timer of the transaction fired (timer thread): queue (transaction,
    // event), each with a reference, to the thread of the transaction's call
    // (the call of its dialog, else the call whose current transaction it is),
    // else to the endpoint's thread; that thread calls
    // SIPTransaction::onTimerEvent(event) and releases both. The owner keeps
    // its own reference to the transaction until it has called deleteTimers(),
    // so no event arrives for a transaction that is being destroyed.
    virtual void postTransactionTimerEvent(SIPTransaction* transaction, EvEvent* event) = 0;

    // --- outcomes ---------------------------------------------------------------
    // A response that the client transaction accepted (not a retransmission):
    // the handler of its status class, then its dialog. With reInviteFailure
    // (a 300-699 to a re-INVITE) no class handler runs, but the re-INVITE
    // failure handling before the dialog.
    virtual void onTransactionResponse(SIPTransaction* transaction, SIPMessage* response,
                                       bool reInviteFailure) = 0;
    // Offers a request of this server transaction to its dialog first (never a
    // CANCEL). DIALOG_NONE without a dialog; above 0 the dialog handled it; 0
    // the dialog leaves it to the transaction; below 0 the dialog failed and
    // *errorResponse may receive the 500 it prepared (one reference; left null,
    // the transaction builds one with createResponseFor).
    virtual int offerRequestToDialog(SIPTransaction* transaction, SIPMessage* request,
                                     SIPResponse** errorResponse) = 0;
    // Answers a request that no dialog took, by its method (ACK excepted: the
    // transaction handles it). Responses go back through
    // SIPTransaction::sendResponse.
    virtual void answerRequest(SIPTransaction* transaction, SIPMessage* request) = 0;
    // Timer B fired while the INVITE is unanswered (CALLING): the dialog of the
    // request, if any, ends with cause ICT_TIMER_B and code 0.
    virtual void onInviteTimedOut(SIPTransaction* transaction) = 0;
    // A client transaction has ended (TERMINATED is stored): what its call or
    // subscription is told.
    virtual void onClientTransactionEnded(SIPTransaction* transaction) = 0;
};
