/*
 * Puts the OpenGL composer under load from several sides: three producer threads feed one source
 * each while the test's thread keeps replacing the layout. Animations follow a clock that the test
 * moves by hand, whereas threads, sleeps and drawing run in real time. Once the producers have
 * been joined, the frame counts are balanced and one pixel in each column is compared with the
 * colour of the source that should have ended there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "composer/layout/VideoComposerLayout.h"
#include "composer/tests/support/ComposerScenes.h"
#include "gui/composer/RendererVideoVCompOGL.h"
#include "gui/composer/VideoComposerOGL.h"
#include "support/ComposerReadback.h"
#include "support/GLTestDisplay.h"
#include "testsupport/ManualClock.h"
#include "video/image/FrameConverter.h"

namespace {

using namespace composer_scenes;
using namespace composer_readback;
using Entry = VideoSourceLayoutEntry;

// A column is 480 / 3 = 160 pixels wide, so a 160 x 90 frame fits it at its own size and fills the
// top 90 rows.
constexpr int kW = 480;
constexpr int kH = 270;
constexpr int kSources = 3;
constexpr int kFramesEach = 40;

class VideoComposerOGLThreads : public GLTestDisplay {
public:
    static void SetUpTestSuite() { startDisplay(16, 16); }
    static void TearDownTestSuite() { stopDisplay(); }
};

struct Colour {
    uint8_t y, u, v;
};
// Three clearly different colours, so that a source shown in the wrong column cannot pass.
const Colour kColours[kSources] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}};

Bytes flatFrame(const Colour& c, int w, int h) {
    // A full-size Y plane followed by U and V planes of a quarter each: 160 x 90 takes 14400 +
    // 3600 + 3600 = 21600 bytes. Width and height have to be even for this split.
    Bytes f(static_cast<size_t>(w) * h * 3 / 2, c.y);
    std::fill(f.begin() + w * h, f.begin() + w * h + w * h / 4, c.u);
    std::fill(f.begin() + w * h + w * h / 4, f.end(), c.v);
    return f;
}

// Source s in column (s + shift) % 3, a third of the width each.
VideoComposerLayout columns(int shift) {
    VideoComposerLayout layout("COLUMNS");
    for (int s = 0; s < kSources; ++s) {
        Entry e =
            entry(((s + shift) % kSources) / 3.0, 0, 1.0 / 3, 10 + s, Entry::KEEP_ASPECT_RATIO);
        layout.addSource(UniStr(("S" + std::to_string(s)).c_str()), e);
    }
    return layout;
}

// Producers on their own threads, two with raw frames and one with images,
// while the layout keeps changing: every raw frame is taken or counted as
// dropped, nothing deadlocks, and once the last layout has settled each
// source shows its colour in its column.
TEST_F(VideoComposerOGLThreads, SourcesFedFromSeveralThreadsWhileTheLayoutChanges) {
    // Transitions advance only when the test moves this clock, so how far they get does not depend
    // on the speed of the machine.
    ManualClock clock;
    auto* ogl = makeComposer("VCOMP_THREADS", kW, kH, &clock);
    std::vector<RendererVideoVCompOGL*> sources;
    for (int s = 0; s < kSources; ++s) {
        // Takes the reference out of the smart pointer, so the sources stay alive for the
        // producers until they are released at the end.
        sources.push_back(static_cast<RendererVideoVCompOGL*>(
            ogl->addSource(("S" + std::to_string(s)).c_str()).release()));
    }
    ogl->setLayout(columns(0));

    std::atomic<int> taken[kSources] = {};
    std::vector<std::thread> producers;
    for (int s = 0; s < kSources; ++s) {
        // s is captured by value, as the loop variable changes while the threads run. The rest is
        // captured by reference and has to outlive them, which the join below ensures.
        producers.emplace_back([&, s] {
            const Bytes frame = flatFrame(kColours[s], 160, 90);
            for (int n = 0; n < kFramesEach; ++n) {
                if (s == 2) {
                    UniImgBuffer* image = imageOf(frame, 160, 90, PIXEL_FORMAT_I420);
                    if (sources[s]->renderImage(image)) ++taken[s];
                    image->release();
                    // renderFrame() hands its frame over synchronously and so paces its producer;
                    // images are handed over without that wait, so this producer sleeps for one
                    // frame period itself.
                    UniThread::sleepMs(VideoComposerOGL::kFrameMs);
                } else if (sources[s]->renderFrame(frame.data(), 160, 90)) {
                    ++taken[s];
                }
            }
        });
    }
    for (int change = 1; change <= 20; ++change) {
        // Each change comes just 37 ms of composer time after the last, far short of a whole
        // transition, so new layouts keep arriving in the middle of a move.
        ogl->setLayout(columns(change));
        clock.advance(37);
        UniThread::sleepMs(20);
    }
    // The counts are final, and the sources may be released, only after every producer has ended.
    for (std::thread& t : producers) t.join();

    for (int s = 0; s < kSources; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(taken[s].load() + sources[s]->getDroppedFrames(), kFramesEach);
        // The sum alone would also hold if every frame were dropped, so more than 20 of the 40
        // have to be taken.
        EXPECT_GT(taken[s].load(), kFramesEach / 2);
    }
    // 20 changes: source s ends in column (s + 20) % 3.
    clock.advance(RendererVideoVComp::kTransitionMs + 1);
    // Moving the clock draws nothing by itself; new frames have to be drawn at the later time
    // before the picture is read.
    ASSERT_TRUE(waitFrames(ogl, 3));
    const std::vector<uint8_t> shown = readBack(ogl, kW, kH);
    for (int s = 0; s < kSources; ++s) {
        SCOPED_TRACE(s);
        const Bytes frame = flatFrame(kColours[s], 2, 2);
        uint8_t bgra[16];
        // The expected colour comes from the software conversion of a 2 x 2 frame, whose 4 pixels
        // of 4 bytes fill the 16.
        ASSERT_TRUE(FrameConverter::i420ToBGRA(frame.data(), bgra, 2, 2, 255, true));
        const int column = (s + 20) % kSources;
        // The middle of the picture in its column. Source 0 ends in column 20 % 3 = 2, so its
        // pixel is at row 45 and x = 320 + 80 = 400, byte (45 x 480 + 400) x 4 = 88000.
        const size_t at = (static_cast<size_t>(kH / 6) * kW + column * kW / 3 + kW / 6) * 4;
        // Blue, green and red only. The tolerance allows for rounding differences between the
        // card's conversion and the software one.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(shown[at + k], bgra[k], 4) << "component " << k;
    }
    for (RendererVideoVCompOGL* source : sources) source->release();
    ogl->release();
}

}  // namespace
