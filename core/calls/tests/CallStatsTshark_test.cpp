// Our call statistics against Wireshark's analysis of the same traffic. A
// relay between two of our endpoints drops and delays the caller's packets
// by a seeded pattern and writes what the callee's own interface would see
// into a capture; tshark (with sharkd, its per-packet analysis) reads the
// capture, and the callee's received and lost packets, jitter and round-trip
// time must agree with it: in total, and for audio and video second by
// second as the call's statistics keep them.
//
// CALL_STATS_TSHARK_SECONDS in the environment sets the length of the
// per-second comparison's call (8 s by default; scripts/call-stats-tshark.sh
// runs it for two minutes).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/host/CallStatisticsSender.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "calls/tests/support/MediumRelay.h"
#include "calls/tests/support/StatsCallSupport.h"
#include "capability/Capability.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/PictureLines.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpStats.h"
#include "testbed/PcapWriter.h"
#include "testbed/UdpLossRelay.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/VideoTestPattern.h"
#include "testsupport/WaitFor.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::Trace;
using stats_call::audioCallConfig;
using stats_call::MovingPattern;
using stats_call::StatsCallCore;
using stats_call::videoCallConfig;

// The statistics sender's calls are not looked at here.
class QuietSender : public CallStatisticsSender {
public:
    void writeCallInfo(const UniStr&, int) override {}
    void appendCallEnd(const UniStr&, int, const UniStr&) override {}
};

class Side : public LoopbackCallSide<StatsCallCore> {
public:
    Side(const CfgParams& cfg, const std::string& folder) {
        core.cfg = cfg;
        core.folder = folder;
        core.sender = std::make_unique<QuietSender>();
        // What the relay drops stays lost: no retransmission requests.
        endpointConfig().rtcpNack = false;
        // Processing threads to spare (one unit per call): a report that
        // reaches the session is read at once rather than behind the
        // video's receive work, since the session takes the round trip's
        // arrival time when it reads the report.
        endpointConfig().maxCalls = 6;
    }
};

// An overlay that looks at nothing: it makes the call keep its rings.
class IdleDisplay : public CallStatsMonitorListener {
public:
    void startListening() override {}
    void onCallStats(CallStats*) override {}
    void stopListening() override {}
};

using IdleDisplays = stats_call::MadeDisplays<IdleDisplay>;

using medium_relay::addressPort;
using medium_relay::pointAt;
using medium_relay::socketsOf;

// Puts the relay between the caller's audio session and the callee.
// blackHole: the relay drops everything from its start, so that the first
// packets it forwards come after all of those sent around it.
std::unique_ptr<UdpLossRelay> relayAudio(CallHandler& caller, int dropPerMille,
                                         bool blackHole = false) {
    const UniRef<MediumHandler> audio = UniRef<MediumHandler>::adopt(caller.getMediumHandlerA());
    return medium_relay::relayRtp(audio.get(), dropPerMille, 53u, [&](UdpLossRelay& relay) {
        // NACK is off, but once the FEC handshake is done the callee reports
        // each gap and the caller resends it: a relay that let resends
        // through would have repaired nearly all of its own loss within a
        // few seconds. Every copy of a lost packet is lost, so the loss is
        // left after repair.
        relay.setSameFateForCopies(true);
        relay.setBlackHole(blackHole);
    });
}

// The callee's counts of the caller's audio against tshark's RTP stream
// analysis of what the relay forwarded to it, dropping a seeded share.
TEST(CallStatsTshark, ReceivedAndLostAudioPacketsMatchTsharksAnalysisOfTheRelaysCapture) {
    if (!tshark::available()) GTEST_SKIP() << "tshark is not installed";
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    Side a(audioCallConfig(), folder.path() + "/a");
    Side b(audioCallConfig(), folder.path() + "/b");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b), "");
    UniRef<CallHandler> callee = b.handler();
    UniRef<CallHandler> caller = a.handler();
    // Held only while the call lasts: the counts are read before the call
    // lets go of its handlers.
    UniRef<MediumHandler> audio = UniRef<MediumHandler>::adopt(callee->getMediumHandlerA());
    ASSERT_TRUE(audio);
    UniRef<RtpSession> session = audio->getMedium()->getSession();

    // The relay starts closed, so that every packet the callee receives
    // once the capture opens went through it; what arrived before (usually
    // nothing: the audio starts a moment after the connection) is in
    // `before`.
    std::unique_ptr<UdpLossRelay> relay = relayAudio(*caller, 0, true);
    ASSERT_TRUE(relay);
    test_wait::sleepMs(200);
    const RtpStats before = session->getCurrentStats();
    const std::string pcapPath = folder.path() + "/relay.pcap";
    PcapWriter pcap(pcapPath);
    ASSERT_TRUE(pcap.isOpen());
    relay->setCapture(&pcap);
    relay->setBlackHole(false);
    const auto closedLost = static_cast<int>(relay->getDropped());
    // The loss is counted from the first packet through: before it the
    // callee may have had no stream yet (then the gap the closed relay left
    // is no loss to it) or a stream whose gap it counts at that packet,
    // while tshark's stream starts there. From then on only the relay's
    // share is lost, and both count it over the same packets.
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return session->getCurrentStats().rxRtpPacketsCount > before.rxRtpPacketsCount; },
        2000));
    test_wait::sleepMs(20);
    const RtpStats opened = session->getCurrentStats();
    relay->setDropPerMille(50);
    test_wait::sleepMs(8000);
    relay->stop();
    test_wait::sleepMs(200);
    const RtpStats after = session->getCurrentStats();
    ASSERT_TRUE(pcap.close());
    const auto dropped = static_cast<int>(relay->getDropped()) - closedLost;
    session.reset();
    audio.reset();

    ASSERT_TRUE(caller->dropCall(0));
    EXPECT_TRUE(b.trace.waitFor("releaseCallHandler", 5000));
    relay.reset();
    caller.reset();
    callee.reset();
    a.forgetHandler();
    b.forgetHandler();
    a.stop();
    b.stop();

    // The stream line with the most packets: "... SSRC Payload Pkts Lost
    // (pct) MinDelta MeanDelta MaxDelta MinJitter MeanJitter MaxJitter".
    const std::string output =
        tshark::run("-r " + pcapPath + " -q -o rtp.heuristic_rtp:TRUE -z rtp,streams");
    int packets = -1;
    int lost = -1;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> f;
        for (std::string word; words >> word;) f.push_back(word);
        if (f.size() < 17 || f[6].rfind("0x", 0) != 0) continue;
        const int streamPackets = std::stoi(f[8]);
        if (streamPackets <= packets) continue;
        packets = streamPackets;
        lost = std::stoi(f[9]);
    }
    ASSERT_GT(packets, 0) << output;
    const int received = after.rxRtpPacketsCount - before.rxRtpPacketsCount;
    const int counted = after.rxRtpPacketsLostCount - opened.rxRtpPacketsLostCount;
    std::printf(
        "relay: %d dropped while closed (callee counted %d of them), %d after; tshark: %d "
        "packets, %d lost; callee: %d received, %d lost\n",
        closedLost, opened.rxRtpPacketsLostCount - before.rxRtpPacketsLostCount, dropped, packets,
        lost, received, counted);
    EXPECT_EQ(received, packets);
    EXPECT_EQ(counted, lost);
    EXPECT_GT(lost, 0);
}

// --- second by second, audio and video ---------------------------------------

// The payload type our FEC packets carry.
constexpr int kFecPayloadType = 29;

int callSeconds() {
    const char* text = std::getenv("CALL_STATS_TSHARK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? std::min(seconds, 600) : 8;
}

// One medium of the call between the caller (A) and the callee (B): a relay
// for its RTP and one for its RTCP, each writing what B's interface would see
// into a capture of its own. (In one capture with the signalling that names
// the video's clock rate, tshark ties the reports to the stream that the
// signalling set up, and finds no round trips.)
struct RelayedMedium {
    const char* name = "";
    UniRef<MediumHandler> callee;  // held while the call lasts
    UniRef<RtpSession> session;    // the callee's
    std::unique_ptr<UdpLossRelay> rtp;
    std::unique_ptr<UdpLossRelay> rtcp;
    std::unique_ptr<PcapWriter> capture;  // RTP
    std::string capturePath;
    std::unique_ptr<PcapWriter> reports;  // RTCP
    std::string reportsPath;
    int calleeRtpPort = 0;
    int calleeRtcpPort = 0;
    uint32_t ssrc = 0;
    int clockRate = 0;
    RtpStats before;  // the callee's counts while the relay was closed
    RtpStats opened;  // after the first packets through, before any drop
    RtpStats after;   // once the relays stopped
    int64_t openedUs = 0;
    int64_t stoppedUs = 0;
    std::vector<CallStatsSlotData> slots;  // the callee's receive samples, oldest first
};

// Puts the relays between the caller's session of the medium and the
// callee's: RTP from A to B through one (closed until opened), RTCP both
// ways through the other. "" or what failed.
std::string relayMedium(MediumHandler* callerHandler, const UniRef<MediumHandler>& calleeHandler,
                        uint32_t seed, int64_t timeOrigin, RelayedMedium& m) {
    RtpSessionDSocket* a = socketsOf(callerHandler);
    RtpSessionDSocket* b = socketsOf(calleeHandler.get());
    if (a == nullptr || b == nullptr) return std::string(m.name) + ": no session over sockets";
    m.callee = calleeHandler;
    m.session = calleeHandler->getMedium()->getSession();
    const int aRtp =
        addressPort(*a, RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTP);
    const int aRtcp =
        addressPort(*a, RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP);
    m.calleeRtpPort =
        addressPort(*a, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP);
    m.calleeRtcpPort =
        addressPort(*a, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTCP);
    if (aRtp == 0 || aRtcp == 0 || m.calleeRtpPort == 0 || m.calleeRtcpPort == 0)
        return std::string(m.name) + ": a port is unknown";
    // Unencrypted calls keep RTCP on ports of its own (multiplexing is
    // offered with encryption only), and the round trips are measured on it.
    if (aRtcp == aRtp || m.calleeRtcpPort == m.calleeRtpPort || a->isRtcpMuxSending())
        return std::string(m.name) + ": RTCP is multiplexed";
    m.rtp = std::make_unique<UdpLossRelay>(aRtp, m.calleeRtpPort, 0, seed);
    m.rtcp = std::make_unique<UdpLossRelay>(aRtcp, m.calleeRtcpPort, 0, seed + 1);
    if (!m.rtp->isReady() || !m.rtcp->isReady()) return std::string(m.name) + ": no relay";
    m.rtp->setTimeOrigin(timeOrigin);
    m.rtcp->setTimeOrigin(timeOrigin);
    // Were a lost packet resent (the FEC handshake's loss reports), the
    // resend is lost too: what the relay drops stays lost.
    m.rtp->setSameFateForCopies(true);
    m.rtp->setBlackHole(true);
    pointAt(*a, RtpSession::PROTO_RTP, m.rtp->portForA());
    pointAt(*a, RtpSession::PROTO_RTCP, m.rtcp->portForA());
    pointAt(*b, RtpSession::PROTO_RTCP, m.rtcp->portForB());
    return "";
}

// A report that reached the callee naming one of its sender reports, and
// the round trip tshark found for it: the report's capture time, tshark's
// own figure and the same in microseconds. tshark cuts each of its terms to
// whole milliseconds (the time since the sender report it matched, towards
// zero, and the far end's hold), which alone moves its figure by up to 2 ms;
// the exact one takes the capture times of the two frames it matched and the
// hold it read, unrounded. tshark matches a report only to the newest sender
// report it saw: one that names an older one (it crossed a newer sender
// report on the way) has no round trip there (known false), while the
// session takes it.
struct RoundTrip {
    int64_t atUs = 0;
    bool known = false;
    int tsharkMs = 0;
    double exactMs = 0;
};

// Capture time (µs since the origin) of each frame of a capture, and the
// round trips in it (a capture of RTCP).
struct CaptureFrames {
    std::map<int, int64_t> timeUs;
    std::vector<RoundTrip> roundTrips;
};

CaptureFrames readFrames(const std::string& path, int calleeRtcpPort) {
    CaptureFrames frames;
    const std::string output = tshark::run(
        "-r " + path + " -o rtcp.show_roundtrip_calculation:TRUE " +
        "-o rtcp.roundtrip_min_threshhold:0 -d udp.port==" + std::to_string(calleeRtcpPort) +
        ",rtcp -T fields -E separator=/t -e frame.number -e frame.time_epoch -e udp.dstport "
        "-e rtcp.ssrc.lsr -e rtcp.ssrc.dlsr -e rtcp.roundtrip-delay -e rtcp.lsr-frame");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
        if (f.size() < 2) continue;
        // PcapWriter stamps the origin as 1700000000 s.
        const size_t dot = f[1].find('.');
        if (dot == std::string::npos) continue;
        const int64_t seconds = std::stoll(f[1].substr(0, dot)) - 1700000000LL;
        std::string fraction = f[1].substr(dot + 1);
        fraction.resize(6, '0');
        const int64_t us = seconds * 1000000 + std::stoll(fraction);
        frames.timeUs[std::stoi(f[0])] = us;
        // Our reports carry one block each: the first value is its own.
        if (f.size() < 4 || f[2] != std::to_string(calleeRtcpPort) || f[3].empty() ||
            std::stoll(f[3]) == 0)
            continue;
        RoundTrip trip;
        trip.atUs = us;
        if (f.size() >= 7 && !f[5].empty() && !f[6].empty()) {
            const auto srFrame = frames.timeUs.find(std::stoi(f[6]));
            if (srFrame != frames.timeUs.end()) {
                trip.known = true;
                trip.tsharkMs = std::stoi(f[5]);
                trip.exactMs = static_cast<double>(us - srFrame->second) / 1000.0 -
                               std::stod(f[4]) * 1000.0 / 65536.0;
            }
        }
        frames.roundTrips.push_back(trip);
    }
    return frames;
}

// Packets tshark's stream counts as lost among its first n: expected (from
// the first sequence number to the highest so far) less received.
std::vector<int> lostAfterEach(const std::vector<sharkd::RtpPacket>& packets) {
    std::vector<int> lost;
    if (packets.empty()) return lost;
    int64_t cycles = 0;
    int last = packets[0].sequence;
    const int64_t first = last;
    int64_t highest = first;
    for (size_t i = 0; i < packets.size(); ++i) {
        const int sn = packets[i].sequence;
        if (i > 0 && sn < last && last - sn > 0x8000) cycles += 0x10000;
        last = sn;
        highest = std::max(highest, cycles + sn);
        lost.push_back(static_cast<int>(highest - first + 1 - static_cast<int64_t>(i + 1)));
    }
    return lost;
}

TEST(CallStatsTsharkPerSecond, CountsJitterAndRoundTripOfAudioAndVideoMatchTsharksAnalysis) {
    if (!tshark::available() || !sharkd::available())
        GTEST_SKIP() << "tshark or sharkd is not installed";
    const int seconds = callSeconds();
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // Small, so that the encoders leave the receive threads their time.
    auto cameraA = UniRef<MovingPattern>::adopt(new MovingPattern(320, 180));
    auto cameraB = UniRef<MovingPattern>::adopt(new MovingPattern(320, 180));
    video_chain_test::PictureLines linesA(cameraA.get());
    video_chain_test::PictureLines linesB(cameraB.get());
    Side a(videoCallConfig(), folder.path() + "/a");
    Side b(videoCallConfig(), folder.path() + "/b");
    a.core.videoLines = &linesA;
    b.core.videoLines = &linesB;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b), "");
    UniRef<CallHandler> callee = b.handler();
    UniRef<CallHandler> caller = a.handler();
    IdleDisplays displays;
    CallStatsDisplayFactory::registerFactory(&displays);
    struct Unregister {
        ~Unregister() { CallStatsDisplayFactory::registerFactory(nullptr); }
    } unregister;
    callee->startGuiStatistics(true);
    const UniRef<CallStatsMonitor> monitor = callee->getGuiStatsMonitor();
    ASSERT_TRUE(monitor);

    const int64_t origin = UdpLossRelay::monotonicMicroseconds();
    RelayedMedium media[2];
    media[0].name = "audio";
    media[1].name = "video";
    const UniRef<MediumHandler> callerA = UniRef<MediumHandler>::adopt(caller->getMediumHandlerA());
    const UniRef<MediumHandler> callerV = UniRef<MediumHandler>::adopt(caller->getMediumHandlerV());
    ASSERT_TRUE(callerA && callerV);
    ASSERT_EQ(relayMedium(callerA.get(), UniRef<MediumHandler>::adopt(callee->getMediumHandlerA()),
                          53u, origin, media[0]),
              "");
    ASSERT_EQ(relayMedium(callerV.get(), UniRef<MediumHandler>::adopt(callee->getMediumHandlerV()),
                          530u, origin, media[1]),
              "");
    // Closed, the relays let nothing through: what the callee has now came
    // around them, and all it gets from the opening on is in the captures.
    test_wait::sleepMs(300);
    for (RelayedMedium& m : media) {
        m.before = m.session->getCurrentStats();
        m.capturePath = folder.path() + "/" + m.name + ".pcap";
        m.capture = std::make_unique<PcapWriter>(m.capturePath);
        ASSERT_TRUE(m.capture->isOpen());
        m.reportsPath = folder.path() + "/" + m.name + "-rtcp.pcap";
        m.reports = std::make_unique<PcapWriter>(m.reportsPath);
        ASSERT_TRUE(m.reports->isOpen());
    }
    // tshark knows G.722's clock (a static payload type) but takes that of
    // H.264's dynamic type from signalling only: the capture opens with it.
    const int videoType = callerV->getMedium()->getCurrentTxPayloadType();
    media[1].clockRate = media[1].session->getInputClockRate(videoType);
    ASSERT_GT(media[1].clockRate, 0);
    ASSERT_TRUE(media[1].capture->addSdpExchange(
        static_cast<uint64_t>(UdpLossRelay::monotonicMicroseconds() - origin),
        static_cast<uint16_t>(media[1].calleeRtpPort), "video", videoType,
        "H264/" + std::to_string(media[1].clockRate)));
    media[0].clockRate =
        media[0].session->getInputClockRate(callerA->getMedium()->getCurrentTxPayloadType());
    ASSERT_GT(media[0].clockRate, 0);
    for (RelayedMedium& m : media) {
        m.rtp->setCapture(m.capture.get(), UdpLossRelay::CapturePoint::PEER_B);
        m.rtcp->setCapture(m.reports.get(), UdpLossRelay::CapturePoint::PEER_B);
        m.rtp->setBlackHole(false);
    }
    for (RelayedMedium& m : media) {
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                return m.session->getCurrentStats().rxRtpPacketsCount > m.before.rxRtpPacketsCount;
            },
            3000))
            << m.name;
    }
    test_wait::sleepMs(20);
    for (RelayedMedium& m : media) {
        m.opened = m.session->getCurrentStats();
        m.openedUs = UdpLossRelay::monotonicMicroseconds() - origin;
        m.ssrc = m.session->getRemoteSsrc();
        // A seeded share lost, and every packet held back by a seeded
        // 0 to 150 ms behind those ahead of it: arrivals jitter, none
        // overtakes another (see the jitter's comparison below). A jitter
        // well above the few milliseconds by which our receive threads may
        // stamp a packet later than the relay sent it keeps that lateness
        // small against the 5 %. The reports are delayed both ways, so
        // that each round trip differs.
        m.rtp->setDropPerMille(50);
        m.rtp->setJitter(0, 150);
        m.rtcp->setJitter(0, 25);
    }
    test_wait::sleepMs(seconds * 1000);
    for (RelayedMedium& m : media) {
        m.rtp->stop();
        m.rtcp->stop();
        m.stoppedUs = UdpLossRelay::monotonicMicroseconds() - origin;
    }
    // A sample after the last packet, with nothing more arriving.
    test_wait::sleepMs(1300);
    for (RelayedMedium& m : media) m.after = m.session->getCurrentStats();
    {
        CallStats* stats = monitor->getStats();
        stats->lock();
        for (int medium = 0; medium < 2; ++medium) {
            for (int age = stats->getFilled() - 1; age >= 0; --age) {
                const CallStatsSlotData* slot = stats->getSlotData(
                    medium == 0 ? CallStats::MEDIUM_AUDIO : CallStats::MEDIUM_VIDEO,
                    CallStats::DIR_RX, age);
                if (slot != nullptr && slot->timeMs != 0) media[medium].slots.push_back(*slot);
            }
        }
        stats->unlock();
    }
    for (RelayedMedium& m : media) {
        ASSERT_TRUE(m.capture->close());
        ASSERT_TRUE(m.reports->close());
        m.session.reset();
        m.callee.reset();
    }
    ASSERT_TRUE(caller->dropCall(0));
    EXPECT_TRUE(a.trace.waitFor("releaseCallHandler", 5000));
    EXPECT_TRUE(b.trace.waitFor("releaseCallHandler", 5000));
    caller.reset();
    callee.reset();
    a.forgetHandler();
    b.forgetHandler();
    a.stop();
    b.stop();

    const auto originMs = static_cast<uint32_t>(static_cast<uint64_t>(origin / 1000));
    for (RelayedMedium& m : media) {
        SCOPED_TRACE(m.name);
        // The FEC packets of our video (payload type 29) carry the stream's
        // SSRC but number themselves apart (0, 1, 2, ...): tshark takes them
        // for packets of the stream, out of sequence, and then counts its
        // losses and jitter over them too, while the session keeps them out
        // of the media's counts and jitter. tshark analyses the media alone:
        // a copy of the capture without them, written by tshark.
        std::string mediaPath = m.capturePath;
        if (m.after.rxFecPacketsCount > 0) {
            mediaPath = m.capturePath + ".media.pcap";
            tshark::run("-r " + m.capturePath + " -o rtp.heuristic_rtp:TRUE -Y \"!(rtp.p_type == " +
                        std::to_string(kFecPayloadType) + ")\" -w " + mediaPath);
        }
        const std::vector<sharkd::RtpPacket> packets =
            sharkd::analyseRtp(mediaPath, m.rtp->portForB(), m.calleeRtpPort, m.ssrc);
        ASSERT_GT(packets.size(), 10u);
        const CaptureFrames rtpFrames = readFrames(mediaPath, m.calleeRtcpPort);
        const CaptureFrames frames = readFrames(m.reportsPath, m.calleeRtcpPort);
        std::vector<int64_t> arrivalUs;
        for (const sharkd::RtpPacket& p : packets) {
            const auto at = rtpFrames.timeUs.find(p.frame);
            ASSERT_NE(at, rtpFrames.timeUs.end()) << p.frame;
            arrivalUs.push_back(at->second);
        }
        const std::vector<int> lost = lostAfterEach(packets);
        // The relay keeps the order: every packet's number is above the one
        // before (the premise of comparing losses, which tshark nets against
        // late packets and the session does not). And it jittered them.
        for (size_t i = 1; i < packets.size(); ++i) {
            const auto step = static_cast<uint16_t>(packets[i].sequence - packets[i - 1].sequence);
            ASSERT_TRUE(step >= 1 && step < 0x8000) << "packet " << i << " out of order";
        }
        EXPECT_GT(packets.back().jitterMs, 5.0);
        const int before = m.before.rxRtpPacketsCount;
        const int n = static_cast<int>(packets.size());

        // In total: every packet of the capture received, the same lost.
        EXPECT_EQ(m.after.rxRtpPacketsCount - before, n);
        EXPECT_EQ(m.after.rxRtpPacketsLostCount - m.opened.rxRtpPacketsLostCount,
                  lost.back() - lost[m.opened.rxRtpPacketsCount - before - 1]);
        EXPECT_GT(lost.back(), 0);
        // The session's jitter stopped at the capture's last packet: ours in
        // timestamp units against tshark's, within 5 % or one unit. Both
        // follow RFC 3550 over every packet after the first, each against the
        // one that arrived before it (the relay keeps their order, so arrival
        // and capture order agree); ours stamps arrivals in whole
        // milliseconds, tshark in microseconds.
        const double theirs = packets.back().jitterMs * m.clockRate / 1000.0;
        const double ours = m.after.rxRtpJitter;
        EXPECT_LE(std::abs(ours - theirs), std::max(0.05 * theirs, 1.0))
            << "ours " << ours << " tshark " << theirs << " timestamp units";

        // Second by second, from the first sample after the opening's
        // packets had their effect on the jitter until the relays stopped.
        int compared = 0;
        int lossySeconds = 0;
        int roundTrips = 0;
        int64_t worstLagUs = 0;
        double worstRoundTripMs = 0;
        int lateRoundTrips = 0;
        int jitterOutside = 0;
        const CallStatsSlotData* previous = nullptr;
        for (const CallStatsSlotData& slot : m.slots) {
            const int64_t sampleUs =
                static_cast<int64_t>(static_cast<uint32_t>(slot.timeMs) - originMs) * 1000;
            if (sampleUs < m.openedUs + 1000000 || sampleUs > m.stoppedUs) continue;
            SCOPED_TRACE("sample at " + std::to_string(sampleUs / 1000) + " ms");
            // The packets of the capture the callee had counted at the
            // sample: the first k, each captured before the sample; the next
            // one captured at most kLagUs before it and not yet counted (the
            // sample would have had it had it been through the receive
            // work). The sample's clock is in whole milliseconds.
            constexpr int64_t kLagUs = 40000;
            constexpr int64_t kClockStepUs = 2000;
            const int k = slot.rtpNumPackets - before;
            ASSERT_GT(k, 0);
            ASSERT_LE(k, n);
            EXPECT_LE(arrivalUs[k - 1], sampleUs + kClockStepUs);
            if (k < n) {
                EXPECT_GE(arrivalUs[k], sampleUs - kLagUs);
                worstLagUs = std::max(worstLagUs, sampleUs - arrivalUs[k]);
            }
            // Lost: exactly as tshark counts them among those k.
            const int opened = m.opened.rxRtpPacketsCount - before;
            EXPECT_EQ(slot.rtpNumPacketsLost - m.opened.rxRtpPacketsLostCount,
                      lost[k - 1] - lost[opened - 1]);
            if (previous != nullptr) {
                // The second's own figures follow from the two samples.
                EXPECT_EQ(slot.rtpNumPacketsDelta, slot.rtpNumPackets - previous->rtpNumPackets);
                EXPECT_EQ(slot.rtpNumPacketsLostDelta,
                          slot.rtpNumPacketsLost - previous->rtpNumPacketsLost);
                if (slot.rtpNumPacketsLostDelta > 0) ++lossySeconds;
            }
            // Jitter: the sample keeps whole milliseconds, cut from the
            // session's figure; it must be the cut of a value within 5 % or
            // one timestamp unit of tshark's after the same packet. The
            // session stamps arrivals on its receive thread: a stall of that
            // thread on a loaded machine (tens of milliseconds now and then)
            // moves its figure for a while. A few seconds outside (a
            // twentieth, one in a short call), each within 15 %, are the
            // thread's and allowed.
            const double jitter = packets[k - 1].jitterMs;
            const auto jitterWithin = [&](double share) {
                const double tolerance = std::max(share * jitter, 1000.0 / m.clockRate);
                return slot.rtpJitterMs <= jitter + tolerance &&
                       slot.rtpJitterMs + 1 > jitter - tolerance;
            };
            if (!jitterWithin(0.05)) {
                ++jitterOutside;
                EXPECT_TRUE(jitterWithin(0.15))
                    << "ours " << slot.rtpJitterMs << " ms, tshark " << jitter << " ms";
                std::printf("%s: jitter outside 5 %% at %lld ms: ours %d ms, tshark %.2f ms\n",
                            m.name, static_cast<long long>(sampleUs / 1000), slot.rtpJitterMs,
                            jitter);
            }
            // Round trip: ours from the last report taken in (the time the
            // session reads it less the last sender report's time and the far
            // end's hold, RFC 3550 6.4.1), tshark's from the capture times of
            // that sender report and of the report that names it, less the
            // same hold. The report counted is the last captured before the
            // sample, or the one before it when the last came within the lag.
            // Ours is cut to whole milliseconds: it must be the cut of a value
            // within 2 ms of the exact one. Ours may come out later, never
            // earlier: the session stamps its sender report when it builds it
            // and reads the answer when its receive work comes to it, on its
            // own threads, while the capture sees them on the wire; on a
            // loaded machine that adds a few milliseconds now and then. So a
            // second below is a fault, and one above counts: a few of them
            // (a tenth of the seconds, one in a short call), each by less
            // than kLateMs, are the threads' and allowed.
            constexpr double kLateMs = 20.0;
            if (slot.rtpRoundtripMs >= 0) {
                int last = -1;
                for (size_t r = 0; r < frames.roundTrips.size(); ++r)
                    if (frames.roundTrips[r].atUs <= sampleUs + kClockStepUs)
                        last = static_cast<int>(r);
                // A candidate that tshark could not match leaves the second
                // uncompared.
                bool comparable = last >= 0;
                bool within = false;
                bool below = true;
                double nearest = -1;
                for (int r = last; r >= 0 && r >= last - 1; --r) {
                    if (r < last && frames.roundTrips[last].atUs < sampleUs - kLagUs) break;
                    const RoundTrip& trip = frames.roundTrips[r];
                    if (!trip.known) {
                        comparable = false;
                        continue;
                    }
                    const double exact = trip.exactMs;
                    const bool under = slot.rtpRoundtripMs + 1 <= exact - 2.0;
                    if (!under) below = false;
                    if (!under && slot.rtpRoundtripMs <= exact + 2.0) within = true;
                    if (nearest < 0 || std::abs(exact - slot.rtpRoundtripMs) <
                                           std::abs(nearest - slot.rtpRoundtripMs))
                        nearest = exact;
                }
                if (comparable || within) {
                    ++roundTrips;
                    const std::string figures =
                        "ours " + std::to_string(slot.rtpRoundtripMs) + " ms, tshark's exact " +
                        std::to_string(nearest) + " ms, its own " +
                        std::to_string(frames.roundTrips[last].tsharkMs) + " ms";
                    EXPECT_FALSE(below) << figures;
                    if (!within && !below) {
                        ++lateRoundTrips;
                        EXPECT_LT(slot.rtpRoundtripMs, nearest + kLateMs) << figures;
                        std::printf("%s: late round trip at %lld ms: %s\n", m.name,
                                    static_cast<long long>(sampleUs / 1000), figures.c_str());
                    }
                    if (nearest >= 0)
                        worstRoundTripMs =
                            std::max(worstRoundTripMs, slot.rtpRoundtripMs + 0.5 - nearest);
                }
            }
            ++compared;
            previous = &slot;
        }
        int tsharkRttMin = 1 << 30;
        int tsharkRttMax = -1;
        for (const RoundTrip& r : frames.roundTrips) {
            tsharkRttMin = std::min(tsharkRttMin, r.tsharkMs);
            tsharkRttMax = std::max(tsharkRttMax, r.tsharkMs);
        }
        std::printf(
            "%s: %d seconds compared (%d with loss, %d with the jitter outside 5 %%, %d with a "
            "round trip, %d of them late); "
            "tshark: %d packets, "
            "%d lost, jitter %.2f ms at the end, %zu round trips %d..%d ms; callee: %d received, "
            "%d lost, jitter %.2f units; worst lag of an uncounted packet %.1f ms, largest "
            "excess of our round trip %.1f ms\n",
            m.name, compared, lossySeconds, jitterOutside, roundTrips, lateRoundTrips, n,
            lost.back(), packets.back().jitterMs, frames.roundTrips.size(), tsharkRttMin,
            tsharkRttMax, m.after.rxRtpPacketsCount - before,
            m.after.rxRtpPacketsLostCount - m.opened.rxRtpPacketsLostCount, ours,
            static_cast<double>(worstLagUs) / 1000.0, worstRoundTripMs);
        EXPECT_GE(compared, seconds - 2);
        EXPECT_GE(lossySeconds, compared / 2);
        EXPECT_GE(roundTrips, compared / 2);
        EXPECT_LE(lateRoundTrips, std::max(1, roundTrips / 10));
        EXPECT_LE(jitterOutside, std::max(1, compared / 20));
    }
}

}  // namespace
