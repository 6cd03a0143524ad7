#include "composer/software/SoftwareBlend.h"

#include <immintrin.h>

#include "video/image/FrameProducerOverlay.h"
#include "video/image/detail/VideoCpu.h"

namespace {

// The per-byte rule, for the bytes that do not fill a last group of four.
inline uint8_t blendSoftwareByte(int base, int overlay, int a) {
    const int v = base + ((overlay * a) >> 8) - ((base * a) >> 8);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The rule on 32 bytes a step; answers where it stopped (a multiple of 32, so
// the groups of four keep their places). (x * a) >> 8 is the high half of
// (x << 8) * a, which the unsigned high multiply gives in one instruction.
__attribute__((target("avx2"))) int blendSoftwareRowAvx2(uint8_t* dst, const uint8_t* overlay,
                                                         const uint8_t* alpha, int count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + i));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(overlay + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        // The unpacks and the pack below work within each 128-bit half alike,
        // so the bytes come back in their order.
        const __m256i aLo = _mm256_unpacklo_epi8(a, zero);
        const __m256i aHi = _mm256_unpackhi_epi8(a, zero);
        const __m256i bLo = _mm256_unpacklo_epi8(b, zero);
        const __m256i bHi = _mm256_unpackhi_epi8(b, zero);
        const __m256i rLo = _mm256_sub_epi16(
            _mm256_add_epi16(bLo, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, o), aLo)),
            _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, b), aLo));
        const __m256i rHi = _mm256_sub_epi16(
            _mm256_add_epi16(bHi, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, o), aHi)),
            _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, b), aHi));
        const __m256i blended = _mm256_packus_epi16(rLo, rHi);
        const __m256i opaque = _mm256_cmpeq_epi32(_mm256_cmpeq_epi8(a, ones), ones);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_blendv_epi8(blended, o, opaque));
    }
    return i;
}

}  // namespace

void blendSoftwareRow(uint8_t* dst, const uint8_t* overlay, const uint8_t* alpha, int count) {
    int done = 0;
    if (video_cpu::has(video_cpu::kAvx2)) done = blendSoftwareRowAvx2(dst, overlay, alpha, count);
    const int grouped = count & ~3;
    if (grouped > done) {
        blendOverlayMMX(grouped - done, alpha + done, overlay + done, dst + done, dst + done);
    }
    for (int i = grouped; i < count; ++i) dst[i] = blendSoftwareByte(dst[i], overlay[i], alpha[i]);
}
