// A real H.264 stream (x264 through FFmpeg) sent through the payload code:
// every NAL unit is packetized for a 1200-byte MTU (small parameter sets and
// SEI aggregated in STAP-A), then rebuilt on the receive side, and must come
// out byte for byte as it went in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "H264TestSupport.h"
#include "base/container/FifoPacketsQ.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "testsupport/TestFiles.h"

using h264_test::Bytes;
using h264_test::drain;
using h264_test::rtpPacket;

namespace {

constexpr int kMtu = 1200;
constexpr int kStapScratchSize = 8192;

bool haveFfmpeg() {
    return std::system("ffmpeg -hide_banner -loglevel error -h encoder=libx264 >/dev/null 2>&1") ==
           0;
}

// One second of 640x480 test pattern, Annex B, or empty when FFmpeg fails.
Bytes makeClip(const std::filesystem::path& folder) {
    const std::filesystem::path clip = folder / "clip.264";
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -t 1 "
        "-c:v libx264 -bsf:v h264_mp4toannexb -f h264 '" +
        clip.string() + "' </dev/null";
    if (std::system(command.c_str()) != 0) return {};
    const std::string bytes = test_files::readFile(clip.string());
    return Bytes(bytes.begin(), bytes.end());
}

// The NAL units of an Annex B stream, without their start codes.
std::vector<Bytes> splitAnnexB(const Bytes& stream) {
    std::vector<size_t> starts;  // first byte after each start code
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        // A four-byte start code leaves its leading zero behind the previous unit.
        if (k + 1 < starts.size() && end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]),
                           stream.begin() + static_cast<long>(end));
    }
    return units;
}

int nalType(const Bytes& unit) {
    return unit.empty() ? -1 : unit[0] & 0x1F;
}

// SPS, PPS and SEI: small units that go out together in STAP-A.
bool aggregatable(const Bytes& unit) {
    return nalType(unit) == 6 || nalType(unit) == 7 || nalType(unit) == 8;
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "h264clipXXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The send side: RTP packets for a stream of NAL units.
class Sender {
public:
    std::vector<Bytes> send(const std::vector<Bytes>& units) {
        std::vector<Bytes> packets;
        std::vector<Bytes> pending;  // small units waiting for one STAP-A
        uint32_t timestamp = 0;
        const auto flush = [&] {
            if (pending.size() == 1) {
                emit(pending[0], timestamp, packets);
            } else if (!pending.empty()) {
                packets.push_back(
                    rtpPacket(sequence_++, timestamp, false, h264_test::stapA(pending)));
            }
            pending.clear();
        };
        for (const Bytes& unit : units) {
            if (aggregatable(unit)) {
                pending.push_back(unit);
                continue;
            }
            flush();
            emit(unit, timestamp, packets);
            timestamp += 3000;
        }
        flush();
        return packets;
    }

private:
    void emit(const Bytes& unit, uint32_t timestamp, std::vector<Bytes>& packets) {
        Bytes packet = rtpPacket(0, timestamp, true, unit);
        const int pushed = packetizer_->fragmentFuA(
            queue_, packet.data(), static_cast<int>(packet.size()), &sequence_, kMtu);
        ASSERT_GT(pushed, 0);
        for (Bytes& p : drain(queue_)) {
            EXPECT_LE(p.size(), static_cast<size_t>(kMtu));
            packets.push_back(std::move(p));
        }
    }

    std::unique_ptr<H264RtpDepacketizer> packetizer_ = std::make_unique<H264RtpDepacketizer>();
    FifoPacketsQ queue_{256, 131072, false};
    uint16_t sequence_ = 65000;  // crosses the 16-bit wrap
};

// The receive side: NAL units back from RTP packets, and the errors met.
class Receiver {
public:
    std::vector<Bytes> receive(const std::vector<Bytes>& packets) {
        std::vector<Bytes> units;
        for (const Bytes& packet : packets) {
            if (packet.size() <= 12) continue;
            const int type = packet[12] & 0x1F;
            if (type == H264RtpDepacketizer::kNalTypeFuA) {
                const int result =
                    depacketizer_->reassembleFuA(out_.data(), static_cast<int>(out_.size()),
                                                 packet.data(), static_cast<int>(packet.size()));
                if (result > 0) units.emplace_back(out_.begin() + 12, out_.begin() + result);
                if (result == H264RtpDepacketizer::RESULT_ERROR) {
                    ++errors_;
                    depacketizer_->resetFrame();
                }
            } else if (type == H264RtpDepacketizer::kNalTypeStapA) {
                splitStap(packet, units);
            } else {
                units.emplace_back(packet.begin() + 12, packet.end());
            }
        }
        return units;
    }

    int errors() const { return errors_; }

private:
    void splitStap(const Bytes& packet, std::vector<Bytes>& units) {
        Bytes buf(packet.begin() + 12, packet.end());
        Bytes scratch(kStapScratchSize);
        int length = 0;
        int result = H264RtpDepacketizer::firstStapNal(&length, scratch.data(), kStapScratchSize,
                                                       static_cast<int>(buf.size()), buf.data(),
                                                       static_cast<int>(buf.size()), false);
        ASSERT_GT(result, 0);
        units.emplace_back(buf.begin(), buf.begin() + result);
        Bytes unit(kStapScratchSize);
        for (int index = 1;; ++index) {
            result = H264RtpDepacketizer::stapNal(length, scratch.data(), index, unit.data(),
                                                  kStapScratchSize, false);
            if (result < 0) break;
            units.emplace_back(unit.begin(), unit.begin() + result);
        }
        EXPECT_EQ(result, H264RtpDepacketizer::RESULT_STAP_NO_UNIT);
    }

    std::unique_ptr<H264RtpDepacketizer> depacketizer_ = std::make_unique<H264RtpDepacketizer>();
    Bytes out_ = Bytes(H264RtpDepacketizer::kOutputBufferSize);
    int errors_ = 0;
};

class H264ClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveFfmpeg()) return;
        ScratchFolder folder;
        if (!folder.path().empty())
            units_ = new std::vector<Bytes>(splitAnnexB(makeClip(folder.path())));
    }
    static void TearDownTestSuite() {
        delete units_;
        units_ = nullptr;
    }
    void SetUp() override {
        if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg with libx264 is not installed";
        ASSERT_NE(units_, nullptr);
        ASSERT_GT(units_->size(), 30u);
    }

    // The index of the first unit that needs at least `fragments` FU-A packets.
    static size_t firstUnitWithFragments(const std::vector<Bytes>& packets, size_t fragments,
                                         size_t* firstPacket) {
        for (size_t i = 0; i < packets.size(); ++i) {
            if ((packets[i][12] & 0x1F) != 28 || !(packets[i][13] & 0x80)) continue;
            size_t end = i;
            while (end < packets.size() && !(packets[end][13] & 0x40)) ++end;
            if (end - i + 1 >= fragments) {
                *firstPacket = i;
                return end - i + 1;
            }
        }
        return 0;
    }

    static std::vector<Bytes>* units_;
};

std::vector<Bytes>* H264ClipTest::units_ = nullptr;

TEST_F(H264ClipTest, EveryNalUnitSurvivesPacketizationByteForByte) {
    const std::vector<Bytes> packets = Sender().send(*units_);
    int fragmented = 0, aggregated = 0, single = 0;
    for (const Bytes& p : packets) {
        const int type = p[12] & 0x1F;
        fragmented += type == 28;
        aggregated += type == 24;
        single += type != 28 && type != 24;
    }
    EXPECT_GT(fragmented, 0);
    EXPECT_GT(aggregated, 0);
    EXPECT_GT(single, 0);

    Receiver receiver;
    const std::vector<Bytes> out = receiver.receive(packets);
    EXPECT_EQ(receiver.errors(), 0);
    ASSERT_EQ(out.size(), units_->size());
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], (*units_)[i]) << "NAL unit " << i << " of type " << nalType(out[i]);
    }
}

TEST_F(H264ClipTest, LostOrReorderedFragmentDropsOnlyItsUnit) {
    const std::vector<Bytes> sent = Sender().send(*units_);
    size_t first = 0;
    const size_t count = firstUnitWithFragments(sent, 3, &first);
    ASSERT_GE(count, 3u);
    const std::vector<Bytes> reference = Receiver().receive(sent);

    std::vector<Bytes> lost = sent;
    lost.erase(lost.begin() + static_cast<long>(first + 1));
    std::vector<Bytes> reordered = sent;
    std::swap(reordered[first + 1], reordered[first + 2]);

    for (const std::vector<Bytes>* packets : {&lost, &reordered}) {
        Receiver receiver;
        const std::vector<Bytes> out = receiver.receive(*packets);
        EXPECT_GE(receiver.errors(), 1);
        // Everything but the broken unit still arrives intact, in order.
        ASSERT_EQ(out.size() + 1, reference.size());
        size_t missing = 0;
        while (missing < out.size() && out[missing] == reference[missing]) ++missing;
        for (size_t i = missing; i < out.size(); ++i) ASSERT_EQ(out[i], reference[i + 1]) << i;
    }
}

}  // namespace
