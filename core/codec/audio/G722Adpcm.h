#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/audio/CodecG722.h"
#include "codec/audio/G722Tables.h"

// The adaptive blocks that the G.722 encoder and decoder share, inline so
// that both sample loops keep the band state in registers. The arithmetic is
// the Recommendation's, step for step; only the bookkeeping differs from its
// listing: no array of the past is shifted, no temporary is stored, and
// the zero predictor's six lanes are updated as one vector where the
// processor has one. A quantised difference fits in 16 bits: |det| <= 32064
// and |QM4|, |QM2| <= 20456, so (det x QM) >> 15 <= 20016.
namespace g722 {

inline int32_t saturate16(int32_t value) {
    return std::clamp<int32_t>(value, -32768, 32767);
}

// LOGSCL and SCALEL from the 4-bit code IL >> 2.
inline void adaptLow(CodecG722::Band& band, int il4) {
    const int32_t nb = std::clamp<int32_t>(((band.nb * 32512) >> 15) + kWL[kRL42[il4]], 0, 18432);
    band.nb = nb;
    const int32_t shift = 8 - (nb >> 11);
    const int32_t base = kILB[(nb >> 6) & 31];
    band.det = (shift < 0 ? base << -shift : base >> shift) << 2;
}

// LOGSCH and SCALEH from IH.
inline void adaptHigh(CodecG722::Band& band, int ih) {
    const int32_t nb = std::clamp<int32_t>(((band.nb * 32512) >> 15) + kWH[kRH2[ih]], 0, 22528);
    band.nb = nb;
    const int32_t shift = 10 - (nb >> 11);
    const int32_t base = kILB[(nb >> 6) & 31];
    band.det = (shift < 0 ? base << -shift : base >> shift) << 2;
}

#if defined(__SSE2__)
// The six zero-predictor lanes at once: every b and d is a saturated 16-bit
// value, (b x 32640) >> 15 and (b x 2d) >> 15 are formed in 32 bits from
// the low and high halves of the 16-bit products, and a saturating 16-bit
// add or pack is the Recommendation's saturation of the exact sum.
inline __m128i shiftedProducts(__m128i x, __m128i y, __m128i& high) {
    const __m128i lo = _mm_mullo_epi16(x, y);
    const __m128i hi = _mm_mulhi_epi16(x, y);
    high = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15);
    return _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15);
}

inline int32_t updateZeros(CodecG722::Band& band, int32_t dx) {
    const __m128i lanes = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, 0, 0);
    const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(band.d));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(band.b));
    const __m128i x = _mm_set1_epi16(static_cast<int16_t>(dx));
    // +128 where d has the sign of dx, -128 where not, 0 for dx = 0.
    const __m128i differ = _mm_srai_epi16(_mm_xor_si128(d, x), 15);
    const __m128i step = _mm_set1_epi16(static_cast<int16_t>(dx == 0 ? 0 : 128));
    const __m128i signedStep = _mm_sub_epi16(_mm_xor_si128(step, differ), differ);
    __m128i leakHigh;
    const __m128i leakLow = shiftedProducts(b, _mm_set1_epi16(32640), leakHigh);
    const __m128i bNew =
        _mm_and_si128(_mm_adds_epi16(signedStep, _mm_packs_epi32(leakLow, leakHigh)), lanes);
    const __m128i dNew =
        _mm_and_si128(_mm_insert_epi16(_mm_slli_si128(d, 2), static_cast<int16_t>(dx), 0), lanes);
    _mm_store_si128(reinterpret_cast<__m128i*>(band.b), bNew);
    _mm_store_si128(reinterpret_cast<__m128i*>(band.d), dNew);
    __m128i termsHigh;
    const __m128i termsLow = shiftedProducts(bNew, _mm_adds_epi16(dNew, dNew), termsHigh);
    __m128i sum = _mm_add_epi32(termsLow, termsHigh);
    sum = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 1));
    return _mm_cvtsi128_si32(sum);
}
#else
inline int32_t updateZeros(CodecG722::Band& band, int32_t dx) {
    const int32_t step = dx == 0 ? 0 : 128;
    const int32_t signX = dx >> 15;
    int32_t sz = 0;
    int32_t newer = dx;
    for (int i = 0; i < 6; ++i) {
        const int32_t older = band.d[i];
        const int32_t b =
            saturate16(((older >> 15) == signX ? step : -step) + ((band.b[i] * 32640) >> 15));
        band.b[i] = static_cast<int16_t>(b);
        band.d[i] = static_cast<int16_t>(newer);
        sz += (b * saturate16(newer + newer)) >> 15;
        newer = older;
    }
    return sz;
}
#endif

// Block 4: RECONS, PARREC, UPPOL2, UPPOL1, UPZERO, DELAYA, FILTEP, FILTEZ and
// PREDIC for the quantised difference dx.
inline void predict(CodecG722::Band& band, int32_t dx) {
    const int32_t r0 = saturate16(band.s + dx);
    const int32_t p0 = saturate16(band.sz + dx);

    // UPPOL2. Every p is a saturated 16-bit value, so p >> 15 is its sign.
    const bool sameSign1 = (p0 >> 15) == (band.p1 >> 15);
    const bool sameSign2 = (p0 >> 15) == (band.p2 >> 15);
    const int32_t a1x4 = saturate16(band.a1 * 4);
    const int32_t wd2 = std::min<int32_t>(sameSign1 ? -a1x4 : a1x4, 32767);
    const int32_t a2 = std::clamp<int32_t>(
        (sameSign2 ? 128 : -128) + (wd2 >> 7) + ((band.a2 * 32512) >> 15), -12288, 12288);

    // UPPOL1 (15360 - a2 needs no saturation: |a2| <= 12288).
    const int32_t limit = 15360 - a2;
    const int32_t a1 =
        std::clamp(saturate16((sameSign1 ? 192 : -192) + ((band.a1 * 32640) >> 15)), -limit, limit);

    // UPZERO against the differences before this one, DELAYA, and FILTEZ
    // with the updated coefficients and the delayed differences.
    const int32_t sz = updateZeros(band, dx);

    // FILTEP over r(k) (this sample) and r(k-1).
    const int32_t sp = saturate16(((a1 * saturate16(r0 + r0)) >> 15) +
                                  ((a2 * saturate16(band.r1 + band.r1)) >> 15));
    band.a1 = a1;
    band.a2 = a2;
    band.p2 = band.p1;
    band.p1 = p0;
    band.r1 = r0;
    band.sz = saturate16(sz);
    // PREDIC.
    band.s = saturate16(sp + band.sz);
}

}  // namespace g722
