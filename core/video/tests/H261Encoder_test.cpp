// The H.261 encoder: its streams decode in FFmpeg's h261 decoder and in ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "base/stream/Writer.h"
#include "base/thread/UniThread.h"
#include "testbed/FreePorts.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/DecoderH261QB.h"
#include "video/h261/EncoderH261QB.h"
#include "video/h261/H261MotionSearch.h"
#include "video/h261/H261RateControl.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

// Frames from a string of I420 pictures; -1 after the last (as the front-end
// answers once asked to stop).
class H261FrameSource : public FrameProducer {
public:
    H261FrameSource(std::string pictures, int width, int height)
        : pictures_(std::move(pictures)), width_(width), height_(height) {}
    int getSupportedPixelFormats() override { return PIXEL_FORMAT_I420; }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        (void)pixelFormat;
        const size_t size = static_cast<size_t>(width_) * height_ * 3 / 2;
        if ((next_ + 1) * size > pictures_.size()) return NF_END_OF_STREAM;
        if (buffer != nullptr) {
            std::memcpy(buffer, pictures_.data() + next_ * size, size);
            coded.push_back(next_);
        }
        ++next_;
        return NF_SUCCESS;
    }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    size_t taken() const { return next_; }
    void rewind() { next_ = 0; }
    std::vector<size_t> coded;  // source pictures taken into a buffer, in order

private:
    std::string pictures_;
    int width_;
    int height_;
    size_t next_ = 0;
};

class H261StreamWriter : public Writer {
public:
    int writeBytes(const void* data, int size) override {
        bytes.append(static_cast<const char*>(data), static_cast<size_t>(size));
        return size;
    }
    bool flush() override { return true; }
    std::string bytes;
};

std::string h261TestPictures(const ScratchFolder& folder, const std::string& size, int frames) {
    const std::string path = folder / (size + ".src.yuv");
    int status = 0;
    video_test::runCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                               size + ":rate=15 -frames:v " + std::to_string(frames) +
                               " -pix_fmt yuv420p -f rawvideo " + path,
                           &status);
    return status == 0 ? test_files::readFile(path) : std::string();
}

TEST(H261Encoder, StreamsDecodeInFfmpegAndInOurDecoder) {
    ScratchFolder folder;
    struct Case {
        const char* size;
        int width, height;
    } cases[] = {{"176x144", 176, 144}, {"352x288", 352, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const int frames = 20;
        std::string src = h261TestPictures(folder, c.size, frames);
        ASSERT_FALSE(src.empty());
        UniRef<H261FrameSource> source =
            UniRef<H261FrameSource>::adopt(new H261FrameSource(src, c.width, c.height));
        UniRef<H261StreamWriter> writer = UniRef<H261StreamWriter>::adopt(new H261StreamWriter);
        UniRef<EncoderH261QB> encoder =
            UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), writer.get(), nullptr));
        ASSERT_TRUE(encoder->setSize(c.width, c.height));
        encoder->setBitrate(320000);
        encoder->setFrameRate(15);
        // The source runs dry after the last picture: the sequence ends with
        // its answer, and a later sequence may start.
        EXPECT_EQ(encoder->runSequence(), NF_END_OF_STREAM);
        EXPECT_EQ(encoder->getErrors(), 0);
        EXPECT_FALSE(encoder->stop());  // not running any more
        const std::string bits = folder / (std::string(c.size) + ".ours.h261");
        {
            FILE* f = std::fopen(bits.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(writer->bytes.data(), 1, writer->bytes.size(), f);
            std::fclose(f);
        }
        const std::string ff =
            video_test::referenceYuv(bits, folder / (std::string(c.size) + ".ours.ff.yuv"));
        const size_t size = static_cast<size_t>(c.width) * c.height * 3 / 2;
        const size_t pictures = source->coded.size();
        ASSERT_GE(pictures, 3u);
        ASSERT_EQ(ff.size(), size * pictures);
        double worst = 1000;
        double sum = 0;
        for (size_t i = 0; i < pictures; ++i) {
            double p = video_test::psnr(
                reinterpret_cast<const uint8_t*>(ff.data()) + i * size,
                reinterpret_cast<const uint8_t*>(src.data()) + source->coded[i] * size, size);
            worst = std::min(worst, p);
            sum += p;
        }
        const double kbits = writer->bytes.size() * 8.0 / 1000.0 / (frames / 15.0);
        std::printf(
            "[ H.261 encoder %s ] %zu pictures of %d, %.1f kbit/s, PSNR of FFmpeg's decode: worst "
            "%.2f dB, "
            "mean %.2f dB\n",
            c.size, pictures, frames, kbits, worst, sum / pictures);
        EXPECT_GE(worst, 30.0);

        // Our decoder gives the same pictures as FFmpeg's.
        UniRef<BitReaderMem> reader = UniRef<BitReaderMem>::adopt(
            new BitReaderMem(reinterpret_cast<const unsigned char*>(writer->bytes.data()),
                             static_cast<int>(writer->bytes.size())));
        UniRef<DecoderH261QB> decoder =
            UniRef<DecoderH261QB>::adopt(new DecoderH261QB(reader.get(), 0));
        std::string picture(size, '\0');
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < pictures; ++i) {
            ASSERT_EQ(
                decoder->getFrame(reinterpret_cast<uint8_t*>(picture.data()), PIXEL_FORMAT_I420),
                NF_SUCCESS);
            EXPECT_GE(
                video_test::psnr(reinterpret_cast<const uint8_t*>(picture.data()),
                                 reinterpret_cast<const uint8_t*>(ff.data()) + i * size, size),
                45.0);
        }
        testing::internal::GetCapturedStdout();
    }
}

class H261PacketCollector : public EncoderListener {
public:
    int onEncodedPacket(uint8_t* rtp, int length) override {
        packets.emplace_back(reinterpret_cast<const char*>(rtp), static_cast<size_t>(length));
        return 0;
    }
    std::vector<std::string> packets;
};

// The stream the packets carry: each packet's payload with its SBIT leading
// and EBIT trailing bits belonging to the neighbours.
std::string h261Reassemble(const std::vector<std::string>& packets) {
    std::vector<bool> bits;
    for (const std::string& p : packets) {
        const auto* b = reinterpret_cast<const uint8_t*>(p.data());
        int sbit = b[12] >> 5;
        int ebit = (b[12] >> 2) & 7;
        size_t payload = p.size() - 16;
        for (size_t i = 0; i < payload * 8; ++i) {
            if (i < static_cast<size_t>(sbit) || i >= payload * 8 - static_cast<size_t>(ebit))
                continue;
            bits.push_back(((b[16 + i / 8] >> (7 - i % 8)) & 1) != 0);
        }
    }
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    }
    return out;
}

TEST(H261Encoder, Rfc4587PacketsCarryTheStream) {
    const size_t size = 352 * 288 * 3 / 2;
    std::string pictures;
    for (int f = 0; f < 3; ++f) {
        std::string pic(size, '\0');
        for (size_t i = 0; i < size; ++i)
            pic[i] = static_cast<char>((i * 31 + (i / 352) * 17 + f * 5) & 0xFF);
        pictures += pic;
    }
    UniRef<H261FrameSource> source =
        UniRef<H261FrameSource>::adopt(new H261FrameSource(pictures, 352, 288));
    UniRef<H261StreamWriter> writer = UniRef<H261StreamWriter>::adopt(new H261StreamWriter);
    UniRef<H261PacketCollector> listener =
        UniRef<H261PacketCollector>::adopt(new H261PacketCollector);
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), writer.get(), listener.get()));
    encoder->setBitrate(0);
    EXPECT_EQ(encoder->runSequence(), NF_END_OF_STREAM);
    const auto& packets = listener->packets;
    ASSERT_GT(packets.size(), 6u);
    int markers = 0;
    uint32_t lastTs = 0;
    int nextSbit = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto* b = reinterpret_cast<const uint8_t*>(packets[i].data());
        ASSERT_GE(packets[i].size(), 16u);
        EXPECT_EQ(b[0], 0x80);
        EXPECT_EQ(b[1] & 0x7F, 31);
        EXPECT_EQ((b[2] << 8 | b[3]), static_cast<int>(i));
        uint32_t ts = static_cast<uint32_t>(b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]);
        EXPECT_EQ(ts, lastTs + (i > 0 && (packets[i - 1][1] & 0x80) ? 3000u : 0u));
        lastTs = ts;
        EXPECT_EQ(b[12] >> 5, nextSbit);
        int ebit = (b[12] >> 2) & 7;
        nextSbit = ebit == 0 ? 0 : 8 - ebit;
        EXPECT_EQ(b[12] & 1, 1);  // V
        if (i > 0 && (packets[i - 1][1] & 0x80)) {
            EXPECT_EQ(b[13] >> 4, 0);  // a picture starts with zeros in GOBN..VMVD
        }
        if (b[1] & 0x80) ++markers;
        // Payloads are cut after the macroblock that reached 1000 bytes.
        EXPECT_LE(packets[i].size(), 16u + 1000u + 1000u);
    }
    EXPECT_EQ(markers, 3);
    EXPECT_EQ(h261Reassemble(packets).substr(0, writer->bytes.size() - 1),
              writer->bytes.substr(0, writer->bytes.size() - 1));
}

// A source whose frames come a fixed time apart on the clock, where a
// skipped frame (no buffer) is handed over at once, as a call's is.
class H261PacedSource : public H261FrameSource {
public:
    H261PacedSource(std::string pictures, int width, int height, ManualClock& clock, int stepMs)
        : H261FrameSource(std::move(pictures), width, height), clock_(clock), stepMs_(stepMs) {}
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        const int r = H261FrameSource::getFrame(buffer, pixelFormat);
        if (buffer != nullptr && r == NF_SUCCESS) clock_.advance(static_cast<uint32_t>(stepMs_));
        return r;
    }

private:
    ManualClock& clock_;
    const int stepMs_;
};

// The frames skipped before a picture (for the frame rate or by the rate
// control) are time that passed: each picture's RTP timestamp is its source
// frame's on the 90 kHz clock, or with a clock the time its frame was taken,
// so that the stream's clock keeps to real time; a receiver judges queueing
// delay from arrival against it.
TEST(H261Encoder, RtpTimestampsCountTheSkippedFrames) {
    const int width = 352;
    const int height = 288;
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    // A moving texture with a little noise: each picture costs more than
    // a low rate's share, so the overflow skips some source frames.
    std::string pictures(size * 30, '\0');
    uint32_t seed = 12345;
    for (size_t i = 0; i < pictures.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const size_t f = i / size;
        const size_t x = i % size % width + 3 * f;
        const size_t y = i % size / width;
        pictures[i] = static_cast<char>(((x * 7) ^ (y * 5)) + (seed >> 29));
    }
    struct Case {
        const char* name;
        double frameRate;
        unsigned bitRate;  // 0: no rate control
        int clockStepMs;   // 0: stamped by the frames taken
        bool everyOther;   // the frame rate's skip of 2 alone
    };
    const Case cases[] = {
        {"15 frames a second", 15, 0, 0, true},
        {"the rate control's skips", 30, 128000, 0, false},
        {"stamped by the clock", 30, 128000, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        UniRef<H261FrameSource> source =
            c.clockStepMs > 0
                ? UniRef<H261FrameSource>::adopt(
                      new H261PacedSource(pictures, width, height, clock, c.clockStepMs))
                : UniRef<H261FrameSource>::adopt(new H261FrameSource(pictures, width, height));
        UniRef<H261PacketCollector> listener =
            UniRef<H261PacketCollector>::adopt(new H261PacketCollector);
        UniRef<EncoderH261QB> encoder =
            UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), nullptr, listener.get()));
        if (c.clockStepMs > 0) encoder->setTimestampClock(&clock);
        encoder->setFrameRateAnswer(c.frameRate);
        encoder->setBitrate(c.bitRate);
        testing::internal::CaptureStdout();
        EXPECT_EQ(encoder->runSequence(), NF_END_OF_STREAM);
        testing::internal::GetCapturedStdout();
        // Each picture's timestamp and temporal reference, from its first
        // packet (SBIT 0: the picture start code at the payload's start).
        std::vector<uint32_t> stamps;
        std::vector<int> references;
        bool pictureStart = true;
        for (const std::string& p : listener->packets) {
            const auto* b = reinterpret_cast<const uint8_t*>(p.data());
            if (pictureStart) {
                stamps.push_back(static_cast<uint32_t>(b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]));
                references.push_back((b[18] & 0x0F) << 1 | b[19] >> 7);
            }
            pictureStart = (b[1] & 0x80) != 0;
        }
        const std::vector<size_t>& coded = source->coded;
        ASSERT_EQ(stamps.size(), coded.size());
        ASSERT_GT(coded.size(), 4u);
        EXPECT_EQ(stamps[0], c.clockStepMs > 0 ? 0u : coded[0] * 3000u);
        bool skipped = false;
        for (size_t k = 1; k < coded.size(); ++k) {
            SCOPED_TRACE(k);
            const size_t gap = coded[k] - coded[k - 1];
            const uint32_t step =
                c.clockStepMs > 0 ? static_cast<uint32_t>(c.clockStepMs) * 90u : gap * 3000u;
            EXPECT_EQ(stamps[k] - stamps[k - 1], step);
            EXPECT_EQ((references[k] - references[k - 1] + 32) % 32, static_cast<int>(gap % 32));
            if (c.everyOther) {
                EXPECT_EQ(gap, 2u);
            }
            skipped = skipped || gap > 1;
        }
        EXPECT_TRUE(skipped);
    }
}

// Our RFC 4587 packets over UDP to "ffmpeg -i stream.sdp": every picture
// plays. FFmpeg's depacketiser only starts a picture on a packet with SBIT 0,
// so every picture's first packet must start on a byte boundary.
TEST(H261Encoder, RtpPlaysInFfmpegPictureForPicture) {
    ScratchFolder folder;
    const int frames = 8;
    const std::string pictures = h261TestPictures(folder, "352x288", frames);
    ASSERT_FALSE(pictures.empty());
    UniRef<H261FrameSource> source =
        UniRef<H261FrameSource>::adopt(new H261FrameSource(pictures, 352, 288));
    UniRef<H261PacketCollector> listener =
        UniRef<H261PacketCollector>::adopt(new H261PacketCollector);
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), nullptr, listener.get()));
    encoder->setBitrate(0);  // no frame skips: one picture per source frame
    ASSERT_EQ(encoder->runSequence(), NF_END_OF_STREAM);
    const auto& packets = listener->packets;
    bool pictureStart = true;
    int starts = 0;
    for (const std::string& p : packets) {
        const auto* b = reinterpret_cast<const uint8_t*>(p.data());
        if (pictureStart) {
            EXPECT_EQ(b[12] >> 5, 0);  // SBIT
            EXPECT_EQ(b[13] >> 4, 0);  // GOBN
            ++starts;
        }
        pictureStart = (b[1] & 0x80) != 0;
    }
    EXPECT_EQ(starts, frames);

    // ffmpeg binds the RTP port and the next one (RTCP).
    const int port = loopback_test::freeLoopbackPorts(2);
    ASSERT_GT(port, 0);
    const std::string sdp = folder / "h261.sdp";
    const std::string yuv = folder / "h261.yuv";
    const int wanted = frames - 1;  // ffmpeg stops there, never waiting for more
    const std::string cmd = video_test::ffmpegRtpPlayCommand(sdp, port, 31, "H261/90000", wanted,
                                                             yuv, folder / "ffmpeg.log");
    FILE* ff = ::popen(cmd.c_str(), "r");
    ASSERT_NE(ff, nullptr);
    for (int i = 0; i < 1000 && !video_test::udpPortBound(port); ++i) UniThread::sleepMs(10);
    ASSERT_TRUE(video_test::udpPortBound(port));
    video_test::UdpForward udp(port);
    for (const std::string& p : packets) {
        udp.send(std::vector<uint8_t>(p.begin(), p.end()));
        if ((p[1] & 0x80) != 0) UniThread::sleepMs(10);
    }
    ::pclose(ff);
    const std::string out = test_files::readFile(yuv);
    const size_t size = 352 * 288 * 3 / 2;
    ASSERT_EQ(out.size() / size, static_cast<size_t>(wanted))
        << test_files::readFile(folder / "ffmpeg.log");
    double worst = 99;
    for (int i = 0; i < wanted; ++i) {
        worst = std::min(
            worst,
            video_test::psnr(reinterpret_cast<const uint8_t*>(out.data()) + i * size,
                             reinterpret_cast<const uint8_t*>(pictures.data()) + i * size, size));
    }
    EXPECT_GE(worst, 30.0);
    RecordProperty("psnr_ffmpeg_rtp", std::to_string(worst));
}

// Inter levels beyond the code table are escaped: ESCAPE (000001), the run in
// 6 bits and the level in 8 bits two's complement. A textured static scene in
// which picture 2 lifts one 8 x 8 luma block by d gives that block an inter
// DC level of 8d / 10 at quantiser 5 (no rate control), as the first level (run 0).
TEST(H261Encoder, LargeInterLevelsAreEscaped) {
    struct Case {
        int lift;
        int level;
        bool escaped;
    };
    const Case cases[] = {{25, 20, true}, {-25, -20, true}, {20, 16, true}, {15, 12, false}};
    const size_t size = 176 * 144 * 3 / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lift);
        std::string pictures;
        for (int f = 0; f < 3; ++f) {
            std::string pic(size, '\x80');
            for (int y = 0; y < 144; ++y)
                for (int x = 0; x < 176; ++x) {
                    int v = ((x / 4 + y / 4) % 2) * 100 + 60;
                    if (f == 2 && x >= 64 && x < 72 && y >= 64 && y < 72) v += c.lift;
                    pic[static_cast<size_t>(y * 176 + x)] = static_cast<char>(v);
                }
            pictures += pic;
        }
        UniRef<H261FrameSource> source =
            UniRef<H261FrameSource>::adopt(new H261FrameSource(pictures, 176, 144));
        UniRef<H261PacketCollector> listener =
            UniRef<H261PacketCollector>::adopt(new H261PacketCollector);
        UniRef<EncoderH261QB> encoder =
            UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), nullptr, listener.get()));
        ASSERT_TRUE(encoder->setSize(176, 144));
        encoder->setBitrate(0);
        ASSERT_EQ(encoder->runSequence(), NF_END_OF_STREAM);
        // The packets of picture 2 (pictures start on a byte boundary).
        std::vector<std::string> third;
        int picture = 0;
        for (const std::string& p : listener->packets) {
            if (picture == 2) third.push_back(p);
            if ((p[1] & 0x80) != 0) ++picture;
        }
        ASSERT_FALSE(third.empty());
        std::string bits;
        for (char byte : h261Reassemble(third))
            for (int i = 7; i >= 0; --i)
                bits += ((static_cast<uint8_t>(byte) >> i) & 1) != 0 ? '1' : '0';
        std::string level8;
        for (int i = 7; i >= 0; --i)
            level8 += ((static_cast<uint8_t>(c.level) >> i) & 1) != 0 ? '1' : '0';
        EXPECT_EQ(bits.find("000001"
                            "000000" +
                            level8) != std::string::npos,
                  c.escaped)
            << level8;
    }
}

TEST(H261Encoder, ASequenceEndedByTheSourceLeavesTheEncoderReady) {
    const size_t size = 176 * 144 * 3 / 2;
    std::string pictures(size * 3, '\x60');
    UniRef<H261FrameSource> source =
        UniRef<H261FrameSource>::adopt(new H261FrameSource(pictures, 176, 144));
    UniRef<H261StreamWriter> writer = UniRef<H261StreamWriter>::adopt(new H261StreamWriter);
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), writer.get(), nullptr));
    ASSERT_TRUE(encoder->setSize(176, 144));
    EXPECT_EQ(encoder->runSequence(), NF_END_OF_STREAM);
    const size_t first = writer->bytes.size();
    EXPECT_GT(first, 0u);
    source->rewind();
    EXPECT_EQ(encoder->runSequence(), NF_END_OF_STREAM);  // codes again
    EXPECT_GT(writer->bytes.size(), first);
    EXPECT_EQ(source->coded.size(), 6u);

    // An unknown format codes nothing and answers 0.
    encoder->setPictureFormat(3);
    source->rewind();
    const size_t before = writer->bytes.size();
    EXPECT_EQ(encoder->runSequence(), 0);
    EXPECT_EQ(writer->bytes.size(), before);
    EXPECT_EQ(encoder->getErrors(), H261_ERR_UNKNOWN_IMAGE_TYPE);
}

TEST(H261Encoder, RefreshCountersAreStaggeredAndForceIntraAfter131) {
    const size_t size = 176 * 144 * 3 / 2;
    UniRef<H261FrameSource> source = UniRef<H261FrameSource>::adopt(
        new H261FrameSource(std::string(size * 3, '\x50'), 176, 144));
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), nullptr, nullptr));
    ASSERT_TRUE(encoder->setSize(176, 144));
    encoder->setBitrate(0);
    EXPECT_EQ(encoder->runSequence(), NF_END_OF_STREAM);  // frame counters 0, 1, 2
    // Picture 1 staggers the counters 131, 130, ... in raster order (then +1 per
    // transmission); at picture 2 macroblock 0 has passed 131 and is refreshed.
    EXPECT_EQ(encoder->refreshCounter(0, 0), 1);
    EXPECT_EQ(encoder->refreshCounter(0, 1), 132);  // forced at the next picture
    EXPECT_EQ(encoder->refreshCounter(0, 2), 131);
    EXPECT_EQ(encoder->refreshCounter(2, 32), 131 - 98 + 2);
    EXPECT_EQ(encoder->getErrors(), 0);
}

TEST(H261Encoder, SettingsAndFrameRateSkips) {
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(nullptr, nullptr, nullptr));
    EXPECT_FALSE(encoder->setSize(320, 240));
    int w = 0;
    int h = 0;
    EXPECT_TRUE(encoder->getSize(&w, &h));
    EXPECT_EQ(w, 352);  // CIF kept
    EXPECT_TRUE(encoder->setSize(176, 144));
    EXPECT_NEAR(encoder->setFrameRateAnswer(30), 29.97, 0.01);
    EXPECT_EQ(encoder->frameSkip(), 1);
    EXPECT_NEAR(encoder->setFrameRateAnswer(15), 14.985, 0.01);
    EXPECT_EQ(encoder->frameSkip(), 2);
    encoder->setMotionSearchRange(40);
    EXPECT_EQ(encoder->getMotionSearchRange(), 15);
    EXPECT_EQ(encoder->getLastFrameType(), CodecVideo::FRAME_TYPE_P);
    encoder->reset();
    EXPECT_EQ(encoder->getLastFrameType(), CodecVideo::FRAME_TYPE_I);  // the first picture is intra
}

TEST(H261RateControl, QuantiserStepsTowardThePictureBudget) {
    H261RateControl rc;  // 320 kbit/s, skip 1: T = 10666 bits
    rc.startSequence(12);
    EXPECT_EQ(rc.startingQuantiser(), 12);
    EXPECT_EQ(rc.groupQuantiser(true), 12);
    rc.endPicture(50000, true);
    EXPECT_EQ(rc.quantiser(), 3);  // from 0 up to the minimum
    EXPECT_EQ(rc.groupQuantiser(false), 3);
    struct Step {
        int64_t bits;
        int32_t q;
    } steps[] = {{12000, 4}, {12000, 5}, {9000, 4}, {10666, 4}, {10667, 5}};
    int64_t running = 50000;
    for (const Step& s : steps) {
        running += s.bits;
        rc.endPicture(running, false);
        EXPECT_EQ(rc.quantiser(), s.q) << s.bits;
    }
    for (int i = 0; i < 30; ++i) rc.endPicture(running += 100000, false);
    EXPECT_EQ(rc.quantiser(), 12);
    for (int i = 0; i < 30; ++i) rc.endPicture(running += 10, false);
    EXPECT_EQ(rc.quantiser(), 3);
    // A second sequence starts at 12 again and keeps q.
    rc.startSequence(12);
    EXPECT_EQ(rc.groupQuantiser(true), 12);
    rc.endPicture(100000, true);
    EXPECT_EQ(rc.groupQuantiser(false), 4);
}

TEST(H261RateControl, OverflowRaisesTheSkipThatThenRelaxes) {
    H261RateControl rc;
    rc.setFrameSkip(1);
    rc.startSequence(12);
    rc.endPicture(0, true);  // bucket: R/8 + one group's share - R/30
    const int64_t limit = (320000 / 4) * 6 / 8;
    EXPECT_EQ(limit, 60000);
    EXPECT_FALSE(rc.checkOverflow(0, 0, 0));
    int64_t bucket = rc.bucket();
    EXPECT_EQ(bucket, 40000 + (12 * 33 + 33) * int64_t{320000} / (33 * 12 * 30) - 10666);
    EXPECT_TRUE(rc.checkOverflow(0, 0, limit - bucket + 1));
    rc.endPicture(limit - bucket + 1, false);
    EXPECT_EQ(rc.frameSkip(), 3);
    rc.endPicture(limit - bucket + 2, false);
    EXPECT_EQ(rc.frameSkip(), 2);
    rc.endPicture(limit - bucket + 3, false);
    EXPECT_EQ(rc.frameSkip(), 1);
    rc.endPicture(limit - bucket + 4, false);
    EXPECT_EQ(rc.frameSkip(), 1);  // not below the base
}

TEST(H261RateControl, WithoutARateNothingMoves) {
    H261RateControl rc;
    rc.setBitrate(0);
    rc.setFrameSkip(2);
    rc.startSequence(3);
    EXPECT_EQ(rc.startingQuantiser(), 5);
    EXPECT_FALSE(rc.checkOverflow(2, 32, 1 << 30));
    rc.endPicture(1 << 30, true);
    EXPECT_EQ(rc.firstPictureBits(), 1 << 30);
    rc.endPicture(int64_t{1} << 31, false);
    EXPECT_EQ(rc.groupQuantiser(false), 5);
    EXPECT_EQ(rc.frameSkip(), 2);
    // A first sequence without a rate fixes the starting quantiser at 5.
    rc.setBitrate(320000);
    rc.startSequence(3);
    EXPECT_EQ(rc.startingQuantiser(), 5);
}

TEST(H261RateControl, LargeSkipsDoNotOverflowTheBudgetShare) {
    H261RateControl rc;
    rc.setFrameSkip(40);  // R x s x position passes 2^31 from here
    rc.startSequence(12);
    // Fullness before the last macroblock with nothing sent: minus the
    // budget's share, 395 x 320000 x 40 / (33 x 12 x 30), about 425 kbit.
    EXPECT_EQ(rc.fullness(11, 32, 0), -(int64_t{395} * 320000 * 40 / (33 * 12 * 30)));
    EXPECT_LT(rc.fullness(11, 32, 0), 0);
}

}  // namespace

namespace {

TEST(H261MotionSearch, SpiralPositionsByRangeAndEdge) {
    struct Case {
        int32_t range, x0, y0;
        size_t count;
    } cases[] = {{7, 160, 128, 42},
                 {15, 160, 128, 210},
                 {2, 160, 128, 2},
                 {1, 160, 128, 0},
                 {0, 160, 128, 0}};
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> seen;
        h261SpiralPositions(c.range, c.x0, c.y0, 352, 288,
                            [&](int32_t x, int32_t y) { seen.emplace_back(x - c.x0, y - c.y0); });
        EXPECT_EQ(seen.size(), c.count) << c.range;
        if (c.range == 7) {
            for (auto [dx, dy] : seen) {
                EXPECT_TRUE(dx >= -3 && dx <= 3 && dy >= -3 && dy <= 3);
                if (dy == -3) {
                    EXPECT_EQ(dx, -3);
                }
            }
        }
        if (c.range == 2) {
            EXPECT_EQ(seen[0], std::make_pair(1, 0));
            EXPECT_EQ(seen[1], std::make_pair(1, 1));
        }
    }
    // Top-left corner: only non-negative coordinates.
    size_t n = 0;
    h261SpiralPositions(15, 0, 0, 352, 288, [&](int32_t x, int32_t y) {
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        ++n;
    });
    EXPECT_GT(n, 0u);
    // Right edge: horizontal legs never reach x = W - 16, vertical legs at it do.
    bool verticalAtEdge = false;
    bool horizontalAtEdge = false;
    int32_t lastY = 0;
    int32_t lastX = 333;
    h261SpiralPositions(7, 333, 128, 352, 288, [&](int32_t x, int32_t y) {
        if (x == 336) (y == lastY && x != lastX ? horizontalAtEdge : verticalAtEdge) = true;
        EXPECT_LE(x, 336);
        lastX = x;
        lastY = y;
    });
    EXPECT_FALSE(horizontalAtEdge);
    EXPECT_TRUE(verticalAtEdge);
}

TEST(H261MotionSearch, FindsAShiftAndKeepsZeroOnTies) {
    ImgMem ref(176, 144);
    ImgMem cur(176, 144);
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 176; ++x)
            ref.data()[y * 176 + x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 17) & 0xFF);
    }
    // The current picture is the reference moved 2 right, 1 down: its content
    // is found at (-2, -1).
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 176; ++x) {
            int sx = std::max(0, x - 2);
            int sy = std::max(0, y - 1);
            cur.data()[y * 176 + x] = ref.data()[sy * 176 + sx];
        }
    }
    auto results = std::make_unique<H261MotionResults>();
    estimateMotion(ref, cur, 7, *results);
    const int interior = 4 * 11 + 5;
    EXPECT_EQ(results->mvX[interior], -2);
    EXPECT_EQ(results->mvY[interior], -1);
    EXPECT_EQ(results->bestSad[interior], 0);
    EXPECT_EQ(results->matchError[interior], 0);
    EXPECT_GT(results->zeroSad[interior], 0);
    estimateMotion(ref, ref, 7, *results);
    for (int i = 0; i < 99; ++i) {
        ASSERT_EQ(results->mvX[i], 0);
        ASSERT_EQ(results->mvY[i], 0);
        ASSERT_EQ(results->matchError[i], 0);
    }
}

}  // namespace
