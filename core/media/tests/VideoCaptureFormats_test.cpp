#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "devicemodel/VideoFormat.h"
#include "media/manager/VideoCaptureFormats.h"
#include "testsupport/LogCapture.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr const char* kLog = "VideoCaptureFormatsTest";

// A device format: size, pixel format and the rate range (slowest, fastest fps).
VideoFormat fmt(int w, int h, int pixelFormat, double slowest, double fastest) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.pixelFormat = pixelFormat;
    f.maxFrameDurationNs = slowest > 0 ? static_cast<int32_t>(1e9 / slowest) : -1;
    f.minFrameDurationNs = fastest > 0 ? static_cast<int32_t>(1e9 / fastest) : -1;
    return f;
}

// "1280x720@30 I420".
std::string describe(const VideoFormat& f) {
    char text[64];
    snprintf(text, sizeof text, "%dx%d@%.0f %s", f.width, f.height,
             VideoCaptureFormats::rateOf(f.fixedFrameDurationNs), pixelFormatName(f.pixelFormat));
    return text;
}

// Every entry, in list order.
std::vector<std::string> described(const VideoCaptureFormats& formats) {
    std::vector<std::string> out;
    for (const VideoFormat& f : formats.entries()) out.push_back(describe(f));
    return out;
}

struct ScanCase {
    const char* what;
    std::vector<VideoFormat> device;
    std::vector<std::string> entries;
    const char* logged;  // a line the scan writes, or null
};

const int I420 = PIXEL_FORMAT_I420, YUY2 = PIXEL_FORMAT_YUY2, NV12 = PIXEL_FORMAT_NV12,
          MJPG = PIXEL_FORMAT_MJPG, RGB24 = PIXEL_FORMAT_RGB24, RGB32 = PIXEL_FORMAT_RGB32,
          MONO = PIXEL_FORMAT_MONO;

TEST(VideoCaptureFormats, ScanKeepsOneEntryPerSizeAndStandardRate) {
    const ScanCase cases[] = {
        {"YUY2 then I420 at 1-30 fps: one 30 Hz I420 entry",
         {fmt(1280, 720, YUY2, 1, 30), fmt(1280, 720, I420, 1, 30)},
         {"1280x720@30 I420"},
         "replacing 30.00 Hz - preferred format I420 vs YUY2"},
        {"I420 then YUY2: the same",
         {fmt(1280, 720, I420, 1, 30), fmt(1280, 720, YUY2, 1, 30)},
         {"1280x720@30 I420"},
         "(duplicate of 30.00 Hz)."},
        {"a format reaching 60 fps adds a 60 Hz entry beside the 30 Hz one",
         {fmt(1280, 720, I420, 1, 60)},
         {"1280x720@60 I420", "1280x720@30 I420"},
         nullptr},
        {"25 fps only: a fallback entry",
         {fmt(640, 480, YUY2, 5, 25)},
         {"640x480@25 YUY2"},
         "    Adding 25.00 Hz [fallback]."},
        {"a later 30 Hz format of the size replaces the fallback",
         {fmt(640, 480, YUY2, 5, 25), fmt(640, 480, NV12, 5, 30)},
         {"640x480@30 NV12"},
         "replacing 25.00 Hz - fallback not needed"},
        {"10 fps only: skipped, and the fallback of the device takes one entry",
         {fmt(320, 240, YUY2, 5, 10), fmt(640, 480, YUY2, 5, 10)},
         {"320x240@10 YUY2"},
         "    Skipping  VideoFormat[0] 10.00 fps (less than 15 fps)."},
        {"MJPG above 3840 x 2176 is undecodable",
         {fmt(4096, 2160, MJPG, 1, 30), fmt(1920, 1080, MJPG, 1, 30)},
         {"1920x1080@30 MJPG"},
         "  Max MJPG decoder size=3840x2176."},
        {"obsolete and invalid formats are skipped",
         {fmt(640, 480, MONO, 1, 30), fmt(640, 480, RGB24, 1, 30), fmt(-1, 480, I420, 1, 30),
          fmt(320, 240, I420, 1, 30)},
         {"320x240@30 I420"},
         "  Skipping obsolete MONO VideoFormat[0]."},
        {"nothing usable: the fallback takes the first valid RGB format",
         {fmt(640, 480, RGB24, 1, 10), fmt(320, 240, RGB32, 1, 5)},
         {"640x480@10 RGB24"},
         "No usable formats found. Falling back to highest resolution available."},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(kLog, UniLogger::LEVEL_DEBUG);
        VideoCaptureFormats formats;
        formats.scan(c.device, "cam", UniLogger::getLogger(kLog));
        EXPECT_EQ(described(formats), c.entries);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged)) << c.logged;
        }
    }
}

TEST(VideoCaptureFormats, SortOrdersByWidthHeightRateAndFormat) {
    VideoCaptureFormats formats;
    formats.scan(
        {fmt(640, 360, YUY2, 1, 30), fmt(1280, 720, YUY2, 1, 30), fmt(640, 480, NV12, 1, 60),
         fmt(640, 480, I420, 1, 30), fmt(1280, 720, MJPG, 1, 60), fmt(320, 240, I420, 1, 30)},
        "cam", UniLogger::getLogger(kLog));
    EXPECT_EQ(described(formats),
              (std::vector<std::string>{"1280x720@60 MJPG", "1280x720@30 YUY2", "640x480@60 NV12",
                                        "640x480@30 I420", "640x360@30 YUY2", "320x240@30 I420"}));
}

struct SelectCase {
    const char* what;
    std::vector<VideoFormat> device;
    int width, height;
    double fps;
    bool highEnd;
    std::string chosen;
};

TEST(VideoCaptureFormats, AutoSelectionByDistanceFormatRateAndAspect) {
    const SelectCase cases[] = {
        {"the exact size wins over a larger area",
         {fmt(1024, 768, I420, 1, 30), fmt(1280, 720, YUY2, 1, 30)},
         1280,
         720,
         30,
         false,
         "1280x720@30 YUY2"},
        {"640x480 is nearer by distance, the aspect step takes 640x360",
         {fmt(640, 480, YUY2, 1, 30), fmt(640, 360, YUY2, 1, 30)},
         1280,
         720,
         30,
         false,
         "640x360@30 YUY2"},
        {"high-end video skips the aspect step",
         {fmt(640, 480, YUY2, 1, 30), fmt(640, 360, YUY2, 1, 30)},
         1280,
         720,
         30,
         true,
         "640x480@30 YUY2"},
        {"at an equal distance the better pixel format, before the rate",
         {fmt(640, 480, MJPG, 1, 60), fmt(640, 480, YUY2, 1, 30)},
         640,
         480,
         60,
         false,
         "640x480@30 YUY2"},
        {"at an equal distance and format the nearer rate",
         {fmt(640, 480, I420, 1, 60)},
         640,
         480,
         30,
         false,
         "640x480@30 I420"},
        {"below 14 fps only when nothing faster exists",
         {fmt(320, 240, YUY2, 1, 10)},
         320,
         240,
         30,
         false,
         "320x240@10 YUY2"},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.what);
        VideoCaptureFormats formats;
        formats.scan(c.device, "cam", UniLogger::getLogger(kLog));
        VideoFormat best;
        ASSERT_TRUE(formats.autoSelect(c.width, c.height, c.fps, c.highEnd, &best,
                                       UniLogger::getLogger(kLog)));
        EXPECT_EQ(describe(best), c.chosen);
    }
    VideoCaptureFormats empty;
    VideoFormat none;
    LogCapture log(kLog, UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(empty.autoSelect(640, 480, 30, false, &none, UniLogger::getLogger(kLog)));
    EXPECT_TRUE(log.has("autoSelectBestCameraVideoFormat(): no video formats found."));
}

// The choice is a copy: a rescan (the camera list changed) leaves it whole.
TEST(VideoCaptureFormats, TheChosenFormatOutlivesARescan) {
    VideoCaptureFormats formats;
    formats.scan({fmt(1280, 720, I420, 1, 30), fmt(640, 480, I420, 1, 30)}, "cam",
                 UniLogger::getLogger(kLog));
    VideoFormat best;
    ASSERT_TRUE(formats.autoSelect(1280, 720, 30, false, &best, UniLogger::getLogger(kLog)));
    formats.scan({fmt(160, 120, YUY2, 1, 15)}, "other", UniLogger::getLogger(kLog));
    formats.clear();
    EXPECT_EQ(best.width, 1280);
    EXPECT_EQ(best.height, 720);
    EXPECT_EQ(best.pixelFormat, I420);
    EXPECT_EQ(best.fixedFrameDurationNs, VideoCaptureFormats::kTarget30HzNs);
}

}  // namespace
