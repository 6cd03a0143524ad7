#include "rtp/h264/H264RtpDepacketizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "H264TestSupport.h"
#include "base/container/FifoPacketsQ.h"

using h264_test::Bytes;
using h264_test::drain;
using h264_test::nalUnit;
using h264_test::rtpPacket;

namespace {

constexpr int kMtu = 1200;
constexpr uint8_t kIdrHeader = 0x65;     // NRI 3, type 5
constexpr uint8_t kNonRefHeader = 0x01;  // NRI 0, type 1

// An FU-A fragment: FU indicator (NRI 3) and FU header, then `piece`.
Bytes fuA(uint16_t sequence, uint32_t timestamp, bool start, bool end, uint8_t type,
          const Bytes& piece, bool marker = false) {
    Bytes body = {0x7C, static_cast<uint8_t>(type | (start ? 0x80 : 0) | (end ? 0x40 : 0))};
    body.insert(body.end(), piece.begin(), piece.end());
    return rtpPacket(sequence, timestamp, marker, body);
}

class H264RtpDepacketizerTest : public ::testing::Test {
protected:
    int add(const Bytes& packet) {
        return depacketizer_->reassembleFuA(out_.data(), static_cast<int>(out_.size()),
                                            packet.data(), static_cast<int>(packet.size()));
    }

    // The owner may keep the object anywhere: its large buffers are on the heap.
    std::unique_ptr<H264RtpDepacketizer> depacketizer_ = std::make_unique<H264RtpDepacketizer>();
    Bytes out_ = Bytes(H264RtpDepacketizer::kOutputBufferSize);
    FifoPacketsQ queue_{256, 131072, false};
};

TEST(H264RtpDepacketizerLayout, LargeBuffersAreNotInsideTheObject) {
    EXPECT_LT(sizeof(H264RtpDepacketizer), 256u);
    H264RtpDepacketizer onStack;  // would take 1.2 MB of stack if they were
    EXPECT_FALSE(onStack.isInProgress());
}

struct FragmentCase {
    int nalSize;
    int maxPacket;
    std::vector<int> packetSizes;
};

class H264FragmentTest : public H264RtpDepacketizerTest,
                         public ::testing::WithParamInterface<FragmentCase> {};

TEST_P(H264FragmentTest, SplitsIntoPacketsOfTheExpectedSizes) {
    const FragmentCase& c = GetParam();
    const Bytes nal = nalUnit(kIdrHeader, c.nalSize);
    Bytes packet = rtpPacket(7, 90000, true, nal);
    uint16_t sequence = 1000;
    const int pushed = depacketizer_->fragmentFuA(
        queue_, packet.data(), static_cast<int>(packet.size()), &sequence, c.maxPacket);
    const std::vector<Bytes> packets = drain(queue_);
    ASSERT_EQ(pushed, static_cast<int>(c.packetSizes.size()));
    ASSERT_EQ(packets.size(), c.packetSizes.size());
    EXPECT_EQ(sequence, 1000 + packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(p.size()), c.packetSizes[i]);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ((p[2] << 8) | p[3], 1000 + static_cast<int>(i));
        EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 8),
                  Bytes(packet.begin() + 4, packet.begin() + 8));
        const bool last = i + 1 == packets.size();
        EXPECT_EQ(p[1], last ? 0x80 | 96 : 96);
        if (packets.size() == 1) {
            EXPECT_EQ(Bytes(p.begin() + 12, p.end()), nal);
            continue;
        }
        EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 12), Bytes(4, 0));  // SSRC not written
        EXPECT_EQ(p[12], 0x7C);
        EXPECT_EQ(p[13], 5 | (i == 0 ? 0x80 : 0) | (last ? 0x40 : 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, H264FragmentTest,
    ::testing::Values(
        // A packet of exactly max bytes is fragmented; one byte less goes whole.
        FragmentCase{kMtu - 12, kMtu, {1200, 15}}, FragmentCase{kMtu - 13, kMtu, {1199}},
        // 3000-byte unit: pieces of 1186, 1186 and 627 bytes.
        FragmentCase{3000, kMtu, {1200, 1200, 641}}, FragmentCase{1, 15, {13}},
        FragmentCase{4, 15, {15, 15, 15}}));

TEST_F(H264RtpDepacketizerTest, FragmentsKeepTheUnitsNriAndRoundTrip) {
    for (uint8_t header : {kIdrHeader, kNonRefHeader, uint8_t{0x41}}) {
        const Bytes nal = nalUnit(header, 2500);
        Bytes packet = rtpPacket(1, 3000, true, nal);
        ASSERT_EQ(depacketizer_->fragmentFuA(queue_, packet.data(), static_cast<int>(packet.size()),
                                             nullptr, kMtu),
                  3);
        const std::vector<Bytes> packets = drain(queue_);
        EXPECT_EQ(packets[0][12], (header & 0xE0) | 28);
        EXPECT_EQ((packets[0][2] << 8) | packets[0][3], 1);  // the packet's own number first
        int result = 0;
        for (const Bytes& p : packets) result = add(p);
        ASSERT_EQ(result, 12 + 2500);
        EXPECT_EQ(Bytes(out_.begin() + 12, out_.begin() + result), nal);
        EXPECT_EQ(out_[1] & 0x80, 0x80);         // the last fragment's marker
        EXPECT_EQ((out_[2] << 8) | out_[3], 1);  // the first fragment's header
    }
}

TEST_F(H264RtpDepacketizerTest, SingleUnitPacketIsRenumberedInPlace) {
    Bytes packet = rtpPacket(5, 0, false, nalUnit(0x67, 20));
    packet[0] = 0x90;  // an extension bit the sender must not keep
    uint16_t sequence = 0xFFFF;
    EXPECT_EQ(depacketizer_->fragmentFuA(queue_, packet.data(), static_cast<int>(packet.size()),
                                         &sequence, kMtu),
              1);
    EXPECT_EQ(sequence, 0);
    const std::vector<Bytes> packets = drain(queue_);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0][0], 0x80);
    EXPECT_EQ(packets[0][2], 0xFF);
    EXPECT_EQ(packets[0][3], 0xFF);
}

TEST_F(H264RtpDepacketizerTest, RefusedPushLeavesAnEmptyQueue) {
    FifoPacketsQ small(2, 131072, false);  // room for two of three fragments
    small.push("old", 3);
    Bytes packet = rtpPacket(1, 0, false, nalUnit(kIdrHeader, 3000));
    uint16_t sequence = 10;
    EXPECT_EQ(depacketizer_->fragmentFuA(small, packet.data(), static_cast<int>(packet.size()),
                                         &sequence, kMtu),
              0);
    EXPECT_EQ(small.getCount(), 0);
    EXPECT_EQ(sequence, 13);  // the numbers of the built fragments are used up
}

TEST_F(H264RtpDepacketizerTest, UnusableArgumentsPushNothing) {
    Bytes packet = rtpPacket(1, 0, false, nalUnit(kIdrHeader, 100));
    uint16_t sequence = 10;
    queue_.push("old", 3);
    // A maximum without room for one payload byte would never end.
    EXPECT_EQ(depacketizer_->fragmentFuA(queue_, packet.data(), 112, &sequence, 14), 0);
    EXPECT_EQ(depacketizer_->fragmentFuA(queue_, packet.data(), 11, &sequence, kMtu), 0);
    EXPECT_EQ(depacketizer_->fragmentFuA(queue_, packet.data(), 112, &sequence,
                                         H264RtpDepacketizer::kPacketBufferSize + 1),
              0);
    EXPECT_EQ(queue_.getCount(), 0);
    EXPECT_EQ(sequence, 10);
}

// The packets are made when the case runs, not when the cases are listed:
// every test of this executable lists them, and some are a megabyte.
struct BrokenCase {
    const char* name;
    std::vector<Bytes> (*packets)();
    std::vector<int> results;
};

class H264ReassemblyErrorTest : public H264RtpDepacketizerTest,
                                public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(H264ReassemblyErrorTest, EndsTheUnitWithAnErrorAndAClearedState) {
    const BrokenCase& c = GetParam();
    const std::vector<Bytes> packets = c.packets();
    ASSERT_EQ(packets.size(), c.results.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(add(packets[i]), c.results[i]) << c.name << " packet " << i;
    }
    EXPECT_FALSE(depacketizer_->isInProgress());
    EXPECT_EQ(depacketizer_->getLength(), 0);
    // The next unit is rebuilt normally.
    EXPECT_EQ(add(fuA(500, 9, true, false, 5, {1, 2})), -1);
    EXPECT_EQ(add(fuA(501, 9, false, true, 5, {3})), 12 + 4);
}

const Bytes kPiece = {0xAA, 0xBB, 0xCC};

Bytes truncated(Bytes packet, size_t size) {
    packet.resize(size);
    return packet;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264ReassemblyErrorTest,
    ::testing::Values(
        BrokenCase{"13-byte packet",
                   [] { return std::vector<Bytes>{truncated(fuA(1, 0, true, false, 5, {}), 13)}; },
                   {-3}},
        BrokenCase{"13-byte packet inside a unit",
                   [] {
                       return std::vector<Bytes>{fuA(1, 0, true, false, 5, kPiece),
                                                 truncated(fuA(2, 0, false, false, 5, {}), 13)};
                   },
                   {-1, -3}},
        BrokenCase{"empty packet", [] { return std::vector<Bytes>{Bytes{}}; }, {-3}},
        BrokenCase{"no start fragment",
                   [] { return std::vector<Bytes>{fuA(1, 0, false, false, 5, kPiece)}; },
                   {-3}},
        BrokenCase{"start and end bits",
                   [] { return std::vector<Bytes>{fuA(1, 0, true, true, 5, kPiece)}; },
                   {-3}},
        BrokenCase{"not an FU-A",
                   [] {
                       return std::vector<Bytes>{rtpPacket(1, 0, false, {0x65, 0x85, 1, 2})};
                   },
                   {-3}},
        BrokenCase{"missing middle fragment",
                   [] {
                       return std::vector<Bytes>{fuA(1, 0, true, false, 5, kPiece),
                                                 fuA(3, 0, false, true, 5, kPiece)};
                   },
                   {-1, -3}},
        BrokenCase{"repeated fragment",
                   [] {
                       return std::vector<Bytes>{fuA(1, 0, true, false, 5, kPiece),
                                                 fuA(1, 0, false, false, 5, kPiece)};
                   },
                   {-1, -3}},
        BrokenCase{"other timestamp",
                   [] {
                       return std::vector<Bytes>{fuA(1, 0, true, false, 5, kPiece),
                                                 fuA(2, 1, false, true, 5, kPiece)};
                   },
                   {-1, -3}},
        BrokenCase{"other type",
                   [] {
                       return std::vector<Bytes>{fuA(1, 0, true, false, 5, kPiece),
                                                 fuA(2, 0, false, true, 1, kPiece)};
                   },
                   {-1, -3}},
        // 12 + 1 + 1048563 bytes would exceed the largest unit of 1048575 bytes.
        BrokenCase{"start fragment past the buffer",
                   [] { return std::vector<Bytes>{fuA(1, 0, true, false, 5, Bytes(1048563))}; },
                   {-3}},
        BrokenCase{"fragment past the buffer",
                   [] {
                       return std::vector<Bytes>{fuA(1, 0, true, false, 5, Bytes(1048562)),
                                                 fuA(2, 0, false, true, 5, {1})};
                   },
                   {-1, -3}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(H264RtpDepacketizerTest, LargestUnitFitsExactly) {
    EXPECT_EQ(add(fuA(1, 0, true, false, 5, Bytes(1048561))), -1);
    EXPECT_EQ(add(fuA(2, 0, false, true, 5, {1})), H264RtpDepacketizer::kMaxReassembledLength);
}

TEST_F(H264RtpDepacketizerTest, UnitLargerThanTheOutputIsRefused) {
    EXPECT_EQ(add(fuA(1, 0, true, false, 5, kPiece)), -1);
    const Bytes last = fuA(2, 0, false, true, 5, kPiece);
    Bytes small(12 + 6);
    EXPECT_EQ(depacketizer_->reassembleFuA(small.data(), static_cast<int>(small.size()),
                                           last.data(), static_cast<int>(last.size())),
              -3);
    EXPECT_FALSE(depacketizer_->isInProgress());
}

TEST_F(H264RtpDepacketizerTest, StartFragmentRestartsAnUnfinishedUnit) {
    EXPECT_EQ(add(fuA(1, 0, true, false, 5, kPiece)), -1);
    EXPECT_EQ(add(fuA(40, 7, true, false, 1, {9})), -1);
    EXPECT_EQ(add(fuA(41, 7, false, true, 1, {8}, true)), 12 + 3);
    EXPECT_EQ(Bytes(out_.begin() + 12, out_.begin() + 15), (Bytes{0x61, 9, 8}));
    EXPECT_EQ(out_[1], 0x80 | 96);
}

TEST_F(H264RtpDepacketizerTest, ResetFrameDropsTheUnitAndResetClearsAll) {
    EXPECT_EQ(add(fuA(1, 0, true, false, 5, kPiece)), -1);
    depacketizer_->resetFrame();
    EXPECT_EQ(add(fuA(2, 0, false, true, 5, kPiece)), -3);
    EXPECT_EQ(add(fuA(1, 0, true, false, 5, kPiece)), -1);
    depacketizer_->reset();
    EXPECT_FALSE(depacketizer_->isInProgress());
    EXPECT_EQ(depacketizer_->getLength(), 0);
}

// STAP-A holding two units: 3 bytes and 2 bytes.
const Bytes kStap = h264_test::stapA({{0x67, 1, 2}, {0x68, 9}});

struct StapCase {
    int index;
    int capacity;
    bool startCode;
    int result;
    Bytes written;
};

class H264StapTest : public ::testing::TestWithParam<StapCase> {};

TEST_P(H264StapTest, ExtractsTheUnitAtAnIndex) {
    const StapCase& c = GetParam();
    Bytes dst(16, 0xEE);
    EXPECT_EQ(H264RtpDepacketizer::stapNal(static_cast<int>(kStap.size()), kStap.data(), c.index,
                                           dst.data(), c.capacity, c.startCode),
              c.result);
    if (c.result > 0) {
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + c.result), c.written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264StapTest,
    ::testing::Values(StapCase{0, 16, false, 3, {0x67, 1, 2}}, StapCase{1, 16, false, 2, {0x68, 9}},
                      StapCase{1, 16, true, 6, {0, 0, 0, 1, 0x68, 9}}, StapCase{0, 6, true, -4, {}},
                      StapCase{0, 7, true, 7, {0, 0, 0, 1, 0x67, 1, 2}},
                      StapCase{2, 16, false, -5, {}}, StapCase{-1, 16, false, -5, {}}));

TEST(H264StapLimits, SizesAreCheckedAgainstWhatRemains) {
    Bytes dst(64);
    const auto stap = [&](const Bytes& payload, int index) {
        return H264RtpDepacketizer::stapNal(static_cast<int>(payload.size()), payload.data(), index,
                                            dst.data(), 64, false);
    };
    EXPECT_EQ(stap({24, 0, 1}, 0), -5);           // shorter than 4 bytes
    EXPECT_EQ(stap({24, 0, 3, 0x67, 1}, 0), -5);  // size runs past the payload
    EXPECT_EQ(stap({24, 0, 1, 0x67, 0}, 1), -5);  // half a size field behind the unit
    EXPECT_EQ(stap({24, 0xFF, 0xFF, 0x67, 1}, 0), -5);
    EXPECT_EQ(stap({24, 0, 2, 0x67, 1}, 0), 2);
    // A truncated copy of a good aggregate never yields a unit past its end.
    for (size_t cut = 0; cut < kStap.size(); ++cut) {
        const Bytes part(kStap.begin(), kStap.begin() + static_cast<long>(cut));
        EXPECT_EQ(stap(part, 1), -5) << cut;
    }
}

TEST(H264FirstStapNal, WritesTheFirstUnitInPlaceAndKeepsACopy) {
    Bytes buf = kStap;
    buf.resize(32);
    Bytes scratch(32);
    int length = 0;
    EXPECT_EQ(
        H264RtpDepacketizer::firstStapNal(&length, scratch.data(), 32,
                                          static_cast<int>(kStap.size()), buf.data(), 32, true),
        7);
    EXPECT_EQ(length, static_cast<int>(kStap.size()));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 7), (Bytes{0, 0, 0, 1, 0x67, 1, 2}));
    EXPECT_EQ(Bytes(scratch.begin(), scratch.begin() + length), kStap);
    Bytes second(8);
    EXPECT_EQ(H264RtpDepacketizer::stapNal(length, scratch.data(), 1, second.data(), 8, false), 2);
    EXPECT_EQ(H264RtpDepacketizer::stapNal(length, scratch.data(), 2, second.data(), 8, false), -5);
}

TEST(H264FirstStapNal, RefusesWhatDoesNotFit) {
    Bytes scratch(8);
    int length = -1;
    const auto first = [&](Bytes buf, int scratchCapacity, int capacity, bool startCode) {
        return H264RtpDepacketizer::firstStapNal(&length, scratch.data(), scratchCapacity,
                                                 static_cast<int>(buf.size()), buf.data(), capacity,
                                                 startCode);
    };
    EXPECT_EQ(first({24, 0, 3, 0x67, 1}, 8, 8, false), -4);  // size past the payload
    EXPECT_EQ(first({24, 0}, 8, 8, false), -5);              // no room for a size
    EXPECT_EQ(first(kStap, 4, 16, false), -4);               // scratch area too small
    EXPECT_EQ(length, 0);
    EXPECT_EQ(first({24, 0, 3, 0x67, 1, 2}, 8, 6, true), -4);  // start code does not fit
    EXPECT_EQ(first({24, 0, 3, 0x67, 1, 2}, 8, 6, false), 3);
}

}  // namespace
