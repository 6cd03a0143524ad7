#pragma once

#include <cstddef>
#include <cstdint>

// Stateless conversions between the pixel formats and I420 / I420A, on
// caller-owned packed buffers (n = width x height):
// - RGB24 is B, G, R; RGB32 B, G, R, A; YUY2 Y0 U Y1 V; UYVY and HDYC U Y0 V Y1;
// - I420: Y (n), U (n/4), V (n/4); YV12 V before U; NV12 Y then U,V pairs;
//   NV21 V,U pairs; I420A adds alpha (n) at 1.5n and chroma alpha at 2.5n.
// The 4:2:0 and 4:2:2 conversions need even widths and heights and answer
// false otherwise. Every function takes the byte counts of the caller's
// buffers last; a buffer smaller than its frame is refused (false, nothing
// written). kUnchecked means the caller vouches for the size.
class FrameConverter {
public:
    static constexpr size_t kUnchecked = static_cast<size_t>(-1);

    // YUY2 -> I420. blendLines averages the two rows of an 8-sample group
    // whose luma differs by a sum of absolute differences of 128 or more;
    // chroma is the floor-half vertical average. flip writes bottom up.
    // False without MMX.
    static bool yuy2ToI420(const uint8_t* src, uint8_t* dst, int width, int height, bool flip,
                           bool blendLines, size_t srcBytes = kUnchecked,
                           size_t dstBytes = kUnchecked);
    // I420 -> YUY2, both rows of a pair with the same chroma; flip reads bottom up.
    static bool i420ToYUY2(const uint8_t* src, uint8_t* dst, int width, int height, bool flip,
                           size_t srcBytes = kUnchecked, size_t dstBytes = kUnchecked);
    // UYVY/HDYC <-> YUY2 (the two bytes of every 16-bit unit); in place allowed.
    static bool swapBytePairs(const uint8_t* src, uint8_t* dst, int width, int height,
                              size_t srcBytes = kUnchecked, size_t dstBytes = kUnchecked);
    // I420 <-> YV12 in place.
    static bool swapChromaPlanes(uint8_t* frame, int width, int height,
                                 size_t frameBytes = kUnchecked);
    // RGB32 -> I420: with SSE the full-range integer weights (SSE2 and AVX2
    // forms, chosen by the CPU, give the same bytes), without it the
    // BT.601 studio-range weights in double precision.
    static bool bgraToI420(const uint8_t* src, uint8_t* dst, int width, int height, bool bottomUp,
                           size_t srcBytes = kUnchecked, size_t dstBytes = kUnchecked);
    // The two paths of bgraToI420, callable alone.
    static void bgraToI420Vector(const uint8_t* src, uint8_t* dst, int width, int height,
                                 bool bottomUp);
    static void bgraToI420Portable(const uint8_t* src, uint8_t* dst, int width, int height,
                                   bool bottomUp);
    // RGB32 -> I420A: bgraToI420, the alpha bytes, the chroma alpha (linear half).
    static bool bgraToI420A(const uint8_t* src, uint8_t* dst, int width, int height, bool bottomUp,
                            size_t srcBytes = kUnchecked, size_t dstBytes = kUnchecked);
    static bool extractAlpha(const uint8_t* src, uint8_t* dst, int width, int height);
    // RGB24 -> I420 (BT.601 studio range); mirror turns the result upside down.
    static bool bgr24ToI420(const uint8_t* src, uint8_t* dst, int width, int height, bool mirror,
                            size_t srcBytes = kUnchecked, size_t dstBytes = kUnchecked);
    // mode 1: B, G, R, alpha; mode 0: alpha, B, G, R; other modes copy the
    // 3-byte pixels unchanged.
    static bool bgr24ToBGRA(const uint8_t* src, uint8_t* dst, int width, int height, uint8_t alpha,
                            int mode);
    // Drops byte 3 of every pixel, forward (dst may equal src).
    static bool bgraToBGR24(const uint8_t* src, uint8_t* dst, int width, int height);
    // I420 -> RGB32 (studio range), widened in place from the last pixel back.
    static bool i420ToBGRA(const uint8_t* src, uint8_t* dst, int width, int height, uint8_t alpha,
                           bool alphaLast, size_t srcBytes = kUnchecked,
                           size_t dstBytes = kUnchecked);
    // I420 -> RGB24 through the image primitives, or (portable) the double
    // precision BT.601 inverse.
    static bool i420ToBGR24(const uint8_t* src, uint8_t* dst, int width, int height, bool portable,
                            size_t srcBytes = kUnchecked, size_t dstBytes = kUnchecked);
    static bool yv12ToRGB16(const uint8_t* src, uint8_t* dst, int width, int height);
    static bool yv12ToRGB15(const uint8_t* src, uint8_t* dst, int width, int height);
    static bool nv12ToI420(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dst, int width,
                           int height);
    static bool nv21ToI420(const uint8_t* src, uint8_t* dst, int width, int height);
    static bool i420ToNV12(uint8_t* dst, const uint8_t* src, int width, int height);
    static bool swapRedBlue(uint8_t* pixels, int width, int height, int pixelStep);
    static bool splitPairs(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int count);
    static bool splitPairsReversed(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int count);
};
