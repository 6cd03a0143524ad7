#pragma once

#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "net/uri/URI.h"
#include "sip/api/SIPAuthListener.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointConfig.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/api/SIPRemoteEndpoint.h"
#include "sip/api/SIPSubscriptionHandler.h"

class AuthCertificate;
class DSocketAddr;
class UniBody;
class DSocketIP;
class EvEvent;
class SIPManagedDialog;
class SIPMessage;
class SIPRequest;
class SIPRFC2616Connection;
class SIPTransaction;

// What the SIP manager needs of the SIP endpoint of call control that owns
// it. The endpoint has a command thread of its own: the post operations queue
// work there and return at once; the rest are synchronous.
class SIPEndpointHandler {
public:
    virtual ~SIPEndpointHandler() = default;

    // The endpoint's settings; read on every use, valid for the manager's life.
    virtual const SIPEndpointConfig& getConfig() = 0;

    // Queues a received message ("TlcEndpointSIP_onNewSIPMessage", reference
    // added); the endpoint's thread hands it to SIPManager::onIncomingRequest
    // or onIncomingResponse.
    virtual void postNewSIPMessage(SIPMessage* message) = 0;
    // Queues a transaction's timer event that belongs to no call.
    virtual void postTransactionEvent(SIPTransaction* transaction, EvEvent* event) = 0;

    // Every call of the endpoint, each with a reference.
    virtual std::vector<UniRef<SIPCallHandler>> getCalls() = 0;

    // A stream connection went down: unregister the remote endpoints that
    // registered through it.
    virtual void onConnectionDropped(SIPRFC2616Connection* connection) = 0;

    // Registration clients: count, the one at an index and the one whose
    // address-of-record matches a URI (empty when none).
    virtual int getRegClientCount() = 0;
    virtual UniRef<SIPRegistrationClient> getRegClient(int index) = 0;
    virtual UniRef<SIPRegistrationClient> findRegClient(const URI& uri) = 0;
    // Synchronous: stores the state in the client (when given) and tells the
    // endpoint's listener.
    virtual void notifyRegistrationStatus(SIPRegistrationClient* client, int state, int detail,
                                          const UniStr& reason) = 0;
    // Queued to the endpoint's thread; server may be null.
    virtual void changeRegStatus(SIPRegistrationClient* client, int state,
                                 const DSocketAddr* server, const UniStr& reason) = 0;

    // The built-in registrar: whether it runs, and its registered remote
    // endpoints (each with a reference).
    virtual bool runsBuiltinRegistrar() = 0;
    virtual std::vector<UniRef<SIPRemoteEndpoint>> getRemoteEndpoints() = 0;

    // A received REGISTER outside any dialog, for the built-in registrar
    // (which answers it).
    virtual void handleIncomingRegister(SIPRequest* request) = 0;

    // --- registration, instant messages, subscriptions ---------------------------
    // The endpoint's list of registration clients: adds a client unless it is
    // listed (reference kept); removes one (reference released).
    virtual void addRegClient(SIPRegistrationClient* client) = 0;
    virtual void removeRegClient(SIPRegistrationClient* client) = 0;
    // A registrar moved the registration (301/302) to another server; the
    // endpoint's listener decides whether to register there.
    virtual void onRegistrationRedirect(const UniStr& host, int port) = 0;
    // A MESSAGE outside any dialog: true when a listener took the message.
    virtual bool onIncomingMessage(SIPRequest* request) = 0;
    // A service package (x-tavesh-presence and the service's JSON packages,
    // x-tavesh-conferencing among them) of a PUBLISH outside any dialog,
    // from the registrar or proxy this endpoint is registered through (the
    // manager has checked the sender), with the call it concerns or null.
    // Synchronous, on the thread that handles the request; true when a
    // listener took it.
    virtual bool onIncomingServerMessage(const UniStr& eventType, const UniBody& body,
                                         SIPCallHandler* call) {
        (void)eventType, (void)body, (void)call;
        return false;
    }
    // The endpoint's subscriptions, in order, each with a reference.
    virtual std::vector<UniRef<SIPSubscriptionHandler>> getSubscriptions() = 0;
    // A new SUBSCRIBE outside any dialog: the notifier subscription the
    // endpoint made for it (it is listed), or empty when the endpoint takes
    // no subscriptions (the SUBSCRIBE gets 501).
    virtual UniRef<SIPSubscriptionHandler> createNotifier(SIPMessage* subscribe) {
        (void)subscribe;
        return UniRef<SIPSubscriptionHandler>();
    }

    // --- incoming calls (dialog side) -------------------------------------------------
    // Creates the call of an incoming INVITE bound to its new server dialog,
    // replacing another call or not; the call, or empty when the endpoint
    // refuses (for example at its call limit).
    virtual UniRef<SIPCallHandler> createCall(SIPManagedDialog* dialog,
                                              SIPCallHandler* callToReplace) = 0;

    // The endpoint's listener for credentials and authentication results, or
    // null when there is none (configured credentials are used then).
    virtual SIPAuthListener* getAuthListener() { return nullptr; }

    // The endpoint's own TLS certificate (reference added), or null.
    virtual AuthCertificate* getTlsCertificate() = 0;
    // A new, unbound UDP socket for signalling (tunnelled when the endpoint
    // is configured for the HTTP tunnel); the caller owns the reference.
    virtual DSocketIP* createUdpSocket() = 0;
};
