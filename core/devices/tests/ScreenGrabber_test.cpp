/*
 * Runs the full-screen grabber against a scripted fake screen and against a real X11 screen under
 * Xvfb, and checks the frames its listener receives. Frames arrive on the grabber's side while the
 * test thread waits on ScreenSink's count and then copies the last frame. RGB24 frames are
 * bottom-up, blue first, with odd sizes rounded up to even, and pixelAt translates top-down image
 * coordinates into that layout. I420 frames are compared with a conversion of the RGB24 ones. The
 * fake back-end is installed globally, so it goes in before a grabber starts and comes out after
 * the grabber is released.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "devices/video/ScreenCaptureNotice.h"
#include "platform/coregraphics/FakeScreenSource.h"
#include "support/X11TestWindows.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/LogCapture.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/image/FrameConverter.h"

namespace screen_grabber_test {

using Clock = std::chrono::steady_clock;

// Keeps the last frame, the count and when each came.
class ScreenSink : public ListenerCapturer {
public:
    void onCaptured(Capturer*, void* data, int byteCount) override {
        std::lock_guard<std::mutex> guard(mutex);
        sizes.push_back(byteCount);
        nulls += data == nullptr;
        // A null delivery keeps the previous frame in last, although the count and the sizes still
        // grow.
        if (data != nullptr)
            last.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + byteCount);
        times.push_back(Clock::now());
        // Raised after the frame is stored, so a waiter that sees the new count finds at least
        // that frame in last.
        ++count;
    }
    std::vector<uint8_t> frame() {
        std::lock_guard<std::mutex> guard(mutex);
        return last;
    }
    // Compares with the total since the sink was made, not with frames since the call. To wait for
    // new frames, pass the current count plus the number wanted. The result is taken from the
    // count after the loop, so a frame that comes right at the deadline still counts.
    bool waitFor(int frames, int timeoutMs = 3000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (count.load() < frames && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return count.load() >= frames;
    }
    // Public so that a test can copy times under the lock.
    std::mutex mutex;
    std::vector<uint8_t> last;
    std::vector<int> sizes;
    std::vector<Clock::time_point> times;
    int nulls = 0;
    std::atomic<int> count{0};
};

// The pixel (blue, green, red) at image row y (0 the top) of a bottom-up frame.
struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};
// Rows are packed without padding bytes, and x and y must lie inside the image, as nothing checks
// them. In a 64 x 48 frame the top-left pixel (0, 0) is in stored row 47, at byte 47 * 64 * 3 =
// 9024.
Bgr pixelAt(const std::vector<uint8_t>& frame, int width, int height, int x, int y) {
    const size_t at = (static_cast<size_t>(height - 1 - y) * width + x) * 3;
    return {frame[at], frame[at + 1], frame[at + 2]};
}

class ScreenGrabberFake : public ::testing::Test {
protected:
    void SetUp() override {
        coregraphics::setBackend(&backend);
        // The odd height of 47 gives frames of 48 rows: 47 of the picture and one of padding.
        backend.setPicture(64, 47, 0x30, 0x20, 0x10);
        grabber = UniRef<CapturerVideoScreenGrabberFullOSX>::adopt(
            new CapturerVideoScreenGrabberFullOSX());
        grabber->setFrameInterval(5000000);
        grabber->addListener(&sink);
    }
    void TearDown() override {
        // The sink is the last member and is destroyed first, so the grabber has to stop and be
        // released here, before the members go. The back-end is taken out after that, as a running
        // grabber would still use it.
        grabber->stop(1000);
        grabber.reset();
        coregraphics::setBackend(nullptr);
    }
    coregraphics::FakeScreenBackend backend;
    UniRef<CapturerVideoScreenGrabberFullOSX> grabber;
    ScreenSink sink;
};

TEST_F(ScreenGrabberFake, OddScreenSizesAreRoundedUpToEvenFrames) {
    backend.setPicture(1366, 767, 0x30, 0x20, 0x10);
    grabber->setFrameInterval(100000000);
    grabber->setFullScreen(true);
    ASSERT_TRUE(grabber->start(0));
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(grabber->getWidth(), 1366);
    EXPECT_EQ(grabber->getHeight(), 768);
    EXPECT_EQ(sink.sizes[0], 1366 * 768 * 3);
    const std::vector<uint8_t> frame = sink.frame();
    EXPECT_EQ(pixelAt(frame, 1366, 768, 0, 0), (Bgr{0x30, 0x20, 0x10}));
    // The last real screen pixel: column 1365 of 1366, row 766 of 767.
    EXPECT_EQ(pixelAt(frame, 1366, 768, 1365, 766), (Bgr{0x30, 0x20, 0x10}));
    // The padding row is the image's last.
    EXPECT_EQ(pixelAt(frame, 1366, 768, 5, 767), (Bgr{0, 0, 0}));
    const VideoFormat format = grabber->getVideoFormat(0);
    EXPECT_EQ(format.width, 1366);
    EXPECT_EQ(format.pixelFormat, PIXEL_FORMAT_RGB24);
    // Index 0 is the one format on offer; the next index answers with pixel format 0. Even the
    // format just listed is refused when set, as the next check shows.
    EXPECT_EQ(grabber->getVideoFormat(1).pixelFormat, 0);
    EXPECT_FALSE(grabber->setVideoFormat(format));
}

TEST(ScreenGrabberPointer, APointerIsClippedAtTheEdges) {
    constexpr int w = 66, h = 40;
    // The sprite is 16 x 16. At x = w - 5 = 61 five columns fit. Downwards the image's last row is
    // left untouched: at y = h - 4 = 36 four rows remain but three are drawn, and at y = h - 1
    // nothing is. A position outside the image draws nothing, even one pixel off the left or top
    // edge.
    struct Case {
        int x, y;
        int drawnColumns;  // of the sprite's top row (all black)
        int drawnRows;     // of its left column (all black)
    } cases[] = {{20, 10, 16, 16}, {w - 5, 0, 5, 16}, {0, h - 1, 0, 0}, {0, h - 4, 16, 3},
                 {-1, 5, 0, 0},    {w, 5, 0, 0},      {5, -1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        std::vector<uint8_t> image(static_cast<size_t>(w) * h * 3, 0x77);
        CapturerVideoScreenGrabber::drawPointer(image.data(), w, h, c.x, c.y);
        int columns = 0, rows = 0;
        // Outside positions skip both loops, since pixelAt would index beyond the image.
        const bool inside = c.x >= 0 && c.x < w && c.y >= 0 && c.y < h;
        for (int i = 0; inside && i < 16 && c.x + i < w; ++i)
            columns += pixelAt(image, w, h, c.x + i, c.y) == (Bgr{0, 0, 0});
        for (int i = 0; inside && i < 16 && c.y + i < h; ++i)
            rows += pixelAt(image, w, h, c.x, c.y + i) == (Bgr{0, 0, 0});
        EXPECT_EQ(columns, c.drawnColumns);
        EXPECT_EQ(rows, c.drawnRows);
        int changed = 0;
        // Looks at the whole image, so a stray part of the sprite is also caught for positions
        // where the loops above did not run.
        for (uint8_t v : image) changed += v != 0x77;
        EXPECT_EQ(changed == 0, c.drawnRows == 0);
    }
    std::vector<uint8_t> image(48 * 20 * 3, 0x77);
    CapturerVideoScreenGrabber::drawPointer(image.data(), 48, 20, 2, 1);
    // One pixel in and down from the pointer position is the red inside; the far end of the same
    // sprite row lets the background show through.
    EXPECT_EQ(pixelAt(image, 48, 20, 3, 2), (Bgr{0, 0, 0xFF}));
    EXPECT_EQ(pixelAt(image, 48, 20, 2 + 15, 2), (Bgr{0x77, 0x77, 0x77}));
}

TEST_F(ScreenGrabberFake, FailedGrabsBeforeTheFirstImageDeliverNothingThenBlackFrames) {
    grabber->setFullScreen(true);
    backend.setPointer(10, 10);
    // The first three grabs fail and the fourth succeeds. The failures deliver nothing, not even a
    // null frame, so the first delivery is already a full 64 x 48 image.
    backend.failGrabs = 3;
    LogCapture log(CapturerVideoScreenGrabberFullOSX::kLoggerName, UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(grabber->start(0));
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_GE(backend.grabs.load(), 4);
    EXPECT_EQ(sink.nulls, 0);
    EXPECT_EQ(sink.sizes[0], 64 * 48 * 3);
    // From here on the grabs fail, but an image has been seen, so frames keep coming: black, with
    // the pointer still drawn on them.
    backend.failGrabs = 1000000;
    const int before = sink.count.load();
    // One frame grabbed before the failures began may still arrive after the count was read; the
    // second one is certain to be a failed grab.
    ASSERT_TRUE(sink.waitFor(before + 2));
    const std::vector<uint8_t> frame = sink.frame();
    ASSERT_EQ(frame.size(), 64u * 48u * 3u);
    // The sprite at (10, 10) covers pixels 10 to 25, so (40, 40) shows the cleared buffer and (11,
    // 11) the red inside.
    EXPECT_EQ(pixelAt(frame, 64, 48, 40, 40), (Bgr{0, 0, 0}));
    EXPECT_EQ(pixelAt(frame, 64, 48, 11, 11), (Bgr{0, 0, 0xFF}));
    EXPECT_GE(log.count("Grab failed: cleaning the buffer."), 1);
}

// The planes the encoder gets from an RGB24 frame: bottom-up rows mirrored.
std::vector<uint8_t> i420Of(const std::vector<uint8_t>& rgb24, int width, int height) {
    // One luma byte per pixel plus two chroma planes of a quarter size each: 64 x 48 needs 4608
    // bytes. Width and height must be even.
    std::vector<uint8_t> planes(static_cast<size_t>(width) * height * 3 / 2);
    EXPECT_TRUE(FrameConverter::bgr24ToI420(rgb24.data(), planes.data(), width, height, true));
    return planes;
}

// One frame of each kind from the same screen: the I420 frame is the RGB24
// frame's conversion, byte for byte, for odd and even sizes and pointers at
// the edges, and so is the black frame after a failed grab.
TEST(ScreenGrabberI420, TheI420FrameIsTheRgb24FramesConversion) {
    coregraphics::FakeScreenBackend backend;
    coregraphics::setBackend(&backend);
    // The fixed seed gives the same pixels on every run.
    std::mt19937 rng(11);
    struct Case {
        int width, height, pointerX, pointerY;
    } cases[] = {{67, 45, 10, 7}, {64, 48, 55, 40}, {67, 45, 60, 43},
                 {66, 45, 0, 0},  {35, 30, -3, 4},  {40, 31, 33, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pointer " << c.pointerX
                                        << "," << c.pointerY);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 4);
        for (auto& v : pixels) v = static_cast<uint8_t>(rng());
        backend.setPixels(c.width, c.height, pixels);
        backend.setPointer(c.pointerX, c.pointerY);
        // Rounds up to even: 67 + 1 = 68 stays 68, while 66 + 1 = 67 drops back to 66.
        const int w = (c.width + 1) & ~1, h = (c.height + 1) & ~1;
        std::vector<uint8_t> frames[2];
        std::vector<uint8_t> blackFrames[2];
        // Kind 0 takes RGB24 and kind 1 I420, both from the same unchanged screen and pointer.
        for (int kind = 0; kind < 2; ++kind) {
            auto grabber = UniRef<CapturerVideoScreenGrabberFullOSX>::adopt(
                new CapturerVideoScreenGrabberFullOSX());
            ScreenSink sink;
            grabber->addListener(&sink);
            grabber->setFrameInterval(5000000);
            grabber->setFullScreen(true);
            ASSERT_TRUE(
                grabber->setDeliveredFormat(kind == 0 ? PIXEL_FORMAT_RGB24 : PIXEL_FORMAT_I420));
            ASSERT_TRUE(grabber->start(0));
            ASSERT_TRUE(sink.waitFor(1));
            frames[kind] = sink.frame();
            EXPECT_EQ(grabber->getPixelFormat(),
                      kind == 0 ? PIXEL_FORMAT_RGB24 : PIXEL_FORMAT_I420);
            EXPECT_EQ(grabber->getVideoFormat(0).pixelFormat, grabber->getPixelFormat());
            backend.failGrabs = 1000000;
            const int before = sink.count.load();
            ASSERT_TRUE(sink.waitFor(before + 2));
            blackFrames[kind] = sink.frame();
            // The sink is declared after the grabber and dies first, so the grabber is stopped and
            // released before the scope ends.
            grabber->stop(1000);
            grabber.reset();
            // Both kinds share the back-end. With failures still on, the next grabber would never
            // get a first image and so would deliver nothing.
            backend.failGrabs = 0;
        }
        ASSERT_EQ(frames[0].size(), static_cast<size_t>(w) * h * 3);
        ASSERT_EQ(frames[1].size(), static_cast<size_t>(w) * h * 3 / 2);
        EXPECT_EQ(frames[1], i420Of(frames[0], w, h));
        EXPECT_EQ(blackFrames[1], i420Of(blackFrames[0], w, h));
    }
    // The back-end is a local of this test and must be unregistered before it is destroyed.
    coregraphics::setBackend(nullptr);
    auto probe =
        UniRef<CapturerVideoScreenGrabberFullOSX>::adopt(new CapturerVideoScreenGrabberFullOSX());
    // A refused format leaves the default, RGB24, in place.
    EXPECT_FALSE(probe->setDeliveredFormat(PIXEL_FORMAT_YUY2));
    EXPECT_EQ(probe->getPixelFormat(), PIXEL_FORMAT_RGB24);
    probe.reset();
}

TEST_F(ScreenGrabberFake, NothingIsGrabbedWithoutAWindowOrTheFullScreenFlag) {
    EXPECT_FALSE(grabber->isOpen());
    // Start succeeds with nothing to grab. The 30 ms wait spans six intervals of 5 ms, in which
    // neither a grab nor a delivery may happen.
    ASSERT_TRUE(grabber->start(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(backend.grabs.load(), 0);
    EXPECT_EQ(sink.count.load(), 0);
    // The handle is set while the grabber runs and takes effect without a restart.
    grabber->setWindowHandle(0x4200001);
    EXPECT_TRUE(grabber->isOpen());
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(backend.lastWindow.load(), 0x4200001u);
    EXPECT_FALSE(backend.lastFullScreen.load());
}

TEST_F(ScreenGrabberFake, IntervalsStatesAndStopAnswers) {
    EXPECT_EQ(grabber->getState(), CapturerVideoScreenGrabber::STATE_STOPPED);
    EXPECT_TRUE(grabber->setFrameInterval(33333333));
    // Intervals are kept in whole milliseconds: 33333333 ns becomes 33 ms and reads back as
    // 33000000 ns, and 1499999 ns becomes 1 ms. Zero is refused and the earlier interval stays.
    EXPECT_EQ(grabber->getFrameIntervalMs(), 33.0);
    EXPECT_EQ(grabber->getFrameInterval(), 33000000);
    EXPECT_FALSE(grabber->setFrameInterval(0));
    EXPECT_EQ(grabber->getFrameIntervalMs(), 33.0);
    EXPECT_TRUE(grabber->setFrameInterval(1499999));
    EXPECT_EQ(grabber->getFrameIntervalMs(), 1.0);
    ASSERT_TRUE(grabber->start(0));
    // The state can still be STOPPED just after start returns, so wait up to about a second for it
    // to change before pausing.
    for (int i = 0; i < 1000 && grabber->getState() == CapturerVideoScreenGrabber::STATE_STOPPED;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(grabber->pause(0));
    EXPECT_EQ(grabber->getState(), CapturerVideoScreenGrabber::STATE_PAUSED);
    // Start on a paused grabber resumes it.
    EXPECT_TRUE(grabber->start(0));
    EXPECT_EQ(grabber->getState(), CapturerVideoScreenGrabber::STATE_RUNNING);
    // A zero timeout asks for the stop without waiting for it, so the answer is false. The thread
    // ends on its own during the sleep below, and a second stop(0) is false even then.
    EXPECT_FALSE(grabber->stop(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(grabber->getState(), CapturerVideoScreenGrabber::STATE_STOPPED);
    EXPECT_FALSE(grabber->stop(0));
    // 75 ms: two checks 50 ms apart; an ended thread is found at the first.
    const auto begin = Clock::now();
    EXPECT_TRUE(grabber->stop(75));
    // Less than one 50 ms step, so stop answered without sleeping.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(40));
}

class CaptureCounter : public ScreenCaptureObserver {
public:
    void onCoreScreenCapture() override { ++notices; }
    std::atomic<int> notices{0};
};

TEST_F(ScreenGrabberFake, EachCapturePostsTheNoticeAndFillsAnEmptyPreviewSlot) {
    // The preview slot is shared by all grabbers; an image left there by an earlier test would
    // keep this one's from being stored.
    CapturerVideoScreenGrabberFullOSX::takeGrabbedImage().reset();
    CaptureCounter counter;
    setScreenCaptureObserver(&counter);
    grabber->setFullScreen(true);
    ASSERT_TRUE(grabber->start(0));
    ASSERT_TRUE(sink.waitFor(3));
    // Capture ends before the observer is cleared, as the counter is a local of this test. It also
    // keeps the slot from being filled again between the two takes below.
    grabber->stop(1000);
    setScreenCaptureObserver(nullptr);
    EXPECT_GE(counter.notices.load(), 3);
    const UniRef<UniImgBuffer> preview = CapturerVideoScreenGrabberFullOSX::takeGrabbedImage();
    ASSERT_TRUE(preview);
    // Taking the image hands over the slot's reference; a count of 1 shows that nobody else still
    // holds it, and the second take finds the slot empty.
    EXPECT_EQ(preview->getRefCount(), 1);
    EXPECT_EQ(preview->width, 64);
    EXPECT_EQ(preview->height, 48);
    EXPECT_EQ(preview->getData()[0], 0);  // the padding row comes first
    // Byte 192 starts the second stored row: the blue of the picture's bottom-left pixel.
    EXPECT_EQ(preview->getData()[64 * 3], 0x30);
    EXPECT_FALSE(CapturerVideoScreenGrabberFullOSX::takeGrabbedImage());
}

// The X11 back-end on an Xvfb screen of 1366 x 767.
class ScreenGrabberX11 : public ::testing::Test {
protected:
    // One server serves the whole suite. If it is not available or does not start, the pointer
    // stays null and the assertion in SetUp fails the test before its body runs.
    static void SetUpTestSuite() {
        if (!XvfbServer::available()) return;
        xvfb = new XvfbServer();
        if (!xvfb->start("1366x767x24")) {
            delete xvfb;
            xvfb = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(xvfb, nullptr) << "Xvfb did not start";
        // The colour is written red first, so it comes out as blue 0x30, green 0x20, red 0x10 in a
        // frame.
        ASSERT_EQ(std::system("xsetroot -solid '#102030'"), 0);
        ASSERT_EQ(std::system("xdotool mousemove 100 50"), 0);
    }
    static XvfbServer* xvfb;
};

XvfbServer* ScreenGrabberX11::xvfb = nullptr;

TEST_F(ScreenGrabberX11, TheRootColourArrivesBottomUpWithThePointerAtItsPlace) {
    auto grabber =
        UniRef<CapturerVideoScreenGrabberFullOSX>::adopt(new CapturerVideoScreenGrabberFullOSX());
    ScreenSink sink;
    grabber->addListener(&sink);
    grabber->setFrameInterval(40000000);
    grabber->setFullScreen(true);
    ASSERT_TRUE(grabber->start(0));
    // Six frames give at least five intervals for the mean below.
    ASSERT_TRUE(sink.waitFor(6));
    EXPECT_TRUE(grabber->stop(1000));
    const std::vector<uint8_t> frame = sink.frame();
    ASSERT_EQ(frame.size(), 1366u * 768u * 3u);
    EXPECT_EQ(grabber->getHeight(), 768);
    // The first bytes are the bottom row's: the padding row, then the screen.
    EXPECT_EQ(pixelAt(frame, 1366, 768, 0, 766), (Bgr{0x30, 0x20, 0x10}));
    // Byte 4098 is the start of stored row 1, which is image row 766, the lowest one of the
    // screen.
    EXPECT_EQ(frame[1366 * 3], 0x30);
    EXPECT_EQ(frame[1366 * 3 + 1], 0x20);
    EXPECT_EQ(frame[1366 * 3 + 2], 0x10);
    EXPECT_EQ(pixelAt(frame, 1366, 768, 700, 300), (Bgr{0x30, 0x20, 0x10}));
    // The sprite's black top row and red inside at (100, 50).
    EXPECT_EQ(pixelAt(frame, 1366, 768, 100, 50), (Bgr{0, 0, 0}));
    // Column 115 is the last of the sprite's 16; the pixels just left of and just above (100, 50)
    // must keep the root colour.
    EXPECT_EQ(pixelAt(frame, 1366, 768, 115, 50), (Bgr{0, 0, 0}));
    EXPECT_EQ(pixelAt(frame, 1366, 768, 101, 51), (Bgr{0, 0, 0xFF}));
    EXPECT_EQ(pixelAt(frame, 1366, 768, 99, 50), (Bgr{0x30, 0x20, 0x10}));
    EXPECT_EQ(pixelAt(frame, 1366, 768, 100, 49), (Bgr{0x30, 0x20, 0x10}));
    // Frames at the set interval: 40 ms on average.
    std::vector<Clock::time_point> times;
    {
        std::lock_guard<std::mutex> guard(sink.mutex);
        times = sink.times;
    }
    // The time from first to last frame divided by the number of gaps: six frames over 200 ms give
    // 200 / 5 = 40 ms. The check accepts 32 to 48 ms.
    const double meanMs =
        std::chrono::duration<double, std::milli>(times.back() - times.front()).count() /
        (times.size() - 1);
    EXPECT_NEAR(meanMs, 40.0, 8.0);
    grabber.reset();
}

// The real screen (odd height) as I420: the RGB24 frame's conversion.
TEST_F(ScreenGrabberX11, I420FramesAreTheRgb24FramesConversion) {
    std::vector<uint8_t> frames[2];
    // The two grabbers run one after the other, so the comparison depends on the root colour and
    // the pointer staying as SetUp left them.
    for (int kind = 0; kind < 2; ++kind) {
        auto grabber = UniRef<CapturerVideoScreenGrabberFullOSX>::adopt(
            new CapturerVideoScreenGrabberFullOSX());
        ScreenSink sink;
        grabber->addListener(&sink);
        grabber->setFrameInterval(20000000);
        grabber->setFullScreen(true);
        ASSERT_TRUE(
            grabber->setDeliveredFormat(kind == 0 ? PIXEL_FORMAT_RGB24 : PIXEL_FORMAT_I420));
        ASSERT_TRUE(grabber->start(0));
        ASSERT_TRUE(sink.waitFor(2));
        EXPECT_TRUE(grabber->stop(1000));
        frames[kind] = sink.frame();
        grabber.reset();
    }
    ASSERT_EQ(frames[1].size(), 1366u * 768u * 3u / 2u);
    EXPECT_EQ(frames[1], i420Of(frames[0], 1366, 768));
}

TEST_F(ScreenGrabberX11, SharingOneWindowSendsOnlyItsPixelsAndFullScreenLeavesOurWindowsOut) {
    x11_test::TestWindows client;
    ASSERT_TRUE(client.connected());
    // The shared window is red and spans (200, 100) to (499, 299). The blue one starts at (450,
    // 250), so it covers the shared window from its own pixel (250, 150) to its bottom-right
    // corner.
    const uint64_t shared = client.create(200, 100, 300, 200, 0xC00000, 0);
    client.create(450, 250, 100, 100, 0x0000C0, 0);  // another client's window over it
    // Created with this process's id, which makes it one of our own windows; the other two carry
    // 0.
    const uint64_t ours = client.create(800, 400, 120, 80, 0x00C000, getpid());
    ASSERT_NE(shared, 0u);

    auto grabber =
        UniRef<CapturerVideoScreenGrabberFullOSX>::adopt(new CapturerVideoScreenGrabberFullOSX());
    ScreenSink sink;
    grabber->addListener(&sink);
    grabber->setFrameInterval(20000000);
    grabber->setWindowHandle(shared);
    ASSERT_TRUE(grabber->start(0));
    ASSERT_TRUE(sink.waitFor(2));
    std::vector<uint8_t> frame = sink.frame();
    ASSERT_EQ(frame.size(), 300u * 200u * 3u);
    EXPECT_EQ(pixelAt(frame, 300, 200, 10, 10), (Bgr{0, 0, 0xC0}));
    // Ten pixels short of the covered corner, so still the shared window's red.
    EXPECT_EQ(pixelAt(frame, 300, 200, 240, 140), (Bgr{0, 0, 0xC0}));
    // Where the other window covers it: black, never the other window's blue.
    EXPECT_EQ(pixelAt(frame, 300, 200, 260, 160), (Bgr{0, 0, 0}));
    EXPECT_EQ(pixelAt(frame, 300, 200, 299, 199), (Bgr{0, 0, 0}));
    // Counts over the whole frame, so a single leaked pixel of the covering window or of the root
    // background fails the test.
    int blue = 0, root = 0;
    for (size_t i = 0; i + 2 < frame.size(); i += 3) {
        blue += frame[i] == 0xC0 && frame[i + 2] == 0;
        root += frame[i] == 0x30 && frame[i + 1] == 0x20 && frame[i + 2] == 0x10;
    }
    EXPECT_EQ(blue, 0);
    EXPECT_EQ(root, 0);

    // Switches the running grabber from one window to the whole screen. The wait for three more
    // frames lets any frame of the old 300 x 200 size pass first.
    grabber->setFullScreen(true);
    const int before = sink.count.load();
    ASSERT_TRUE(sink.waitFor(before + 3));
    EXPECT_TRUE(grabber->stop(1000));
    frame = sink.frame();
    ASSERT_EQ(frame.size(), 1366u * 768u * 3u);
    // Screen (210, 110) is the shared window's pixel (10, 10). The blue window, black in the
    // shared frame, is now shown in its own colour.
    EXPECT_EQ(pixelAt(frame, 1366, 768, 210, 110), (Bgr{0, 0, 0xC0}));
    EXPECT_EQ(pixelAt(frame, 1366, 768, 500, 300), (Bgr{0xC0, 0, 0}));
    // Our own window is blanked.
    EXPECT_EQ(pixelAt(frame, 1366, 768, 850, 430), (Bgr{0, 0, 0}));
    // Our window ends at x = 919, so at 950 the root colour is back: the blanking stays within the
    // window.
    EXPECT_EQ(pixelAt(frame, 1366, 768, 950, 430), (Bgr{0x30, 0x20, 0x10}));
    grabber.reset();
    client.destroy(ours);
}

}  // namespace screen_grabber_test
