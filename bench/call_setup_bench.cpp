// Call set-up time on 127.0.0.1, from asking for the call to the callee
// having the ACK (its call CONNECTED), with the INVITE-sent-to-ACK-received
// part as a counter: between two of our SIP endpoints
// (call control, G.711 audio, no SRTP), and between two baresip instances
// with the same codec as the standard to compare with. Each iteration is one
// call; the hang-up after it is not timed.
//
// baresip is started here with its own configuration in a scratch folder;
// without baresip installed its benchmark reports an error and ours still
// runs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/endpoint/TlcEpConfig.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "capability/CapSet.h"
#include "capability/CapabilityAudioG711.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/LoopbackEndpointConfig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// One call's application side: G.711 mu-law audio, answer when offered,
// the moment it went CONNECTED.
class BenchCall : public TlcCallListener {
public:
    explicit BenchCall(TlcCall* call) : call_(call) {}
    void onOffering(TlcCallStateMode) override { call_->answer(); }
    void onConnected(TlcCallStateMode) override {
        connectedAt = Clock::now();
        connected.store(true);
    }
    void onIdle(TlcCallStateMode) override { idle.store(true); }
    void onMediumCreated(TlcMedium* medium) override {
        if (medium->getMediumType() != TlcMedium::AUDIO) return;
        auto set = UniRef<CapSet>::adopt(new CapSet());
        Capability* cap = new CapabilityAudioG711U();
        set->add(cap);
        cap->release();
        medium->setInputCapSet(set.get());
        medium->setDirection(TlcMedium::DIR_RXTX);
    }

    std::atomic<bool> connected{false};
    std::atomic<bool> idle{false};
    Clock::time_point connectedAt;

private:
    TlcCall* const call_;
};

// The moments the SIP manager logged an INVITE going out and an ACK
// arriving (its one-line summaries at INFO).
class InviteAckClock : public UniAppender {
public:
    InviteAckClock() : logger_(UniLogger::getLogger("libquenbitsip.SIPManager")) {
        level_ = logger_->getLevel();
        logger_->setLevel(UniLogger::LEVEL_INFO);
        logger_->addAppender(this);
    }
    ~InviteAckClock() override {
        logger_->removeAppender(this);
        logger_->setLevel(level_);
    }
    void write(const UniLoggingEvent&, const char* line) override {
        const std::string text = line;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(mutex_);
        if (text.find("|INVITE|") != std::string::npos && text.find(" TX") != std::string::npos) {
            inviteSent_ = now;
        } else if (text.find("|ACK|") != std::string::npos &&
                   text.find("[received]") != std::string::npos) {
            ackReceived_ = now;
        }
    }
    // Seconds from the last INVITE sent to the last ACK received.
    double lastSeconds() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::chrono::duration<double>(ackReceived_ - inviteSent_).count();
    }

private:
    UniLogger* logger_;
    int level_;
    std::mutex mutex_;
    Clock::time_point inviteSent_;
    Clock::time_point ackReceived_;
};

class BenchSide : public TlcEndpointListener {
public:
    BenchSide(const char* name, int rtpMin, int rtpMax) : name_(name) {
        port_ = freeLoopbackPort();
        loopback_test::configureLoopbackEndpoint(config, name, port_, rtpMin, rtpMax);
        endpoint.setListener(this);
    }
    ~BenchSide() override {
        if (endpoint.isInitialized()) endpoint.uninit();
    }
    std::string uri() const { return "sip:" + name_ + "@127.0.0.1:" + std::to_string(port_); }

    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) override {
        auto listener = std::make_unique<BenchCall>(call);
        call->setListener(listener.get());
        std::lock_guard<std::mutex> guard(mutex);
        if (call->isIncoming()) calls.push_back(UniRef<TlcCall>(call));
        listeners.push_back(std::move(listener));
        return true;
    }
    BenchCall* latest() {
        std::lock_guard<std::mutex> guard(mutex);
        return listeners.empty() ? nullptr : listeners.back().get();
    }

    TlcEpConfig config;
    TlcEndpointSIP endpoint;
    std::mutex mutex;
    std::vector<UniRef<TlcCall>> calls;
    std::vector<std::unique_ptr<BenchCall>> listeners;

private:
    std::string name_;
    int port_ = 0;
};

void BM_CallSetupOurEndpoints(benchmark::State& state) {
    BenchSide alice("alice", 28300, 28349);
    BenchSide bob("bob", 28350, 28399);
    if (alice.endpoint.init(nullptr, alice.config, nullptr) != 0 ||
        bob.endpoint.init(nullptr, bob.config, nullptr) != 0) {
        state.SkipWithError("an endpoint did not start");
        return;
    }
    // Held by the logger; freed after the loop.
    auto* wire = new InviteAckClock();
    double wireSeconds = 0;
    for (auto _ : state) {
        const size_t before = bob.listeners.size();
        const auto start = Clock::now();
        UniRef<TlcCall> call = UniRef<TlcCall>::adopt(alice.endpoint.makeCall(
            bob.uri().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        BenchCall* callee = nullptr;
        const bool up = call && waitUntil([&] {
                            std::lock_guard<std::mutex> guard(bob.mutex);
                            if (bob.listeners.size() <= before) return false;
                            callee = bob.listeners.back().get();
                            return callee->connected.load();
                        });
        if (!up) {
            state.SkipWithError("the call did not connect");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(callee->connectedAt - start).count());
        wireSeconds += wire->lastSeconds();
        call->drop(TlcDropReason::UNDEFINED_REASON);
        waitUntil([&] { return callee->idle.load(); });
        BenchCall* caller = alice.latest();
        waitUntil([&] { return caller == nullptr || caller->idle.load(); });
        // The ended incoming call goes, as an application lets it go; held on,
        // every call's RTP sessions would stay and each set-up would grow the heap.
        std::vector<UniRef<TlcCall>> ended;
        {
            std::lock_guard<std::mutex> guard(bob.mutex);
            ended.swap(bob.calls);
        }
    }
    // makeCall to the callee CONNECTED is the timed span; INVITE sent to ACK
    // received (the wire part of it) is reported beside it.
    if (state.iterations() > 0) {
        state.counters["invite_to_ack_ms"] = 1000.0 * wireSeconds / state.iterations();
    }
    wire->release();
}
BENCHMARK(BM_CallSetupOurEndpoints)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_CallSetupBaresip(benchmark::State& state) {
    if (!BaresipPeer::available()) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    BaresipPeer::Settings settings;
    settings.sipTrace = false;
    settings.user = "alice";
    BaresipPeer alice(settings);
    settings.user = "bob";
    BaresipPeer bob(settings);
    if (!alice.start() || !bob.start()) {
        state.SkipWithError("baresip did not start");
        return;
    }
    int calls = 0;
    for (auto _ : state) {
        ++calls;
        const auto start = Clock::now();
        alice.dial(bob.uri());
        // baresip's callee reports the call established when the ACK came.
        if (!waitUntil([&] { return bob.established() >= calls; })) {
            state.SkipWithError("the call did not connect");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        alice.hangup();
        waitUntil([&] { return bob.ended() >= calls && alice.ended() >= calls; });
    }
}
BENCHMARK(BM_CallSetupBaresip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
