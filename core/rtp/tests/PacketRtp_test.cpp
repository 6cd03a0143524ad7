#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "rtp/packet/PacketAppRTPs.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpDebugInfo.h"
#include "rtp/queue/PacketWrapper.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A 12-byte RTP header: V=2 with the given first-byte flags (P, X, CC), M=1,
// PT 96, sequence 0x1234, timestamp 0x01020304, SSRC 0xA1B2C3D4, then extra.
Bytes rtpHeader(unsigned char flags, const Bytes& extra = {}) {
    Bytes bytes = {static_cast<unsigned char>(0x80 | flags),
                   0x80 | 96,
                   0x12,
                   0x34,
                   1,
                   2,
                   3,
                   4,
                   0xA1,
                   0xB2,
                   0xC3,
                   0xD4};
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

// ---- PacketRtp::decode ----

struct DecodeCase {
    const char* name;
    Bytes bytes;
    int result;
    int payloadOffset;  // from data; checked when result >= 0
    int payloadLength;
};

TEST(PacketRtp, DecodeTable) {
    const DecodeCase cases[] = {
        {"bare header", rtpHeader(0), 12, 12, 0},
        {"11 bytes", Bytes{0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0}, -3, 0, 0},
        {"CC 2 without CSRCs", rtpHeader(0x02), -3, 0, 0},
        {"CC 1 and payload", rtpHeader(0x01, {0, 0, 0, 7, 0xEE, 0xEE}), 16, 16, 2},
        {"X without room for its head", rtpHeader(0x10, {0xBE, 0xDE}), -3, 0, 0},
        {"X length word past the data", rtpHeader(0x10, {0xBE, 0xDE, 0, 1}), -2, 0, 0},
        {"X length word 0xFFFF", rtpHeader(0x10, {0xBE, 0xDE, 0xFF, 0xFF, 1, 2, 3, 4}), -2, 0, 0},
        {"X one word and payload", rtpHeader(0x10, {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 0xAA}), 12, 20,
         1},
        {"CC 1 and X", rtpHeader(0x11, {0, 0, 0, 5, 0x10, 0x00, 0, 0, 0x55}), 16, 20, 1},
        {"P counts padding in the payload", rtpHeader(0x20, {0xAA, 0, 0, 3}), 12, 12, 4},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;  // exact size: ASan catches any read past it
        PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_EQ(packet.decode(), c.result);
        if (c.result < 0) continue;
        EXPECT_EQ(packet.getPayload(), bytes.data() + c.payloadOffset);
        EXPECT_EQ(packet.getPayloadLength(), c.payloadLength);
    }
}

TEST(PacketRtp, DecodeReadsEveryField) {
    Bytes bytes = rtpHeader(
        0x32, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0x12, 0x34, 0, 1, 1, 2, 3, 4, 0xAB, 0, 2});
    PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(packet.decode(), 20);
    EXPECT_EQ(packet.getVersion(), 2);
    EXPECT_TRUE(packet.getPadding());
    EXPECT_TRUE(packet.getExtension());
    EXPECT_EQ(packet.getCsrcCount(), 2);
    EXPECT_TRUE(packet.getMarker());
    EXPECT_EQ(packet.getPayloadType(), 96);
    EXPECT_EQ(packet.getSequenceNumber(), 0x1234);
    EXPECT_EQ(packet.getTimestamp(), 0x01020304u);
    EXPECT_EQ(packet.getSsrc(), 0xA1B2C3D4u);
    EXPECT_EQ(packet.getCsrc(0), 1u);
    EXPECT_EQ(packet.getCsrc(1), 0xFFFFFFFEu);
    EXPECT_EQ(packet.getExtensionProfile(), 0x1234);
    EXPECT_EQ(packet.getExtensionLength(), 8);
    EXPECT_EQ(packet.getPaddingCount(), 2);
    EXPECT_EQ(packet.getPayloadLength(), 3);
    EXPECT_TRUE(packet.isValid());
    for (int index : {-1, 2, 15}) EXPECT_EQ(packet.getCsrc(index), 0u) << index;
}

// Every prefix of a packet decodes without reading past it (checked by ASan on
// an exact-size copy); only prefixes that hold header, CSRCs and extension
// (32 bytes here) succeed.
TEST(PacketRtp, DecodeOfEveryPrefixStaysInside) {
    const Bytes full = rtpHeader(
        0x32, {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0, 2});
    for (size_t n = 0; n <= full.size(); ++n) {
        Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
        PacketRtp packet(prefix.empty() ? nullptr : prefix.data(), static_cast<int>(n));
        const int result = packet.decode();
        EXPECT_LE(result, static_cast<int>(n)) << n;
        EXPECT_EQ(result >= 0, n >= 32) << n;
    }
}

// ---- PacketRtp::encode ----

TEST(PacketRtp, FreshPacketIsInvalidUntilPayloadTypeSet) {
    unsigned char buffer[64] = {};
    PacketRtp packet(buffer, sizeof buffer);
    EXPECT_EQ(packet.getVersion(), 2);
    EXPECT_EQ(packet.getPayloadType(), 128);
    EXPECT_EQ(packet.encode(), Packet::RESULT_INVALID);
    packet.setPayloadType(200);
    EXPECT_EQ(packet.encode(), Packet::RESULT_INVALID);
    packet.setPayloadType(0);
    EXPECT_EQ(packet.encode(), 12);
    packet.setVersion(1);
    EXPECT_EQ(packet.encode(), Packet::RESULT_INVALID);
}

TEST(PacketRtp, EncodeRoundTripsAllHeaderFields) {
    unsigned char buffer[40] = {};
    PacketRtp out(buffer, sizeof buffer);
    out.setPadding(true);
    out.setPaddingCount(4);
    out.setCsrcCount(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(out.setCsrc(i, 0x10000000u * (i + 1) + 7));
    out.setMarker(true);
    out.setPayloadType(127);
    out.setSequenceNumber(0xFFFF);
    out.setTimestamp(0xDEADBEEF);
    out.setSsrc(0x01020304);
    ASSERT_EQ(out.encode(), 24);
    EXPECT_EQ(buffer[0], 0x80 | 0x20 | 3);
    EXPECT_EQ(buffer[1], 0x80 | 127);
    EXPECT_EQ(buffer[39], 4);  // padding count in the last byte of the packet

    PacketRtp in(buffer, sizeof buffer);
    ASSERT_EQ(in.decode(), 24);
    EXPECT_TRUE(in.getPadding());
    EXPECT_FALSE(in.getExtension());
    EXPECT_EQ(in.getPaddingCount(), 4);
    EXPECT_TRUE(in.getMarker());
    EXPECT_EQ(in.getPayloadType(), 127);
    EXPECT_EQ(in.getSequenceNumber(), 0xFFFF);
    EXPECT_EQ(in.getTimestamp(), 0xDEADBEEFu);
    EXPECT_EQ(in.getSsrc(), 0x01020304u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in.getCsrc(i), 0x10000000u * (i + 1) + 7);
    EXPECT_EQ(in.getPayloadLength(), 16);
}

// Re-encoding a decoded packet in place changes the header and leaves the
// extension and payload bytes as they were.
TEST(PacketRtp, ReencodeInPlaceKeepsExtensionAndPayload) {
    Bytes bytes = rtpHeader(0x10, {0xBE, 0xDE, 0, 1, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB});
    const Bytes original = bytes;
    PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(packet.decode(), 12);
    packet.setSsrc(0x55667788);
    packet.setSequenceNumber(7);
    ASSERT_EQ(packet.encode(), 12);
    EXPECT_EQ(PacketRtp::peekSsrc(bytes.data(), 12), 0x55667788u);
    EXPECT_EQ(PacketRtp::peekSequenceNumber(bytes.data(), 12), 7);
    EXPECT_TRUE(std::equal(bytes.begin() + 12, bytes.end(), original.begin() + 12));
    EXPECT_EQ(bytes[0], original[0]);
}

TEST(PacketRtp, PayloadOutsideBufferIsNull) {
    unsigned char buffer[16] = {};
    PacketRtp packet(buffer, sizeof buffer);
    packet.setCsrcCount(1);
    EXPECT_EQ(packet.getPayload(), buffer + 16);
    packet.setExtensionLength(4);
    EXPECT_EQ(packet.getPayload(), nullptr);
    EXPECT_EQ(packet.getPayloadLength(), -4);
    packet.setPayloadType(0);
    EXPECT_EQ(packet.encode(), Packet::RESULT_INVALID);
}

TEST(PacketRtp, ClockRateOfPayloadType) {
    const int cases[][2] = {{0, 8000}, {9, 8000},   {10, 44100}, {14, 90000}, {18, 8000},  {19, -1},
                            {20, -1},  {25, 90000}, {27, -1},    {31, 90000}, {34, 90000}, {35, -1},
                            {96, -1},  {-1, -1},    {6, 16000},  {16, 11025}};
    for (const auto& c : cases) EXPECT_EQ(PacketRtp::clockRateOfPayloadType(c[0]), c[1]) << c[0];
}

TEST(PacketRtp, PeekReadersNeedTheirBytes) {
    const Bytes bytes = rtpHeader(0);
    EXPECT_EQ(PacketRtp::peekPayloadType(bytes.data(), 12), 96);
    EXPECT_EQ(PacketRtp::peekSequenceNumber(bytes.data(), 12), 0x1234);
    EXPECT_EQ(PacketRtp::peekTimestamp(bytes.data(), 12), 0x01020304u);
    EXPECT_EQ(PacketRtp::peekSsrc(bytes.data(), 12), 0xA1B2C3D4u);
    EXPECT_EQ(PacketRtp::peekPayloadType(bytes.data(), 1), -1);
    EXPECT_EQ(PacketRtp::peekSequenceNumber(bytes.data(), 3), 0);
    EXPECT_EQ(PacketRtp::peekTimestamp(bytes.data(), 7), 0u);
    EXPECT_EQ(PacketRtp::peekSsrc(bytes.data(), 11), 0u);
    EXPECT_EQ(PacketRtp::peekSsrc(nullptr, 12), 0u);
}

// ---- Wrappers ----

TEST(PacketWrapper, SecondClaimFailsAndKeepsCountAtOne) {
    PacketWrapper wrapper;
    EXPECT_TRUE(wrapper.tryClaim());
    EXPECT_FALSE(wrapper.tryClaim());
    EXPECT_EQ(wrapper.getClaimCount(), 1u);
    wrapper.release();
    EXPECT_EQ(wrapper.getClaimCount(), 0u);
    EXPECT_TRUE(wrapper.tryClaim());
}

TEST(PacketWrapper, ResetAndCopyFrom) {
    unsigned char chunk[32];
    PacketWrapperTX a;
    a.buffer_ = chunk;
    a.length_ = 10;
    a.capacity_ = 32;
    a.type_ = Packet::TYPE_RTCP_SR;
    a.queuedAt_ = 5;
    a.dueAt_ = 6;
    a.protected_ = true;
    a.done_ = true;
    a.protocol_ = 2;
    a.direction_ = 1;
    a.firstSentAt_ = 7;
    a.sendCount_ = 2;
    a.lastSentAt_ = 9;
    a.retransmissionRequested_ = true;
    a.retransmission_ = true;
    ASSERT_TRUE(a.tryClaim());

    PacketWrapperTX b;
    b.copyFrom(a);
    EXPECT_EQ(b.getClaimCount(), 0u);  // the claim never travels
    EXPECT_EQ(b.buffer_, chunk);
    EXPECT_EQ(b.length_, 10);
    EXPECT_EQ(b.capacity_, 32);
    EXPECT_EQ(b.type_, Packet::TYPE_RTCP_SR);
    EXPECT_EQ(b.queuedAt_, 5);
    EXPECT_EQ(b.dueAt_, 6);
    EXPECT_TRUE(b.protected_ && b.done_);
    EXPECT_EQ(b.protocol_, 2);
    EXPECT_EQ(b.direction_, 1);
    EXPECT_EQ(b.firstSentAt_, 7);
    EXPECT_EQ(b.sendCount_, 2);
    EXPECT_EQ(b.lastSentAt_, 9);
    EXPECT_TRUE(b.retransmissionRequested_ && b.retransmission_);

    a.copyFrom(a);  // itself: nothing changes
    EXPECT_EQ(a.getClaimCount(), 1u);
    EXPECT_EQ(a.length_, 10);

    b.reset();
    EXPECT_EQ(b.buffer_, chunk);  // the buffer belongs to the queue
    EXPECT_TRUE(b.hasBuffer());
    EXPECT_EQ(b.type_, Packet::TYPE_RAWBYTES);
    EXPECT_EQ(b.length_, 0);
    EXPECT_EQ(b.queuedAt_ + b.dueAt_ + b.protocol_, 0);
    EXPECT_FALSE(b.protected_ || b.done_);
    EXPECT_EQ(b.direction_, 3);
    EXPECT_EQ(b.firstSentAt_ + b.sendCount_ + b.lastSentAt_, 0);
    EXPECT_FALSE(b.retransmissionRequested_ || b.retransmission_);
}

TEST(PacketWrapper, ReceiveFieldsCopyAndReset) {
    PacketWrapperRX a;
    a.ssrc_ = 0xABCDEF01;
    a.rtpExtSeqNum_ = 0x1FFFFull;
    a.recovered_ = true;
    PacketWrapperRX b;
    b.copyFrom(a);
    EXPECT_EQ(b.ssrc_, 0xABCDEF01u);
    EXPECT_EQ(b.rtpExtSeqNum_, 0x1FFFFull);
    EXPECT_TRUE(b.recovered_);
    b.reset();
    EXPECT_EQ(b.ssrc_, 0u);
    EXPECT_EQ(b.rtpExtSeqNum_, 0u);
    EXPECT_FALSE(b.recovered_);
    EXPECT_FALSE(b.hasBuffer());
}

// Many threads race for the same entries: every entry ends up taken by exactly
// one thread per round.
TEST(PacketWrapperThreads, EachEntryIsClaimedOnce) {
    constexpr int kEntries = 64;
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<PacketWrapperRX> ring(kEntries);
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&ring, &wins] {
                for (PacketWrapperRX& entry : ring) {
                    if (entry.tryClaim()) wins.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(wins.load(), kEntries) << round;
        for (PacketWrapperRX& entry : ring) {
            ASSERT_EQ(entry.getClaimCount(), 1u);
            entry.release();
        }
    }
}

// ---- In-process notices ----

TEST(PacketAppRTPs, TimeoutNoticeLayout) {
    unsigned char buffer[100] = {};
    PacketAppRTPs notice(buffer, sizeof buffer);
    notice.setSequence(0x01020304);
    notice.setKind(PacketAppRTPs::KIND_UDP_TIMEOUT);
    ASSERT_EQ(notice.encode(), 16);
    const unsigned char expected[16] = {0x7F, 'A', 'P', 'P', 1, 2, 3, 4,
                                        'R',  'T', 'P', 's', 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(buffer, expected, 16), 0);

    PacketAppRTPs back(buffer, 16);
    ASSERT_EQ(back.decode(), 16);
    EXPECT_TRUE(back.isValid());
    EXPECT_EQ(back.getKind(), PacketAppRTPs::KIND_UDP_TIMEOUT);
    EXPECT_EQ(back.getType(), Packet::TYPE_APP);

    buffer[11] = 'S';  // another application's code
    ASSERT_EQ(back.decode(), 16);
    EXPECT_FALSE(back.isValid());
}

TEST(PacketAppRTPs, ReflectiveChangeRoundTrips) {
    unsigned char buffer[500] = {};
    PacketAppRTPs_ReflectiveChanged out(buffer, sizeof buffer);
    EXPECT_EQ(out.getKind(), PacketAppRTPs::KIND_REFLECTIVE_CHANGED);
    DSocketAddr address;
    address.setIPv4(0xC0A80102, 50002);  // 192.168.1.2
    out.setWhichAddress(PacketAppRTPs_ReflectiveChanged::ADDRESS_RTCP);
    out.setAddress(address);
    ASSERT_EQ(out.encode(), 28);
    const unsigned char body[12] = {2, 0, 0, 0, 0, 0, 0xC3, 0x52, 192, 168, 1, 2};
    EXPECT_EQ(std::memcmp(buffer + 16, body, 12), 0);
    EXPECT_EQ(buffer[12], 0);  // kind 2 carries 0 in the byte before it

    // Exactly the bytes that encode() wrote decode again.
    std::vector<unsigned char> wire(buffer, buffer + 28);
    PacketAppRTPs_ReflectiveChanged in(wire.data(), 28);
    ASSERT_EQ(in.decode(), 28);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.getKind(), PacketAppRTPs::KIND_REFLECTIVE_CHANGED);
    EXPECT_EQ(in.getWhichAddress(), 2);
    EXPECT_TRUE(in.getAddress().isIPv4());
    EXPECT_TRUE(in.getAddress().equals(address));
    EXPECT_EQ(in.getPayload(), wire.data() + 28);
    EXPECT_EQ(in.getPayloadLength(), 0);
}

TEST(PacketAppRTPs, ReflectiveChangeNeedsItsBody) {
    std::vector<unsigned char> wire(27, 0);
    PacketAppRTPs_ReflectiveChanged out(wire.data(), 27);
    EXPECT_EQ(out.encode(), Packet::RESULT_BUF_TOO_SMALL);
    EXPECT_EQ(out.getPayload(), nullptr);
    PacketAppRTPs_ReflectiveChanged in(wire.data(), 27);
    EXPECT_EQ(in.decode(), Packet::RESULT_BUF_TOO_SMALL);
    PacketAppRTPs_ReflectiveChanged head(wire.data(), 15);
    EXPECT_EQ(head.decode(), Packet::RESULT_BUF_TOO_SMALL);
}

TEST(RtpDebugInfo, RecordsAtMost512Entries) {
    auto info = std::make_unique<RtpDebugInfo>();
    EXPECT_EQ(info->rxCount_, 0);
    EXPECT_EQ(info->txCount_, 0);
    for (int i = 0; i < RtpDebugInfo::MAX_ENTRIES; ++i) {
        ASSERT_TRUE(info->addRx(RtpDebugInfo::RX_MISSING));
    }
    EXPECT_FALSE(info->addRx(RtpDebugInfo::RX_QUEUED));
    EXPECT_EQ(info->rxCount_, 512);
    EXPECT_EQ(info->rx_[511], RtpDebugInfo::RX_MISSING);
    EXPECT_TRUE(info->addTx(RtpDebugInfo::TX_SENT_ONCE));
    info->clear();
    EXPECT_EQ(info->rxCount_ + info->txCount_, 0);
}

}  // namespace
