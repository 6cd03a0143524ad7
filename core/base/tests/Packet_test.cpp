#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/stream/Packet.h"
#include "base/stream/PacketApp.h"

namespace {

using Bytes16 = std::array<unsigned char, 16>;

constexpr Bytes16 kNoticeBytes = {0x7F, 0x41, 0x50, 0x50, 0x00, 0x00, 0x00, 0x01,
                                  0x52, 0x54, 0x50, 0x73, 0x01, 0x00, 0x00, 0x01};

TEST(Packet, RawPacketDefaults) {
    unsigned char buffer[10] = {};
    Packet packet(buffer, sizeof buffer);
    EXPECT_EQ(packet.getType(), 0x80000000u);
    EXPECT_STREQ(Packet::typeName(packet.getType()), "RAWBYTES");
    EXPECT_TRUE(packet.isValid());
    EXPECT_EQ(packet.getLength(), 10);
    EXPECT_EQ(packet.getPayloadLength(), 10);
    EXPECT_EQ(packet.encode(), 0);
    EXPECT_EQ(packet.parse(), 0);
    EXPECT_EQ(packet.getCurrentPayload(), buffer);
    EXPECT_EQ(packet.serialize(true), 0);
}

TEST(Packet, LengthStaysInsideBuffer) {
    unsigned char buffer[10] = {};
    Packet packet(buffer, sizeof buffer);
    EXPECT_TRUE(packet.setLength(4));
    EXPECT_EQ(packet.getLength(), 4);
    EXPECT_FALSE(packet.setLength(11));
    EXPECT_FALSE(packet.setLength(-1));
    EXPECT_EQ(packet.getLength(), 4);
    std::vector<unsigned char> elsewhere(4);  // on the heap, never next to buffer
    EXPECT_FALSE(packet.setCurrentPayload(elsewhere.data()));
    EXPECT_TRUE(packet.setCurrentPayload(buffer + sizeof buffer));
}

TEST(Packet, TypeNamesTable) {
    const struct {
        unsigned type;
        const char* name;
    } cases[] = {
        {0x01000000, "SEI"},
        {0x01000001, "SEI_TAVESH"},
        {0x02000000, "APP"},
        {0x04000000, "QRV"},
        {0x08000000, "RTCP"},
        {0x08000001, "RTCP_SR"},
        {0x08000002, "RTCP_RR"},
        {0x08000004, "RTCP_APP"},
        {0x08000008, "RTCP_BYE"},
        {0x08000010, "RTCP_SDES"},
        {0x08000020, "RTCP_FB"},
        {0x08000104, "RTCP_APP_CALLINFO"},
        {0x08000120, "RTCP_FB_FIR"},
        {0x08000204, "RTCP_APP_KV"},
        {0x08000220, "RTCP_FB_NACK"},
        {0x08000420, "RTCP_FB_PLI"},
        {0x08000604, "RTCP_APP_KV_FEC"},
        {0x08000820, "RTCP_FB_TMMBR"},
        {0x08000A04, "RTCP_APP_KV_LPRTX"},
        {0x08001004, "RTCP_APP_LEGR"},
        {0x08001020, "RTCP_FB_VRFO"},
        {0x08002020, "RTCP_FB_VSR"},
        {0x08004020, "RTCP_FB_TPLR"},
        {0x10000000, "RTP"},
        {0x10000001, "RTP_FEC"},
        {0x20000000, "MPEG_PES"},
        {0x40000000, "MPEG_TS"},
        {0x80000000, "RAWBYTES"},
        // Not in the table.
        {0x08000400, "???"},
        {0x00000000, "???"},
        {0x10000002, "???"},
        {0xFFFFFFFF, "???"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Packet::typeName(c.type), c.name) << std::hex << c.type;
    }
}

TEST(Packet, ResultNamesTable) {
    const struct {
        int result;
        const char* name;
    } cases[] = {
        {-1, "INVALID"},
        {-2, "MALFORMED"},
        {-3, "BUF_TOO_SMALL"},
        {-4, "UPDATE_ERROR_NOT_SUPPORTED"},
        {-5, "???"},
        {0, "???"},
        {1, "???"},
    };
    for (const auto& c : cases) EXPECT_STREQ(Packet::resultName(c.result), c.name) << c.result;
}

TEST(PacketApp, EncodesExactHeaderBytes) {
    unsigned char buffer[20];
    std::memset(buffer, 0xEE, sizeof buffer);
    PacketApp packet(buffer, 16);
    packet.setSequence(1);
    packet.setAppName(PacketApp::APP_NAME_RTP);
    packet.setParam(1);
    packet.setSubtype(1);
    EXPECT_EQ(packet.getType(), Packet::TYPE_APP);
    ASSERT_EQ(packet.encode(), 16);
    EXPECT_EQ(0, std::memcmp(buffer, kNoticeBytes.data(), 16));
    // Nothing past the header's 16 bytes is touched.
    EXPECT_EQ(buffer[16], 0xEE);
}

TEST(PacketApp, DecodesEveryFieldBigEndian) {
    Bytes16 bytes = {0x7F, 'A', 'P', 'P', 0x12, 0x34, 0x56, 0x78,
                     'R',  'T', 'P', 's', 0xFE, 0xAB, 0xCD, 0xEF};
    PacketApp packet(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(packet.decode(), 16);
    EXPECT_TRUE(packet.isValid());
    EXPECT_EQ(packet.getSequence(), 0x12345678u);
    EXPECT_EQ(packet.getAppName(), 0x52545073u);
    EXPECT_EQ(packet.getParam(), 0xFE);
    EXPECT_EQ(packet.getSubtype(), 0xABCDEFu);

    // Round trip: encoding the decoded fields gives the same bytes.
    Bytes16 out{};
    PacketApp copy(out.data(), static_cast<int>(out.size()));
    copy.setSequence(packet.getSequence());
    copy.setAppName(packet.getAppName());
    copy.setParam(packet.getParam());
    copy.setSubtype(packet.getSubtype());
    ASSERT_EQ(copy.encode(), 16);
    EXPECT_EQ(out, bytes);
}

TEST(PacketApp, SubtypeKeepsTwentyFourBits) {
    Bytes16 out{};
    PacketApp packet(out.data(), 16);
    packet.setSubtype(0x01ABCDEF);
    EXPECT_EQ(packet.getSubtype(), 0xABCDEFu);
    ASSERT_EQ(packet.encode(), 16);
    EXPECT_EQ(out[12], 0x00);  // param untouched by the subtype
    EXPECT_EQ(out[13], 0xAB);
}

TEST(PacketApp, ShortBufferIsRefused) {
    unsigned char buffer[15] = {};
    PacketApp packet(buffer, sizeof buffer);
    EXPECT_EQ(packet.decode(), Packet::RESULT_BUF_TOO_SMALL);
    EXPECT_EQ(packet.encode(), Packet::RESULT_BUF_TOO_SMALL);
    EXPECT_EQ(packet.getPayload(), nullptr);
    for (unsigned char b : buffer) EXPECT_EQ(b, 0);
}

TEST(PacketApp, WrongMagicDecodesButIsInvalid) {
    Bytes16 bytes = kNoticeBytes;
    bytes[0] = 0x7E;
    const Bytes16 before = bytes;
    PacketApp packet(bytes.data(), 16);
    EXPECT_EQ(packet.decode(), 16);
    EXPECT_FALSE(packet.isValid());
    EXPECT_EQ(packet.encode(), Packet::RESULT_INVALID);
    EXPECT_EQ(bytes, before);
}

TEST(PacketApp, ParseSetsPayloadAfterHeader) {
    unsigned char buffer[24] = {};
    std::memcpy(buffer, kNoticeBytes.data(), 16);
    PacketApp packet(buffer, sizeof buffer);
    EXPECT_EQ(packet.parse(), 16);
    EXPECT_EQ(packet.getCurrentPayload(), buffer + 16);
    EXPECT_EQ(packet.getPayloadLength(), 8);
}

TEST(PacketApp, SerializeMovesPayloadBehindHeader) {
    unsigned char buffer[64] = {};
    const char body[] = "payload!";  // 8 bytes and a NUL
    std::memcpy(buffer + 40, body, 8);
    PacketApp packet(buffer, sizeof buffer);
    ASSERT_TRUE(packet.setLength(16 + 8));
    ASSERT_TRUE(packet.setCurrentPayload(buffer + 40));
    packet.setSequence(7);
    EXPECT_EQ(packet.serialize(true), 16);
    EXPECT_EQ(packet.getCurrentPayload(), buffer + 16);
    EXPECT_EQ(0, std::memcmp(buffer + 16, body, 8));
    EXPECT_EQ(buffer[0], 0x7F);
    EXPECT_EQ(buffer[7], 7);
}

TEST(PacketApp, SerializeRefusesMoveOutsideBuffer) {
    unsigned char buffer[64] = {};
    PacketApp packet(buffer, 40);
    // 24 payload bytes at offset 30 would read past the 40-byte window.
    ASSERT_TRUE(packet.setCurrentPayload(buffer + 30));
    EXPECT_EQ(packet.serialize(true), Packet::RESULT_BUF_TOO_SMALL);
    EXPECT_EQ(packet.getCurrentPayload(), buffer + 30);
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
