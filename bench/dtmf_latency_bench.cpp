// Telephone-event (RFC 4733) DTMF latency on 127.0.0.1: the time from the
// send call of one key to the far end reporting that key, ours against
// baresip's, in one run. Both pairs talk G.711 mu-law with 20 ms packets and
// plain RTP, audio flowing both ways, and send the key as telephone events
// in the audio stream.
//
// Ours: two of our SIP endpoints, each call with its call handler (in-call
// controls, medium handlers) as a line gives one, without audio devices
// (each audio handler's own renderer paces its packets); the caller's
// CallControls::sendDtmf (out of band) to the callee's call handler logging
// the key it received from its telephone-event handler.
// baresip's: two instances, the caller's sine tone as microphone; a key
// written to the caller's console to the callee printing "received event".
//
// Each key is sent at a random point of the 20 ms packet interval (the same
// seeded series of delays for both pairs), once the previous key has ended
// on both sides; both far ends are polled the same way (every 100 us: our
// callee's log lines, baresip's output file). One call per pair carries
// every key: 3 runs of 24 keys each.
//
// Where the time goes: a packet socket on the loopback interface stamps the
// event's first packet (a 16-byte RTP packet with the marker bit) as the
// kernel receives it, which splits each latency into the sender's part (the
// send call to the packet) and the receiver's (the packet to the report).
// Without CAP_NET_RAW the split is left out.
//
// Summary: the median, the 10th and 90th percentiles over all keys of each
// pair, the medians of the two parts, and the ratio of the medians (goal:
// ours at most 1.2x baresip's).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "LoopbackWire.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "calls/controls/CallControls.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandlerA.h"
#include "testsupport/BaresipPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;
constexpr int kKeysPerRun = 24;
constexpr int kRuns = 3;
constexpr int kPacketMs = 20;
const std::string kKeys = "0123456789*#";

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(share * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double realtimeSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The first telephone-event packet after arm(), as the loopback interface
// receives it: seconds on the kernel's (real-time) clock.
class EventWire {
public:
    bool valid() const { return wire_.valid(); }
    void arm() {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = true;
        stamp_ = -1;
    }
    // Negative until the packet was seen.
    double stamp() {
        std::lock_guard<std::mutex> guard(mutex_);
        return stamp_;
    }

private:
    void take(const unsigned char* packet, size_t length, double at) {
        const size_t ipHeader = static_cast<size_t>(packet[0] & 0x0F) * 4;
        if (length < ipHeader + 8 + 16) return;
        const unsigned char* rtp = packet + ipHeader + 8;
        // RTP version 2, the marker of an event's first packet.
        if ((rtp[0] >> 6) != 2 || (rtp[1] & 0x80) == 0) return;
        std::lock_guard<std::mutex> guard(mutex_);
        if (armed_) {
            stamp_ = at;
            armed_ = false;
        }
    }

    std::mutex mutex_;
    bool armed_ = false;
    double stamp_ = -1;
    // Last: its reader thread stops before the state it feeds goes. The
    // kernel keeps only UDP datagrams of 16 bytes (an RTP header and an
    // event): classic BPF over the IPv4 header, then the UDP length.
    LoopbackWire wire_{
        [this](const unsigned char* packet, size_t length, double at) { take(packet, length, at); },
        {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 17, 0, 4),
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 8 + 16, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
            BPF_STMT(BPF_RET | BPF_K, 0),
        }};
};

// One key's times: the whole latency, and its parts when the wire stamp came.
struct KeyTimes {
    std::vector<double> total;
    std::vector<double> toWire;
    std::vector<double> fromWire;
};

// Every key of a pair: 0 ours, 1 baresip, 2 baresip without its jitter
// buffer.
KeyTimes& samples(int pair) {
    static KeyTimes kept[3];
    return kept[pair];
}

// Times one key: send() makes the send call, reported() tells when the far
// end has told it. False (and the benchmark skipped) when either fails.
bool timeKey(benchmark::State& state, EventWire& wire, KeyTimes& run,
             const std::function<bool()>& send, const std::function<bool()>& reported) {
    wire.arm();
    const Clock::time_point start = Clock::now();
    const double startWall = realtimeSeconds();
    if (!send()) {
        state.SkipWithError("the key was not sent");
        return false;
    }
    if (!waitUntil(reported)) {
        state.SkipWithError("the far end reported no key");
        return false;
    }
    const double ms = msSince(start);
    const double endWall = realtimeSeconds();
    state.SetIterationTime(ms / 1000.0);
    run.total.push_back(ms);
    // The capture's reader may take the packet after the far end took it.
    double stamp = -1;
    if (wire.valid()) waitUntil([&] { return (stamp = wire.stamp()) >= 0; }, 200);
    if (stamp >= startWall && stamp <= endWall) {
        run.toWire.push_back(1000.0 * (stamp - startWall));
        run.fromWire.push_back(1000.0 * (endWall - stamp));
    }
    return true;
}

// The delays before each key, the same series for both pairs: a point of
// the packet interval, so that the send calls fall anywhere in it.
class Phases {
public:
    void sleep() { std::this_thread::sleep_for(std::chrono::microseconds(spread_(random_))); }

private:
    std::mt19937 random_{2833};
    std::uniform_int_distribution<int> spread_{0, kPacketMs * 1000 - 1};
};

void keepRun(benchmark::State& state, const KeyTimes& run, int pair) {
    KeyTimes& all = samples(pair);
    all.total.insert(all.total.end(), run.total.begin(), run.total.end());
    all.toWire.insert(all.toWire.end(), run.toWire.begin(), run.toWire.end());
    all.fromWire.insert(all.fromWire.end(), run.fromWire.begin(), run.fromWire.end());
    state.counters["median_ms"] = percentile(run.total, 0.5);
    state.counters["p90_ms"] = percentile(run.total, 0.9);
    if (!run.toWire.empty()) {
        state.counters["to_wire_ms"] = percentile(run.toWire, 0.5);
        state.counters["from_wire_ms"] = percentile(run.fromWire, 0.5);
    }
}

// Counts the keys our callee's call handler reports, as it logs them.
class ReceivedKeys : public UniAppender {
public:
    void write(const UniLoggingEvent&, const char* line) override {
        if (std::string(line).find("[RFC2833] Received user input ") != std::string::npos)
            count.fetch_add(1);
    }
    std::atomic<int> count{0};
};

class Side : public LoopbackCallSide<call_handler_fakes::FakeCallCore> {
public:
    Side() {
        CfgParams cfg;
        cfg.capClassesRxPreference = cfg.capClassesTxPreference = Capability::TYPE_G711U;
        cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = Capability::TYPE_G711U;
        core.cfg = cfg;
    }
};

void BM_DtmfLatencyOurEndpoints(benchmark::State& state) {
    UniLogger* trace = UniLogger::getLogger("CallTrace");
    const int level = trace->getLevel();
    trace->setLevel(UniLogger::LEVEL_INFO);
    auto* keys = new ReceivedKeys;
    trace->addAppender(keys);
    const auto restore = [&] {
        trace->removeAppender(keys);
        trace->setLevel(level);
        keys->release();
    };
    {
        Side alice;
        Side bob;
        std::string why = alice.start() && bob.start() ? alice.connectTo(bob) : "no endpoint";
        UniRef<CallHandler> caller = alice.handler();
        UniRef<RFC2833Handler> events;
        if (why.empty()) {
            const UniRef<MediumHandlerA> audio = UniRef<MediumHandlerA>::adopt(
                static_cast<MediumHandlerA*>(caller->getMediumHandlerA()));
            events = UniRef<RFC2833Handler>::adopt(caller->getControls().getRFC2833Handler());
            if (!audio || !events || !waitUntil([&] {
                    return audio->getPacketsSent() > 10 && audio->getRfc2833PayloadType() >= 96;
                }))
                why = "no telephone events in the call";
        }
        if (!why.empty()) state.SkipWithError(why.c_str());
        EventWire wire;
        KeyTimes run;
        Phases phases;
        int sent = 0;
        for (auto _ : state) {
            if (!why.empty()) break;
            phases.sleep();
            const char key[2] = {kKeys[size_t(sent) % kKeys.size()], '\0'};
            ++sent;
            if (!timeKey(
                    state, wire, run,
                    [&] {
                        return caller->getControls().sendDtmf(key, CallControls::DTMF_OUT_OF_BAND);
                    },
                    [&] { return keys->count.load() >= sent; }))
                break;
            // The key's end packets, before the next key.
            waitUntil([&] { return !events->isSending(); });
        }
        keepRun(state, run, 0);
        if (caller) {
            caller->dropCall(0);
            alice.trace.waitFor("releaseCallHandler", kWaitMs);
            bob.trace.waitFor("releaseCallHandler", kWaitMs);
        }
        caller.reset();
        alice.forgetHandler();
        bob.forgetHandler();
    }
    restore();
}
BENCHMARK(BM_DtmfLatencyOurEndpoints)
    ->UseManualTime()
    ->Iterations(kKeysPerRun)
    ->Repetitions(kRuns)
    ->Unit(benchmark::kMillisecond);

// The keys a baresip peer reported so far, from the end lines too: the
// count of "received event" lines with end=1.
int endedKeys(const BaresipPeer& peer) {
    const std::string all = peer.output();
    int found = 0;
    for (size_t at = all.find("' (end=1"); at != std::string::npos;
         at = all.find("' (end=1", at + 1))
        ++found;
    return found;
}

void BM_DtmfLatencyBaresip(benchmark::State& state) {
    if (!BaresipPeer::available()) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    BaresipPeer::Settings settings;
    settings.sipTrace = false;
    if (state.range(0) != 0) settings.jitterBufferDelay = "0-0";
    settings.user = "alice";
    BaresipPeer alice(settings);
    settings.user = "bob";
    BaresipPeer bob(settings);
    std::string why;
    if (!alice.start() || !bob.start()) {
        why = "baresip did not start";
    } else {
        alice.dial(bob.uri());
        // Its first packets a moment after the answer, as ours.
        if (!alice.waitFor("Call established:", 1, kWaitMs) ||
            !bob.waitFor("Call established:", 1, kWaitMs))
            why = "the call did not connect";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (!why.empty()) state.SkipWithError(why.c_str());
    EventWire wire;
    KeyTimes run;
    Phases phases;
    int sent = 0;
    for (auto _ : state) {
        if (!why.empty()) break;
        phases.sleep();
        const char key = kKeys[size_t(sent) % kKeys.size()];
        ++sent;
        if (!timeKey(
                state, wire, run, [&] { return alice.sendDigit(key); },
                [&] { return int(bob.receivedDigits().size()) >= sent; }))
            break;
        // Its console releases the key after a while: the event's end.
        waitUntil([&] { return endedKeys(bob) >= sent; });
    }
    keepRun(state, run, state.range(0) != 0 ? 2 : 1);
    alice.hangup();
    bob.waitFor("session closed:", 1, kWaitMs);
}
BENCHMARK(BM_DtmfLatencyBaresip)
    ->ArgName("no_jitter_buffer")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(kKeysPerRun)
    ->Repetitions(kRuns)
    ->Unit(benchmark::kMillisecond);

void printSummary() {
    const KeyTimes& o = samples(0);
    const KeyTimes& r = samples(1);
    const KeyTimes& n = samples(2);
    std::printf("\nsummary (G.711, 20 ms packets, loopback; send call to the far end's report)\n");
    const auto line = [](const char* who, const KeyTimes& t) {
        if (t.total.empty()) return;
        std::printf("%s: %.2f ms median [%.2f-%.2f, 10th-90th percentile] over %zu keys", who,
                    percentile(t.total, 0.5), percentile(t.total, 0.1), percentile(t.total, 0.9),
                    t.total.size());
        if (!t.toWire.empty())
            std::printf(
                "; send call to the wire %.2f ms, wire to the report %.2f ms (medians of %zu)",
                percentile(t.toWire, 0.5), percentile(t.fromWire, 0.5), t.toWire.size());
        std::printf("\n");
    };
    line("ours", o);
    line("baresip", r);
    line("baresip without its jitter buffer", n);
    if (!o.total.empty() && !r.total.empty() && percentile(r.total, 0.5) > 0)
        std::printf("ratio: median latency %.2f (goal 1.2)\n",
                    percentile(o.total, 0.5) / percentile(r.total, 0.5));
    if (!o.total.empty() && !n.total.empty() && percentile(n.total, 0.5) > 0)
        std::printf("ratio against baresip without its jitter buffer: %.2f\n",
                    percentile(o.total, 0.5) / percentile(n.total, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithSummary(argc, argv, {}, printSummary);
}
