// The recording overlay as the build makes it (scripts/make-resources.sh):
// read from the build's resources and drawn over a line's outgoing video
// while the line is recorded. Outside its dot and caption the overlay is
// transparent, so the far end keeps seeing the camera.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/file/ArcHandlerFileSys.h"
#include "media/tests/support/EngineFakes.h"

namespace {

using namespace engine_fakes;

constexpr int kW = 352;
constexpr int kH = 288;
// The camera's flat picture.
constexpr uint8_t kCameraY = 180;
constexpr uint8_t kNeutral = 128;

struct Probe {
    int y;
    int u;
    int v;
};

Probe probe(const std::vector<uint8_t>& frame, int x, int y) {
    const size_t luma = static_cast<size_t>(kW) * kH;
    const size_t chroma = static_cast<size_t>(y / 2) * (kW / 2) + static_cast<size_t>(x / 2);
    return {frame[static_cast<size_t>(y) * kW + static_cast<size_t>(x)], frame[luma + chroma],
            frame[luma + luma / 4 + chroma]};
}

std::vector<uint8_t> composedLineOutput(EngineVideo* engine) {
    UniRef<VideoComposer> out = engine->getComposer(VCOMP_LINE_0_OUT);
    std::vector<uint8_t> frame;
    if (const ComposedFrame composed = out->composeFrame()) {
        if (composed.width() == kW && composed.height() == kH)
            frame.assign(composed.data(), composed.data() + static_cast<size_t>(kW) * kH * 3 / 2);
    }
    return frame;
}

TEST(RecordingOverlayResource, TheBuiltOverlayIsDrawnOverTheRecordedLinesVideo) {
    TestOwner owner;
    EngineRef engine(owner, 1);
    engine->setComposerOutputSize(VCOMP_LINE_0_OUT, kW, kH);
    auto* capturer = new FakeCapturer(kW, kH, PIXEL_FORMAT_I420);
    ASSERT_TRUE(engine->setCapturer(capturer, VIDEO_SRC_CAM));
    std::vector<uint8_t> camera(static_cast<size_t>(kW) * kH * 3 / 2, kNeutral);
    std::fill(camera.begin(), camera.begin() + static_cast<size_t>(kW) * kH, kCameraY);
    capturer->deliver(camera);

    auto* archive = new ArcHandlerFileSys(UNI_RESOURCE_BUILD_DIR);
    ASSERT_TRUE(engine->loadSourceImage(VIDEO_SRC_RECORDING_OVERLAY, "slides/RecordingOverlay.bmp",
                                        archive));
    archive->release();
    {
        const UniRef<UniImgBuffer> overlay = engine->getSourceImage(VIDEO_SRC_RECORDING_OVERLAY);
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->width, kW);
        EXPECT_EQ(overlay->height, kH);
        // The bitmap's alpha became the picture's alpha plane.
        EXPECT_EQ(overlay->pixelFormat, PIXEL_FORMAT_I420A);
    }

    const struct {
        const char* where;
        int x;
        int y;
    } kDot{"the red dot", 30, 30}, kPlate{"the plate's corner", 13, 16},
        kMiddle{"the middle", kW / 2, kH / 2}, kCorner{"the far corner", kW - 10, kH - 10};

    const std::vector<uint8_t> before = composedLineOutput(engine.engine);
    ASSERT_FALSE(before.empty());
    EXPECT_NEAR(probe(before, kDot.x, kDot.y).y, kCameraY, 2) << "shown before recording";

    ASSERT_TRUE(engine->setLineRecording(0, true));
    const std::vector<uint8_t> recorded = composedLineOutput(engine.engine);
    ASSERT_FALSE(recorded.empty());
    const Probe dot = probe(recorded, kDot.x, kDot.y);
    const Probe plate = probe(recorded, kPlate.x, kPlate.y);
    std::printf("recorded: %s Y %d V %d; %s Y %d; %s Y %d V %d\n", kDot.where, dot.y, dot.v,
                kPlate.where, plate.y, kMiddle.where, probe(recorded, kMiddle.x, kMiddle.y).y,
                probe(recorded, kMiddle.x, kMiddle.y).v);
    // The dot is red: far above neutral in V, darker than the camera.
    EXPECT_GT(dot.v, 190);
    EXPECT_LT(dot.y, 140);
    // The plate darkens the camera without hiding it.
    EXPECT_GT(plate.y, 40);
    EXPECT_LT(plate.y, 140);
    // Elsewhere the camera shows unchanged.
    for (const auto& at : {kMiddle, kCorner}) {
        const Probe seen = probe(recorded, at.x, at.y);
        EXPECT_NEAR(seen.y, kCameraY, 2) << at.where;
        EXPECT_NEAR(seen.u, kNeutral, 2) << at.where;
        EXPECT_NEAR(seen.v, kNeutral, 2) << at.where;
    }

    ASSERT_TRUE(engine->setLineRecording(0, false));
    const std::vector<uint8_t> after = composedLineOutput(engine.engine);
    ASSERT_FALSE(after.empty());
    EXPECT_NEAR(probe(after, kDot.x, kDot.y).v, kNeutral, 2) << "gone after recording";
    EXPECT_NEAR(probe(after, kDot.x, kDot.y).y, kCameraY, 2);

    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    capturer->release();
}

}  // namespace
