/*
 * Filters noise out of one 8-bit plane by handing it, with the previous frame's plane, to one of
 * two IPP filters chosen at construction. process() checks the arguments and dispatches; the CAST
 * path first builds edge images in a work plane and in the output, the adaptive path keeps a
 * filter state tied to the plane size. These buffers live from call to call, so one object should
 * serve one sequence of planes.
 */
#include "video/denoise/VideoDenoise.h"

#include <cstring>
#include <new>

#include "platform/ipp/IppDenoise.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

// The record's temporal threshold when the level is 0.
constexpr uint8_t kLevelZeroThreshold = 8;

// Planes from outside are bounded like every picture of the video code.
constexpr int kMaxPlaneSide = 16384;

}  // namespace

VideoDenoise::VideoDenoise(int mode) : mode_(mode) {
    if (mode_ == MODE_CAST) {
        // The init call comes first because the threshold is then overwritten; 8 matches level_,
        // which starts at 0.
        record_ = new IppiDenoiseCAST;
        ippiFilterDenoiseCASTInit(record_);
        record_->TemporalDifferenceThreshold = kLevelZeroThreshold;
    }
}

VideoDenoise::~VideoDenoise() {
    if (adaptive_ != nullptr) ippiFilterDenoiseAdaptiveFree_8u_C1(adaptive_);
    delete record_;
}

bool VideoDenoise::setLevel(int level) {
    if (level < 0 || level > 100) return false;
    level_ = level;
    if (record_ != nullptr) {
        // Integer division: 37 gives 7 and 100 gives 20, while 1 to 4 give 0.
        record_->TemporalDifferenceThreshold =
            level == 0 ? kLevelZeroThreshold : static_cast<uint8_t>(level / 5);
    }
    return true;
}

int VideoDenoise::process(const uint8_t* previous, const uint8_t* current, const uint8_t* spare,
                          int pixelFormat, int width, int height, uint8_t* out) {
    (void)spare;
    if (mode_ == MODE_NONE) return kNothingDone;
    if ((pixelFormat & PIXEL_FORMAT_MONO) == 0) return kNotMono;
    if (current == nullptr || out == nullptr || width < 1 || height < 1 || width > kMaxPlaneSide ||
        height > kMaxPlaneSide) {
        return kFilterError;
    }
    if (mode_ == MODE_CAST) return processCast(previous, current, width, height, out);
    if (mode_ == MODE_ADAPTIVE) return processAdaptive(previous, current, width, height, out);
    return kFilterError;
}

int VideoDenoise::processCast(const uint8_t* previous, const uint8_t* current, int w, int h,
                              uint8_t* out) {
    // 1. The work plane follows the plane's size.
    if (history_ == nullptr) {
        history_ = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(w, h, PIXEL_FORMAT_MONO));
    } else if (history_->width != w || history_->height != h ||
               history_->pixelFormat != PIXEL_FORMAT_MONO) {
        history_->pixelFormat = PIXEL_FORMAT_MONO;
        history_->resize(w, h);
    }
    const size_t n = static_cast<size_t>(w) * h;
    // The capacity is checked before any write, since the clears and filters below touch all w x h
    // bytes.
    if (static_cast<size_t>(history_->getCapacity()) < n) return kFilterError;
    uint8_t* history = history_->getData();
    // The rows the Sobel filters leave alone start empty instead of holding
    // an earlier frame's values.
    auto clearRows = [w](uint8_t* plane, int from, int to) {
        if (to > from)
            std::memset(plane + static_cast<size_t>(from) * w, 0,
                        static_cast<size_t>(to - from) * w);
    };
    const int inner = h - 4;  // rows 2 .. h - 3
    // Below five rows there is no inner row, and for h = 1 the start row h - 2 would be -1, before
    // the plane. Both planes are cleared whole and the filter still runs, with an empty edge
    // image.
    if (inner < 1) {
        clearRows(history, 0, h);
        clearRows(out, 0, h);
    } else {
        clearRows(history, 0, 2);
        clearRows(history, h - 2, h);
        clearRows(out, 0, 2);
        clearRows(out, h - 2, h);
        // 2, 3. Both Sobel responses of rows 2 .. h - 3 (they read one row
        // above and below, and the packed neighbours of the first and last
        // columns).
        const IppiSize rows{w, inner};
        const size_t second = 2 * static_cast<size_t>(w);
        // out serves as scratch for the vertical response, so it must not overlap current, which
        // the final filter reads again.
        if (ippiFilterSobelHoriz_8u_C1R(current + second, w, history + second, w, rows) !=
                ippStsNoErr ||
            ippiFilterSobelVert_8u_C1R(current + second, w, out + second, w, rows) != ippStsNoErr) {
            return kFilterError;
        }
        // 4. Rows 1 .. h - 2 of out gain those of history.
        const size_t first = static_cast<size_t>(w);
        // Scale factor 0 adds the bytes unscaled and saturates, so 200 + 100 becomes 255.
        if (ippiAdd_8u_C1IRSfs(history + first, w, out + first, w, IppiSize{w, h - 2}, 0) !=
            ippStsNoErr) {
            return kFilterError;
        }
    }
    // 5. The filter, with the horizontal edge image.
    const IppStatus status = ippiFilterDenoiseCAST_8u_C1R(current, previous, w, history, w,
                                                          IppiSize{w, h}, out, w, nullptr, record_);
    lastWidth_ = w;
    lastHeight_ = h;
    return status == ippStsNoErr ? kDone : kFilterError;
}

int VideoDenoise::processAdaptive(const uint8_t* previous, const uint8_t* current, int w, int h,
                                  uint8_t* out) {
    // The first frame has nothing to compare with; out is not written, so the caller must not take
    // a result from it on 0.
    if (previous == nullptr) return kNothingDone;
    if (adaptive_ == nullptr || w != lastWidth_ || h != lastHeight_) {
        if (adaptive_ != nullptr) ippiFilterDenoiseAdaptiveFree_8u_C1(adaptive_);
        // Cleared before the allocation so that a failure leaves null, not a freed state the
        // destructor would free again. The next call then tries once more, even at the same size.
        adaptive_ = nullptr;
        ippiFilterDenoiseAdaptiveInitAlloc_8u_C1(&adaptive_, IppiSize{w, h});
        if (adaptive_ == nullptr) {
            lastWidth_ = w;
            lastHeight_ = h;
            return kFilterError;
        }
    }
    const uint8_t* const pair[2] = {previous, current};
    const IppStatus status = ippiFilterDenoiseAdaptive_8u_C1R(pair, w, out, w, IppiSize{w, h},
                                                              IppiRect{0, 0, w, h}, adaptive_);
    lastWidth_ = w;
    lastHeight_ = h;
    return status == ippStsNoErr ? kDone : kFilterError;
}
