#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composer/software/VideoComposerSW.h"
#include "composer/tests/support/ComposerScenes.h"
#include "testsupport/FilterGraph.h"

namespace {

using namespace composer_scenes;
using Entry = VideoSourceLayoutEntry;

constexpr uint32_t kKeep = Entry::KEEP_ASPECT_RATIO;
constexpr uint32_t kCenter = Entry::HALIGN_CENTER | Entry::VALIGN_CENTER;
// The composer's interpolation (index 1) is bilinear on libyuv's real-time
// kernels; the reference scales with libswscale's exact bilinear kernel. They
// enlarge by two conventions: libyuv lines up the corner pixels (source
// position x (src - 1) / (dst - 1)), libswscale the pixel centres ((x + 0.5)
// src / dst - 0.5). Neither shifts the picture. Measured on 16-pixel bars
// enlarged 352 -> 1280: the middle edge lands at column 639.55 in both; the
// edges move apart evenly towards the sides, to 1.2 output pixels (a third of
// a source pixel) at the outermost ones, each library within 0.07 pixel of
// its own rule; the rows do the same (1044 from 288), and libyuv's chroma,
// enlarged plane by plane by the same rule, sits up to 1.25 pixels from its
// luma at the sides, where libswscale keeps them together.
const std::string kScaleFlags = ":flags=bilinear+accurate_rnd+full_chroma_int";

struct SceneSource {
    const char* name;
    Entry layout;
    int width;
    int height;
    bool alpha;
    Bytes frame;
};

// Composes the sources in an output of w x h; the frame (copied).
Bytes compose(int w, int h, const std::vector<SceneSource>& sources) {
    const auto composer = UniRef<VideoComposerSW>::adopt(new VideoComposerSW("VCOMP_TEST"));
    composer->setOutputSize(w, h);
    std::vector<UniRef<UniImgBuffer>> images;
    for (const SceneSource& s : sources) {
        images.push_back(UniRef<UniImgBuffer>::adopt(
            imageOf(s.frame, s.width, s.height, s.alpha ? PIXEL_FORMAT_I420A : PIXEL_FORMAT_I420)));
        addSourceWith(*composer, s.name, s.layout, images.back().get());
    }
    Bytes out;
    if (const ComposedFrame frame = composer->composeFrame())
        out.assign(frame.data(), frame.data() + static_cast<size_t>(w) * h * 3 / 2);
    return out;
}

Bytes reference(const std::string& graphText, const std::vector<SceneSource>& sources) {
    std::vector<FilterGraph::Input> inputs;
    std::vector<const uint8_t*> frames;
    for (const SceneSource& s : sources) {
        inputs.push_back({s.width, s.height, s.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P});
        frames.push_back(s.frame.data());
    }
    FilterGraph graph(graphText, inputs);
    EXPECT_TRUE(graph.ready()) << graphText;
    return graph.run(frames);
}

// One plane enlarged by libswscale with the reference's kernel.
void swscalePlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    SwsContext* context = sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8,
                                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                         nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    const uint8_t* const srcPlanes[4] = {src, nullptr, nullptr, nullptr};
    const int srcSteps[4] = {sw, 0, 0, 0};
    uint8_t* const dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
    const int dstSteps[4] = {dw, 0, 0, 0};
    EXPECT_EQ(sws_scale(context, srcPlanes, srcSteps, 0, sh, dstPlanes, dstSteps), dh);
    sws_freeContext(context);
}

// An I420A picture enlarged as the graph's scale filter enlarges yuva420p
// (one context over Y, U, V and A), its chroma alpha plane by the same kernel.
Bytes enlargedByLibswscale(const Bytes& src, int sw, int sh, int dw, int dh) {
    const int sn = sw * sh;
    const int dn = dw * dh;
    Bytes dst(static_cast<size_t>(dn) * 11 / 4);
    SwsContext* context = sws_getContext(sw, sh, AV_PIX_FMT_YUVA420P, dw, dh, AV_PIX_FMT_YUVA420P,
                                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                         nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return dst;
    const uint8_t* const srcPlanes[4] = {src.data(), src.data() + sn, src.data() + sn + sn / 4,
                                         src.data() + sn + sn / 2};
    const int srcSteps[4] = {sw, sw / 2, sw / 2, sw};
    uint8_t* const dstPlanes[4] = {dst.data(), dst.data() + dn, dst.data() + dn + dn / 4,
                                   dst.data() + dn + dn / 2};
    const int dstSteps[4] = {dw, dw / 2, dw / 2, dw};
    EXPECT_EQ(sws_scale(context, srcPlanes, srcSteps, 0, sh, dstPlanes, dstSteps), dh);
    sws_freeContext(context);
    swscalePlane(src.data() + 2 * sn + sn / 2, sw / 2, sh / 2, dst.data() + 2 * dn + dn / 2, dw / 2,
                 dh / 2);
    return dst;
}

struct PlaneScores {
    double y, u, v;
};

PlaneScores scores(const Bytes& ours, const Bytes& ref, int w, int h) {
    const size_t n = static_cast<size_t>(w) * h;
    return {planePsnr(ours.data(), ref.data(), 0, n), planePsnr(ours.data(), ref.data(), n, n / 4),
            planePsnr(ours.data(), ref.data(), n + n / 4, n / 4)};
}

// 1280 x 720: the camera (4:3) letterboxed in the middle, a picture-in-picture
// box with a border at the lower right, the hold slide (with alpha) filling
// the output and cut at top and bottom. Every number of the graph is worked
// out from the layout rules by hand:
// - camera 640 x 480: the box's aspect 0.5625 is below the picture's 0.75, so
//   it is drawn 0.75 of the box wide (960 x 720), centred at column 160;
// - picture-in-picture 640 x 360 at (0.7, 0.7), scale 0.25: a 320 x 180 box
//   at column 896, row 0.7 x 0.5625 x 1280 = 504; same shape, so it fills it;
// - slide 352 x 288 with crop_x and crop_y: full width, a = (0.8182 - 0.5625)
//   / 2 of the box width cut at the top: 163.6 -> 162 rows; scaled to 1280 x
//   (720 + 2 x 162) and cropped to its middle 720 rows.
TEST(ComposerFilterGraph, ThreeSourcesAt720pMatchTheScalePadCropOverlayGraph) {
    const std::vector<SceneSource> sources = {
        {"CAM", entry(0, 0, 1, 10, kKeep | kCenter), 640, 480, false, patternI420(3, 640, 480)},
        {"PIP", entry(0.7, 0.7, 0.25, 20, kKeep | Entry::BORDER), 640, 360, false,
         patternI420(9, 640, 360)},
        {"SLIDE", entry(0, 0, 1, 95, kKeep | Entry::CROP_X | Entry::CROP_Y | kCenter), 352, 288,
         true, slideI420A(352, 288, 16, true)},
    };
    const Bytes ours = compose(1280, 720, sources);
    const Bytes ref = reference("[in0]scale=960:720" + kScaleFlags +
                                    ",pad=1280:720:160:0:black[cam];"
                                    "[in1]scale=320:180" +
                                    kScaleFlags +
                                    "[pip];"
                                    "[cam][pip]overlay=896:504[a];"
                                    "[in2]scale=1280:1044" +
                                    kScaleFlags +
                                    ",crop=1280:720:0:162[slide];"
                                    "[a][slide]overlay=0:0:format=yuv420[out]",
                                sources);
    ASSERT_EQ(ours.size(), ref.size());
    const PlaneScores s = scores(ours, ref, 1280, 720);
    // The slide's sharp edges (alpha blocks, banner) enlarged 3.6 times by
    // the two conventions (above) leave the scene at Y 39.6 / U 46.0 / V 37.7
    // dB. With the graph's slide enlarged by our rescaler instead, ours
    // against it is Y 49.4 / U 47.8 / V 40.3; with ours enlarged by
    // libswscale, below. A picture-in-picture two pixels off, or the slide cut
    // two rows lower, falls below these floors (Y 38.7 and 32.0 dB).
    EXPECT_GE(s.y, 39.0);
    EXPECT_GE(s.u, 40.0);
    EXPECT_GE(s.v, 37.0);
    RecordProperty("psnr_720p",
                   std::to_string(s.y) + " " + std::to_string(s.u) + " " + std::to_string(s.v));

    // The same scene with the slide enlarged by libswscale (every plane,
    // its chroma alpha too) before the composer, which then draws it at its
    // own size: what is left is placement, crop and blend, at Y 49.4 / U 48.9
    // / V 42.0 dB (V: our blend takes the I420A picture's own chroma alpha,
    // the overlay filter averages the enlarged luma alpha).
    std::vector<SceneSource> enlarged = sources;
    enlarged[2].frame = enlargedByLibswscale(sources[2].frame, 352, 288, 1280, 1044);
    enlarged[2].width = 1280;
    enlarged[2].height = 1044;
    const PlaneScores e = scores(compose(1280, 720, enlarged), ref, 1280, 720);
    EXPECT_GE(e.y, 40.0);
    EXPECT_GE(e.u, 40.0);
    EXPECT_GE(e.v, 40.0);
    RecordProperty("psnr_720p_slide_enlarged_by_libswscale",
                   std::to_string(e.y) + " " + std::to_string(e.u) + " " + std::to_string(e.v));
}

// 640 x 360: the camera fills the output cut at top and bottom (crop_y), a
// 4:3 picture-in-picture right-aligned in its box, the slide pillarboxed in
// the middle, and a second picture-in-picture box reaching beyond the lower
// right corner, which is clipped (cut, not squeezed: the overlay filter cuts
// what lies outside the same way).
// - camera 640 x 480, crop_y: 640 x 480 scaled, rows 60..419 shown;
// - picture-in-picture 320 x 240 at (0.05, 0.05), scale 0.3, halign right:
//   drawn 0.75 of the 192-pixel box wide (144 x 108), moved right by
//   0.25 x 0.3 of the width: column 80, row 18;
// - slide 352 x 288, keep_aspect_ratio, centred: 0.6875 of the width (440 x
//   360) at column 100;
// - second box 640 x 360 at (0.85, 0.8), scale 0.3: 192 x 108 at (544, 288),
//   of which 96 x 72 lie inside.
TEST(ComposerFilterGraph, FitCropAlignAndClippingAt360pMatchTheGraph) {
    const std::vector<SceneSource> sources = {
        {"CAM", entry(0, 0, 1, 10, kKeep | Entry::CROP_Y), 640, 480, false,
         patternI420(5, 640, 480)},
        {"PIP", entry(0.05, 0.05, 0.3, 20, kKeep | Entry::HALIGN_RIGHT), 320, 240, false,
         patternI420(2, 320, 240)},
        {"SLIDE", entry(0, 0, 1, 90, kKeep | kCenter), 352, 288, true,
         slideI420A(352, 288, 8, true)},
        {"OUTSIDE", entry(0.85, 0.8, 0.3, 30, kKeep), 640, 360, false, patternI420(7, 640, 360)},
    };
    const Bytes ours = compose(640, 360, sources);
    const Bytes ref = reference("[in0]scale=640:480" + kScaleFlags +
                                    ",crop=640:360:0:60[cam];"
                                    "[in1]scale=144:108" +
                                    kScaleFlags +
                                    "[pip];"
                                    "[cam][pip]overlay=80:18[a];"
                                    "[in2]scale=440:360" +
                                    kScaleFlags +
                                    "[slide];"
                                    "[a][slide]overlay=100:0:format=yuv420[b];"
                                    "[in3]scale=192:108" +
                                    kScaleFlags +
                                    "[far];"
                                    "[b][far]overlay=544:288[out]",
                                sources);
    ASSERT_EQ(ours.size(), ref.size());
    const PlaneScores s = scores(ours, ref, 640, 360);
    EXPECT_GE(s.y, 40.0);
    EXPECT_GE(s.u, 40.0);
    EXPECT_GE(s.v, 40.0);
    RecordProperty("psnr_360p",
                   std::to_string(s.y) + " " + std::to_string(s.u) + " " + std::to_string(s.v));
}

// Pictures already at their drawn size are not interpolated by either side:
// the frames must be the same bytes (the slide's alpha is 0, half or 255 in
// blocks of 8, where both blends agree exactly only for 0 and 255, so here
// the blocks are transparent or opaque).
TEST(ComposerFilterGraph, WithoutScalingTheFramesAreIdentical) {
    Bytes slide = slideI420A(1280, 720, 8, false);
    const size_t n = 1280 * 720;
    for (size_t i = n + n / 2; i < slide.size(); ++i) slide[i] = slide[i] >= 128 ? 255 : 0;
    const std::vector<SceneSource> sources = {
        {"CAM", entry(0, 0, 1, 10, kKeep | kCenter), 960, 720, false, patternI420(4, 960, 720)},
        {"PIP", entry(0.7, 0.7, 0.25, 20, kKeep), 320, 180, false, patternI420(8, 320, 180)},
        {"SLIDE", entry(0, 0, 1, 95, kKeep), 1280, 720, true, slide},
    };
    const Bytes ours = compose(1280, 720, sources);
    const Bytes ref = reference(
        "[in0]pad=1280:720:160:0:black[cam];"
        "[cam][in1]overlay=896:504[a];"
        "[a][in2]overlay=0:0:format=yuv420[out]",
        sources);
    ASSERT_EQ(ours.size(), ref.size());
    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); ++i) differing += ours[i] != ref[i];
    EXPECT_EQ(differing, 0u);
}

}  // namespace
