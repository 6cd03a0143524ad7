#pragma once

#include "base/object/UniRef.h"
#include "net/socket/DSocketAddr.h"
#include "net/uri/URI.h"
#include "sip/api/SIPCountedHandle.h"
#include "sip/transaction/SIPDialogID.h"

class EvEvent;
class SIPCallHandler;
class SIPMessage;
class SIPRequest;
class SIPResponse;

// What the SIP manager needs of a SIP dialog: its key, its state and call,
// and the handlers the incoming dispatch hands messages to. The dialog class
// implements it; the manager keeps live dialogs and those awaiting release.
// The lookups run on the monitor thread as well as on call and endpoint
// threads, so the accessors guard the dialog's own state.
class SIPManagedDialog : public SIPCountedHandle {
public:
    // Dialog states; a state only rises.
    static constexpr int STATE_TRYING = 1;
    static constexpr int STATE_PROCEEDING = 2;
    static constexpr int STATE_EARLY = 3;
    static constexpr int STATE_CONFIRMED = 4;
    static constexpr int STATE_TERMINATED = 5;
    // Termination causes (terminate); 0 is an unnamed cause (a subscription
    // or a failed in-dialog OPTIONS ending the dialog).
    static constexpr int CAUSE_BYE_RECEIVED = 1;
    static constexpr int CAUSE_BYE_SEND = 2;
    static constexpr int CAUSE_TERM_RESPONSE_RECEIVED = 3;
    static constexpr int CAUSE_TERM_RESPONSE_SEND = 4;
    static constexpr int CAUSE_REPLACED = 5;
    static constexpr int CAUSE_DIALOG_DESTROYED = 6;
    static constexpr int CAUSE_CALL_DESTROYED = 7;
    static constexpr int CAUSE_ICT_TIMER_B = 8;
    static constexpr int CAUSE_SIGNALING_FAILURE = 9;

    // A copy of the key (the local tag of a server dialog is learnt while the
    // dialog is listed, so the dialog hands out copies made under its lock).
    virtual SIPDialogID getDialogId() = 0;
    virtual bool isTerminated() = 0;
    // The dialog's call, or empty.
    virtual UniRef<SIPCallHandler> getCall() = 0;
    // The local address the dialog's messages use; the dispatch completes it
    // from the first message that arrives.
    virtual DSocketAddr getLocalAddress() = 0;
    virtual void setLocalAddress(const DSocketAddr& address) = 0;
    virtual void deleteResendTimer() = 0;
    // An INVITE that repeats the dialog's last received request.
    virtual bool isRetransmittedRequest(SIPMessage* request) = 0;
    // A request of the dialog: a status code it answered, 0 to leave the
    // answer to the transaction layer, below 0 on an internal error; then
    // *errorResponse may receive the 500 it prepared (one reference).
    virtual int onIncomingRequest(SIPMessage* request, SIPResponse** errorResponse) = 0;
    virtual bool onIncomingResponse(SIPMessage* response) = 0;
    // Sends a request inside the dialog; true when it left.
    virtual bool sendRequest(SIPRequest* request) = 0;
    // Ends the dialog with a cause and a status code.
    virtual void terminate(int cause, int code) = 0;
    // As terminate, telling the call why in words the cause has none for
    // (the transport's own report of an unreachable destination).
    virtual void terminateSaying(int cause, int code, const UniStr& why) {
        (void)why;
        terminate(cause, code);
    }

    // --- set-up by transaction outcomes and the incoming INVITE ---------------
    virtual int getState() = 0;
    // Raises the state; false (and nothing changes) for an equal or lower one.
    virtual bool setState(int state) = 0;
    // This side sent the request that created the dialog.
    virtual bool isOutgoing() = 0;
    // The method bit of the request that created the dialog.
    virtual int getInitialMethod() = 0;
    // Binds the call (reference taken; null unbinds) / only when none is bound.
    virtual void setCall(SIPCallHandler* call) = 0;
    virtual void setCallIfNone(SIPCallHandler* call) = 0;
    // The peer's tag, from the response that confirms a client dialog.
    virtual void setRemoteTag(const UniStrAbstract& tag) = 0;
    // Hands the SDP of a received message to the call with SDP exchange
    // flags; false when there is no SDP or no call that can take it.
    virtual bool processRemoteSDP(SIPMessage* message, int flags) = 0;
    // The initial INVITE carried no offer and the ACK with the answer has not
    // gone yet.
    virtual bool isDelayedAnswerPending() = 0;
    // The remote URI and the stream connection the dialog's requests arrive
    // on (-1 none).
    virtual URI getRemoteURI() = 0;
    virtual int getConnectionId() = 0;
    // Whether a new request (an INVITE with Replaces naming this dialog)
    // comes from this dialog's remote party.
    virtual bool isFromRemoteParty(SIPMessage* request) = 0;
    // Completes a response sent in the dialog (Allow, Contact, To tag, ...).
    virtual void prepareResponse(SIPResponse* response) = 0;
    // Completes and sends a response in the dialog; direct: past the
    // transaction; noResendTimer: a 2xx to an INVITE is not retransmitted.
    virtual bool sendResponse(SIPMessage* request, SIPResponse* response, bool direct,
                              bool noResendTimer) = 0;
    // The dialog's 2xx resend timer event, run on the call's thread (the
    // call queues it there, SIPCallHandler::postDialogEvent).
    virtual void onResendTimer(EvEvent* event) = 0;

protected:
    virtual ~SIPManagedDialog() = default;
};
