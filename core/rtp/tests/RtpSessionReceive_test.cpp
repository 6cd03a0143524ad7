// The receive path: sequence tracking and ordering, NACK and the gap wait,
// the RTCP compound walk, protocol events and notices to the listener.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/stream/PacketApp.h"
#include "rtp/packet/PacketAppRTPs.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpAPP.h"
#include "rtp/packet/PacketRtcpFB_FIR.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtcpFB_PLI.h"
#include "rtp/packet/PacketRtcpFB_TMMBR.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSDES.h"
#include "rtp/packet/PacketRtcpSR.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/detail/RtpSourceValidation.h"
#include "rtp/shared/RtpStats.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"
#include "support/SrtpTestKeys.h"
#include "testsupport/LogCapture.h"

namespace {

using rtp_test::makeRtp;
using Bytes = std::vector<unsigned char>;

constexpr const char* kSessionLog = "libquenbitrtp.RtpSession";
constexpr uint32_t kPeerSsrc = 0xCAFE0001;

void receive(SessionPair& pair, uint16_t sn, uint32_t ssrc = kPeerSsrc) {
    const Bytes bytes = makeRtp(sn, sn * 160u, ssrc);
    pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
}

std::vector<uint16_t> delivered(const FakeRtpSessionListener& listener) {
    std::vector<uint16_t> sns;
    for (const auto& rtp : listener.rtp()) sns.push_back(rtp.sequenceNumber);
    return sns;
}

// The NACKs among the compounds a session wrote: (PID, BLP) of each item.
std::vector<std::pair<uint16_t, uint16_t>> nackItems(LoopbackRtpSession* session) {
    std::vector<std::pair<uint16_t, uint16_t>> items;
    for (const auto& datagram : session->takeRtcp()) {
        for (const auto& part : rtp_test::splitCompound(datagram.bytes)) {
            if (part.packetType != PacketRtcp::PT_RTPFB || part.format != 1) continue;
            for (int offset = part.offset + 12; offset + 4 <= part.offset + part.size;
                 offset += 4) {
                items.emplace_back(rtp_test::readU16(datagram.bytes, offset),
                                   rtp_test::readU16(datagram.bytes, offset + 2));
            }
        }
    }
    return items;
}

// --- sequence tracking and ordering -------------------------------------------

struct SequenceCase {
    const char* name;
    std::vector<uint16_t> arriving;
    std::vector<uint16_t> delivered;
    int lost;
    int outOfOrder;
    int resyncs;
    int lostAfterNack;
};

class RtpSessionSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RtpSessionSequence, TracksAndOrders) {
    const SequenceCase& c = GetParam();
    SessionPair pair;
    for (uint16_t sn : c.arriving) {
        receive(pair, sn);
        pair.run(1);
    }
    // Past the plain gap wait, and the reordering window after which a gap
    // counts lost.
    pair.run(RtpSession::kNackReorderStartMs + 1);
    EXPECT_EQ(c.delivered, delivered(pair.listenerB));
    const RtpStats stats = pair.b->getCurrentStats();
    EXPECT_EQ(c.lost, stats.rxRtpPacketsLostCount);
    EXPECT_EQ(c.outOfOrder, stats.rxRtpOooPacketsCount);
    EXPECT_EQ(c.resyncs, stats.rxRtpSeqnResyncs);
    EXPECT_EQ(c.lostAfterNack, stats.rxRtpPacketsLostCountAfterNack);
    EXPECT_EQ(static_cast<int>(c.delivered.size()), stats.rxRtpPacketsCountAfterNack);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpSessionSequence,
    ::testing::Values(
        SequenceCase{"InOrder", {10, 11, 12}, {10, 11, 12}, 0, 0, 0, 0},
        SequenceCase{"SmallLossWaitsThenSkips", {10, 11, 13}, {10, 11, 13}, 1, 0, 0, 1},
        SequenceCase{"Wrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, 0, 0, 0, 0},
        SequenceCase{"Reordered", {10, 12, 11, 13}, {10, 11, 12, 13}, 0, 1, 0, 0},
        SequenceCase{"Duplicate", {10, 11, 11, 12}, {10, 11, 12}, 0, 1, 0, 0},
        SequenceCase{"Jump", {1000, 5000, 5001}, {1000, 5000, 5001}, 0, 0, 1, 0},
        SequenceCase{"LateBehindDelivery", {10, 11, 12, 9}, {10, 11, 12}, 0, 1, 0, 0},
        SequenceCase{
            "LateAcrossWrap", {65534, 65535, 0, 1, 2, 65533}, {65534, 65535, 0, 1, 2}, 0, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- arrival order -----------------------------------------------------------------

// A packet arriving delayMs after the one before it.
struct Arrival {
    uint16_t sn;
    uint32_t delayMs;
};

struct ArrivalCase {
    const char* name;
    std::vector<Arrival> arriving;
    std::vector<uint16_t> inSequenceOrder;
    std::vector<uint16_t> inArrivalOrder;
    // In arrival order.
    struct Counts {
        int lateDelivered;
        int rejected;
        int lostAfterNack;
    } counts;
};

class RtpSessionArrivalOrder : public ::testing::TestWithParam<ArrivalCase> {};

std::vector<uint16_t> deliverArrivals(const std::vector<Arrival>& arriving,
                                      RtpSession::ReceiveOrder order, RtpStats* stats) {
    SessionPair pair;
    pair.b->setReceiveOrder(order);
    for (const Arrival& arrival : arriving) {
        pair.run(arrival.delayMs);
        receive(pair, arrival.sn);
        pair.run(1);
    }
    pair.run(30);  // past the plain gap wait
    *stats = pair.b->getCurrentStats();
    return delivered(pair.listenerB);
}

TEST_P(RtpSessionArrivalOrder, DeliversAsItComes) {
    const ArrivalCase& c = GetParam();
    RtpStats stats;
    EXPECT_EQ(c.inSequenceOrder,
              deliverArrivals(c.arriving, RtpSession::ReceiveOrder::SEQUENCE, &stats));
    EXPECT_EQ(c.inArrivalOrder,
              deliverArrivals(c.arriving, RtpSession::ReceiveOrder::ARRIVAL, &stats));
    EXPECT_EQ(c.counts.lateDelivered, stats.rxRtpLateDeliveredCount);
    EXPECT_EQ(c.counts.rejected, stats.rxRtpOooPacketsCountRejected);
    EXPECT_EQ(c.counts.lostAfterNack, stats.rxRtpPacketsLostCountAfterNack);
    EXPECT_EQ(static_cast<int>(c.inArrivalOrder.size()), stats.rxRtpPacketsCountAfterNack);
    // Every packet taken in is delivered or rejected.
    EXPECT_EQ(stats.rxRtpPacketsCount,
              stats.rxRtpPacketsCountAfterNack + stats.rxRtpOooPacketsCountRejected);
}

// Numbers from the stream's first packet to its highest one that never
// arrived (one that the first packet overtook was never expected).
int neverArrived(const std::vector<Arrival>& arriving) {
    const uint16_t first = arriving.front().sn;
    std::vector<bool> seen(1, true);
    for (const Arrival& arrival : arriving) {
        const auto offset = static_cast<int16_t>(static_cast<uint16_t>(arrival.sn - first));
        if (offset < 0) continue;
        if (static_cast<size_t>(offset) >= seen.size()) seen.resize(offset + 1, false);
        seen[static_cast<size_t>(offset)] = true;
    }
    return static_cast<int>(std::count(seen.begin(), seen.end(), false));
}

// A packet that comes out of order or late is counted reordered or late,
// never lost, on the network side and after repair, in either order.
TEST_P(RtpSessionArrivalOrder, OnlyWhatNeverArrivedIsLost) {
    const ArrivalCase& c = GetParam();
    const int lost = neverArrived(c.arriving);
    for (const auto order :
         {RtpSession::ReceiveOrder::SEQUENCE, RtpSession::ReceiveOrder::ARRIVAL}) {
        SCOPED_TRACE(RtpSession::receiveOrderName(order));
        RtpStats stats;
        const std::vector<uint16_t> out = deliverArrivals(c.arriving, order, &stats);
        EXPECT_EQ(lost, stats.rxRtpPacketsLostCount);
        EXPECT_EQ(lost, stats.rxRtpPacketsLostCountAfterNack);
        // What was taken in and not handed on is counted late (or a copy).
        EXPECT_EQ(stats.rxRtpPacketsCount - static_cast<int>(out.size()),
                  stats.rxRtpOooPacketsCountRejected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpSessionArrivalOrder,
    ::testing::Values(
        ArrivalCase{
            "InOrder", {{10, 0}, {11, 20}, {12, 20}}, {10, 11, 12}, {10, 11, 12}, {0, 0, 0}},
        // Within the gap wait both orders deliver everything.
        ArrivalCase{"ReorderedWithinTheGapWait",
                    {{10, 0}, {12, 5}, {11, 5}, {13, 20}},
                    {10, 11, 12, 13},
                    {10, 12, 11, 13},
                    {1, 0, 0}},
        // The gap wait runs from the last delivery: a packet overtaken by
        // the next one of a 20 ms stream is given up in sequence order.
        ArrivalCase{"OvertakenByTheNextPacket",
                    {{10, 0}, {12, 20}, {11, 5}, {13, 20}},
                    {10, 12, 13},
                    {10, 12, 11, 13},
                    {1, 0, 0}},
        // 60 ms late: sequence order gave it up, arrival order hands it on.
        ArrivalCase{"LateBeyondTheGapWait",
                    {{10, 0}, {12, 20}, {13, 20}, {14, 20}, {11, 0}, {15, 20}},
                    {10, 12, 13, 14, 15},
                    {10, 12, 13, 14, 11, 15},
                    {1, 0, 0}},
        ArrivalCase{
            "LostStaysLost", {{10, 0}, {13, 20}, {14, 20}}, {10, 13, 14}, {10, 13, 14}, {0, 0, 2}},
        ArrivalCase{"LateTakesBackItsLoss",
                    {{10, 0}, {13, 60}, {14, 20}, {11, 10}},
                    {10, 13, 14},
                    {10, 13, 14, 11},
                    {1, 0, 1}},
        ArrivalCase{"SecondCopiesAreRejected",
                    {{10, 0}, {12, 20}, {12, 30}, {11, 5}, {11, 5}, {10, 5}},
                    {10, 12},
                    {10, 12, 11},
                    {1, 3, 0}},
        // The stream's first packet overtook this one: nothing was lost.
        ArrivalCase{"OvertookTheFirstPacket",
                    {{11, 0}, {10, 5}, {12, 15}},
                    {11, 12},
                    {11, 10, 12},
                    {1, 0, 0}},
        // 141 behind the newest: beyond the arrival window.
        ArrivalCase{
            "TooFarBehind", {{200, 0}, {201, 20}, {60, 20}}, {200, 201}, {200, 201}, {0, 1, 0}},
        ArrivalCase{"LateAcrossTheWrap",
                    {{65534, 0}, {0, 20}, {1, 20}, {65535, 20}, {2, 20}},
                    {65534, 0, 1, 2},
                    {65534, 0, 1, 65535, 2},
                    {1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A protected stream in arrival order through reordering, loss, duplicates
// and NACK repairs: every packet the session takes in is delivered once or
// counted where it was dropped.
TEST(RtpSessionReceive, ArrivalOrderCountsAddUp) {
    SessionPair pair;
    rtp_test::installKeyPair(pair.a, pair.b);
    pair.b->setReceiveOrder(RtpSession::ReceiveOrder::ARRIVAL);
    pair.b->setNackEnabled(true);
    struct Held {
        std::vector<unsigned char> bytes;
        uint32_t dueMs;
    };
    std::vector<Held> held;
    uint32_t state = 99;
    const auto random = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % 100;
    };
    // One in ten lost, one in four held back 20..60 ms, one in twenty twice.
    pair.a->setRelay([&](const unsigned char* data, int length, bool rtp) {
        if (!rtp) return false;
        const uint32_t r = random();
        if (r < 10) return true;
        if (r < 35) {
            held.push_back(
                {std::vector<unsigned char>(data, data + length), pair.b->nowMs() + 20 + r});
            return true;
        }
        if (r < 40) {
            held.push_back({std::vector<unsigned char>(data, data + length), pair.b->nowMs() + 1});
        }
        return false;
    });
    constexpr int kPackets = 300;
    for (int i = 0; i < kPackets; ++i) {
        const Bytes bytes = makeRtp(static_cast<uint16_t>(i), i * 160u, 0);
        PacketRtp rtp(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        rtp.decode();
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, pair.a->sendRtpPacket(rtp));
        for (int ms = 0; ms < 20; ++ms) {
            pair.run(1);
            for (size_t k = 0; k < held.size();) {
                if (static_cast<int32_t>(pair.b->nowMs() - held[k].dueMs) < 0) {
                    ++k;
                    continue;
                }
                const std::vector<unsigned char> late = held[k].bytes;
                held.erase(held.begin() + static_cast<long>(k));
                pair.b->onRtpDatagram(late.data(), static_cast<int>(late.size()), pair.b->nowMs());
            }
        }
    }
    pair.run(100);
    pair.a->setRelay(nullptr);
    const RtpStats b = pair.b->getCurrentStats();
    EXPECT_GT(b.rxRtpLateDeliveredCount, 20);
    EXPECT_GT(b.rxSrtpDuplicateCount + b.rxRtpOooPacketsCountRejected, 5);
    // SRTP refuses copies at the intake: they never reach the numbering.
    EXPECT_EQ(b.rxUdpPacketsCount.get(),
              b.rxRtpPacketsCount + b.rxSrtpDuplicateCount + b.rxSrtpDecryptErrors);
    EXPECT_EQ(b.rxRtpPacketsCount.get(),
              b.rxRtpPacketsCountAfterNack + b.rxRtpOooPacketsCountRejected);
    // Each sequence number reached the listener at most once.
    std::vector<uint16_t> sns = delivered(pair.listenerB);
    std::sort(sns.begin(), sns.end());
    EXPECT_EQ(sns.end(), std::adjacent_find(sns.begin(), sns.end()));
}

TEST(RtpSessionReceive, DuplicateWaitingInQueueIsDropped) {
    SessionPair pair;
    receive(pair, 10);
    pair.run(1);
    // 12 waits for 11; a second 12 in the meantime is dropped silently.
    receive(pair, 12);
    receive(pair, 12);
    pair.run(1);
    receive(pair, 11);
    pair.run(2);
    EXPECT_EQ((std::vector<uint16_t>{10, 11, 12}), delivered(pair.listenerB));
}

// Another source takes over only once it is proven (two packets in
// sequence) and the stream has gone quiet; until then it is refused.
TEST(RtpSessionReceive, NewSsrcTakesOverOnceProvenAndTheStreamIsQuiet) {
    SessionPair pair;
    LogCapture log(kSessionLog, UniLogger::LEVEL_WARN);
    receive(pair, 10);
    receive(pair, 11);
    pair.run(1);
    receive(pair, 500, 0xBEEF);
    receive(pair, 501, 0xBEEF);
    pair.run(RtpSourceValidation::kQuietMs);
    receive(pair, 502, 0xBEEF);
    receive(pair, 503, 0xBEEF);
    pair.run(2);
    EXPECT_EQ((std::vector<uint16_t>{10, 11, 502, 503}), delivered(pair.listenerB));
    EXPECT_EQ(2, pair.b->getCurrentStats().rxRtpRefusedSourceCount);
    EXPECT_EQ(1, log.count("Refusing RTP packet of SSRC=0000beef (SN=500): the stream is "
                           "SSRC=cafe0001. Total refused = 1."));
    EXPECT_EQ(1, log.count("SSRC change detected while expecting ext-SN=0:12. Old SSRC=cafe0001, "
                           "new SSRC=0000beef. Restarting SN at 502."));
    EXPECT_EQ(1, log.count("SSRC change or extended seqNum inconsistence detected."));
    EXPECT_EQ(0xBEEFu, pair.b->getRemoteSsrc());
}

// A flood of forged packets (ever new SSRCs, mixed payload types) into a
// session whose stream is arriving: the stream is delivered whole and in
// order, every forged packet is refused before it takes a chunk, the
// session's own sending goes on, and the receive counts add up.
TEST(RtpSessionReceive, ForgedSourcesNeitherDisplaceTheStreamNorStopSending) {
    SessionPair pair;
    constexpr int kPackets = 50;
    constexpr int kForgedPerPacket = 40;  // 2000 a second against 50
    uint32_t forgedSsrc = 0x10000;
    int forged = 0;
    for (int i = 0; i < kPackets; ++i) {
        const auto sn = static_cast<uint16_t>(1000 + i);
        for (LoopbackRtpSession* from : {pair.a, pair.b}) {
            const Bytes bytes = makeRtp(sn, sn * 160u, 0);
            PacketRtp rtp(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
            rtp.decode();
            ASSERT_EQ(RtpSession::ERROR_NO_ERROR, from->sendRtpPacket(rtp)) << i;
        }
        pair.run(1);
        for (int k = 0; k < kForgedPerPacket; ++k, ++forged) {
            ++forgedSsrc;
            const auto forgedSn = static_cast<uint16_t>(forgedSsrc * 7919u);
            const auto pt = static_cast<uint8_t>(k % 2 == 0 ? 0 : 8 + k % 3);
            const Bytes bytes = makeRtp(forgedSn, forgedSsrc, forgedSsrc, pt);
            pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
        }
        pair.run(19);
    }
    pair.run(50);
    std::vector<uint16_t> expected;
    for (int i = 0; i < kPackets; ++i) expected.push_back(static_cast<uint16_t>(1000 + i));
    EXPECT_EQ(expected, delivered(pair.listenerB));
    EXPECT_EQ(expected, delivered(pair.listenerA));
    const RtpStats b = pair.b->getCurrentStats();
    EXPECT_EQ(forged, b.rxRtpRefusedSourceCount);
    EXPECT_EQ(kPackets, b.rxRtpPacketsCount);
    EXPECT_EQ(kPackets, b.txRtpPacketsCount);
    EXPECT_EQ(0, b.rxRtpDroppedQueueFullCount);
    EXPECT_EQ(b.rxUdpPacketsCount.get(), b.rxRtpPacketsCount + b.rxRtpRefusedSourceCount);
}

TEST(RtpSessionReceive, MalformedRtpIsDropped) {
    SessionPair pair;
    Bytes bytes = makeRtp(1, 1, kPeerSsrc, 0, 0);
    bytes[0] = 0x82;  // two CSRCs announced, none present
    pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
    pair.run(2);
    EXPECT_TRUE(pair.listenerB.rtp().empty());
    EXPECT_EQ(1, pair.b->getCurrentStats().rxRtpCorruptedCount);
    EXPECT_EQ(0, pair.b->getCurrentStats().rxRtpPacketsCount);
}

// The header is decoded once, on arrival, while the packet is still
// protected; SRTP encrypts the padding count (the last byte), so what the
// listener sees must come from the plain packet. Plain and protected alike
// deliver the CSRCs, the extension and the padding as they were sent.
TEST(RtpSessionReceive, DeliveredHeaderMatchesWhatWasSent) {
    for (const bool srtp : {false, true}) {
        SessionPair pair;
        if (srtp) rtp_test::installKeyPair(pair.a, pair.b);
        // 12 + 2 CSRCs + a one-word extension + 20 payload bytes + 5 padding.
        constexpr int kCsrcs = 2;
        constexpr int kExtensionBytes = 8;
        constexpr int kPayload = 20;
        constexpr int kPadding = 5;
        Bytes bytes(12 + 4 * kCsrcs + kExtensionBytes + kPayload + kPadding, 0x33);
        const size_t extension = 12 + 4 * kCsrcs;
        bytes[extension + 2] = 0;
        bytes[extension + 3] = 1;  // one extension word
        bytes.back() = kPadding;
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.setPadding(true);
        rtp.setExtension(true);
        rtp.setCsrcCount(kCsrcs);
        rtp.setCsrc(0, 0x11111111);
        rtp.setCsrc(1, 0x22222222);
        rtp.setPaddingCount(kPadding);
        rtp.setPayloadType(0);
        rtp.setSequenceNumber(7);
        rtp.setTimestamp(1600);
        ASSERT_GT(rtp.encode(), 0);
        ASSERT_GT(rtp.decode(), 0);
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, pair.a->sendRtpPacket(rtp));
        pair.run(5);
        const auto got = pair.listenerB.rtp();
        ASSERT_EQ(1u, got.size()) << "srtp " << srtp;
        EXPECT_EQ(7, got[0].sequenceNumber);
        EXPECT_EQ(kCsrcs, got[0].csrcCount);
        EXPECT_EQ(kExtensionBytes, got[0].extensionLength);
        EXPECT_EQ(kPadding, got[0].paddingCount) << "srtp " << srtp;
        EXPECT_EQ(kPayload + kPadding, got[0].payloadLength) << "srtp " << srtp;
    }
}

TEST(RtpSessionReceive, JitterNeedsTheClockRate) {
    SessionPair pair;
    LogCapture log(kSessionLog, UniLogger::LEVEL_ERROR);
    // 20 ms of media every 30 ms: 10 ms of variation per packet at 8 kHz.
    for (uint16_t sn = 0; sn < 20; ++sn) {
        const Bytes pcmu = makeRtp(sn, sn * 160u, kPeerSsrc, 0);
        pair.b->onRtpDatagram(pcmu.data(), static_cast<int>(pcmu.size()), pair.b->nowMs());
        pair.run(30);
    }
    const RtpStats stats = pair.b->getCurrentStats();
    EXPECT_GT(stats.rxRtpJitter, 40.0);
    EXPECT_GE(stats.rxRtpJitterMs, 5);
    EXPECT_EQ(0, log.count("Unknown codec sample rate"));
    const Bytes unknown = makeRtp(20, 20 * 160u, kPeerSsrc, 96);
    pair.b->onRtpDatagram(unknown.data(), static_cast<int>(unknown.size()), pair.b->nowMs());
    pair.run(1);
    EXPECT_EQ(1, log.count("Unknown codec sample rate for pt=96 (occurred 1 times)."));
}

// --- NACK ------------------------------------------------------------------------

TEST(RtpSessionReceive, LossIsNackedTwice) {
    SessionPair pair;
    pair.b->setNackEnabled(true);
    receive(pair, 10);
    receive(pair, 11);
    pair.run(1);
    pair.b->takeRtcp();
    receive(pair, 13);
    pair.run(1);
    // Not before the reordering window has passed: 12 may still come.
    EXPECT_TRUE(nackItems(pair.b).empty());
    pair.run(RtpSession::kNackReorderStartMs);
    const auto items = nackItems(pair.b);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(std::make_pair(uint16_t{12}, uint16_t{0}), items[0]);
    EXPECT_EQ(items[0], items[1]);
    EXPECT_EQ(2, pair.b->getCurrentStats().rxNackRequestsCount);
}

// A packet overtaken by a later one but arriving within the reordering
// window is not asked for. Once NACKed, a copy that comes is a repair on a
// stream that does not reorder (still lost); on one that reorders (a gap
// filled before its NACK) the copies tell: one is the original, late (not
// lost), two our sender's repair pair, three the original and the pair.
TEST(RtpSessionReceive, ReorderedPacketIsNotNacked) {
    constexpr uint32_t kLate = RtpSession::kNackReorderStartMs + 5;
    const struct {
        const char* name;
        bool reordering;
        uint32_t lateByMs;
        int copies;
        bool nacked;
        int lost;
    } cases[] = {{"within the window", false, RtpSession::kNackReorderStartMs - 2, 1, false, 0},
                 {"repair, no reordering", false, kLate, 1, true, 1},
                 {"late original", true, kLate, 1, true, 0},
                 {"repair pair", true, kLate, 2, true, 1},
                 {"late original and repair pair", true, kLate, 3, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPair pair;
        pair.b->setNackEnabled(true);
        receive(pair, 10);
        pair.run(1);
        // 11 and 12, swapped on a stream that reorders.
        receive(pair, c.reordering ? 12 : 11);
        pair.run(2);
        receive(pair, c.reordering ? 11 : 12);
        pair.run(RtpSession::kNackReorderStartMs * 2);
        pair.b->takeRtcp();
        receive(pair, 13);
        receive(pair, 15);
        pair.run(c.lateByMs);
        for (int copy = 0; copy < c.copies; ++copy) {
            receive(pair, 14);
            pair.run(1);
        }
        // Past the repair wait: on a stream that reorders a number counts
        // lost in the statistics only once a repair can no longer come.
        pair.run(RtpSession::kGapWaitRepairMs);
        EXPECT_EQ(c.nacked, !nackItems(pair.b).empty());
        EXPECT_EQ(c.lost, pair.b->getCurrentStats().rxRtpPacketsLostCount);
        EXPECT_EQ(c.copies + (c.reordering ? 1 : 0),
                  pair.b->getCurrentStats().rxRtpOooPacketsCount);
    }
}

TEST(RtpSessionReceive, LongLossNacksTheLast32) {
    SessionPair pair;
    pair.b->setNackEnabled(true);
    receive(pair, 10);
    pair.run(1);
    pair.b->takeRtcp();
    receive(pair, 51);  // 40 lost: 11..50
    pair.run(RtpSession::kNackReorderStartMs + 1);
    const auto items = nackItems(pair.b);
    ASSERT_EQ(4u, items.size());  // two items (19..35, 36..50), written twice
    EXPECT_EQ(std::make_pair(uint16_t{19}, uint16_t{0xFFFF}), items[0]);
    EXPECT_EQ(std::make_pair(uint16_t{36}, uint16_t{0x3FFF}), items[1]);
}

TEST(RtpSessionReceive, NoNackWhenTheRepairCannotArriveInTime) {
    SessionPair pair;
    pair.b->setNackEnabled(true);
    receive(pair, 10);
    pair.run(1);
    pair.advance(250);  // the last delivery is older than the gap wait
    pair.b->takeRtcp();
    receive(pair, 12);
    pair.run(1);
    EXPECT_TRUE(nackItems(pair.b).empty());
}

// A gap whose repair never comes, and more packets behind it than the
// receive share holds: the gap is given up before the share is full, so
// nothing that arrives is refused and all but the lost packet go on.
TEST(RtpSessionReceive, GapIsGivenUpBeforeWhatWaitsBehindItFillsTheReceiveShare) {
    SessionPair pair;
    pair.b->setNackEnabled(true);
    const int behind = 2 * pair.b->getReceiveInputLimit();
    receive(pair, 10);
    pair.run(1);
    std::vector<uint16_t> expected{10};
    for (int i = 0; i < behind; ++i) {
        const auto sn = static_cast<uint16_t>(12 + i);  // 11 is lost
        receive(pair, sn);
        expected.push_back(sn);
        if (i % 2 == 1) pair.run(1);  // two packets a millisecond
    }
    pair.run(1);
    EXPECT_EQ(0, pair.b->getCurrentStats().rxRtpDroppedQueueFullCount);
    EXPECT_EQ(expected, delivered(pair.listenerB));
    EXPECT_EQ(1, pair.b->getCurrentStats().rxRtpPacketsLostCountAfterNack);
}

// A video session that sends two packets a millisecond keeps about 400 of
// them for NACK, more than the transmit reserve of its pool: what the
// receive side may hold is then the pool's free chunks, well short of its
// share. A gap whose repair never comes is given up before those run out,
// so nothing that arrives or is sent is refused and all but the lost packet
// go on (waiting, every other arrival was refused to the stream's end).
TEST(RtpSessionReceive, GapIsGivenUpBeforeTheHistoryLeavesThePoolDry) {
    constexpr uint16_t kFirst = 10;
    constexpr int kHistoryFullMs = RtpSession::kTransmitMaxAgeMs + 50;
    constexpr int kStreamMs = 1000;
    constexpr auto kLost = static_cast<uint16_t>(kFirst + 2 * kHistoryFullMs);
    SessionPair pair("VIDEO", "VIDEO");
    pair.b->setNackEnabled(true);
    std::vector<uint16_t> expected;
    uint16_t sn = kFirst;
    for (int ms = 0; ms < kStreamMs; ++ms) {
        for (int k = 0; k < 2; ++k, ++sn) {
            const Bytes sent = makeRtp(sn, sn * 3000u, 0x77, 96, 200);
            PacketRtp rtp(const_cast<unsigned char*>(sent.data()), static_cast<int>(sent.size()));
            rtp.decode();
            pair.b->sendRtpPacket(rtp);
            if (sn == kLost) continue;  // neither it nor a repair ever comes
            receive(pair, sn);
            expected.push_back(sn);
        }
        pair.run(1);
    }
    pair.run(2 * RtpSession::kGapWaitRepairMs);
    const RtpStats stats = pair.b->getCurrentStats();
    EXPECT_EQ(0, stats.rxRtpDroppedQueueFullCount);
    EXPECT_EQ(0u, pair.b->getTransmitRejects());
    const std::vector<uint16_t> got = delivered(pair.listenerB);
    EXPECT_EQ(expected.size(), got.size());
    EXPECT_EQ(expected, got);
    EXPECT_EQ(1, stats.rxRtpPacketsLostCountAfterNack);
}

// The first copy of SN 3 is lost on its way from a to b; dropped says so.
void loseFirstCopyOfThree(SessionPair& pair, bool& dropped) {
    pair.a->setRelay([&dropped](const unsigned char* data, int length, bool rtp) {
        if (!rtp || dropped || PacketRtp::peekSequenceNumber(data, length) != 3) return false;
        dropped = true;
        return true;
    });
}

// a sends SN 1 to 5, 20 ms of 8 kHz audio apart.
void sendOneToFive(SessionPair& pair) {
    for (uint16_t sn = 1; sn <= 5; ++sn) {
        const Bytes bytes = makeRtp(sn, sn * 160u, 0x77);
        PacketRtp rtp(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        rtp.decode();
        ASSERT_EQ(0, pair.a->sendRtpPacket(rtp));
    }
}

TEST(RtpSessionReceive, NackedPacketIsRetransmittedAndDelivered) {
    SessionPair pair;
    pair.b->setNackEnabled(true);
    bool dropped = false;
    loseFirstCopyOfThree(pair, dropped);
    sendOneToFive(pair);
    pair.run(10 + RtpSession::kNackReorderStartMs);
    EXPECT_TRUE(dropped);
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 4, 5}), delivered(pair.listenerB));
    const RtpStats sender = pair.a->getCurrentStats();
    // The NACK is written twice; each copy finds the packet, which then goes
    // out twice, also when no media is sent after it (what follows it in the
    // queue does not put off its second send).
    EXPECT_EQ(2, sender.txNackRequestServed);
    EXPECT_EQ(2, sender.txNackResentCount);
    int copies = 0;
    for (const auto& rtp : pair.a->takeRtp()) {
        if (PacketRtp::peekSequenceNumber(rtp.data(), static_cast<int>(rtp.size())) == 3) ++copies;
    }
    EXPECT_EQ(3, copies);
    EXPECT_EQ(0, pair.b->getCurrentStats().rxRtpPacketsLostCountAfterNack);
    pair.a->setRelay(nullptr);
}

// A repair goes out twice, and the resent count is what went out again,
// wherever the NACK's second copy falls: with the first (one repair), between
// the repair's two sends (its second send is then one more repair's first) or
// after them (a second repair). The far end receives what was sent plus what
// was resent.
TEST(RtpSessionReceive, ResentCountsTheRepairsThatWentOut) {
    constexpr int kWithTheFirst = -1;
    const struct {
        const char* when;
        int secondCopyAfterMs;
        int repairs;
    } cases[] = {{"with the first", kWithTheFirst, 2},
                 {"between the repair's sends", 0, 3},
                 {"after the repair", 5, 4}};
    for (const auto& c : cases) {
        SessionPair pair;
        pair.b->setNackEnabled(true);
        bool dropped = false;
        loseFirstCopyOfThree(pair, dropped);
        // b's RTCP is held back and its NACKs handed to a by the test.
        pair.b->setRelay([](const unsigned char*, int, bool rtp) { return !rtp; });
        sendOneToFive(pair);
        pair.run(10 + RtpSession::kNackReorderStartMs);
        std::vector<Bytes> nacks;
        for (const auto& datagram : pair.b->takeRtcp()) {
            for (const auto& part : rtp_test::splitCompound(datagram.bytes)) {
                if (part.packetType == PacketRtcp::PT_RTPFB && part.format == 1) {
                    nacks.push_back(datagram.bytes);
                    break;
                }
            }
        }
        ASSERT_EQ(2u, nacks.size()) << c.when;
        const auto hand = [&](const Bytes& nack) {
            pair.a->onRtcpDatagram(nack.data(), static_cast<int>(nack.size()), pair.a->nowMs());
        };
        hand(nacks[0]);
        if (c.secondCopyAfterMs == kWithTheFirst) hand(nacks[1]);
        SessionPair::pump(pair.a, pair.a->nowMs());
        if (c.secondCopyAfterMs != kWithTheFirst) {
            pair.run(static_cast<uint32_t>(c.secondCopyAfterMs));
            hand(nacks[1]);
            SessionPair::pump(pair.a, pair.a->nowMs());
        }
        pair.run(10);

        int copies = 0;
        for (const auto& rtp : pair.a->takeRtp()) {
            if (PacketRtp::peekSequenceNumber(rtp.data(), static_cast<int>(rtp.size())) == 3)
                ++copies;
        }
        const RtpStats sender = pair.a->getCurrentStats();
        EXPECT_EQ(c.repairs, copies - 1) << c.when;
        EXPECT_EQ(copies - 1, sender.txNackResentCount) << c.when;
        EXPECT_EQ(5 + sender.txNackResentCount, sender.txRtpPacketsCount) << c.when;
        EXPECT_EQ(4 + sender.txNackResentCount, pair.b->getCurrentStats().rxUdpPacketsCount.get())
            << c.when;
        pair.a->setRelay(nullptr);
        pair.b->setRelay(nullptr);
    }
}

// --- RTCP walk -------------------------------------------------------------------

Bytes makeRr(uint32_t ssrc, const std::vector<RtcpReportBlock>& blocks = {}) {
    Bytes bytes(256);
    PacketRtcpRR rr(bytes.data(), static_cast<int>(bytes.size()));
    rr.setSsrc(ssrc);
    for (const auto& block : blocks) rr.addReportBlock(block);
    bytes.resize(static_cast<size_t>(rr.encode()));
    return bytes;
}

Bytes makeSdes(uint32_t ssrc) {
    Bytes bytes(256);
    PacketRtcpSDES sdes(bytes.data(), static_cast<int>(bytes.size()));
    SdesChunk chunk;
    chunk.setSsrc(ssrc);
    chunk.addItem(SdesChunk::CNAME, "peer");
    chunk.addItem(SdesChunk::END, "");
    sdes.addChunk(chunk);
    bytes.resize(static_cast<size_t>(sdes.encode()));
    return bytes;
}

Bytes makeFir(uint8_t sequence) {
    Bytes bytes(64);
    PacketRtcpFB_FIR fir(bytes.data(), static_cast<int>(bytes.size()));
    fir.setPacketSenderSsrc(kPeerSsrc);
    fir.addEntry(1, sequence);
    bytes.resize(static_cast<size_t>(fir.encode()));
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

void receiveRtcp(SessionPair& pair, const Bytes& bytes) {
    pair.b->onRtcpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
    pair.run(1);
}

TEST(RtpSessionRtcp, SizeLimitIs1499) {
    SessionPair pair;
    // An RR whose profile extension fills the datagram.
    for (const auto& [size, queued] : std::vector<std::pair<int, int>>{{1496, 1}, {1500, 0}}) {
        Bytes bytes(static_cast<size_t>(size), 0);
        bytes[0] = 0x80;
        bytes[1] = PacketRtcp::PT_RR;
        bytes[2] = static_cast<unsigned char>((size / 4 - 1) >> 8);
        bytes[3] = static_cast<unsigned char>(size / 4 - 1);
        const int before = pair.listenerB.countRtcp(PacketRtcp::PT_RR);
        receiveRtcp(pair, bytes);
        EXPECT_EQ(queued, pair.listenerB.countRtcp(PacketRtcp::PT_RR) - before) << size;
    }
    // 1499 bytes pass the size check (then fail the length words).
    Bytes odd(1499, 0);
    LogCapture log(kSessionLog, UniLogger::LEVEL_ERROR);
    receiveRtcp(pair, odd);
    EXPECT_EQ(1, pair.b->getCurrentStats().rxRtcpDroppedTooBigCount);
    EXPECT_EQ(1, log.count("remainingBytes: 1499."));
}

TEST(RtpSessionRtcp, WalkStopsAtTheFirstInvalidSubPacket) {
    SessionPair pair;
    LogCapture log(kSessionLog, UniLogger::LEVEL_ERROR);
    Bytes bad = makeRr(kPeerSsrc);
    bad[0] = 0x40;  // version 1
    receiveRtcp(pair, concat({makeRr(kPeerSsrc), makeSdes(kPeerSsrc), bad}));
    EXPECT_EQ((std::vector<uint8_t>{PacketRtcp::PT_RR, PacketRtcp::PT_SDES}),
              pair.listenerB.rtcpTypes());
    EXPECT_EQ(1, log.count("remainingBytes: 8. Discarding remaining bytes."));
}

TEST(RtpSessionRtcp, LengthWordsAreCheckedAgainstWhatRemains) {
    // A length word that claims more than the datagram holds ends the walk
    // before anything of that sub-packet is queued.
    const struct {
        const char* name;
        int lengthWord;
        int fromEnd;
    } cases[] = {{"PastTheEnd", 2, 0}, {"Huge", 0xFFFF, 0}, {"OneWordShort", 3, 4}};
    for (const auto& c : cases) {
        SessionPair pair;
        Bytes rr = makeRr(kPeerSsrc);
        Bytes lying = makeRr(kPeerSsrc);
        lying[2] = static_cast<unsigned char>(c.lengthWord >> 8);
        lying[3] = static_cast<unsigned char>(c.lengthWord);
        Bytes datagram = concat({rr, lying, Bytes(static_cast<size_t>(c.fromEnd), 0)});
        receiveRtcp(pair, datagram);
        EXPECT_EQ(1, pair.listenerB.countRtcp(PacketRtcp::PT_RR)) << c.name;
    }
}

TEST(RtpSessionRtcp, FeedbackReachesTheListener) {
    SessionPair pair;
    // PLI, a FIR repeated with the same sequence number, a TMMBR.
    Bytes pli(12);
    PacketRtcpFB_PLI packet(pli.data(), 12);
    packet.setPacketSenderSsrc(kPeerSsrc);
    ASSERT_EQ(12, packet.encode());
    Bytes tmmbr(64);
    PacketRtcpFB_TMMBR request(tmmbr.data(), 64);
    request.addEntry(pair.b->getLocalSsrc(), 256000, 40);
    tmmbr.resize(static_cast<size_t>(request.encode()));

    receiveRtcp(pair, concat({makeRr(kPeerSsrc), pli}));
    receiveRtcp(pair, concat({makeRr(kPeerSsrc), makeFir(7)}));
    receiveRtcp(pair, concat({makeRr(kPeerSsrc), makeFir(7)}));
    receiveRtcp(pair, concat({makeRr(kPeerSsrc), makeFir(8)}));
    receiveRtcp(pair, concat({makeRr(kPeerSsrc), tmmbr}));
    EXPECT_EQ((std::vector<int>{1, 2, 2}), pair.listenerB.fastUpdates());
    EXPECT_EQ((std::vector<uint32_t>{256000}), pair.listenerB.bitrates());
}

TEST(RtpSessionRtcp, TplrCountsPacketsNotSent) {
    SessionPair pair;
    Bytes tplr(16);
    PacketRtcpFB_NACK report(tplr.data(), 16);
    report.addEntry(100, 0x0003);
    ASSERT_EQ(16, report.encode());
    tplr[0] = static_cast<unsigned char>((tplr[0] & 0xE0) | 7);  // format 7
    receiveRtcp(pair, concat({makeRr(kPeerSsrc), tplr}));
    const RtpStats stats = pair.b->getCurrentStats();
    EXPECT_EQ(3, stats.rxRtpPacketsNotSentCount);
    EXPECT_EQ(1, stats.rxTplrPacketsCount);
    EXPECT_EQ(1, pair.listenerB.countRtcp(PacketRtcp::PT_RR));
    EXPECT_EQ(0, pair.listenerB.countRtcp(PacketRtcp::PT_RTPFB));
}

TEST(RtpSessionRtcp, ShortKvIsAPlainAppPacket) {
    SessionPair pair;
    Bytes app(16, 0);
    PacketRtcpAPP packet(app.data(), 16);
    packet.setName("KV");
    ASSERT_GT(packet.encode(), 0);
    app[2] = 0;
    app[3] = 3;  // 16 bytes
    receiveRtcp(pair, concat({makeRr(kPeerSsrc), app}));
    EXPECT_EQ(1, pair.listenerB.countRtcp(PacketRtcp::PT_APP));
}

TEST(RtpSessionRtcp, ReportBlockGivesThePeersLoss) {
    SessionPair pair;
    RtcpReportBlock block;
    block.setSsrc(pair.b->getLocalSsrc());
    block.setCumulativeLost(5);
    block.setFractionLost(64);
    receiveRtcp(pair, concat({makeRr(kPeerSsrc, {block}), makeSdes(kPeerSsrc)}));
    const RtpStats stats = pair.b->getCurrentStats();
    EXPECT_EQ(5, stats.txRtpPacketsLostCount);
    EXPECT_DOUBLE_EQ(25.0, stats.txRtpPacketsLostPercentage);
    // No last SR in the block: no round trip from it.
    EXPECT_EQ(-1, stats.roundtripMs);
}

TEST(RtpSessionRtcp, DtlsAndNoticesReachTheListener) {
    SessionPair pair;
    const Bytes dtls = {22, 0xFE, 0xFD, 0, 0};
    pair.b->onDtlsDatagram(dtls.data(), static_cast<int>(dtls.size()), pair.b->nowMs());
    const Bytes notDtls = {64, 1, 2, 3};
    pair.b->enqueueRx(notDtls.data(), 4, 4, Packet::TYPE_RAWBYTES, pair.b->nowMs(), false);

    unsigned char timeout[100] = {};
    PacketAppRTPs notice(timeout, sizeof timeout);
    notice.setKind(PacketAppRTPs::KIND_UDP_TIMEOUT);
    const int timeoutLength = notice.encode();
    ASSERT_GT(timeoutLength, 0);
    pair.b->enqueueRx(timeout, timeoutLength, timeoutLength, Packet::TYPE_APP, pair.b->nowMs(),
                      false);
    for (int which : {PacketAppRTPs_ReflectiveChanged::ADDRESS_RTP,
                      PacketAppRTPs_ReflectiveChanged::ADDRESS_RTCP}) {
        unsigned char changed[500] = {};
        PacketAppRTPs_ReflectiveChanged reflective(changed, sizeof changed);
        reflective.setWhichAddress(which);
        DSocketAddr address;
        address.setIPv4(0x0A000001u, 5000);
        reflective.setAddress(address);
        const int length = reflective.encode();
        ASSERT_EQ(28, length);
        pair.b->enqueueRx(changed, length, length, Packet::TYPE_APP, pair.b->nowMs(), false);
    }
    pair.run(2);
    EXPECT_EQ(1, pair.listenerB.dtlsCount());
    EXPECT_EQ(1, pair.listenerB.udpTimeouts());
    EXPECT_EQ(1, pair.listenerB.reflectiveRtp());
    EXPECT_EQ(1, pair.listenerB.reflectiveRtcp());
}

}  // namespace
