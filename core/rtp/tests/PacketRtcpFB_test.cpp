#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/stream/Packet.h"
#include "rtp/packet/PacketRtcpFB.h"
#include "rtp/packet/PacketRtcpFB_FIR.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtcpFB_PLI.h"
#include "rtp/packet/PacketRtcpFB_TMMBR.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Entry = std::pair<uint16_t, uint16_t>;  // NACK PID, BLP

// A feedback packet of dataLength bytes whose head declares lengthWord, with
// sender SSRC 0x11111111 and media SSRC 0x22222222; the FCI is left zero.
Bytes feedbackBytes(uint8_t packetType, int format, int lengthWord, int dataLength) {
    Bytes bytes(static_cast<size_t>(dataLength), 0);
    if (dataLength >= 4) {
        bytes[0] = static_cast<unsigned char>(0x80 | format);
        bytes[1] = packetType;
        bytes[2] = static_cast<unsigned char>(lengthWord >> 8);
        bytes[3] = static_cast<unsigned char>(lengthWord);
    }
    if (dataLength >= 12) {
        std::memset(bytes.data() + 4, 0x11, 4);
        std::memset(bytes.data() + 8, 0x22, 4);
    }
    return bytes;
}

std::vector<Entry> entriesOf(const PacketRtcpFB_NACK& nack) {
    std::vector<Entry> entries;
    for (int i = 0; i < nack.getEntryCount(); ++i)
        entries.emplace_back(nack.getPid(i), nack.getBlp(i));
    return entries;
}

// --- Feedback head --------------------------------------------------------------

TEST(PacketRtcpFB, HeadDecodesFormatAndBothSsrcs) {
    Bytes bytes = feedbackBytes(206, 9, 2, 12);
    PacketRtcpFB fb(bytes.data(), 12);
    EXPECT_EQ(fb.getFormat(), PacketRtcpFB::FMT_NOT_SET);
    ASSERT_EQ(fb.decode(), 12);
    EXPECT_EQ(fb.getFormat(), 9);
    EXPECT_EQ(fb.getPacketType(), 206);
    EXPECT_EQ(fb.getPacketSenderSsrc(), 0x11111111u);
    EXPECT_EQ(fb.getMediaSourceSsrc(), 0x22222222u);
    EXPECT_EQ(fb.getType(), Packet::TYPE_RTCP_FB);

    PacketRtcpFB shortPacket(bytes.data(), 11);
    EXPECT_EQ(shortPacket.decode(), Packet::RESULT_BUF_TOO_SMALL);
}

// --- NACK -------------------------------------------------------------------------

struct AddRangeCase {
    const char* name;
    std::vector<Entry> before;
    uint16_t first;
    uint16_t last;
    int result;
    std::vector<Entry> after;
};

class NackAddRangeTest : public testing::TestWithParam<AddRangeCase> {};

TEST_P(NackAddRangeTest, FillsEntriesAsExpected) {
    const AddRangeCase& c = GetParam();
    unsigned char buffer[200] = {};
    PacketRtcpFB_NACK nack(buffer, sizeof buffer);
    for (const Entry& e : c.before) ASSERT_TRUE(nack.addEntry(e.first, e.second));
    EXPECT_EQ(nack.addRange(c.first, c.last), c.result);
    EXPECT_EQ(entriesOf(nack), c.after);
    EXPECT_EQ(nack.getLengthWord(), 2 + nack.getEntryCount());
}

std::vector<Entry> fullRangeEntries() {
    std::vector<Entry> entries;
    for (int i = 0; i < 32; ++i) entries.emplace_back(static_cast<uint16_t>(17 * i), 0xFFFF);
    return entries;
}

INSTANTIATE_TEST_SUITE_P(
    PacketRtcpFB, NackAddRangeTest,
    testing::Values(
        AddRangeCase{"Single", {}, 100, 100, 100, {{100, 0}}},
        AddRangeCase{"TwoEntries", {}, 100, 120, 120, {{100, 0xFFFF}, {117, 0x0007}}},
        AddRangeCase{"ExtendsExisting", {{100, 0}}, 110, 130, 130, {{100, 0xFE00}, {117, 0x1FFF}}},
        AddRangeCase{"ExistingPidCoversCursor", {{100, 0}}, 100, 101, 101, {{100, 0x0001}}},
        AddRangeCase{"Wraps", {}, 65534, 1, 1, {{65534, 0x0007}}},
        AddRangeCase{"OlderPidIsSkipped", {{5, 0}}, 3, 4, 4, {{5, 0}, {3, 0x0001}}},
        // 32 entries x 17 numbers = 544 covered, the last one 543.
        AddRangeCase{"RunsOutOfEntries", {}, 0, 65535, 543, fullRangeEntries()},
        AddRangeCase{"NothingCovered", std::vector<Entry>(32, Entry{5000, 0}), 10, 20, -1,
                     std::vector<Entry>(32, Entry{5000, 0})}),
    [](const testing::TestParamInfo<AddRangeCase>& info) { return info.param.name; });

TEST(PacketRtcpFB_NACK, EncodesAndDecodesEntries) {
    unsigned char buffer[24] = {};
    PacketRtcpFB_NACK nack(buffer, sizeof buffer);
    nack.setPacketSenderSsrc(1);
    nack.setMediaSourceSsrc(2);
    ASSERT_TRUE(nack.addEntry(0x1234, 0x8001));
    ASSERT_TRUE(nack.addEntry(0xFFFF, 0));
    ASSERT_EQ(nack.encode(), 20);
    const unsigned char expected[20] = {0x81, 205, 0,    4,    0,    0,    0,    1,    0, 0,
                                        0,    2,   0x12, 0x34, 0x80, 0x01, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));

    PacketRtcpFB_NACK read(buffer, 20);
    ASSERT_EQ(read.decode(), 20);
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(entriesOf(read), (std::vector<Entry>{{0x1234, 0x8001}, {0xFFFF, 0}}));
    EXPECT_EQ(read.getPayloadLength(), 0);

    // A length word short of the entries passes the head's check, so the
    // entries' own capacity check must stop the write.
    PacketRtcpFB_NACK tooSmall(buffer, 19);
    tooSmall.addEntry(1, 0);
    tooSmall.addEntry(2, 0);
    tooSmall.setLengthWord(2);
    EXPECT_EQ(tooSmall.encode(), Packet::RESULT_BUF_TOO_SMALL);
}

TEST(PacketRtcpFB_NACK, HoldsAtMost32Entries) {
    unsigned char buffer[200] = {};
    PacketRtcpFB_NACK nack(buffer, sizeof buffer);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(nack.addEntry(static_cast<uint16_t>(i), 0));
    EXPECT_FALSE(nack.addEntry(99, 0));
    EXPECT_EQ(nack.getLengthWord(), 34);
    EXPECT_EQ(nack.getPid(32), 0xFFFF);
    EXPECT_EQ(nack.getBlp(-1), 0xFFFF);
    nack.clear();
    EXPECT_EQ(nack.getEntryCount(), 0);
    EXPECT_EQ(nack.getLengthWord(), 2);
}

struct ListDecodeCase {
    const char* name;
    int lengthWord;
    int dataLength;
    int result;
};

// Decodes a valid packet first, then the case over the same object: a refused
// packet must not keep the entries of the earlier one.
template <typename ListPacket>
void expectListDecode(uint8_t packetType, int format, int validWord, const ListDecodeCase& c,
                      int (ListPacket::*entryCount)() const) {
    Bytes bytes = feedbackBytes(packetType, format, validWord, 300);
    ListPacket packet(bytes.data(), 300);
    ASSERT_EQ(packet.decode(), validWord * 4 + 4);
    ASSERT_GT((packet.*entryCount)(), 0);

    Bytes caseBytes = feedbackBytes(packetType, format, c.lengthWord, c.dataLength);
    std::memcpy(bytes.data(), caseBytes.data(), caseBytes.size());
    ASSERT_TRUE(packet.setLength(c.dataLength));
    EXPECT_EQ(packet.decode(), c.result);
    if (c.result < 0) {
        EXPECT_EQ((packet.*entryCount)(), 0);
    }
}

class NackDecodeTest : public testing::TestWithParam<ListDecodeCase> {};

TEST_P(NackDecodeTest, ChecksLengthsInOrder) {
    expectListDecode<PacketRtcpFB_NACK>(205, 1, 3, GetParam(), &PacketRtcpFB_NACK::getEntryCount);
}

INSTANTIATE_TEST_SUITE_P(
    PacketRtcpFB, NackDecodeTest,
    testing::Values(ListDecodeCase{"NoEntry", 2, 12, Packet::RESULT_MALFORMED},
                    ListDecodeCase{"TooManyEntries", 35, 12,
                                   Packet::RESULT_UPDATE_ERROR_NOT_SUPPORTED},
                    ListDecodeCase{"Truncated", 3, 15, Packet::RESULT_BUF_TOO_SMALL},
                    ListDecodeCase{"HeadOnly", 3, 11, Packet::RESULT_BUF_TOO_SMALL},
                    ListDecodeCase{"OneEntry", 3, 16, 16},
                    ListDecodeCase{"ThirtyTwo", 34, 140, 140}),
    [](const testing::TestParamInfo<ListDecodeCase>& info) { return info.param.name; });

// --- TPLR -------------------------------------------------------------------------

TEST(PacketRtcpFB_TPLR, LookupTellsReportedNearAndFar) {
    unsigned char buffer[64] = {};
    PacketRtcpFB_TPLR tplr(buffer, sizeof buffer);
    EXPECT_EQ(tplr.getType(), Packet::TYPE_RTCP_FB_TPLR);
    EXPECT_EQ(tplr.lookup(5), -1);              // empty report
    ASSERT_TRUE(tplr.addEntry(65530, 0x8001));  // 65530, 65531 and 65530 + 16 = 10

    const struct {
        uint16_t sn;
        int result;
    } cases[] = {{65530, 1}, {65531, 1}, {10, 1}, {65532, 0}, {9, 0}, {65000, 0}, {11, -1}};
    for (const auto& c : cases) EXPECT_EQ(tplr.lookup(c.sn), c.result) << c.sn;

    ASSERT_EQ(tplr.encode(), 16);
    EXPECT_EQ(buffer[0] & 0x1F, 7);
    PacketRtcpFB_TPLR read(buffer, 16);
    ASSERT_EQ(read.decode(), 16);
    EXPECT_TRUE(read.isValid());
    PacketRtcpFB_NACK asNack(buffer, 16);
    ASSERT_EQ(asNack.decode(), 16);
    EXPECT_FALSE(asNack.isValid());  // FMT 7 is not a NACK
}

// --- TMMBR ------------------------------------------------------------------------

TEST(PacketRtcpFB_TMMBR, AddEntrySplitsTheRateIntoExponentAndMantissa) {
    const struct {
        uint32_t rate;
        int exponent;
        int mantissa;
        uint32_t readBack;
    } cases[] = {{0, 0, 0, 0},
                 {131071, 0, 131071, 131071},
                 {131072, 1, 65536, 131072},
                 {131073, 1, 65536, 131072},  // the low bit is shifted out
                 {0xFFFFFFFF, 15, 0x1FFFF, 0xFFFF8000}};
    for (const auto& c : cases) {
        unsigned char buffer[20] = {};
        PacketRtcpFB_TMMBR tmmbr(buffer, sizeof buffer);
        ASSERT_TRUE(tmmbr.addEntry(7, c.rate, 40));
        EXPECT_EQ(tmmbr.getExponent(0), c.exponent) << c.rate;
        EXPECT_EQ(tmmbr.getMantissa(0), c.mantissa) << c.rate;
        ASSERT_EQ(tmmbr.encode(), 20);
        PacketRtcpFB_TMMBR read(buffer, 20);
        ASSERT_EQ(read.decode(), 20);
        EXPECT_EQ(read.getBitRate(0), c.readBack) << c.rate;
        EXPECT_EQ(read.getSsrc(0), 7u);
        EXPECT_EQ(read.getOverhead(0), 40);
    }
}

TEST(PacketRtcpFB_TMMBR, WireLayoutOfAnEntry) {
    unsigned char buffer[20] = {};
    PacketRtcpFB_TMMBR tmmbr(buffer, sizeof buffer);
    ASSERT_TRUE(tmmbr.addEntry(0xAABBCCDD, 131072, 0x1FF));  // exp 1, mantissa 0x10000
    EXPECT_EQ(tmmbr.getLengthWord(), 4);
    ASSERT_EQ(tmmbr.encode(), 20);
    const unsigned char fci[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0x06, 0x00, 0x01, 0xFF};
    EXPECT_EQ(0, std::memcmp(buffer + 12, fci, sizeof fci));
    EXPECT_EQ(buffer[0], 0x83);
    EXPECT_EQ(buffer[1], 205);
}

// A peer's exponent may be anything up to 63: the rate is computed in 64 bits
// and saturates at 0xFFFFFFFF instead of overflowing.
TEST(PacketRtcpFB_TMMBR, PeerRateSaturatesInsteadOfOverflowing) {
    const struct {
        int exponent;
        uint32_t mantissa;
        uint32_t rate;
    } cases[] = {{63, 0x1FFFF, 0xFFFFFFFF}, {63, 0, 0},
                 {32, 1, 0xFFFFFFFF},       {31, 1, 0x80000000},
                 {16, 0x1FFFF, 0xFFFFFFFF}, {15, 0x1FFFF, 0xFFFF8000},
                 {47, 1, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        Bytes bytes = feedbackBytes(205, 3, 4, 20);
        const uint32_t word = (static_cast<uint32_t>(c.exponent) << 26) | (c.mantissa << 9);
        bytes[16] = static_cast<unsigned char>(word >> 24);
        bytes[17] = static_cast<unsigned char>(word >> 16);
        bytes[18] = static_cast<unsigned char>(word >> 8);
        bytes[19] = static_cast<unsigned char>(word);
        PacketRtcpFB_TMMBR tmmbr(bytes.data(), 20);
        ASSERT_EQ(tmmbr.decode(), 20);
        EXPECT_EQ(tmmbr.getExponent(0), c.exponent);
        EXPECT_EQ(tmmbr.getMantissa(0), static_cast<int>(c.mantissa));
        EXPECT_EQ(tmmbr.getBitRate(0), c.rate) << c.exponent << " " << c.mantissa;
    }
}

TEST(PacketRtcpFB_TMMBR, OutOfRangeAnswersAndCapacity) {
    unsigned char buffer[300] = {};
    PacketRtcpFB_TMMBR tmmbr(buffer, sizeof buffer);
    EXPECT_EQ(tmmbr.getBitRate(0), 0xFFFFFFFFu);
    EXPECT_EQ(tmmbr.getSsrc(0), 0u);
    EXPECT_EQ(tmmbr.getOverhead(0), -1);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(tmmbr.addEntry(1, 1000, 0));
    EXPECT_FALSE(tmmbr.addEntry(1, 1000, 0));
    EXPECT_EQ(tmmbr.getLengthWord(), 66);
}

class TmmbrDecodeTest : public testing::TestWithParam<ListDecodeCase> {};

TEST_P(TmmbrDecodeTest, ChecksLengthsInOrder) {
    expectListDecode<PacketRtcpFB_TMMBR>(205, 3, 4, GetParam(), &PacketRtcpFB_TMMBR::getEntryCount);
}

INSTANTIATE_TEST_SUITE_P(
    PacketRtcpFB, TmmbrDecodeTest,
    testing::Values(ListDecodeCase{"OddBeforeLength", 5, 12, Packet::RESULT_MALFORMED},
                    ListDecodeCase{"NoEntry", 2, 12, Packet::RESULT_MALFORMED},
                    ListDecodeCase{"TooMany", 68, 12, Packet::RESULT_UPDATE_ERROR_NOT_SUPPORTED},
                    ListDecodeCase{"Truncated", 4, 19, Packet::RESULT_BUF_TOO_SMALL},
                    ListDecodeCase{"ThirtyTwo", 66, 268, 268}),
    [](const testing::TestParamInfo<ListDecodeCase>& info) { return info.param.name; });

// --- FIR --------------------------------------------------------------------------

TEST(PacketRtcpFB_FIR, EncodesZeroReservedBytesAndDecodes) {
    unsigned char buffer[28];
    std::memset(buffer, 0xEE, sizeof buffer);
    PacketRtcpFB_FIR fir(buffer, sizeof buffer);
    ASSERT_TRUE(fir.addEntry(0x01020304, 9));
    ASSERT_TRUE(fir.addEntry(5, 255));
    ASSERT_EQ(fir.encode(), 28);
    const unsigned char fci[16] = {1, 2, 3, 4, 9, 0, 0, 0, 0, 0, 0, 5, 255, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(buffer + 12, fci, sizeof fci));
    EXPECT_EQ(buffer[0], 0x84);
    EXPECT_EQ(buffer[1], 206);

    PacketRtcpFB_FIR read(buffer, 28);
    ASSERT_EQ(read.decode(), 28);
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(read.getSsrc(0), 0x01020304u);
    EXPECT_EQ(read.getSequenceNumber(0), 9);
    EXPECT_EQ(read.getSequenceNumber(2), 255);
    EXPECT_EQ(read.getSsrc(2), 0u);
}

class FirDecodeTest : public testing::TestWithParam<ListDecodeCase> {};

TEST_P(FirDecodeTest, ChecksLengthsInOrder) {
    expectListDecode<PacketRtcpFB_FIR>(206, 4, 4, GetParam(), &PacketRtcpFB_FIR::getEntryCount);
}

INSTANTIATE_TEST_SUITE_P(
    PacketRtcpFB, FirDecodeTest,
    testing::Values(ListDecodeCase{"ShortBeforeOdd", 5, 12, Packet::RESULT_BUF_TOO_SMALL},
                    ListDecodeCase{"Odd", 5, 24, Packet::RESULT_MALFORMED},
                    ListDecodeCase{"NoEntry", 2, 12, Packet::RESULT_MALFORMED},
                    ListDecodeCase{"TooMany", 68, 276, Packet::RESULT_UPDATE_ERROR_NOT_SUPPORTED},
                    ListDecodeCase{"One", 4, 20, 20}),
    [](const testing::TestParamInfo<ListDecodeCase>& info) { return info.param.name; });

// --- PLI --------------------------------------------------------------------------

TEST(PacketRtcpFB_PLI, ExtraBytesFollowTheHead) {
    unsigned char buffer[24] = {};
    PacketRtcpFB_PLI pli(buffer, sizeof buffer);
    const unsigned char extra[7] = {1, 2, 3, 4, 5, 6, 7};
    pli.setExtra(extra, 7);  // kept as 4 bytes
    EXPECT_EQ(pli.getExtraLength(), 4);
    EXPECT_EQ(pli.getLengthWord(), 3);
    ASSERT_EQ(pli.encode(), 16);
    EXPECT_EQ(0, std::memcmp(buffer + 12, extra, 4));
    EXPECT_EQ(buffer[0], 0x81);
    EXPECT_EQ(buffer[1], 206);

    pli.setExtra(extra, 0);  // replaced by nothing
    EXPECT_EQ(pli.getLengthWord(), 2);
    pli.setExtra(nullptr, 4);
    EXPECT_EQ(pli.getExtraLength(), 0);

    unsigned char small[12] = {};
    PacketRtcpFB_PLI tooSmall(small, sizeof small);
    tooSmall.setExtra(extra, 4);
    tooSmall.setLengthWord(2);  // past the head's own size check
    EXPECT_EQ(tooSmall.encode(), Packet::RESULT_BUF_TOO_SMALL);

    PacketRtcpFB_PLI read(buffer, 16);
    EXPECT_EQ(read.decode(), 12);
    EXPECT_TRUE(read.isValid());
}

// --- VRFO -------------------------------------------------------------------------

struct VrfoCase {
    const char* name;
    int kind;
    int size;
    const char* text;
};

class VrfoKindTest : public testing::TestWithParam<VrfoCase> {};

TEST_P(VrfoKindTest, RoundTripsAndDescribes) {
    const VrfoCase& c = GetParam();
    unsigned char buffer[40] = {};
    PacketRtcpFB_VRFO vrfo(buffer, sizeof buffer);
    vrfo.setPacketSenderSsrc(1);
    vrfo.setMediaSourceSsrc(2);
    vrfo.setKind(c.kind);
    vrfo.setCodecPayloadType(96);
    vrfo.setSequenceNumber(101);
    vrfo.setTFlag(1);
    vrfo.setMatch(3);
    vrfo.setWidth(1280);
    vrfo.setHeight(720);
    vrfo.setFrameRateNumerator(30);
    vrfo.setFrameRateDenominator(1);
    EXPECT_EQ(vrfo.getLength(), c.size);
    ASSERT_EQ(vrfo.encode(), c.size);
    EXPECT_EQ(0, std::memcmp(buffer + 12, "KRVTVRFO", 8));

    PacketRtcpFB_VRFO read(buffer, sizeof buffer);
    ASSERT_EQ(read.decode(), c.size);
    EXPECT_EQ(read.getLength(), c.size);
    EXPECT_EQ(read.getKind(), c.kind);
    EXPECT_TRUE(read.isValid());
    EXPECT_STREQ(read.describe().c_str(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    PacketRtcpFB, VrfoKindTest,
    testing::Values(
        VrfoCase{"Response", 0, 24,
                 "PacketRtcpFB_VRFORESPONSE sn=101 PacketSenderSSRC=1 MediaSourceSSRC=2 "
                 "codecPT=96 match=3."},
        VrfoCase{"Request", 1, 40,
                 "PacketRtcpFB_VRFOREQUEST sn=101 PacketSenderSSRC=1 MediaSourceSSRC=2 "
                 "codecPT=96 T=T 1280x720 fps=30.000000 Hz (30/1)."},
        VrfoCase{"ProbeRequest", 2, 24,
                 "PacketRtcpFB_VRFOPROBE-REQUEST sn=101 PacketSenderSSRC=1 MediaSourceSSRC=2 "
                 "codecPT=96 T=T."}),
    [](const testing::TestParamInfo<VrfoCase>& info) { return info.param.name; });

// Builds a VRFO packet by hand: length word, codec byte and magic as given.
Bytes vrfoBytes(int lengthWord, unsigned char codecByte, const char* magic, int dataLength) {
    Bytes bytes = feedbackBytes(206, 15, lengthWord, dataLength);
    if (dataLength >= 24) {
        std::memcpy(bytes.data() + 12, magic, 8);
        bytes[20] = codecByte;
    }
    return bytes;
}

TEST(PacketRtcpFB_VRFO, DecodeRefusesWhatDoesNotFit) {
    const struct {
        const char* name;
        Bytes bytes;
        int result;
    } cases[] = {
        {"OtherLetters", vrfoBytes(5, 0x80, "KRVTVRFX", 24), Packet::RESULT_MALFORMED},
        {"LengthWord7", vrfoBytes(7, 0x80, "KRVTVRFO", 32), Packet::RESULT_MALFORMED},
        {"ResponseOfRequestSize", vrfoBytes(9, 0x00, "KRVTVRFO", 40), Packet::RESULT_MALFORMED},
        {"Truncated", vrfoBytes(9, 0x80, "KRVTVRFO", 36), Packet::RESULT_BUF_TOO_SMALL},
        {"ProbeRequest", vrfoBytes(5, 0x80, "KRVTVRFO", 24), 24},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.bytes;
        PacketRtcpFB_VRFO vrfo(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(vrfo.decode(), c.result) << c.name;
    }
}

TEST(PacketRtcpFB_VRFO, ValidityFollowsKindAndTFlag) {
    unsigned char buffer[40] = {};
    PacketRtcpFB_VRFO vrfo(buffer, sizeof buffer);
    EXPECT_FALSE(vrfo.isValid());  // no kind yet
    EXPECT_EQ(vrfo.encode(), Packet::RESULT_INVALID);
    vrfo.setKind(PacketRtcpFB_VRFO::KIND_REQUEST);
    vrfo.setCodecPayloadType(100);
    EXPECT_FALSE(vrfo.isValid());  // a request without T flag
    vrfo.setTFlag(0);
    EXPECT_TRUE(vrfo.isValid());
    vrfo.setLengthWord(5);
    EXPECT_EQ(vrfo.getKind(), -1);
    EXPECT_FALSE(vrfo.isValid());
    vrfo.setKind(PacketRtcpFB_VRFO::KIND_RESPONSE);
    vrfo.setTFlag(-1);
    vrfo.setCodecPayloadType(128);
    EXPECT_FALSE(vrfo.isValid());
    vrfo.setCodecPayloadType(127);
    ASSERT_EQ(vrfo.encode(), 24);

    PacketRtcpFB_VRFO read(buffer, sizeof buffer);
    ASSERT_EQ(read.decode(), 24);
    EXPECT_EQ(read.getTFlag(), -1);
    EXPECT_TRUE(read.isValid());

    vrfo.setKind(PacketRtcpFB_VRFO::KIND_REQUEST);
    vrfo.setTFlag(0);
    vrfo.setFrameRateDenominator(0);
    EXPECT_STREQ(vrfo.describe().c_str(),
                 "PacketRtcpFB_VRFOREQUEST sn=100 PacketSenderSSRC=0 MediaSourceSSRC=0 "
                 "codecPT=127 T=S -1x-1 fps=N/A (-1/0).");
}

}  // namespace
