#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <libyuv.h>

#include "base/sysinfo/CPUInfo.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "composer/software/RendererVideoVCompSW.h"
#include "composer/software/SoftwareBlend.h"
#include "composer/software/SoftwarePlacement.h"
#include "composer/software/VideoComposerSW.h"
#include "composer/tests/support/ComposerScenes.h"
#include "testsupport/LogCapture.h"
#include "video/image/FrameConverter.h"
#include "video/image/detail/VideoCpu.h"

namespace {

using namespace composer_scenes;
using Entry = VideoSourceLayoutEntry;

constexpr uint32_t kKeep = Entry::KEEP_ASPECT_RATIO;

// A composer with its output size, released with the fixture.
struct SW {
    SW(int w, int h)
        : held(UniRef<VideoComposerSW>::adopt(new VideoComposerSW("VCOMP_TEST"))),
          composer(held.get()) {
        composer->setOutputSize(w, h);
    }
    // The composed frame (a copy), empty when the composer gave none.
    Bytes frame() {
        const ComposedFrame frame = composer->composeFrame();
        Bytes out;
        if (frame) {
            out.assign(frame.data(),
                       frame.data() + static_cast<size_t>(frame.width()) * frame.height() * 3 / 2);
        }
        return out;
    }
    UniRef<VideoComposerSW> held;
    VideoComposerSW* composer;
};

// A picture whose luma sample is its row number (mod 256) and chroma 100/150.
Bytes rowNumbered(int w, int h) {
    Bytes f(static_cast<size_t>(w) * h * 3 / 2, 0);
    for (int y = 0; y < h; ++y)
        std::memset(f.data() + static_cast<size_t>(y) * w, y & 0xFF, static_cast<size_t>(w));
    std::memset(f.data() + static_cast<size_t>(w) * h, 100, static_cast<size_t>(w) * h / 4);
    std::memset(f.data() + static_cast<size_t>(w) * h * 5 / 4, 150, static_cast<size_t>(w) * h / 4);
    return f;
}

// The columns [first, last] of a luma row that are not the background.
std::pair<int, int> paintedColumns(const Bytes& frame, int w, int h, int row) {
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x) {
        if (frame[static_cast<size_t>(row) * w + x] != VideoComposerSW::kBackgroundY ||
            frame[static_cast<size_t>(w) * h + static_cast<size_t>(row / 2) * (w / 2) + x / 2] !=
                128) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

// ---- placement rules alone ----

struct PlacementCase {
    const char* what;
    SoftwarePlacementInput in;
    SoftwarePlacement out;
};

TEST(SoftwarePlacement, FitCropAlignAndClipAsTheRulesSay) {
    const uint32_t center = Entry::HALIGN_CENTER | Entry::VALIGN_CENTER;
    const PlacementCase cases[] = {
        {"4:3 in 16:9, centred: narrower, full height",
         {640, 360, 0, 0, 1, kKeep | Entry::HALIGN_CENTER, 320, 240, 1.0},
         {false, 480, 360, 0, 0, 80, 0, 480, 360}},
        {"crop_y: full width, rows 60..419 of 640 x 480",
         {640, 360, 0, 0, 1, kKeep | Entry::CROP_Y, 320, 240, 1.0},
         {false, 640, 480, 0, 60, 0, 0, 640, 360}},
        {"crop_x on a wider picture: cut left and right",
         {640, 360, 0, 0, 1, kKeep | Entry::CROP_X | Entry::CROP_Y, 1280, 480, 1.0},
         {false, 960, 360, 160, 0, 0, 0, 640, 360}},
        {"letterbox of a wide picture, valign bottom",
         {640, 360, 0, 0, 1, kKeep | Entry::VALIGN_BOTTOM, 640, 240, 1.0},
         {false, 640, 240, 0, 0, 0, 120, 640, 240}},
        {"stretched without keep_aspect_ratio",
         {640, 360, 0.5, 0.5, 0.5, 0, 100, 100, 1.0},
         {false, 320, 180, 0, 0, 320, 180, 320, 180}},
        {"pixel aspect 2: drawn twice as tall",
         {640, 360, 0, 0, 1, kKeep | center, 640, 90, 2.0},
         {false, 640, 180, 0, 0, 0, 90, 640, 180}},
        {"a box beyond the right and bottom edges is cut",
         {640, 360, 0.75, 0.75, 0.5, kKeep, 640, 360, 1.0},
         {false, 320, 180, 0, 0, 480, 270, 160, 90}},
        {"a box beyond the left and top edges is cut from the picture",
         {640, 360, -0.25, -0.25, 0.5, kKeep, 640, 360, 1.0},
         {false, 320, 180, 160, 90, 0, 0, 160, 90}},
        {"a box wholly outside draws nothing",
         {640, 360, 1.5, 0, 0.5, kKeep, 640, 360, 1.0},
         {true, 320, 180, 0, 0, 0, 0, 0, 0}},
        {"no picture: the whole box, no alignment",
         {640, 360, 0, 0, 0.5, kKeep | center, 0, 0, 1.0},
         {false, 320, 180, 0, 0, 0, 0, 320, 180}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SoftwarePlacement p = placeSoftwareSource(c.in);
        EXPECT_EQ(p.empty, c.out.empty);
        if (p.empty) continue;
        EXPECT_EQ(p.scaledWidth, c.out.scaledWidth);
        EXPECT_EQ(p.scaledHeight, c.out.scaledHeight);
        EXPECT_EQ(p.srcX, c.out.srcX);
        EXPECT_EQ(p.srcY, c.out.srcY);
        EXPECT_EQ(p.dstX, c.out.dstX);
        EXPECT_EQ(p.dstY, c.out.dstY);
        EXPECT_EQ(p.drawWidth, c.out.drawWidth);
        EXPECT_EQ(p.drawHeight, c.out.drawHeight);
    }
}

// ---- the composer ----

TEST(VideoComposerSW, CentredFourThreeSourceIs480WideAtColumn80) {
    SW sw(640, 360);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(patternI420(1, 320, 240), 320, 240, PIXEL_FORMAT_I420));
    addSourceWith(*sw.composer, "A", entry(0, 0, 1, 0, kKeep | Entry::HALIGN_CENTER), image.get());
    const Bytes f = sw.frame();
    ASSERT_FALSE(f.empty());
    for (int row : {0, 200, 359})
        EXPECT_EQ(paintedColumns(f, 640, 360, row), std::make_pair(80, 559)) << row;
}

TEST(VideoComposerSW, CropYShowsTheMiddleRowsOfTheScaledPicture) {
    SW sw(640, 360);
    // Rows numbered 0..239: scaled to 480 rows, row r of the output shows
    // scaled row 60 + r, i.e. source row (60 + r) / 2.
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(rowNumbered(320, 240), 320, 240, PIXEL_FORMAT_I420));
    addSourceWith(*sw.composer, "A", entry(0, 0, 1, 0, kKeep | Entry::CROP_Y), image.get());
    sw.composer->setScalingMode(0);  // nearest: the row numbers survive
    sw.frame();                      // the mode is taken after a full composition
    sw.composer->getSource("A")->renderImage(
        image.get());  // a new picture: composed again with mode 0
    const Bytes f = sw.frame();
    for (int r : {0, 100, 359})
        EXPECT_NEAR(f[static_cast<size_t>(r) * 640 + 320], (60 + r) / 2, 1) << r;
}

TEST(VideoComposerSW, UnchangedSourcesGiveTheSameFrameWithoutRedrawing) {
    SW sw(320, 180);
    const Bytes camera = patternI420(2, 640, 360);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(camera, 640, 360, PIXEL_FORMAT_I420));
    addSourceWith(*sw.composer, "A", entry(0, 0, 1, 0, kKeep), image.get());
    const Bytes first = sw.frame();
    EXPECT_EQ(sw.composer->getCompositionCount(), 1);
    EXPECT_EQ(sw.frame(), first);
    EXPECT_EQ(sw.composer->getCompositionCount(), 1);
    // A new picture in the same image: composed again.
    const UniRef<RendererVideoVComp> a = sw.composer->getSource("A");
    image->lock();
    video_test_pattern::draw(7, 640, 360, image->getData());
    image->unlock();
    a->renderImage(image.get());
    EXPECT_NE(sw.frame(), first);
    EXPECT_EQ(sw.composer->getCompositionCount(), 2);
}

// A new frame asked for in a destination is drawn there, not into the output
// first: the output still holds the frame before it (read here while no other
// thread composes) until a composition asks for it again, which draws it once
// more (not counted) with the same bytes; an unchanged frame is copied out.
TEST(VideoComposerSW, NewFramesAreDrawnStraightIntoADestination) {
    SW sw(320, 180);
    const UniRef<UniImgBuffer> camera =
        UniRef<UniImgBuffer>::adopt(imageOf(patternI420(2, 640, 480), 640, 480, PIXEL_FORMAT_I420));
    const UniRef<UniImgBuffer> slide = UniRef<UniImgBuffer>::adopt(
        imageOf(slideI420A(176, 144, 8, true), 176, 144, PIXEL_FORMAT_I420A));
    addSourceWith(*sw.composer, "CAM",
                  entry(0, 0, 1, 0, kKeep | Entry::HALIGN_CENTER | Entry::VALIGN_CENTER),
                  camera.get());
    addSourceWith(*sw.composer, "SLIDE", entry(0.5, 0.25, 0.4, 5, kKeep), slide.get());
    const uint8_t* output = sw.composer->composeFrame().data();
    const Bytes first(output, output + 320 * 180 * 3 / 2);

    camera->lock();
    video_test_pattern::draw(6, 640, 480, camera->getData());
    camera->unlock();
    sw.composer->getSource("CAM")->renderImage(camera.get());
    Bytes into(first.size(), 0);
    int w = 0, format = 0;
    {
        const ComposedFrame frame = sw.composer->composeFrameInto(into.data());
        EXPECT_EQ(frame.data(), into.data());
        w = frame.width();
        format = frame.pixelFormat();
    }
    EXPECT_EQ(w, 320);
    EXPECT_EQ(format, PIXEL_FORMAT_I420);
    EXPECT_NE(into, first);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), output));
    EXPECT_EQ(sw.composer->getCompositionCount(), 2);

    EXPECT_EQ(sw.frame(), into);
    EXPECT_EQ(sw.composer->getCompositionCount(), 2);
    Bytes again(first.size(), 0);
    EXPECT_EQ(sw.composer->composeFrameInto(again.data()).data(), again.data());
    EXPECT_EQ(again, into);
    EXPECT_EQ(sw.composer->getCompositionCount(), 2);
}

// A picture that covers the whole output saves painting the background; once
// it no longer does, the uncovered parts are background again, not the last
// frame's pixels.
TEST(VideoComposerSW, BackgroundReturnsWhereACoveringPictureShrinks) {
    SW sw(320, 180);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(patternI420(1, 320, 180), 320, 180, PIXEL_FORMAT_I420));
    addSourceWith(*sw.composer, "A", entry(0, 0, 1, 0, kKeep | Entry::HALIGN_CENTER), image.get());
    const Bytes full = sw.frame();
    EXPECT_NE(full[0], 16);
    image->lock();
    image->resize(240, 180);  // 4:3 now: bars left and right
    video_test_pattern::draw(2, 240, 180, image->getData());
    image->unlock();
    sw.composer->getSource("A")->renderImage(image.get());
    const Bytes boxed = sw.frame();
    EXPECT_EQ(paintedColumns(boxed, 320, 180, 90), std::make_pair(40, 279));
    EXPECT_EQ(boxed[0], 16);
    EXPECT_EQ(boxed[320 * 180], 128);
}

TEST(VideoComposerSW, InvisibleAndInvalidSources) {
    SW sw(320, 180);
    const Bytes black = sw.frame();
    ASSERT_FALSE(black.empty());
    for (size_t i = 0; i < 320 * 180; ++i) ASSERT_EQ(black[i], 16);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(patternI420(1, 320, 180), 320, 180, PIXEL_FORMAT_I420));
    Entry hidden = entry(0, 0, 1, 0, kKeep);
    hidden.enabled = false;
    addSourceWith(*sw.composer, "HIDDEN", hidden, image.get());
    EXPECT_EQ(sw.frame(), black);
    // Over a picture, a source without one is a black box, unless told to be left out.
    addSourceWith(*sw.composer, "BASE", entry(0, 0, 1, 0, kKeep), image.get());
    const UniRef<RendererVideoVComp> empty = sw.composer->addSource("EMPTY");
    empty->setLayout(entry(0, 0, 0.5, 5, kKeep));
    sw.composer->sortSources();
    Bytes f = sw.frame();
    EXPECT_EQ(f[0], 16);
    EXPECT_EQ(f[static_cast<size_t>(170) * 320 + 300],
              patternI420(1, 320, 180)[static_cast<size_t>(170) * 320 + 300]);
    empty->setLayout(entry(0, 0, 0.5, 5, kKeep | Entry::IGNORE_IF_INVALID));
    sw.composer->sortSources();
    f = sw.frame();
    EXPECT_EQ(f[0], patternI420(1, 320, 180)[0]);
}

TEST(VideoComposerSW, NoOutputSizeGivesNullWithTheLockHeld) {
    const auto composer = UniRef<VideoComposerSW>::adopt(new VideoComposerSW("VCOMP_TEST"));
    EXPECT_FALSE(composer->setOutputSize(0, 10));
    std::atomic<bool> entered{false};
    std::thread other;
    {
        const ComposedFrame frame = composer->composeFrame();
        EXPECT_EQ(frame.data(), nullptr);
        EXPECT_EQ(frame.pixelFormat(), PIXEL_FORMAT_I420);
        // The empty frame still holds the mutex: another thread's
        // composition waits until it goes.
        other = std::thread([&] {
            const ComposedFrame theirs = composer->composeFrame();
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered);
    }
    other.join();
    EXPECT_TRUE(entered);
}

// A picture with alpha in an output larger than 3840 x 2176 (the size a
// fixed blend scratch would have had) is blended straight into the output.
TEST(VideoComposerSW, AlphaSourceInAnOutputLargerThan4K) {
    SW sw(4096, 2304);
    const UniRef<UniImgBuffer> slide = UniRef<UniImgBuffer>::adopt(
        imageOf(slideI420A(4096, 2304, 32, false), 4096, 2304, PIXEL_FORMAT_I420A));
    addSourceWith(*sw.composer, "SLIDE", entry(0, 0, 1, 0, kKeep), slide.get());
    const Bytes f = sw.frame();
    ASSERT_EQ(f.size(), 4096u * 2304 * 3 / 2);
    const uint8_t* Y = slide->getData();
    const uint8_t* A = Y + 4096 * 2304 * 3 / 2;
    // Opaque blocks show the slide, transparent ones the background, others between.
    for (size_t i :
         {size_t(0), size_t(40), size_t(4096 * 2303 + 4095), size_t(4096 * 1000 + 2000)}) {
        const int base = 16;
        const int expect = base + ((Y[i] * A[i]) >> 8) - ((base * A[i]) >> 8);
        EXPECT_EQ(f[i], A[i] == 255 ? Y[i] : expect) << i;
    }
}

// Every form of the row blend (256-bit, SSE2, plain) gives the overlay
// kernel's bytes on every length and alignment: groups of four opaque bytes
// take the overlay, the rest the per-byte rule, a last part under four bytes
// the per-byte rule alone.
TEST(SoftwareBlend, EveryFormGivesTheOverlayKernelsBytes) {
    std::mt19937 random(48);
    const int all = video_cpu::features();
    const int forms[] = {all, all & ~video_cpu::kAvx2, CPUInfo::FEATURE_MMX};
    for (int count = 0; count <= 100; ++count) {
        for (int offset = 0; offset < 3; ++offset) {
            Bytes alpha(static_cast<size_t>(count + offset)), overlay(alpha.size()),
                base(alpha.size());
            const unsigned phase = random();
            for (size_t i = 0; i < alpha.size(); ++i) {
                // Runs of 0 and 255 long enough to fill groups, and values between.
                const unsigned kind = (i / 6 + phase) % 4;
                alpha[i] = kind == 0 ? 0 : (kind == 1 ? 255 : static_cast<uint8_t>(random()));
                overlay[i] = static_cast<uint8_t>(random());
                base[i] = static_cast<uint8_t>(random());
            }
            const uint8_t* a = alpha.data() + offset;
            const uint8_t* o = overlay.data() + offset;
            Bytes expected(base.begin() + offset, base.end());
            for (int i = 0; i < count; ++i) {
                const int g = i & ~3;
                const bool opaqueGroup = g + 4 <= count && a[g] == 255 && a[g + 1] == 255 &&
                                         a[g + 2] == 255 && a[g + 3] == 255;
                const int v = expected[i] + ((o[i] * a[i]) >> 8) - ((expected[i] * a[i]) >> 8);
                expected[i] = opaqueGroup ? o[i] : static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
            for (int features : forms) {
                video_cpu::overrideForTests(features);
                Bytes out = base;
                blendSoftwareRow(out.data() + offset, o, a, count);
                video_cpu::overrideForTests(-1);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + offset))
                    << "count " << count << " offset " << offset << " features " << features;
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + offset, base.begin()));
            }
        }
    }
}

// RGB32 pictures (a screen grab) are drawn opaque (an X server leaves 0 in
// the alpha byte), as the video code's RGB32 conversion gives them; that
// conversion's full-range integer rule stays within 3 of libyuv's ARGBToJ420.
TEST(VideoComposerSW, Rgb32PicturesAreDrawnOpaque) {
    const int w = 320, h = 180;
    Bytes bgra(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        bgra[4 * i] = static_cast<uint8_t>(i % 251);
        bgra[4 * i + 1] = static_cast<uint8_t>((i / w) * 255 / h);
        bgra[4 * i + 2] = static_cast<uint8_t>(200 - (i % w) / 2);
        bgra[4 * i + 3] = 0;
    }
    SW sw(w, h);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(bgra, w, h, PIXEL_FORMAT_RGB32));
    addSourceWith(*sw.composer, "SCREEN", entry(0, 0, 1, 0, kKeep), image.get());
    const Bytes f = sw.frame();
    Bytes converted(static_cast<size_t>(w) * h * 11 / 4);
    ASSERT_TRUE(FrameConverter::bgraToI420A(bgra.data(), converted.data(), w, h, false));
    EXPECT_TRUE(std::equal(f.begin(), f.end(), converted.begin()));
    Bytes ref(static_cast<size_t>(w) * h * 3 / 2);
    libyuv::ARGBToJ420(bgra.data(), w * 4, ref.data(), w, ref.data() + w * h, w / 2,
                       ref.data() + w * h * 5 / 4, w / 2, w, h);
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(f[i] - ref[i]));
    EXPECT_LE(worst, 3);
}

TEST(VideoComposerSW, RawFramesNeverWriteIntoAnImageHandedIn) {
    SW sw(64, 36);
    const Bytes original = patternI420(1, 64, 36);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(original, 64, 36, PIXEL_FORMAT_I420));
    const UniRef<RendererVideoVComp> a = sw.composer->addSource("A");
    a->renderImage(image.get());
    const Bytes other = rowNumbered(32, 18);
    EXPECT_TRUE(a->renderFrame(other.data(), 32, 18));
    EXPECT_EQ(image->width, 64);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), image->getData()));
    EXPECT_FALSE(a->renderFrame(nullptr, 32, 18));
    EXPECT_FALSE(a->renderFrame(other.data(), 0, 18));
}

TEST(VideoComposerSW, ExtremeShapesAreRefusedWithACountedLogLine) {
    LogCapture log("libquenbitmm.VideoComposerSW", UniLogger::LEVEL_WARN);
    SW sw(1280, 720);
    // 2 x 2000 cropped to fill 1280 columns would be scaled to 1280 x 1.28 million rows.
    const Bytes thin(2 * 2000 * 3 / 2, 80);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(thin, 2, 2000, PIXEL_FORMAT_I420));
    addSourceWith(*sw.composer, "THIN", entry(0, 0, 1, 0, kKeep | Entry::CROP_Y), image.get());
    for (int i = 0; i < 3; ++i) {
        sw.composer->getSource("THIN")->renderImage(image.get());
        EXPECT_FALSE(sw.frame().empty());
    }
    EXPECT_EQ(log.count("(1 times, logged every 100)"), 1);
    EXPECT_EQ(log.count("logged every 100"), 1);
}

// ---- the pass-through composer ----

TEST(VideoComposer_OSX, KeepsTheLastImageForTheView) {
    LogCapture log("libquenbitmmOSX.RendererVideoVComp_OSX", UniLogger::LEVEL_DEBUG);
    const auto main = UniRef<VideoComposer_OSX>::adopt(new VideoComposer_OSX("VCOMP_MAIN"));
    EXPECT_TRUE(main->isAvailable());
    EXPECT_EQ(main->getType(), VideoComposer::TYPE_SOFTWARE);
    EXPECT_EQ(main->getSupportedPixelFormats(), 48);
    UniRef<RendererVideoVComp> added = main->addSource("VIDEO_SRC_LINE_0_REMOTE");
    auto* r = static_cast<RendererVideoVComp_OSX*>(added.get());
    EXPECT_TRUE(log.contains("RendererVideoVComp_OSX created"));
    EXPECT_STREQ(r->getClassName(), "RendererVideoVComp_OSX");
    EXPECT_STREQ(r->getDeviceName().c_str(), "OSX");
    EXPECT_EQ(r->getImage(), nullptr);
    const UniRef<UniImgBuffer> image =
        UniRef<UniImgBuffer>::adopt(imageOf(patternI420(1, 64, 36), 64, 36, PIXEL_FORMAT_I420));
    EXPECT_TRUE(r->renderImage(image.get()));
    EXPECT_TRUE(r->renderImage(image.get()));
    EXPECT_EQ(image->getRefCount(), 2);  // ours and the renderer's, once
    const Bytes raw = patternI420(2, 64, 36);
    EXPECT_TRUE(r->renderFrame(raw.data(), 64, 36));
    EXPECT_FALSE(r->renderFrame(raw.data(), 0, 36));
    EXPECT_EQ(r->getImage(), image.get());
    EXPECT_TRUE(r->clearImage());
    EXPECT_EQ(r->getImage(), image.get());
    EXPECT_TRUE(r->renderImage(nullptr));
    EXPECT_EQ(r->getImage(), nullptr);
    EXPECT_EQ(image->getRefCount(), 1);
    EXPECT_EQ(main->composeFrame().data(), nullptr);
    EXPECT_TRUE(main->setOutputSize(-5, 0));
    r = nullptr;
    added.reset();
}

}  // namespace
