// A call between two of our SIP endpoints on 127.0.0.1 whose audio from the
// caller passes a relay that loses 8 % of it for a while: the callee's call
// handler judges its network BAD and, once the loss is over, GOOD again, and
// reports both as call events. Both sides write their per-call statistics
// file, whose ".info" lines go through the statistics sender and which ends
// as a ".done" file with one row of 131 values a second. In a video call, a
// cap on the link below the call's rate turns the bandwidth judgement BAD.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/handler/CallHandler.h"
#include "calls/host/CallStatisticsSender.h"
#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/stats/NetworkEvaluator.h"
#include "calls/stats/RtpRateStats.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/CsvReadBack.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "calls/tests/support/MediumRelay.h"
#include "calls/tests/support/StatsCallSupport.h"
#include "capability/Capability.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTarget.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/PictureLines.h"
#include "net/socket/DSocketUDP.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpStats.h"
#include "testbed/FreePorts.h"
#include "testbed/UdpLossRelay.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScopedLogLevel.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/VideoTestPattern.h"
#include "testsupport/WaitFor.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::Trace;
using stats_call::audioCallConfig;
using stats_call::MovingPattern;
using stats_call::StatsCallCore;
using stats_call::videoCallConfig;

constexpr int kLossPerMille = 80;
constexpr int kLossSeconds = 30;

// The overlay of a call: keeps what the newest audio samples said.
class AudioDisplay : public CallStatsMonitorListener {
public:
    void startListening() override {}
    void onCallStats(CallStats* stats) override {
        const CallStatsSlotData* rx =
            stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0);
        const CallStatsSlotData* tx =
            stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_TX, 0);
        filled.store(stats->getFilled());
        if (rx != nullptr) rxPackets.store(rx->rtpNumPackets);
        if (tx != nullptr) txPackets.store(tx->rtpNumPackets);
        if (rx != nullptr) rxLost.store(rx->rtpNumPacketsLost);
    }
    void stopListening() override {}
    std::atomic<int> filled{0};
    std::atomic<int> rxPackets{0};
    std::atomic<int> txPackets{0};
    std::atomic<int> rxLost{0};
};

using AudioDisplays = stats_call::MadeDisplays<AudioDisplay>;

// Records the sender's calls as trace lines.
class FakeSender : public CallStatisticsSender {
public:
    explicit FakeSender(Trace& trace) : trace_(trace) {}
    void writeCallInfo(const UniStr& infoPath, int line) override {
        trace_.add("writeCallInfo " + std::string(infoPath.c_str()) + " " + std::to_string(line));
    }
    void appendCallEnd(const UniStr& infoPath, int line, const UniStr& legId) override {
        trace_.add("appendCallEnd " + std::string(infoPath.c_str()) + " " + std::to_string(line) +
                   " '" + legId.c_str() + "'");
    }

private:
    Trace& trace_;
};

class Side : public LoopbackCallSide<StatsCallCore> {
public:
    Side(const CfgParams& cfg, const std::string& folder) {
        core.cfg = cfg;
        core.folder = folder;
        core.sender = std::make_unique<FakeSender>(trace);
        // Retransmission would repair most of the relay's loss (8 % becomes
        // about 0.6 %, below the 2 % that counts for audio alone): the
        // judgement is of what is left after repair, and the test wants the
        // loss itself to be left.
        endpointConfig().rtcpNack = false;
    }
};

// Puts the relay between the caller's audio session and the callee.
std::unique_ptr<UdpLossRelay> relayAudio(CallHandler& caller, int dropPerMille) {
    const UniRef<MediumHandler> audio = UniRef<MediumHandler>::adopt(caller.getMediumHandlerA());
    return medium_relay::relayRtp(audio.get(), dropPerMille, 53u, [](UdpLossRelay& relay) {
        // NACK is off, but once the FEC handshake is done the callee reports
        // each gap and the caller resends it: a relay that let resends
        // through would have repaired nearly all of its own loss within a
        // few seconds. Every copy of a lost packet is lost, so the loss is
        // left after repair.
        relay.setSameFateForCopies(true);
    });
}

TEST(CallStatsLoopback, LossThroughTheRelayTurnsTheNetworkBadThenGoodAndTheFileIsHandedOver) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const ScopedLogLevel clientStats("StatisticsSender", UniLogger::LEVEL_DEBUG);
    const ScopedLogLevel dbg("NETWORK_EVALUATOR", UniLogger::LEVEL_DEBUG);
    static CapturingAppender evaluatorLines;
    UniLogger::getLogger("NETWORK_EVALUATOR")->addAppender(&evaluatorLines);
    // The judgement's lines are shown when the test fails.
    struct Dump {
        bool on = false;
        ~Dump() {
            UniLogger::getLogger("NETWORK_EVALUATOR")->removeAppender(&evaluatorLines);
            if (on)
                for (const auto& l : evaluatorLines.lines())
                    if (l.text.find("RXPL") != std::string::npos)
                        std::printf("%s\n", l.text.c_str());
        }
    } dump;
    Side a(audioCallConfig(), folder.path() + "/a");
    Side b(audioCallConfig(), folder.path() + "/b");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b), "");
    UniRef<CallHandler> callee = b.handler();
    UniRef<CallHandler> caller = a.handler();

    // Both files exist from the connection, and their ".info" is written.
    ASSERT_TRUE(test_wait::waitFor([&] { return bool(callee->getStatisticsTarget()); }, 2000));
    const UniRef<MeasureTarget> calleeTarget = callee->getStatisticsTarget();
    const std::string calleeCsv = calleeTarget->getFileName().c_str();
    EXPECT_TRUE(b.trace.waitFor("writeCallInfo " + calleeCsv + ".info 0", 1000));
    struct stat info {};
    ASSERT_EQ(stat(calleeCsv.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The callee's overlay is on for the whole call: its monitor thread
    // reads what the call's thread samples from the real media.
    AudioDisplays displays;
    CallStatsDisplayFactory::registerFactory(&displays);
    callee->startGuiStatistics(true);
    ASSERT_TRUE(callee->getGuiStatsMonitor());

    std::unique_ptr<UdpLossRelay> relay = relayAudio(*caller, kLossPerMille);
    ASSERT_TRUE(relay);
    const auto lossStart = std::chrono::steady_clock::now();
    const size_t linesBeforeLoss = evaluatorLines.lines().size();
    // Each second, what the judgement reads: the callee's audio loss left
    // after repair in the session's last-second record.
    std::vector<int> lostPerSecond;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        const UniRef<MediumHandler> audio =
            UniRef<MediumHandler>::adopt(callee->getMediumHandlerA());
        if (!audio) return;
        const UniRef<RtpSession> session = audio->getMedium()->getSession();
        auto next = lossStart + std::chrono::milliseconds(1500);
        while (sampling.load()) {
            std::this_thread::sleep_until(next);
            next += std::chrono::seconds(1);
            if (!sampling.load()) break;
            lostPerSecond.push_back(session->getLastSecondStats().rxRtpPacketsLostCountAfterNack);
        }
    });
    struct JoinSampler {
        std::atomic<bool>& on;
        std::thread& thread;
        ~JoinSampler() {
            on.store(false);
            if (thread.joinable()) thread.join();
        }
    } joinSampler{sampling, sampler};

    // BAD at the end of the 30 evaluations of warm-up at the latest, with
    // the receive loss BAD in the state. The judgement reads the loss left
    // after repair ("AfterNACK" counters), as the session counts it.
    const std::string bad = "coreEvent " + std::to_string(call_event::BAD_NETWORK_DETECTED) + " ";
    const bool sawBad =
        test_wait::waitFor([&] { return b.trace.count(bad) > 0; }, (kLossSeconds + 15) * 1000);
    const int evaluations = callee->getNetworkEvaluations();
    std::printf("callee: %d evaluations, state 0x%x, relay dropped %llu of %llu\n", evaluations,
                callee->getNetworkStateMask(), static_cast<unsigned long long>(relay->getDropped()),
                static_cast<unsigned long long>(relay->getDropped() + relay->getForwarded()));
    dump.on = !sawBad;
    ASSERT_TRUE(sawBad) << b.trace.dump();
    EXPECT_NE(callee->getNetworkStateMask() & NetworkEvaluator::RX_PLOSS_BAD, 0);

    // The loss ends; the hysteresis lets the state go GOOD within the six
    // votes of seven samples that must forget the lossy ones.
    std::this_thread::sleep_until(lossStart + std::chrono::seconds(kLossSeconds));
    relay->setDropPerMille(0);
    // The judgement saw the loss through the whole lossy period, not in its
    // first seconds only: nearly every sample of it had loss left after
    // repair (8 % of 50 packets a second leaves a second without loss now
    // and then).
    {
        // Both sides judge into the same category under the same tag; only
        // the callee receives through the relay, so the samples with loss
        // are its own.
        const auto lines = evaluatorLines.lines();
        int samples = 0;
        int lossy = 0;
        for (size_t i = linesBeforeLoss; i < lines.size(); ++i) {
            const std::string& text = lines[i].text;
            if (text.find("RXPL") == std::string::npos) continue;
            const size_t at = text.find("pls:");
            if (at == std::string::npos) continue;
            ++samples;
            if (std::stod(text.substr(at + 4)) > 0.0) ++lossy;
        }
        const UniRef<MediumHandler> audio =
            UniRef<MediumHandler>::adopt(callee->getMediumHandlerA());
        ASSERT_TRUE(audio);
        const RtpStats rx = audio->getMedium()->getSession()->getCurrentStats();
        std::printf(
            "judgement: %d samples of both sides in the loss, %d with loss; callee audio: received "
            "%d, delivered %d, "
            "lost %d, lost after repair %d, second copies rejected %d\n",
            samples, lossy, rx.rxRtpPacketsCount.get(), rx.rxRtpPacketsCountAfterNack.get(),
            rx.rxRtpPacketsLostCount.get(), rx.rxRtpPacketsLostCountAfterNack.get(),
            rx.rxRtpOooPacketsCountRejected.get());
        sampling.store(false);
        sampler.join();
        int lossySeconds = 0;
        for (int lost : lostPerSecond) lossySeconds += lost > 0 ? 1 : 0;
        std::printf("callee audio: %zu seconds sampled in the loss, %d with loss after repair\n",
                    lostPerSecond.size(), lossySeconds);
        EXPECT_GE(lostPerSecond.size(), static_cast<size_t>(kLossSeconds - 2));
        EXPECT_GE(lossySeconds, static_cast<int>(lostPerSecond.size()) * 3 / 4);
        EXPECT_GE(lossy, kLossSeconds * 3 / 4);
        // What the relay lost stays lost: the counts after repair follow it.
        EXPECT_GT(rx.rxRtpPacketsLostCountAfterNack, rx.rxRtpPacketsLostCount / 2);
        // Every copy that arrived was delivered or rejected, but for the few
        // that wait behind a gap while the stream goes on.
        const int waiting =
            rx.rxRtpPacketsCount - rx.rxRtpPacketsCountAfterNack - rx.rxRtpOooPacketsCountRejected;
        EXPECT_GE(waiting, 0);
        EXPECT_LE(waiting, 15);
    }
    const std::string good = "coreEvent " + std::to_string(call_event::GOOD_NETWORK_DETECTED) + " ";
    const bool sawGood = test_wait::waitFor([&] { return b.trace.count(good) > 0; }, 70000);
    dump.on = !sawGood;
    EXPECT_TRUE(sawGood) << b.trace.dump();
    EXPECT_EQ(callee->getNetworkStateMask() & NetworkEvaluator::BAD_BITS, 0);
    // The caller saw no loss.
    EXPECT_FALSE(a.trace.count(bad) > 0);

    // The overlay saw the audio arrive and the relay's loss counted.
    {
        std::lock_guard<std::mutex> guard(displays.mutex);
        ASSERT_EQ(displays.made.size(), 1u);
        const AudioDisplay& display = *displays.made[0];
        EXPECT_GT(display.filled.load(), 30);
        EXPECT_GT(display.rxPackets.load(), 1000);
        EXPECT_GT(display.txPackets.load(), 1000);
        EXPECT_GT(display.rxLost.load(), 50);
    }
    const auto callEnd = std::chrono::steady_clock::now();
    ASSERT_TRUE(caller->dropCall(0));
    EXPECT_TRUE(a.trace.waitFor("releaseCallHandler", 5000));
    EXPECT_TRUE(b.trace.waitFor("releaseCallHandler", 5000));
    EXPECT_TRUE(b.trace.waitFor("appendCallEnd " + calleeCsv + ".info 0 ''", 5000));
    EXPECT_FALSE(callee->getStatisticsTarget());
    EXPECT_FALSE(callee->getGuiStatsMonitor());
    CallStatsDisplayFactory::registerFactory(nullptr);
    relay.reset();
    caller.reset();
    callee.reset();
    a.forgetHandler();
    b.forgetHandler();
    a.stop();
    b.stop();

    // The file went to ".done": a header of 131 names and a row a second
    // of 132 cells, the callee's received audio counted in it.
    const csv_read_back::Table table = csv_read_back::read(calleeCsv + ".done");
    ASSERT_TRUE(table.error.empty()) << table.error;
    EXPECT_EQ(access(calleeCsv.c_str(), F_OK), -1);
    ASSERT_EQ(table.header.size(), 132u);
    EXPECT_EQ(table.header[1], "audio.rx.curBitrate");
    EXPECT_EQ(table.header[131], "video.rx.line.inPacketsQ.packetNum");
    // A row a second from the connection to the end.
    const auto seconds = static_cast<size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(callEnd - lossStart).count());
    ASSERT_GE(table.rows.size() + 3, seconds);
    ASSERT_LE(table.rows.size(), seconds + 3);
    double received = 0;
    for (const auto& row : table.rows) {
        ASSERT_EQ(row.size(), 132u);
        received += std::stod(row[28]);  // audio.rx.rtp.packetCount
    }
    for (size_t i = 1; i < table.rows.size(); ++i) {
        const double step = std::stod(table.rows[i][0]) - std::stod(table.rows[i - 1][0]);
        EXPECT_GT(step, 1000.0);
        EXPECT_LT(step, 1500.0);
    }
    // 50 packets a second of G.722, less what the relay lost.
    EXPECT_GT(received, 40.0 * static_cast<double>(table.rows.size() - 2));
}

// The bandwidth suite: a token bucket on the loopback link of a network
// namespace of the test's own.
constexpr const char* kCap = "tbf rate 400kbit burst 10000 limit 2000000";
// Both sides send their video at this rate or more before the cap comes.
constexpr int kRampedVideoBps = 250000;
// The judgement reports from its fifth evaluation on, so that the cap's
// effect shows as it comes and not only at the end of the default warm-up.
constexpr int kBandwidthWarmUp = 5;
// Either bandwidth judgement's BAD bit.
constexpr int kBandwidthBad =
    NetworkEvaluator::RX_BANDWIDTH_BAD | NetworkEvaluator::TX_BANDWIDTH_BAD;
// What our sessions keep waiting to leave, at most, during the cap.
constexpr int kQueuedSendBytes = 4 << 20;

// The drops that the bucket on the namespace's loopback link counted; -1
// without such a bucket.
long long bucketDrops() {
    const std::string out = loopback_test::runCommand("tc -s qdisc show dev lo 2>&1");
    const size_t bucket = out.find("qdisc tbf");
    const size_t at = bucket == std::string::npos ? bucket : out.find("dropped ", bucket);
    if (at == std::string::npos) return -1;
    return std::atoll(out.c_str() + at + std::strlen("dropped "));
}

// Lets the RTP and RTCP sockets of a handler's session hold `bytes` of
// datagrams waiting to leave; false when it has no sockets or the kernel
// refused.
bool letSocketsQueue(MediumHandler* handler, int bytes) {
    RtpSessionDSocket* sockets = medium_relay::socketsOf(handler);
    if (sockets == nullptr) return false;
    for (DSocketUDP* socket : {sockets->getRtpSocket(), sockets->getRtcpSocket()}) {
        // Beyond the system's ceiling of SO_SNDBUF, which root may pass.
        if (socket == nullptr || setsockopt(socket->getDescriptor(), SOL_SOCKET, SO_SNDBUFFORCE,
                                            &bytes, sizeof(bytes)) != 0)
            return false;
        if (socket->getSendBufferSize() < bytes) return false;
    }
    return true;
}

// The bit rate at which the handler's call receives video now.
int receivedVideoRate(CallHandler& handler) {
    const UniRef<MediumHandler> video = UniRef<MediumHandler>::adopt(handler.getMediumHandlerV());
    if (!video || video->getMedium() == nullptr) return 0;
    return RtpRateStats::receive(video->getMedium()->getStatistics()).curBitrate;
}

// A call with audio and video on the loopback link of a network namespace of
// the test's own: once the video runs at its full rate, a token bucket lets
// through less than the call sends, the packets queue, their delay drifts,
// and each side's rate control asks the far end, step by step, for less.
// A bandwidth judgement turns BAD: mostly the transmit one, as what a side
// is asked to send falls and no leg report of the far end (our endpoints
// send none) tells that the path is sound; on a loaded machine at times the
// receive one first, when the evaluations meet the rate control's drift at
// its steps down. Nothing is lost on the way, so neither loss judgement
// turns BAD.
TEST(CallStatsBandwidth, ACapBelowTheCallsRateTurnsTheBandwidthJudgementBad) {
    if (loopback_test::runCommand("command -v tc").empty())
        GTEST_SKIP() << "tc (iproute2) is not installed";
    std::string skipped;
    std::string failure;
    std::thread worker([&] {
        // unshare moves the calling thread only; every thread the call starts
        // from here on inherits the namespace, and so does tc.
        if (unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        int status = -1;
        loopback_test::runCommand("ip link set lo up 2>&1", &status);
        if (status != 0) {
            skipped = "the namespace's loopback does not come up";
            return;
        }
        ScratchFolder folder;
        const ScopedLogLevel dbg("NETWORK_EVALUATOR", UniLogger::LEVEL_DEBUG);
        const ScopedLogLevel rateInfo("AIBC", UniLogger::LEVEL_INFO);
        // The judgement's and the rate control's lines, shown on failure.
        CapturingAppender lines;
        CapturingAppender rateLines;
        UniLogger::getLogger("NETWORK_EVALUATOR")->addAppender(&lines);
        UniLogger::getLogger("AIBC")->addAppender(&rateLines);
        struct Detach {
            CapturingAppender& lines;
            CapturingAppender& rateLines;
            ~Detach() {
                UniLogger::getLogger("NETWORK_EVALUATOR")->removeAppender(&lines);
                UniLogger::getLogger("AIBC")->removeAppender(&rateLines);
            }
        } detach{lines, rateLines};
        // Each side's camera is the moving test pattern.
        auto cameraA = UniRef<MovingPattern>::adopt(new MovingPattern(640, 360));
        auto cameraB = UniRef<MovingPattern>::adopt(new MovingPattern(640, 360));
        video_chain_test::PictureLines linesA(cameraA.get());
        video_chain_test::PictureLines linesB(cameraB.get());
        Side a(videoCallConfig(), folder.path() + "/a");
        Side b(videoCallConfig(), folder.path() + "/b");
        a.core.videoLines = &linesA;
        b.core.videoLines = &linesB;
        a.core.networkWarmUp = kBandwidthWarmUp;
        b.core.networkWarmUp = kBandwidthWarmUp;
        if (!a.start() || !b.start()) {
            failure = "an endpoint did not start";
            return;
        }
        failure = a.connectTo(b);
        if (!failure.empty()) return;
        UniRef<CallHandler> callee = b.handler();
        UniRef<CallHandler> caller = a.handler();
        struct HangUp {
            Side& a;
            Side& b;
            UniRef<CallHandler>& caller;
            UniRef<CallHandler>& callee;
            ~HangUp() {
                // Without the cap the queue is gone and the hang-up passes at once.
                loopback_test::runCommand("tc qdisc del dev lo root 2>&1");
                hangUpAndRelease(caller, callee, a, b);
                a.stop();
                b.stop();
            }
        } hangUp{a, b, caller, callee};

        // On a real path the queue of a bottleneck is a router's. Here it is
        // the bucket's, made of the sending sockets' own datagrams, which
        // count against each socket's send buffer until they leave; our
        // sessions keep that buffer small for low delay, so a queue of a few
        // datagrams made the sender's next writes fail: the video was lost
        // at the sender instead of delayed, and the loss judgement turned BAD
        // in place of the bandwidth one. With room for the whole queue the
        // bucket holds the datagrams back as a router would.
        for (CallHandler* side : {caller.get(), callee.get()}) {
            const UniRef<MediumHandler> media[] = {
                UniRef<MediumHandler>::adopt(side->getMediumHandlerA()),
                UniRef<MediumHandler>::adopt(side->getMediumHandlerV())};
            for (const UniRef<MediumHandler>& medium : media) {
                if (!letSocketsQueue(medium.get(), kQueuedSendBytes)) {
                    failure = "a session's send buffer could not grow (root may make it)";
                    return;
                }
            }
        }
        // The cap comes once the video runs at its full rate both ways: the
        // rate control then has steps to fall through before its floor, and
        // each step down is a fall of what the far end is asked to send.
        if (!test_wait::waitFor(
                [&] {
                    return receivedVideoRate(*callee) >= kRampedVideoBps &&
                           receivedVideoRate(*caller) >= kRampedVideoBps;
                },
                20000)) {
            failure = "the video did not reach its rate: received " +
                      std::to_string(receivedVideoRate(*callee)) + " and " +
                      std::to_string(receivedVideoRate(*caller)) + " bit/s";
            return;
        }
        const std::string bad =
            "coreEvent " + std::to_string(call_event::BAD_NETWORK_DETECTED) + " ";
        // Uncapped, neither judgement finds anything wrong.
        EXPECT_EQ(b.trace.count(bad) + a.trace.count(bad), 0) << b.trace.dump() << a.trace.dump();
        EXPECT_EQ((callee->getNetworkStateMask() | caller->getNetworkStateMask()) &
                      NetworkEvaluator::BAD_BITS,
                  0);
        const int evaluationsUncapped = callee->getNetworkEvaluations();
        EXPECT_GE(evaluationsUncapped, kBandwidthWarmUp);
        // tbf is the only queueing discipline the project's machines have (no
        // classes, no filters): the cap holds the whole loopback link, both
        // directions of the call (each some 370 kbit/s), the control reports
        // and the signalling. It is far enough below them that the rate
        // control steps down four times or more before the call fits (at 600
        // kbit/s it fitted after fewer, and the judgement stayed GOOD).
        const std::string tcOut = loopback_test::runCommand(
            std::string("tc qdisc add dev lo root ") + kCap + " 2>&1", &status);
        if (status != 0) {
            skipped = "tc could not install the cap: " + tcOut;
            return;
        }
        // Both directions are capped alike and each side's rate control
        // steps down on its own: whichever side has seen enough steps first
        // reports first (a loaded machine can hold one side's far end to
        // three steps for a while, one short of what the transmit judgement
        // needs). Its first BAD event has the change in the high byte of its
        // detail and the whole state in the low one.
        struct Judged {
            const Side& side;
            const UniRef<CallHandler>& handler;
            const char* name;
        };
        const Judged sides[] = {{b, callee, "callee"}, {a, caller, "caller"}};
        const Judged* judged = nullptr;
        int detail = -1;
        const bool sawBad = test_wait::waitFor(
            [&] {
                for (const Judged& each : sides) {
                    for (const std::string& line : each.side.trace.lines()) {
                        if (line.rfind(bad, 0) != 0) continue;
                        detail = std::stoi(line.substr(bad.size() + std::strlen("detail ")));
                        judged = &each;
                        return true;
                    }
                }
                return false;
            },
            40000);
        const long long drops = bucketDrops();
        std::printf(
            "%s first: detail 0x%x; callee: %d evaluations, %d before the cap, state 0x%x; "
            "caller: state 0x%x; the bucket dropped %lld\n",
            judged ? judged->name : "neither", detail, callee->getNetworkEvaluations(),
            evaluationsUncapped, callee->getNetworkStateMask(), caller->getNetworkStateMask(),
            drops);
        EXPECT_TRUE(sawBad) << b.trace.dump() << a.trace.dump();
        if (judged != nullptr) {
            const int detected = detail >> 8;
            const int current = detail & 0xff;
            EXPECT_NE(detected & kBandwidthBad, 0);
            EXPECT_EQ(detected & ~current, 0);
            // Nothing was lost on the way, so no loss was judged.
            EXPECT_EQ(current & (NetworkEvaluator::RX_PLOSS_BAD | NetworkEvaluator::TX_PLOSS_BAD),
                      0);
            EXPECT_NE(judged->handler->getNetworkStateMask() & kBandwidthBad, 0);
        }
        // The bucket queued and dropped nothing.
        EXPECT_EQ(drops, 0);
        if (::testing::Test::HasFailure()) {
            for (const auto& l : rateLines.lines()) std::printf("%s\n", l.text.c_str());
            for (const auto& l : lines.lines())
                if (l.text.find("BW:") != std::string::npos) std::printf("%s\n", l.text.c_str());
        }
    });
    worker.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_TRUE(failure.empty()) << failure;
}

}  // namespace
