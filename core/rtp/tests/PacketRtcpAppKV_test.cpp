#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/stream/Packet.h"
#include "rtp/packet/PacketRtcpAPP_KV.h"
#include "rtp/packet/PacketRtcpAPP_KV_FEC.h"
#include "rtp/packet/PacketRtcpAPP_KV_LPRTX.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An APP packet of dataLength bytes: head with the length word, SSRC 0x0A0B0C0D,
// the 4 name bytes; the rest zero.
Bytes appBytes(const char name[4], int lengthWord, int dataLength) {
    Bytes bytes(static_cast<size_t>(dataLength), 0);
    const unsigned char head[8] = {0x80,
                                   204,
                                   static_cast<unsigned char>(lengthWord >> 8),
                                   static_cast<unsigned char>(lengthWord),
                                   0x0A,
                                   0x0B,
                                   0x0C,
                                   0x0D};
    std::memcpy(bytes.data(), head, std::min<size_t>(8, bytes.size()));
    if (dataLength >= 12) std::memcpy(bytes.data() + 8, name, 4);
    return bytes;
}

// --- KV header --------------------------------------------------------------------

TEST(PacketRtcpAPP_KV, HeaderEncodesFlagsTypeAndTransaction) {
    unsigned char buffer[20] = {};
    buffer[12] = 0x05;  // low three bits are not the header's
    PacketRtcpAPP_KV kv(buffer, sizeof buffer);
    EXPECT_FALSE(kv.isValid());  // message type not set
    kv.setSsrc(0x01020304);
    kv.setMessageType(PacketRtcpAPP_KV::MSG_PING);
    kv.setTransactionId(0xBEEF);
    kv.setResponse(true);
    kv.setResponseRequested(true);
    ASSERT_EQ(kv.encode(), 20);
    const unsigned char expected[20] = {0x80, 204, 0,    4, 1, 2, 3,    4,    'K', 'V',
                                        0,    0,   0x3D, 0, 0, 7, 0xBE, 0xEF, 0,   0};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));

    PacketRtcpAPP_KV read(buffer, 20);
    ASSERT_EQ(read.decode(), 20);
    EXPECT_EQ(read.getVersion(), 1);
    EXPECT_TRUE(read.isResponse());
    EXPECT_TRUE(read.isResponseRequested());
    EXPECT_EQ(read.getMessageType(), 7);
    EXPECT_EQ(read.getTransactionId(), 0xBEEF);
    EXPECT_STREQ(read.getName(), "KV");

    PacketRtcpAPP_KV truncated(buffer, 19);
    EXPECT_EQ(truncated.decode(), Packet::RESULT_BUF_TOO_SMALL);
}

TEST(PacketRtcpAPP_KV, MessageTypesUpTo20AreValid) {
    const struct {
        uint16_t type;
        bool valid;
    } cases[] = {{0, true}, {20, true}, {21, false}, {0xFFFF, false}};
    for (const auto& c : cases) {
        unsigned char buffer[20] = {};
        PacketRtcpAPP_KV kv(buffer, sizeof buffer);
        kv.setMessageType(c.type);
        EXPECT_EQ(kv.isValid(), c.valid) << c.type;
        EXPECT_EQ(kv.getPayload() != nullptr, c.valid) << c.type;
    }
}

TEST(PacketRtcpAPP_KV, RecognisedByTheFirstThreeNameBytes) {
    const struct {
        const char* name;
        int remaining;
        uint8_t packetType;
        bool kv;
    } cases[] = {{"KV\0\0", 20, 204, true}, {"KV\0X", 20, 204, true}, {"KV\0\0", 19, 204, false},
                 {"KVX\0", 20, 204, false}, {"LEGR", 20, 204, false}, {"KV\0\0", 20, 205, false}};
    for (const auto& c : cases) {
        Bytes bytes = appBytes(c.name, 4, 20);
        bytes[1] = c.packetType;
        EXPECT_EQ(PacketRtcpAPP_KV::isKvMessage(bytes.data(), c.remaining), c.kv)
            << c.name << " " << c.remaining;
    }
}

// --- FEC ----------------------------------------------------------------------------

TEST(PacketRtcpAPP_KV_FEC, CommandsEncodeToTheirSizes) {
    unsigned char hello[28] = {};
    PacketRtcpAPP_KV_FEC fec(hello, sizeof hello);
    EXPECT_EQ(fec.encode(), Packet::RESULT_INVALID);  // no command yet
    fec.setCommand(PacketRtcpAPP_KV_FEC::FEC_HELLO);
    ASSERT_EQ(fec.encode(), 28);
    EXPECT_EQ(hello[3], 6);  // length word
    const unsigned char body[8] = {0, 0, 0, 3, 1, 29, 10, 0};
    EXPECT_EQ(0, std::memcmp(hello + 20, body, sizeof body));
    EXPECT_EQ(hello[15], 4);  // message type

    PacketRtcpAPP_KV_FEC read(hello, 28);
    ASSERT_EQ(read.decode(), 28);
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(read.getCommand(), PacketRtcpAPP_KV_FEC::FEC_HELLO);
    EXPECT_EQ(read.getFecPayloadType(), 29);
    EXPECT_EQ(read.getWindow(), 10);

    unsigned char start[28] = {};
    PacketRtcpAPP_KV_FEC startFec(start, sizeof start);
    startFec.setCommand(PacketRtcpAPP_KV_FEC::FEC_START);
    ASSERT_EQ(startFec.encode(), 24);
    EXPECT_EQ(start[3], 5);

    PacketRtcpAPP_KV_FEC shortStop(start, 27);  // 28 bytes are needed for any command
    shortStop.setCommand(PacketRtcpAPP_KV_FEC::FEC_STOP);
    EXPECT_EQ(shortStop.encode(), Packet::RESULT_BUF_TOO_SMALL);
}

TEST(PacketRtcpAPP_KV_FEC, HelloValidityAndNames) {
    unsigned char buffer[28] = {};
    PacketRtcpAPP_KV_FEC fec(buffer, sizeof buffer);
    fec.setCommand(PacketRtcpAPP_KV_FEC::FEC_HELLO);
    EXPECT_TRUE(fec.isValid());
    fec.setBodyLength(2);
    EXPECT_FALSE(fec.isValid());
    fec.setBodyLength(3);
    fec.setWindow(256);
    EXPECT_FALSE(fec.isValid());
    fec.setWindow(255);
    fec.setFecVersion(2);
    EXPECT_FALSE(fec.isValid());

    EXPECT_STREQ(PacketRtcpAPP_KV_FEC::commandName(0), "FEC_HELLO");
    EXPECT_STREQ(PacketRtcpAPP_KV_FEC::commandName(1), "FEC_START");
    EXPECT_STREQ(PacketRtcpAPP_KV_FEC::commandName(2), "FEC_STOP");
    EXPECT_STREQ(PacketRtcpAPP_KV_FEC::commandName(3), "UNKNOWN");
}

TEST(PacketRtcpAPP_KV_FEC, DecodeNeverClaimsBytesPastTheData) {
    const struct {
        const char* name;
        int command;
        int bodyLength;
        int dataLength;
        int result;
    } cases[] = {
        {"NoCommand", 1, 0, 23, Packet::RESULT_BUF_TOO_SMALL},
        {"Start", 1, 0, 24, 24},
        {"HelloWithoutParameters", 0, 3, 26, Packet::RESULT_BUF_TOO_SMALL},
        {"Hello", 0, 3, 28, 28},
        {"BodyPastTheData", 2, 0xFFFF, 64, Packet::RESULT_BUF_TOO_SMALL},
        {"LongerBodyInside", 2, 5, 32, 32},
    };
    for (const auto& c : cases) {
        Bytes bytes = appBytes("KV\0\0", (c.dataLength - 4) / 4, 64);
        bytes[12] = 0x20;
        bytes[15] = 4;
        bytes[20] = static_cast<unsigned char>(c.command >> 8);
        bytes[21] = static_cast<unsigned char>(c.command);
        bytes[22] = static_cast<unsigned char>(c.bodyLength >> 8);
        bytes[23] = static_cast<unsigned char>(c.bodyLength);
        bytes[24] = 1;
        PacketRtcpAPP_KV_FEC fec(bytes.data(), c.dataLength);
        EXPECT_EQ(fec.decode(), c.result) << c.name;
    }
}

// --- LPRTX --------------------------------------------------------------------------

TEST(PacketRtcpAPP_KV_LPRTX, RoundTripsAndNeedsACount) {
    unsigned char buffer[28] = {};
    PacketRtcpAPP_KV_LPRTX lprtx(buffer, sizeof buffer);
    lprtx.setFirstSequenceNumber(65000);
    EXPECT_FALSE(lprtx.isValid());  // count 0
    lprtx.setCount(3);
    EXPECT_TRUE(lprtx.isValid());
    lprtx.setTransactionId(12);
    ASSERT_EQ(lprtx.encode(), 28);
    EXPECT_EQ(buffer[3], 6);
    const unsigned char body[8] = {0, 0, 0xFD, 0xE8, 0, 0, 0, 3};
    EXPECT_EQ(0, std::memcmp(buffer + 20, body, sizeof body));

    PacketRtcpAPP_KV_LPRTX read(buffer, 28);
    ASSERT_EQ(read.decode(), 28);
    EXPECT_EQ(read.getMessageType(), PacketRtcpAPP_KV::MSG_LPRTX);
    EXPECT_EQ(read.getFirstSequenceNumber(), 65000);
    EXPECT_EQ(read.getCount(), 3);
    EXPECT_EQ(read.getTransactionId(), 12);

    PacketRtcpAPP_KV_LPRTX truncated(buffer, 27);
    EXPECT_EQ(truncated.decode(), Packet::RESULT_BUF_TOO_SMALL);
    lprtx.setFirstSequenceNumber(-1);
    EXPECT_FALSE(lprtx.isValid());
}

// --- LEGR ---------------------------------------------------------------------------

TEST(PacketRtcpAPP_LEGR, ItemsAreStoredInWireForm) {
    using Item = PacketRtcpAPP_LEGR::Item;
    const struct {
        Item item;
        bool added;
        unsigned char wire[4];
    } cases[] = {
        {{0, 1, 0x12345, {}}, true, {0, 1, 0x23, 0x45}},
        {{1, 2, 70000, {}}, true, {1, 2, 0xFF, 0xFF}},
        {{3, 3, 65535, {}}, true, {3, 3, 0xFF, 0xFF}},
        {{2, 4, 0, {0.5, 1.2}}, true, {2, 4, 127, 255}},
        {{2, 5, 0, {-0.5, 1.0}}, true, {2, 5, 0, 255}},
        {{6, 6, 1, {}}, false, {}},
    };
    unsigned char buffer[12 + 16 * 4] = {};
    PacketRtcpAPP_LEGR legr(buffer, sizeof buffer);
    int added = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(legr.addItem(c.item), c.added) << c.item.type;
        if (c.added) ++added;
    }
    EXPECT_EQ(legr.getLengthWord(), 3);  // addItem leaves it alone
    ASSERT_EQ(legr.encode(), 12 + 4 * added);
    EXPECT_EQ(legr.getLengthWord(), 2 + added);
    EXPECT_EQ(buffer[3], 2 + added);
    EXPECT_EQ(0, std::memcmp(buffer + 8, "LEGR", 4));
    int index = 0;
    for (const auto& c : cases) {
        if (!c.added) continue;
        EXPECT_EQ(0, std::memcmp(buffer + 12 + 4 * index, c.wire, 4)) << index;
        ++index;
    }

    PacketRtcpAPP_LEGR read(buffer, 12 + 4 * added);
    ASSERT_EQ(read.decode(), 12 + 4 * added);
    EXPECT_TRUE(read.isValid());
    Item item;
    ASSERT_TRUE(read.getItem(3, item));
    EXPECT_EQ(item.type, 2);
    EXPECT_EQ(item.id, 4);
    EXPECT_DOUBLE_EQ(item.fractions[0], 127 / 255.0);
    EXPECT_DOUBLE_EQ(item.fractions[1], 1.0);
    ASSERT_TRUE(read.getItem(1, item));
    EXPECT_EQ(item.value, 0xFFFFu);
    EXPECT_FALSE(read.getItem(added, item));
    EXPECT_EQ(item.type, -1);
}

TEST(PacketRtcpAPP_LEGR, DecodeKeepsAtMost16Items) {
    Bytes bytes = appBytes("LEGR", 27, 112);  // 100 bytes after the APP head
    bytes[12] = 9;                            // first item of an unknown type
    PacketRtcpAPP_LEGR legr(bytes.data(), 112);
    ASSERT_EQ(legr.decode(), 112);
    EXPECT_EQ(legr.getItemCount(), 16);
    PacketRtcpAPP_LEGR::Item item;
    EXPECT_FALSE(legr.getItem(0, item));
    EXPECT_EQ(item.type, -1);
    EXPECT_TRUE(legr.getItem(15, item));

    PacketRtcpAPP_LEGR odd(bytes.data(), 18);  // one whole word after the head
    EXPECT_EQ(odd.decode(), 16);
    EXPECT_EQ(odd.getItemCount(), 1);
    PacketRtcpAPP_LEGR truncated(bytes.data(), 15);
    EXPECT_EQ(truncated.decode(), Packet::RESULT_BUF_TOO_SMALL);

    EXPECT_TRUE(PacketRtcpAPP_LEGR::isLegrMessage(bytes.data(), 12));
    EXPECT_FALSE(PacketRtcpAPP_LEGR::isLegrMessage(bytes.data(), 11));
}

TEST(PacketRtcpAPP_LEGR, EmptyOrFullPacket) {
    unsigned char buffer[12 + 16 * 4] = {};
    PacketRtcpAPP_LEGR legr(buffer, sizeof buffer);
    EXPECT_EQ(legr.encode(), Packet::RESULT_INVALID);  // no item
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(legr.addItem({0, static_cast<uint8_t>(i), 1, {}}));
    EXPECT_FALSE(legr.addItem({0, 16, 1, {}}));
    EXPECT_EQ(legr.encode(), 76);

    PacketRtcpAPP_LEGR small(buffer, 19);
    small.addItem({0, 0, 1, {}});
    small.addItem({0, 0, 1, {}});
    EXPECT_EQ(small.encode(), Packet::RESULT_BUF_TOO_SMALL);
    EXPECT_EQ(small.getLengthWord(), 3);
}

}  // namespace
