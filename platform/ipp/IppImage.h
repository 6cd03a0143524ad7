#pragma once

#include <cstdint>

#include "platform/ipp/IppStatus.h"

// Our image primitives, named after the platform library's that the video
// code calls, doing what that code relies on and nothing more:
// - resizing 8-bit images with one, three or four channels and packed 4:2:2
//   with the five interpolation kinds: nearest and linear (and super-sampling
//   of one channel) through libyuv's real-time scalers, the others through
//   libswscale, whose contexts each thread keeps, one per source size,
//   destination size, format and kind;
// - BT.601 studio-range 4:2:0 <-> packed BGR conversions and 4:2:0 to 16-bit
//   RGB (through libyuv);
// - flipping one plane in place.
// Every primitive answers a status: 0 on success, negative on failure. An
// interpolation kind or an argument the layer cannot honour answers an error;
// nothing is silently approximated.

// Interpolation codes.
constexpr int IPPI_INTER_NN = 1;
constexpr int IPPI_INTER_LINEAR = 2;
constexpr int IPPI_INTER_CUBIC = 4;
constexpr int IPPI_INTER_SUPER = 8;
constexpr int IPPI_INTER_LANCZOS = 16;

enum IppiAxis { ippAxsHorizontal = 0, ippAxsVertical = 1, ippAxsBoth = 2 };

struct IppiSize {
    int width;
    int height;
};

struct IppiRect {
    int x;
    int y;
    int width;
    int height;
};

// Resizes the source region into a destination of dstRoiSize. The factors must
// match dstRoiSize / the region's size (within one sample); the destination
// size is what is written.
IppStatus ippiResize_8u_C1R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            uint8_t* dst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation);
IppStatus ippiResize_8u_C3R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            uint8_t* dst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation);
IppStatus ippiResize_8u_C4R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            uint8_t* dst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation);
// Packed Y0 U Y1 V; interpolation codes 1, 2, 4 and 8 only.
IppStatus ippiResizeYUV422_8u_C2R(const uint8_t* src, IppiSize srcSize, int srcStep,
                                  IppiRect srcRoi, uint8_t* dst, int dstStep, IppiSize dstRoiSize,
                                  double xFactor, double yFactor, int interpolation);

// Packed B, G, R to planar 4:2:0, BT.601 studio range. Even sizes.
IppStatus ippiBGRToYCbCr420_8u_C3P3R(const uint8_t* src, int srcStep, uint8_t* const dst[3],
                                     const int dstStep[3], IppiSize roiSize);
// Packed B, G, R, unused (four bytes a pixel, the fourth ignored) to planar
// 4:2:0, BT.601 studio range: the same values as ippiBGRToYCbCr420_8u_C3P3R
// of the same pixels. Even sizes.
IppStatus ippiBGRToYCbCr420_8u_AC4P3R(const uint8_t* src, int srcStep, uint8_t* const dst[3],
                                      const int dstStep[3], IppiSize roiSize);
// Planar 4:2:0 (BT.601 studio range) to packed B, G, R.
IppStatus ippiYCbCr420ToBGR_8u_P3C3R(const uint8_t* const src[3], const int srcStep[3],
                                     uint8_t* dst, int dstStep, IppiSize roiSize);
// Planar 4:2:0 to 16-bit RGB: 5-6-5 and 5-5-5 (red in the high bits).
IppStatus ippiYCbCr420ToBGR565_8u16u_P3C3R(const uint8_t* const src[3], const int srcStep[3],
                                           uint16_t* dst, int dstStep, IppiSize roiSize);
IppStatus ippiYCbCr420ToBGR555_8u16u_P3C3R(const uint8_t* const src[3], const int srcStep[3],
                                           uint16_t* dst, int dstStep, IppiSize roiSize);
// libswscale contexts the calling thread has built so far (a cached shape
// costs none).
long ippResizeContextBuilds();

// Flips one 8-bit plane in place; ippAxsHorizontal turns it upside down.
IppStatus ippiMirror_8u_C1IR(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis);
