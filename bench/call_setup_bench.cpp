// Call set-up time on 127.0.0.1, stamped the same way for every pair of
// user agents: from the packets on the loopback interface, as a capture of
// the test sees them (the kernel's receive time of each packet). The timed
// span is the INVITE reaching the callee to the ACK reaching it; INVITE to
// the callee's 200 OK is reported beside it. Pairs: two of our SIP endpoints
// (call control, G.711 audio), two of our endpoints through the calls layer
// (endpoint handler, lines, call handlers with their medium handlers, each
// side on a media manager; G.711 audio) and two baresip instances with the
// same codec, each with plain RTP and with DTLS-SRTP keying; and two of our
// whole clients (corehost processes: the core with its JSON channel) driven
// only through their channels, each on file devices in scratch folders of
// its own: the caller's makeCall text, the callee's answerCall written by the
// thread reading its output as soon as its STATE_INCOMING line is read, as an
// interface answering at once would. The
// call-control pair shows what the calls layer adds, the clients' pair what
// the core and its channel add to the calls layer; for the clients the
// makeCall text to both STATE_CONNECTED lines is reported beside
// (makecall_to_connected_ms). The clients log nothing (as the other pairs,
// whose loggers have no configuration); with corehost's INFO file log their
// set-up took about 2.7 ms more. Each iteration is one call; the
// hang-up after it is not timed. During the timed span the benchmark's
// thread sleeps until the capture sees the ACK (no polling on the two
// cores the user agents share). Every pair runs 5 times 30 calls. The
// program ends with each of ours over baresip's median, plain and DTLS.
//
// Equal offers: baresip offers one audio line. The calls layer's settings
// also enable the H.224 data line (far-end camera control), so its own offer
// has an "application" line more; it runs both with its own offer
// (h224:1) and with H.224 off (h224:0), which offers what baresip offers.
// The offer's media, read off the INVITE on the wire, are each result's
// label, and a pair meant to offer baresip's fails when it does not.
//
// Equal work: no pair starts an audio source or player. Our call-control
// endpoints have no audio devices here; the calls layer's media managers sit
// on file devices that no call joins (the line's audio is never connected), and baresip is started
// without its source and player modules (with them, its callee opens its player and starts its tone
// source while it answers, and its caller while it acknowledges). What each
// callee does between the INVITE and its 200 OK, on both sides: parse the
// INVITE, create the call and its audio stream with its RTP and RTCP
// sockets, negotiate G.711 and encode the SDP answer; with DTLS, the answer
// carries the fingerprint of the certificate that each side made once, at
// start-up, and the DTLS handshake on the media begins after the answer
// (the callee waits as the passive side). No RTP is sent by either pair.
//
// The capture needs a packet socket (CAP_NET_RAW); without it, or without
// baresip installed, the benchmark concerned reports an error and the others
// still run. baresip is started here with its own configuration in a scratch
// folder.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "LoopbackWire.h"
#include "MedianReporter.h"
#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/tests/support/EndpointFixture.h"
#include "calls/tests/support/MediaCallCore.h"
#include "capability/CapSet.h"
#include "capability/CapabilityAudioG711.h"
#include "media/handler/CallEvents.h"
#include "media/tests/support/AudioCallEnds.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/ScratchFolder.h"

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

// The SIP messages of one call to a callee's port as they cross the loopback
// interface, with the kernel's receive time stamps.
class WireClock {
public:
    // Seconds on the kernel's clock of each packet; negative until seen.
    struct Stamps {
        double invite = -1;
        double ok = -1;
        double ack = -1;
        // The media of the INVITE's offer, its m= lines in order ("audio").
        std::string offer;
    };

    bool valid() const { return wire_.valid(); }

    // Forgets the last call's stamps and watches the callee at this port.
    void watch(int calleePort) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (calleePort != calleePort_) keepOnly(calleePort);
        calleePort_ = calleePort;
        stamps_ = Stamps{};
    }
    Stamps stamps() {
        std::lock_guard<std::mutex> guard(mutex_);
        return stamps_;
    }
    // The stamps once the ACK is seen, or as they are when the time is up.
    // The capture's thread wakes the waiting one: a waiter polling on the
    // same two cores would take turns with the user agents it times.
    Stamps waitForAck(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        acked_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return stamps_.ack >= 0; });
        return stamps_;
    }

private:
    // The kernel keeps only UDP packets from or to the port. Classic BPF over
    // the IPv4 header: protocol, then the ports after a header of 4 x its low
    // nibble bytes.
    void keepOnly(int port) {
        const auto p = static_cast<uint32_t>(port);
        wire_.setFilter({
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 17, 0, 6),
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, p, 2, 0),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, p, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
            BPF_STMT(BPF_RET | BPF_K, 0),
        });
    }

    // IPv4 (header length in the low nibble of byte 0, protocol at byte 9),
    // then UDP (source port, destination port, length, checksum).
    void classify(const unsigned char* ip, size_t length, double at) {
        constexpr size_t kIpMinHeader = 20;
        constexpr size_t kUdpHeader = 8;
        constexpr unsigned char kUdp = 17;
        if (length < kIpMinHeader || (ip[0] >> 4) != 4 || ip[9] != kUdp) return;
        const size_t ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
        if (ipHeader < kIpMinHeader || length < ipHeader + kUdpHeader) return;
        const unsigned char* udp = ip + ipHeader;
        const int source = udp[0] << 8 | udp[1];
        const int destination = udp[2] << 8 | udp[3];
        const std::string_view payload(reinterpret_cast<const char*>(udp + kUdpHeader),
                                       length - ipHeader - kUdpHeader);
        std::lock_guard<std::mutex> guard(mutex_);
        if (calleePort_ == 0) return;
        if (destination == calleePort_ && payload.starts_with("INVITE ")) {
            if (stamps_.invite < 0) {
                stamps_.invite = at;
                stamps_.offer = offeredMedia(payload);
            }
        } else if (destination == calleePort_ && payload.starts_with("ACK ")) {
            if (stamps_.ack < 0 && stamps_.invite >= 0) {
                stamps_.ack = at;
                acked_.notify_all();
            }
        } else if (source == calleePort_ && payload.starts_with("SIP/2.0 200") &&
                   payload.find(" INVITE\r\n") != std::string_view::npos) {
            if (stamps_.ok < 0 && stamps_.invite >= 0) stamps_.ok = at;
        }
    }

    // The media names of the m= lines of a message's body, joined by blanks.
    static std::string offeredMedia(std::string_view message) {
        std::string media;
        for (size_t at = message.find("\nm="); at != std::string_view::npos;
             at = message.find("\nm=", at + 3)) {
            const size_t from = at + 3;
            const size_t to = message.find(' ', from);
            if (to == std::string_view::npos) break;
            if (!media.empty()) media += ' ';
            media.append(message.substr(from, to - from));
        }
        return media;
    }

    std::mutex mutex_;
    std::condition_variable acked_;
    int calleePort_ = 0;
    Stamps stamps_;
    // Last: its reader thread stops before the state it feeds goes.
    LoopbackWire wire_{
        [this](const unsigned char* ip, size_t length, double at) { classify(ip, length, at); },
        {},
        4 << 20};
};

// What baresip offers here: one audio m= line.
constexpr const char* kBaresipOffer = "audio";

// One call's stamps into the benchmark: the INVITE-to-ACK span as the
// iteration's time, INVITE to 200 OK summed for the counter; the offer's
// media as the label. False when a stamp is missing, or when the offer is
// not the expected one (expectedOffer not null).
bool recordCall(benchmark::State& state, WireClock& wire, double& toOkSeconds,
                const char* expectedOffer = nullptr) {
    const WireClock::Stamps stamps = wire.waitForAck(kWaitMs);
    if (stamps.ack < 0 || stamps.ok < 0) {
        const std::string missed =
            stamps.invite < 0 ? "INVITE" : (stamps.ok < 0 ? "200 OK" : "ACK");
        state.SkipWithError(("the capture missed the " + missed).c_str());
        return false;
    }
    state.SetIterationTime(stamps.ack - stamps.invite);
    toOkSeconds += stamps.ok - stamps.invite;
    state.SetLabel("offer: " + stamps.offer);
    if (expectedOffer != nullptr && stamps.offer != expectedOffer) {
        state.SkipWithError(
            ("the offer is not \"" + std::string(expectedOffer) + "\" but \"" + stamps.offer + "\"")
                .c_str());
        return false;
    }
    return true;
}

void reportCounters(benchmark::State& state, double toOkSeconds) {
    if (state.iterations() > 0) {
        state.counters["invite_to_200_ms"] = 1000.0 * toOkSeconds / state.iterations();
    }
}

// Every pair runs 30 calls with plain RTP (dtls:0) and 30 keyed by DTLS-SRTP,
// five times each: the median and range of the runs' means are reported.
// The timing shared by every pair: 5 repetitions of 30 calls.
void repeatedCalls(benchmark::internal::Benchmark* bench) {
    bench->UseManualTime()->Iterations(30)->Repetitions(5);
    bench->ComputeStatistics("min", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    });
    bench->ComputeStatistics("max", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    });
    bench->Unit(benchmark::kMillisecond);
}

void plainAndDtls(benchmark::internal::Benchmark* bench) {
    bench->ArgName("dtls")->Arg(0)->Arg(1);
    repeatedCalls(bench);
}

// The calls layer's own offer (audio and the H.224 data line its settings
// enable by default), and the offer baresip makes (audio alone: H.224 off),
// each plain and with DTLS-SRTP.
void callsLayerOffers(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"dtls", "h224"});
    for (const int h224 : {1, 0}) {
        for (const int dtls : {0, 1}) bench->Args({dtls, h224});
    }
    repeatedCalls(bench);
}

// One call's application side: G.711 mu-law audio, answer when offered.
class BenchCall : public TlcCallListener {
public:
    explicit BenchCall(TlcCall* call) : call_(call) {}
    void onOffering(TlcCallStateMode) override { call_->answer(); }
    void onConnected(TlcCallStateMode) override { connected.store(true); }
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

private:
    TlcCall* const call_;
};

class BenchSide : public TlcEndpointListener {
public:
    BenchSide(const char* name, int rtpMin, int rtpMax, bool dtls) : name_(name), dtls_(dtls) {
        port_ = freeLoopbackPort();
        loopback_test::configureLoopbackEndpoint(config, name, port_, rtpMin, rtpMax);
        endpoint.setListener(this);
    }
    ~BenchSide() override {
        if (endpoint.isInitialized()) endpoint.uninit();
    }
    int port() const { return port_; }
    std::string uri() const { return "sip:" + name_ + "@127.0.0.1:" + std::to_string(port_); }

    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) override {
        if (dtls_) {
            // SRTP required, keyed by DTLS-SRTP alone, on both sides.
            if (auto* sdp = dynamic_cast<TlcCallSDP*>(call)) {
                sdp->setKeyingMask(TlcCallSDP::KEYING_FIXED_DTLS_ROLE);
            }
            call->setMediaEncryptionPolicy(TlcMediaEncryptionPolicy::REQUIRED);
        }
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
    bool dtls_;
    int port_ = 0;
};

void BM_CallSetupOurEndpoints(benchmark::State& state) {
    const bool dtls = state.range(0) != 0;
    WireClock wire;
    if (!wire.valid()) {
        state.SkipWithError("no packet capture on lo (needs CAP_NET_RAW)");
        return;
    }
    BenchSide alice("alice", 28300, 28349, dtls);
    BenchSide bob("bob", 28350, 28399, dtls);
    if (alice.endpoint.init(nullptr, alice.config, nullptr) != 0 ||
        bob.endpoint.init(nullptr, bob.config, nullptr) != 0) {
        state.SkipWithError("an endpoint did not start");
        return;
    }
    double toOkSeconds = 0;
    for (auto _ : state) {
        wire.watch(bob.port());
        const size_t before = bob.listeners.size();
        UniRef<TlcCall> call = UniRef<TlcCall>::adopt(alice.endpoint.makeCall(
            bob.uri().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!call) {
            state.SkipWithError("the call was not placed");
            break;
        }
        // The ACK first, waited for without polling; then the callee's state.
        if (!recordCall(state, wire, toOkSeconds)) break;
        BenchCall* callee = nullptr;
        const bool up = waitUntil([&] {
            std::lock_guard<std::mutex> guard(bob.mutex);
            if (bob.listeners.size() <= before) return false;
            callee = bob.listeners.back().get();
            return callee->connected.load();
        });
        if (!up) {
            state.SkipWithError("the call did not connect");
            break;
        }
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
    reportCounters(state, toOkSeconds);
}
BENCHMARK(BM_CallSetupOurEndpoints)->Apply(plainAndDtls);

// The core of one calls-layer side: it answers an incoming call through the
// line's call handler as soon as the line reports it, as an application
// answering at once would.
class AnsweringCore : public MediaCallCore {
public:
    using MediaCallCore::MediaCallCore;
    void notifyCallEvent(int line, TlcCall* call, int event, int detail,
                         const UniStr& text) override {
        MediaCallCore::notifyCallEvent(line, call, event, detail, text);
        if (event == call_event::STATE_INCOMING && lines != nullptr) {
            const UniRef<LineController> controller = lines->getLineController(line);
            if (const UniRef<CallHandler> handler =
                    controller ? controller->getCallHandler() : UniRef<CallHandler>())
                handler->answer(false);
        }
    }
    void onCallEvent(int line, int event, int detail) override {
        MediaCallCore::onCallEvent(line, event, detail);
        if (event == call_event::STATE_TERMINATED) ended.fetch_add(1);
    }
    LinesManager* lines = nullptr;
    std::atomic<int> ended{0};
};
using LayerSide = endpoint_fixture::BasicEndpointSide<AnsweringCore>;

void BM_CallSetupCallsLayer(benchmark::State& state) {
    const bool dtls = state.range(0) != 0;
    const bool h224 = state.range(1) != 0;
    WireClock wire;
    if (!wire.valid()) {
        state.SkipWithError("no packet capture on lo (needs CAP_NET_RAW)");
        return;
    }
    ScratchFolder folder;
    audio_call_ends::CallEnds ends(folder.path());
    std::string why;
    // A second of silence as each microphone; the calls never play it.
    const std::vector<int16_t> silence(48000, 0);
    audio_call_ends::CallEnd* aliceEnd = ends.add("a", silence, 48000, &why);
    audio_call_ends::CallEnd* bobEnd = ends.add("b", silence, 48000, &why);
    if (aliceEnd == nullptr || bobEnd == nullptr || !ends.open(&why)) {
        state.SkipWithError(("no media managers: " + why).c_str());
        return;
    }
    LayerSide alice("alice");
    LayerSide bob("bob");
    for (LayerSide* side : {&alice, &bob}) {
        side->calls.manager = (side == &alice ? aliceEnd : bobEnd)->manager();
        side->calls.lines = &side->lines;
        CfgParams& cfg = side->calls.cfg;
        cfg.capClassesRxPreference = cfg.capClassesTxPreference = Capability::TYPE_G711U;
        cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = Capability::TYPE_G711U;
        // SRTP required, keyed by DTLS-SRTP (keys in SDP go only over TLS).
        cfg.SIP_mediaEncryption = dtls ? 2 : 0;
        // Without H.224 the offer is baresip's: audio alone (checked on the wire).
        cfg.enableH224 = h224;
        if (!side->handler->init()) {
            state.SkipWithError("an endpoint did not start");
            return;
        }
    }
    const UniStr dial(("sip:bob@" + bob.address()).c_str());
    int calls = 0;
    double toOkSeconds = 0;
    for (auto _ : state) {
        ++calls;
        wire.watch(bob.port);
        if (alice.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr()) !=
            EndpointDialString::RESULT_READY) {
            state.SkipWithError("the call was not placed");
            break;
        }
        if (!recordCall(state, wire, toOkSeconds, h224 ? nullptr : kBaresipOffer)) break;
        UniRef<CallHandler> caller;
        if (!waitUntil([&] {
                caller = alice.callHandler();
                return caller && caller->isConnected();
            })) {
            state.SkipWithError("the call did not connect");
            break;
        }
        caller->dropCall(0);
        caller.reset();
        waitUntil(
            [&] { return alice.calls.ended.load() >= calls && bob.calls.ended.load() >= calls; });
        waitUntil([] { return CallHandler::liveCount() == 0; });
    }
    reportCounters(state, toOkSeconds);
}
BENCHMARK(BM_CallSetupCallsLayer)->Apply(callsLayerOffers);

void BM_CallSetupBaresip(benchmark::State& state) {
    const bool dtls = state.range(0) != 0;
    if (!BaresipPeer::available()) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    WireClock wire;
    if (!wire.valid()) {
        state.SkipWithError("no packet capture on lo (needs CAP_NET_RAW)");
        return;
    }
    BaresipPeer::Settings settings;
    settings.sipTrace = false;
    settings.mediaEncryption = dtls ? "dtls_srtp" : "";
    // No audio source or player, as our endpoints have none here.
    settings.audioDevices = false;
    settings.user = "alice";
    BaresipPeer alice(settings);
    settings.user = "bob";
    BaresipPeer bob(settings);
    if (!alice.start() || !bob.start()) {
        state.SkipWithError("baresip did not start");
        return;
    }
    int calls = 0;
    double toOkSeconds = 0;
    for (auto _ : state) {
        ++calls;
        wire.watch(bob.port());
        alice.dial(bob.uri());
        if (!recordCall(state, wire, toOkSeconds, kBaresipOffer)) break;
        // Its log is read only to pace the calls, outside the timed span.
        if (!waitUntil([&] { return bob.established() >= calls; })) {
            state.SkipWithError("the call did not connect");
            break;
        }
        alice.hangup();
        waitUntil([&] { return bob.ended() >= calls && alice.ended() >= calls; });
    }
    reportCounters(state, toOkSeconds);
}
BENCHMARK(BM_CallSetupBaresip)->Apply(plainAndDtls);

// One corehost process: its standard input takes command lines, its
// standard output (one line per response or event) is read on a thread and
// kept. Scratch XDG and runtime folders of its own, its file devices in them.
class HostSide {
public:
    HostSide(std::string folder, std::string name, int sipPort)
        : folder_(std::move(folder)), name_(std::move(name)), port_(sipPort) {}
    ~HostSide() { stop(); }
    HostSide(const HostSide&) = delete;
    HostSide& operator=(const HostSide&) = delete;

    int port() const { return port_; }
    std::string uri() const { return "sip:" + name_ + "@127.0.0.1:" + std::to_string(port_); }

    bool start() {
        for (const char* kind :
             {"", "/data", "/config", "/config/Tavesh", "/state", "/cache", "/runtime", "/devices"})
            if (mkdir((folder_ + kind).c_str(), 0700) != 0) return false;
        // No logging, as the other pairs (whose loggers have no
        // configuration) do none; corehost logs INFO into a file otherwise.
        if (FILE* config = std::fopen((folder_ + "/config/Tavesh/unilog.cfg").c_str(), "w")) {
            std::fputs("rootCategory=OFF\n", config);
            std::fclose(config);
        }
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        const std::string devices = folder_ + "/devices";
        const std::string log = folder_ + "/host.log";
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            for (const auto& [variable, kind] : {std::pair{"XDG_DATA_HOME", "/data"},
                                                 {"XDG_CONFIG_HOME", "/config"},
                                                 {"XDG_STATE_HOME", "/state"},
                                                 {"XDG_CACHE_HOME", "/cache"},
                                                 {"XDG_RUNTIME_DIR", "/runtime"}})
                setenv(variable, (folder_ + kind).c_str(), 1);
            setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder_ + "/no-bus").c_str(), 1);
            execl(UNI_BENCH_COREHOST_PATH, UNI_BENCH_COREHOST_PATH, "--file-devices",
                  devices.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        pid_ = pid;
        input_ = in[1];
        output_ = out[0];
        reader_ = std::thread([this] { read(); });
        return true;
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (input_ >= 0) (void)!write(input_, text.data(), text.size());
    }
    size_t lineCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_.size();
    }
    // The next line holding `part` is answered with `reply` by the reading
    // thread as soon as it has read it, as an interface answering at once
    // would (without a wake-up of the waiting thread in between).
    void replyOnce(std::string part, std::string reply) {
        std::lock_guard<std::mutex> guard(mutex_);
        replyPart_ = std::move(part);
        reply_ = std::move(reply) + "\n";
    }
    // The index of the first line from `from` on holding every part, -1
    // when none comes within the time.
    long waitFor(size_t from, std::initializer_list<const char*> parts, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (size_t at = from;;) {
            for (; at < lines_.size(); ++at) {
                bool all = true;
                for (const char* part : parts)
                    all = all && lines_[at].find(part) != std::string::npos;
                if (all) return static_cast<long>(at);
            }
            if (ended_ || arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
                for (; at < lines_.size(); ++at) {
                    bool all = true;
                    for (const char* part : parts)
                        all = all && lines_[at].find(part) != std::string::npos;
                    if (all) return static_cast<long>(at);
                }
                return -1;
            }
        }
    }

    // The standalone sign-in through the channel, G.711 mu-law audio only
    // and no video codec (the calls layer's settings), no H.224 (baresip's offer), SRTP required or
    // off, no echo canceller; true at "initCompleted", which comes once the SIP endpoint listens.
    bool signIn(bool dtls) {
        if (waitFor(0, {"requestUserSettings"}, 30000) < 0) return false;
        send(R"({"appID":1,"seqN":1,"command":"setUserSettings","params":{"userSettings":)"
             R"({"enablePresence":false,"enableInstantMsg":false,"language":"en"}}})");
        if (waitFor(0, {"missing_mandatory_configuration"}, 30000) < 0) return false;
        send(std::string(R"({"appID":1,"seqN":2,"command":"setCoreSettings","params":{)"
                         R"("reinitEndpoints":true,"reinitAudioSubsystem":true,)"
                         R"("reinitVideoSubsystem":true,"coreSettings":{"useSIP":true,)"
                         R"("sip_alias":")") +
             name_ + R"(","sip_localport":")" + std::to_string(port_) +
             R"(","sip_useRegistrar":false,"autoSelectLocalInterface":false,)"
             R"("ipLocal":"127.0.0.1","sip_useTCP":false,"sip_useTLS":false,)"
             R"("sip_mediaEncryption":")" +
             (dtls ? "REQUIRED" : "DISABLED") +
             R"(","enableH224":false,"useAEC":false,"useDEN":false,)"
             R"("capClassesAudioRxEnabled":["G711u"],"capClassesAudioTxEnabled":["G711u"],)"
             R"("capClassesAudioRxPreference":["G711u"],"capClassesAudioTxPreference":["G711u"],)"
             // No video codec, as the calls layer's settings enable none: with
             // them each side builds video capabilities the audio offer never uses.
             R"("capClassesVideoRxEnabled":[],"capClassesVideoTxEnabled":[],)"
             R"("micDevice":"File microphone","speakerDevice":"File loudspeaker",)"
             R"("cameraDevice":"-"}}})");
        return waitFor(0, {"\"initCompleted\""}, 60000) >= 0;
    }

    void stop() {
        if (pid_ > 0) {
            send(R"({"appID":1,"seqN":99,"command":"quit","params":{}})");
            close(input_);
            input_ = -1;
            for (int waited = 0; waited < 20000; waited += 20) {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                int status = 0;
                waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        if (reader_.joinable()) reader_.join();
        if (output_ >= 0) close(output_);
        output_ = -1;
    }

private:
    void read() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            buffer.append(chunk, static_cast<size_t>(got));
            std::lock_guard<std::mutex> guard(mutex_);
            for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                lines_.push_back(buffer.substr(0, end));
                buffer.erase(0, end + 1);
                if (!replyPart_.empty() && lines_.back().find(replyPart_) != std::string::npos) {
                    (void)!write(input_, reply_.data(), reply_.size());
                    replyPart_.clear();
                }
            }
            arrived_.notify_all();
        }
        std::lock_guard<std::mutex> guard(mutex_);
        ended_ = true;
        arrived_.notify_all();
    }

    std::string folder_;
    std::string name_;
    int port_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::string replyPart_;
    std::string reply_;
    std::thread reader_;
};

void BM_CallSetupClients(benchmark::State& state) {
    const bool dtls = state.range(0) != 0;
    WireClock wire;
    if (!wire.valid()) {
        state.SkipWithError("no packet capture on lo (needs CAP_NET_RAW)");
        return;
    }
    ScratchFolder folder;
    HostSide alice(folder.path() + "/alice", "alice", freeLoopbackPort());
    HostSide bob(folder.path() + "/bob", "bob", freeLoopbackPort());
    if (!alice.start() || !bob.start()) {
        state.SkipWithError("a corehost did not start");
        return;
    }
    if (!alice.signIn(dtls) || !bob.signIn(dtls)) {
        state.SkipWithError("a client's sign-in did not complete");
        return;
    }
    const std::string makeCall = R"({"appID":1,"seqN":3,"command":"makeCall","params":)"
                                 R"({"dialString":")" +
                                 bob.uri() + R"(","channels":"AUDIO"}})";
    constexpr const char* kAnswer =
        R"({"appID":1,"seqN":4,"command":"answerCall","params":{"lineNum":0}})";
    constexpr const char* kDrop =
        R"({"appID":1,"seqN":5,"command":"dropCall","params":{"lineNum":0}})";
    double toOkSeconds = 0;
    double toConnectedSeconds = 0;
    double toIncomingSeconds = 0;
    for (auto _ : state) {
        wire.watch(bob.port());
        const size_t aliceFrom = alice.lineCount();
        const size_t bobFrom = bob.lineCount();
        bob.replyOnce("\"STATE_INCOMING\"", kAnswer);
        const auto sent = Clock::now();
        alice.send(makeCall);
        if (bob.waitFor(bobFrom, {"\"STATE_INCOMING\""}) < 0) {
            state.SkipWithError("the call did not come in");
            break;
        }
        toIncomingSeconds += std::chrono::duration<double>(Clock::now() - sent).count();
        if (alice.waitFor(aliceFrom, {"\"STATE_CONNECTED\""}) < 0 ||
            bob.waitFor(bobFrom, {"\"STATE_CONNECTED\""}) < 0) {
            state.SkipWithError("the call did not connect");
            break;
        }
        toConnectedSeconds += std::chrono::duration<double>(Clock::now() - sent).count();
        if (!recordCall(state, wire, toOkSeconds, kBaresipOffer)) break;
        alice.send(kDrop);
        if (alice.waitFor(aliceFrom, {"\"STATE_TERMINATED\""}) < 0 ||
            bob.waitFor(bobFrom, {"\"STATE_TERMINATED\""}) < 0) {
            state.SkipWithError("the call did not end");
            break;
        }
    }
    reportCounters(state, toOkSeconds);
    if (state.iterations() > 0) {
        state.counters["makecall_to_connected_ms"] =
            1000.0 * toConnectedSeconds / state.iterations();
        // Where the clients' time goes: the makeCall text to the callee's
        // STATE_INCOMING line (the caller's channel, the INVITE, the
        // callee's core and channel).
        state.counters["makecall_to_incoming_ms"] = 1000.0 * toIncomingSeconds / state.iterations();
    }
}
BENCHMARK(BM_CallSetupClients)->Apply(plainAndDtls);

void printSummary(const MedianReporter& reporter) {
    std::printf(
        "\nINVITE to ACK, median of the repetitions' means, ours over baresip's (goal: "
        "at most 1.2x with equal offers)\n");
    for (const char* dtls : {"0", "1"}) {
        const MedianReporter::Figure* baresip =
            reporter.find("BM_CallSetupBaresip", std::string("dtls:") + dtls);
        if (baresip == nullptr) continue;
        const std::pair<const char*, std::string> ours[] = {
            {"call control", "BM_CallSetupOurEndpoints/dtls:" + std::string(dtls)},
            {"calls layer, its own offer (audio, H.224)",
             "BM_CallSetupCallsLayer/dtls:" + std::string(dtls) + "/h224:1"},
            {"calls layer, baresip's offer (audio)",
             "BM_CallSetupCallsLayer/dtls:" + std::string(dtls) + "/h224:0"},
            {"clients through their channels (audio)",
             "BM_CallSetupClients/dtls:" + std::string(dtls)},
        };
        for (const auto& [name, key] : ours) {
            const size_t slash = key.find('/');
            const MedianReporter::Figure* figure =
                reporter.find(key.substr(0, slash), key.substr(slash + 1));
            if (figure == nullptr) continue;
            std::printf("%-6s %-42s %6.2f ms against %5.2f ms: %.2f\n",
                        dtls[0] == '1' ? "DTLS" : "plain", name, figure->realTime,
                        baresip->realTime, figure->realTime / baresip->realTime);
        }
    }
    // The clients' pair against the calls layer with the same offer.
    std::printf(
        "\nINVITE to ACK, clients through their channels over the calls layer (baresip's "
        "offer; goal: at most 1.1x)\n");
    for (const char* dtls : {"0", "1"}) {
        const MedianReporter::Figure* layer =
            reporter.find("BM_CallSetupCallsLayer", std::string("dtls:") + dtls + "/h224:0");
        const MedianReporter::Figure* clients =
            reporter.find("BM_CallSetupClients", std::string("dtls:") + dtls);
        if (layer == nullptr || clients == nullptr) continue;
        std::printf("%-6s %6.2f ms against %5.2f ms: %.2f\n", dtls[0] == '1' ? "DTLS" : "plain",
                    clients->realTime, layer->realTime, clients->realTime / layer->realTime);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithMedians(argc, argv, printSummary);
}
