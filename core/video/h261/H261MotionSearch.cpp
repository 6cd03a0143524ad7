#include "video/h261/H261MotionSearch.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// SAD of the 16x16 areas, stopping after the first row at which the partial
// sum reaches limit.
int32_t h261MsSad(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t limit) {
    int32_t sum = 0;
    for (int y = 0; y < 16; ++y, a += stride, b += stride) {
#if defined(__SSE2__)
        // One row's 16 absolute differences at once (the same sum).
        const __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        sum += _mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4);
#else
        for (int x = 0; x < 16; ++x) sum += std::abs(a[x] - b[x]);
#endif
        if (sum >= limit) break;
    }
    return sum;
}

}  // namespace

void estimateMotion(const ImgMem& reference, const ImgMem& current, int32_t range, H261MotionResults& results) {
    const int32_t w = current.width();
    const int32_t h = current.height();
    if (reference.width() != w || reference.height() != h) return;
    int index = 0;
    for (int32_t y0 = 0; y0 + 16 <= h; y0 += 16) {
        for (int32_t x0 = 0; x0 + 16 <= w && index < H261MotionResults::kMaxMacroblocks; x0 += 16, ++index) {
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
            const uint8_t* ref = reference.data() + by * w + bx;
            int64_t sumA = 0;
            int64_t sumA2 = 0;
            int64_t sumD2 = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    int32_t a = ref[y * w + x];
                    int32_t d = a - cur[y * w + x];
                    sumA += a;
                    sumA2 += a * a;
                    sumD2 += d * d;
                }
            }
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
