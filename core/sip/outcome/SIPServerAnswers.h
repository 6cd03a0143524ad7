#pragma once
#include "sip/header/SIPStatusCodes.h"

class SIPServerAnswersHost;
class SIPMessage;
class SIPTransaction;

// How a server transaction answers a request that no dialog took, by method
// (responses built by the manager and sent through the transaction):
//
//   ACK       none (the transaction confirms itself)
//   BYE       481: it matches no dialog, so it ends nothing
//   INFO, PRACK, UPDATE, PUBLISH   200
//   CANCEL    handleCancel          INVITE   handleInvite
//   OPTIONS   handleOptions         REGISTER the endpoint's registrar
//   MESSAGE   200 when a listener took it, else 480
//   NOTIFY, SUBSCRIBE  the manager's subscription handling (501 with the
//             Allow list when no subscription takes them)
//   REFER     501 with the Allow list
//   SERVICE and any other      501
class SIPServerAnswers {
public:
    // Returned when a dialog or the endpoint answers later.
    static constexpr int ANSWERED_ELSEWHERE = 1;
    // A MESSAGE that no listener took: the sender must not believe it was
    // delivered (RFC 3428 gives 2xx the meaning "accepted").
    static constexpr int MESSAGE_NOT_DELIVERED = sip_status::kTemporarilyUnavailable;

    // The status sent, or ANSWERED_ELSEWHERE, or 0 for an ACK.
    static int answer(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                      SIPMessage* request);

    static int handleInvite(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                            SIPMessage* request);
    static int handleCancel(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                            SIPMessage* request);
    static int handleOptions(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                             SIPMessage* request);

private:
    // Builds the response, with the Allow list when asked, and sends it
    // through the transaction; returns the status.
    static int respond(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                       SIPMessage* request, int status, bool allow);
};
