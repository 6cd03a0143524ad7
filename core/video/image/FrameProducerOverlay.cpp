/*
 * Blends an overlay picture onto each frame pulled from a source producer, working in the caller's
 * buffer. A fixed image is read once at construction and turned into I420A when the first planar
 * frame needs it; an overlay from a second producer is fetched anew for each frame, before the
 * source frame. RGB32 is blended pixel by pixel, while the planar formats go through a kernel that
 * takes four bytes as a group and uses SSE2 where present. Both overlay buffers belong to the
 * object and are kept between frames.
 */
#include "video/image/FrameProducerOverlay.h"

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "base/stream/Reader.h"
#include "base/sysinfo/CPUInfo.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/image/FrameConverter.h"
#include "video/image/FrameRescaler.h"
#include "video/image/detail/VideoCpu.h"

namespace {

// Each product is cut down separately. Base 100, overlay 200 and a = 128 give 100 + 100 - 50 =
// 150. At a = 255 the formula falls short: overlay 200 on base 0 gives 199, which is why opaque
// groups are copied instead.
inline uint8_t blendByte(int base, int overlay, int a) {
    const int v = base + ((overlay * a) >> 8) - ((base * a) >> 8);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The OR is zero just when all four alphas are 0, and the AND is 255 just when all four are 255. A
// mixed group uses the formula for every byte, so an opaque byte beside a transparent one can
// still come out one lower than the overlay.
inline void blendGroupPlain(const uint8_t* a, const uint8_t* ov, const uint8_t* base,
                            uint8_t* out) {
    if ((a[0] | a[1] | a[2] | a[3]) == 0) {
        // When blending in place, base and out are the same address, which memcpy does not allow.
        std::memmove(out, base, 4);
    } else if ((a[0] & a[1] & a[2] & a[3]) == 255) {
        std::memcpy(out, ov, 4);
    } else {
        for (int i = 0; i < 4; ++i) out[i] = blendByte(base[i], ov[i], a[i]);
    }
}

}  // namespace

void blendOverlayPlain(int count, const uint8_t* alpha, const uint8_t* overlay, const uint8_t* base,
                       uint8_t* out) {
    // The bound keeps to whole groups: a count of 10 handles bytes 0 to 7.
    for (int g = 0; g + 4 <= count; g += 4)
        blendGroupPlain(alpha + g, overlay + g, base + g, out + g);
}

// Must give the same bytes as blendOverlayPlain for any input. Unlike that form, it returns
// silently on a null pointer or a count below 4.
void blendOverlayMMX(int count, const uint8_t* alpha, const uint8_t* overlay, const uint8_t* base,
                     uint8_t* out) {
    if (count < 4 || alpha == nullptr || overlay == nullptr || base == nullptr || out == nullptr)
        return;
    if (!video_cpu::has(CPUInfo::FEATURE_SSE2)) {
        blendOverlayPlain(count, alpha, overlay, base, out);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    int g = 0;
    // 16 bytes (four groups) per step; groups fully transparent or opaque keep
    // their copy rule because the blend formula gives base for a = 0 and the
    // copy rule is applied per group afterwards for a = 255.
    for (; g + 16 <= count; g += 16) {
        // All three inputs are loaded before the block is stored, so base and out may be
        // identical.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + g));
        const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlay + g));
        const __m128i bs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + g));
        // A transparent block is the base unchanged (what the formula gives for a = 0).
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g), bs);
            continue;
        }
        // Widening with zero gives unsigned 16-bit lanes. The largest product, 255 * 255 = 65025,
        // still fits, so the low half of the multiplication is the whole result.
        const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
        const __m128i oLo = _mm_unpacklo_epi8(ov, zero), oHi = _mm_unpackhi_epi8(ov, zero);
        const __m128i bLo = _mm_unpacklo_epi8(bs, zero), bHi = _mm_unpackhi_epi8(bs, zero);
        // The shifts must be logical: products of 32768 and more have the top bit set, and an
        // arithmetic shift would turn them negative.
        const __m128i rLo =
            _mm_sub_epi16(_mm_add_epi16(bLo, _mm_srli_epi16(_mm_mullo_epi16(oLo, aLo), 8)),
                          _mm_srli_epi16(_mm_mullo_epi16(bLo, aLo), 8));
        const __m128i rHi =
            _mm_sub_epi16(_mm_add_epi16(bHi, _mm_srli_epi16(_mm_mullo_epi16(oHi, aHi), 8)),
                          _mm_srli_epi16(_mm_mullo_epi16(bHi, aHi), 8));
        __m128i result = _mm_packus_epi16(rLo, rHi);
        // Per group of four: all 255 -> the overlay bytes.
        const __m128i opaque =
            _mm_cmpeq_epi32(_mm_cmpeq_epi8(a, _mm_set1_epi8(-1)), _mm_set1_epi8(-1));
        // A 32-bit lane of the mask is all ones just when its four alpha bytes are all 255. Those
        // lanes take the overlay and the rest keep the formula, matching the plain group rule.
        result = _mm_or_si128(_mm_and_si128(opaque, ov), _mm_andnot_si128(opaque, result));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g), result);
    }
    // Up to three whole groups remain after the 16-byte steps.
    for (; g + 4 <= count; g += 4) blendGroupPlain(alpha + g, overlay + g, base + g, out + g);
}

FrameProducerOverlay::FrameProducerOverlay(FrameProducer* source, Reader* image, int width,
                                           int height)
    : source_(source), overlayWidth_(width), overlayHeight_(height) {
    if (image == nullptr || width < 1 || height < 1) return;
    const int64_t bytes = 4 * static_cast<int64_t>(width) * height;
    // The cap of 1 GiB also keeps the remaining length within int for readBytes.
    if (bytes > (1LL << 30)) return;
    overlayImage_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (overlayImage_ == nullptr) return;
    const UniRef<Reader> held(image);
    int64_t got = 0;
    while (got < bytes) {
        // A read may deliver less than asked for, so the loop continues until the image is
        // complete or a read returns nothing or an error.
        const int r = image->readBytes(overlayImage_ + got, static_cast<int>(bytes - got));
        if (r <= 0) break;
        got += r;
    }
    // A short image is no image: the overlay covers the whole frame.
    if (got < bytes) {
        std::free(overlayImage_);
        overlayImage_ = nullptr;
    }
}

// No picture memory is taken here; getFrame allocates the buffer for the requested format on first
// use.
FrameProducerOverlay::FrameProducerOverlay(FrameProducer* source, FrameProducer* overlayProducer,
                                           int width, int height)
    : source_(source),
      overlayProducer_(overlayProducer),
      overlayWidth_(width),
      overlayHeight_(height) {}

FrameProducerOverlay::~FrameProducerOverlay() {
    std::free(overlayImage_);
    std::free(overlayPlanar_);
}

bool FrameProducerOverlay::hasTimestamp() {
    return source_ != nullptr && source_->hasTimestamp();
}

uint32_t FrameProducerOverlay::getTimestamp() {
    return source_ != nullptr ? source_->getTimestamp() : 0;
}

// Takes overlay before alpha, the reverse of blendOverlayMMX, and like it leaves the last count %
// 4 bytes alone.
bool FrameProducerOverlay::blendPlane(const uint8_t* overlay, const uint8_t* alpha,
                                      const uint8_t* base, uint8_t* out, int count) {
    blendOverlayMMX(count, alpha, overlay, base, out);
    return true;
}

// U and V share the quarter-size alpha plane. For 16 x 16, n is 256, so full alpha starts at 384
// and the small one at 640. Just the colour planes of out are written, so base and out can be
// plain I420.
bool FrameProducerOverlay::blendI420AOver(const uint8_t* ov, const uint8_t* base, uint8_t* out,
                                          int w, int h) {
    const int n = w * h;
    blendOverlayMMX(n, ov + n + n / 2, ov, base, out);
    blendOverlayMMX(n / 4, ov + 2 * n + n / 2, ov + n, base + n, out + n);
    blendOverlayMMX(n / 4, ov + 2 * n + n / 2, ov + n + n / 4, base + n + n / 4, out + n + n / 4);
    return true;
}

// Dividing by 255 makes a = 0 give base and a = 255 give the overlay exactly. Both terms are cut
// down: base 100, overlay 200 and a = 128 give 49 + 100 = 149, slightly different from the planar
// kernel.
bool FrameProducerOverlay::blendBGRAOver(const uint8_t* ov, const uint8_t* base, uint8_t* out,
                                         int w, int h) {
    const int64_t n = static_cast<int64_t>(w) * h;
    for (int64_t i = 0; i < n; ++i) {
        const int a = ov[4 * i + 3];
        for (int c = 0; c < 3; ++c) {
            out[4 * i + c] =
                static_cast<uint8_t>(base[4 * i + c] * (255 - a) / 255 + ov[4 * i + c] * a / 255);
        }
        // The result keeps the transparency of the base, not that of the overlay.
        out[4 * i + 3] = base[4 * i + 3];
    }
    return true;
}

// The second step reads the plane written by the first, so the order is fixed. Width and height
// must be at least 2, or the halved plane is empty and scale refuses it.
bool FrameProducerOverlay::makeAlphaPlanes(const uint8_t* bgra, uint8_t* alpha,
                                           uint8_t* chromaAlpha, int w, int h) {
    if (!FrameConverter::extractAlpha(bgra, alpha, w, h)) return false;
    return FrameRescaler::scale(alpha, PIXEL_FORMAT_MONO, w, h, chromaAlpha, w / 2, h / 2, 1);
}

bool FrameProducerOverlay::prepareOverlay() {
    if (overlayImage_ == nullptr) return false;
    // Dropping the earlier planes first lets a repeated call rebuild them without a leak.
    std::free(overlayPlanar_);
    overlayPlanar_ = nullptr;
    const int size = computeFrameSize(PIXEL_FORMAT_I420A, overlayWidth_, overlayHeight_);
    if (size <= 0) return false;
    overlayPlanar_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (overlayPlanar_ == nullptr) return false;
    const int n = overlayWidth_ * overlayHeight_;
    if (!FrameConverter::bgraToI420(overlayImage_, overlayPlanar_, overlayWidth_, overlayHeight_,
                                    false))
        return false;
    return makeAlphaPlanes(overlayImage_, overlayPlanar_ + n + n / 2,
                           overlayPlanar_ + 2 * n + n / 2, overlayWidth_, overlayHeight_);
}

// The conversion is paid for on the first planar frame; later frames reuse the planes.
bool FrameProducerOverlay::blendStaticOverlay(const uint8_t* base, uint8_t* out) {
    if (overlayPlanar_ == nullptr && !prepareOverlay()) return false;
    return blendI420AOver(overlayPlanar_, base, out, overlayWidth_, overlayHeight_);
}

// The overlay is fetched first, so if it fails no frame has been taken from the source. The source
// frame then lands in buffer and is blended there.
int FrameProducerOverlay::getFrame(uint8_t* buffer, int pixelFormat) {
    if ((pixelFormat & getSupportedPixelFormats()) == 0 ||
        pixelFormatBitsPerPixel(pixelFormat) == 0) {
        return NF_UNSUPPORTED_FORMAT;
    }
    if (source_ == nullptr) return NF_NOT_IMPLEMENTED;
    const int w = overlayWidth_;
    const int h = overlayHeight_;
    int t = NF_SUCCESS;
    if (overlayProducer_ != nullptr) {
        if (pixelFormat == PIXEL_FORMAT_RGB32) {
            if (overlayImage_ == nullptr)
                overlayImage_ = static_cast<uint8_t*>(std::malloc(4 * static_cast<size_t>(w) * h));
            if (overlayImage_ == nullptr) return NF_OUT_OF_MEM_ERROR;
            t = overlayProducer_->getFrame(overlayImage_, PIXEL_FORMAT_RGB32);
        } else {
            if (overlayPlanar_ == nullptr) {
                // 11/4 of the pixel count is the I420A size: 1 luma, 1/2 chroma, 1 alpha and 1/4
                // small alpha, or 704 bytes for 16 x 16.
                overlayPlanar_ =
                    static_cast<uint8_t*>(std::malloc(11 * static_cast<size_t>(w) * h / 4));
            }
            if (overlayPlanar_ == nullptr) return NF_OUT_OF_MEM_ERROR;
            t = overlayProducer_->getFrame(overlayPlanar_, PIXEL_FORMAT_I420A);
        }
        if (overlayProducer_->getWidth() != w || overlayProducer_->getHeight() != h)
            return NF_SIZE_ERROR;
    } else if (overlayImage_ == nullptr) {
        return NF_GENERIC_ERROR;
    }
    // The end of the overlay stream does not end the output: blending goes on with what the
    // overlay buffer holds. The end of the source does end it, since its status is returned below.
    if (t != NF_SUCCESS && t != NF_END_OF_STREAM) return t;
    const int r = source_->getFrame(buffer, pixelFormat);
    if (r != NF_SUCCESS) return r;
    // With a null buffer both producers have still been asked for a frame, which keeps them in
    // step; just the blending is skipped, and the frame counts as delivered.
    if (buffer != nullptr) {
        // The source's frame must be the overlay's size.
        if (source_->getWidth() != w || source_->getHeight() != h) return NF_SIZE_ERROR;
        if (pixelFormat == PIXEL_FORMAT_RGB32) {
            blendBGRAOver(overlayImage_, buffer, buffer, w, h);
        } else {
            const bool ok = overlayProducer_ != nullptr
                                ? blendI420AOver(overlayPlanar_, buffer, buffer, w, h)
                                : blendStaticOverlay(buffer, buffer);
            if (!ok) return NF_NOT_IMPLEMENTED;
            if (pixelFormat == PIXEL_FORMAT_I420A) {
                const int n = w * h;
                // Sets both alpha planes of the result to opaque; they lie together after the
                // colour planes and take n + n / 4 bytes.
                std::memset(buffer + n + n / 2, 255, static_cast<size_t>(n + n / 4));
            }
        }
    }
    ++framesDelivered_;
    return NF_SUCCESS;
}
