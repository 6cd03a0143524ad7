#include "gui/composer/VideoComposerOGL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "base/thread/UniThread.h"
#include "composer/layout/VideoSourceLayout.h"
#include "composer/software/VideoComposerSW.h"
#include "composer/tests/support/ComposerScenes.h"
#include "gui/composer/RendererVideoVCompOGL.h"
#include "log/json/UniColor.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTargetColumn.h"
#include "support/ComposerReadback.h"
#include "support/GLTestDisplay.h"
#include "support/GuiTestComponents.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"
#include "video/image/FrameConverter.h"

namespace {

using namespace composer_scenes;
using namespace composer_readback;
using Entry = VideoSourceLayoutEntry;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr uint32_t kKeep = Entry::KEEP_ASPECT_RATIO;
constexpr uint32_t kCenter = Entry::HALIGN_CENTER | Entry::VALIGN_CENTER;

class VideoComposerOGLTest : public GLTestDisplay {
public:
    static void SetUpTestSuite() { startDisplay(16, 16); }
    static void TearDownTestSuite() { stopDisplay(); }
};

// An I420 frame of one colour.
Bytes flatI420(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    Bytes f(static_cast<size_t>(w) * h * 3 / 2, y);
    std::fill(f.begin() + w * h, f.begin() + w * h + w * h / 4, u);
    std::fill(f.begin() + w * h + w * h / 4, f.end(), v);
    return f;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The scene of the software composer's three-source test that both
// composers draw alike (no cropping, no alpha): a 4:3 camera centred over
// the whole output, a picture-in-picture at (0.7, 0.7) a quarter wide with a
// border, and a CIF picture at (0.05, 0.05) 0.3 wide on top. The
// picture-in-picture comes as raw frames (the synchronous hand-over), the
// others as images.
TEST_F(VideoComposerOGLTest, ThreeSourcesMatchTheSoftwareComposersPicture) {
    struct Source {
        const char* name;
        Entry layout;
        int w;
        int h;
        Bytes frame;
    };
    const std::vector<Source> scene = {
        {"CAM", entry(0, 0, 1, 10, kKeep | kCenter), 640, 480, patternI420(3, 640, 480)},
        {"PIP", entry(0.7, 0.7, 0.25, 20, kKeep | Entry::BORDER), 640, 360,
         patternI420(9, 640, 360)},
        {"CIF", entry(0.05, 0.05, 0.3, 30, kKeep), 352, 288, patternI420(5, 352, 288)},
    };

    auto* sw = new VideoComposerSW("VCOMP_SW");
    sw->setOutputSize(kW, kH);
    std::vector<UniImgBuffer*> images;
    for (const Source& s : scene) {
        images.push_back(imageOf(s.frame, s.w, s.h, PIXEL_FORMAT_I420));
        addSourceWith(*sw, s.name, s.layout, images.back());
    }
    std::vector<uint8_t> reference(static_cast<size_t>(kW) * kH * 4);
    {
        const ComposedFrame composed = sw->composeFrame();
        ASSERT_NE(composed.data(), nullptr);
        ASSERT_TRUE(
            FrameConverter::i420ToBGRA(composed.data(), reference.data(), kW, kH, 255, true));
    }
    sw->release();
    for (size_t i = 3; i < reference.size(); i += 4) reference[i] = 255;

    // The default window (704 x 576) asked for the output size.
    auto* ogl = new VideoComposerOGL("VCOMP_OGL", false);
    ASSERT_TRUE(ogl->isAvailable());
    EXPECT_EQ(ogl->getType(), VideoComposer::TYPE_OPENGL);
    ASSERT_TRUE(ogl->setOutputSize(kW, kH));
    EXPECT_FALSE(ogl->setOutputSize(0, kH));
    RendererVideoVCompOGL* pip = nullptr;
    for (size_t i = 0; i < scene.size(); ++i) {
        auto* source = static_cast<RendererVideoVCompOGL*>(ogl->addSource(scene[i].name).release());
        EXPECT_EQ(source->getPixelFormat(), PIXEL_FORMAT_I420);
        ogl->lock();
        source->setLayout(scene[i].layout);
        ogl->unlock();
        if (i == 1) {
            pip = source;
        } else {
            source->renderImage(images[i]);
            source->release();
        }
    }
    ogl->sortSources();
    EXPECT_TRUE(deliver(pip, scene[1].frame.data(), scene[1].w, scene[1].h));
    EXPECT_EQ(pip->getTextureCount(), 3);
    ASSERT_TRUE(waitFrames(ogl, 3));
    const std::vector<uint8_t> drawn = readBack(ogl, kW, kH);
    const std::vector<uint8_t> shown = readScreen(ogl, kW, kH);
    ASSERT_EQ(shown.size(), reference.size());
    const double psnr = video_test_pattern::psnr(drawn.data(), reference.data(), drawn.size());
    const double psnrShown = video_test_pattern::psnr(shown.data(), reference.data(), shown.size());
    // Without the outlines: the two pixels on either side of each picture's
    // edges (camera 960 x 720 at 160, picture-in-picture 320 x 180 at (896,
    // 504), CIF 384 x 314.2 at (64, 36)) taken from the reference.
    std::vector<uint8_t> masked = drawn;
    const struct {
        double x0, y0, x1, y1;
    } rects[] = {{160, 0, 1120, 720}, {896, 504, 1216, 684}, {64, 36, 448, 350.2}};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (const auto& r : rects) {
                const bool inside = x > r.x0 - 3 && x < r.x1 + 2 && y > r.y0 - 3 && y < r.y1 + 2;
                const bool core = x > r.x0 + 2 && x < r.x1 - 3 && y > r.y0 + 2 && y < r.y1 - 3;
                if (inside && !core) {
                    const size_t at = (static_cast<size_t>(y) * kW + x) * 4;
                    std::copy(reference.begin() + at, reference.begin() + at + 4,
                              masked.begin() + at);
                }
            }
        }
    }
    const double psnrInside =
        video_test_pattern::psnr(masked.data(), reference.data(), masked.size());
    // The card's bilinear sampling and its conversion in floating point
    // against libyuv's fixed-point kernels leave 38.9 dB inside the
    // pictures; the half-transparent outline around each (which the software
    // composer does not draw) takes the whole frame to 35.6 dB. The
    // picture-in-picture drawn one pixel to the right falls to 36.3 and
    // 34.1 dB.
    EXPECT_GE(psnr, 35.0);
    EXPECT_GE(psnrShown, 35.0);
    EXPECT_GE(psnrInside, 38.0);
    RecordProperty("psnr_720p_without_outlines", std::to_string(psnrInside));
    RecordProperty("psnr_720p", std::to_string(psnr));
    RecordProperty("psnr_720p_screen", std::to_string(psnrShown));
    pip->release();
    ogl->release();
    for (UniImgBuffer* image : images) image->release();
}

// A layout change moves the source over 600 ms on the sine ease: a white
// 16:9 picture from the top-left quarter (320 x 180) to the lower-right one
// (640 x 360 at 640, 360), sampled at 0, 150, 300 and 600 ms of the
// composer's clock.
TEST_F(VideoComposerOGLTest, LayoutChangesAnimateOnTheComposersClock) {
    ManualClock clock;
    auto* ogl = makeComposer("VCOMP_ANIM", kW, kH, &clock);
    auto* source = static_cast<RendererVideoVCompOGL*>(ogl->addSource("WHITE").release());
    ogl->lock();
    source->setLayout(entry(0, 0, 0.25, 10, kKeep));
    ogl->unlock();
    const Bytes white = flatI420(320, 180, 235, 128, 128);
    ASSERT_TRUE(deliver(source, white.data(), 320, 180));
    ASSERT_TRUE(waitFrames(ogl, 2));
    const uint32_t t0 = clock.nowMs();
    ogl->lock();
    source->setLayout(entry(0.5, 0.5, 0.5, 10, kKeep));
    ogl->unlock();

    for (const int ms : {0, 150, 300, 600}) {
        SCOPED_TRACE(ms);
        clock.set(t0 + static_cast<uint32_t>(ms));
        ASSERT_TRUE(waitFrames(ogl, 2));
        const double c = ms >= 600 ? 1.0 : std::sin(ms / 600.0 * 1.57075);
        const double left = 640 * c;
        const double top = 360 * c;
        const double width = 320 + 320 * c;
        const double height = 180 + 180 * c;
        const Box box = brightBox(readBack(ogl, kW, kH), kW, kH, 128);
        // The outline darkens the picture's outermost pixels.
        EXPECT_NEAR(box.left, left, 2);
        EXPECT_NEAR(box.top, top, 2);
        EXPECT_NEAR(box.right, left + width, 2);
        EXPECT_NEAR(box.bottom, top + height, 2);
    }
    source->release();
    ogl->release();
}

// An empty frame: with ignore_if_invalid the picture before it stays,
// without it the source shows nothing.
TEST_F(VideoComposerOGLTest, AnEmptyFrameKeepsThePictureOnlyWithIgnoreIfInvalid) {
    const struct {
        uint32_t flags;
        bool keeps;
    } cases[] = {{kKeep | Entry::IGNORE_IF_INVALID, true}, {kKeep, false}};
    auto* ogl = makeComposer("VCOMP_EMPTY", 320, 180, nullptr);
    const Bytes white = flatI420(320, 180, 235, 128, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const UniRef<RendererVideoVComp> added = ogl->addSource("S");
        auto* source = static_cast<RendererVideoVCompOGL*>(added.get());
        ogl->lock();
        source->setLayout(entry(0, 0, 1, 10, c.flags));
        ogl->unlock();
        ASSERT_TRUE(deliver(source, white.data(), 320, 180));
        ASSERT_TRUE(waitFrames(ogl, 2));
        EXPECT_EQ(brightBox(readBack(ogl, 320, 180), 320, 180, 128).right, 319);
        EXPECT_TRUE(source->renderFrame(nullptr, 0, 0));
        ASSERT_TRUE(waitFrames(ogl, 2));
        const std::vector<uint8_t> after = readBack(ogl, 320, 180);
        const Box box = brightBox(after, 320, 180, 128);
        if (c.keeps) {
            EXPECT_EQ(box.right, 319);
        } else {
            EXPECT_EQ(box.right, -1);
            // Not even the outline: the background is untouched.
            EXPECT_EQ(brightBox(after, 320, 180, 0).right, -1);
        }
        ogl->removeSource(source);
    }
    ogl->release();
}

// A frame the render thread cannot take is dropped, counted and logged, and
// its producer gets on: at once when the window is hidden or the render
// thread has ended, after the bounded wait while another thread holds the
// context. Frames are taken again once the window shows.
TEST_F(VideoComposerOGLTest, FramesThatCannotBeTakenAreDroppedWithoutBlocking) {
    enum Situation { HIDDEN, CONTEXT_BORROWED, THREAD_STOPPED };
    const struct {
        Situation situation;
        const char* why;
        double atLeastMs;
    } cases[] = {
        {HIDDEN, "the window is hidden or the render thread has ended", 0},
        {CONTEXT_BORROWED, "the render thread did not take it in time",
         VideoComposerOGL::kUploadWaitMs},
        {THREAD_STOPPED, "the window is hidden or the render thread has ended", 0},
    };
    const Bytes white = flatI420(64, 64, 235, 128, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        auto* ogl = makeComposer("VCOMP_DROP", 64, 64, nullptr);
        auto* source = static_cast<RendererVideoVCompOGL*>(ogl->addSource("S").release());
        ASSERT_TRUE(deliver(source, white.data(), 64, 64));
        if (c.situation == HIDDEN) {
            ASSERT_TRUE(ogl->setWindowVisible(false));
            for (int i = 0; i < 100 && ogl->isTakingFrames(); ++i) UniThread::sleepMs(10);
        } else if (c.situation == CONTEXT_BORROWED) {
            ogl->acquireContext();
        } else {
            ogl->stopRenderThread();
            EXPECT_EQ(ogl->getNumSources(), 0);
            EXPECT_EQ(source->getTextureCount(), 0);
        }
        // A slow machine may have dropped one while the frame was delivered.
        const int before = source->getDroppedFrames();
        LogCapture log("libquenbitogl.RendererVideoVCompOGL", UniLogger::LEVEL_DEBUG);
        const auto start = Clock::now();
        EXPECT_FALSE(source->renderFrame(white.data(), 64, 64));
        EXPECT_FALSE(source->renderFrame(white.data(), 64, 64));
        const double ms = milliseconds(Clock::now() - start);
        EXPECT_GE(ms, 2 * c.atLeastMs);
        EXPECT_LT(ms, 2 * c.atLeastMs + 1000);
        EXPECT_EQ(source->getDroppedFrames(), before + 2);
        // Logged at the first time only.
        EXPECT_EQ(log.count(c.why), before == 0 ? 1 : 0);
        EXPECT_EQ(log.count("(1 times, logged every 100)"), before == 0 ? 1 : 0);
        if (c.situation == HIDDEN) {
            ASSERT_TRUE(ogl->setWindowVisible(true));
            // The thread notices within its hidden-window sleep.
            for (int i = 0; i < 100 && !ogl->isTakingFrames(); ++i) UniThread::sleepMs(10);
            EXPECT_TRUE(deliver(source, white.data(), 64, 64));
        } else if (c.situation == CONTEXT_BORROWED) {
            ogl->releaseContext();
            EXPECT_TRUE(deliver(source, white.data(), 64, 64));
        }
        source->release();
        ogl->release();
    }
}

// The render thread paces itself: never more than one frame per 17 ms; and
// once stopped it draws no more and has let go of its sources.
TEST_F(VideoComposerOGLTest, FramesTakeAtLeast17MsAndTheThreadStopsCleanly) {
    auto* ogl = makeComposer("VCOMP_PACE", 64, 64, nullptr);
    RendererVideoVComp* source = ogl->addSource("S").release();
    ASSERT_TRUE(waitFrames(ogl, 1));
    const uint64_t first = ogl->getFrameCount();
    const auto start = Clock::now();
    ASSERT_TRUE(waitFrames(ogl, 20));
    const uint64_t frames = ogl->getFrameCount() - first;
    const double ms = milliseconds(Clock::now() - start);
    EXPECT_LE(static_cast<double>(frames), ms / VideoComposerOGL::kFrameMs + 1);

    ogl->stopRenderThread();
    EXPECT_EQ(ogl->getNumSources(), 0);
    EXPECT_FALSE(ogl->isTakingFrames());
    const uint64_t stopped = ogl->getFrameCount();
    UniThread::sleepMs(3 * VideoComposerOGL::kFrameMs);
    EXPECT_EQ(ogl->getFrameCount(), stopped);
    EXPECT_FALSE(ogl->isAvailable());
    source->release();
    ogl->release();
}

// A source's GUI component is placed over the picture (a 20-pixel strip
// along its bottom with GUI_FLAG_CAPTION_STRIP, else the whole picture) and
// painted in the top pass after the sources, only while the GUI is visible.
TEST_F(VideoComposerOGLTest, ASourcesGuiComponentIsPlacedOverItsPictureAndPaintedWhenVisible) {
    const struct {
        bool guiVisible;
        bool captionStrip;
        double pixelY;
        double pixelHeight;
    } cases[] = {{true, false, 90, 90}, {true, true, 160, 20}, {false, false, 90, 90}};
    const Bytes white = flatI420(160, 90, 235, 128, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.guiVisible) + " " + std::to_string(c.captionStrip));
        auto* ogl = makeComposer("VCOMP_GUI", 320, 180, nullptr);
        ogl->setGuiVisible(c.guiVisible);
        auto* source = static_cast<RendererVideoVCompOGL*>(ogl->addSource("S").release());
        ogl->lock();
        source->setLayout(entry(0.5, 0.5, 0.5, 10, kKeep));
        ogl->unlock();
        GuiJournal journal;
        auto* caption = new GuiTestWin(&journal, "CAPTION");
        if (c.captionStrip) {
            caption->setFlags(caption->getFlags() | GuiComponent::GUI_FLAG_CAPTION_STRIP);
        }
        source->setGuiComponent(caption);
        ASSERT_TRUE(deliver(source, white.data(), 160, 90));
        ASSERT_TRUE(waitFrames(ogl, 2));
        journal.take();
        // The count goes up after a frame's swap: the frame in progress when
        // the journal was emptied may have painted already, so two whole
        // frames need three counts.
        ASSERT_TRUE(waitFrames(ogl, 3));
        const std::vector<std::string> painted = journal.take();
        if (c.guiVisible) {
            // Not an assertion: an early return would leave the composer
            // painting into this iteration's journal after it is gone.
            EXPECT_GE(painted.size(), 2u);
            for (const std::string& line : painted) EXPECT_EQ(line, "draw:CAPTION:top");
        } else {
            EXPECT_TRUE(painted.empty());
        }
        EXPECT_NEAR(caption->getPixelX(), 160, 1e-6);
        EXPECT_NEAR(caption->getPixelY(), c.pixelY, 1e-6);
        EXPECT_NEAR(caption->getPixelWidth(), 160, 1e-6);
        EXPECT_NEAR(caption->getPixelHeight(), c.pixelHeight, 1e-6);
        source->release();
        ogl->release();
        caption->release();
    }
}

// Fitting a composite conference picture: the data rectangle fitted into
// the view keeping its shape (by height, by width, or exactly), the entry
// placed over it; a view without width disables it; a picture without both
// layouts is left alone.
TEST_F(VideoComposerOGLTest, CompositePicturesAndTheirRegionsAreFittedIntoTheirViews) {
    struct Rect {
        int x, y, w, h, imageW, imageH;
    };
    const struct {
        const char* name;
        bool region;  // fitRegionToView on the "SRC_VIEW" layout alone
        bool withView;
        Rect layout;
        Rect view;  // x, y, w, h of the view in the output
        bool enabled;
        double x, y, scale, scaleY;
        Rect placed;  // "SRC_VIEW" afterwards (fitToView)
    } cases[] = {
        {"720p into a square",
         false,
         true,
         {0, 0, 1280, 720, 1280, 720},
         {0, 0, 400, 400, 0, 0},
         true,
         0,
         87.0 / 720,
         400.0 / 1280,
         225.0 / 720,
         {0, 87, 400, 225, 1280, 720}},
        {"right half into a tall view",
         false,
         true,
         {640, 0, 640, 360, 1280, 720},
         {100, 50, 640, 720, 0, 0},
         true,
         420.0 / 1280,
         230.0 / 720,
         0.25,
         0.25,
         {0, 180, 640, 360, 1280, 720}},
        {"same shape",
         false,
         true,
         {0, 0, 640, 360, 640, 360},
         {0, 0, 1280, 720, 0, 0},
         true,
         0,
         0,
         1,
         1,
         {0, 0, 1280, 720, 640, 360}},
        {"no view width",
         false,
         true,
         {0, 0, 640, 360, 640, 360},
         {0, 0, 0, 720, 0, 0},
         false,
         0.1,
         0.1,
         1,
         0,
         {0, 0, 0, 0, 0, 0}},
        {"no view layout",
         false,
         false,
         {0, 0, 640, 360, 640, 360},
         {0, 0, 400, 400, 0, 0},
         true,
         0.1,
         0.1,
         1,
         0,
         {0, 0, 0, 0, 0, 0}},
        {"a participant's region",
         true,
         true,
         {320, 0, 320, 360, 640, 360},
         {0, 0, 1280, 720, 0, 0},
         true,
         0.5,
         0,
         0.5,
         1,
         {0, 0, 0, 0, 0, 0}},
    };
    auto* ogl = makeComposer("VCOMP_FIT", 64, 64, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UniRef<RendererVideoVComp> added = ogl->addSource("COMPOSITE");
        auto* source = static_cast<RendererVideoVCompOGL*>(added.get());
        Entry start = entry(0.1, 0.1, 1, 10, kKeep | kCenter);
        ogl->lock();
        source->setLayout(start);
        ogl->unlock();
        VideoSourceLayout given(
            UniStr(c.region ? VideoSourceLayout::kView : VideoSourceLayout::kData));
        given.x = c.layout.x;
        given.y = c.layout.y;
        given.width = c.layout.w;
        given.height = c.layout.h;
        given.imageWidth = c.layout.imageW;
        given.imageHeight = c.layout.imageH;
        source->setSourceLayout(given);
        if (!c.region && c.withView)
            source->setSourceLayout(VideoSourceLayout(UniStr(VideoSourceLayout::kView)));
        if (c.region) {
            source->fitRegionToView(1280, 720, c.view.x, c.view.y, c.view.w, c.view.h);
        } else {
            source->fitToView(1280, 720, c.view.x, c.view.y, c.view.w, c.view.h);
        }
        ogl->lock();
        const Entry e = source->getLayoutEntry();
        ogl->unlock();
        EXPECT_EQ(e.enabled, c.enabled);
        EXPECT_NEAR(e.x, c.x, 1e-9);
        EXPECT_NEAR(e.y, c.y, 1e-9);
        EXPECT_NEAR(e.scale, c.scale, 1e-9);
        EXPECT_NEAR(e.scaleY, c.scaleY, 1e-9);
        EXPECT_EQ(e.flags, c.region ? kKeep : kKeep | kCenter);
        if (!c.region && c.enabled && c.withView) {
            const UniRef<VideoSourceLayout> placed =
                source->getSourceLayout(VideoSourceLayout::kView);
            ASSERT_NE(placed, nullptr);
            EXPECT_EQ(placed->x, c.placed.x);
            EXPECT_EQ(placed->y, c.placed.y);
            EXPECT_EQ(placed->width, c.placed.w);
            EXPECT_EQ(placed->height, c.placed.h);
            EXPECT_EQ(placed->imageWidth, c.placed.imageW);
            EXPECT_EQ(placed->imageHeight, c.placed.imageH);
            EXPECT_DOUBLE_EQ(placed->aspect, static_cast<double>(c.placed.h) / c.placed.w);
        }
        ogl->removeSource(source);
    }
    ogl->release();
}

// Every frame drawn pushes 1 to "opengl.frameCount" while the measurement
// repository runs.
TEST_F(VideoComposerOGLTest, EveryFrameIsCountedInTheMeasurementRepository) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    MeasureRepo* repo = MeasureRepo::getInstance();
    auto* column = new MeasureTargetColumn(UniStr(VideoComposerOGL::kFrameCountName), MEASURE_SUM);
    MeasureRepo::Columns columns;
    columns.add(column);
    // An hour between rows: the first one comes at once, the next never.
    repo->addTarget(UniStr("ogl"), &columns, UniStr(folder.file("ogl.csv").c_str()), 3600000);
    repo->start();
    MeasureTarget* target = repo->getTarget(UniStr("ogl"));
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(test_wait::waitFor([&] { return target->getRowCount() == 1; }, 10000));

    auto* ogl = makeComposer("VCOMP_COUNT", 64, 64, nullptr);
    ASSERT_TRUE(waitFrames(ogl, 5));
    ogl->stopRenderThread();
    const uint64_t frames = ogl->getFrameCount();
    EXPECT_TRUE(test_wait::waitFor([&] { return column->getCount() >= frames; }, 10000));
    UniThread::sleepMs(30);
    EXPECT_EQ(column->getCount(), frames);
    EXPECT_GE(frames, 5u);
    ogl->release();
    repo->removeTarget(UniStr("ogl"));
    repo->stop();
    target->release();
    column->release();
}

// The background: the four corner colours shaded between the corners, or
// one colour when all four are the same.
TEST_F(VideoComposerOGLTest, TheBackgroundIsShadedBetweenTheCornerColours) {
    auto rgb = [](int r, int g, int b) {
        UniColor c;
        c.setRGBA(r, g, b, 255);
        return c;
    };
    const struct {
        const char* name;
        int corners[4][3];  // top left, top right, bottom left, bottom right
    } cases[] = {
        {"gradient", {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 200}}},
        {"one colour", {{40, 80, 160}, {40, 80, 160}, {40, 80, 160}, {40, 80, 160}}},
    };
    auto* ogl = makeComposer("VCOMP_BACKGROUND", 64, 64, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& k = c.corners;
        ogl->setColors(rgb(k[0][0], k[0][1], k[0][2]), rgb(k[1][0], k[1][1], k[1][2]),
                       rgb(k[2][0], k[2][1], k[2][2]), rgb(k[3][0], k[3][1], k[3][2]));
        ASSERT_TRUE(waitFrames(ogl, 2));
        const std::vector<uint8_t> shown = readBack(ogl, 64, 64);
        const int at[4][2] = {{0, 0}, {63, 0}, {0, 63}, {63, 63}};
        for (int corner = 0; corner < 4; ++corner) {
            const uint8_t* px =
                &shown[(static_cast<size_t>(at[corner][1]) * 64 + at[corner][0]) * 4];
            // BGRA; within a pixel's step of the shading (200 / 64).
            EXPECT_NEAR(px[2], k[corner][0], 4) << corner;
            EXPECT_NEAR(px[1], k[corner][1], 4) << corner;
            EXPECT_NEAR(px[0], k[corner][2], 4) << corner;
        }
        // Halfway along the top edge: the mean of the two top corners.
        const uint8_t* top = &shown[32 * 4];
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(top[2 - ch], (k[0][ch] + k[1][ch]) / 2.0, 6) << ch;
        }
    }
    ogl->release();
}

// Both formats a source takes: I420 in three plane textures converted on the
// card, RGB32 in one texture drawn as it is.
TEST_F(VideoComposerOGLTest, I420AndRgb32FramesShowTheirColours) {
    const uint8_t i420Colour[3] = {81, 90, 240};  // Y, U, V
    const Bytes i420 = flatI420(32, 32, i420Colour[0], i420Colour[1], i420Colour[2]);
    uint8_t i420Bgra[4 * 4];
    ASSERT_TRUE(
        FrameConverter::i420ToBGRA(flatI420(2, 2, 81, 90, 240).data(), i420Bgra, 2, 2, 255, true));
    Bytes rgb32(32 * 32 * 4);
    for (size_t i = 0; i < rgb32.size(); i += 4) {
        rgb32[i] = 30;       // blue
        rgb32[i + 1] = 140;  // green
        rgb32[i + 2] = 220;  // red
        rgb32[i + 3] = 255;
    }
    const struct {
        int format;
        const Bytes* frame;
        int textures;
        const uint8_t* bgra;
    } cases[] = {{PIXEL_FORMAT_I420, &i420, 3, i420Bgra},
                 {PIXEL_FORMAT_RGB32, &rgb32, 1, &rgb32[0]}};
    auto* ogl = makeComposer("VCOMP_FORMATS", 64, 64, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const UniRef<RendererVideoVComp> added = ogl->addSource("S");
        auto* source = static_cast<RendererVideoVCompOGL*>(added.get());
        ASSERT_TRUE(source->setPixelFormat(c.format));
        ogl->lock();
        source->setLayout(entry(0, 0, 1, 10, kKeep));
        ogl->unlock();
        ASSERT_TRUE(deliver(source, c.frame->data(), 32, 32));
        EXPECT_EQ(source->getTextureCount(), c.textures);
        ASSERT_TRUE(waitFrames(ogl, 2));
        const std::vector<uint8_t> shown = readBack(ogl, 64, 64);
        const uint8_t* middle = &shown[(static_cast<size_t>(32) * 64 + 32) * 4];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(middle[k], c.bgra[k], 3) << k;
        ogl->removeSource(source);
    }
    ogl->release();
}

}  // namespace
