// The probe's measure of the pictures a call decodes against the pattern
// frames they were coded from.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ProbeVideo.h"
#include "video/frame/UniImgBuffer.h"

namespace callprobe_video_figures_test {

using callprobe::PatternPlace;

// Frame n of the 640 x 360 pattern placed into a w x h picture as place
// says (the luma of what the place draws, mid-grey around it).
UniImgBuffer* placedFrame(unsigned n, int w, int h, const PatternPlace& place) {
    auto* picture = new UniImgBuffer(w, h, PIXEL_FORMAT_I420);
    uint8_t* luma = picture->getData();
    std::memset(luma, 128, static_cast<size_t>(w) * h * 3 / 2);
    std::vector<uint8_t> scaled;
    callprobe::scaledPatternLuma(n, callprobe::kSendVideoWidth, callprobe::kSendVideoHeight, place,
                                 &scaled);
    for (int y = 0; y < place.drawHeight; ++y) {
        std::memcpy(
            luma + static_cast<size_t>(place.dstY + y) * w + place.dstX,
            scaled.data() + static_cast<size_t>(place.srcY + y) * place.scaledWidth + place.srcX,
            static_cast<size_t>(place.drawWidth));
    }
    return picture;
}

// The place of the first picture of a size is not kept for pictures that
// measure below the bar against it: a stream whose first picture came
// stretched and whose others came fitted is measured at their quality.
TEST(CallprobeVideoFigures, APlaceThatMeasuresBelowTheBarIsTriedTheOtherWay) {
    const int w = 432;
    const int h = 240;
    const PatternPlace stretched = callprobe::placePattern(
        callprobe::kSendVideoWidth, callprobe::kSendVideoHeight, w, h, false);
    const PatternPlace fitted = callprobe::placePattern(callprobe::kSendVideoWidth,
                                                        callprobe::kSendVideoHeight, w, h, true);
    // Nearly the camera's shape: the two places differ by a few columns.
    ASSERT_TRUE(stretched.dstX != fitted.dstX || stretched.scaledWidth != fitted.scaledWidth);
    callprobe::VideoChoices choices;
    callprobe::ProbeVideoFigures figures("bob", choices, false);
    constexpr int kPictures = 20;
    for (int i = 0; i < kPictures; ++i) {
        UniImgBuffer* picture =
            placedFrame(static_cast<unsigned>(10 + i), w, h, i == 0 ? stretched : fitted);
        figures.decoded(false, i == 0, w, h, picture);
        picture->release();
    }
    const callprobe::VideoReport report = figures.report();
    EXPECT_EQ(report.framesMatched, kPictures);
    // Each picture is its frame exactly, however placed; measured the other
    // way one comes out near 22 dB.
    EXPECT_GT(report.meanPsnrDb, 40.0);
}

}  // namespace callprobe_video_figures_test
