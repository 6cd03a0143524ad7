#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// A camera format, copied by value. Durations are nanoseconds per frame; -1
// (or any value not above 0) means unset.
struct VideoFormat {
    static constexpr int kPixelFormatMJPG = 8192;
    // matches(): ignore the aspect ratio.
    static constexpr int kMatchIgnoreAspect = 1;

    VideoFormat() { reset(); }
    void reset();
    // Width and height set and a pixel format given.
    bool isValid() const;
    // MJPG: the stored depth; any other format: the image-format library's.
    int getBitsPerPixel() const;
    static bool matches(const VideoFormat& a, const VideoFormat& b, int flags);
    // The interval held within [minimum, maximum] frame duration.
    int64_t clampFrameInterval(int64_t intervalNs) const;
    // "1280x720 I420 FPS=[15..30]", "640x480 1.33 YUY2 25.00Hz (DV)".
    UniStr toString() const;

    int32_t width;
    int32_t height;
    double aspectRatio;
    int64_t implementationData[4];
    int32_t pixelFormat;
    bool dv;
    int32_t maxFrameDurationNs;
    int32_t minFrameDurationNs;
    int32_t fixedFrameDurationNs;
    int32_t bitsPerPixel;
};
