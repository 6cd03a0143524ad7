/*
 * Resizes frames in many pixel formats, either through static calls or as a producer that pulls
 * from a source and hands out I420 at a fixed size. scale is the centre: exact halves, quarters
 * and doubles with suitable widths go to special kernels, and other ratios go to the IPP resampler
 * where the format has one. Formats with several planes are split and each plane is scaled by
 * itself. In producer use, getFrame fetches into a scratch buffer that grows as needed, checks the
 * delivered size, then copies or scales into the caller's buffer.
 */
#include "video/image/FrameRescaler.h"

#include <cstdlib>
#include <cstring>

#include "base/sysinfo/CPUInfo.h"
#include "platform/ipp/IppImage.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/image/detail/RescaleKernels.h"
#include "video/image/detail/VideoCpu.h"

namespace {

// IPP interpolation codes of the indices 0..4; -1 otherwise.
int interpolationCode(int index) {
    // The order is part of the interface: callers pass the index, and 0 and 1 also select the
    // picking and averaging kernels in scale.
    static const int kCodes[5] = {IPPI_INTER_NN, IPPI_INTER_LINEAR, IPPI_INTER_CUBIC,
                                  IPPI_INTER_SUPER, IPPI_INTER_LANCZOS};
    return (index >= 0 && index < 5) ? kCodes[index] : -1;
}

// Gate in front of every kernel call. Where it is false the kernel paths report failure; they do
// not fall back to IPP.
bool rescalerHasVector() {
    return video_cpu::has(CPUInfo::FEATURE_MMX);
}

// Kernel 1, or kernel 2 on a plane whose width is not a multiple of 32.
void pickQuarterPlane(const uint8_t* src, int w, int h, uint8_t* dst) {
    // scale sends just widths that are multiples of 64 here, so its chroma planes are still
    // multiples of 32. The narrow kernel is reached through scaleQuarterPlane with other widths.
    if (w % 32 == 0)
        rescale_kernels::pickQuarter8(src, w, h, dst);
    else
        rescale_kernels::pickQuarter8Narrow(src, w, h, dst);
}

using PlaneKernel = void (*)(const uint8_t*, int, int, uint8_t*);

// Runs a kernel on Y, U and V at the I420 plane offsets.
bool runPlanar(PlaneKernel kernel, const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
               int dh) {
    // The kernels get the source size alone and derive their output size from it, so dw and dh
    // serve just to find the output planes and must match the kernel's ratio.
    if (!rescalerHasVector()) return false;
    // Offsets are counted in quarter planes: for 64 x 48, sq is 768, U starts at 3072 and V at
    // 3840.
    const int sq = (sw * sh) / 4;
    const int dq = (dw * dh) / 4;
    kernel(src, sw, sh, dst);
    kernel(src + 4 * sq, sw / 2, sh / 2, dst + 4 * dq);
    kernel(src + 5 * sq, sw / 2, sh / 2, dst + 5 * dq);
    return true;
}

IppStatus resizePlane(int channels, const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
                      int dh, int code) {
    // Catches chroma planes that vanish when halved, such as the 0 columns of a frame one pixel
    // wide, and keeps the divisions below from dividing by zero.
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return ippStsSizeErr;
    const IppiSize srcSize{sw, sh};
    const IppiRect roi{0, 0, sw, sh};
    const IppiSize dstSize{dw, dh};
    const double xf = static_cast<double>(dw) / sw;
    const double yf = static_cast<double>(dh) / sh;
    // channels is the number of bytes per pixel, and rows are packed, so each stride is width
    // times channels. The default branch serves the two-byte YUY2 layout.
    switch (channels) {
        case 1:
            return ippiResize_8u_C1R(src, srcSize, sw, roi, dst, dw, dstSize, xf, yf, code);
        case 3:
            return ippiResize_8u_C3R(src, srcSize, 3 * sw, roi, dst, 3 * dw, dstSize, xf, yf, code);
        case 4:
            return ippiResize_8u_C4R(src, srcSize, 4 * sw, roi, dst, 4 * dw, dstSize, xf, yf, code);
        default:
            return ippiResizeYUV422_8u_C2R(src, srcSize, 2 * sw, roi, dst, 2 * dw, dstSize, xf, yf,
                                           code);
    }
}

bool scalePlanarGeneral(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                        int code) {
    const int sq = (sw * sh) / 4;
    const int dq = (dw * dh) / 4;
    // Every plane's status counts: a failed luma resize is a failed frame.
    const IppStatus y = resizePlane(1, src, sw, sh, dst, dw, dh, code);
    // All three planes are attempted even if an earlier one failed, so dst may be partly written
    // when the result is false.
    const IppStatus u =
        resizePlane(1, src + 4 * sq, sw / 2, sh / 2, dst + 4 * dq, dw / 2, dh / 2, code);
    const IppStatus v =
        resizePlane(1, src + 5 * sq, sw / 2, sh / 2, dst + 5 * dq, dw / 2, dh / 2, code);
    return y == ippStsNoErr && u == ippStsNoErr && v == ippStsNoErr;
}

}  // namespace

FrameRescaler::FrameRescaler(FrameProducer* source, int outputWidth, int outputHeight)
    : source_(source), outputWidth_(outputWidth), outputHeight_(outputHeight) {}

FrameRescaler::~FrameRescaler() {
    std::free(scratch_);
}

bool FrameRescaler::hasTimestamp() {
    return source_ != nullptr && source_->hasTimestamp();
}

uint32_t FrameRescaler::getTimestamp() {
    return source_ != nullptr ? source_->getTimestamp() : 0;
}

int FrameRescaler::getSupportedPixelFormats() {
    return PIXEL_FORMAT_I420;
}

// The buffer grows but does not shrink, so frames of a steady size allocate once.
bool FrameRescaler::reserveBuffer(unsigned size) {
    if (scratch_ != nullptr && scratchCapacity_ >= size) return true;
    // realloc with size 0 may free the block, hence the minimum of 1. On failure the old block
    // stays valid, so scratch_ and its capacity are changed after the check.
    void* grown = std::realloc(scratch_, size == 0 ? 1 : size);
    if (grown == nullptr) return false;
    scratch_ = static_cast<uint8_t*>(grown);
    scratchCapacity_ = size;
    return true;
}

int FrameRescaler::getFrame(uint8_t* buffer, int pixelFormat) {
    if ((pixelFormat & getSupportedPixelFormats()) == 0 || pixelFormat != PIXEL_FORMAT_I420) {
        return NF_UNSUPPORTED_FORMAT;
    }
    if (source_ == nullptr) return NF_NOT_IMPLEMENTED;
    // A null buffer passes straight to the source, so the stream advances without scratch memory
    // or scaling.
    if (buffer == nullptr) return source_->getFrame(nullptr, pixelFormat);
    int w = source_->getWidth();
    int h = source_->getHeight();
    // A negative size means the source does not know it yet, and twice the output size is assumed.
    // For 320 x 240 output that reserves 640 x 480 in I420, or 460800 bytes.
    if (w < 0) w = 2 * outputWidth_;
    if (h < 0) h = 2 * outputHeight_;
    const int need = computeFrameSize(pixelFormat, w, h);
    // A frame is never fetched into a scratch buffer smaller than it.
    if (need < 0 || !reserveBuffer(static_cast<unsigned>(need))) return NF_OUT_OF_MEM_ERROR;
    const int r = source_->getFrame(scratch_, pixelFormat);
    if (r != NF_SUCCESS) return r;
    // The size is read again because fetching a frame may have settled or changed it.
    w = source_->getWidth();
    h = source_->getHeight();
    if (w < 1 || h < 1) return NF_SIZE_ERROR;
    // The source may have delivered a larger frame than it announced.
    const int delivered = computeFrameSize(PIXEL_FORMAT_I420, w, h);
    if (delivered < 0 || static_cast<unsigned>(delivered) > scratchCapacity_) return NF_SIZE_ERROR;
    // With equal sizes the frame is already in its final form, so a plain copy replaces the
    // resampling.
    if (w == outputWidth_ && h == outputHeight_) {
        std::memcpy(buffer, scratch_, static_cast<size_t>(delivered));
    } else {
        scale(scratch_, PIXEL_FORMAT_I420, w, h, buffer, outputWidth_, outputHeight_, 0);
    }
    return NF_SUCCESS;
}

// i is the interpolation index. Buffers are packed, and dst must hold the whole output frame in
// the same format. False can come after some planes have been written.
bool FrameRescaler::scale(const uint8_t* src, int format, int sw, int sh, uint8_t* dst, int dw,
                          int dh, int i) {
    if (src == nullptr || dst == nullptr || sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
    // The divisions cut off, so an odd size also counts as halved: 5 to 2 matches half.
    const bool half = dw == sw / 2 && dh == sh / 2;
    const bool quarter = dw == sw / 4 && dh == sh / 4;
    const bool twice = dw == 2 * sw && dh == 2 * sh;
    // An index outside 0 to 4 gives -1, which can reach just the IPP calls, since every kernel
    // branch asks for 0 or 1.
    const int code = interpolationCode(i);
    switch (format) {
        // Width conditions are on luma and leave the chroma planes half of that, so a multiple of
        // 64 means chroma widths in multiples of 32. Sizes that miss every condition go to IPP.
        case PIXEL_FORMAT_I420:
        case PIXEL_FORMAT_YV12:
            if (i == 0 && sw % 64 == 0 && quarter)
                return runPlanar(pickQuarterPlane, src, sw, sh, dst, dw, dh);
            if (i == 0 && sw % 32 == 0 && half)
                return runPlanar(rescale_kernels::pickHalf8, src, sw, sh, dst, dw, dh);
            if (i == 1 && sw % 32 == 0 && half)
                return runPlanar(rescale_kernels::averageHalf8, src, sw, sh, dst, dw, dh);
            if (i == 0 && sw % 16 == 0 && twice)
                return runPlanar(rescale_kernels::repeatDouble8, src, sw, sh, dst, dw, dh);
            if (i == 1 && sw % 16 == 0 && twice) {
                return runPlanar(rescale_kernels::interpolateDouble8, src, sw, sh, dst, dw, dh);
            }
            return scalePlanarGeneral(src, sw, sh, dst, dw, dh, code);
        case PIXEL_FORMAT_I420A: {
            // Each part chooses its own path. Halving a width of 32 with index 1 uses the kernel
            // for colour and for full alpha, but the small alpha goes from 16 to 8, which is no
            // multiple of 16, and so takes the IPP route.
            const int sn = sw * sh;
            const int dn = dw * dh;
            if (!scale(src, PIXEL_FORMAT_I420, sw, sh, dst, dw, dh, i)) return false;
            if (!scale(src + sn + sn / 2, PIXEL_FORMAT_MONO, sw, sh, dst + dn + dn / 2, dw, dh, i))
                return false;
            return scale(src + 2 * sn + sn / 2, PIXEL_FORMAT_MONO, sw / 2, sh / 2,
                         dst + 2 * dn + dn / 2, dw / 2, dh / 2, i);
        }
        case PIXEL_FORMAT_MONO:
            if (i == 0 && half && dw % 16 == 0) {
                if (!rescalerHasVector()) return false;
                rescale_kernels::pickHalf8(src, sw, sh, dst);
                return true;
            }
            if (i == 1 && half && dw % 16 == 0) {
                if (!rescalerHasVector()) return false;
                rescale_kernels::averageHalf8(src, sw, sh, dst);
                return true;
            }
            return resizePlane(1, src, sw, sh, dst, dw, dh, code) == ippStsNoErr;
        case PIXEL_FORMAT_RGB15:
        case PIXEL_FORMAT_RGB16:
            // Both formats use two bytes per pixel, so one picking kernel serves them. Any other
            // ratio or index is refused, as averaging packed bit fields as numbers would mix the
            // colours.
            if (i == 0 && half) return scaleHalf16(src, sw, sh, dst);
            return false;
        case PIXEL_FORMAT_RGB24:
            return resizePlane(3, src, sw, sh, dst, dw, dh, code) == ippStsNoErr;
        case PIXEL_FORMAT_RGB32:
            if (i == 0 && half) return scaleHalf32(src, sw, sh, dst);
            if (i == 1 && half) return scaleHalfRgb32Averaged(src, sw, sh, dst);
            return resizePlane(4, src, sw, sh, dst, dw, dh, code) == ippStsNoErr;
        case PIXEL_FORMAT_YUY2:
            // The exact kernels work on whole pixel pairs: an odd output width
            // goes to the general resampler (which refuses it as well).
            if (half && dw % 2 == 0 && i == 1) return scaleHalfYuy2Averaged(src, sw, sh, dst);
            if (half && dw % 2 == 0 && i == 0) {
                // Y0 U Y1 V groups as 32-bit units: every other group of every other row.
                if (!rescalerHasVector()) return false;
                // The width is given in four-byte groups: 8 pixels are 4 groups, of which 2 are
                // kept, giving 4 pixels with their chroma intact.
                rescale_kernels::pickHalf32(src, sw / 2, sh, dst);
                return true;
            }
            return resizePlane(2, src, sw, sh, dst, dw, dh, code) == ippStsNoErr;
        default:
            return false;
    }
}

// w and h are the source size. The generated methods test just the processor, so pointers, sizes
// and room in dst are up to the caller; scale checks the first two before it calls them.
#define UNI_RESCALER_ENTRY(name, kernel)                                       \
    bool FrameRescaler::name(const uint8_t* src, int w, int h, uint8_t* dst) { \
        if (!rescalerHasVector()) return false;                                \
        kernel(src, w, h, dst);                                                \
        return true;                                                           \
    }

// This entry goes through the local chooser and so accepts widths that are not multiples of 32;
// the others call their kernel directly.
UNI_RESCALER_ENTRY(scaleQuarterPlane, pickQuarterPlane)
UNI_RESCALER_ENTRY(scaleHalfPlane, rescale_kernels::pickHalf8)
UNI_RESCALER_ENTRY(scaleQuarter16, rescale_kernels::pickQuarter16)
UNI_RESCALER_ENTRY(scaleQuarter32, rescale_kernels::pickQuarter32)
UNI_RESCALER_ENTRY(scaleHalf16, rescale_kernels::pickHalf16)
UNI_RESCALER_ENTRY(scaleHalfYuy2Averaged, rescale_kernels::averageHalfYuy2)
UNI_RESCALER_ENTRY(scaleHalf32, rescale_kernels::pickHalf32)
UNI_RESCALER_ENTRY(scaleHalfRgb32Averaged, rescale_kernels::averageHalf32)
UNI_RESCALER_ENTRY(scaleHalfPlaneAveraged, rescale_kernels::averageHalf8)
UNI_RESCALER_ENTRY(scaleDoublePlaneInterpolated, rescale_kernels::interpolateDouble8)
UNI_RESCALER_ENTRY(scaleDoublePlane, rescale_kernels::repeatDouble8)

#undef UNI_RESCALER_ENTRY
