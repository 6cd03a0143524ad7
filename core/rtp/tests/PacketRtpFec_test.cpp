// The parity FEC packet: accumulation of a group, the headers finalize()
// writes, the XOR payload, the span and length limits of addPacket(), and a
// decoder that checks its lengths before it reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtp/fec/PacketRtp_FEC.h"

namespace {

// A media packet whose bytes all depend on its sequence number.
std::vector<unsigned char> makeMedia(uint16_t sn, int payloadLength, bool marker = false,
                                     uint8_t payloadType = 96, uint8_t firstByteBits = 0) {
    std::vector<unsigned char> bytes(static_cast<size_t>(12 + payloadLength));
    for (size_t i = 12; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(sn * 31 + i * 7);
    }
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.setPayloadType(payloadType);
    rtp.setSequenceNumber(sn);
    rtp.setTimestamp(0x10000u * sn + 7);
    rtp.setSsrc(0xCAFEBABE);
    rtp.setMarker(marker);
    rtp.encode();
    bytes[0] |= firstByteBits;  // P / X / CC bits, which FEC carries as they are
    return bytes;
}

struct Accumulator {
    std::vector<unsigned char> buffer = std::vector<unsigned char>(2048, 0xEE);
    PacketRtp_FEC fec{buffer.data(), static_cast<int>(buffer.size())};
    Accumulator() { fec.reset(); }

    int add(std::vector<unsigned char>& media) {
        PacketRtp rtp(media.data(), static_cast<int>(media.size()));
        rtp.decode();
        return fec.addPacket(rtp);
    }
};

uint16_t readU16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t readU32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

TEST(PacketRtpFec, FinalizedGroupCarriesTheXorOfItsPackets) {
    std::vector<std::vector<unsigned char>> group = {
        makeMedia(11, 300, true, 96, 0x20),  // the longest first
        makeMedia(12, 40, false, 97, 0x13),
        makeMedia(13, 120, true, 96, 0x00),
    };
    Accumulator acc;
    for (auto& media : group) ASSERT_EQ(acc.add(media), PacketRtp_FEC::ADD_OK);
    EXPECT_EQ(acc.fec.getLength(), 312 + 12);  // long enough to rebuild the longest

    acc.fec.setPayloadType(29);
    acc.fec.setSequenceNumber(7);
    acc.fec.setTimestamp(0);
    acc.fec.setSsrc(0xCAFEBABE);
    ASSERT_TRUE(acc.fec.finalize());

    const unsigned char* p = acc.buffer.data();
    // RTP header: V=2, P/X/CC and marker as the XOR of the group's.
    EXPECT_EQ(p[0], 0x80 | ((0x20 ^ 0x13) & 0x3F));
    EXPECT_EQ(p[1], 29);  // markers 1 ^ 0 ^ 1 = 0
    EXPECT_EQ(readU16(p + 2), 7);
    EXPECT_EQ(readU32(p + 4), 0u);
    EXPECT_EQ(readU32(p + 8), 0xCAFEBABEu);
    // FEC header.
    EXPECT_EQ(readU16(p + 12), 11);
    EXPECT_EQ(readU16(p + 14), 300 ^ 40 ^ 120);
    EXPECT_EQ(p[16], 96 ^ 97 ^ 96);  // E = 0
    EXPECT_EQ(p[17], 0);
    EXPECT_EQ(p[18], 0);
    EXPECT_EQ(p[19], 0x07);
    EXPECT_EQ(readU32(p + 20), (0x10000u * 11 + 7) ^ (0x10000u * 12 + 7) ^ (0x10000u * 13 + 7));
    // Payload: media byte i (from 12 on) at 12 + i, shorter packets padded with zeros.
    for (int i = 12; i < 312; ++i) {
        unsigned char expected = 0;
        for (const auto& media : group) {
            if (i < static_cast<int>(media.size())) expected ^= media[i];
        }
        ASSERT_EQ(p[12 + i], expected) << i;
    }

    PacketRtp_FEC decoded(acc.buffer.data(), static_cast<int>(acc.buffer.size()));
    decoded.setLength(acc.fec.getLength());
    ASSERT_EQ(decoded.decode(), 24);
    EXPECT_TRUE(decoded.isValid());
    EXPECT_EQ(decoded.getType(), 0x10000001u);
    EXPECT_EQ(decoded.getSnBase(), 11);
    EXPECT_EQ(decoded.getLengthRecovery(), 300 ^ 40 ^ 120);
    EXPECT_EQ(decoded.getPtRecovery(), 96 ^ 97 ^ 96);
    EXPECT_EQ(decoded.getMask(), 0x07u);
    EXPECT_EQ(decoded.getProtectedCount(), 3);
    EXPECT_FALSE(decoded.getE());
    EXPECT_EQ(decoded.getPayload(), acc.buffer.data() + 24);
    EXPECT_EQ(decoded.getPayloadLength(), 300);
}

// XOR of the FEC packet with all but one packet of the group gives back the
// missing one (RFC 2733 recovery), byte for byte.
TEST(PacketRtpFec, ParityRebuildsAnyOneMissingPacket) {
    std::vector<std::vector<unsigned char>> group;
    for (uint16_t sn = 21; sn <= 30; ++sn)
        group.push_back(makeMedia(sn, 50 + (sn * 37) % 200, sn % 3 == 0));
    Accumulator acc;
    for (auto& media : group) ASSERT_EQ(acc.add(media), PacketRtp_FEC::ADD_OK);
    acc.fec.setPayloadType(29);
    acc.fec.setSsrc(0xCAFEBABE);
    ASSERT_TRUE(acc.fec.finalize());
    const unsigned char* p = acc.buffer.data();

    for (size_t lost = 0; lost < group.size(); ++lost) {
        std::vector<unsigned char> rebuilt(2048, 0);
        rebuilt[0] = static_cast<unsigned char>(p[0]);
        rebuilt[1] = static_cast<unsigned char>((p[1] & 0x80) | p[16]);
        rebuilt[4] = p[20];
        rebuilt[5] = p[21];
        rebuilt[6] = p[22];
        rebuilt[7] = p[23];
        for (int i = 12; i < acc.fec.getLength() - 12; ++i) rebuilt[i] = p[12 + i];
        uint16_t length = readU16(p + 14);
        for (size_t other = 0; other < group.size(); ++other) {
            if (other == lost) continue;
            for (size_t i = 0; i < group[other].size(); ++i) {
                if (i < 2 || i >= 4) rebuilt[i] ^= group[other][i];
            }
            length ^= static_cast<uint16_t>(group[other].size() - 12);
        }
        rebuilt[0] = static_cast<unsigned char>((rebuilt[0] & 0x3F) | 0x80);
        rebuilt[2] = group[lost][2];  // the sequence number is the one missing
        rebuilt[3] = group[lost][3];
        for (int i = 8; i < 12; ++i) rebuilt[i] = group[lost][i];  // SSRC of the stream
        rebuilt.resize(length + 12u);
        EXPECT_EQ(rebuilt, group[lost]) << "lost " << lost;
    }
}

TEST(PacketRtpFec, AddPacketKeepsToTheSpanAndTheBuffer) {
    Accumulator acc;
    auto base = makeMedia(65530, 100);
    ASSERT_EQ(acc.add(base), PacketRtp_FEC::ADD_OK);
    EXPECT_EQ(acc.fec.getSnBase(), 65530);
    EXPECT_EQ(acc.fec.getMask(), 0x1u);

    struct Case {
        uint16_t sn;
        int payload;
        int result;
        uint32_t maskAfter;
    };
    const Case cases[] = {
        {65530, 100, PacketRtp_FEC::ADD_ALREADY_IN_GROUP, 0x1},
        {65535, 100, PacketRtp_FEC::ADD_OK, 0x21},
        {4, 100, PacketRtp_FEC::ADD_OK, 0x421},                   // across the wrap: d = 10
        {17, 100, PacketRtp_FEC::ADD_OK, 0x800421},               // d = 23, the last in span
        {18, 100, PacketRtp_FEC::ADD_OUTSIDE_SPAN, 0x800421},     // the 24th number after base
        {65529, 100, PacketRtp_FEC::ADD_OUTSIDE_SPAN, 0x800421},  // before the base
        {5, 2048 - 24 + 1, PacketRtp_FEC::ADD_TOO_LONG, 0x800421},
        {5, 2048 - 24, PacketRtp_FEC::ADD_OK, 0x800C21},
    };
    for (const Case& c : cases) {
        auto media = makeMedia(c.sn, c.payload);
        EXPECT_EQ(acc.add(media), c.result) << c.sn << " " << c.payload;
        EXPECT_EQ(acc.fec.getMask(), c.maskAfter) << c.sn;
    }
    EXPECT_EQ(acc.fec.getLength(), 2048);

    // The first packet of a group is refused when too long, and so is a
    // packet shorter than an RTP header; neither opens a group.
    Accumulator fresh;
    auto tooLong = makeMedia(1, 2048 - 24 + 1);
    EXPECT_EQ(fresh.add(tooLong), PacketRtp_FEC::ADD_TOO_LONG);
    std::vector<unsigned char> runt(11, 0x80);
    PacketRtp shortPacket(runt.data(), 11);
    EXPECT_EQ(fresh.fec.addPacket(shortPacket), PacketRtp_FEC::ADD_TOO_LONG);
    EXPECT_EQ(fresh.fec.getSnBase(), -1);
    EXPECT_FALSE(fresh.fec.finalize());
}

TEST(PacketRtpFec, ResetEmptiesTheAccumulator) {
    Accumulator acc;
    auto media = makeMedia(31, 500);
    ASSERT_EQ(acc.add(media), PacketRtp_FEC::ADD_OK);
    acc.fec.reset();
    EXPECT_EQ(acc.fec.getSnBase(), -1);
    EXPECT_EQ(acc.fec.getMask(), 0u);
    EXPECT_EQ(acc.fec.getLength(), 0);
    EXPECT_EQ(acc.fec.getLengthRecovery(), 0);
    for (size_t i = 12; i < acc.buffer.size(); ++i) ASSERT_EQ(acc.buffer[i], 0) << i;
    EXPECT_FALSE(acc.fec.finalize());
    EXPECT_EQ(acc.fec.encode(), -4);  // written by finalize() only
}

TEST(PacketRtpFec, DecodeChecksItsLengthFirst) {
    for (int length : {0, 1, 11, 12, 23}) {
        std::vector<unsigned char> bytes(static_cast<size_t>(length) + 1, 0x80);
        PacketRtp_FEC fec(bytes.data(), length);
        EXPECT_EQ(fec.decode(), -3) << length;
    }
    PacketRtp_FEC none(nullptr, 0);
    EXPECT_EQ(none.decode(), -3);
    EXPECT_EQ(none.getPayload(), nullptr);

    // X and CC are recovery bits: the payload still starts at byte 24.
    std::vector<unsigned char> bytes = {0x9F, 0x9D, 0x00, 0x05, 0,    0,    0,    9,    1,
                                        2,    3,    4,    0x01, 0x02, 0x00, 0x40, 0xE1, 0xFF,
                                        0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD, 0x55};
    PacketRtp_FEC fec(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(fec.decode(), 24);
    EXPECT_EQ(fec.getCsrcCount(), 0);
    EXPECT_FALSE(fec.getExtension());
    EXPECT_TRUE(fec.getMarker());
    EXPECT_EQ(fec.getPayloadType(), 29);
    EXPECT_EQ(fec.getSequenceNumber(), 5);
    EXPECT_EQ(fec.getSsrc(), 0x01020304u);
    EXPECT_EQ(fec.getSnBase(), 0x0102);
    EXPECT_EQ(fec.getLengthRecovery(), 0x40);
    EXPECT_TRUE(fec.getE());
    EXPECT_EQ(fec.getPtRecovery(), 0x61);
    EXPECT_EQ(fec.getMask(), 0xFFFFFFu);
    EXPECT_EQ(fec.getProtectedCount(), 24);
    EXPECT_TRUE(fec.protects(23));
    EXPECT_FALSE(fec.protects(24));
    EXPECT_EQ(fec.getTsRecovery(), 0xAABBCCDDu);
    EXPECT_EQ(fec.getPayload(), bytes.data() + 24);
    EXPECT_EQ(fec.getPayloadLength(), 1);
    EXPECT_TRUE(fec.isValid());
    EXPECT_EQ(bytes[0], 0x9F);  // the buffer keeps the recovery bits
}
