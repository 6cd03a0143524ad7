#pragma once

#include <vector>

#include "base/text/UniStr.h"
#include "calls/host/CredentialsRequester.h"
#include "calls/host/PresenceContact.h"
#include "settings/CfgParams.h"

class TlcXmppPayload;

class DSocketAddr;
class EndpointProvisioning;
class TlcCall;
class UniBody;

// What the endpoint handler asks of the core object: where registration
// changes and core events go, the configuration and modes in force, the
// number of lines, the version text, and the application's side of a
// credentials request. The core object implements it; tests use a fake that
// records what it is told, the tools one that prints it.
//
// Threads: the registration reports come from the endpoint's threads and
// from the thread that runs init and uninit; a credentials request comes on
// the SIP stack's authentication thread, which waits for the answer
// (CredentialsRequester::setUSernameAndPassword, from any other thread).
class EndpointCore {
public:
    virtual ~EndpointCore() = default;

    // An endpoint event (EVENT_* of RegistrationStatus) with its detail, the
    // protocol code, the registrar's address (may be null) and the verbose
    // text.
    virtual void onChangeRegStatus(int event, int detail, int protocolCode,
                                   const DSocketAddr* serverAddress, const UniStr& verbose) = 0;
    // Queues a core event for the core's event thread.
    virtual void postCoreEvent(int kind, const UniStr& parameter) = 0;
    // Puts a credentials request to the application; the answer comes back
    // through answer->setUSernameAndPassword (the endpoint handler that asks).
    virtual void requestCredentials(CredentialsRequester* answer, const UniStr& realm,
                                    const UniStr& userHint, const UniStr& passwordHint) = 0;

    virtual CfgParams getCfgParams() const = 0;
    virtual bool isPellamorMode() const = 0;
    // Provisioned by the carrier server (else standalone).
    virtual bool isCarrierServerMode() const = 0;
    virtual int getNumLines() const = 0;
    virtual UniStr getVersion() const = 0;
    // The contacts table's contacts whose presence may be followed, in table
    // order (none by default).
    virtual std::vector<PresenceContact> getPresenceContacts() const { return {}; }
    // Every contact's presence state becomes PresenceRefresh::STATE_UNKNOWN
    // (the endpoint ends).
    virtual void setAllContactsPresenceUnknown() {}
    // A publication the endpoint received from the service (SIP PUBLISH):
    // its event package, content type and body, and the call it came within
    // (null for none); the result answers it (false refuses it). The core
    // dispatches it by package (the conferencing's goes to the conference
    // manager); by default it is taken and dropped.
    virtual bool onPublishReceived(const UniStr& /*eventType*/, const UniStr& /*contentType*/,
                                   const UniBody& /*body*/, TlcCall* /*call*/) {
        return true;
    }
    // A chat report the core posted into the endpoint's queue (the kinds of
    // the chat manager's reports, 74 to 77), on the endpoint's thread; the
    // payload stays the endpoint's. By default dropped.
    virtual void onXmppReport(int /*kind*/, TlcXmppPayload* /*payload*/) {}
    // The provisioning exchange the registration recovery runs in
    // carrier-server mode, or null when this core has none (a recovery that
    // needs it then counts as a failed exchange). Lives as long as the core.
    virtual EndpointProvisioning* getProvisioning() { return nullptr; }
};
