#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/object/UniRef.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "media/handler/CallEvents.h"
#include "testbed/FreePorts.h"
#include "testsupport/LoopbackEndpointConfig.h"

// A call event of line 0 as the fake core's trace writes it.
inline std::string lineZeroEvent(int event, int detail = 0) {
    return "event " + std::to_string(event) + " detail " + std::to_string(detail) +
           " line 0 text ''";
}

// One endpoint on loopback whose every call gets a CallHandler on line 0, as
// the line controller gives it one; Core is the fake core its calls report
// to, made over the side's trace.
template <class Core>
class LoopbackCallSide : public TlcEndpointListener {
public:
    LoopbackCallSide() {
        sipPort_ = loopback_test::freeSignalingPort();
        const int rtp = loopback_test::freeLoopbackPorts(8);
        loopback_test::configureLoopbackEndpoint(config_, "alice", sipPort_, rtp, rtp + 7);
        endpoint_.setListener(this);
    }
    ~LoopbackCallSide() override { stop(); }
    LoopbackCallSide(const LoopbackCallSide&) = delete;
    LoopbackCallSide& operator=(const LoopbackCallSide&) = delete;

    // The endpoint's configuration, to change before start().
    TlcEpConfig& endpointConfig() { return config_; }
    bool start() { return endpoint_.init(nullptr, config_, nullptr) == 0; }
    void stop() {
        if (endpoint_.isInitialized()) endpoint_.uninit();
    }
    std::string uri() const { return "sip:alice@127.0.0.1:" + std::to_string(sipPort_); }
    bool dial(const std::string& target) {
        TlcCall* call = endpoint_.makeCall(target.c_str(), "alice", nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        if (call == nullptr) return false;
        call->release();
        return true;
    }

    // Calls the far side, answers there and waits until both sides are
    // connected: "" then, else the step that did not happen. The call's
    // handlers are then handler() on each side.
    std::string connectTo(LoopbackCallSide& far, int waitMs = 5000) {
        if (!dial(far.uri())) return "the call could not be made";
        if (!far.trace.waitFor(lineZeroEvent(call_event::STATE_INCOMING), waitMs))
            return "no incoming call";
        const UniRef<CallHandler> answering = far.handler();
        if (!answering || !answering->answer(true)) return "the call could not be answered";
        if (!trace.waitFor(lineZeroEvent(call_event::STATE_CONNECTED), waitMs) ||
            !far.trace.waitFor(lineZeroEvent(call_event::STATE_CONNECTED), waitMs))
            return "the call did not connect";
        if (!handler()) return "the caller has no handler";
        return "";
    }

    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) override {
        // The handler keeps its creation reference until the call's idle.
        auto* created = new CallHandler(call, &line);
        std::lock_guard<std::mutex> guard(mutex_);
        handler_ = UniRef<CallHandler>(created);
        return true;
    }
    UniRef<CallHandler> handler() {
        std::lock_guard<std::mutex> guard(mutex_);
        return handler_;
    }
    void forgetHandler() {
        std::lock_guard<std::mutex> guard(mutex_);
        handler_.reset();
    }

    call_handler_fakes::Trace trace;
    Core core{trace};
    call_handler_fakes::FakeCallLine line{trace, &core};

private:
    TlcEpConfig config_;
    TlcEndpointSIP endpoint_;
    int sipPort_ = 0;
    std::mutex mutex_;
    UniRef<CallHandler> handler_;
};

// Hangs the call up from hangingUp's side, waits until both sides have
// released their handlers and lets go of the test's references to them and
// of the sides' own. Whatever else the test holds of the call (a medium
// handler, a relay in its path) is the test's to drop. True when both
// handlers were released in time.
template <class Core>
bool hangUpAndRelease(UniRef<CallHandler>& hangingUp, UniRef<CallHandler>& other,
                      LoopbackCallSide<Core>& a, LoopbackCallSide<Core>& b) {
    const bool dropped = hangingUp && hangingUp->dropCall(0);
    const bool released = dropped && a.trace.waitFor("releaseCallHandler", 5000) &&
                          b.trace.waitFor("releaseCallHandler", 5000);
    hangingUp.reset();
    other.reset();
    a.forgetHandler();
    b.forgetHandler();
    return released;
}
