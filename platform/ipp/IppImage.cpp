#include "platform/ipp/IppImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

namespace {

int swsFlagsFor(int interpolation) {
    switch (interpolation) {
    case IPPI_INTER_NN: return SWS_POINT;
    case IPPI_INTER_LINEAR: return SWS_BILINEAR;
    case IPPI_INTER_CUBIC: return SWS_BICUBIC;
    case IPPI_INTER_SUPER: return SWS_AREA;
    case IPPI_INTER_LANCZOS: return SWS_LANCZOS;
    default: return -1;
    }
}

// A few cached scalers per thread, one per set of sizes, format and kind: a
// picture's planes (luma, chroma, alpha) take turns with different sizes,
// and a context is costly to build.
class IppScalerCache {
public:
    ~IppScalerCache() {
        for (Entry& e : entries_) sws_freeContext(e.context);
    }
    SwsContext* get(int sw, int sh, AVPixelFormat format, int dw, int dh, int flags) {
        for (Entry& e : entries_) {
            if (e.context != nullptr && e.sw == sw && e.sh == sh && e.format == format && e.dw == dw && e.dh == dh &&
                e.flags == flags) {
                e.used = ++clock_;
                return e.context;
            }
        }
        Entry* victim = &entries_[0];
        for (Entry& e : entries_) {
            if (e.used < victim->used) victim = &e;
        }
        sws_freeContext(victim->context);
        *victim = Entry{sws_getContext(sw, sh, format, dw, dh, format, flags, nullptr, nullptr, nullptr), sw, sh,
                        format, dw, dh, flags, ++clock_};
        return victim->context;
    }

private:
    struct Entry {
        SwsContext* context = nullptr;
        int sw = 0, sh = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        int dw = 0, dh = 0;
        int flags = 0;
        uint64_t used = 0;
    };
    static constexpr int kEntries = 8;
    Entry entries_[kEntries];
    uint64_t clock_ = 0;
};

thread_local IppScalerCache tlsIppScaler;

bool factorMatches(double factor, int from, int to) {
    return std::fabs(factor * from - to) <= 1.0;
}

IppStatus ippResizeWith(AVPixelFormat format, int bytesPerPixel, const uint8_t* src, IppiSize srcSize, int srcStep,
                        IppiRect srcRoi, uint8_t* dst, int dstStep, IppiSize dstRoiSize, double xFactor,
                        double yFactor, int interpolation) {
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    const int flags = swsFlagsFor(interpolation);
    if (flags < 0) return ippStsInterpolationErr;
    if (srcSize.width < 1 || srcSize.height < 1 || dstRoiSize.width < 1 || dstRoiSize.height < 1) {
        return ippStsSizeErr;
    }
    if (srcRoi.x < 0 || srcRoi.y < 0 || srcRoi.width < 1 || srcRoi.height < 1 ||
        srcRoi.x + srcRoi.width > srcSize.width || srcRoi.y + srcRoi.height > srcSize.height) {
        return ippStsSizeErr;
    }
    if (srcStep < srcSize.width * bytesPerPixel || dstStep < dstRoiSize.width * bytesPerPixel) {
        return ippStsBadArgErr;
    }
    if (!(xFactor > 0) || !(yFactor > 0) || !factorMatches(xFactor, srcRoi.width, dstRoiSize.width) ||
        !factorMatches(yFactor, srcRoi.height, dstRoiSize.height)) {
        return ippStsResizeFactorErr;
    }
    SwsContext* context = tlsIppScaler.get(srcRoi.width, srcRoi.height, format, dstRoiSize.width, dstRoiSize.height,
                                           flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
    if (context == nullptr) return ippStsMemAllocErr;
    const uint8_t* srcPlanes[4] = {src + static_cast<ptrdiff_t>(srcRoi.y) * srcStep + srcRoi.x * bytesPerPixel,
                                   nullptr, nullptr, nullptr};
    const int srcSteps[4] = {srcStep, 0, 0, 0};
    uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
    const int dstSteps[4] = {dstStep, 0, 0, 0};
    const int rows = sws_scale(context, srcPlanes, srcSteps, 0, srcRoi.height, dstPlanes, dstSteps);
    return rows == dstRoiSize.height ? ippStsNoErr : ippStsBadArgErr;
}

bool ippPlanesValid(const uint8_t* const planes[3], const int steps[3], IppiSize size) {
    if (planes == nullptr || steps == nullptr) return false;
    for (int i = 0; i < 3; ++i) {
        if (planes[i] == nullptr) return false;
    }
    return size.width >= 2 && size.height >= 2 && steps[0] >= size.width && steps[1] >= size.width / 2 &&
           steps[2] >= size.width / 2;
}

} // namespace

IppStatus ippiResize_8u_C1R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, uint8_t* dst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
    return ippResizeWith(AV_PIX_FMT_GRAY8, 1, src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoiSize, xFactor,
                         yFactor, interpolation);
}

IppStatus ippiResize_8u_C3R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, uint8_t* dst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
    return ippResizeWith(AV_PIX_FMT_BGR24, 3, src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoiSize, xFactor,
                         yFactor, interpolation);
}

IppStatus ippiResize_8u_C4R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, uint8_t* dst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
    return ippResizeWith(AV_PIX_FMT_BGRA, 4, src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoiSize, xFactor,
                         yFactor, interpolation);
}

IppStatus ippiResizeYUV422_8u_C2R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, uint8_t* dst,
                                  int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor,
                                  int interpolation) {
    if (interpolation == IPPI_INTER_LANCZOS) return ippStsInterpolationErr;
    // Two pixels share a chroma pair: the widths must be even.
    if ((srcRoi.width & 1) != 0 || (dstRoiSize.width & 1) != 0) return ippStsSizeErr;
    return ippResizeWith(AV_PIX_FMT_YUYV422, 2, src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoiSize, xFactor,
                         yFactor, interpolation);
}

IppStatus ippiBGRToYCbCr420_8u_C3P3R(const uint8_t* src, int srcStep, uint8_t* const dst[3], const int dstStep[3],
                                     IppiSize roiSize) {
    if (src == nullptr || dst == nullptr || dst[0] == nullptr || dst[1] == nullptr || dst[2] == nullptr) {
        return ippStsNullPtrErr;
    }
    if (roiSize.width < 2 || roiSize.height < 2 || srcStep < 3 * roiSize.width) return ippStsSizeErr;
    // libyuv's RGB24 is B, G, R in memory.
    const int r = libyuv::RGB24ToI420(src, srcStep, dst[0], dstStep[0], dst[1], dstStep[1], dst[2], dstStep[2],
                                      roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiYCbCr420ToBGR_8u_P3C3R(const uint8_t* const src[3], const int srcStep[3], uint8_t* dst, int dstStep,
                                     IppiSize roiSize) {
    if (dst == nullptr || !ippPlanesValid(src, srcStep, roiSize)) return ippStsBadArgErr;
    if (dstStep < 3 * roiSize.width) return ippStsSizeErr;
    const int r = libyuv::I420ToRGB24(src[0], srcStep[0], src[1], srcStep[1], src[2], srcStep[2], dst, dstStep,
                                      roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiYCbCr420ToBGR565_8u16u_P3C3R(const uint8_t* const src[3], const int srcStep[3], uint16_t* dst,
                                           int dstStep, IppiSize roiSize) {
    if (dst == nullptr || !ippPlanesValid(src, srcStep, roiSize)) return ippStsBadArgErr;
    if (dstStep < 2 * roiSize.width) return ippStsSizeErr;
    const int r = libyuv::I420ToRGB565(src[0], srcStep[0], src[1], srcStep[1], src[2], srcStep[2],
                                       reinterpret_cast<uint8_t*>(dst), dstStep, roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiYCbCr420ToBGR555_8u16u_P3C3R(const uint8_t* const src[3], const int srcStep[3], uint16_t* dst,
                                           int dstStep, IppiSize roiSize) {
    if (dst == nullptr || !ippPlanesValid(src, srcStep, roiSize)) return ippStsBadArgErr;
    if (dstStep < 2 * roiSize.width) return ippStsSizeErr;
    const int r = libyuv::I420ToARGB1555(src[0], srcStep[0], src[1], srcStep[1], src[2], srcStep[2],
                                         reinterpret_cast<uint8_t*>(dst), dstStep, roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiMirror_8u_C1IR(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis) {
    if (srcDst == nullptr) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1 || step < roiSize.width) return ippStsSizeErr;
    const int w = roiSize.width;
    const int h = roiSize.height;
    if (axis == ippAxsHorizontal || axis == ippAxsBoth) {
        for (int y = 0; y < h / 2; ++y) {
            std::swap_ranges(srcDst + static_cast<ptrdiff_t>(y) * step, srcDst + static_cast<ptrdiff_t>(y) * step + w,
                             srcDst + static_cast<ptrdiff_t>(h - 1 - y) * step);
        }
    }
    if (axis == ippAxsVertical || axis == ippAxsBoth) {
        for (int y = 0; y < h; ++y) std::reverse(srcDst + static_cast<ptrdiff_t>(y) * step,
                                                 srcDst + static_cast<ptrdiff_t>(y) * step + w);
    }
    if (axis != ippAxsHorizontal && axis != ippAxsVertical && axis != ippAxsBoth) return ippStsBadArgErr;
    return ippStsNoErr;
}
