#pragma once

// A small protocol of the endpoint tests' own: an endpoint whose protocol
// operations record what they were asked, a call that ends when told to, a
// subscription and a registration client without signalling, a listener that
// records its reports. Time runs on a ManualClock that uninit's polls move.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/container/UniBody.h"
#include "base/thread/UniThread.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "rtp/session/RtpEndpoint.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TraceLines.h"

namespace endpoint_fakes {

// Records lines under a lock; read by the tests.
using Trace = TraceLines;

// A call without signalling: dropping it ends it (DISCONNECTED, then IDLE),
// unless the test made it stubborn; then it ends when the test says so.
class FakeCall : public TlcCall {
public:
    // The trace is shared, so that a call outliving its endpoint still has it.
    FakeCall(TlcEndpoint* endpoint, std::shared_ptr<Trace> trace, MillisecondClock* clock)
        : TlcCall(endpoint, -1, -1, clock), trace_(std::move(trace)) {
        // Held for the call's whole life, as media hold it through their sessions.
        rtpEndpoint_ = UniRef<RtpEndpoint>::adopt(endpoint->getRtpEndpoint());
    }
    ~FakeCall() override {
        // The call thread stops before this part of the object goes, so no
        // context of it runs against a half-destroyed call.
        shutdownCall();
        // Uses the RTP endpoint after the endpoint has let its own reference go.
        if (rtpEndpoint_) (void)rtpEndpoint_->getSessionCount();
        destroyed.fetch_add(1);
    }

    UniStr getDialogId() const override { return UniStr("dialog"); }
    UniStr getLocalUri() const override { return UniStr("sip:local@127.0.0.1"); }
    UniStr getRemoteUri() const override { return UniStr("sip:remote@127.0.0.1"); }
    Negotiator* createNegotiator(int, int, int, int, int, int, int) override { return nullptr; }
    void doAnswer(const UniStr&, const TlcAliasList*) override {}
    void doDrop() override {
        trace_->add("doDrop " + std::to_string(static_cast<int>(getDropReason())));
        if (!stubborn.load()) end();
    }
    void doRedirect(const UniStr&) override {}
    void doTransfer(const UniStr&, TlcCall*) override {}
    void doRing() override {}
    void sendCapabilities() override {}
    void doSendZIVORequest(const UniStr&) override {}
    void doSendUserInput(const UniStr&) override {}
    bool isMessageAllowedByPeer() const override { return true; }
    void startDirectMediaPathProcedure(MethodContext&) override {}
    TlcMedium* createMedium(int) override { return nullptr; }
    void executeMethod(MethodContext&) override {}
    void checkSDPChange() override {}

    // Ends the call as its signalling would: DISCONNECTED, then IDLE.
    void end() {
        handleStateChanged(TlcCallState::DISCONNECTED, TlcCallStateMode::DISCONNECTED_LOCAL,
                           UniStr());
        handleStateChanged(TlcCallState::IDLE, static_cast<TlcCallStateMode>(0), UniStr());
    }

    std::atomic<bool> stubborn{false};
    static inline std::atomic<int> destroyed{0};

private:
    std::shared_ptr<Trace> trace_;
    UniRef<RtpEndpoint> rtpEndpoint_;
};

class FakeSubscription : public TlcSubscription {
public:
    FakeSubscription(TlcEndpoint* endpoint, int32_t role, const UniStr& localUri,
                     const UniStr& remoteUri, const UniStr& event, Trace& trace)
        : TlcSubscription(endpoint, role, localUri, remoteUri, event), trace_(trace) {}

    std::atomic<bool> acceptSubscribe{true};

protected:
    bool doSubscribe(int32_t seconds) override {
        trace_.add("doSubscribe " + std::to_string(seconds));
        return acceptSubscribe.load();
    }
    bool doUnsubscribe(int32_t reason) override {
        trace_.add("doUnsubscribe " + std::to_string(reason));
        return true;
    }
    void doNotify() override { trace_.add("doNotify " + std::to_string(getPresenceStatus())); }
    void onStateChanged(int32_t state, int32_t reason) override {
        trace_.add("onStateChanged " + std::to_string(state) + " " + std::to_string(reason));
    }

private:
    Trace& trace_;
};

class FakeRegClient : public TlcRegClientLocal {
public:
    explicit FakeRegClient(TlcEndpoint* endpoint) : TlcRegClientLocal(endpoint) {}
    void onEvent(EvEvent*) override { expiries.fetch_add(1); }
    std::atomic<int> expiries{0};

protected:
    ~FakeRegClient() override { deleteTimer(); }
};

class FakeEndpoint : public TlcEndpoint {
public:
    explicit FakeEndpoint(ManualClock& clock, int protocol = PROTOCOL_SIP)
        : TlcEndpoint(protocol, &clock), clock_(clock) {}
    ~FakeEndpoint() override = default;

    std::shared_ptr<Trace> traceHolder = std::make_shared<Trace>();
    Trace& trace = *traceHolder;
    std::atomic<bool> createCalls{true};
    std::atomic<bool> bindCalls{true};
    std::atomic<bool> registerOk{true};
    std::atomic<bool> stubbornCalls{false};
    // A registration that never completes: unregistering leaves the client
    // UNREGISTERING.
    std::atomic<bool> stuckUnregister{false};
    std::atomic<bool> realRtpEndpoint{false};
    std::function<void()> onPollSleep;

    using TlcEndpoint::getEndpointMutex;

protected:
    bool doRegister(TlcRegClient* client) override {
        trace.add("doRegister");
        if (registerOk.load()) client->setState(TlcRegClient::REGISTERING);
        return registerOk.load();
    }
    bool doUnregister(TlcRegClient* client) override {
        trace.add("doUnregister");
        client->setState(stuckUnregister.load() ? TlcRegClient::UNREGISTERING
                                                : TlcRegClient::UNREGISTERED);
        return registerOk.load();
    }
    TlcRegClient* lookupRegClient(const UniStr&) override { return nullptr; }
    TlcCall* newCall(void*, TlcCall*, TlcCall*) override {
        if (!createCalls.load()) return nullptr;
        auto* call = new FakeCall(this, traceHolder, getClock());
        call->stubborn.store(stubbornCalls.load());
        return call;
    }
    bool bindIncomingCall(TlcCall*, void*) override { return bindCalls.load(); }
    bool doStartCall(TlcCall*, const UniStr& destination, const UniStr& callerDisplay,
                     const UniStr& calledDisplay, const UniStr& userUser) override {
        trace.add(std::string("doStartCall ") + destination.c_str() + "|" + callerDisplay.c_str() +
                  "|" + calledDisplay.c_str() + "|" + userUser.c_str());
        return true;
    }
    TlcSubscription* newSubscription(int role, const UniStr& localUri, const UniStr& remoteUri,
                                     const UniStr& event) override {
        return new FakeSubscription(this, role, localUri, remoteUri, event, trace);
    }
    int protocolInit(void*, const TlcEpConfig&) override {
        trace.add("protocolInit");
        return 0;
    }
    int protocolUninit() override {
        trace.add("protocolUninit");
        return 0;
    }
    RtpEndpoint* createRtpEndpoint() override {
        return realRtpEndpoint.load() ? TlcEndpoint::createRtpEndpoint() : nullptr;
    }
    void doChangeLocalPresenceStatus(TlcRegClient*, int status, const UniStr& note) override {
        trace.add("doChangeLocalPresenceStatus " + std::to_string(status) + " " + note.c_str());
    }
    void doUnregisterFromGatekeeper(TlcRegClient*, int reason) override {
        trace.add("doUnregisterFromGatekeeper " + std::to_string(reason));
    }
    void doSendPresenceNotification(const UniStr& a, const UniStr& b, const UniStr& c) override {
        trace.add(std::string("doSendPresenceNotification ") + a.c_str() + b.c_str() + c.c_str());
    }
    bool doSendPublish(const UniStr& destination, const UniStr& eventType, const UniBody& body,
                       TlcCall* call) override {
        trace.add(std::string("doSendPublish ") + destination.c_str() + "|" + eventType.c_str() +
                  "|" + body.getContentType().c_str() + "|" + body.getContent().c_str() + "|" +
                  (call != nullptr ? "call" : "nocall"));
        return true;
    }
    void executeMethod(MethodContext& context) override {
        trace.add("executeMethod " + std::to_string(context.id));
    }
    // Fake time passes by the poll; a short real pause lets the threads work.
    void pollSleep(int ms) override {
        clock_.advance(static_cast<uint32_t>(ms));
        if (onPollSleep) onPollSleep();
        UniThread::sleepMs(1);
    }

private:
    ManualClock& clock_;
};

// Records the reports; accepts calls unless told otherwise.
class RecordingListener : public TlcEndpointListener {
public:
    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> params) override {
        trace.add(std::string("onNewCall ") + (params ? "params" : "noparams"));
        if (onNewCallHook) onNewCallHook(call);
        return acceptCalls.load();
    }
    int onChangeRegStatus(TlcRegClient*, int state, const DSocketAddr* server,
                          const UniStr& verbose) override {
        trace.add("onChangeRegStatus " + std::to_string(state) + " " +
                  (server != nullptr ? server->toString().c_str() : "none") + " " +
                  verbose.c_str());
        return 0;
    }
    void onSubscriptionStateChanged(TlcSubscription* subscription) override {
        trace.add("onSubscriptionStateChanged " + std::to_string(subscription->getState()) + " " +
                  std::to_string(subscription->getReason()));
        if (onSubscriptionHook) onSubscriptionHook(subscription);
    }
    void onXmppInstantMessage(TlcXmppPayload* payload) override {
        trace.add(std::string("onXmppInstantMessage ") + (payload ? "payload" : "null"));
    }
    void onXmppParticipantsChanged(TlcXmppPayload* payload) override {
        trace.add(std::string("onXmppParticipantsChanged ") + (payload ? "payload" : "null"));
    }

    Trace trace;
    std::atomic<bool> acceptCalls{true};
    std::function<void(TlcCall*)> onNewCallHook;
    std::function<void(TlcSubscription*)> onSubscriptionHook;
};

}  // namespace endpoint_fakes
