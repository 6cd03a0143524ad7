#include "video/image/detail/RescaleKernels.h"

#include <cstring>

#include <emmintrin.h>

#include "base/sysinfo/CPUInfo.h"
#include "video/image/detail/VideoCpu.h"

namespace rescale_kernels {

namespace {

inline uint8_t quarterSum(int a, int b, int c, int d) {
    return static_cast<uint8_t>((a >> 2) + (b >> 2) + (c >> 2) + (d >> 2));
}

bool kernelsUseSse2() { return video_cpu::has(CPUInfo::FEATURE_SSE2); }

// Quarter sums of 16 output samples from rows a and b (32 input bytes each).
inline __m128i averageHalf16Sse2(const uint8_t* a, const uint8_t* b) {
    const __m128i mask3f = _mm_set1_epi8(0x3F);
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i a0 = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), 2), mask3f);
    __m128i a1 = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)), 2), mask3f);
    __m128i b0 = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 2), mask3f);
    __m128i b1 = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)), 2), mask3f);
    // Vertical sums stay below 128 per byte.
    const __m128i s0 = _mm_add_epi8(a0, b0);
    const __m128i s1 = _mm_add_epi8(a1, b1);
    const __m128i h0 = _mm_add_epi16(_mm_and_si128(s0, lowBytes), _mm_srli_epi16(s0, 8));
    const __m128i h1 = _mm_add_epi16(_mm_and_si128(s1, lowBytes), _mm_srli_epi16(s1, 8));
    return _mm_packus_epi16(h0, h1);
}

} // namespace

void pickQuarter8(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 4;
    const int oh = h / 4;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(4 * y) * w;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow;
        for (int x = 0; x < ow; ++x) out[x] = row[4 * x];
    }
}

void pickHalf8Plain(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;
    const int oh = h / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(2 * y) * w;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow;
        for (int x = 0; x < ow; ++x) out[x] = row[2 * x];
    }
}

void pickHalf8(const uint8_t* src, int w, int h, uint8_t* dst) {
    if (!kernelsUseSse2()) {
        pickHalf8Plain(src, w, h, dst);
        return;
    }
    const int ow = w / 2;
    const int oh = h / 2;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(2 * y) * w;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow;
        int x = 0;
        for (; x + 16 <= ow; x += 16) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x)), lowBytes);
            const __m128i b =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x + 16)), lowBytes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
        }
        for (; x < ow; ++x) out[x] = row[2 * x];
    }
}

void pickQuarter16(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 4;
    const int oh = h / 4;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(4 * y) * w * 2;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 2;
        for (int x = 0; x < ow; ++x) std::memcpy(out + 2 * x, row + 8 * x, 2);
    }
}

void pickQuarter32(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 4;
    const int oh = h / 4;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(4 * y) * w * 4;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 4;
        for (int x = 0; x < ow; ++x) std::memcpy(out + 4 * x, row + 16 * x, 4);
    }
}

void pickHalf16(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;
    const int oh = h / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(2 * y) * w * 2;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 2;
        for (int x = 0; x < ow; ++x) std::memcpy(out + 2 * x, row + 4 * x, 2);
    }
}

void averageHalfYuy2(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;  // output pixels, even
    const int oh = h / 2;
    const int inStep = w * 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * inStep;
        const uint8_t* b = a + inStep;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 2;
        for (int g = 0; g < ow / 2; ++g) {
            const uint8_t* pa = a + 8 * g;  // two input groups: Y0 U Y1 V Y2 U' Y3 V'
            const uint8_t* pb = b + 8 * g;
            out[4 * g + 0] = quarterSum(pa[0], pa[2], pb[0], pb[2]);
            out[4 * g + 1] = quarterSum(pa[1], pa[5], pb[1], pb[5]);
            out[4 * g + 2] = quarterSum(pa[4], pa[6], pb[4], pb[6]);
            out[4 * g + 3] = quarterSum(pa[3], pa[7], pb[3], pb[7]);
        }
    }
}

void pickHalf32(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;
    const int oh = h / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(2 * y) * w * 4;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 4;
        for (int x = 0; x < ow; ++x) std::memcpy(out + 4 * x, row + 8 * x, 4);
    }
}

void averageHalf32(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;
    const int oh = h / 2;
    const int step = w * 4;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * step;
        const uint8_t* b = a + step;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 4;
        for (int x = 0; x < ow; ++x) {
            for (int lane = 0; lane < 4; ++lane) {
                out[4 * x + lane] = quarterSum(a[8 * x + lane], a[8 * x + 4 + lane], b[8 * x + lane],
                                               b[8 * x + 4 + lane]);
            }
        }
    }
}

void averageHalf8Plain(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;
    const int oh = h / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * w;
        const uint8_t* b = a + w;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow;
        for (int x = 0; x < ow; ++x) out[x] = quarterSum(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
    }
}

void averageHalf8(const uint8_t* src, int w, int h, uint8_t* dst) {
    if (!kernelsUseSse2()) {
        averageHalf8Plain(src, w, h, dst);
        return;
    }
    const int ow = w / 2;
    const int oh = h / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * w;
        const uint8_t* b = a + w;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow;
        int x = 0;
        for (; x + 16 <= ow; x += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), averageHalf16Sse2(a + 2 * x, b + 2 * x));
        }
        for (; x < ow; ++x) out[x] = quarterSum(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
    }
}

void interpolateDouble8(const uint8_t* src, int w, int h, uint8_t* dst) {
    if (w < 1 || h < 1) return;
    const int ow = 2 * w;
    // Midpoint of sample x of row y: its right neighbour is the next sample,
    // or the first sample of the next row after the row's last one (the last
    // row's last sample pairs with itself: there is no next row).
    auto mid = [&](int y, int x) -> int {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * w;
        int right;
        if (x + 1 < w) right = row[x + 1];
        else if (y + 1 < h) right = row[w];
        else right = row[x];
        return (row[x] >> 1) + (right >> 1);
    };
    for (int y = 0; y < h - 1; ++y) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(y) * w;
        const uint8_t* q = p + w;
        uint8_t* even = dst + static_cast<ptrdiff_t>(2 * y) * ow;
        uint8_t* odd = even + ow;
        for (int x = 0; x < w; ++x) {
            const int m = mid(y, x);
            const int mNext = mid(y + 1, x);
            even[2 * x] = p[x];
            even[2 * x + 1] = static_cast<uint8_t>(m);
            odd[2 * x] = static_cast<uint8_t>((p[x] >> 1) + (q[x] >> 1));
            odd[2 * x + 1] = static_cast<uint8_t>((m >> 1) + (mNext >> 1));
        }
    }
    const uint8_t* last = src + static_cast<ptrdiff_t>(h - 1) * w;
    uint8_t* even = dst + static_cast<ptrdiff_t>(2 * (h - 1)) * ow;
    uint8_t* odd = even + ow;
    for (int x = 0; x < w; ++x) {
        even[2 * x] = even[2 * x + 1] = last[x];
        odd[2 * x] = odd[2 * x + 1] = last[x];
    }
}

void repeatDouble8Plain(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = 2 * w;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * w;
        uint8_t* even = dst + static_cast<ptrdiff_t>(2 * y) * ow;
        for (int x = 0; x < w; ++x) even[2 * x] = even[2 * x + 1] = row[x];
        std::memcpy(even + ow, even, static_cast<size_t>(ow));
    }
}

void repeatDouble8(const uint8_t* src, int w, int h, uint8_t* dst) {
    if (!kernelsUseSse2()) {
        repeatDouble8Plain(src, w, h, dst);
        return;
    }
    const int ow = 2 * w;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * w;
        uint8_t* even = dst + static_cast<ptrdiff_t>(2 * y) * ow;
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(even + 2 * x), _mm_unpacklo_epi8(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(even + 2 * x + 16), _mm_unpackhi_epi8(v, v));
        }
        for (; x < w; ++x) even[2 * x] = even[2 * x + 1] = row[x];
        std::memcpy(even + ow, even, static_cast<size_t>(ow));
    }
}

} // namespace rescale_kernels
