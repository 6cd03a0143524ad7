#pragma once

#include <memory>

#include "base/text/UniStr.h"

class DSocketAddr;
class TlcCall;
class TlcRegClient;
class TlcSubscription;
class UniBody;

// What the application hands along with an outgoing call (makeCall) to its own
// onNewCall; call control only carries it. The listener takes it over.
class TlcCallAppParams {
public:
    virtual ~TlcCallAppParams() = default;
};

// A chat-subsystem payload that the endpoint only forwards (ids 74 to 77).
class TlcXmppPayload {
public:
    virtual ~TlcXmppPayload() = default;
};

// The endpoint's reports to the application (its endpoint handler).
//
// Threads: reports run on endpoint threads (several may run at once when the
// endpoint has more than one thread), except where a protocol says otherwise
// (credentials and server messages come on the SIP stack's threads). No
// report is made while the endpoint's mutex is held, so a listener may call
// back into the endpoint (makeCall, getCalls, subscribe ...) from inside one.
class TlcEndpointListener {
public:
    virtual ~TlcEndpointListener() = default;

    // A registration client changed state; serverAddress may be null.
    virtual int onChangeRegStatus(TlcRegClient* regClient, int state,
                                  const DSocketAddr* serverAddress, const UniStr& verboseMsg) {
        (void)regClient, (void)state, (void)serverAddress, (void)verboseMsg;
        return 0;
    }
    // A created call (incoming or outgoing) is about to start; false refuses
    // it. callParams: what makeCall was given (null for incoming calls).
    virtual bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> callParams) = 0;
    // A subscription object was created; false refuses it. The default
    // accepts, and first answers a presence notifier with "open"/"online".
    virtual bool onSubscriptionRequest(TlcSubscription* subscription);
    // A subscription changed state or presence.
    virtual void onSubscriptionStateChanged(TlcSubscription* subscription) { (void)subscription; }
    // The protocol needs credentials for a realm: fill the three texts and
    // return true. May block the calling (protocol) thread until the user answers.
    virtual bool onCredentialsRequest(const UniStr& realm, UniStr& user, UniStr& password,
                                      UniStr& domain) {
        (void)realm, (void)user, (void)password, (void)domain;
        return false;
    }
    // True when this listener answers the protocol's credentials requests
    // (onCredentialsRequest, onCredentialsVerified); false leaves the
    // protocol to answer with the configured account.
    virtual bool answersCredentials() const { return false; }
    virtual bool onCredentialsVerified(const UniStr& realm, bool accepted) {
        (void)realm, (void)accepted;
        return false;
    }
    virtual void onRegistrationRedirect(const UniStr& host, int port) { (void)host, (void)port; }
    // Reserved: never called.
    virtual void onReserved() {}
    virtual void onXmppPresenceNotification(TlcXmppPayload* payload) { (void)payload; }
    // A server publication arrived; the default accepts it.
    virtual bool onServerMessage(const UniStr& eventType, const UniStr& contentType,
                                 const UniBody& body, TlcCall* call) {
        (void)eventType, (void)contentType, (void)body, (void)call;
        return true;
    }
    virtual void onXmppInstantMessage(TlcXmppPayload* payload) { (void)payload; }
    virtual void onXmppConversationsChanged(TlcXmppPayload* payload) { (void)payload; }
    virtual void onXmppParticipantsChanged(TlcXmppPayload* payload) { (void)payload; }
};
