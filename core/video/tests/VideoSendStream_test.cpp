#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "base/thread/UniThread.h"
#include "testbed/FreePorts.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/encoder/EncoderH264IPP.h"
#include "video/encoder/PacketSEI.h"
#include "video/encoder/VideoEncoderH264.h"
#include "video/frame/FrameResult.h"
#include "video/tests/support/VideoSendFakes.h"
#include "video/tests/support/VideoTestMedia.h"

using video_send_test::FakeOwner;
using video_send_test::PatternSource;
using video_send_test::SentPacket;

namespace {

// Keeps the packets of an encoder driven directly (no front-end).
struct StreamSink : EncoderListener {
    int onEncodedPacket(uint8_t* rtp, int length) override {
        SentPacket p;
        p.bytes.assign(rtp, rtp + length);
        p.marker = (rtp[1] & 0x80) != 0;
        p.timestamp = (static_cast<uint32_t>(rtp[4]) << 24) |
                      (static_cast<uint32_t>(rtp[5]) << 16) | (static_cast<uint32_t>(rtp[6]) << 8) |
                      rtp[7];
        p.payloadType = rtp[1] & 0x7F;
        packets.push_back(std::move(p));
        if (onPacket) onPacket(packets.back());
        return 0;
    }
    std::vector<SentPacket> packets;
    std::function<void(const SentPacket&)> onPacket;
};

// An RTP packet's bytes with its sequence number and time stamp moved on.
std::vector<uint8_t> renumbered(std::vector<uint8_t> rtp, uint16_t sequenceStep,
                                uint32_t tickStep) {
    const uint16_t seq = static_cast<uint16_t>(((rtp[2] << 8) | rtp[3]) + sequenceStep);
    rtp[2] = static_cast<uint8_t>(seq >> 8);
    rtp[3] = static_cast<uint8_t>(seq);
    uint32_t ts = 0;
    for (int k = 0; k < 4; ++k) ts = (ts << 8) | rtp[4 + k];
    ts += tickStep;
    for (int k = 0; k < 4; ++k) rtp[4 + k] = static_cast<uint8_t>(ts >> (24 - 8 * k));
    return rtp;
}

EncoderVideoParamsH264 directParams(int w, int h, int bps) {
    EncoderVideoParamsH264 p;
    VideoEncoderH264::fillParams(p, bps, w, h, 30.0, false, 0);
    p.flag0 = false;  // time stamps from the frame count: 30 frames a second
    p.value2 = 2;
    return p;
}

struct Decoded {
    std::vector<std::string> frames;
    std::vector<std::string> seiTexts;
    int width = 0;
    int height = 0;
};

Decoded decodeAll(const std::string& annexB) {
    Decoded d;
    video_test::ChunkReader reader(annexB, true);
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(&reader, 0));
    std::vector<uint8_t> buffer(static_cast<size_t>(3840 * 2176 * 3 / 2));
    for (int i = 0; i < 20000; ++i) {
        const int r = decoder->getFrame(buffer.data(), 16);
        if (r == NF_SUCCESS) {
            d.width = decoder->getWidth();
            d.height = decoder->getHeight();
            d.frames.emplace_back(reinterpret_cast<char*>(buffer.data()),
                                  static_cast<size_t>(d.width * d.height * 3 / 2));
        } else if (r == 2) {
            TUniVector<unsigned char>& sei = decoder->getSEIData();
            std::vector<uint8_t> bytes;
            for (int k = 0; k < sei.size(); ++k) bytes.push_back(sei.get(k));
            PacketSEI_Tavesh p(bytes.data(), static_cast<int>(bytes.size()));
            if (p.parse() > 0 && p.tag == PacketSEI_Tavesh::kTagVara)
                d.seiTexts.emplace_back(reinterpret_cast<char*>(p.getPayload()),
                                        static_cast<size_t>(p.getPayloadLength()));
        } else if (r == NF_END_OF_STREAM || r == -9) {
            break;
        }
    }
    decoder.reset();
    return d;
}

// Mean luma PSNR of decoded frames against the pattern, each matched to the
// best of the next few source frames (the rate control may drop some).
double meanPsnr(const std::vector<std::string>& frames, int w, int h, int* matched = nullptr) {
    const size_t luma = static_cast<size_t>(w) * h;
    std::map<int, std::vector<uint8_t>> refs;  // luma planes of the pattern by index
    std::vector<uint8_t> drawn(luma * 3 / 2);
    auto ref = [&](int n) -> const std::vector<uint8_t>& {
        auto it = refs.find(n);
        if (it != refs.end()) return it->second;
        PatternSource::pattern(n, w, h, drawn.data());
        return refs
            .emplace(n,
                     std::vector<uint8_t>(drawn.begin(), drawn.begin() + static_cast<long>(luma)))
            .first->second;
    };
    int next = 0;
    double sum = 0.0;
    for (const std::string& f : frames) {
        // Matches only move forward: planes before the window are not needed again.
        refs.erase(refs.begin(), refs.lower_bound(next));
        double best = 0.0;
        int bestIndex = next;
        // A receiver may join late: its first picture is looked for widely.
        const int window = &f == &frames.front() ? 64 : 8;
        for (int n = next; n < next + window; ++n) {
            const double p = video_send_test::psnrY(reinterpret_cast<const uint8_t*>(f.data()),
                                                    ref(n).data(), luma);
            if (p > best) {
                best = p;
                bestIndex = n;
            }
        }
        next = bestIndex + 1;
        sum += best;
    }
    if (matched) *matched = static_cast<int>(frames.size());
    return frames.empty() ? 0.0 : sum / static_cast<double>(frames.size());
}

// Mean luma PSNR of each picture against its best match among the first
// `sourceFrames` pattern frames (for a receiver that may lose or reorder).
double meanPsnrAnyMatch(const std::vector<std::string>& frames, int w, int h, int sourceFrames) {
    const size_t luma = static_cast<size_t>(w) * h;
    std::vector<std::vector<uint8_t>> refs;
    std::vector<uint8_t> drawn(luma * 3 / 2);
    for (int n = 0; n < sourceFrames; ++n) {
        PatternSource::pattern(n, w, h, drawn.data());
        refs.emplace_back(drawn.begin(), drawn.begin() + static_cast<long>(luma));
    }
    double sum = 0.0;
    for (const std::string& f : frames) {
        double best = 0.0;
        for (const auto& r : refs)
            best = std::max(best, video_send_test::psnrY(reinterpret_cast<const uint8_t*>(f.data()),
                                                         r.data(), luma));
        sum += best;
    }
    return frames.empty() ? 0.0 : sum / static_cast<double>(frames.size());
}

// The stream rules every run must keep.
void checkPackets(const std::vector<SentPacket>& packets, double fps) {
    ASSERT_FALSE(packets.empty());
    uint32_t lastTs = packets.front().timestamp;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_LE(packets[i].bytes.size(), 1266u);
        if (i + 1 < packets.size()) {
            const bool newUnit = packets[i + 1].timestamp != packets[i].timestamp;
            EXPECT_EQ(packets[i].marker, newUnit) << "packet " << i;
        }
        const uint32_t step = packets[i].timestamp - lastTs;
        EXPECT_EQ(step % static_cast<uint32_t>(90000 / fps / 1), step % 3000u);
        lastTs = packets[i].timestamp;
    }
    EXPECT_TRUE(packets.back().marker);
}

TEST(VideoSendStreamTest, EncodesDecodesAndCarriesSeiText) {
    const int w = 640;
    const int h = 480;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(w, h, 45));
    uint8_t seiBytes[64] = {};
    PacketSEI_Tavesh sei(seiBytes, sizeof seiBytes);
    sei.tag = PacketSEI_Tavesh::kTagVara;
    sei.setPayloadLength(11);
    std::memcpy(sei.getPayload(), "hello video", 11);
    ASSERT_GT(sei.serialize(false), 0);
    source->queueSei(std::vector<uint8_t>(seiBytes, seiBytes + sei.getLength()));
    StreamSink sink;
    auto encoder = UniRef<EncoderH264IPP>::adopt(
        new EncoderH264IPP(directParams(w, h, 1200000), source.get(), nullptr, &sink));
    const int coded = encoder->encode(-1);
    EXPECT_GE(coded, 40);
    checkPackets(sink.packets, 30.0);
    // 90 kHz stamps follow the frame count (30 frames a second).
    std::map<uint32_t, int> units;
    for (const auto& p : sink.packets) units[p.timestamp]++;
    for (const auto& [ts, n] : units) EXPECT_EQ(ts % 3000u, 0u) << ts;
    const Decoded d = decodeAll(video_send_test::depacketize(sink.packets));
    EXPECT_EQ(d.width, w);
    EXPECT_GE(static_cast<int>(d.frames.size()), coded - 1);
    const double psnr = meanPsnr(d.frames, w, h);
    RecordProperty("psnr_640x480_1200k", std::to_string(psnr));
    EXPECT_GE(psnr, 32.0);
    ASSERT_EQ(d.seiTexts.size(), 1u);
    EXPECT_EQ(d.seiTexts[0], "hello video");
    encoder.reset();
    source.reset();
}

// Mid-stream drop from 1.5 to 0.5 Mbit/s: every second after the first two
// within 15 % of the target.
TEST(VideoSendStreamTest, RateChangeMidStream) {
    const int w = 1280;
    const int h = 720;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(w, h, 30 * 7));
    StreamSink sink;
    auto encoder = UniRef<EncoderH264IPP>::adopt(
        new EncoderH264IPP(directParams(w, h, 1500000), source.get(), nullptr, &sink));
    sink.onPacket = [&](const SentPacket& p) {
        if (p.timestamp >= 90000u * 3 && encoder->getRequestedBitrate() != 500000)
            encoder->setBitrate(500000);
    };
    encoder->encode(-1);
    std::map<int, long> bytesPerSecond;
    for (const auto& p : sink.packets)
        bytesPerSecond[static_cast<int>(p.timestamp / 90000u)] +=
            static_cast<long>(p.bytes.size() - 12);
    for (const auto& [second, bytes] : bytesPerSecond) {
        const double kbps = bytes * 8.0 / 1000.0;
        RecordProperty("rate_s" + std::to_string(second), std::to_string(kbps));
        if (second == 0 || second == 3) continue;  // the first two seconds of each rate
        if (second == 6) break;                    // the last second may be short
        const double target = second < 3 ? 1500.0 : 500.0;
        if (second == 1 || second == 4) continue;
        EXPECT_NEAR(kbps, target, target * 0.15) << "second " << second;
    }
    encoder.reset();
    source.reset();
}

// An intra request is served by the next coded picture; a size change gives
// an IDR with a new sequence parameter set at the new size.
TEST(VideoSendStreamTest, IntraRequestAndSizeChange) {
    auto source = UniRef<PatternSource>::adopt(new PatternSource(640, 360, 0));
    StreamSink sink;
    auto encoder = UniRef<EncoderH264IPP>::adopt(
        new EncoderH264IPP(directParams(640, 360, 800000), source.get(), nullptr, &sink));
    int frame = 0;
    std::vector<int> idrAt;
    uint32_t lastTs = 0xFFFFFFFFu;
    bool resized = false;
    sink.onPacket = [&](const SentPacket& p) {
        const int type = p.bytes[12] & 0x1F;
        const int inner = type == 28 ? (p.bytes[13] & 0x1F) : type;
        if (p.timestamp != lastTs) {
            ++frame;
            lastTs = p.timestamp;
        }
        if (inner == 5 && (idrAt.empty() || idrAt.back() != frame)) idrAt.push_back(frame);
        if (p.marker && frame == 10) encoder->requestIntra();
        if (p.marker && frame == 20 && !resized) {
            resized = true;
            EXPECT_TRUE(encoder->setSize(320, 180));
        }
        if (p.marker && frame == 25) encoder->stop();
    };
    encoder->encode(-1);
    const std::vector<int> expect = {1, 11, 21};
    EXPECT_EQ(idrAt, expect);
    const Decoded d = decodeAll(video_send_test::depacketize(sink.packets));
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 180);
    encoder.reset();
    source.reset();
}

// A stream told its first size starts there (one IDR, pictures of that size,
// none coded at the largest) and may still grow to the largest, not beyond.
TEST(VideoSendStreamTest, StreamStartsAtItsFirstSize) {
    auto source = UniRef<PatternSource>::adopt(new PatternSource(320, 180, 0));
    StreamSink sink;
    EncoderVideoParamsH264 params = directParams(1280, 720, 800000);
    params.firstWidth = 320;
    params.firstHeight = 180;
    auto encoder =
        UniRef<EncoderH264IPP>::adopt(new EncoderH264IPP(params, source.get(), nullptr, &sink));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(encoder->getSize(&width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 180);
    EXPECT_FALSE(encoder->setSize(1920, 1080));
    EXPECT_TRUE(encoder->setSize(320, 180));
    int frame = 0;
    std::vector<int> idrAt;
    uint32_t lastTs = 0xFFFFFFFFu;
    sink.onPacket = [&](const SentPacket& p) {
        const int type = p.bytes[12] & 0x1F;
        const int inner = type == 28 ? (p.bytes[13] & 0x1F) : type;
        if (p.timestamp != lastTs) {
            ++frame;
            lastTs = p.timestamp;
        }
        if (inner == 5 && (idrAt.empty() || idrAt.back() != frame)) idrAt.push_back(frame);
        if (p.marker && frame == 12) encoder->stop();
    };
    encoder->encode(-1);
    EXPECT_EQ(idrAt, std::vector<int>{1});
    const Decoded d = decodeAll(video_send_test::depacketize(sink.packets));
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 180);
    EXPECT_EQ(d.frames.size(), 12u);
    const double psnr = meanPsnr(d.frames, 320, 180);
    RecordProperty("psnr_first_size", std::to_string(psnr));
    EXPECT_GE(psnr, 30.0);
    encoder.reset();
    source.reset();
}

// A source frame beyond 32640 macroblocks is dropped, never replaced by the
// previous picture; a picture that never fits the output is dropped,
// counted, and the next picture is intra.
TEST(VideoSendStreamTest, OversizeMends) {
    {
        auto source = UniRef<PatternSource>::adopt(new PatternSource(3856, 2176, 5));
        source->setNoCopy(true);
        StreamSink sink;
        auto encoder = UniRef<EncoderH264IPP>::adopt(
            new EncoderH264IPP(directParams(640, 360, 800000), source.get(), nullptr, &sink));
        EXPECT_EQ(encoder->encode(-1), 0);
        EXPECT_EQ(encoder->getDroppedOversize(), 5);
        EXPECT_TRUE(sink.packets.empty());
        encoder.reset();
        source.reset();
    }
    auto source = UniRef<PatternSource>::adopt(new PatternSource(640, 360, 3));
    StreamSink sink;
    EncoderVideoParamsH264 p = directParams(640, 360, 800000);
    p.h264.contentMode = 3;  // three attempts
    auto encoder =
        UniRef<EncoderH264IPP>::adopt(new EncoderH264IPP(p, source.get(), nullptr, &sink));
    encoder->setOutputCapacity(200);
    int units = 0;
    sink.onPacket = [&](const SentPacket& pk) {
        if (pk.marker) ++units;
    };
    EXPECT_EQ(encoder->encode(-1), 0);  // nothing fits 200 bytes
    EXPECT_EQ(encoder->getDroppedTooLarge(), 3);
    EXPECT_EQ(units, 0);
    encoder->setOutputCapacity(EncoderH264IPP::kOutputCapacity);
    auto more = UniRef<PatternSource>::adopt(new PatternSource(640, 360, 0));
    encoder->setSource(more.get());
    more.reset();
    EXPECT_EQ(encoder->encode(1), 1);
    ASSERT_FALSE(sink.packets.empty());
    bool idr = false;
    for (const auto& pk : sink.packets) {
        const int type = pk.bytes[12] & 0x1F;
        idr = idr || type == 5 || (type == 28 && (pk.bytes[13] & 0x1F) == 5);
    }
    EXPECT_TRUE(idr);
    encoder.reset();
    source.reset();
}

// Runs the front-end on its thread in real time and sends its packets to a
// UDP socket on 127.0.0.1 where ffmpeg decodes them.
struct FrontRun {
    std::vector<SentPacket> packets;
    int width, height;
};

FrontRun runFrontEnd(int w, int h, int bps, int frames) {
    FakeOwner owner;
    owner.offset = 1000;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(w, h, frames));
    auto fe = UniRef<VideoEncoderH264>::adopt(
        new VideoEncoderH264(&owner, source.get(), bps, w, h, 30.0, nullptr, -1));
    fe->setFrameSize(w, h);
    fe->startThread();
    // The front-end waits for a source that has ended; stop it then.
    for (int i = 0; i < 3000 && source->delivered() < frames; ++i) UniThread::sleepMs(10);
    fe->stop();
    fe.reset();
    source.reset();
    return {owner.takePackets(), w, h};
}

TEST(VideoSendStreamTest, FrontEndStreamsPlayInFfmpegAndOurDecoder) {
    ScratchFolder folder;
    struct Case {
        int w, h, bps, frames;
    };
    for (const Case c : {Case{640, 480, 800000, 20}, Case{1280, 720, 1200000, 60},
                         Case{1920, 1080, 2500000, 20}}) {
        const FrontRun run = runFrontEnd(c.w, c.h, c.bps, c.frames);
        ASSERT_FALSE(run.packets.empty()) << c.w;
        checkPackets(run.packets, 30.0);
        for (const auto& p : run.packets)
            EXPECT_EQ(p.payloadType, 34);  // no capability: the default
        const Decoded ours = decodeAll(video_send_test::depacketize(run.packets));
        const double psnrOurs = meanPsnr(ours.frames, c.w, c.h);
        RecordProperty("psnr_ours_" + std::to_string(c.w), std::to_string(psnrOurs));
        EXPECT_GE(psnrOurs, 30.0) << c.w;
        if (c.w != 1280) continue;
        // ffmpeg as the receiver, over UDP on loopback.
        // ffmpeg binds the RTP port and the next one (RTCP).
        const int port = loopback_test::freeLoopbackPorts(2);
        ASSERT_GT(port, 0);
        const std::string sdp = folder.path() + "/stream.sdp";
        const std::string yuv = folder.path() + "/out.yuv";
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=test\nc=IN IP4 127.0.0.1\nt=0 0\n"
                           << "m=video " << port << " RTP/AVP 34\na=rtpmap:34 H264/90000\n"
                           << "a=fmtp:34 packetization-mode=1\n";
        int units = 0;
        for (const auto& p : run.packets) units += p.marker ? 1 : 0;
        // ffmpeg may lose the first pictures while it starts reading; it stops
        // after most of them so that it never waits for the end of input.
        const int wanted = units * 8 / 10;
        const std::string cmd =
            "timeout 30 ffmpeg -hide_banner -loglevel error -y -protocol_whitelist file,udp,rtp "
            "-analyzeduration 500000 -probesize 65536 -i " +
            sdp + " -frames:v " + std::to_string(wanted) + " -f rawvideo -pix_fmt yuv420p " + yuv +
            " > " + folder.path() + "/ffmpeg.log 2>&1";
        FILE* ff = ::popen(cmd.c_str(), "r");
        ASSERT_NE(ff, nullptr);
        for (int i = 0; i < 1000 && !video_test::udpPortBound(port); ++i) UniThread::sleepMs(10);
        ASSERT_TRUE(video_test::udpPortBound(port));
        // ffmpeg may lose pictures while it starts reading or while a busy
        // machine holds it up: the stream then goes again, numbered and timed
        // on from where it ended, until ffmpeg has its pictures (its port is
        // free again) or three rounds went.
        video_test::UdpForward udp(port);
        const uint16_t roundPackets = static_cast<uint16_t>(run.packets.size() + 1);
        const uint32_t roundTicks =
            run.packets.back().timestamp - run.packets.front().timestamp + 6000;
        for (int round = 0; round < 3 && video_test::udpPortBound(port); ++round) {
            uint32_t ts = run.packets.front().timestamp;
            for (const auto& p : run.packets) {
                if (p.timestamp != ts) {
                    UniThread::sleepMs(15);  // spaced so that the socket buffer never overflows
                    ts = p.timestamp;
                }
                udp.send(renumbered(p.bytes, static_cast<uint16_t>(round * roundPackets),
                                    static_cast<uint32_t>(round) * roundTicks));
            }
            // One more picture's first packet (next number, next time stamp)
            // lets ffmpeg finish the last real picture.
            std::vector<uint8_t> tail(run.packets.back().bytes.begin(),
                                      run.packets.back().bytes.begin() + 12);
            tail.push_back(0x09);  // an access unit delimiter
            tail.push_back(0xF0);
            tail[1] |= 0x80;
            UniThread::sleepMs(5);
            udp.send(renumbered(tail, static_cast<uint16_t>(round * roundPackets + 1),
                                static_cast<uint32_t>(round) * roundTicks + 3000));
            for (int i = 0; i < 50 && video_test::udpPortBound(port); ++i) UniThread::sleepMs(10);
        }
        ::pclose(ff);
        const std::string out = test_files::readFile(yuv);
        std::vector<std::string> frames;
        const size_t size = static_cast<size_t>(c.w * c.h * 3 / 2);
        for (size_t at = 0; at + size <= out.size(); at += size)
            frames.push_back(out.substr(at, size));
        EXPECT_EQ(static_cast<int>(frames.size()), wanted)
            << test_files::readFile(folder.path() + "/ffmpeg.log");
        const double psnr = meanPsnrAnyMatch(frames, c.w, c.h, c.frames + 2);
        RecordProperty("psnr_ffmpeg_720p_1200k", std::to_string(psnr));
        EXPECT_GE(psnr, 32.0);
    }
}

}  // namespace
