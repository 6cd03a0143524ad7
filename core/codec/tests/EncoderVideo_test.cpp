/*
 * Checks how a video encoder holds its frame source and how encoder parameters turn into levels
 * and annex strings. The two stubs only fill in what the abstract classes demand; setSource(),
 * getSource() and the reference handling under test belong to the base class. The parameter tests
 * need no encoder: they set fields on a parameter object and read back the derived value.
 */
#include <gtest/gtest.h>

#include "codec/video/EncoderVideo.h"
#include "codec/video/EncoderVideoParams.h"
#include "codec/video/FrameProducer.h"

namespace {

// Delivers no picture data. The tests look only at its reference count.
class StillProducer : public FrameProducer {
public:
    int getSupportedPixelFormats() override { return 1; }
    int getFrame(uint8_t*, int) override { return 1; }
    int getWidth() override { return 352; }
    int getHeight() override { return 288; }
};

class IdleEncoder : public EncoderVideo {
public:
    IdleEncoder() : EncoderVideo(CLASS_H264) {}
    const char* getImplementationName() override { return "Test"; }
    int getSupportedAnnexes() override { return 0; }
    float getMaxFrameRate() override { return 30.0f; }
    int getMaxFrameSizeMB() override { return 3600; }
    int getMaxMBPerSecond() override { return 108000; }
    int getLastFrameType() override { return 0; }
    int encode(int) override { return 0; }
    bool stop() override { return true; }
    void requestIntra() override {}
    unsigned setBitrate(unsigned bps) override { return bps; }
    void setFrameRate(double) override {}
    bool setSize(int, int) override { return true; }
    bool getSize(int*, int*) override { return false; }
    void setMotionSearchRange(int) override {}
    int getMotionSearchRange() override { return 16; }
    int getMaxMotionSearchRange() override { return 64; }
    bool setQuantizer(int, int, int) override { return false; }
};

TEST(EncoderVideo, SourceIsHeldWithAReference) {
    IdleEncoder* encoder = new IdleEncoder;
    EXPECT_STREQ(encoder->getFullName().c_str(), "Encoder_H264_Test");
    EXPECT_EQ(encoder->getMediaType(), Codec::MEDIA_VIDEO);
    StillProducer* first = new StillProducer;
    StillProducer* second = new StillProducer;
    EXPECT_TRUE(encoder->setSource(first));
    // One reference from new, held by the test, and one taken by the encoder.
    EXPECT_EQ(first->getRefCount(), 2);
    // Null is refused and the current source stays, so this call cannot be used to detach a
    // source.
    EXPECT_FALSE(encoder->setSource(nullptr));
    EXPECT_EQ(encoder->getSource(), first);
    EXPECT_TRUE(encoder->setSource(second));
    // Replacing the source gives back the encoder's reference to the old one. The test's own
    // reference keeps the object alive to be asked.
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 2);
    // The encoder's end must drop its reference to the source. Reading the count afterwards is
    // valid only because the test still holds its own.
    encoder->release();
    EXPECT_EQ(second->getRefCount(), 1);
    first->release();
    second->release();
}

TEST(EncoderVideoParams, Defaults) {
    EncoderVideoParamsH264 params;
    EXPECT_EQ(params.frameRate, 30.0);
    // 352x288 is 22 x 18 = 396 macroblocks of 16x16.
    EXPECT_EQ(params.width, 352);
    EXPECT_EQ(params.height, 288);
    EXPECT_EQ(params.motionSearchRange, 16);
    EXPECT_EQ(params.maxPacketSize, 1300);
    EXPECT_EQ(params.getProfile(), 66);
    EXPECT_EQ(params.h264.levelIdc, 0);
    EXPECT_STREQ(params.h264.rateControlProfile.c_str(), "b2r28b0e30b1e30b3e30b4e30");
    EXPECT_EQ(params.h264.quantizerFactors[1], 0.68);
    EXPECT_EQ(params.h264.quantizerFactors[5], 0.65);
}

// Levels are written times ten, so 31 is level 3.1. Sizes are rounded up to whole macroblocks:
// 1080 lines make 68 rows, and 120 x 68 = 8160. A bit rate unit is 1200 bit/s, so 1500000 gives
// 1250. In the 640x480 row the three demands are 22, 30 and 32, and the bit rate decides. A bit
// rate of 0 puts no demand on the level.
TEST(EncoderVideoParams, H264LevelSelection) {
    const struct {
        int width, height;
        double fps;
        int bitrate;
        int level;
    } cases[] = {
        {1280, 720, 30.0, 1500000, 31},   // 3600 MBs -> 31, 108000 MB/s -> 31, 1250 units -> 20
        {352, 288, 30.0, 0, 13},          // 396 MBs -> 11, 11880 MB/s -> 13, no bit rate
        {176, 144, 15.0, 64000, 10},      // 99 MBs, 1485 MB/s and 53 units: all 10
        {1920, 1080, 30.0, 4000000, 40},  // 8160 MBs -> 40, 244800 MB/s -> 40
        {1920, 1080, 60.0, 0, 42},        // 489600 MB/s -> 42
        {640, 480, 30.0, 20000000, 32},   // 1200 MBs -> 22, 36000 MB/s -> 30, 16666 units -> 32
        {4096, 2304, 30.0, 0, 51},        // 36864 MBs -> 51
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EncoderVideoParamsH264 params;
        params.width = c.width;
        params.height = c.height;
        params.frameRate = c.fps;
        params.bitrate = c.bitrate;
        EXPECT_EQ(params.computeLevel(), c.level);
    }
}

TEST(EncoderVideoParams, H263Annexes) {
    EncoderVideoParamsH263 params;
    EXPECT_STREQ(params.getAnnexesString().c_str(), "");
    EXPECT_TRUE(params.setAnnex('j', true));
    EXPECT_TRUE(params.setAnnex('T', true));
    // Letters are stored without regard to case and listed in alphabetical order, whatever the
    // order of the calls.
    EXPECT_STREQ(params.getAnnexesString().c_str(), "JT");
    EXPECT_TRUE(params.isAnnexEnabled('J'));
    EXPECT_TRUE(params.isAnnexEnabled('t'));
    // An annex that cannot be set returns false and stays off.
    EXPECT_FALSE(params.setAnnex('K', true));
    EXPECT_FALSE(params.isAnnexEnabled('K'));
    // G is a value: switching it on keeps the value, off sets 1.
    EXPECT_TRUE(params.setAnnex('G', true));
    EXPECT_FALSE(params.isAnnexEnabled('G'));
    // Only a value other than 1 makes G count as enabled, so the field is assigned directly.
    params.annexG = 4;
    EXPECT_STREQ(params.getAnnexesString().c_str(), "GJT");
    EXPECT_TRUE(params.setAnnex('g', false));
    EXPECT_EQ(params.annexG, 1);
    params.setAnnex('D', true);
    params.setAnnex('S', true);
    // G is back at 1 and drops out of the list; S was set after T but comes before it.
    EXPECT_STREQ(params.getAnnexesString().c_str(), "DJST");
}

}  // namespace
