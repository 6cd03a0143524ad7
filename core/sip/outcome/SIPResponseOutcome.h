#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPManagedDialog.h"

class SIPResponseOutcomeHost;
class SIPMessage;
class SIPTransaction;
class UniLogger;

// What one response that a client transaction accepted means to the objects
// that sent its request: the call (states, dialog binding, redirect offers),
// the dialog (creation, remote SDP, state), the registration, the
// subscription and the instant message. The handler of the response's status
// class runs, chosen by the response's CSeq method; each returns true.
//
// The owners are looked up afresh for each response (each lookup adds a
// reference that this object drops). Runs on the thread the response was
// dispatched on, under the transaction's state mutex.
class SIPResponseOutcome {
public:
    // SDP exchange flags handed with a received description.
    static constexpr int SDP_REMOTE = 0x02;
    static constexpr int SDP_OFFER = 0x04;
    static constexpr int SDP_ANSWER = 0x08;
    static constexpr int SDP_FIRST = 0x10;
    static constexpr int SDP_LATER = 0x20;
    // Every element of a pending media negotiation.
    static constexpr int ALL_ELEMENTS = 0x7FFFFFFF;

    SIPResponseOutcome(SIPResponseOutcomeHost& manager, SIPTransaction* transaction,
                       SIPMessage* response);

    // The class handler of the response; for a 300-699 to a re-INVITE
    // (reInviteFailure) only the re-INVITE failure handling.
    void run(bool reInviteFailure);
    // Whether the class handler already handed the response to its dialog
    // (the ACK of a 2xx that answers our offer goes before the answer's
    // work); the owner then does not hand it over again.
    bool dialogTookResponse() const { return dialogTookResponse_; }

    bool onProvisionalResponse();
    bool onSuccessResponse();
    bool onRedirectResponse();
    bool onClientErrorResponse();
    bool onServerErrorResponse();
    bool onGlobalFailureResponse();
    void onReInviteFailure();

private:
    // The failure tail shared by 5xx and 6xx to an INVITE.
    void endCallAndDialog(int mode, const UniStr& text);
    // 4xx, 5xx and 6xx to a REGISTER: UNREGISTERED with the status, client
    // removed.
    void registrationFailed();
    // 401 and 407 of any method: hand the challenge over; true when the
    // request will be sent again with credentials.
    bool authenticate();
    void subscriptionRejected();
    void markInstantMessageAnswered();
    bool callIsRinging();
    // 0x10 when the call has received no SDP offer or answer yet, else 0x20.
    int exchangeOrder();
    // A new client dialog for our request and this response (one reference).
    UniRef<SIPManagedDialog> newDialog();

    SIPResponseOutcomeHost& manager_;
    UniLogger* logger_;
    SIPTransaction* transaction_;
    SIPMessage* response_;
    UniRef<SIPMessage> request_;
    const int status_;
    const int method_;
    const UniStr reason_;
    const UniStr name_;
    UniRef<SIPCallHandler> call_;
    UniRef<SIPManagedDialog> dialog_;
    bool dialogTookResponse_ = false;
};
