#pragma once

#include "net/socket/DSocketAddr.h"
#include "sip/manager/SIPCountedHandle.h"

class SIPCallHandler;
class SIPDialogID;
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
    virtual const SIPDialogID& getDialogId() = 0;
    virtual bool isTerminated() = 0;
    // The dialog's call (reference added), or null.
    virtual SIPCallHandler* getCall() = 0;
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

protected:
    virtual ~SIPManagedDialog() = default;
};
