#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "net/uri/URI.h"

class SDPDescSession;
class SIPCallHandler;
class SIPEndpointHandler;
class SIPManagedDialog;
class SIPMessage;
class SIPMessageOwner;
class SIPRFC2616Connection;
class SIPRequest;
class SIPResponse;
class SIPTimerSource;
class SIPTransaction;
struct SIPEndpointConfig;
class UniLogger;

namespace sip_security {

// How secure a target asks to be reached: 1 for scheme "sips", 2 for the
// parameter "transport" equal to "tls", else 0.
inline int kindOf(const URI& uri) {
    if (uri.getScheme().equalsIgnoreCase("sips")) return 1;
    if (uri.getParameter("transport").equalsIgnoreCase("tls")) return 2;
    return 0;
}

}  // namespace sip_security

// What a dialog needs of the SIP manager that owns it, by role: what it
// builds and sends (SIPDialogSending), what it looks up (SIPDialogLookup),
// what it reports of its own life to the dialog table (SIPDialogReports) and
// the settings it works with (SIPDialogContext). The manager implements every
// role; a class takes the roles it uses (the outcomes of our requests take
// some of these too), so its host says what it may do, and a dialog never
// needs the manager's own header. The roles are virtual bases because the
// manager reaches several of them through more than one host.

// Building and sending the dialog's messages.
class SIPDialogSending {
public:
    // The owner its new messages are built for.
    virtual SIPMessageOwner* messageOwner() = 0;
    virtual UniRef<SIPResponse> createResponseFor(SIPMessage* request, int statusCode) = 0;
    virtual bool transmitResponse(SIPMessage* request, SIPMessage* response) = 0;
    virtual int sendRequest(SIPRequest* request, SIPCallHandler* call, bool* secureOut) = 0;
    virtual bool setAllow(SIPMessage* message) = 0;
    virtual bool removeSupported(SIPMessage* message) = 0;
    virtual bool addAccept(SIPMessage* request) = 0;
    virtual bool addContact(SIPMessage* message, int security, const char* extraParameters) = 0;
    virtual SDPDescSession* createSessionDescription(SIPCallHandler* call) = 0;
    virtual SDPDescSession* createOffer(SIPCallHandler* call, bool force) = 0;
    virtual int copyDigestAuthorization(SIPMessage* ack, SIPMessage* request) = 0;

protected:
    ~SIPDialogSending() = default;
};

// Finding the dialogs, transactions and connections its messages belong to.
class SIPDialogLookup {
public:
    // The dialog of these identifiers (reference added), or null.
    virtual SIPManagedDialog* findDialogById(const UniStrAbstract& callId,
                                             const UniStrAbstract& remoteTag,
                                             const UniStrAbstract& localTag) = 0;
    // The transaction of a message (reference added), or null.
    virtual SIPTransaction* findTransaction(SIPMessage* message, bool markRetransmission) = 0;
    // The client transaction over the first copy of a sent request (reference
    // added), or null.
    virtual SIPTransaction* transactionOf(SIPRequest* request) = 0;
    // The stream connection of that id (reference added), or null.
    virtual SIPRFC2616Connection* getConnection(int connectionId) = 0;

protected:
    ~SIPDialogLookup() = default;
};

// What a dialog reports of its own life: it is live, it has ended, it may be
// released once nobody handles it any more.
class SIPDialogReports {
public:
    virtual void addDialog(SIPManagedDialog* dialog) = 0;
    virtual void removeDialog(SIPManagedDialog* dialog) = 0;
    virtual void scheduleDialogRelease(SIPManagedDialog* dialog) = 0;

protected:
    ~SIPDialogReports() = default;
};

// The endpoint, settings, log and timers a dialog or an outcome works with.
class SIPDialogContext {
public:
    virtual UniLogger* getLogger() const = 0;
    virtual SIPEndpointHandler* getEndpoint() const = 0;
    virtual const SIPEndpointConfig& config() const = 0;
    // The timer source of dialog timers (2xx resend, release), or null.
    virtual SIPTimerSource* getDialogTimerSource() const = 0;

protected:
    ~SIPDialogContext() = default;
};

// The host of a dialog: it sends, looks up, reports and reads its context.
class SIPDialogHost : public virtual SIPDialogSending,
                      public virtual SIPDialogLookup,
                      public virtual SIPDialogReports,
                      public virtual SIPDialogContext {
protected:
    ~SIPDialogHost() = default;
};
