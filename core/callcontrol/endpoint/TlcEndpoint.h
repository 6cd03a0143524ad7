#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/container/TUniVector.h"
#include "base/event/EvEventListener.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/time/MillisecondClock.h"
#include "callcontrol/call/TlcCallHost.h"
#include "callcontrol/call/TlcCallTypes.h"
#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcDtlsCertificate.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/method/MethodContext.h"
#include "callcontrol/method/MethodQueue.h"

class AuthCertificate;
class DSocketAddr;
class RtpEndpoint;
class TlcCall;
class TlcGatekeeper;
class TlcRegClient;
class TlcSubscription;
class UniBody;
class UniLogger;
class UniTimer;

// The protocol-independent base of a call-control endpoint (one per signalling
// protocol: SIP, playback). It keeps its own copy of the configuration, the
// lists of calls, registration clients and subscriptions, the RTP endpoint
// from which media take their ports, and 1 to 20 threads "TlcEpH_<protocol>_<i>"
// that share one queue of method contexts.
//
// Public operations that change state queue a context and return; the change
// happens on an endpoint thread, which reports to the listener. Commands taken
// by different threads may run at the same time.
//
// Locks: endpointMutex_ (recursive) guards the call list, the subscription
// list and the RTP endpoint; it is held while the protocol creates and binds a
// call (newCall, bindIncomingCall run under it). The registration clients have
// their vector's own lock. The listener is never called with either held.
//
// Time: the clock seam given at construction (null = monotonic) stamps the
// queue, times the uninit give-ups and the subscriptions' remaining time.
//
// uninit() and the destructor run on the application's thread, never on an
// endpoint thread.
class TlcEndpoint : public MethodContextExecutor, public EvEventListener, public TlcCallHost {
public:
    static constexpr int PROTOCOL_SIP = 1;
    static constexpr int PROTOCOL_EMU = 2;
    static constexpr int kMaxThreads = TlcEpConfig::kMaxThreads;
    static constexpr int kMaxListEntries = 128;
    static constexpr int kSubscriptionsPeriodMs = 500;
    // uninit waits this long for calls to end (then detaches those left), and as long again for
    // registrations; it polls every kCallPollMs / kRegistrationPollMs.
    static constexpr uint32_t kCallsGiveUpMs = 2001;
    static constexpr uint32_t kRegistrationsGiveUpMs = 2000;
    static constexpr int kCallPollMs = 100;
    static constexpr int kRegistrationPollMs = 10;
    static constexpr int kThreadPriority = 3;
    static constexpr int kThreadStackKB = 512;

    TlcEndpoint(int protocol, MillisecondClock* clock = nullptr);
    // Stops the threads if any remain, runs queued disposals and discards the
    // other queued contexts, detaches and releases the calls still listed (a
    // call nobody else holds is destroyed, which stops its thread), releases
    // subscriptions and registration clients.
    ~TlcEndpoint() override;

    TlcEndpoint(const TlcEndpoint&) = delete;
    TlcEndpoint& operator=(const TlcEndpoint&) = delete;

    // ---- Set-up ---------------------------------------------------------------
    virtual bool isReady() const { return true; }
    // "SIP_0x...", "EMU_0x..." or "?_0x...": the start of every log line.
    const char* getName() const { return name_.c_str(); }
    void setListener(TlcEndpointListener* listener) { listener_.store(listener); }
    TlcEndpointListener* getListener() const { return listener_.load(); }
    // 0 on success (the protocol's result). arg is handed to protocolInit.
    int init(void* arg, const TlcEpConfig& config, TlcGatekeeper* registrar);
    int uninit();
    bool isUninitializing() const { return uninitializing_.load(std::memory_order_acquire); }
    bool isInitialized() const { return config_ != nullptr; }

    // ---- Calls ----------------------------------------------------------------
    // The new outgoing call (the caller's reference) or null. Null texts: the
    // configured SIP alias for the caller, empty for the called display. Empty
    // alias lists are not applied. A call made for a parentCall is never
    // refused by the call limit.
    TlcCall* makeCall(const char* calledID, const char* displayStrCaller,
                      const char* displayStrCalled, const char* userUser,
                      const TlcAliasList* localAliases, const TlcAliasList* remoteAliases,
                      std::unique_ptr<TlcCallAppParams> callParams, TlcCall* parentCall);
    // A new incoming call for the protocol's signalling object (the caller's
    // reference), or null (over the limit, uninitialising, refused by the
    // protocol).
    TlcCall* createCall(void* signalling, TlcCall* replacedCall);
    // Queues the disposal of a call (its thread calls this when it ends).
    void disposeCall(TlcCall* call) override;
    // Asks every listed call to drop; the number of calls.
    int dropAllCalls(TlcDropReason reason, const UniStr& text);
    std::vector<UniRef<TlcCall>> getCalls() const;
    TlcCall* getCall(int index) const;  // reference added, or null
    int getCallCount() const;
    bool hasCall(TlcCall* call) const;
    // Removes every occurrence without releasing (the call's destructor).
    void removeCall(TlcCall* call) override;
    // The call thread's start of an outgoing call: resolves the destination
    // through the registrar and asks the protocol at once.
    bool startCall(TlcCall* call, const UniStr& destination, const UniStr& callerDisplay,
                   const UniStr& calledDisplay, const UniStr& userUser) override;

    // ---- Registration -----------------------------------------------------------
    void addRegClient(TlcRegClient* regClient);
    void removeRegClient(TlcRegClient* regClient);
    TlcRegClient* getRegClient(int index) const;  // reference added, or null
    int getRegClientCount() const;
    // The client of a signalling address (reference added), or null.
    virtual TlcRegClient* findRegClient(const UniStr& address);
    void gkRegister(TlcRegClient* regClient);
    void gkUnregister(TlcRegClient* regClient);
    void changeRegStatus(TlcRegClient* regClient, int state, const DSocketAddr* serverAddress,
                         const UniStr& reason);
    void notifyRegistrationStatus(TlcRegClient* regClient, int state,
                                  const DSocketAddr* serverAddress, const UniStr& reason);
    void changeLocalPresenceStatus(TlcRegClient* regClient, int status, const UniStr& note);
    // remoteRegClient: a remote endpoint's registration with the built-in registrar.
    void unregisterFromGatekeeper(TlcRegClient* remoteRegClient, int reason);

    // ---- Subscriptions, publications, messages ---------------------------------
    void subscribe(const UniStr& target, const UniStr& event, int expirySeconds, bool autoRefresh);
    void unsubscribe(const UniStr& target, const UniStr& event, int role);
    // The caller's reference, or null (protocol failure or listener refusal).
    TlcSubscription* createSubscription(int role, const UniStr& localUri, const UniStr& remoteUri,
                                        const UniStr& event);
    TlcSubscription* findSubscription(const UniStr& target, const UniStr& event, int role) const;
    std::vector<UniRef<TlcSubscription>> getSubscriptions() const;
    void notifySubscriptionState(TlcSubscription* subscription);
    // False (nothing queued) when call is given and is not one of this endpoint's.
    bool sendPublish(const UniStr& destination, const UniStr& eventType, const UniBody& body,
                     TlcCall* call);
    // The protocol's publication at once, on the caller's thread (a call
    // thread's TlcCall_SendPublish); the protocol's result.
    bool publishNow(const UniStr& destination, const UniStr& eventType, const UniBody& body,
                    TlcCall* call) override {
        return doSendPublish(destination, eventType, body, call);
    }
    void sendPresenceNotification(const UniStr& text1, const UniStr& text2, const UniStr& text3);
    bool forwardServerMessage(const UniStr& eventType, const UniStr& contentType,
                              const UniBody& body, TlcCall* call);
    // The chat subsystem's commands (ids 73 to 77).
    void postXmppSupportChange(bool supported, const UniStr* failureReason);
    void postXmppPayload(int32_t id, std::unique_ptr<TlcXmppPayload> payload);
    // The destination, or the contact of the registrar's remote endpoint for it.
    virtual UniStr resolveGkDestination(const UniStr& destination);

    // ---- Resources ----------------------------------------------------------------
    RtpEndpoint* getRtpEndpoint() const override;  // reference added, or null
    AuthCertificate* getCertificate() const;       // reference added, or null
    void setCertificate(AuthCertificate* certificate);
    // The certificate this endpoint's DTLS-SRTP calls present (reference
    // added, or null when none could be made): the configured one
    // (setCertificate) when there is one, else the endpoint's own self-signed
    // certificate, made once (started by init) and kept until the
    // configuration asks for another key kind or common name.
    AuthCertificate* getDtlsCertificate();
    // Certificates the endpoint made for DTLS-SRTP so far.
    int getDtlsCertificatesMade() const { return dtlsCertificate_.getMadeCount(); }
    int getProtocol() const { return protocol_; }
    int getProtocolKind() const;
    const char* getProtocolLabel() const override { return protocolName(protocol_, false); }
    const char* getImplementationName() const;
    // "sip"/"SIP", "emu"/"EMU", else "?".
    static const char* protocolName(int protocol, bool lowerCase);
    MillisecondClock* getClock() const override { return clock_; }
    UniLogger* getLogger() const { return logger_; }
    TlcGatekeeper* getRegistrar() const { return registrar_; }
    // The endpoint's copy of the configuration; null before the first init.
    const TlcEpConfig* getConfig() const override { return config_.get(); }
    TlcEndpoint* asEndpoint() override { return this; }

    // Configuration accessors on the copy: before init the getters give 0
    // (getMaxCalls 1) and the setters false.
    int getMaxRateRx() const;
    int getMaxRateTx() const;
    bool setMaxRateRx(int bps);
    bool setMaxRateTx(int bps);
    int getRtpPortMin() const;
    int getRtpPortMax() const;
    bool setRtpPortMin(int port);
    bool setRtpPortMax(int port);
    int getCallControlPortMin() const;
    int getCallControlPortMax() const;
    bool setCallControlPortMin(int port);
    bool setCallControlPortMax(int port);
    int getDiffServ() const;
    bool setDiffServ(int value);
    int getMaxCalls() const;

    // The entries of the configuration's semicolon lists (list 1 or 2) as split
    // at init; null at or past the count.
    const char* getListEntry(int list, int index) const;
    int getListEntryCount(int list) const;

    // ---- The queue -------------------------------------------------------------------
    // Any thread; the endpoint owns the context from here on. Null is ignored.
    void postMethodContext(MethodContext* context);
    // A new context of the id carrying args, posted as above.
    void postMethodContext(int32_t id, std::unique_ptr<MethodArgs> args);
    int getQueueSize() const { return queue_.size(); }
    int getThreadCount() const { return threads_.getThreadCount(); }
    std::vector<std::string> getThreadNames() const { return threads_.getThreadNames(); }
    bool isEndpointThread() const { return threads_.isCurrentThreadOne(); }

    // MethodContextExecutor: the dispatcher; frees the context.
    void executeMethodContext(MethodContext* context) final;
    // EvEventListener: the subscriptions timer.
    void onEvent(EvEvent* event) override;

    // Runs the subscription check of one timer tick now, on the caller's thread.
    void checkSubscriptions();

protected:
    // ---- The protocol ----------------------------------------------------------------
    virtual bool doRegister(TlcRegClient* regClient) = 0;
    virtual bool doUnregister(TlcRegClient* regClient) = 0;
    virtual TlcRegClient* lookupRegClient(const UniStr& address) = 0;
    // A new call of the protocol (one reference for the caller), not started.
    virtual TlcCall* newCall(void* signalling, TlcCall* parentCall, TlcCall* replacedCall) = 0;
    virtual bool bindIncomingCall(TlcCall* call, void* signalling) = 0;
    virtual bool doStartCall(TlcCall* call, const UniStr& destination, const UniStr& callerDisplay,
                             const UniStr& calledDisplay, const UniStr& userUser) = 0;
    // A new subscription (one reference for the caller), or null.
    virtual TlcSubscription* newSubscription(int role, const UniStr& localUri,
                                             const UniStr& remoteUri, const UniStr& event) = 0;
    virtual int protocolInit(void* arg, const TlcEpConfig& config) = 0;
    virtual int protocolUninit() = 0;
    // The RTP endpoint from the configuration copy (one reference), or null.
    virtual RtpEndpoint* createRtpEndpoint();
    virtual void doChangeLocalPresenceStatus(TlcRegClient* regClient, int status,
                                             const UniStr& note) = 0;
    virtual void doUnregisterFromGatekeeper(TlcRegClient* remoteRegClient, int reason) = 0;
    virtual UniStr normalizeDestination(const UniStr& text) { return text; }
    virtual void doSendPresenceNotification(const UniStr& text1, const UniStr& text2,
                                            const UniStr& text3) = 0;
    virtual bool doSendPublish(const UniStr& destination, const UniStr& eventType,
                               const UniBody& body, TlcCall* call) = 0;
    // Ids the base does not handle; must not free the context.
    virtual void executeMethod(MethodContext& context) = 0;

    // What the registrar knows of a destination: the base knows nothing.
    struct GkDestination {
        bool found = false;
        bool pdc = false;
        UniStr contact;
        const void* remoteEndpoint = nullptr;
        UniStr details;
    };
    virtual GkDestination lookupGkDestination(const UniStr& destination);

    // uninit's pause between polls; tests move their clock here.
    virtual void pollSleep(int ms);

    UniMutex& getEndpointMutex() const { return endpointMutex_; }
    // Stops the queue threads now: a protocol's destructor calls it before
    // its part of the object goes, so that no thread runs a protocol
    // operation of a half-destroyed endpoint (the base destructor's own stop
    // then finds nothing to do).
    void stopQueueThreads();

private:
    void splitLists();
    TlcDtlsCertificate::Params dtlsCertificateParams() const;
    void releaseRegClients();
    // Moves the listed calls out of the list and detaches each from this
    // endpoint; the list's references are kept in detachedCalls_.
    void detachRemainingCalls();
    void releaseDetachedCalls();
    void clearCallList();
    void executeMakeCall(MethodContext& context);
    void executeDisposeCall(MethodContext& context);
    void executeRegistration(MethodContext& context);
    void executeChangeRegStatus(MethodContext& context);
    void executeSubscribe(MethodContext& context);
    void executeUnsubscribe(MethodContext& context);
    void executeSendPublish(MethodContext& context);
    void executeXmppSupportChange(MethodContext& context);
    void executeXmppPayload(MethodContext& context);
    std::vector<std::string> threadNamesFor(int count) const;

    const int protocol_;
    MillisecondClock* const clock_;
    UniLogger* const logger_;
    std::string name_;
    std::atomic<bool> uninitializing_{false};
    std::atomic<TlcEndpointListener*> listener_{nullptr};
    std::unique_ptr<TlcEpConfig> config_;  // written by init on the application's thread
    std::vector<std::string> lists_[2];
    mutable UniMutex endpointMutex_;
    TUniVector<TlcCall*> calls_;                  // one reference each; endpointMutex_
    std::vector<TlcCall*> detachedCalls_;         // given up at uninit; one reference each
    TUniVector<TlcRegClient*, true> regClients_;  // one reference each; own lock
    TUniVector<TlcSubscription*> subscriptions_;  // one reference each; endpointMutex_
    RtpEndpoint* rtpEndpoint_ = nullptr;          // one reference; endpointMutex_
    TlcGatekeeper* registrar_ = nullptr;
    mutable std::mutex certificateMutex_;
    UniRef<AuthCertificate> certificate_;
    TlcDtlsCertificate dtlsCertificate_;
    MethodQueue queue_;
    MethodQueueThreads threads_;
    std::unique_ptr<UniTimer> subscriptionsTimer_;
};
