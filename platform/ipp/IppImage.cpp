#include "platform/ipp/IppImage.h"

#include <algorithm>
#include <array>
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
        case IPPI_INTER_NN:
            return SWS_POINT;
        case IPPI_INTER_LINEAR:
            return SWS_BILINEAR;
        case IPPI_INTER_CUBIC:
            return SWS_BICUBIC;
        case IPPI_INTER_SUPER:
            return SWS_AREA;
        case IPPI_INTER_LANCZOS:
            return SWS_LANCZOS;
        default:
            return -1;
    }
}

// The scalers of one thread, one per (source size, destination size, format,
// kind): a picture's luma and chroma planes, or the sizes of several windows,
// each keep their own instead of rebuilding one shared context (filter tables,
// a libm sin per Lanczos tap) on every call. The least recently used goes when
// a thread has more shapes in use than kIppScalerSlots.
class IppScalerCache {
public:
    IppScalerCache() = default;
    IppScalerCache(const IppScalerCache&) = delete;
    IppScalerCache& operator=(const IppScalerCache&) = delete;
    ~IppScalerCache() {
        for (Slot& s : slots_) sws_freeContext(s.context);
    }

    SwsContext* get(int sw, int sh, int dw, int dh, AVPixelFormat format, int flags) {
        ++clock_;
        Slot* victim = &slots_[0];
        for (Slot& s : slots_) {
            if (s.context != nullptr && s.sw == sw && s.sh == sh && s.dw == dw && s.dh == dh &&
                s.format == format && s.flags == flags) {
                s.lastUse = clock_;
                return s.context;
            }
            if (s.lastUse < victim->lastUse) victim = &s;
        }
        sws_freeContext(victim->context);
        *victim = Slot{};
        SwsContext* context =
            sws_getContext(sw, sh, format, dw, dh, format, flags, nullptr, nullptr, nullptr);
        if (context == nullptr) return nullptr;
        ++builds_;
        *victim = Slot{sw, sh, dw, dh, format, flags, context, clock_};
        return context;
    }

    long builds() const { return builds_; }

private:
    static constexpr size_t kIppScalerSlots = 8;
    struct Slot {
        int sw = 0, sh = 0, dw = 0, dh = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        int flags = 0;
        SwsContext* context = nullptr;
        uint64_t lastUse = 0;
    };
    std::array<Slot, kIppScalerSlots> slots_{};
    uint64_t clock_ = 0;
    long builds_ = 0;
};

thread_local IppScalerCache tlsIppScalers;

bool factorMatches(double factor, int from, int to) {
    return std::fabs(factor * from - to) <= 1.0;
}

// The kinds that a real-time scaler serves as well as the general resampler:
// nearest, linear and (one channel) super-sampling run through libyuv's
// scalers, which keep no state and build no filter tables. Cubic and Lanczos,
// three-channel and 4:2:2 images stay with libswscale. False: not served here.
bool resizeRealTime(int bytesPerPixel, const uint8_t* src, int srcStep, int sw, int sh,
                    uint8_t* dst, int dstStep, int dw, int dh, int interpolation) {
    libyuv::FilterMode mode;
    switch (interpolation) {
        case IPPI_INTER_NN:
            mode = libyuv::kFilterNone;
            break;
        case IPPI_INTER_LINEAR:
            mode = libyuv::kFilterBilinear;
            break;
        case IPPI_INTER_SUPER:
            if (bytesPerPixel != 1) return false;
            mode = libyuv::kFilterBox;
            break;
        default:
            return false;
    }
    if (bytesPerPixel == 1) {
        libyuv::ScalePlane(src, srcStep, sw, sh, dst, dstStep, dw, dh, mode);
        return true;
    }
    if (bytesPerPixel == 4)
        return libyuv::ARGBScale(src, srcStep, sw, sh, dst, dstStep, dw, dh, mode) == 0;
    return false;
}

IppStatus ippResizeWith(AVPixelFormat format, int bytesPerPixel, const uint8_t* src,
                        IppiSize srcSize, int srcStep, IppiRect srcRoi, uint8_t* dst, int dstStep,
                        IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation) {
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
    if (!(xFactor > 0) || !(yFactor > 0) ||
        !factorMatches(xFactor, srcRoi.width, dstRoiSize.width) ||
        !factorMatches(yFactor, srcRoi.height, dstRoiSize.height)) {
        return ippStsResizeFactorErr;
    }
    const uint8_t* origin =
        src + static_cast<ptrdiff_t>(srcRoi.y) * srcStep + srcRoi.x * bytesPerPixel;
    if (resizeRealTime(bytesPerPixel, origin, srcStep, srcRoi.width, srcRoi.height, dst, dstStep,
                       dstRoiSize.width, dstRoiSize.height, interpolation)) {
        return ippStsNoErr;
    }
    SwsContext* context =
        tlsIppScalers.get(srcRoi.width, srcRoi.height, dstRoiSize.width, dstRoiSize.height, format,
                          flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
    if (context == nullptr) return ippStsMemAllocErr;
    const uint8_t* srcPlanes[4] = {origin, nullptr, nullptr, nullptr};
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
    return size.width >= 2 && size.height >= 2 && steps[0] >= size.width &&
           steps[1] >= size.width / 2 && steps[2] >= size.width / 2;
}

}  // namespace

IppStatus ippiResize_8u_C1R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            uint8_t* dst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation) {
    return ippResizeWith(AV_PIX_FMT_GRAY8, 1, src, srcSize, srcStep, srcRoi, dst, dstStep,
                         dstRoiSize, xFactor, yFactor, interpolation);
}

IppStatus ippiResize_8u_C3R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            uint8_t* dst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation) {
    return ippResizeWith(AV_PIX_FMT_BGR24, 3, src, srcSize, srcStep, srcRoi, dst, dstStep,
                         dstRoiSize, xFactor, yFactor, interpolation);
}

IppStatus ippiResize_8u_C4R(const uint8_t* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            uint8_t* dst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation) {
    return ippResizeWith(AV_PIX_FMT_BGRA, 4, src, srcSize, srcStep, srcRoi, dst, dstStep,
                         dstRoiSize, xFactor, yFactor, interpolation);
}

IppStatus ippiResizeYUV422_8u_C2R(const uint8_t* src, IppiSize srcSize, int srcStep,
                                  IppiRect srcRoi, uint8_t* dst, int dstStep, IppiSize dstRoiSize,
                                  double xFactor, double yFactor, int interpolation) {
    if (interpolation == IPPI_INTER_LANCZOS) return ippStsInterpolationErr;
    // Two pixels share a chroma pair: the widths must be even.
    if ((srcRoi.width & 1) != 0 || (dstRoiSize.width & 1) != 0) return ippStsSizeErr;
    return ippResizeWith(AV_PIX_FMT_YUYV422, 2, src, srcSize, srcStep, srcRoi, dst, dstStep,
                         dstRoiSize, xFactor, yFactor, interpolation);
}

IppStatus ippiBGRToYCbCr420_8u_C3P3R(const uint8_t* src, int srcStep, uint8_t* const dst[3],
                                     const int dstStep[3], IppiSize roiSize) {
    if (src == nullptr || dst == nullptr || dst[0] == nullptr || dst[1] == nullptr ||
        dst[2] == nullptr) {
        return ippStsNullPtrErr;
    }
    if (roiSize.width < 2 || roiSize.height < 2 || srcStep < 3 * roiSize.width)
        return ippStsSizeErr;
    // libyuv's RGB24 is B, G, R in memory.
    const int r = libyuv::RGB24ToI420(src, srcStep, dst[0], dstStep[0], dst[1], dstStep[1], dst[2],
                                      dstStep[2], roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiBGRToYCbCr420_8u_AC4P3R(const uint8_t* src, int srcStep, uint8_t* const dst[3],
                                      const int dstStep[3], IppiSize roiSize) {
    if (src == nullptr || dst == nullptr || dst[0] == nullptr || dst[1] == nullptr ||
        dst[2] == nullptr) {
        return ippStsNullPtrErr;
    }
    if (roiSize.width < 2 || roiSize.height < 2 || (roiSize.width & 1) != 0 ||
        (roiSize.height & 1) != 0 || srcStep < 4 * roiSize.width) {
        return ippStsSizeErr;
    }
    // libyuv's ARGB is B, G, R, A in memory; its luma and chroma weights give
    // the alpha byte none.
    const int r = libyuv::ARGBToI420(src, srcStep, dst[0], dstStep[0], dst[1], dstStep[1], dst[2],
                                     dstStep[2], roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiYCbCr420ToBGR_8u_P3C3R(const uint8_t* const src[3], const int srcStep[3],
                                     uint8_t* dst, int dstStep, IppiSize roiSize) {
    if (dst == nullptr || !ippPlanesValid(src, srcStep, roiSize)) return ippStsBadArgErr;
    if (dstStep < 3 * roiSize.width) return ippStsSizeErr;
    const int r = libyuv::I420ToRGB24(src[0], srcStep[0], src[1], srcStep[1], src[2], srcStep[2],
                                      dst, dstStep, roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiYCbCr420ToBGR565_8u16u_P3C3R(const uint8_t* const src[3], const int srcStep[3],
                                           uint16_t* dst, int dstStep, IppiSize roiSize) {
    if (dst == nullptr || !ippPlanesValid(src, srcStep, roiSize)) return ippStsBadArgErr;
    if (dstStep < 2 * roiSize.width) return ippStsSizeErr;
    const int r = libyuv::I420ToRGB565(src[0], srcStep[0], src[1], srcStep[1], src[2], srcStep[2],
                                       reinterpret_cast<uint8_t*>(dst), dstStep, roiSize.width,
                                       roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiYCbCr420ToBGR555_8u16u_P3C3R(const uint8_t* const src[3], const int srcStep[3],
                                           uint16_t* dst, int dstStep, IppiSize roiSize) {
    if (dst == nullptr || !ippPlanesValid(src, srcStep, roiSize)) return ippStsBadArgErr;
    if (dstStep < 2 * roiSize.width) return ippStsSizeErr;
    const int r = libyuv::I420ToARGB1555(src[0], srcStep[0], src[1], srcStep[1], src[2], srcStep[2],
                                         reinterpret_cast<uint8_t*>(dst), dstStep, roiSize.width,
                                         roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsBadArgErr;
}

IppStatus ippiMirror_8u_C1IR(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis) {
    if (srcDst == nullptr) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1 || step < roiSize.width) return ippStsSizeErr;
    const int w = roiSize.width;
    const int h = roiSize.height;
    if (axis == ippAxsHorizontal || axis == ippAxsBoth) {
        for (int y = 0; y < h / 2; ++y) {
            std::swap_ranges(srcDst + static_cast<ptrdiff_t>(y) * step,
                             srcDst + static_cast<ptrdiff_t>(y) * step + w,
                             srcDst + static_cast<ptrdiff_t>(h - 1 - y) * step);
        }
    }
    if (axis == ippAxsVertical || axis == ippAxsBoth) {
        for (int y = 0; y < h; ++y)
            std::reverse(srcDst + static_cast<ptrdiff_t>(y) * step,
                         srcDst + static_cast<ptrdiff_t>(y) * step + w);
    }
    if (axis != ippAxsHorizontal && axis != ippAxsVertical && axis != ippAxsBoth)
        return ippStsBadArgErr;
    return ippStsNoErr;
}

long ippResizeContextBuilds() {
    return tlsIppScalers.builds();
}
