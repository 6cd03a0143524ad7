// The H.263 wrappers and front-end: the settings that reach the kit, streams
// that FFmpeg plays from RTP and FFmpeg's streams decoded through our wrapper
// exactly as FFmpeg decodes them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "base/stream/Writer.h"
#include "base/thread/UniThread.h"
#include "capability/CapabilityVideoH263.h"
#include "platform/dr_h263/DrH263Codec.h"
#include "platform/dr_h263/DrH263Rtp.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "video/decoder/DecoderH263DR.h"
#include "video/encoder/EncoderH263DR.h"
#include "video/encoder/VideoEncoderH263.h"
#include "video/tests/support/VideoSendFakes.h"
#include "video/tests/support/VideoTestMedia.h"

namespace h263_test {

using video_send_test::FakeOwner;
using video_send_test::PatternSource;
using video_send_test::SentPacket;

// A kit clock for the tests: each reading is 50 ms after the one before, so
// the clock-paced grabber never really waits.
std::atomic<long> gH263TestNow{1000000};
// Both the kit's clock and the front-end's clock read this one counter, so every reading from
// either side moves time on for both. fetch_add returns the value before the addition: the first
// reading is 1000000, the next 1000050. The counter is not set back between runs, so tests may
// rely on differences only.
double h263TestClock() {
    return static_cast<double>(gH263TestNow.fetch_add(50));
}
// Returns at once: under the test clocks time passes by being read, not by waiting.
void h263TestSleep(int) {}

// Gathers the encoder's byte stream in memory, so that a test can hand it to a decoder afterwards.
// Returning the full size tells the encoder that the whole write was taken.
class ByteSink : public Writer {
public:
    int writeBytes(const void* data, int size) override {
        bytes.append(static_cast<const char*>(data), static_cast<size_t>(size));
        return size;
    }
    std::string bytes;
};

// Keeps a copy of each RTP packet, so the checks made after encode() do not depend on what becomes
// of the buffer passed to the callback.
class PacketSink : public EncoderListener {
public:
    int onEncodedPacket(uint8_t* rtp, int length) override {
        packets.emplace_back(rtp, rtp + length);
        return 0;
    }
    std::vector<std::vector<uint8_t>> packets;
};

// A source of flat frames of a given size that claims a size of its own.
class FlatSource : public FrameProducer {
public:
    // A negative claimed reports the true size, while 0 or more is reported as both width and
    // height. A negative frames makes a source without an end; otherwise getFrame returns -1 once
    // that many frames have been delivered.
    FlatSource(int width, int height, int claimed, int frames)
        : w_(width), h_(height), claimed_(claimed), frames_(frames) {}
    int getSupportedPixelFormats() override { return 16; }
    // The frame is counted before the buffer is looked at, so a call with a null buffer uses up a
    // frame as well. The tests compare delivered_ with the number of coded pictures, which makes
    // this count part of what they check.
    int getFrame(uint8_t* buffer, int) override {
        if (frames_ >= 0 && delivered_ >= frames_) return -1;
        ++delivered_;
        if (buffer != nullptr) {
            // Luma is 200 throughout and both chroma planes are 128, which is plain light grey. At
            // 352 x 288 that is 101376 luma bytes followed by 50688 chroma bytes. A flat picture
            // survives coding almost unchanged, so its mean luma tells a source frame from a black
            // one.
            std::memset(buffer, 200, static_cast<size_t>(w_) * h_);
            std::memset(buffer + static_cast<size_t>(w_) * h_, 128,
                        static_cast<size_t>(w_) * h_ / 2);
        }
        return 1;
    }
    int getWidth() override { return claimed_ < 0 ? w_ : claimed_; }
    int getHeight() override { return claimed_ < 0 ? h_ : claimed_; }
    int delivered_ = 0;

private:
    int w_, h_, claimed_, frames_;
};

// Common starting point: rate control on (flag1[0]) at 320000 bits a second, 15 frames a second,
// RFC 2190 packets. It sets no picture size, so tests that leave the size alone get the default of
// the parameter type.
EncoderVideoParamsH263 baseParams() {
    EncoderVideoParamsH263 p;
    p.flag1[0] = true;
    p.bitrate = 320000;
    p.frameRate = 15.0;
    p.payloadFormat = EncoderVideoParamsH263::kPayloadRfc2190;
    return p;
}

TEST(EncoderH263DR, SettingsReachTheKit) {
    {
        LogCapture log("Encoder.H263", UniLogger::LEVEL_DEBUG);
        // Both dimensions lie above the encoder's limits and must be cut down by the constructor,
        // each with its own log line. The log capture is made first because the messages come
        // during construction.
        EncoderVideoParamsH263 p = baseParams();
        p.width = 2048;
        p.height = 1200;
        p.setAnnex('D', true);
        p.setAnnex('J', true);
        p.setAnnex('T', true);
        // value5[0] and value5[1] are the lower and upper quantiser bounds, read back below as
        // QuantMin and QuantMax.
        p.value5[0] = 3;
        p.value5[1] = 20;
        UniRef<EncoderH263DR> e =
            UniRef<EncoderH263DR>::adopt(new EncoderH263DR(nullptr, nullptr, nullptr, p));
        EXPECT_TRUE(log.has("Encoding width (2048) too high. Limiting to 1920."));
        EXPECT_TRUE(log.has("Encoding height (1200) too high. Limiting to 1088."));
        int w = 0;
        int h = 0;
        e->getSize(&w, &h);
        EXPECT_EQ(w, 1920);
        EXPECT_EQ(h, 1088);
        EXPECT_TRUE(e->setSize(1920, 1088));
        // Unlike the constructor, setSize refuses a size over the limit instead of cutting it
        // down; exactly 1920 x 1088 is still accepted.
        EXPECT_FALSE(e->setSize(1921, 1088));
        // An annex's bit number is its letter's distance from 'A': D is 3, J is 9 and T is 19. The
        // kit reports the same set as a string of letters.
        EXPECT_EQ(e->getAnnexes(), (1 << 3) | (1 << 9) | (1 << 19));
        EXPECT_EQ(e->kit()->Annexes(), "DJT");
        EXPECT_EQ(e->getMaxMotionSearchRange(), 32);
        EXPECT_EQ(e->kit()->QuantMin(), 3);
        EXPECT_EQ(e->kit()->QuantMax(), 20);
        EXPECT_EQ(e->kit()->Bitrate(), 320000);
        EXPECT_EQ(e->kit()->TargetSkipRate(), 2);
        EXPECT_EQ(e->kit()->GopSize(), 132);
        EXPECT_STREQ(e->getImplementationName(), "Tavesh_DR");
        EXPECT_EQ(e->getSupportedAnnexes(), 812861);
        EXPECT_EQ(e->getMaxMBPerSecond(), 244800);
        struct Rate {
            double fps;
            int skip;
        };
        // The expected skip is 30 divided by the rounded frame rate: 29.97 rounds to 30 and gives
        // 1, 15 gives 2, 10 gives 3. The division drops the remainder, as the 7.5 row further down
        // shows: 30 / 8 gives 3.
        for (const Rate r : {Rate{29.97, 1}, Rate{15.0, 2}, Rate{10.0, 3}}) {
            e->setFrameRate(r.fps);
            EXPECT_EQ(e->kit()->TargetSkipRate(), r.skip) << r.fps;
        }
        e->setMotionSearchRange(12);
        EXPECT_EQ(e->getMotionSearchRange(), 12);
        // The kit is given twice the wrapper's value, so 12 becomes 24, while the wrapper's getter
        // keeps returning 12.
        EXPECT_EQ(e->kit()->MotionVectorSearchRange(), 24);
        // Not clock-paced: only kind 0, as an interval.
        EXPECT_TRUE(e->setQuantizer(0, 5, 25));
        EXPECT_EQ(e->kit()->QuantMin(), 5);
        EXPECT_EQ(e->kit()->QuantMax(), 25);
        // Kind 8, the inter quantiser, is accepted only by a clock-paced encoder; compare the end
        // of this test.
        EXPECT_FALSE(e->setQuantizer(8, 5, 25));
    }
    // The fields up to format are inputs, with lower going to value5[0]. Those from bitrate on are
    // what the constructor must make of them.
    struct Row {
        const char* name;
        bool rateControl;
        bool overrideFlag;
        int overrideValue;
        int lower;
        double fps;
        int format;
        int bitrate, intra, inter, skip, mode, init;
    };
    // Without rate control the bitrate becomes 0 and fixed quantisers apply. The flag gives intra
    // 31 whatever the value (5 here); without the flag the value itself is used (7). A lower bound
    // of 6 becomes the inter quantiser, while 0 leaves it at 11. Formats 2190, 2429 and 0 become
    // packetization modes 0, 1 and 2; an unknown format is passed through as the mode and makes
    // initialisation fail with -16.
    const Row rows[] = {
        {"rate control", true, false, 0, 0, 7.5, 2190, 320000, 11, 11, 3, 0, 0},  // 7.5 rounds to 8
        {"fixed, flag", false, true, 5, 6, 30.0, 2429, 0, 31, 6, 1, 1, 0},
        {"fixed, value", false, false, 7, 0, 15.0, 0, 0, 7, 11, 2, 2, 0},
        {"unknown format", true, false, 0, 0, 15.0, 1234, 320000, 11, 11, 2, 1234, -16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture log("Encoder.H263", UniLogger::LEVEL_DEBUG);
        EncoderVideoParamsH263 p = baseParams();
        p.flag1[0] = r.rateControl;
        p.flag3 = r.overrideFlag;
        p.value0[0] = r.overrideValue;
        p.value5[0] = r.lower;
        p.frameRate = r.fps;
        p.payloadFormat = r.format;
        UniRef<EncoderH263DR> e =
            UniRef<EncoderH263DR>::adopt(new EncoderH263DR(nullptr, nullptr, nullptr, p));
        // These checks run for the failing row too: an unknown format does not keep the other
        // settings from being worked out. The constructor cannot return the failure, so it is read
        // through getInitResult.
        EXPECT_EQ(e->settings().bitrate, r.bitrate);
        EXPECT_EQ(e->settings().intraQuant, r.intra);
        EXPECT_EQ(e->settings().interQuant, r.inter);
        EXPECT_EQ(e->kit()->TargetSkipRate(), r.skip);
        EXPECT_EQ(e->settings().packetizationMode, r.mode);
        EXPECT_EQ(e->getInitResult(), r.init);
        if (r.init != 0) {
            EXPECT_TRUE(log.has("Unknown packetization mode 1234."));
        }
        // Mode 2 is the plain byte stream, which needs a writer. This encoder was made without
        // one, so the constructor must log it.
        if (r.mode == 2) {
            EXPECT_TRUE(log.has("Payload writer is NULL and no packetization specified."));
        }
        // The kit's default quantisers are compared only where they are fixed, that is, with rate
        // control off.
        if (!r.rateControl) {
            EXPECT_EQ(e->kit()->DefaultIntraQuant(), r.intra);
            EXPECT_EQ(e->kit()->DefaultInterQuant(), r.inter);
        }
    }
    // Clock-paced: kinds 0 and 1 set the intra quantiser, 8 the inter one.
    EncoderVideoParamsH263 p = baseParams();
    // flag0 selects clock pacing, which changes what setQuantizer accepts: a kind now sets a
    // single default quantiser from its first value (9 for intra, 13 for inter) instead of an
    // interval, and kind 2 is refused.
    p.flag0 = true;
    UniRef<EncoderH263DR> e =
        UniRef<EncoderH263DR>::adopt(new EncoderH263DR(nullptr, nullptr, nullptr, p));
    EXPECT_TRUE(e->setQuantizer(1, 9, 0));
    EXPECT_TRUE(e->setQuantizer(8, 13, 0));
    EXPECT_FALSE(e->setQuantizer(2, 13, 0));
    EXPECT_EQ(e->kit()->DefaultIntraQuant(), 9);
    EXPECT_EQ(e->kit()->DefaultInterQuant(), 13);
    EXPECT_EQ(e->getMaxMotionSearchRange(), 16);
}

// The video handler makes the encoder at its largest size and sets the
// step's size before the first picture: every picture, the first too, is
// coded at that size (the first went out at the size made with, black).
TEST(EncoderH263DR, ASizeSetBeforeTheFirstPictureHoldsFromIt) {
    // The encoder is made at 704 x 576 and then set to the 352 x 288 of its source. If the new
    // size came into force one picture late, the first decoded picture would show the larger size.
    EncoderVideoParamsH263 p = baseParams();
    p.payloadFormat = 0;
    p.width = 704;
    p.height = 576;
    UniRef<FlatSource> source = UniRef<FlatSource>::adopt(new FlatSource(352, 288, -1, -1));
    UniRef<ByteSink> sink = UniRef<ByteSink>::adopt(new ByteSink);
    UniRef<EncoderH263DR> e =
        UniRef<EncoderH263DR>::adopt(new EncoderH263DR(source.get(), sink.get(), nullptr, p));
    ASSERT_TRUE(e->setSize(352, 288));
    EXPECT_EQ(e->encode(3), 3);
    UniRef<video_test::ChunkReader> reader =
        UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(sink->bytes));
    UniRef<DecoderH263DR> d = UniRef<DecoderH263DR>::adopt(new DecoderH263DR(reader.get()));
    // Large enough for the size the encoder was made with, so a picture of the wrong size fails
    // the checks below instead of running past the buffer.
    std::vector<uint8_t> picture(704 * 576 * 3 / 2);
    int pictures = 0;
    while (d->getFrame(picture.data(), 16) == 1) {
        ++pictures;
        EXPECT_EQ(d->getWidth(), 352) << "picture " << pictures;
        EXPECT_EQ(d->getHeight(), 288) << "picture " << pictures;
        // Mean luma over the picture, with 3 levels allowed for coding loss. A picture coded from
        // a black or unfilled buffer would be far away from 200.
        long sum = 0;
        for (int i = 0; i < 352 * 288; ++i) sum += picture[static_cast<size_t>(i)];
        EXPECT_NEAR(sum / (352.0 * 288.0), 200.0, 3.0) << "picture " << pictures;
    }
    // The checks above sit inside the decoding loop and would pass unnoticed if nothing decoded,
    // so the number of pictures is needed as well.
    EXPECT_EQ(pictures, 3);
    // Paced by the clock (as in a call), each picture is a frame of the
    // source, the first too: none is coded from the buffer as it stood.
    {
        EncoderVideoParamsH263 paced = p;
        paced.flag0 = true;
        UniRef<FlatSource> camera = UniRef<FlatSource>::adopt(new FlatSource(352, 288, -1, -1));
        UniRef<ByteSink> out = UniRef<ByteSink>::adopt(new ByteSink);
        UniRef<EncoderH263DR> coder = UniRef<EncoderH263DR>::adopt(
            new EncoderH263DR(camera.get(), out.get(), nullptr, paced));
        ASSERT_TRUE(coder->setSize(352, 288));
        EXPECT_EQ(coder->encode(3), 3);
        // One delivery a picture. A further read, or a picture coded without reading the source,
        // would make this differ from the 3 that encode returned.
        EXPECT_EQ(camera->delivered_, 3);
    }
    // Once pictures are under way a new size starts with the next one.
    ASSERT_TRUE(e->setSize(176, 144));
    // The accepted 176 x 144 is still pending here: getSize keeps giving the size in force until
    // the next picture is coded.
    int width = 0, height = 0;
    ASSERT_TRUE(e->getSize(&width, &height));
    EXPECT_EQ(width, 352);
}

TEST(EncoderH263DR, SourcesOfUnknownSizeAndEndsOfStream) {
    // A source that gives no size is read as 704 x 576 and rescaled.
    {
        EncoderVideoParamsH263 p = baseParams();
        p.payloadFormat = 0;
        // The claimed size of 0 stands for no size at all, while the frames are filled as 704 x
        // 576, the size the encoder falls back to.
        UniRef<FlatSource> source = UniRef<FlatSource>::adopt(new FlatSource(704, 576, 0, -1));
        UniRef<ByteSink> sink = UniRef<ByteSink>::adopt(new ByteSink);
        UniRef<EncoderH263DR> e =
            UniRef<EncoderH263DR>::adopt(new EncoderH263DR(source.get(), sink.get(), nullptr, p));
        EXPECT_EQ(e->encode(3), 3);
        EXPECT_EQ(source->delivered_, 2 + 2 + 2);  // two ticks a picture: one skipped, one read
        ASSERT_FALSE(sink->bytes.empty());
        UniRef<video_test::ChunkReader> reader =
            UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(sink->bytes));
        UniRef<DecoderH263DR> d = UniRef<DecoderH263DR>::adopt(new DecoderH263DR(reader.get()));
        // The parameters name no size, so pictures come out at the default, taken here as 352 x
        // 288. The mean of 200 over that area shows that the whole larger frame was scaled down
        // and no part was left unfilled.
        std::vector<uint8_t> picture(352 * 288 * 3 / 2);
        int pictures = 0;
        while (d->getFrame(picture.data(), 16) == 1) {
            ++pictures;
            long sum = 0;
            for (int i = 0; i < 352 * 288; ++i) sum += picture[static_cast<size_t>(i)];
            EXPECT_NEAR(sum / (352.0 * 288.0), 200.0, 3.0);
        }
        EXPECT_EQ(pictures, 3);
    }
    // Byte stream without a writer: nothing comes out.
    {
        EncoderVideoParamsH263 p = baseParams();
        p.payloadFormat = 0;
        UniRef<FlatSource> source = UniRef<FlatSource>::adopt(new FlatSource(352, 288, -1, -1));
        UniRef<PacketSink> listener = UniRef<PacketSink>::adopt(new PacketSink);
        // The listener is there to show that a byte stream is not diverted to it as packets.
        // encode still returns the two pictures it coded, so its return value does not say that
        // any output was delivered.
        UniRef<EncoderH263DR> e = UniRef<EncoderH263DR>::adopt(
            new EncoderH263DR(source.get(), nullptr, listener.get(), p));
        EXPECT_EQ(e->encode(2), 2);
        EXPECT_TRUE(listener->packets.empty());
    }
    // RTP: the source's end finishes the picture under way (its marker), then stops.
    {
        EncoderVideoParamsH263 p = baseParams();
        // Four frames at two ticks a picture feed exactly two pictures; the end is met while the
        // third is being started.
        UniRef<FlatSource> source = UniRef<FlatSource>::adopt(new FlatSource(352, 288, -1, 4));
        UniRef<PacketSink> listener = UniRef<PacketSink>::adopt(new PacketSink);
        UniRef<EncoderH263DR> e = UniRef<EncoderH263DR>::adopt(
            new EncoderH263DR(source.get(), nullptr, listener.get(), p));
        EXPECT_EQ(e->encode(-1), 3);  // two pictures read, the third ends the stream
        ASSERT_FALSE(listener->packets.empty());
        // The top bit of an RTP packet's second byte is the marker, set on the last packet of a
        // picture. Without it a receiver would not know that the final picture is complete.
        EXPECT_NE(listener->packets.back()[1] & 0x80, 0);
        // The end is remembered: a further call codes nothing and returns 0 instead of reading the
        // source again.
        EXPECT_EQ(e->encode(-1), 0);  // the stream has ended
    }
}

TEST(VideoEncoderH263, QuantiserTableAnnexesAndTimestamps) {
    struct Q {
        int bps, maxQ;
    };
    // Pairs of bitrates on either side of each step: a step's upper end still belongs to it, so
    // 70000 gives 30 and 70001 gives 28. The values do not run in one direction: they fall to 10
    // at 200000 and climb back to 20 above 600000, so the table cannot be replaced by a simple
    // formula.
    const Q table[] = {{64000, 30},  {70000, 30},  {70001, 28},  {80000, 28},  {80001, 20},
                       {100000, 20}, {100001, 10}, {200000, 10}, {200001, 11}, {250000, 11},
                       {300000, 11}, {300001, 12}, {600000, 12}, {600001, 20}};
    for (const Q& q : table) EXPECT_EQ(VideoEncoderH263::maxQuantizerFor(q.bps), q.maxQ) << q.bps;

    FakeOwner owner;
    // The owner's offset is added to each outgoing time stamp, which is why the packets below are
    // expected from 1000 on.
    owner.offset = 1000;
    {
        UniRef<VideoEncoderH263> fe = UniRef<VideoEncoderH263>::adopt(
            new VideoEncoderH263(&owner, nullptr, 64000, 352, 288, 15.0, nullptr));
        const EncoderVideoParamsH263& p = fe->getParams();
        // value5 holds three pairs of lower and upper bound, and the front-end writes the same
        // range, 1 to 30 for 64000, into each of them.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.value5[2 * i], 1);
            EXPECT_EQ(p.value5[2 * i + 1], 30);
        }
        EXPECT_EQ(p.lowBitrate, 1);
        EXPECT_EQ(p.maxPacketSize, 1250);
        EXPECT_EQ(fe->getPayloadFormat(), 2190);
        EXPECT_EQ(fe->h263()->kit()->QuantMin(), 1);
        EXPECT_EQ(fe->h263()->kit()->TargetSkipRate(), 2);
        fe->setBitrate(64000);
        EXPECT_EQ(fe->h263()->kit()->QuantMin(), 1);
        EXPECT_EQ(fe->h263()->kit()->QuantMax(), 30);
        // The front-end's encoder is clock-paced: the range's kind 0 sets the
        // default intra quantiser to the range's lower end.
        fe->setBitrate(40000);
        EXPECT_EQ(VideoEncoderH263::minQuantizerFor(40000), 10);
        EXPECT_EQ(fe->h263()->kit()->DefaultIntraQuant(), 10);
        // At this rate the range's lower end is back at 1, so the default intra quantiser has to
        // come down from the 10 set just before.
        fe->setBitrate(250000);
        EXPECT_EQ(fe->h263()->kit()->DefaultIntraQuant(), 1);
        EXPECT_EQ(fe->h263()->kit()->Bitrate(), 250000);
        EXPECT_DOUBLE_EQ(fe->applyFrameRate(10.0), 10.0);
        EXPECT_EQ(fe->h263()->kit()->TargetSkipRate(), 3);

        // Time stamps start at 0 (before the owner's offset).
        std::vector<uint8_t> a(20, 0);
        std::vector<uint8_t> b(20, 0);
        // 0x80 is the first byte of an RTP header of version 2 with no padding, extension or
        // contributing sources.
        a[0] = b[0] = 0x80;
        const uint32_t t0 = 0xFFFFF000u;
        const uint32_t t1 = t0 + 3003;  // wraps
        // Writes the time stamp into bytes 4 to 7 of the RTP header, most significant byte first:
        // k = 0 takes the top eight bits by shifting 24, k = 3 the lowest by shifting 0.
        for (int k = 0; k < 4; ++k) {
            a[4 + k] = static_cast<uint8_t>(t0 >> (24 - 8 * k));
            b[4 + k] = static_cast<uint8_t>(t1 >> (24 - 8 * k));
        }
        fe->sendRtpPacket(a.data(), 20);
        fe->sendRtpPacket(b.data(), 20);
        auto sent = owner.takePackets();
        ASSERT_EQ(sent.size(), 2u);
        // The first packet's own time stamp becomes the zero point, whatever its value: it leaves
        // as 0 + 1000, and the second, 3003 ticks later, as 4003.
        EXPECT_EQ(sent[0].timestamp, 1000u);
        EXPECT_EQ(sent[1].timestamp, 4003u);
        fe->stop();
    }
    struct Cap {
        const char* name;
        int level;
        bool d, e, j, s, t;
        int format, range;
        const char* annexes;
    };
    // The level picks the mode: 1 gives RFC 2190 and allows only D and E, so the J, S and T
    // offered in the first row are dropped; 2 gives the 2429 format, where J, S and T are allowed
    // and E is not. The search range is 30 with annex D and 16 without it.
    const Cap caps[] = {
        {"H.263 with D and E", 1, true, true, true, true, true, 2190, 30, "DE"},
        {"H.263+ offering E", 2, false, true, true, true, true, 2429, 16, "JST"},
        {"H.263+ with D", 2, true, false, false, false, false, 2429, 30, "D"},
    };
    for (const Cap& c : caps) {
        SCOPED_TRACE(c.name);
        // Captured from before the front-end exists, since the choice of annexes, and its log
        // line, is made while it is constructed.
        LogCapture log("VideoEncoderH263", UniLogger::LEVEL_DEBUG);
        UniRef<CapabilityVideoH263> capRef =
            UniRef<CapabilityVideoH263>::adopt(new CapabilityVideoH263());
        CapabilityVideoH263* cap = capRef.get();
        cap->setH263Level(c.level);
        cap->setOption(CapabilityVideoH263::OPT_UNRESTRICTED_VECTOR, c.d);
        cap->setOption(CapabilityVideoH263::OPT_ARITHMETIC_CODING, c.e);
        cap->setOption(CapabilityVideoH263::OPT_DEBLOCKING_FILTER, c.j);
        cap->setOption(CapabilityVideoH263::OPT_ALTERNATE_INTER_VLC, c.s);
        cap->setOption(CapabilityVideoH263::OPT_MODIFIED_QUANTIZATION, c.t);
        UniRef<VideoEncoderH263> fe = UniRef<VideoEncoderH263>::adopt(
            new VideoEncoderH263(&owner, nullptr, 384000, 352, 288, 15.0, cap));
        EXPECT_EQ(fe->getPayloadFormat(), c.format);
        EXPECT_EQ(fe->getParams().motionSearchRange, c.range);
        EXPECT_EQ(std::string(fe->getParams().getAnnexesString().c_str()), c.annexes);
        EXPECT_EQ(fe->h263()->kit()->Annexes(), c.annexes);
        if (c.level >= 2 && c.e) {
            EXPECT_TRUE(log.has("DISABLING Annex-E (\"arithmeticCoding\") cause: H.263+ mode"));
        }
        fe->stop();
    }
}

// Runs the front-end on its thread (with the test clocks) over a moving pattern.
std::vector<SentPacket> runH263FrontEnd(Capability* cap, int frames, int* pictures) {
    // Declared before the front-end, so it is still alive when the front-end is destroyed.
    FakeOwner owner;
    owner.offset = 5000;
    // The kit's clock is replaced before the encoder is made and put back only after the thread
    // has stopped and the encoder is gone, so no picture is timed partly by one clock and partly
    // by the other. The replacement is global to the kit and would otherwise leak into later
    // tests.
    dr::SetKitClockForTest(&h263TestClock);
    UniRef<PatternSource> source =
        UniRef<PatternSource>::adopt(new PatternSource(352, 288, frames));
    auto fe = UniRef<VideoEncoderH263>::adopt(
        new VideoEncoderH263(&owner, source.get(), 384000, 352, 288, 15.0, cap));
    fe->setClockForTest(&h263TestClock, &h263TestSleep);
    fe->setFrameSize(352, 288);
    fe->startThread();
    // Waits for the source to hand out its last frame, but for no more than about 6 seconds (3000
    // times 2 ms), so a stuck encoder fails the caller's checks instead of hanging the test.
    for (int i = 0; i < 3000 && source->delivered() < frames; ++i) UniThread::sleepMs(2);
    fe->stop();
    fe.reset();
    dr::SetKitClockForTest(nullptr);
    std::vector<SentPacket> packets = owner.takePackets();
    *pictures = 0;
    // The marker is set once a picture, on its last packet, so counting markers counts finished
    // pictures.
    for (const SentPacket& p : packets) *pictures += p.marker ? 1 : 0;
    return packets;
}

// Frame skipping and pacing leave it open which source frame a picture was coded from, so the
// picture is compared with up to eight patterns, near - 3 to near + 4, and the best match counts.
// For near = 5 these are 2 to 9; for near = 1 the range is cut to 0 to 5.
double bestPatternPsnr(const uint8_t* picture, int near) {
    std::vector<uint8_t> ref(352 * 288 * 3 / 2);
    double best = 0;
    for (int n = std::max(0, near - 3); n <= near + 4; ++n) {
        PatternSource::pattern(n, 352, 288, ref.data());
        best = std::max(best, video_test::psnr(picture, ref.data(), 352 * 288));
    }
    return best;
}

// ffmpeg as the receiver of our RTP (RFC 2190 and RFC 4629) over loopback,
// and our decoder on the same packets.
TEST(VideoEncoderH263, StreamsPlayInFfmpegFromRtpAndInOurDecoder) {
    ScratchFolder folder;
    struct Case {
        const char* name;
        int level;
        int payloadType;
        const char* rtpmap;
        dr::H263Depacketizer::Format format;
    };
    const Case cases[] = {{"rfc2190", 1, 34, "H263/90000", dr::H263Depacketizer::RFC2190},
                          {"rfc4629", 2, 96, "H263-1998/90000", dr::H263Depacketizer::RFC4629}};
    const int frames = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ffmpeg from an SDP file over UDP, started first so that it gets ready
        // while the front-end codes.
        // ffmpeg binds the RTP port and the next one (RTCP).
        const int port = loopback_test::freeLoopbackPorts(2);
        ASSERT_GT(port, 0);
        const std::string sdp = folder / (std::string(c.name) + ".sdp");
        const std::string yuv = folder / (std::string(c.name) + ".yuv");
        const int wanted = frames - 2;  // ffmpeg stops there, never waiting for more
        const std::string cmd = video_test::ffmpegRtpPlayCommand(
            sdp, port, c.payloadType, c.rtpmap, wanted, yuv, folder / "ffmpeg.log");
        // Runs ffmpeg beside the test; its output goes to the files in the scratch folder. The
        // matching pclose waits for it to end.
        FILE* ff = ::popen(cmd.c_str(), "r");
        ASSERT_NE(ff, nullptr);
        UniRef<CapabilityVideoH263> cap =
            UniRef<CapabilityVideoH263>::adopt(new CapabilityVideoH263());
        cap->setH263Level(c.level);
        cap->setPayloadType(c.payloadType);
        int pictures = 0;
        const std::vector<SentPacket> packets = runH263FrontEnd(cap.get(), frames, &pictures);
        ASSERT_GE(pictures, frames - 1);
        // Time stamps from 0 (plus the owner's offset), two ticks of 3003 a picture.
        EXPECT_EQ(packets.front().timestamp, 5000u);
        // Every stamp must lie a whole number of 3003-tick steps from the start; 3003 ticks of the
        // 90000 Hz clock are one period of 29.97 Hz. The size limit is the 12-byte RTP header plus
        // the front-end's maximum payload of 1250.
        for (const SentPacket& p : packets) {
            EXPECT_EQ((p.timestamp - 5000u) % 3003u, 0u);
            EXPECT_LE(p.bytes.size(), 12u + 1250u);
            EXPECT_EQ(p.payloadType, c.payloadType);
        }

        // Ours.
        dr::H263Depacketizer d(c.format);
        for (const SentPacket& p : packets) d.push(p.bytes.data(), p.bytes.size());
        // No further packet follows to show that the last picture is complete, so the depacketizer
        // is told before the stream is taken.
        d.flush();
        const std::vector<uint8_t> stream = d.take();
        UniRef<video_test::ChunkReader> reader = UniRef<video_test::ChunkReader>::adopt(
            new video_test::ChunkReader(std::string(stream.begin(), stream.end())));
        UniRef<DecoderH263DR> decoder =
            UniRef<DecoderH263DR>::adopt(new DecoderH263DR(reader.get()));
        std::vector<uint8_t> picture(352 * 288 * 3 / 2);
        int n = 0;
        double worstOurs = 99;
        while (decoder->getFrame(picture.data(), 16) == 1) {
            // The first picture is the encoder's black start frame.
            if (n > 1) worstOurs = std::min(worstOurs, bestPatternPsnr(picture.data(), n - 1));
            ++n;
        }
        // Also guards the PSNR check: with no pictures decoded, worstOurs would stay at its
        // starting value of 99 and pass.
        EXPECT_EQ(n, pictures);
        EXPECT_GE(worstOurs, 30.0);
        EXPECT_EQ(decoder->isExtendedPictureType(), c.level >= 2);
        RecordProperty(std::string("psnr_ours_") + c.name, std::to_string(worstOurs));

        // UDP packets sent before ffmpeg has bound its port would simply be lost, and with them
        // the first picture that the others build on. The wait is limited to about 10 seconds.
        for (int i = 0; i < 1000 && !video_test::udpPortBound(port); ++i) UniThread::sleepMs(10);
        ASSERT_TRUE(video_test::udpPortBound(port));
        video_test::UdpForward udp(port);
        uint32_t ts = packets.front().timestamp;
        for (const SentPacket& p : packets) {
            // A new time stamp means a new picture. The short pause between pictures keeps the
            // whole stream from arriving as a single burst, which could overflow the receiver's
            // socket buffer.
            if (p.timestamp != ts) {
                UniThread::sleepMs(10);
                ts = p.timestamp;
            }
            udp.send(p.bytes);
        }
        ::pclose(ff);
        // Read only after pclose, when ffmpeg has ended and its output file is complete.
        const std::string out = test_files::readFile(yuv);
        const size_t size = 352 * 288 * 3 / 2;
        // Whole pictures only: each takes 152064 bytes and the division drops any incomplete
        // remainder.
        const int got = static_cast<int>(out.size() / size);
        EXPECT_EQ(got, wanted) << test_files::readFile(folder / "ffmpeg.log");
        double worst = 99;
        // Starts at 2 and uses i - 1 for the same reason as with our own decoder above.
        for (int i = 2; i < got; ++i) {
            worst = std::min(
                worst,
                bestPatternPsnr(reinterpret_cast<const uint8_t*>(out.data()) + i * size, i - 1));
        }
        EXPECT_GE(worst, 30.0);
        RecordProperty(std::string("psnr_ffmpeg_") + c.name, std::to_string(worst));
    }
}

// An H.263 stream coded by ffmpeg together with ffmpeg's own decoding of it. Both are empty when
// the coding failed, so callers check the stream before using either.
struct FfH263Clip {
    std::string stream;
    std::string reference;
};

FfH263Clip makeFfH263(const ScratchFolder& folder, const std::string& name,
                      const std::string& options) {
    const std::string bits = folder / (name + ".263");
    int status = 0;
    // Six pictures of a generated test pattern, written as a bare H.263 stream, so the test needs
    // no media file.
    video_test::runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=15 "
        "-frames:v 6 -pix_fmt yuv420p " +
            options + " -f h263 " + bits,
        &status);
    if (status != 0) return {};
    return {test_files::readFile(bits), video_test::referenceYuv(bits, folder / (name + ".yuv"))};
}

TEST(DecoderH263DR, FfmpegStreamsDecodeExactlyAsInFfmpeg) {
    // The h263 case covers baseline pictures, whose temporal reference has 8 bits (period 256);
    // the h263p case covers extended ones with a custom clock and 10 bits (period 1024).
    ScratchFolder folder;
    struct Case {
        const char* name;
        const char* options;
        int firstType;
        bool plus;
        double rate;
        int period;
    };
    // ffmpeg's h263p codes 15 frames a second with a custom picture clock
    // (and so the extended temporal reference); baseline keeps 29.97.
    const Case cases[] = {
        {"h263", "-c:v h263 -b:v 384k", 1, false, 30000.0 / 1001.0, 256},
        {"h263p", "-c:v h263p -b:v 384k -umv 1 -aiv 1 -flags +aic+loop", 2, true, 15.0, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FfH263Clip clip = makeFfH263(folder, c.name, c.options);
        ASSERT_FALSE(clip.stream.empty());
        const size_t size = 352 * 288 * 3 / 2;
        // Stops the test if the reference is short: the memcmp calls below read six full pictures
        // from it.
        ASSERT_EQ(clip.reference.size(), 6 * size);
        UniRef<video_test::ChunkReader> reader =
            UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(clip.stream));
        UniRef<DecoderH263DR> d = UniRef<DecoderH263DR>::adopt(new DecoderH263DR(reader.get()));
        // The size query decodes the first picture and keeps it for getFrame.
        EXPECT_EQ(d->getWidth(), 352);
        EXPECT_EQ(d->getHeight(), 288);
        // The picture decoded for the size query is buffered, not yet delivered, so it does not
        // count. The first getFrame must return that very picture, which the comparison with
        // reference picture 0 proves.
        EXPECT_EQ(d->getFramesDecoded(), 0);
        EXPECT_NEAR(d->getFrameRate(), c.rate, 1e-4);
        std::vector<uint8_t> picture(size);
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(d->getFrame(picture.data(), 16), 1) << i;
            // Compares luma and chroma byte for byte. Any deviation would carry over into the
            // pictures predicted from this one, so there is no tolerance.
            EXPECT_EQ(std::memcmp(picture.data(), clip.reference.data() + i * size, size), 0) << i;
            if (i == 0) {
                EXPECT_EQ(d->getLastFrameType(), c.firstType);
                EXPECT_EQ(d->getTemporalReferencePeriod(), c.period);
                EXPECT_NEAR(d->getFrameDuration(), 1000.0 / c.rate, 1e-6);
                EXPECT_EQ(d->isExtendedPictureType(), c.plus);
            } else {
                EXPECT_EQ(d->getLastFrameType(), c.plus ? 32 : 8);
            }
            EXPECT_EQ(d->errorFlags, 0u);
        }
        // Only the listed bits are compared, so further annex bits would not fail the test.
        if (c.plus) {
            // Annexes the pictures used: D, I, J, S and T (libavcodec adds T to I).
            EXPECT_EQ(d->getAnnexes() & ((1 << 3) | (1 << 8) | (1 << 9) | (1 << 18) | (1 << 19)),
                      (1 << 3) | (1 << 8) | (1 << 9) | (1 << 18) | (1 << 19));
        }
        EXPECT_EQ(d->getFramesDecoded(), 6);
        EXPECT_EQ(d->getFrame(picture.data(), 16), -1);
        // At the end of the stream the type is reset to -1 instead of staying that of the last
        // picture.
        EXPECT_EQ(d->getLastFrameType(), -1);
    }
}

TEST(DecoderH263DR, TimingErrorsAndCopies) {
    ScratchFolder folder;
    const FfH263Clip clip = makeFfH263(folder, "timing", "-c:v h263 -b:v 384k");
    ASSERT_FALSE(clip.stream.empty());
    // Temporal references 250, 254, 2: 4 and 4 ticks apart (period 256).
    std::string stream = clip.stream;
    const int trs[] = {250, 254, 2};
    int picture = 0;
    std::string cut;
    // The bound i + 3 keeps the two bytes rewritten below inside the stream.
    for (size_t i = 0; i + 3 < stream.size() && picture < 4; ++i) {
        if (dr::isH263PictureStart(reinterpret_cast<const uint8_t*>(stream.data()) + i,
                                   stream.size() - i)) {
            // The fourth picture start is where the stream is cut, leaving exactly three pictures.
            // Leaving the loop here also keeps the index within the three entries of trs.
            if (picture == 3) {
                cut = stream.substr(0, i);
                break;
            }
            const unsigned tr = static_cast<unsigned>(trs[picture++]);
            // The start code fills 22 bits, so the 8-bit temporal reference has its top two bits
            // at the end of byte 2 and its other six at the top of byte 3. For 250 (11111010) byte
            // 2 ends in 11 and byte 3 becomes 0xE8 plus its two old low bits, which belong to the
            // next header field and must stay.
            stream[i + 2] = static_cast<char>((stream[i + 2] & 0xFC) | (tr >> 6));
            stream[i + 3] = static_cast<char>((stream[i + 3] & 0x03) | ((tr & 0x3F) << 2));
        }
    }
    ASSERT_FALSE(cut.empty());
    UniRef<video_test::ChunkReader> reader =
        UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(cut));
    UniRef<DecoderH263DR> d = UniRef<DecoderH263DR>::adopt(new DecoderH263DR(reader.get()));
    // The period is known only from a decoded picture header, so it is 0 before the first one.
    EXPECT_EQ(d->getTemporalReferencePeriod(), 0);
    const size_t size = 352 * 288 * 3 / 2;
    // Filled with a known byte, so that any write by the RGB32 call shows up.
    std::vector<uint8_t> buffer(size, 0x5A);
    // RGB32 is not copied, the picture still counts.
    EXPECT_EQ(d->getFrame(buffer.data(), 8), 1);
    EXPECT_EQ(buffer, std::vector<uint8_t>(size, 0x5A));
    EXPECT_FALSE(d->copyCurrentPicture(buffer.data(), 8));
    // The decoded picture stays in the decoder after getFrame and can still be copied out in a
    // supported format.
    EXPECT_TRUE(d->copyCurrentPicture(buffer.data(), 16));
    EXPECT_EQ(std::memcmp(buffer.data(), clip.reference.data(), size), 0);
    EXPECT_EQ(d->getTemporalReference(), 250);
    // Presentation time is counted from the first picture, so it starts at 0 even though the
    // temporal reference starts at 250.
    EXPECT_EQ(d->getPresentationTime(), 0);
    // A null buffer moves on by one picture without copying it.
    EXPECT_EQ(d->getFrame(nullptr, 16), 1);
    EXPECT_EQ(d->getFrame(nullptr, 16), 1);
    EXPECT_EQ(d->getTemporalReference(), 2);
    EXPECT_NEAR(d->getFrameDuration(), 1001.0 / 30.0, 1e-9);
    // The second step crosses the wrap: 2 - 254 modulo 256 is 4, so with the first step of 4 the
    // total is 8 ticks of about 33.37 ms, or 266.9, which is cut to 266. Without the modulo, time
    // would run backwards here.
    EXPECT_EQ(d->getPresentationTime(), static_cast<long>(8 * 1001.0 / 30.0));
    EXPECT_EQ(d->getTimestamp(), static_cast<uint32_t>(8 * 1001.0 / 30.0));
    EXPECT_EQ(d->getFrame(nullptr, 16), -1);

    // The x-ray overlay draws the macroblock edges on the copy.
    UniRef<video_test::ChunkReader> again =
        UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(cut));
    UniRef<DecoderH263DR> x = UniRef<DecoderH263DR>::adopt(new DecoderH263DR(again.get()));
    x->setXRayMode1(true);
    ASSERT_EQ(x->getFrame(buffer.data(), 16), 1);
    // Row 17 lies inside the second row of macroblocks, off any horizontal edge, so a value of 235
    // in each 16th column can only come from the vertical edges.
    for (int col = 0; col < 352; col += 16)
        EXPECT_EQ(buffer[static_cast<size_t>(17 * 352 + col)], 235);

    // Results and names.
    EXPECT_EQ(DecoderH263DR::mapKitResult(dr::kDecEndOfInput), -1);
    EXPECT_EQ(DecoderH263DR::mapKitResult(dr::kDecNoPicture), -7);
    EXPECT_EQ(DecoderH263DR::mapKitResult(dr::kDecNoMemory), -2);
    EXPECT_EQ(DecoderH263DR::mapKitResult(0), 1);
    struct Name {
        int code;
        const char* text;
    };
    // A code without a name of its own, such as 3, gives "?" rather than a null pointer.
    for (const Name n : {Name{2048, "ERR_MQUANT"}, Name{3, "?"}, Name{0, "OK"},
                         Name{268435456, "ERR_GOB_LOST"}, Name{4194304, "ERR_STREAM"}})
        EXPECT_STREQ(DecoderH263DR::getErrorText(n.code), n.text) << n.code;
    EXPECT_EQ(d->getSupportedAnnexes(), 820028);
    EXPECT_EQ(d->getSupportedPixelFormats(), 31);

    // Bytes that are no picture: no frame, the header error named.
    const std::string junk = std::string("\x00\x00\x80", 3) + std::string(40, '\x7F');
    UniRef<video_test::ChunkReader> bad =
        UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(junk));
    UniRef<DecoderH263DR> b = UniRef<DecoderH263DR>::adopt(new DecoderH263DR(bad.get()));
    const int r = b->getFrame(buffer.data(), 16);
    // Either result is accepted, no picture or end of input; what matters is that the bytes are
    // not reported as a picture.
    EXPECT_TRUE(r == -7 || r == -1) << r;
    // A first picture that cannot be decoded leaves the size at 704 x 576.
    UniRef<video_test::ChunkReader> none =
        UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(junk));
    LogCapture log("Decoder.H263", UniLogger::LEVEL_DEBUG);
    UniRef<DecoderH263DR> n = UniRef<DecoderH263DR>::adopt(new DecoderH263DR(none.get()));
    // Asking for the width is what triggers decoding the first picture. Its failure has to leave
    // the default size usable and be logged, since a getter has no other way to report it.
    EXPECT_EQ(n->getWidth(), 704);
    EXPECT_EQ(n->getHeight(), 576);
    EXPECT_TRUE(log.has("Error buffering first frame."));
}

}  // namespace h263_test
