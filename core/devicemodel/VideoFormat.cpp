/*
 * Resets, checks, compares and prints a camera format, and holds a frame interval within the
 * format's limits. Durations of 0 or less count as unset throughout: they match every other
 * duration, put no bound on a positive interval and print as -1 in the FPS range.
 */
#include "devicemodel/VideoFormat.h"

#include <cstdio>

#include "video/frame/PixelFormat.h"

void VideoFormat::reset() {
    width = -1;
    height = -1;
    aspectRatio = -1.0;
    for (int64_t& value : implementationData) value = 0;
    pixelFormat = 0;
    dv = false;
    maxFrameDurationNs = -1;
    minFrameDurationNs = -1;
    fixedFrameDurationNs = -1;
    bitsPerPixel = -1;
}

bool VideoFormat::isValid() const {
    return width > 0 && height > 0 && pixelFormat != 0;
}

int VideoFormat::getBitsPerPixel() const {
    if (pixelFormat == kPixelFormatMJPG) return bitsPerPixel;
    return pixelFormatBitsPerPixel(pixelFormat);
}

namespace {

// An unset side matches everything, so matching does not carry over: -1 matches both 33333333 and
// 40000000, which do not match each other. Results of matches() therefore cannot serve to sort or
// group formats.
bool videoDurationsMatch(int32_t a, int32_t b) {
    return a <= 0 || b <= 0 || a == b;
}

}  // namespace

bool VideoFormat::matches(const VideoFormat& a, const VideoFormat& b, int flags) {
    if (a.width != b.width || a.height != b.height) return false;
    // An unordered comparison (NaN) counts as different, as does -1 against a ratio.
    if ((flags & kMatchIgnoreAspect) == 0 && !(a.aspectRatio == b.aspectRatio)) return false;
    if (a.pixelFormat != b.pixelFormat || a.dv != b.dv) return false;
    // The stored depth counts for MJPG alone, the one format for which getBitsPerPixel() reads it.
    if (a.pixelFormat == kPixelFormatMJPG && a.bitsPerPixel != b.bitsPerPixel) return false;
    return videoDurationsMatch(a.maxFrameDurationNs, b.maxFrameDurationNs) &&
           videoDurationsMatch(a.minFrameDurationNs, b.minFrameDurationNs) &&
           videoDurationsMatch(a.fixedFrameDurationNs, b.fixedFrameDurationNs);
}

int64_t VideoFormat::clampFrameInterval(int64_t intervalNs) const {
    // With limits 33333333 and 66666666, an interval of 20000000 becomes 33333333 and 100000000
    // becomes 66666666.
    if (intervalNs < minFrameDurationNs) return minFrameDurationNs;
    if (maxFrameDurationNs > 0 && intervalNs >= maxFrameDurationNs) return maxFrameDurationNs;
    return intervalNs;
}

UniStr VideoFormat::toString() const {
    char text[160];
    int n = snprintf(text, sizeof text, "%dx%d ", width, height);
    if (aspectRatio > 0)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%1.2f ", aspectRatio);
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s",
                  pixelFormatName(pixelFormat));
    if (fixedFrameDurationNs <= 0) {
        // The longest duration gives the lowest rate, so maximum and minimum change places.
        // Integer division drops the fraction: 66666666 ns prints 15, and 33366700 ns (29.97 per
        // second) prints 29.
        const long long slowest = maxFrameDurationNs > 0 ? 1000000000LL / maxFrameDurationNs : -1;
        const long long fastest = minFrameDurationNs > 0 ? 1000000000LL / minFrameDurationNs : -1;
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " FPS=[%lld..%lld]", slowest,
                      fastest);
    } else {
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " %.2fHz",
                      1e9 / fixedFrameDurationNs);
    }
    if (dv) snprintf(text + n, sizeof text - static_cast<size_t>(n), " (DV)");
    return UniStr(text);
}
