#include "video/h261/H261MotionSearch.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// SAD of the 16x16 areas. The search only asks whether an area beats the best
// so far (limit): the sum is checked every four rows and the search stops once
// it reaches limit, answering a partial sum of at least limit then (which
// loses like the full one would); below limit the answer is the full sum.
int32_t h261MsSad(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t limit) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; y += 4) {
        for (int r = 0; r < 4; ++r, a += stride, b += stride) {
            acc = _mm_add_epi64(acc,
                                _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
        }
        const int32_t sum = _mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc)));
        if (sum >= limit) return sum;
    }
    return _mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc)));
#else
    int32_t sum = 0;
    for (int y = 0; y < 16; ++y, a += stride, b += stride) {
        for (int x = 0; x < 16; ++x) sum += std::abs(a[x] - b[x]);
        if (sum >= limit) break;
    }
    return sum;
#endif
}

// Over the 16x16 area: the sum and the sum of squares of the reference
// samples, and the sum of squared differences to the current ones.
struct H261AreaSums {
    int64_t sumA = 0;
    int64_t sumA2 = 0;
    int64_t sumD2 = 0;
};

H261AreaSums h261MsAreaSums(const uint8_t* ref, const uint8_t* cur, int32_t stride) {
    H261AreaSums s;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sumA = zero, sumA2 = zero, sumD2 = zero;
    for (int y = 0; y < 16; ++y, ref += stride, cur += stride) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
        sumA = _mm_add_epi64(sumA, _mm_sad_epu8(a, zero));
        const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
        const __m128i dLo = _mm_sub_epi16(aLo, _mm_unpacklo_epi8(c, zero));
        const __m128i dHi = _mm_sub_epi16(aHi, _mm_unpackhi_epi8(c, zero));
        // Pairs of squares stay below 2^17; 16 rows of them below 2^31.
        sumA2 =
            _mm_add_epi32(sumA2, _mm_add_epi32(_mm_madd_epi16(aLo, aLo), _mm_madd_epi16(aHi, aHi)));
        sumD2 =
            _mm_add_epi32(sumD2, _mm_add_epi32(_mm_madd_epi16(dLo, dLo), _mm_madd_epi16(dHi, dHi)));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sumA2);
    s.sumA2 = int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sumD2);
    s.sumD2 = int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    s.sumA = _mm_cvtsi128_si32(_mm_add_epi64(sumA, _mm_unpackhi_epi64(sumA, sumA)));
#else
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            int32_t a = ref[y * stride + x];
            int32_t d = a - cur[y * stride + x];
            s.sumA += a;
            s.sumA2 += a * a;
            s.sumD2 += d * d;
        }
    }
#endif
    return s;
}

}  // namespace

void estimateMotion(const ImgMem& reference, const ImgMem& current, int32_t range,
                    H261MotionResults& results) {
    const int32_t w = current.width();
    const int32_t h = current.height();
    if (reference.width() != w || reference.height() != h) return;
    int index = 0;
    for (int32_t y0 = 0; y0 + 16 <= h; y0 += 16) {
        for (int32_t x0 = 0; x0 + 16 <= w && index < H261MotionResults::kMaxMacroblocks;
             x0 += 16, ++index) {
            const uint8_t* cur = current.data() + y0 * w + x0;
            int32_t zero = h261MsSad(reference.data() + y0 * w + x0, cur, w, 0x7FFFFFFF);
            int32_t best = zero;
            int32_t bx = x0;
            int32_t by = y0;
            h261SpiralPositions(range, x0, y0, w, h, [&](int32_t x, int32_t y) {
                int32_t sad = h261MsSad(reference.data() + y * w + x, cur, w, best);
                if (sad < best) {
                    best = sad;
                    bx = x;
                    by = y;
                }
            });
            const H261AreaSums sums = h261MsAreaSums(reference.data() + by * w + bx, cur, w);
            const int64_t sumA = sums.sumA, sumA2 = sums.sumA2, sumD2 = sums.sumD2;
            int32_t mean = static_cast<int32_t>(sumA / 256);
            results.zeroSad[index] = zero;
            results.bestSad[index] = best;
            results.mvX[index] = bx - x0;
            results.mvY[index] = by - y0;
            results.matchError[index] = static_cast<int32_t>(sumD2 / 256);
            results.referenceVariance[index] = static_cast<int32_t>(sumA2 / 256) - mean * mean;
        }
    }
}
