/*
 * Drives the AVFoundation camera capturer and its enumerator against a fake backend, so that
 * camera lists, lock errors, unplugging and frames are scripted and no hardware is needed. A test
 * fills the backend's device list, opens a capturer by unique id, and then reaches the fake device
 * behind it through the backend to deliver frames or read what was configured. The device list
 * must be set before the capturer is opened. Results are judged from three sides: return values,
 * the settings left on the fake device, and the exact text of log lines. The tests with threads
 * check stopping, destruction and control calls while frames flow.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/video/CapturerVideoAVF.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "platform/avfoundation/FakeBackend.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "video/decoder/DecoderMJPEG.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace camera_capturer_test {

using avfoundation::FakeBackend;
using avfoundation::FakeCaptureDevice;
using avfoundation::FakeFrame;
using avfoundation::fourCC;
using avfoundation::FrameRateRange;

// The tests count log lines by their text, so the capture has to listen to the very logger the
// capturer writes to.
constexpr const char* kCapturerLog = CapturerVideoAVF::kLoggerName;

// The third member is the shortest frame duration in nanoseconds, cut to a whole number: a maximum
// of 30 gives 33333333, 15 gives 66666666 and 60 gives 16666666. Expected values in the tests rely
// on this truncation. The maximum must be above zero, as it is the divisor.
FrameRateRange rateRange(double minRate, double maxRate) {
    return {minRate, maxRate, static_cast<int64_t>(1e9 / maxRate)};
}

// Builds a USB camera with two formats, the first one active. The localized name is "Cam " plus
// the id, which is why log lines are expected to say "Cam cam" for the id "cam". Tests that need
// other formats or errors change the returned value before handing it to the backend.
FakeBackend::Device camera(const char* id, std::vector<uint32_t> types) {
    FakeBackend::Device d;
    d.info.uniqueId = id;
    d.info.localizedName = std::string("Cam ") + id;
    d.info.modelId = "UVC Camera VendorID_1133 ProductID_2117";
    d.info.transportType = avfoundation::kTransportUSB;
    d.pixelTypes = std::move(types);
    // The small format has one continuous range, the large one two fixed rates, so both shapes of
    // rate list are present by default.
    d.formats = {{640, 480, {rateRange(5, 30)}},
                 {1280, 720, {rateRange(15, 15), rateRange(30, 30)}}};
    d.activeFormat = 0;
    return d;
}

// Keeps the bytes of every frame and the pointer each came in.
class FrameSink : public ListenerCapturer {
public:
    // The bytes are copied during the call, while the pointer is kept just to compare addresses
    // later and is not read through again. The count goes up last, so whoever sees it at 1 finds
    // the first frame already stored.
    void onCaptured(Capturer*, void* data, int byteCount) override {
        std::lock_guard<std::mutex> guard(mutex);
        const auto* bytes = static_cast<const uint8_t*>(data);
        frames.emplace_back(bytes, bytes + byteCount);
        pointers.push_back(data);
        ++count;
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<void*> pointers;
    // Atomic so that a test can poll it in a loop without taking the mutex the capture thread
    // needs.
    std::atomic<int> count{0};
};

// Installs its own backend for the length of one test. GoogleTest builds a new fixture object for
// each test, so device lists and opened cameras do not carry over from one to the next.
class CameraCapturerTest : public ::testing::Test {
protected:
    void SetUp() override { avfoundation::setBackend(&backend); }
    // Runs before the fixture's members are destroyed, so the global backend pointer is cleared
    // while the object it points to still exists.
    void TearDown() override { avfoundation::setBackend(nullptr); }

    UniRef<CapturerVideoAVF> open(const char* id) {
        // The device name joins the id and a display name with a backslash, a space and an escape
        // character, the same form the enumerator test expects. "Cam" is a separate literal
        // because C and a are hex digits and would otherwise be read as part of the \x1b escape.
        return UniRef<CapturerVideoAVF>::adopt(
            new CapturerVideoAVF(UniStr((std::string(id) + "\\ \x1b" + "Cam").c_str()), id));
    }

    FakeBackend backend;
};

// One list of pixel types offered by a camera and what the capturer should make of it.
struct PixelTypeCase {
    std::vector<uint32_t> types;
    // Wider than the 32-bit type codes so that -1, meaning no usable type, cannot collide with a
    // real code.
    int64_t preferred;
    // Expected in both listed formats; 0 where no offered type is usable.
    int pixelFormat;
};

// The order of the list matters as well as its content: 420v wins when it stands first, yet yuvs
// wins over 420v once an unsupported type stands in front. Between 2vuy and yuvs the choice is
// yuvs in either order, and 2vuy is taken when it stands alone.
TEST_F(CameraCapturerTest, PixelTypeRuleChoosesTheListedTypeTheRulePrefers) {
    // A type the capturer has no pixel format for; it must be skipped with a log line and not end
    // the search.
    const uint32_t unknown = fourCC("v210");
    const PixelTypeCase cases[] = {
        {{fourCC("2vuy"), fourCC("yuvs")}, fourCC("yuvs"), PIXEL_FORMAT_YUY2},
        {{fourCC("420v"), fourCC("420f"), fourCC("yuvs")}, fourCC("420v"), PIXEL_FORMAT_NV12},
        {{unknown, fourCC("420v"), fourCC("yuvs")}, fourCC("yuvs"), PIXEL_FORMAT_YUY2},
        {{unknown, fourCC("yuvs")}, fourCC("yuvs"), PIXEL_FORMAT_YUY2},
        {{fourCC("yuvs"), fourCC("2vuy")}, fourCC("yuvs"), PIXEL_FORMAT_YUY2},
        {{fourCC("2vuy")}, fourCC("2vuy"), PIXEL_FORMAT_UYVY},
        {{unknown, 0x20}, 0x20, PIXEL_FORMAT_RGB24},
        {{unknown}, -1, 0},
        {{}, -1, 0},
    };
    for (const PixelTypeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "preferred " << c.preferred);
        backend.devices = {camera("0x14200000:usb-1", c.types)};
        // Started before the capturer is opened, so that lines written during construction are
        // counted too.
        LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
        UniRef<CapturerVideoAVF> capturer = open("0x14200000:usb-1");
        EXPECT_EQ(capturer->getPreferredPixelType(), c.preferred);
        // Both formats stay listed even when no pixel type is usable; they then carry pixel format
        // 0.
        ASSERT_EQ(capturer->getVideoFormatCount(), 2);
        EXPECT_EQ(capturer->getVideoFormat(0).pixelFormat, c.pixelFormat);
        EXPECT_EQ(capturer->getVideoFormat(1).pixelFormat, c.pixelFormat);
        // The missing type is logged as a plain -1. It must not go through the cast to 32 bits,
        // which would turn it into a large unsigned code.
        EXPECT_EQ(log.count("Preferred pixel format: " +
                            (c.preferred < 0 ? std::string("-1")
                                             : CapturerVideoAVF::printPixelType(
                                                   static_cast<uint32_t>(c.preferred)))),
                  1);
        // The emptiness check has to come first, since front() on an empty vector is undefined.
        if (!c.types.empty() && c.types.front() == unknown) {
            EXPECT_EQ(log.count("Pixel format v210 is unsupported. Skipping."), 1);
        }
        capturer.reset();
    }
    // Most bytes of 0x20 are zero and do not form four readable characters, so the code is printed
    // in hex; a readable code is printed as its characters.
    EXPECT_EQ(CapturerVideoAVF::printPixelType(0x20), "20");
    EXPECT_EQ(CapturerVideoAVF::printPixelType(fourCC("yuvs")), "yuvs");
}

TEST_F(CameraCapturerTest, FormatsTakeTheBestRangeAndTheActiveFormatIsCurrent) {
    FakeBackend::Device d = camera("cam", {fourCC("yuvs")});
    d.formats = {{320, 240, {rateRange(1, 30), rateRange(5, 25), rateRange(1, 60)}},
                 {1920, 1080, {rateRange(15, 15), rateRange(15, 30), rateRange(1, 24)}},
                 {1280, 720, {rateRange(15, 15), rateRange(5, 30)}}};
    // Makes the 1920x1080 format current, so the size read below comes from the device's active
    // format, before any format has been set through the capturer.
    d.activeFormat = 1;
    backend.devices = {d};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    ASSERT_TRUE(capturer->isOpen());
    // A range replaces the best only when neither its maximum nor its minimum
    // is lower: [1,60] beats [1,30]; [15,30] beats [15,15]; [5,30] does not.
    EXPECT_EQ(capturer->getVideoFormat(0).fixedFrameDurationNs, 16666666);
    // Starting from [15,15], the range [15,30] takes over and [1,24] then loses on both ends,
    // which leaves 1e9 / 30 = 33333333.
    EXPECT_EQ(capturer->getVideoFormat(1).minFrameDurationNs, 33333333);
    // [5,30] has the higher maximum but a lower minimum than [15,15], so the fixed range stays and
    // the duration is 1e9 / 15 = 66666666.
    EXPECT_EQ(capturer->getVideoFormat(2).minFrameDurationNs, 66666666);
    EXPECT_EQ(capturer->getVideoFormat(1).aspectRatio, -1.0);
    EXPECT_EQ(capturer->getWidth(), 1920);
    EXPECT_EQ(capturer->getHeight(), 1080);
    // Index 3 is one past the last format; the getter answers with a default-constructed format.
    EXPECT_EQ(capturer->getVideoFormat(3).width, VideoFormat().width);
    capturer.reset();
}

// A requested interval, the duration that should reach the device, and the line that reports it.
struct FrameRateCase {
    std::vector<FrameRateRange> ranges;
    // In nanoseconds, as are the durations.
    int64_t interval;
    int64_t appliedDuration;  // 0: none applied
    // The rate named here is worked out from the requested interval and cut to a whole number: 1e9
    // / 33366700 is about 29.97 and is logged as 29. It does not show a fallback, so the request
    // for 30 Hz on a 25 Hz range still says 30.
    const char* line;
};

// An interval that some range can hold is applied as asked. With [5,25] and [10,24] neither
// reaches 30 Hz, so the first range's shortest duration, 1e9 / 25 = 40000000, is applied. With no
// ranges nothing is applied, yet the call still succeeds.
TEST_F(CameraCapturerTest, FrameRateTargetsTheIntervalAndFallsBackToTheFirstRange) {
    const FrameRateCase cases[] = {
        {{rateRange(15, 15), rateRange(30, 30)},
         33333333,
         33333333,
         "Configured frame rate to 30 Hz."},
        {{rateRange(5, 25), rateRange(10, 24)},
         33333333,
         40000000,
         "Configured frame rate to 30 Hz."},
        {{rateRange(15, 15), rateRange(30, 30)},
         66666666,
         66666666,
         "Configured frame rate to 15 Hz."},
        {{rateRange(1, 29.97)}, 33366700, 33366700, "Configured frame rate to 29 Hz."},
        {{}, 33333333, 0, "Configured frame rate to 30 Hz."},
    };
    for (const FrameRateCase& c : cases) {
        SCOPED_TRACE(c.interval);
        FakeBackend::Device d = camera("cam", {fourCC("yuvs")});
        d.formats = {{640, 480, c.ranges}};
        backend.devices = {d};
        UniRef<CapturerVideoAVF> capturer = open("cam");
        // Started after opening, so the counts cover just the call under test.
        LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
        ASSERT_TRUE(capturer->setFrameInterval(c.interval));
        FakeCaptureDevice* device = backend.opened("cam");
        // One nanosecond of slack absorbs rounding between rates and durations. A device left
        // untouched reads 0.
        EXPECT_NEAR(static_cast<double>(device->frameDurationNs.load()),
                    static_cast<double>(c.appliedDuration), 1.0);
        EXPECT_EQ(log.count(c.line, UniLogger::LEVEL_WARN), 1);
        EXPECT_EQ(log.count("no frame rates for device 'Cam cam'"), c.ranges.empty() ? 1 : 0);
        // The getter returns the interval that was asked for, even where the device had to run at
        // another one, as with 33333333 against 40000000.
        EXPECT_EQ(capturer->getFrameInterval(), c.interval);
        // Equal counts show that each configuration lock was given back, also on the path that
        // finds no ranges.
        EXPECT_EQ(device->locks.load(), device->unlocks.load());
        capturer.reset();
    }
    FakeBackend::Device locked = camera("cam", {fourCC("yuvs")});
    // A non-empty error text makes the fake device refuse its configuration lock.
    locked.lockError = "busy";
    backend.devices = {locked};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(capturer->setFrameInterval(33333333));
    // A zero interval is refused as well. The lock message is still counted once after both calls,
    // so this refusal does not come from another failed lock.
    EXPECT_FALSE(capturer->setFrameInterval(0));
    EXPECT_EQ(log.count("unable to lock Cam cam to change its frame rate"), 1);
    capturer.reset();
}

// A format is looked up among the listed ones before the device is touched; the device's active
// index, output pixel type and output size then follow from the match.
TEST_F(CameraCapturerTest, SetVideoFormatAppliesAListedFormatOnly) {
    backend.devices = {camera("cam", {fourCC("yuvs")})};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
    // A copy taken from the list, so that changing one field further down gives a format that
    // matches no entry.
    VideoFormat wanted = capturer->getVideoFormat(1);
    ASSERT_TRUE(capturer->setVideoFormat(wanted));
    FakeCaptureDevice* device = backend.opened("cam");
    EXPECT_EQ(device->activeIndex.load(), 1);
    EXPECT_EQ(device->outputPixelType.load(), fourCC("yuvs"));
    EXPECT_EQ(device->outputWidth.load(), 1280);
    EXPECT_EQ(capturer->getWidth(), 1280);
    EXPECT_EQ(log.count("Configured video format to 1280x720 YUY2"), 1);
    // 800x720 differs from the listed 1280x720 in width alone, which is enough for the lookup to
    // fail.
    wanted.width = 800;
    EXPECT_FALSE(capturer->setVideoFormat(wanted));
    EXPECT_EQ(log.count("Failed to lookup video format (800x720"), 1);
    capturer.reset();

    FakeBackend::Device locked = camera("cam", {fourCC("yuvs")});
    locked.lockError = "held elsewhere";
    backend.devices = {locked};
    capturer = open("cam");
    // The format itself is listed here, so the refusal can only come from the lock. The device's
    // own error text must end up in the log line.
    EXPECT_FALSE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
    EXPECT_EQ(log.count("Failed to lock capture device. Unable to configure capture device. Error: "
                        "held elsewhere"),
              1);
    capturer.reset();
}

// A frame in one memory layout and whether the listener should receive the camera's own memory or
// a packed copy.
struct PackingCase {
    const char* name;
    FakeFrame frame;
    int pixelFormat;
    // True where rows are padded or a gap separates the planes, as such a frame cannot be handed
    // on as one block.
    bool copied;
};

// Listeners are promised a tight image of the computed frame size. A frame that already has this
// layout is passed on by pointer; others are packed first. At 64x48 that makes 64 * 48 * 3 / 2 =
// 4608 bytes for NV12 and 2 * 64 * 48 = 6144 for YUY2, whatever the camera's row stride.
TEST_F(CameraCapturerTest, StridedAndGappedFramesArriveAsOnePackedImage) {
    constexpr int w = 64, h = 48;
    const PackingCase cases[] = {
        {"nv12 packed", FakeFrame::nv12(w, h, w, 0), PIXEL_FORMAT_NV12, false},
        {"nv12 gap", FakeFrame::nv12(w, h, w, 100), PIXEL_FORMAT_NV12, true},
        {"nv12 padded rows", FakeFrame::nv12(w, h, w + 32, 0), PIXEL_FORMAT_NV12, true},
        {"nv12 gap and padding", FakeFrame::nv12(w, h, w + 16, 64), PIXEL_FORMAT_NV12, true},
        {"yuy2 packed", FakeFrame::packed(fourCC("yuvs"), w, h, 2 * w, 2), PIXEL_FORMAT_YUY2,
         false},
        {"yuy2 padded rows", FakeFrame::packed(fourCC("yuvs"), w, h, 2 * w + 24, 2),
         PIXEL_FORMAT_YUY2, true},
    };
    for (const PackingCase& c : cases) {
        SCOPED_TRACE(c.name);
        backend.devices = {
            camera("cam", {c.pixelFormat == PIXEL_FORMAT_NV12 ? fourCC("420v") : fourCC("yuvs")})};
        backend.devices[0].formats = {{w, h, {rateRange(30, 30)}}};
        UniRef<CapturerVideoAVF> capturer = open("cam");
        ASSERT_TRUE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
        FrameSink sink;
        capturer->addListener(&sink);
        ASSERT_TRUE(capturer->start(0));
        FakeCaptureDevice* device = backend.opened("cam");
        // Hands the frame over before it returns, which is why the count can be checked straight
        // away.
        device->deliver(c.frame.frame);
        ASSERT_EQ(sink.count.load(), 1);
        const std::vector<uint8_t>& got = sink.frames[0];
        ASSERT_EQ(static_cast<int>(got.size()), computeFrameSize(c.pixelFormat, w, h));
        // The same address as the fake frame's storage means the frame was passed on without a
        // copy.
        EXPECT_EQ(sink.pointers[0] != static_cast<const void*>(c.frame.bytes.data()), c.copied);
        // An NV12 chroma row holds 32 pairs of two bytes, as long as a luma row of 64, so one row
        // length serves both planes. YUY2 takes two bytes a pixel, 128 a row.
        const int rowBytes = c.pixelFormat == PIXEL_FORMAT_NV12 ? w : 2 * w;
        const int lumaRows = h;
        const int chromaRows = c.pixelFormat == PIXEL_FORMAT_NV12 ? h / 2 : 0;
        // Differences are summed and checked once, so a wrong layout gives one failure and not
        // thousands.
        int mismatches = 0;
        for (int r = 0; r < lumaRows; ++r) {
            for (int col = 0; col < rowBytes; ++col)
                mismatches +=
                    got[static_cast<size_t>(r * rowBytes + col)] != FakeFrame::pattern(0, r, col);
        }
        for (int r = 0; r < chromaRows; ++r) {
            for (int col = 0; col < rowBytes; ++col) {
                // Chroma follows the last luma row directly: its first byte sits at 48 * 64 =
                // 3072. A gap or padding left in the image would shift it.
                mismatches += got[static_cast<size_t>((lumaRows + r) * rowBytes + col)] !=
                              FakeFrame::pattern(1, r, col);
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_TRUE(capturer->stop(1000));
        // The sink is declared after the capturer and so is destroyed before it; it has to be
        // taken off the listener list first.
        capturer->removeListener(&sink);
        capturer.reset();
    }
}

// Requests that do not fit the state still return true and leave a log line: pausing or stopping a
// stopped capturer, or starting a running one. The state changes on a real start, pause or stop.
TEST_F(CameraCapturerTest, PauseAndStopAnswerByState) {
    backend.devices = {camera("cam", {fourCC("yuvs")})};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
    FakeCaptureDevice* device = backend.opened("cam");
    EXPECT_TRUE(capturer->pause(1000));
    EXPECT_EQ(log.count("Capturer is stopped. Skipping pause request.", UniLogger::LEVEL_ERROR), 1);
    EXPECT_TRUE(capturer->stop(1000));
    EXPECT_EQ(log.count("Capturer is already stopped. Skipping stop request."), 1);
    ASSERT_TRUE(capturer->start(0));
    EXPECT_TRUE(capturer->start(0));
    EXPECT_EQ(log.count("Capturer is just running. Skipping start request."), 1);
    EXPECT_EQ(capturer->getState(), CapturerVideoAVF::STATE_RUNNING);
    // Waited for on this (not the main) thread: the session reports its stop.
    std::thread worker([&] { EXPECT_TRUE(capturer->pause(2000)); });
    worker.join();
    EXPECT_EQ(capturer->getState(), CapturerVideoAVF::STATE_PAUSED);
    EXPECT_EQ(log.count("|PAUSED: Capturer paused."), 1);
    // Pausing has already stopped the session. The later stop should change the status alone, so
    // the device's stop count must stay as it is.
    const int stopsBefore = device->stops.load();
    EXPECT_TRUE(capturer->stop(1000));
    EXPECT_EQ(device->stops.load(), stopsBefore);
    EXPECT_EQ(log.count("Capturer is paused. Changing from paused to stopped status."), 1);
    EXPECT_EQ(capturer->getState(), CapturerVideoAVF::STATE_STOPPED);
    capturer.reset();
}

// Covers the two ways a waiting stop can end without the session's notice: its time runs out, or
// the camera goes away.
TEST_F(CameraCapturerTest, AStopThatIsNeverReportedTimesOutAndUnpluggingEndsIt) {
    FakeBackend::Device d = camera("cam", {fourCC("yuvs")});
    d.reportsStop = false;
    backend.devices = {d};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(capturer->start(0));
    // Runs on a second thread because the main thread does not wait for the session. After the
    // time-out the call fails and the state stays RUNNING.
    std::thread timing([&] { EXPECT_FALSE(capturer->stop(60)); });
    timing.join();
    EXPECT_EQ(log.count("Capturer has not stopped in the given time (60 ms)."), 1);
    EXPECT_EQ(capturer->getState(), CapturerVideoAVF::STATE_RUNNING);

    std::atomic<bool> returned{false};
    // A plain variable, written by the blocked thread and read after its join, which orders the
    // two accesses.
    std::chrono::steady_clock::time_point end;
    std::thread blocked([&] {
        EXPECT_TRUE(capturer->stop(10000));
        end = std::chrono::steady_clock::now();
        returned = true;
    });
    // Gives the thread time to enter its wait; the check that follows shows that the stop has not
    // returned by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load());
    const auto unplugged = std::chrono::steady_clock::now();
    backend.opened("cam")->unplug();
    blocked.join();
    // The stop was allowed 10 seconds, so returning within half a second of the unplugging means
    // the unplugging woke it.
    EXPECT_LT(end - unplugged, std::chrono::milliseconds(500));
    EXPECT_FALSE(capturer->isOpen());
    EXPECT_FALSE(capturer->start(0));
    // Once the device is gone even a stop fails, unlike the stop of an open but idle capturer,
    // which returns true.
    EXPECT_FALSE(capturer->stop(0));
    EXPECT_FALSE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
    capturer.reset();
}

// Frames that arrive before the start must not reach listeners, and a steady flow of them must not
// flood the log.
TEST_F(CameraCapturerTest, FramesWhileNotRunningAreDroppedWithOneLine) {
    backend.devices = {camera("cam", {fourCC("yuvs")})};
    backend.devices[0].formats = {{8, 4, {rateRange(30, 30)}}};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    ASSERT_TRUE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
    FrameSink sink;
    capturer->addListener(&sink);
    LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
    const FakeFrame frame = FakeFrame::packed(fourCC("yuvs"), 8, 4, 16, 2);
    FakeCaptureDevice* device = backend.opened("cam");
    for (int i = 0; i < 200; ++i) device->deliver(frame.frame);
    EXPECT_EQ(sink.count.load(), 0);
    EXPECT_EQ(log.count("Received a frame while not in RUNNING status."), 1);
    // Searches for a shorter part of the message, so a second line with another wording around it
    // would be counted too.
    EXPECT_EQ(log.count("while not in RUNNING status"), 1);
    // Dropping the earlier frames must not keep the first one after the start from getting
    // through.
    ASSERT_TRUE(capturer->start(0));
    device->deliver(frame.frame);
    EXPECT_EQ(sink.count.load(), 1);
    capturer->removeListener(&sink);
    capturer.reset();
}

// Concurrency: run under ThreadSanitizer by scripts/tsan.sh.
class CameraThreads : public CameraCapturerTest {};

TEST_F(CameraThreads, CapturersDestroyedWhileFramesFlowAreNeverReachedAgain) {
    backend.devices = {camera("cam", {fourCC("yuvs")})};
    backend.devices[0].formats = {{32, 16, {rateRange(30, 30)}}};
    // A row of 32 YUY2 pixels takes 64 bytes, so a stride of 80 leaves 16 bytes of padding and
    // sends the frames down the packing path.
    const FakeFrame frame = FakeFrame::packed(fourCC("yuvs"), 32, 16, 80, 2);
    // Declared outside the loop so that it outlives the capturers, which are destroyed here while
    // it is still registered.
    FrameSink sink;
    // Destroyed on this thread and on another one (the main thread does not
    // wait for the session's stop notice).
    for (int round = 0; round < 16; ++round) {
        UniRef<CapturerVideoAVF> capturer = open("cam");
        ASSERT_TRUE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
        capturer->addListener(&sink);
        // The loaded frame is delivered repeatedly once the capturer runs, so no deliver() calls
        // are needed.
        backend.opened("cam")->loadFrame(frame);
        // The sink is shared by the 16 rounds, so progress is measured from the count at the start
        // of the round.
        const int before = sink.count.load();
        ASSERT_TRUE(capturer->start(0));
        while (sink.count.load() < before + 3) std::this_thread::yield();
        if (round % 2 == 0) {
            capturer.reset();
        } else {
            // Moving the reference into the lambda leaves this thread without one, so the capturer
            // is destroyed on the new thread. The lambda must be mutable because reset() changes
            // the captured reference.
            std::thread([held = std::move(capturer)]() mutable { held.reset(); }).join();
        }
        // The backend no longer knows an open device, so destruction has closed the camera.
        EXPECT_EQ(backend.opened("cam"), nullptr);
    }
}

// A listener asks the camera for the frame's size and format on the capture
// thread, as the video engine does, while the control thread stops the
// camera holding its lock: the stop's wait for the session must not wait on
// that listener (which would hold the stop up to its time-out).
class SizeReadingSink : public ListenerCapturer {
public:
    void onCaptured(Capturer* capturer, void*, int) override {
        // A listener's work (the engine converts and composes) before it
        // reads the size: most of the capture thread's time is spent here.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // The cast holds because this sink is registered with video capturers alone.
        auto* camera = static_cast<CapturerVideo*>(capturer);
        if (camera->getWidth() == 32 && camera->getHeight() == 16 &&
            camera->getPixelFormat() == PIXEL_FORMAT_YUY2)
            ++count;
    }
    // Counts just the frames for which size and format were answered correctly.
    std::atomic<int> count{0};
};

TEST_F(CameraThreads, StopEndsPromptlyWhileAListenerReadsTheFrameSize) {
    backend.devices = {camera("cam", {fourCC("yuvs")})};
    backend.devices[0].formats = {{32, 16, {rateRange(30, 30)}}};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    ASSERT_TRUE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
    SizeReadingSink sink;
    capturer->addListener(&sink);
    backend.opened("cam")->loadFrame(FakeFrame::packed(fourCC("yuvs"), 32, 16, 64, 2));
    // Not the main thread: there the stop does not wait for the session.
    std::thread control([&] {
        // Each round waits for three frames before stopping, so the stop meets a capture thread
        // that is busy in the listener.
        for (int round = 0; round < 5; ++round) {
            const int before = sink.count.load();
            ASSERT_TRUE(capturer->start(0));
            while (sink.count.load() < before + 3) std::this_thread::yield();
            const auto begin = std::chrono::steady_clock::now();
            EXPECT_TRUE(capturer->stop(8000));
            // A stop blocked by the listener would last its full 8 seconds; the 4 second limit
            // tells that apart from a prompt one even on a slow machine.
            EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
        }
    });
    control.join();
    capturer->removeListener(&sink);
    capturer.reset();
}

// Changes the frame rate and reads the size on one thread while the capture thread delivers, with
// starts and stops in between.
TEST_F(CameraThreads, ControlCallsRunBesideTheFramePath) {
    backend.devices = {camera("cam", {fourCC("yuvs")})};
    backend.devices[0].formats = {{32, 16, {rateRange(15, 15), rateRange(30, 30)}}};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    ASSERT_TRUE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
    FrameSink sink;
    capturer->addListener(&sink);
    backend.opened("cam")->loadFrame(FakeFrame::packed(fourCC("yuvs"), 32, 16, 64, 2));
    std::thread control([&] {
        for (int i = 0; i < 40; ++i) {
            // The two intervals match the camera's two fixed rates, 30 and 15 Hz, so the device
            // setting really changes from turn to turn.
            EXPECT_TRUE(capturer->setFrameInterval(i % 2 == 0 ? 33333333 : 66666666));
            EXPECT_EQ(capturer->getWidth(), 32);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Starts fall on turns 0, 10, 20 and 30 and stops on 5, 15, 25 and 35, so frames flow
            // in four separate stretches.
            if (i % 10 == 0) {
                EXPECT_TRUE(capturer->start(0));
            } else if (i % 10 == 5) {
                EXPECT_TRUE(capturer->stop(2000));
            }
        }
    });
    control.join();
    // The last turns have already stopped the capturer; stopping again must still succeed.
    EXPECT_TRUE(capturer->stop(2000));
    capturer->removeListener(&sink);
    capturer.reset();
    EXPECT_GT(sink.count.load(), 0);
}

// A camera delivering MJPG: its modes are listed as MJPG and each frame
// reaches the listeners as the camera's JPEG bytes, which a listener decodes.
TEST_F(CameraCapturerTest, MjpgFramesArriveUndecoded) {
    ScratchFolder folder;
    const std::string path = folder / "frame.jpg";
    // Makes a one-frame grey JPEG with the ffmpeg command-line tool, which must be on the path for
    // the test to pass.
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x808080:size=64x48 "
        "-frames:v 1 -pix_fmt yuvj422p -f mjpeg " +
        path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string jpeg = test_files::readFile(path);
    ASSERT_FALSE(jpeg.empty());
    backend.devices = {camera("cam", {fourCC("dmb1"), fourCC("yuvs")})};
    backend.devices[0].formats = {{64, 48, {rateRange(30, 30)}}};
    UniRef<CapturerVideoAVF> capturer = open("cam");
    // The compressed type stands first in the list and is chosen although yuvs is offered too.
    EXPECT_EQ(capturer->getPreferredPixelType(), fourCC("dmb1"));
    ASSERT_EQ(capturer->getVideoFormat(0).pixelFormat, PIXEL_FORMAT_MJPG);
    ASSERT_TRUE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
    EXPECT_EQ(capturer->getPixelFormat(), PIXEL_FORMAT_MJPG);
    FrameSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start(0));
    avfoundation::CapturedFrame frame;
    frame.pixelType = fourCC("dmb1");
    // Points into the string, which has to outlive both deliveries.
    frame.base = reinterpret_cast<const uint8_t*>(jpeg.data());
    // A compressed image has no row stride to compute a size from, so its length has to travel
    // with the frame.
    frame.dataSize = jpeg.size();
    frame.width = 64;
    frame.height = 48;
    FakeCaptureDevice* device = backend.opened("cam");
    device->deliver(frame);
    // A frame without bytes is not handed on.
    frame.dataSize = 0;
    device->deliver(frame);
    // Two frames were delivered and one arrived. The assertion also guards the access to the first
    // stored frame.
    ASSERT_EQ(sink.count.load(), 1);
    ASSERT_EQ(std::string(sink.frames[0].begin(), sink.frames[0].end()), jpeg);
    EXPECT_EQ(capturer->getWidth(), 64);
    EXPECT_EQ(capturer->getHeight(), 48);
    // Mid-grey once decoded: every sample near 128.
    DecoderMJPEG decoder;
    ASSERT_TRUE(decoder.decode(sink.frames[0].data(), static_cast<int>(sink.frames[0].size()), 64,
                               48, PIXEL_FORMAT_MJPG));
    const UniImgBuffer* image = decoder.getImage();
    // The decoder's image is 4:2:0, 64 * 48 * 3 / 2 = 4608 bytes, although the JPEG was encoded as
    // 4:2:2.
    ASSERT_EQ(image->frameBytes, 64 * 48 * 3 / 2);
    // Grey has luma and chroma near 128, so one range, 124 to 132, serves all planes and leaves
    // room for JPEG loss.
    int far = 0;
    for (int i = 0; i < image->frameBytes; ++i)
        far += image->getData()[i] < 124 || image->getData()[i] > 132;
    EXPECT_EQ(far, 0);
    EXPECT_TRUE(capturer->stop(1000));
    capturer->removeListener(&sink);
    capturer.reset();
}

// The constructor does not report a failed open to its caller. The object exists with no formats,
// and start, pause and setting a format answer false.
TEST_F(CameraCapturerTest, AFailedOpenLeavesAnInertCapturer) {
    FakeBackend::Device d = camera("cam", {fourCC("yuvs")});
    d.openError = "permission denied";
    backend.devices = {d};
    LogCapture log(kCapturerLog, UniLogger::LEVEL_DEBUG);
    UniRef<CapturerVideoAVF> capturer = open("cam");
    EXPECT_EQ(log.count("Failed to initialize input device. Error: permission denied."), 1);
    EXPECT_FALSE(capturer->isOpen());
    EXPECT_FALSE(capturer->start(0));
    // False here, while pausing an open but stopped capturer returns true.
    EXPECT_FALSE(capturer->pause(0));
    EXPECT_FALSE(capturer->setVideoFormat(VideoFormat()));
    EXPECT_EQ(capturer->getVideoFormatCount(), 0);
    capturer.reset();
}

// The location is the hex number at the front of the id: the part before the colon, or the first
// eight digits of a longer run, so 1a11000005ac8509 gives 0x1a110000. A virtual camera has none.
TEST_F(CameraCapturerTest, LocationIdComesFromTheUniqueIdOfUsbCameras) {
    struct Case {
        const char* id;
        uint32_t transport;
        bool answer;
        uint64_t location;
    } cases[] = {
        {"0x14200000:usb-0000:00:14.0-2", avfoundation::kTransportUSB, true, 0x14200000},
        {"0x01140000:usb-x", avfoundation::kTransportUSB, true, 0x01140000},
        {"1a11000005ac8509", avfoundation::kTransportUSB, true, 0x1a110000},
        {"platform:vivid-000", avfoundation::kTransportVirtual, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        FakeBackend::Device d = camera(c.id, {fourCC("yuvs")});
        d.info.transportType = c.transport;
        backend.devices = {d};
        UniRef<CapturerVideoAVF> capturer = open(c.id);
        // Set beforehand so that the refused case can show that the output is still 0.
        uint64_t location = 0;
        EXPECT_EQ(capturer->getLocationID(&location), c.answer);
        EXPECT_EQ(location, c.location);
        capturer.reset();
    }
}

// The bus number fills the top byte and each port takes one hex digit after it, from the left:
// 3-2.1.15 becomes 03, 2, 1, F and then zeros, 0x0321F000. That leaves room for six ports of 1 to
// 15 and a bus up to 255; a path outside these limits or in another form gives 0.
TEST(CameraUsbLocation, PortPathsBecomeLocationIds) {
    struct Case {
        const char* path;
        uint32_t location;
    } cases[] = {
        {"1-1", 0x01100000},
        {"1-1.4", 0x01140000},
        {"3-2.1.15", 0x0321F000},
        {"20-1.2.3.4.5.6", 0x14123456},
        {"1-1.2.3.4.5.6.7", 0},
        {"1-16", 0},
        {"1-0", 0},
        {"usb1", 0},
        {"1-", 0},
        {"-1", 0},
        {"1-1..2", 0},
        {"1-1:1.0", 0},
        {"256-1", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(avfoundation::usbLocationFromPortPath(c.path), c.location) << c.path;
}

TEST_F(CameraCapturerTest, EnumeratorListsEntriesAndCreatesByIndex) {
    backend.devices = {camera("0x01100000:usb-a", {fourCC("yuvs")}),
                       camera("platform:b", {fourCC("yuvs")})};
    // A camera that is disconnected or in use is still listed, with a log line for each condition.
    backend.devices[1].info.connected = false;
    backend.devices[1].info.inUseByAnotherApplication = true;
    // The enumerator has its own logger, and the capture must exist before the enumerator, whose
    // construction lists the cameras.
    LogCapture log("libquenbitmm.MMEnumeratorCapturerVideo.AVF", UniLogger::LEVEL_DEBUG);
    MMEnumeratorCapturerVideoAVF enumerator;
    ASSERT_EQ(enumerator.getCount(), 2);
    EXPECT_STREQ(enumerator.getDeviceName(0).c_str(),
                 "0x01100000:usb-a\\ \x1b"
                 "Cam 0x01100000:usb-a");
    EXPECT_STREQ(enumerator.getDefaultDeviceName().c_str(), "");
    EXPECT_EQ(log.count("Device \"Cam platform:b\" is not connected."), 1);
    EXPECT_EQ(log.count("Device \"Cam platform:b\" is in use by another application."), 1);
    EXPECT_EQ(log.count("Added device \"Cam platform:b\" uniqueID=\"platform:b\""), 1);

    // No default: -1 creates the first listed camera.
    auto first = enumerator.createDeviceAt(-1);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->getDeviceName().c_str(), enumerator.getDeviceName(0).c_str());
    EXPECT_NE(backend.opened("0x01100000:usb-a"), nullptr);
    first.reset();
    // Index 2 is one past the end; the result is an empty reference and a log line.
    EXPECT_FALSE(enumerator.createDeviceAt(2));
    EXPECT_EQ(log.count("Create CapturerVideo for index 2 doesn't exist, skipping ..."), 1);

    backend.defaultIndex = 1;
    // The default chosen in the backend is picked up by listing the cameras again; index -1 then
    // means that camera and no longer the first.
    enumerator.refresh();
    EXPECT_STREQ(enumerator.getDefaultDeviceName().c_str(), enumerator.getDeviceName(1).c_str());
    auto byDefault = enumerator.createDeviceAt(-1);
    ASSERT_TRUE(byDefault);
    EXPECT_NE(backend.opened("platform:b"), nullptr);
    byDefault.reset();
    // The localized name alone is enough here, without the id and separator of the full device
    // name.
    auto byName = enumerator.createDevice(UniStr("Cam platform:b"));
    ASSERT_TRUE(byName);
    byName.reset();
}

}  // namespace camera_capturer_test
