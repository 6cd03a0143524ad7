// The received video path under network jitter and loss, on a fake clock:
// a 15 fps stream (a key frame of 12 packets every 2 s, 4 packets for each
// other frame, paced 1 ms apart) arrives after a delay of 40 ms (or as the
// row says) plus a normal deviation, so that packets reorder, at an RTP
// session in sequence
// order, which hands them to the video handler's frame assembly and its
// decoder queue with the specified playout delay. Each row of the table
// states its floors: the share of frames that reach the decoder whole by
// their playout time, the share that decode exactly as without jitter (whole,
// if late, since their key frame), the fast updates asked, the loss the
// session counts and the packets its NACKs name. Everything runs on one
// thread in 1 ms steps: a row takes well under a second.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "media/handler/MediumHandlerV.h"
#include "media/handler/MediumVideoFrameAssembly.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketsQRTP.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionListener.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/tests/support/RtpTestPackets.h"
#include "testsupport/ManualClock.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kSsrc = 0x7E57F00D;
constexpr int kVideoType = 96;
constexpr int kClockRate = 90000;
constexpr int kFps = 15;
constexpr int kTicksPerFrame = kClockRate / kFps;
constexpr int kSeconds = 8;
constexpr int kFrames = kFps * kSeconds;
constexpr int kKeyInterval = 2 * kFps;
constexpr int kKeyPackets = 12;
constexpr int kOtherPackets = 4;
constexpr int kPayloadBytes = 1100;
constexpr double kBaseDelayMs = 40;
constexpr int kPlayoutDelayMs = PacketsQRTP::kVideoDefaultDelayMs;
// A frame that leaves the decoder queue this long after its time is late.
constexpr int kShowSlackMs = 5;
constexpr uint32_t kStartMs = 100000;

class ReceiveOnlySession : public RtpSession {
public:
    explicit ReceiveOnlySession(MillisecondClock* clock)
        : RtpSession(nullptr, "VIDEO", KIND_SOCKET, clock) {}
    int sendRtp(const unsigned char*, int length) override { return length; }
    int sendRtcp(const unsigned char* data, int length, int) override {
        const Bytes bytes(data, data + length);
        for (const auto& part : rtp_test::splitCompound(bytes)) {
            if (part.packetType != PacketRtcp::PT_RTPFB || part.format != 1) continue;
            for (int offset = part.offset + 12; offset + 4 <= part.offset + part.size;
                 offset += 4) {
                const uint16_t pid = rtp_test::readU16(bytes, offset);
                const uint16_t blp = rtp_test::readU16(bytes, offset + 2);
                nacked.insert(pid);
                for (int bit = 0; bit < 16; ++bit) {
                    if (blp & (1u << bit)) nacked.insert(static_cast<uint16_t>(pid + bit + 1));
                }
            }
        }
        return length;
    }
    // Each number once: a NACK goes out in two copies.
    std::set<uint16_t> nacked;

protected:
    ~ReceiveOnlySession() override = default;
    void onClose() override {}
};

class DecoderQueue : public PacketsQRTP {
public:
    explicit DecoderQueue(const MillisecondClock* clock)
        : PacketsQRTP(kVideoMaxPackets, kVideoRingBytes, true, kPlayoutDelayMs, kClockRate),
          clock_(clock) {}

    // The queue's anchor: the first packet pushed, when it was pushed.
    bool push(const void* data, int size) override {
        const bool pushed = PacketsQRTP::push(data, size);
        if (pushed && !anchored) {
            anchored = true;
            anchorMs = clock_->nowMs();
            anchorTs = PacketRtp::peekTimestamp(static_cast<const unsigned char*>(data), size);
        }
        return pushed;
    }
    bool anchored = false;
    uint32_t anchorMs = 0;
    uint32_t anchorTs = 0;

protected:
    uint32_t nowMs() const override { return clock_->nowMs(); }

private:
    const MillisecondClock* clock_;
};

// The handler's receive step: the assembly into the decoder queue.
class AssemblyListener : public RtpSessionListener {
public:
    AssemblyListener(MediumVideoFrameAssembly& assembly, PacketsQRTP& queue)
        : assembly_(assembly), queue_(queue) {}
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t) override {
        session->setReorderWaitMs(reorderWaitMs);
        const bool fastUpdate = assembly_.onPacket(packet, queue_).fastUpdate;
        uint32_t wallMs = 0;
        uint32_t rtpTime = 0;
        if (playoutClock && queue_.getAnchor(wallMs, rtpTime))
            session->setPlayoutAnchor(wallMs, rtpTime);
        if (fastUpdate) ++fastUpdates;
    }
    void onRtcpPacket(RtpSession*, PacketRtcp&, uint32_t) override {}
    void onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onRtcpDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) override {}
    void onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) override {}

    int reorderWaitMs = 0;
    bool playoutClock = true;
    int fastUpdates = 0;

private:
    MediumVideoFrameAssembly& assembly_;
    PacketsQRTP& queue_;
};

void pump(RtpSession* session, uint32_t now) {
    for (int round = 0; round < 8; ++round) {
        bool ran = false;
        for (int kind : {RtpSession::WORK_RECEIVE, RtpSession::WORK_DELIVERY}) {
            if (session->claimWork(kind, now)) {
                session->processWork(kind, now);
                ran = true;
            }
        }
        if (!ran) return;
    }
}

struct Settings {
    double jitterMs = 0;   // the normal deviation of the delay
    double lossShare = 0;  // packets dropped at random
    double baseDelayMs = kBaseDelayMs;
    bool nack = false;
    int reorderWaitMs = MediumHandlerV::reorderWaitFor(kPlayoutDelayMs);
    bool playoutClock = true;  // the session holds gaps to the frames' playout times
    unsigned seed = 7;
};

struct Figures {
    int sent = 0;
    int dropped = 0;
    double wholeShare = 0;  // frames whole at the decoder by their playout time
    // frames that reached the decoder whole, on time or late, as did every
    // frame since their key frame: the ones that decode as without jitter
    double intactShare = 0;
    int fastUpdates = 0;
    RtpStats stats;
    int nacked = 0;  // packet numbers named by NACKs
};

struct Arrival {
    double atMs;
    Bytes bytes;
};

// What the receive path made of a sequence of arrivals.
struct Replayed {
    std::map<uint32_t, int> shownAt;  // timestamp -> ms its last packet left the decoder queue
    double anchorMs = 0;              // the decoder queue's anchor, ms after the start
    uint32_t anchorTs = 0;
    int fastUpdates = 0;
    RtpStats stats;
    int nacked = 0;
};

// The arrivals (in arrival order, ms after the start) through the session,
// the frame assembly and the decoder queue, in 1 ms steps.
Replayed replay(const std::vector<Arrival>& arrivals, const Settings& settings) {
    ManualClock clock(kStartMs);
    MediumVideoFrameAssembly assembly(UniLogger::getLogger("VideoReceiveJitter"), "Line[0]");
    UniRef<DecoderQueue> queue = UniRef<DecoderQueue>::adopt(new DecoderQueue(&clock));
    AssemblyListener listener(assembly, *queue);
    listener.reorderWaitMs = settings.reorderWaitMs;
    listener.playoutClock = settings.playoutClock;
    ReceiveOnlySession* session = new ReceiveOnlySession(&clock);
    session->setInputClockRate(kVideoType, kClockRate);
    session->setNackEnabled(settings.nack);
    session->setListener(&listener);

    // When each frame left the decoder queue, to compare with its playout
    // time as the queue anchors it (on the first packet pushed).
    Replayed replayed;
    Bytes buffer(1 << 16);
    size_t next = 0;
    const int endMs = static_cast<int>(arrivals.back().atMs) + 2 * kPlayoutDelayMs + 100;
    for (int t = 0; t <= endMs; ++t) {
        const uint32_t now = kStartMs + static_cast<uint32_t>(t);
        clock.set(now);
        for (; next < arrivals.size() && arrivals[next].atMs <= t; ++next) {
            const Bytes& bytes = arrivals[next].bytes;
            session->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), now);
        }
        pump(session, now);
        for (int n; (n = queue->pop(buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
            PacketRtp rtp(buffer.data(), n);
            if (rtp.decode() <= 0) continue;
            if (rtp.getMarker())
                replayed.shownAt[rtp.getTimestamp()] = static_cast<int>(now - kStartMs);
        }
    }
    replayed.anchorMs = queue->anchorMs - kStartMs;
    replayed.anchorTs = queue->anchorTs;
    replayed.fastUpdates = listener.fastUpdates;
    replayed.stats = session->getCurrentStats();
    replayed.nacked = static_cast<int>(session->nacked.size());
    session->setListener(nullptr);
    session->close();
    session->release();
    return replayed;
}

Figures runPath(const Settings& settings) {
    std::mt19937 random(settings.seed);
    std::normal_distribution<double> deviation(0.0, settings.jitterMs > 0 ? settings.jitterMs : 1);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    Figures figures;
    std::vector<Arrival> arrivals;
    uint16_t sequence = 1000;
    for (int frame = 0; frame < kFrames; ++frame) {
        const int packets = frame % kKeyInterval == 0 ? kKeyPackets : kOtherPackets;
        const double frameMs = frame * 1000.0 / kFps;
        for (int i = 0; i < packets; ++i) {
            Bytes bytes =
                rtp_test::makeRtp(sequence++, static_cast<uint32_t>(frame) * kTicksPerFrame, kSsrc,
                                  kVideoType, kPayloadBytes, i == packets - 1);
            ++figures.sent;
            if (share(random) < settings.lossShare) {
                ++figures.dropped;
                continue;
            }
            const double jitter = settings.jitterMs > 0 ? deviation(random) : 0;
            const double delay = std::max(1.0, settings.baseDelayMs + jitter);
            arrivals.push_back({frameMs + i + delay, std::move(bytes)});
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });

    const Replayed replayed = replay(arrivals, settings);
    const std::map<uint32_t, int>& shownAt = replayed.shownAt;
    const double anchorMs = replayed.anchorMs;
    const uint32_t anchorTs = replayed.anchorTs;
    int whole = 0;
    int intact = 0;
    bool chainIntact = false;
    for (int frame = 0; frame < kFrames; ++frame) {
        const uint32_t ts = static_cast<uint32_t>(frame) * kTicksPerFrame;
        const double dueMs = anchorMs + (ts - anchorTs) * 1000.0 / kClockRate + kPlayoutDelayMs;
        const auto shown = shownAt.find(ts);
        const bool onTime = shown != shownAt.end() && shown->second <= dueMs + kShowSlackMs;
        if (frame % kKeyInterval == 0) chainIntact = true;
        chainIntact = chainIntact && shown != shownAt.end();
        whole += onTime ? 1 : 0;
        intact += chainIntact ? 1 : 0;
    }
    figures.wholeShare = static_cast<double>(whole) / kFrames;
    figures.intactShare = static_cast<double>(intact) / kFrames;
    figures.fastUpdates = replayed.fastUpdates;
    figures.stats = replayed.stats;
    figures.nacked = replayed.nacked;
    return figures;
}

struct Row {
    const char* name;
    Settings settings;
    // Floors and ceilings.
    double minWhole;
    double minIntact;
    int maxFastUpdates;
    double maxNackedShare;  // of the packets sent
};

std::vector<Row> rows() {
    auto make = [](double jitter, double loss, bool nack = false, double base = kBaseDelayMs) {
        Settings s;
        s.jitterMs = jitter;
        s.lossShare = loss;
        s.nack = nack;
        s.baseDelayMs = base;
        return s;
    };
    // Without loss nothing is lost: no fast update, every frame whole in
    // time up to 40 ms of deviation (at least 90 %), most at 60 ms (80 %).
    // With loss a frame with a lost packet is lost and asks for one fast
    // update; its successors up to the next key frame decode damaged.
    return {
        {"jitter 0", make(0, 0), 1.0, 1.0, 0, 0},
        {"jitter 10", make(10, 0), 0.9, 0.9, 0, 0},
        {"jitter 20", make(20, 0), 0.9, 0.9, 0, 0},
        {"jitter 40", make(40, 0), 0.9, 0.9, 0, 0},
        {"jitter 60", make(60, 0), 0.8, 0.8, 0, 0},
        // As callprobe's emulator draws it: a mean of three deviations.
        {"jitter 60 about 180 ms", make(60, 0, false, 180), 0.8, 0.8, 0, 0},
        {"jitter 60 about 180 ms, NACK", make(60, 0, true, 180), 0.8, 0.8, 0, 0.01},
        {"loss 5", make(0, 0.05), 0.75, 0.05, 30, 0},
        {"loss 10", make(0, 0.10), 0.6, 0.03, 60, 0},
        {"jitter 20 loss 5", make(20, 0.05), 0.75, 0.1, 30, 0},
        {"jitter 40 loss 10", make(40, 0.10), 0.6, 0.0, 50, 0},
    };
}

// What never arrived is all the session counts lost, on the network side and
// after repair; what came out of order is counted as such.
void expectCountedRight(const Figures& f) {
    EXPECT_EQ(f.dropped, f.stats.rxRtpPacketsLostCount);
    EXPECT_EQ(f.sent - f.dropped, f.stats.rxRtpPacketsCount);
    // After repair the late ones are rejected, not lost.
    EXPECT_EQ(f.dropped, f.stats.rxRtpPacketsLostCountAfterNack);
    EXPECT_EQ(f.stats.rxRtpPacketsCount.get(),
              f.stats.rxRtpPacketsCountAfterNack + f.stats.rxRtpOooPacketsCountRejected);
}

TEST(VideoReceiveJitter, EachSettingHoldsItsFloors) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const Figures f = runPath(row.settings);
        std::printf(
            "%-28s whole %5.1f %%  intact %5.1f %%  fast updates %3d  lost %3d of %4d  after "
            "repair %3d  reordered %4d  late %3d  NACKed %3d\n",
            row.name, 100 * f.wholeShare, 100 * f.intactShare, f.fastUpdates,
            f.stats.rxRtpPacketsLostCount.get(), f.sent,
            f.stats.rxRtpPacketsLostCountAfterNack.get(), f.stats.rxRtpOooPacketsCount.get(),
            f.stats.rxRtpOooPacketsCountRejected.get(), f.nacked);
        EXPECT_GE(f.wholeShare, row.minWhole);
        EXPECT_GE(f.intactShare, row.minIntact);
        EXPECT_LE(f.fastUpdates, row.maxFastUpdates);
        EXPECT_LE(f.nacked, row.maxNackedShare * f.sent);
        expectCountedRight(f);
    }
}

// The session's plain gap wait (20 ms), which the handler lengthens: with it
// jitter of 10 ms already loses frames and asks for fast updates.
TEST(VideoReceiveJitter, ThePlainGapWaitLosesReorderedFrames) {
    Settings settings;
    settings.jitterMs = 10;
    settings.reorderWaitMs = 0;
    settings.playoutClock = false;
    const Figures plain = runPath(settings);
    EXPECT_LT(plain.wholeShare, 0.9);
    EXPECT_GT(plain.fastUpdates, 0);
    settings.reorderWaitMs = MediumHandlerV::reorderWaitFor(kPlayoutDelayMs);
    settings.playoutClock = true;
    const Figures waited = runPath(settings);
    EXPECT_GE(waited.wholeShare, 0.9);
    EXPECT_EQ(0, waited.fastUpdates);
}

// With NACK on, at 60 ms of deviation, NACKs name at most 1 % of the packets
// (each number once) although no sender resends: the reordering window
// learns from the originals that came after their NACK, and those count as
// arrived, not lost.
TEST(VideoReceiveJitter, NacksUnderReorderingNameAtMostOnePercent) {
    Settings settings;
    settings.jitterMs = 60;
    settings.nack = true;
    const Figures f = runPath(settings);
    EXPECT_GE(f.wholeShare, 0.8);
    EXPECT_EQ(0, f.fastUpdates);
    EXPECT_LE(f.nacked, f.sent / 100);
    expectCountedRight(f);
}

// Delays of 180 ms +- 60 ms (as callprobe's emulator draws them): a gap held
// for the reorder wait after the packet before it gives up on packets that
// would still have made their frame's playout time, and each asks for a
// fast update; held to the frame's playout time (the decoder queue's
// anchor), and on as long as reordered packets have lately come, none.
TEST(VideoReceiveJitter, GapsAreHeldToTheFramesPlayoutTime) {
    Settings settings;
    settings.jitterMs = 60;
    settings.baseDelayMs = 180;
    settings.playoutClock = false;
    const Figures before = runPath(settings);
    EXPECT_GT(before.fastUpdates, 0);
    EXPECT_LT(before.intactShare, 0.8);
    settings.playoutClock = true;
    const Figures held = runPath(settings);
    EXPECT_EQ(0, held.fastUpdates);
    EXPECT_GE(held.wholeShare, 0.9);
    EXPECT_GE(held.intactShare, 0.9);
    expectCountedRight(held);
}

// The recorded arrivals of stream (core/testsupport/data/video-jitter60.arrivals),
// each packet rebuilt with its number, timestamp, marker and size.
std::vector<Arrival> recordedArrivals(int stream, std::set<uint32_t>& frames) {
    std::ifstream in(std::string(UNI_TESTSUPPORT_DIR) + "/data/video-jitter60.arrivals");
    std::vector<Arrival> arrivals;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int which = 0, sequence = 0, marker = 0, bytes = 0;
        uint32_t timestamp = 0;
        double atMs = 0;
        if (!(fields >> which >> sequence >> timestamp >> marker >> atMs >> bytes)) continue;
        if (which != stream) continue;
        if (marker != 0) frames.insert(timestamp);
        arrivals.push_back(
            {atMs,
             rtp_test::makeRtp(static_cast<uint16_t>(sequence), timestamp, kSsrc, kVideoType,
                               bytes - static_cast<int>(RtpHeader::FIXED_SIZE), marker != 0)});
    }
    return arrivals;
}

// Two receivers' video of one call through callprobe's emulator at 60 ms of
// deviation, nothing lost: every frame reaches the decoder queue whole and
// no fast update is asked. Before, a gap was held only to the playout time
// the decoder queue's anchor gave, and the reorder wait from the packet
// before it: the first stream's delay stepped up by 180 ms after the anchor
// was taken, and in the second a packet came 196 ms after the one behind
// it, further than the transit had yet spread; each gave its frame up and
// asked for a key picture.
TEST(VideoReceiveJitter, ARecordedReorderedCallLosesNoFrame) {
    for (int stream : {0, 1}) {
        SCOPED_TRACE(stream);
        std::set<uint32_t> frames;
        const std::vector<Arrival> arrivals = recordedArrivals(stream, frames);
        ASSERT_GT(arrivals.size(), 200u);
        const Replayed replayed = replay(arrivals, Settings());
        int handedOut = 0;
        for (uint32_t ts : frames) handedOut += replayed.shownAt.count(ts) != 0 ? 1 : 0;
        std::printf(
            "recorded stream %d: %zu packets, %d of %zu frames handed out, %d fast updates, "
            "lost %d\n",
            stream, arrivals.size(), handedOut, frames.size(), replayed.fastUpdates,
            replayed.stats.rxRtpPacketsLostCount.get());
        EXPECT_EQ(0, replayed.fastUpdates);
        EXPECT_EQ(static_cast<int>(frames.size()), handedOut);
        EXPECT_EQ(0, replayed.stats.rxRtpPacketsLostCount.get());
    }
}

}  // namespace
