/*
 * Exercises the video send path from the thread pool up to the front-ends: how a picture is split
 * among threads, the encoder's QP, size and skip rules, and how a front-end builds its encoder,
 * fetches frames and stamps packets. Fakes stand in at both ends: PatternSource supplies computed
 * pictures and FakeOwner collects what would be sent. Pacing and waiting run on a hand-driven
 * clock in gClock and gSleeps, which the tests share, so a test that depends on exact times sets
 * them first. Where a front-end has an encoder, stop() comes before its last reference is dropped,
 * because the encoder holds the front-end until then.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/object/UniRef.h"
#include "capability/CapabilityVideoH264.h"
#include "log/json/JSON_object.h"
#include "platform/umc_h264/H264EncoderThreads.h"
#include "rtp/packet/PacketRtp.h"
#include "testsupport/LogCapture.h"
#include "video/encoder/EncoderH264IPP.h"
#include "video/encoder/VideoEncoderH264.h"
#include "video/image/FrameRescaler.h"
#include "video/tests/support/VideoSendFakes.h"

using video_send_test::FakeOwner;
using video_send_test::PatternSource;

namespace {

// ---- thread manager ----

TEST(H264EncoderThreadsTest, AuxThreadsForLoad) {
    struct Case {
        int bitRate, mbs, mode;
        double fps;
        int expect;
    };
    // The rows sit on the edges of the rule. At 1000000 bit/s 791 macroblocks get no helper and
    // 792 get one; 2000000 bit/s over 3600 macroblocks gives 7 helpers in mode 1 but 3 in mode 2.
    // The rows with mode 3, a zero bit rate or a zero frame rate give none.
    const Case cases[] = {
        {384000, 396, 1, 30, 0},   {2000000, 3600, 1, 30, 7}, {2000000, 3600, 2, 30, 3},
        {1000000, 3600, 1, 30, 7}, {360000, 3600, 2, 30, 1},  {480000, 3600, 2, 30, 3},
        {5000000, 8160, 3, 30, 0}, {0, 3600, 1, 30, 0},       {1000000, 3600, 1, 0, 0},
        {1000000, 791, 1, 30, 0},  {1000000, 792, 1, 30, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(umc::H264EncoderThreads::auxThreadsForLoad(c.bitRate, c.mbs, c.mode, c.fps),
                  c.expect)
            << c.bitRate << " " << c.mbs << " " << c.mode;
}

// Stands in for the real band coder and notes which macroblocks each call was given. Its two
// results are chosen so that their sums can be checked: r1 adds up to the macroblocks of the
// picture, r2 to the number of bands.
struct RecordingBands : umc::H264BandCoder {
    void codeBand(int band, int firstMb, int mbCount, bool, int* r1, int* r2) override {
        // Bands are coded on several threads at once, so the shared vector may only grow under the
        // lock.
        std::lock_guard<std::mutex> lock(mutex);
        bands.push_back({band, firstMb, mbCount});
        *r1 = mbCount;
        *r2 = 1;
    }
    std::mutex mutex;
    std::vector<std::vector<int>> bands;
};

TEST(H264EncoderThreadsTest, ConfigureAndBandSplit) {
    RecordingBands coder;
    umc::H264EncoderThreads threads(1);
    // The count passed to configure includes the calling thread, so one thread means no helper and
    // the capped answer of 32 means 31 helpers.
    EXPECT_EQ(threads.configure(1, &coder, false), 1);
    EXPECT_EQ(threads.getCreatedAux(), 0);
    EXPECT_EQ(threads.configure(40, &coder, false), 32);
    EXPECT_EQ(threads.getCreatedAux(), 31);
    // The threads in use have a lower cap than the threads created: asking for 40 gives 15 helpers
    // plus the caller, 16 in all. Asking for 0 still leaves the caller, as the next pair shows.
    threads.setUsedThreads(40);
    EXPECT_EQ(threads.getUsedAux(), 15);
    threads.setUsedThreads(0);
    EXPECT_EQ(threads.getUsedAux(), 0);
    EXPECT_EQ(threads.configure(4, &coder, false), 4);
    threads.setUsedThreads(4);
    int r1 = 0;
    int r2 = 0;
    // Each of the 4 threads gets 10 / 4 = 2 whole rows, 40 macroblocks, and the last band also
    // takes the 2 rows left over, 80 macroblocks from number 120. Both results are summed over the
    // bands: 40 + 40 + 40 + 80 = 200 and 4 times 1.
    threads.codePicture(10, 20, &r1, &r2);  // 10 rows of 20 macroblocks, u = 3
    EXPECT_EQ(r1, 200);
    EXPECT_EQ(r2, 4);
    EXPECT_EQ(threads.getThreadsThisPicture(), 4);
    // Read without the lock, which relies on codePicture returning only after the last band is
    // done. The bands arrive in whatever order the threads ran, hence the sort before comparing.
    std::vector<std::vector<int>> bands = coder.bands;
    std::sort(bands.begin(), bands.end());
    const std::vector<std::vector<int>> expect = {
        {0, 0, 40}, {1, 40, 40}, {2, 80, 40}, {3, 120, 80}};
    EXPECT_EQ(bands, expect);
    threads.updateUsedThreads(2000000, 3600, 30);
    EXPECT_EQ(threads.getUsedAux(), 3);  // never more than created
    threads.destroyAll();                // the waiting workers wake and end
    EXPECT_EQ(threads.getCreatedAux(), 0);
}

// ---- encoder rules ----

TEST(EncoderH264IPPTest, RetryQpAndSkipTables) {
    // Content mode 3, last 30, current 28, step 2, first oversize: 31, +2 for intra.
    EXPECT_EQ(EncoderH264IPP::retryQp(30, 28, 2, 1, 0, 3, false), 31);
    EXPECT_EQ(EncoderH264IPP::retryQp(30, 28, 2, 1, 0, 3, true), 33);
    // Only the fifth argument differs from the first call, and it raises the result from 31 to 33.
    EXPECT_EQ(EncoderH264IPP::retryQp(30, 28, 2, 1, 1, 3, false), 33);
    // 51 is the top of the H.264 QP range, so a last QP of 49 on an intra picture ends exactly at
    // the limit.
    EXPECT_EQ(EncoderH264IPP::retryQp(49, 20, 5, 2, 1, 2, true), 51);
    // The count fits a 30 fps input: 30 / 15 - 1 = 1 frame skipped after each one coded, 30 / 10 -
    // 1 = 2, and none at 30. With the flag set nothing is skipped, even at 10 fps.
    EXPECT_EQ(EncoderH264IPP::skipFramesFor(15, false), 1);
    EXPECT_EQ(EncoderH264IPP::skipFramesFor(30, false), 0);
    EXPECT_EQ(EncoderH264IPP::skipFramesFor(10, false), 2);
    EXPECT_EQ(EncoderH264IPP::skipFramesFor(10, true), 0);
}

// Fills the record through the front-end's own fillParams, at a fixed 30 fps, so the encoder tests
// start from the settings a real front-end would produce.
EncoderVideoParamsH264 paramsFor(int w, int h, int bps, bool presentation = false) {
    EncoderVideoParamsH264 p;
    VideoEncoderH264::fillParams(p, bps, w, h, 30.0, presentation, 0);
    return p;
}

TEST(EncoderH264IPPTest, SizeAndQpRules) {
    auto e = UniRef<EncoderH264IPP>::adopt(
        new EncoderH264IPP(paramsFor(640, 360, 600000), nullptr, nullptr, nullptr));
    ASSERT_TRUE(e->isInitialized());
    EXPECT_FALSE(e->setSize(1280, 720));  // above the constructed size
    EXPECT_FALSE(e->setSize(0, 360));
    int w = 0;
    int h = 0;
    EXPECT_TRUE(e->setSize(640, 360));  // same size: no change pending
    EXPECT_TRUE(e->getSize(&w, &h));
    EXPECT_EQ(w, 640);
    // Type 0 sets the range for the three picture types read back below, 1, 8 and 128, in one
    // call.
    EXPECT_TRUE(e->setQuantizer(0, 10, 35));
    EXPECT_EQ(e->getQpRange(1), std::make_pair(10, 35));
    EXPECT_EQ(e->getQpRange(8), std::make_pair(10, 35));
    EXPECT_EQ(e->getQpRange(128), std::make_pair(10, 35));
    // Each refused call breaks one rule: a minimum of 0 and a maximum of 52 lie just outside 1 to
    // 51, and 2 is not an accepted type. The macroblock range is stricter about the type, refusing
    // 1 but taking 8.
    EXPECT_FALSE(e->setQuantizer(8, 0, 35));
    EXPECT_FALSE(e->setQuantizer(8, 10, 52));
    EXPECT_FALSE(e->setQuantizer(2, 10, 35));
    EXPECT_FALSE(e->setMbQpRange(1, 10, 30));
    EXPECT_TRUE(e->setMbQpRange(8, 12, 30));
    EXPECT_EQ(e->getMotionSearchRange(), 8);
    EXPECT_FALSE(e->stop());  // not running
    e.reset();
}

// ---- front-end settings ----

TEST(VideoEncoderH264Test, RecordBySize) {
    struct Case {
        int w, h;
        bool presentation;
        int range, level, partition, mode;
    };
    // Without presentation the motion search narrows as the picture grows, from 32 at 176 x 144 to
    // 8 at 640 x 480, and only the two small sizes name a level. Presentation keeps the wide range
    // of 32 even at 1920 x 1080 and selects content mode 3.
    const Case cases[] = {
        {640, 480, false, 8, 0, 0, 1},
        {352, 288, false, 16, 13, 1, 1},
        {176, 144, false, 32, 13, 1, 1},
        {1920, 1080, true, 32, 0, 1, 3},
    };
    for (const Case& c : cases) {
        const EncoderVideoParamsH264 p = paramsFor(c.w, c.h, 500000, c.presentation);
        EXPECT_EQ(p.motionSearchRange, c.range) << c.w;
        EXPECT_EQ(p.h264.levelIdc, c.level) << c.w;
        EXPECT_EQ(p.h264.partitionLevel(), c.partition) << c.w;
        EXPECT_EQ(p.h264.contentMode, c.mode) << c.w;
        EXPECT_EQ(p.maxPacketSize, 1250);
        EXPECT_TRUE(p.flag0);
    }
}

TEST(VideoEncoderH264Test, BuiltForTheHighestRate) {
    FakeOwner owner;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(640, 360, 0));
    struct Case {
        int maxBitrate;
        int initial;
    };
    // With a maximum given, the encoder is built for 1024000 and then asked for the 256000 in use,
    // so the rate can rise later within what it was built for. A maximum of -1 means none is
    // known, and the requested rate serves for both.
    for (const Case c : {Case{1024000, 1024000}, Case{-1, 256000}}) {
        auto fe = UniRef<VideoEncoderH264>::adopt(new VideoEncoderH264(
            &owner, source.get(), 256000, 640, 360, 30.0, nullptr, c.maxBitrate));
        EXPECT_EQ(fe->getParams().bitrate, c.initial);
        ASSERT_NE(fe->getH264Encoder(), nullptr);
        EXPECT_EQ(fe->getH264Encoder()->getRequestedBitrate(), 256000);
        EXPECT_EQ(fe->getConfiguredWidth(), 640);
        fe->stop();
    }
    source.reset();
}

TEST(VideoEncoderH264Test, PacketizationModeOfTheRemote) {
    FakeOwner owner;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(320, 240, 0));
    auto cap = UniRef<CapabilityVideoH264>::adopt(new CapabilityVideoH264());
    struct Case {
        double ext;
        int pm;
    };
    // The digit after the point in 3984.x becomes the mode, so 3984.2 gives 2 and 3984.1 gives 1.
    // An owner that reports 0.0 leaves mode 0.
    for (const Case c : {Case{3984.2, 2}, Case{3984.1, 1}, Case{0.0, 0}}) {
        owner.extendedCap = c.ext;
        auto fe = UniRef<VideoEncoderH264>::adopt(
            new VideoEncoderH264(&owner, source.get(), 256000, 320, 240, 30.0, cap.get(), -1));
        EXPECT_EQ(fe->getRemotePacketizationMode(), c.pm);
        // The front-end shares the capability: one count for it, one for
        // the answer while it is held.
        EXPECT_EQ(cap->getRefCount(), 2);
        EXPECT_EQ(fe->getCapability(), cap.get());
        EXPECT_EQ(fe->getCapability()->getRefCount(), 3);
        // The reference returned by getCapability lives only to the end of its own statement, so
        // the count is back at 2 here; a 3 would mean a leaked reference.
        EXPECT_EQ(cap->getRefCount(), 2);
        fe->stop();  // the encoder holds the front-end until then
        fe.reset();
    }
    cap.reset();
    source.reset();
}

TEST(VideoEncoderH264Test, ApplySettingsCases) {
    FakeOwner owner;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(640, 360, 0));
    auto fe = UniRef<VideoEncoderH264>::adopt(
        new VideoEncoderH264(&owner, source.get(), 600000, 640, 360, 30.0, nullptr, -1));
    // Borrowed from the front-end, so it may only be used while fe is alive.
    EncoderH264IPP* e = fe->getH264Encoder();
    // The snapshot has to be taken before the first applySettings, since it is what the later call
    // feeds back to undo these changes.
    JSON_object before;
    fe->getSettings(&before);
    JSON_object o;
    ASSERT_TRUE(
        o.fromString(UniStr("{\"picIMinQ\": 20, \"numThreads\": 0, \"bitRate\": 400000,"
                            " \"frameSkipThresholdMicros\": 2500.7, \"enableFrameSkip\": false}")));
    fe->applySettings(&o);
    // A QP range is applied only as a pair, so picIMinQ alone leaves 1 to 51. Of the other values,
    // a thread count of 0 becomes 1 and the threshold 2500.7 loses its fraction.
    EXPECT_EQ(e->getQpRange(1), std::make_pair(1, 51));  // without picIMaxQ nothing changes
    EXPECT_EQ(e->getUsedThreads(), 1);
    EXPECT_EQ(e->getRequestedBitrate(), 400000);
    EXPECT_EQ(e->getFrameSkipThreshold(), 2500);
    EXPECT_FALSE(e->isFrameSkipEnabled());
    // Fed back, the settings leave the encoder as it was, except that
    // "fixedQuantI" -1 is a rejected intra range.
    fe->applySettings(&before);
    JSON_object after;
    fe->getSettings(&after);
    // 400000 was in force before the snapshot went back in, so 600000 proves that the restored
    // rate reached the encoder and not just that nothing changed.
    EXPECT_EQ(after.getInt(UniStr("bitRate")), 600000);
    EXPECT_EQ(after.getInt(UniStr("fixedQuantI")), -1);
    EXPECT_EQ(after.getInt(UniStr("frameSize")), 0);  // 640 x 360 is not in the table
    EXPECT_EQ(after.getInt(UniStr("picPMinQ")), before.getInt(UniStr("picPMinQ")));
    EXPECT_TRUE(after.getBool(UniStr("enableFrameSkip")));
    fe->stop();
    fe.reset();
    source.reset();
}

TEST(VideoEncoderVP8Test, UnlimitedRateIsCapped) {
    FakeOwner owner;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(320, 240, 0));
    auto fe = UniRef<VideoEncoderVP8>::adopt(
        new VideoEncoderVP8(&owner, source.get(), 0, 320, 240, 15.0, nullptr));
    // A bit rate of 0 asks for no limit and is replaced by this cap. The front-end is still usable
    // with no encoder behind it, which is why the pacing and frame tests below use it.
    EXPECT_EQ(fe->getParams().bitrate, 4096000);
    EXPECT_EQ(fe->getEncoder(), nullptr);
    EXPECT_DOUBLE_EQ(fe->getFrameDelay(), 1000.0 / 15.0);
    EXPECT_EQ(fe->getMaxWait(), 366);
    EXPECT_TRUE(fe->startThread());  // logs the missing encoder and ends
    fe->stop();
    fe.reset();
    source.reset();
}

// ---- front-end frame path ----

double gClock = 0.0;
// The waits asked for, in order, so that a test can check both how many there were and how long
// each was.
std::vector<int> gSleeps;
// The clock hook is a plain function and can carry no state of its own, so the time lives in
// gClock.
double testClock() {
    return gClock;
}
// Moves the clock instead of blocking. Without the advance, a loop that waits for time to pass
// would never see it pass.
void testSleep(int ms) {
    gSleeps.push_back(ms);
    gClock += ms;
}

TEST(VideoEncoderTest, PacingTable) {
    FakeOwner owner;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(320, 240, 0));
    auto fe = UniRef<VideoEncoderVP8>::adopt(
        new VideoEncoderVP8(&owner, source.get(), 500000, 320, 240, 30.0, nullptr));
    fe->setClockForTest(&testClock, &testSleep);
    // The schedule in numbers, with a frame delay of 33.3 ms: the first frame goes at 1000, the
    // second sleeps 33 ms to 1033. Adding 500 makes it 1533, about 466 ms behind the slot at
    // 1066.7, which is under a second and causes no reset. Adding 1200 makes it 2733, more than a
    // second behind, so the schedule starts again.
    gClock = 1000.0;
    gSleeps.clear();
    fe->paceFrame();  // first frame: no wait
    EXPECT_TRUE(gSleeps.empty());
    fe->paceFrame();  // one frame delay later
    ASSERT_EQ(gSleeps.size(), 1u);
    EXPECT_EQ(gSleeps[0], 33);
    gClock += 500.0;  // half a second late: sent at once, phase kept
    fe->paceFrame();
    EXPECT_EQ(fe->getLateResyncs(), 0);
    EXPECT_EQ(gSleeps.size(), 1u);
    gClock += 1200.0;  // more than a second late: schedule reset
    fe->paceFrame();
    EXPECT_EQ(fe->getLateResyncs(), 1);
    EXPECT_EQ(fe->getOnTimeFrames(), 0);
    EXPECT_TRUE(fe->hasFallenBehind(1));
    fe.reset();
    source.reset();
}

// 640 x 480 into 352 x 288: scaled to 384 x 288, 16 columns cut each side;
// 352 x 198: scaled to 512 x 288 and cut to the middle 352 columns.
TEST(VideoEncoderTest, FittingTable) {
    struct Case {
        int sw, sh, scaledW;
    };
    for (const Case c : {Case{640, 480, 384}, Case{352, 198, 512}, Case{320, 240, 384}}) {
        FakeOwner owner;
        auto source = UniRef<PatternSource>::adopt(new PatternSource(c.sw, c.sh, 0));
        auto fe = UniRef<VideoEncoderVP8>::adopt(
            new VideoEncoderVP8(&owner, source.get(), 500000, 352, 288, 30.0, nullptr));
        fe->setClockForTest(&testClock, &testSleep);
        // Room for the source picture and the fitted one together, each at 3/2 bytes per pixel:
        // for 640 x 480 that is 460800 + 152064 bytes. The fitted picture is read from the start
        // of the buffer.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.sw * c.sh * 3 / 2 + 352 * 288 * 3 / 2));
        ASSERT_EQ(fe->getFrame(buffer.data(), 16), 1);
        std::vector<uint8_t> src(static_cast<size_t>(c.sw * c.sh * 3 / 2));
        PatternSource::pattern(0, c.sw, c.sh, src.data());
        std::vector<uint8_t> scaled(static_cast<size_t>(c.scaledW * 288 * 3 / 2));
        ASSERT_TRUE(
            FrameRescaler::scale(src.data(), 16, c.sw, c.sh, scaled.data(), c.scaledW, 288, 1));
        // Half of the surplus width goes from each side: (384 - 352) / 2 = 16 columns, or (512 -
        // 352) / 2 = 80 for the wide source. The loops compare luma only, at sampled points that
        // include the first and last columns.
        const int cut = (c.scaledW - 352) / 2;
        for (int y = 0; y < 288; y += 37)
            for (int x = 0; x < 352; x += 13)
                ASSERT_EQ(buffer[static_cast<size_t>(y) * 352 + x],
                          scaled[static_cast<size_t>(y) * c.scaledW + x + cut])
                    << c.sw << "x" << c.sh << " at " << x << "," << y;
        EXPECT_EQ(fe->getFrame(buffer.data(), 32), -5);
        EXPECT_EQ(source->delivered(), 1);  // the wrong format never reached the source
        fe.reset();
        source.reset();
    }
}

// A source that knows its size only from its first frame (a line output
// before anything was composed): a dropped frame is no error, a real frame
// still is until the size is known.
struct SizeLaterSource : PatternSource {
    SizeLaterSource() : PatternSource(352, 288, 0) {}
    // Until known is set the size reads as 0 x 0, although the base class already has its 352 x
    // 288 picture. Setting the flag is thus the only thing that changes between the failing and
    // the succeeding call.
    int getWidth() override { return known ? PatternSource::getWidth() : 0; }
    int getHeight() override { return known ? PatternSource::getHeight() : 0; }
    bool known = false;
};

TEST(VideoEncoderTest, ADroppedFrameNeedsNoSourceSize) {
    FakeOwner owner;
    auto source = UniRef<SizeLaterSource>::adopt(new SizeLaterSource());
    auto fe = UniRef<VideoEncoderVP8>::adopt(
        new VideoEncoderVP8(&owner, source.get(), 500000, 352, 288, 30.0, nullptr));
    fe->setClockForTest(&testClock, &testSleep);
    std::vector<uint8_t> buffer(352 * 288 * 3 / 2);
    // A null buffer asks for a frame to be taken and dropped. Nothing has to be scaled, so the
    // missing size does not matter, while the same request with a buffer answers -4.
    EXPECT_EQ(fe->getFrame(nullptr, 16), 1);
    EXPECT_EQ(fe->getFrame(buffer.data(), 16), -4);
    source->known = true;
    EXPECT_EQ(fe->getFrame(buffer.data(), 16), 1);
    fe.reset();
    source.reset();
}

// A silent source is reported once and then at most once a second with a
// count, never every 10 ms.
struct LateSource : PatternSource {
    LateSource() : PatternSource(352, 288, 0) {}
    int getFrame(uint8_t* buffer, int format) override {
        // Answering 0 means no frame yet, which makes the front-end wait and ask again; after 250
        // such answers the real pattern frame comes.
        if (silentCalls > 0) {
            --silentCalls;
            return 0;
        }
        return PatternSource::getFrame(buffer, format);
    }
    int silentCalls = 250;  // 2.5 s of 10-ms waits
};

TEST(VideoEncoderTest, WaitingForTheSourceLogsSparingly) {
    LogCapture capture("VideoEncoderVP8", 3);
    FakeOwner owner;
    auto source = UniRef<LateSource>::adopt(new LateSource());
    auto fe = UniRef<VideoEncoderVP8>::adopt(
        new VideoEncoderVP8(&owner, source.get(), 500000, 352, 288, 30.0, nullptr));
    fe->setClockForTest(&testClock, &testSleep);
    // The 250 waits of 10 ms run from 0 to 2500 ms. The first line comes at 0 with no count, the
    // lines at 1000 and 2000 each cover 100 waits, and the last 50 waits add no line.
    gClock = 0.0;
    std::vector<uint8_t> buffer(352 * 288 * 3 / 2);
    EXPECT_EQ(fe->getFrame(buffer.data(), 16), 1);
    EXPECT_EQ(capture.count("awaiting for frame"), 3);  // at 0, 1 and 2 s
    EXPECT_EQ(capture.count("(100 waits)"), 2);
    fe.reset();
    source.reset();
}

TEST(VideoEncoderTest, SendStampsPayloadTypeAndOffset) {
    FakeOwner owner;
    owner.offset = 0xFFFFFFF0u;
    owner.failSends = true;  // logged; the answer stays 0
    auto cap = UniRef<CapabilityVideoH264>::adopt(new CapabilityVideoH264());
    cap->setPayloadType(96);
    auto fe = UniRef<VideoEncoderVP8>::adopt(
        new VideoEncoderVP8(&owner, nullptr, 500000, 352, 288, 30.0, cap.get()));
    // Marker set, payload type 0x22, sequence number 1 and timestamp 0x20. The marker must survive
    // while the type becomes 96, and 0x20 + 0xFFFFFFF0 leaves 0x10 in 32 bits.
    uint8_t packet[20] = {0x80, 0x80 | 0x22, 0, 1, 0, 0, 0, 0x20, 0, 0, 0, 0, 0x65};
    EXPECT_EQ(fe->sendRtpPacket(packet, 20), 0);
    auto sent = owner.takePackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].marker);
    EXPECT_EQ(sent[0].payloadType, 96);
    EXPECT_EQ(sent[0].timestamp, 0x10u);  // wrapped modulo 2^32
    EXPECT_EQ(PacketRtp::peekSequenceNumber(sent[0].bytes.data(), 20), 1) << "the codec's own";
    // The stream's count, where the owner keeps one, in place of the codec's.
    owner.nextSequence = 0xBEEF;
    // Carries the codec's number 2, which must not appear in the result once the owner supplies
    // 0xBEEF.
    uint8_t next[20] = {0x80, 0x22, 0, 2, 0, 0, 0, 0x20, 0, 0, 0, 0, 0x65};
    EXPECT_EQ(fe->sendRtpPacket(next, 20), 0);
    sent = owner.takePackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(PacketRtp::peekSequenceNumber(sent[0].bytes.data(), 20), 0xBEEF);
    EXPECT_EQ(sent[0].payloadType, 96);
    fe.reset();
    cap.reset();
}

}  // namespace
