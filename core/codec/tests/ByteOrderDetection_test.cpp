#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "codec/DecoderAudioByteOrderDependent.h"
#include "testsupport/LogCapture.h"

namespace {

class StepClock : public MillisecondClock {
public:
    uint32_t nowMs() const override { return now.load(); }
    std::atomic<uint32_t> now{1000};
};

// Frames of one 16-bit word: a frame decodes when the byte it reads as the
// most significant one is below 0x80, so {0x10, 0x90} is a standard frame,
// {0x90, 0x10} a swapped one and {0x90, 0x90} bad in both orders.
class WordDecoder : public DecoderAudioByteOrderDependent {
public:
    explicit WordDecoder(MillisecondClock* clock)
        : DecoderAudioByteOrderDependent(CLASS_G7221C, clock) {}
    const char* getImplementationName() override { return "Test"; }
    int getSupportedAnnexes() override { return 4; }
    int getSampleRate() override { return 32000; }
    int getFrameSize(const uint8_t*) override { return 2; }
    int getDecodedFrameSize() override { return 2; }
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool) override {
        const uint8_t high = swapped_ ? frame[1] : frame[0];
        const uint8_t low = swapped_ ? frame[0] : frame[1];
        if (high >= 0x80) return ERROR_BAD_FRAME;
        pcm[0] = static_cast<int16_t>(high << 8 | low);
        return 2;
    }
    void setByteOrderSwapped(bool swapped) override { swapped_ = swapped; }
    bool isByteOrderSwapped() override { return swapped_; }

private:
    bool swapped_ = false;
};

const uint8_t kStandard[2] = {0x10, 0x90};
const uint8_t kSwapped[2] = {0x90, 0x10};
const uint8_t kBad[2] = {0x90, 0x90};

struct Detector {
    StepClock clock;
    WordDecoder* decoder = new WordDecoder(&clock);
    ~Detector() { decoder->release(); }
    // One frame, the clock 1 ms later; whether it switched.
    bool feed(const uint8_t* frame, bool* frameError = nullptr) {
        clock.now += 1;
        int16_t pcm = 0;
        bool error = false;
        const bool switched = decoder->decodeFrameDetectingByteOrder(frame, &pcm, &error);
        if (frameError != nullptr) *frameError = error;
        return switched;
    }
};

TEST(ByteOrderDetection, WrongOrderFromTheStartSwitchesAtTheSixthFrame) {
    LogCapture capture("Decoder.G7221C", UniLogger::LEVEL_DEBUG);
    Detector d;
    d.decoder->logTag = "peer";
    for (int frame = 1; frame <= 5; ++frame) {
        EXPECT_FALSE(d.feed(kSwapped)) << frame;
        EXPECT_EQ(d.decoder->getDetectedByteOrder(), -1);
    }
    EXPECT_EQ(capture.count("peer. Could swap but still waiting for filter threshold"), 5);
    EXPECT_TRUE(d.feed(kSwapped));
    EXPECT_TRUE(d.decoder->isByteOrderSwapped());
    EXPECT_EQ(d.decoder->getDetectedByteOrder(), 1);
    EXPECT_EQ(d.decoder->getSwitchCount(), 1);
    EXPECT_TRUE(
        capture.has("peer. Changing byte order to SWAPPED, next switch min wait in millis"));
    // The switching frame went to the caller's output in the new order.
    int16_t pcm = 0;
    EXPECT_FALSE(d.decoder->decodeFrameDetectingByteOrder(kSwapped, &pcm, nullptr));
    EXPECT_EQ(pcm, 0x1090);
}

TEST(ByteOrderDetection, HalfBadFramesNeverSwitch) {
    Detector d;
    for (int frame = 0; frame < 400; ++frame) {
        EXPECT_FALSE(d.feed(frame % 2 ? kStandard : kSwapped));
    }
    EXPECT_EQ(d.decoder->getSwitchCount(), 0);
    EXPECT_FALSE(d.decoder->isByteOrderSwapped());
}

TEST(ByteOrderDetection, SecondSwitchWaitsForTheNewMinimum) {
    Detector d;
    for (int frame = 0; frame < 6; ++frame) d.feed(kSwapped);
    ASSERT_EQ(d.decoder->getSwitchCount(), 1);
    const uint32_t firstSwitch = d.clock.now.load();
    // The far end changes its mind at once: every frame is wrong now.
    int frames = 0;
    while (!d.feed(kStandard)) {
        ASSERT_LT(++frames, 1000);
    }
    const uint32_t waited = d.clock.now.load() - firstSwitch;
    EXPECT_GT(waited, 200u);
    EXPECT_LE(waited, 501u);
    EXPECT_FALSE(d.decoder->isByteOrderSwapped());
    EXPECT_EQ(d.decoder->getSwitchCount(), 2);
}

TEST(ByteOrderDetection, FramesBadInBothOrdersAreFrameErrorsOnly) {
    Detector d;
    for (int frame = 0; frame < 100; ++frame) {
        bool frameError = false;
        EXPECT_FALSE(d.feed(kBad, &frameError));
        EXPECT_TRUE(frameError);
    }
    EXPECT_EQ(d.decoder->getFrameErrorCount(), 100);
    EXPECT_EQ(d.decoder->getSwitchCount(), 0);
    EXPECT_FALSE(d.decoder->isByteOrderSwapped());
    // They did not count against the order: a good stream stays as it is.
    bool frameError = true;
    EXPECT_FALSE(d.feed(kStandard, &frameError));
    EXPECT_FALSE(frameError);
}

TEST(ByteOrderDetection, OrderKnownAfterTheSixtyFifthFrame) {
    Detector d;
    for (int frame = 0; frame < 64; ++frame) d.feed(kStandard);
    EXPECT_EQ(d.decoder->getDetectedByteOrder(), -1);
    d.feed(kStandard);
    EXPECT_EQ(d.decoder->getDetectedByteOrder(), 0);
}

}  // namespace
