#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpAPP.h"
#include "rtp/packet/PacketRtcpBYE.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSDES.h"
#include "rtp/packet/PacketRtcpSR.h"
#include "rtp/packet/RtcpReportBlock.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An RTCP head: V=2, count, packet type, length word.
Bytes head(int count, int packetType, int lengthWord, const Bytes& rest = {}) {
    Bytes bytes = {static_cast<unsigned char>(0x80 | count), static_cast<unsigned char>(packetType),
                   static_cast<unsigned char>(lengthWord >> 8),
                   static_cast<unsigned char>(lengthWord)};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int decodeAs(const std::function<std::unique_ptr<Packet>(unsigned char*, int)>& make, Bytes bytes) {
    auto packet = make(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
    return packet->decode();
}

template <class T>
std::unique_ptr<Packet> make(unsigned char* data, int size) {
    return std::make_unique<T>(data, size);
}

// ---- Common head ----

TEST(PacketRtcp, HeadDecodeAndEncode) {
    Bytes bytes = head(5, 201, 7);
    PacketRtcp packet(bytes.data(), 3);
    EXPECT_EQ(packet.decode(), Packet::RESULT_BUF_TOO_SMALL);
    PacketRtcp full(bytes.data(), 4);
    ASSERT_EQ(full.decode(), 4);
    EXPECT_EQ(full.getVersion(), 2);
    EXPECT_EQ(full.getPacketType(), 201);
    EXPECT_EQ(full.getLengthWord(), 7);
    EXPECT_FALSE(full.isValid());  // 4 bytes cannot hold the declared 32
    full.setLengthWord(0);
    full.setPadding(true);
    bytes[0] = 0x05;
    ASSERT_EQ(full.encode(), 4);
    EXPECT_EQ(bytes[0], 0x80 | 0x20 | 0x05);  // the count bits stay
    EXPECT_EQ(full.getPayload(), bytes.data() + 4);
    EXPECT_EQ(full.getPayloadLength(), 0);
    PacketRtcp fresh(bytes.data(), 4);
    EXPECT_EQ(fresh.getPacketType(), PacketRtcp::PACKET_TYPE_NOT_SET);
}

// ---- Reports ----

Bytes block(uint32_t ssrc, const Bytes& rest = zeros(20)) {
    return cat({static_cast<unsigned char>(ssrc >> 24), static_cast<unsigned char>(ssrc >> 16),
                static_cast<unsigned char>(ssrc >> 8), static_cast<unsigned char>(ssrc)},
               rest);
}

struct ReportCase {
    const char* name;
    bool sender;
    Bytes bytes;
    int result;
    int count;
    int extensionLength;
};

TEST(PacketRtcpRR, DecodeTable) {
    const Bytes ssrc = {0, 0, 0, 9};
    const ReportCase cases[] = {
        {"RR length 1 count 0", false, head(0, 201, 1, ssrc), 8, 0, 0},
        {"RR 7 bytes", false, Bytes{0x80, 201, 0, 1, 0, 0, 0}, -3, 0, 0},
        {"RR block and 8-byte extension", false,
         head(1, 201, 9, cat(cat(ssrc, block(5)), {1, 2, 3, 4, 5, 6, 7, 8})), 40, 1, 8},
        {"RR extension declared past the data", false,
         head(1, 201, 9, cat(cat(ssrc, block(5)), {1, 2, 3, 4})), -3, 1, 0},
        {"RR second block cut short", false, head(2, 201, 13, cat(cat(ssrc, block(5)), zeros(20))),
         -2, 1, 0},
        {"RR blocks past the length word", false, head(1, 201, 1, cat(ssrc, block(5))), 32, 1, 0},
        {"SR 28 bytes count 0", true, head(0, 200, 6, cat(ssrc, zeros(20))), 28, 0, 0},
        {"SR 27 bytes", true, head(0, 200, 6, cat(ssrc, zeros(19))), -3, 0, 0},
        {"SR block", true, head(1, 200, 12, cat(cat(ssrc, zeros(20)), block(5))), 52, 1, 0},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        std::unique_ptr<PacketRtcpRR> packet;
        if (c.sender) {
            packet = std::make_unique<PacketRtcpSR>(bytes.data(), static_cast<int>(bytes.size()));
        } else {
            packet = std::make_unique<PacketRtcpRR>(bytes.data(), static_cast<int>(bytes.size()));
        }
        EXPECT_EQ(packet->decode(), c.result);
        EXPECT_EQ(packet->getReportCount(), c.count);
        EXPECT_EQ(packet->getProfileExtensionLength(), c.extensionLength);
        if (c.result >= 0) {
            EXPECT_EQ(packet->getSsrc(), 9u);
        }
    }
}

TEST(PacketRtcpRR, BlockFieldsOnTheWire) {
    Bytes bytes = head(
        1, 201, 7, cat({0, 0, 0, 1}, block(0x11223344, {0x80, 0xFF, 0xFF, 0xFF, 0, 1, 0, 2, 0, 0, 0,
                                                        3,    0,    0,    0,    4, 0, 0, 0, 5})));
    PacketRtcpRR packet(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(packet.decode(), 32);
    const RtcpReportBlock b = packet.getReportBlock(0);
    EXPECT_EQ(b.getSsrc(), 0x11223344u);
    EXPECT_EQ(b.getFractionLost(), 0x80);
    EXPECT_EQ(b.getCumulativeLost(), 16777215);
    EXPECT_EQ(b.getExtHighestSeqNum(), 0x00010002u);
    EXPECT_EQ(b.getJitter(), 3u);
    EXPECT_EQ(b.getLastSr(), 4u);
    EXPECT_EQ(b.getDelaySinceLastSr(), 5u);
    for (int index : {-1, 1}) EXPECT_EQ(packet.getReportBlock(index).getSsrc(), 0u);
}

TEST(PacketRtcpSR, EncodeRoundTripsWithBlocksAndExtension) {
    unsigned char buffer[200] = {};
    PacketRtcpSR out(buffer, sizeof buffer);
    EXPECT_EQ(out.getLengthWord(), 6);
    out.setSsrc(0xCAFEBABE);
    out.setNtpTimestamp(0x0102030405060708ull);
    out.setRtpTimestamp(160);
    out.setSenderPacketCount(10);
    out.setSenderOctetCount(1600);
    for (uint32_t i = 1; i <= 2; ++i) {
        RtcpReportBlock b;
        b.setSsrc(i);
        b.setFractionLost(static_cast<uint8_t>(i));
        b.setCumulativeLost(-1);  // 24 bits on the wire: 0xFFFFFF
        b.setJitter(i * 10);
        ASSERT_TRUE(out.addReportBlock(b));
    }
    const unsigned char extension[6] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    out.setProfileExtension(extension, 6);  // kept as 4 bytes
    EXPECT_EQ(out.getLengthWord(), 6 + 12 + 1);
    ASSERT_EQ(out.encode(), 80);
    EXPECT_EQ(buffer[0], 0x82);
    EXPECT_EQ(buffer[1], 200);
    EXPECT_EQ(buffer[3], 19);

    PacketRtcpSR in(buffer, 80);
    ASSERT_EQ(in.decode(), 80);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.getSsrc(), 0xCAFEBABEu);
    EXPECT_EQ(in.getNtpTimestamp(), 0x0102030405060708ull);
    EXPECT_EQ(in.getRtpTimestamp(), 160u);
    EXPECT_EQ(in.getSenderPacketCount(), 10u);
    EXPECT_EQ(in.getSenderOctetCount(), 1600u);
    ASSERT_EQ(in.getReportCount(), 2);
    EXPECT_EQ(in.getReportBlock(1).getSsrc(), 2u);
    EXPECT_EQ(in.getReportBlock(1).getJitter(), 20u);
    EXPECT_EQ(in.getReportBlock(1).getCumulativeLost(), 0xFFFFFF);
    ASSERT_EQ(in.getProfileExtensionLength(), 4);
    EXPECT_EQ(std::memcmp(in.getProfileExtension(), extension, 4), 0);
    EXPECT_EQ(in.getPayload(), buffer + 80);
    EXPECT_EQ(in.getPayloadLength(), 0);

    PacketRtcpRR asReceiverReport(buffer, 80);
    EXPECT_EQ(asReceiverReport.decode(), 80);
    EXPECT_FALSE(asReceiverReport.isValid());  // packet type 200 is not an RR
}

TEST(PacketRtcpRR, EncodeChecksCapacityAndValidity) {
    unsigned char buffer[40] = {};
    PacketRtcpRR fresh(buffer, sizeof buffer);
    EXPECT_EQ(fresh.encode(), 8);
    EXPECT_EQ(fresh.getType(), Packet::TYPE_RTCP_RR);
    RtcpReportBlock b;
    ASSERT_TRUE(fresh.addReportBlock(b));
    ASSERT_TRUE(fresh.addReportBlock(b));
    EXPECT_EQ(fresh.encode(), Packet::RESULT_INVALID);  // 56 declared, 40 available
    fresh.setLengthWord(1);
    EXPECT_EQ(fresh.encode(), Packet::RESULT_BUF_TOO_SMALL);
}

TEST(PacketRtcpRR, ThirtySecondBlockFailsAndExtensionIsReplaced) {
    unsigned char buffer[8] = {};
    PacketRtcpRR packet(buffer, sizeof buffer);
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(packet.addReportBlock(RtcpReportBlock()));
    EXPECT_FALSE(packet.addReportBlock(RtcpReportBlock()));
    EXPECT_EQ(packet.getReportCount(), 31);
    EXPECT_EQ(packet.getLengthWord(), 1 + 31 * 6);
    const unsigned char bytes[12] = {};
    packet.setProfileExtension(bytes, 12);
    EXPECT_EQ(packet.getLengthWord(), 1 + 31 * 6 + 3);
    packet.setProfileExtension(bytes, 5);
    EXPECT_EQ(packet.getLengthWord(), 1 + 31 * 6 + 1);
    packet.setProfileExtension(nullptr, 0);
    EXPECT_EQ(packet.getLengthWord(), 1 + 31 * 6);
    EXPECT_EQ(packet.getProfileExtension(), nullptr);
}

TEST(RtcpReportBlock, ComputeFractionLost) {
    const int64_t cases[][3] = {{0, 0, 0},   {100, 100, 0},      {100, 75, 64}, {4, 3, 64},
                                {10, 20, 0}, {256, 255, 1},      {100, 0, 255}, {1, 0, 255},
                                {-5, 0, 0},  {INT64_MAX, 0, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(RtcpReportBlock::computeFractionLost(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    }
}

// ---- Source description ----

TEST(PacketRtcpSDES, CnameChunkEncodesAsTwelveBytesAndBack) {
    SdesChunk chunk;
    chunk.setSsrc(0x01020304);
    ASSERT_TRUE(chunk.addItem(SdesChunk::CNAME, "abcde"));
    ASSERT_TRUE(chunk.addItem(SdesChunk::END, ""));
    EXPECT_EQ(chunk.getEncodedSize(), 12);

    unsigned char buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    PacketRtcpSDES out(buffer, sizeof buffer);
    ASSERT_TRUE(out.addChunk(chunk));
    EXPECT_EQ(out.getLengthWord(), 3);
    ASSERT_EQ(out.encode(), 16);
    const unsigned char expected[16] = {0x81, 202, 0,   3,   1,   2,   3,   4,
                                        1,    5,   'a', 'b', 'c', 'd', 'e', 0};
    EXPECT_EQ(std::memcmp(buffer, expected, 16), 0);

    PacketRtcpSDES in(buffer, 16);
    ASSERT_EQ(in.decode(), 16);
    EXPECT_TRUE(in.isValid());
    ASSERT_EQ(in.getChunkCount(), 1);
    const SdesChunk& back = in.getChunk(0);
    EXPECT_EQ(back.getSsrc(), 0x01020304u);
    ASSERT_EQ(back.getItemCount(), 2);
    EXPECT_EQ(back.getItemType(0), SdesChunk::CNAME);
    EXPECT_STREQ(back.getItemText(0).c_str(), "abcde");
    EXPECT_EQ(back.getItemType(1), SdesChunk::END);
    EXPECT_STREQ(back.findItemText(SdesChunk::CNAME).c_str(), "abcde");
    EXPECT_EQ(in.getChunk(1).getItemCount(), 0);
    EXPECT_EQ(in.getPayloadLength(), 0);
}

struct SdesCase {
    const char* name;
    Bytes bytes;
    int result;
    int chunks;
    int itemsInFirst;
};

TEST(PacketRtcpSDES, DecodeTable) {
    const Bytes ssrc = {0, 0, 0, 7};
    const SdesCase cases[] = {
        {"type 9 ends the chunk uncounted", head(1, 202, 3, cat(ssrc, {1, 1, 'x', 9, 0, 0, 0, 0})),
         12, 1, 1},
        {"text past the data", head(1, 202, 2, cat(ssrc, {1, 9, 'a', 'b', 'c'})), -2, 0, 0},
        {"no room for the length byte", head(1, 202, 2, cat(ssrc, {1})), -2, 0, 0},
        {"no room for the SSRC", head(1, 202, 1, {0, 0, 7}), -2, 0, 0},
        {"END fills the last word", head(1, 202, 2, cat(ssrc, {1, 1, 'x', 0})), 12, 1, 2},
        {"END missing", head(1, 202, 2, cat(ssrc, {1, 1, 'x'})), -2, 0, 0},
        {"padding cut off", head(1, 202, 3, cat(ssrc, {1, 2, 'x', 'y', 0})), -2, 0, 0},
        {"second chunk runs past", head(2, 202, 4, cat(cat(ssrc, {0, 0, 0, 0}), {0, 0})), -2, 1, 1},
        {"no chunk", head(0, 202, 0), 4, 0, 0},
    };
    for (const SdesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        PacketRtcpSDES packet(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(packet.decode(), c.result);
        EXPECT_EQ(packet.getChunkCount(), c.chunks);
        EXPECT_EQ(packet.getChunk(0).getItemCount(), c.itemsInFirst);
    }
}

TEST(PacketRtcpSDES, ItemAndChunkLimits) {
    SdesChunk chunk;
    EXPECT_FALSE(chunk.addItem(256, "x"));
    EXPECT_FALSE(chunk.addItem(-1, "x"));
    const std::string longText(300, 'n');
    ASSERT_TRUE(chunk.addItem(SdesChunk::NOTE, longText.c_str()));
    EXPECT_EQ(chunk.getItemText(0).length(), 255);
    for (int i = 1; i < SdesChunk::MAX_ITEMS; ++i) ASSERT_TRUE(chunk.addItem(SdesChunk::TOOL, "t"));
    EXPECT_FALSE(chunk.addItem(SdesChunk::END, ""));
    EXPECT_EQ(chunk.getItemType(10), -1);
    EXPECT_EQ(chunk.getEncodedSize(), 4 + 257 + 9 * 3);  // 288, already aligned

    // Ten items without END decode as ten items.
    unsigned char buffer[400] = {};
    PacketRtcpSDES out(buffer, sizeof buffer);
    ASSERT_TRUE(out.addChunk(chunk));
    ASSERT_EQ(out.encode(), 4 + 288);
    PacketRtcpSDES in(buffer, 4 + 288);
    ASSERT_EQ(in.decode(), 4 + 288);
    EXPECT_EQ(in.getChunk(0).getItemCount(), 10);
    EXPECT_EQ(in.getChunk(0).getItemText(0).length(), 255);

    SdesChunk small;
    for (int i = 1; i < 31; ++i) ASSERT_TRUE(out.addChunk(small)) << i;  // out holds one
    EXPECT_FALSE(out.addChunk(small));
    PacketRtcpSDES tight(buffer, 12);
    ASSERT_TRUE(tight.addChunk(chunk));
    tight.setLengthWord(0);
    EXPECT_EQ(tight.encode(), Packet::RESULT_BUF_TOO_SMALL);
}

// ---- Goodbye ----

TEST(PacketRtcpBYE, OneSourceAndShortReason) {
    unsigned char buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    PacketRtcpBYE out(buffer, sizeof buffer);
    ASSERT_TRUE(out.addSsrc(0x0A0B0C0D));
    out.setReason("bye");
    EXPECT_EQ(out.getLengthWord(), 2);
    ASSERT_EQ(out.encode(), 12);
    const unsigned char expected[12] = {0x81, 203, 0, 2, 0x0A, 0x0B, 0x0C, 0x0D, 3, 'b', 'y', 'e'};
    EXPECT_EQ(std::memcmp(buffer, expected, 12), 0);
    out.setReason("");
    EXPECT_EQ(out.getLengthWord(), 1);
    out.setReason("goodbye");  // 1 + 7 -> 8 bytes
    EXPECT_EQ(out.getLengthWord(), 3);

    PacketRtcpBYE in(buffer, 12);
    ASSERT_EQ(in.decode(), 12);
    EXPECT_EQ(in.getSourceCount(), 1);
    EXPECT_EQ(in.getSsrc(0), 0x0A0B0C0Du);
    EXPECT_EQ(in.getSsrc(1), 0u);
    EXPECT_STREQ(in.getReason().c_str(), "bye");
}

TEST(PacketRtcpBYE, LongReasonKeeps255Bytes) {
    std::vector<unsigned char> buffer(400);
    PacketRtcpBYE out(buffer.data(), static_cast<int>(buffer.size()));
    out.setReason(std::string(300, 'r').c_str());
    EXPECT_EQ(out.getReason().length(), 255);
    EXPECT_EQ(out.getReasonSize(), 256);
    EXPECT_EQ(out.getLengthWord(), 64);
    ASSERT_EQ(out.encode(), 260);
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(out.addSsrc(static_cast<uint32_t>(i)));
    EXPECT_FALSE(out.addSsrc(99));
    EXPECT_EQ(out.getSourceCount(), 31);
}

struct ByeCase {
    const char* name;
    Bytes bytes;
    int result;
    int reasonLength;
};

TEST(PacketRtcpBYE, DecodeTable) {
    const Bytes ssrc = {0, 0, 0, 1};
    Bytes reason200 = {200};
    reason200.resize(204, 'z');
    const ByeCase cases[] = {
        {"reason length byte 200", head(1, 203, 52, cat(ssrc, reason200)), 212, 200},
        {"reason padding cut off", head(1, 203, 2, cat(ssrc, {2, 'o', 'k'})), -3, 0},
        {"SSRCs past the data", head(2, 203, 2, ssrc), -3, 0},
        {"reason declared, length byte absent", head(1, 203, 2, ssrc), -3, 0},
        {"reason text past the data", head(1, 203, 2, cat(ssrc, {5, 'a', 'b'})), -3, 0},
        {"length word disagrees with the reason", head(1, 203, 3, cat(ssrc, {3, 'a', 'b', 'c'})),
         -2, 0},
        {"no reason", head(1, 203, 1, ssrc), 8, 0},
    };
    for (const ByeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        PacketRtcpBYE packet(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(packet.decode(), c.result);
        EXPECT_EQ(packet.getReason().length(), c.reasonLength);
    }
}

// ---- Application-defined ----

TEST(PacketRtcpAPP, ShortNameIsZeroFilledAndRoundTrips) {
    unsigned char buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    PacketRtcpAPP out(buffer, sizeof buffer);
    out.setSubtype(0x25);  // keeps 0x05
    out.setSsrc(0x11223344);
    out.setName("KV");
    ASSERT_EQ(out.encode(), 12);
    const unsigned char expected[12] = {0x85, 204, 0, 2, 0x11, 0x22, 0x33, 0x44, 'K', 'V', 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, 12), 0);
    EXPECT_EQ(out.getPayload(), buffer + 12);

    PacketRtcpAPP in(buffer, 12);
    ASSERT_EQ(in.decode(), 12);
    EXPECT_EQ(in.getSubtype(), 5);
    EXPECT_EQ(in.getSsrc(), 0x11223344u);
    EXPECT_STREQ(in.getName(), "KV");

    out.setName("\xC3\xA9XYZ");  // first 4 bytes kept; non-ASCII travels as 0
    ASSERT_EQ(out.encode(), 12);
    EXPECT_EQ(buffer[8], 0);
    EXPECT_EQ(buffer[9], 0);
    EXPECT_EQ(buffer[10], 'X');
    EXPECT_EQ(buffer[11], 'Y');
}

TEST(PacketRtcpAPP, NeedsTwelveBytes) {
    Bytes bytes = head(0, 204, 2, {0, 0, 0, 1, 'L', 'E', 'G'});
    PacketRtcpAPP packet(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(packet.decode(), Packet::RESULT_BUF_TOO_SMALL);
    EXPECT_EQ(packet.getPayload(), nullptr);  // 11 bytes cannot hold the declared 12
}

// Every decoder, on every prefix of a valid packet copied to an exact-size
// buffer, stays inside the data (ASan) and answers at most the bytes it has.
TEST(PacketRtcp, EveryPrefixStaysInside) {
    struct Sample {
        const char* name;
        std::function<std::unique_ptr<Packet>(unsigned char*, int)> make;
        Bytes bytes;
    };
    const Bytes ssrc = {0, 0, 0, 3};
    const Sample samples[] = {
        {"RR", make<PacketRtcpRR>, head(1, 201, 9, cat(cat(ssrc, block(1)), zeros(8)))},
        {"SR", make<PacketRtcpSR>, head(1, 200, 12, cat(cat(ssrc, zeros(20)), block(1)))},
        {"SDES", make<PacketRtcpSDES>,
         head(2, 202, 6, cat(cat(ssrc, {1, 2, 'a', 'b', 0, 0, 0, 0}), cat(ssrc, {0, 0, 0, 0})))},
        {"BYE", make<PacketRtcpBYE>, head(1, 203, 2, cat(ssrc, {2, 'o', 'k', 0}))},
        {"APP", make<PacketRtcpAPP>, head(1, 204, 3, cat(ssrc, {'A', 'B', 'C', 'D', 1, 2, 3, 4}))},
    };
    for (const Sample& s : samples) {
        ASSERT_GT(decodeAs(s.make, s.bytes), 0) << s.name;
        for (size_t n = 0; n < s.bytes.size(); ++n) {
            Bytes prefix(s.bytes.begin(), s.bytes.begin() + static_cast<long>(n));
            EXPECT_LE(decodeAs(s.make, prefix), static_cast<int>(n)) << s.name << " " << n;
        }
    }
}

}  // namespace
