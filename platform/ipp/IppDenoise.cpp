#include "platform/ipp/IppDenoise.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<uint64_t>& denoiseFeatures() {
    static std::atomic<uint64_t> features{__builtin_cpu_supports("sse2") ? ippCPUID_SSE2 : 0};
    return features;
}

bool useSse2() {
    return (denoiseFeatures().load(std::memory_order_relaxed) & ippCPUID_SSE2) != 0;
}

uint8_t clampByte(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// ---- Sobel ----

void sobelHorizPlain(const uint8_t* s, int step, uint8_t* d, int from, int width) {
    for (int x = from; x < width; ++x) {
        const uint8_t* p = s + x;
        const int lower = p[step - 1] + 2 * p[step] + p[step + 1];
        const int upper = p[-step - 1] + 2 * p[-step] + p[-step + 1];
        d[x] = clampByte(lower - upper);
    }
}

void sobelVertPlain(const uint8_t* s, int step, uint8_t* d, int from, int width) {
    for (int x = from; x < width; ++x) {
        const uint8_t* p = s + x;
        const int left = p[-step - 1] + 2 * p[-1] + p[step - 1];
        const int right = p[-step + 1] + 2 * p[1] + p[step + 1];
        d[x] = clampByte(left - right);
    }
}

inline __m128i load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

// a[x - 1] + 2 a[x] + a[x + 1] for 8 samples, as words.
inline __m128i smooth3(const uint8_t* p) {
    const __m128i c = load8(p);
    return _mm_add_epi16(_mm_add_epi16(load8(p - 1), load8(p + 1)), _mm_add_epi16(c, c));
}

// Returns the first column the vector loop did not do.
int sobelHorizSse2(const uint8_t* s, int step, uint8_t* d, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i diff = _mm_sub_epi16(smooth3(s + x + step), smooth3(s + x - step));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(diff, diff));
    }
    return x;
}

int sobelVertSse2(const uint8_t* s, int step, uint8_t* d, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* p = s + x;
        const __m128i mid = load8(p - 1);
        const __m128i left = _mm_add_epi16(_mm_add_epi16(load8(p - step - 1), load8(p + step - 1)),
                                           _mm_add_epi16(mid, mid));
        const __m128i midR = load8(p + 1);
        const __m128i right = _mm_add_epi16(_mm_add_epi16(load8(p - step + 1), load8(p + step + 1)),
                                            _mm_add_epi16(midR, midR));
        const __m128i diff = _mm_sub_epi16(left, right);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(diff, diff));
    }
    return x;
}

IppStatus checkFilterArgs(const uint8_t* src, int srcStep, const uint8_t* dst, int dstStep,
                          IppiSize roi) {
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1 || srcStep < roi.width || dstStep < roi.width)
        return ippStsSizeErr;
    return ippStsNoErr;
}

// One Sobel direction over every row: the vector form takes what it can of a
// row, the plain form the rest.
IppStatus sobelRows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roi,
                    void (*plain)(const uint8_t*, int, uint8_t*, int, int),
                    int (*sse2)(const uint8_t*, int, uint8_t*, int)) {
    const IppStatus status = checkFilterArgs(src, srcStep, dst, dstStep, roi);
    if (status != ippStsNoErr) return status;
    const bool vector = useSse2();
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        plain(s, srcStep, d, vector ? sse2(s, srcStep, d, roi.width) : 0, roi.width);
    }
    return ippStsNoErr;
}

// ---- the content-adaptive filter ----

// Scratch of one thread's calls, grown to the largest plane it filtered.
struct CastScratch {
    std::vector<uint8_t> mixed;      // step 2's plane
    std::vector<uint8_t> still;      // per sample: 1 in a still block
    std::vector<int32_t> rowSum[3];  // horizontal 3-sums of three rows
    std::vector<int32_t> rowSq[3];   // and of their squares
    std::vector<int32_t> sum;        // 3 x 3 sums of the row being written
    std::vector<int32_t> sq;
    std::vector<int32_t> noise;    // per sample: the noise variance x 81
    std::vector<int32_t> samples;  // local variances for the noise estimate
};

thread_local CastScratch tlsCast;

// Horizontal 3-sums (and sums of squares) of one row, its edge samples repeated.
void horizontalSums(const uint8_t* row, int w, int32_t* sum, int32_t* sq) {
    for (int x = 0; x < w; ++x) {
        const int a = row[x > 0 ? x - 1 : 0];
        const int b = row[x];
        const int c = row[x + 1 < w ? x + 1 : w - 1];
        sum[x] = a + b + c;
        sq[x] = a * a + b * b + c * c;
    }
}

// Horizontal 3-sums of one row's differences cur - prev, edges repeated.
void differenceSums(const uint8_t* cur, const uint8_t* prev, int w, int32_t* sum) {
    auto d = [&](int x) { return static_cast<int32_t>(cur[x]) - static_cast<int32_t>(prev[x]); };
    for (int x = 0; x < w; ++x) sum[x] = d(x > 0 ? x - 1 : 0) + d(x) + d(x + 1 < w ? x + 1 : w - 1);
}

// Step 1: which samples lie in still blocks.
void markStillBlocks(const uint8_t* cur, const uint8_t* prev, int step, int w, int h,
                     const IppiDenoiseCAST& p, CastScratch& scratch) {
    uint8_t* still = scratch.still.data();
    if (prev == nullptr) {
        std::memset(still, 0, static_cast<size_t>(w) * h);
        return;
    }
    // A moving sample: its 3 x 3 sums in both planes differ by more than the
    // threshold nine times (once per sample). `moving` borrows the mixed plane.
    uint8_t* moving = scratch.mixed.data();
    const int32_t limit = 9 * p.TemporalDifferenceThreshold;
    auto rowAt = [&](const uint8_t* plane, int y) {
        return plane + static_cast<ptrdiff_t>(std::clamp(y, 0, h - 1)) * step;
    };
    for (int r = 0; r < 3; ++r)
        differenceSums(rowAt(cur, r - 1), rowAt(prev, r - 1), w, scratch.rowSum[r].data());
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            std::swap(scratch.rowSum[0], scratch.rowSum[1]);
            std::swap(scratch.rowSum[1], scratch.rowSum[2]);
            differenceSums(rowAt(cur, y + 1), rowAt(prev, y + 1), w, scratch.rowSum[2].data());
        }
        uint8_t* m = moving + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int32_t d = scratch.rowSum[0][x] + scratch.rowSum[1][x] + scratch.rowSum[2][x];
            m[x] = (d > limit || d < -limit) ? 1 : 0;
        }
    }
    for (int by = 0; by < h; by += p.BlockHeight) {
        const int ey = std::min(h, by + p.BlockHeight);
        for (int bx = 0; bx < w; bx += p.BlockWidth) {
            const int ex = std::min(w, bx + p.BlockWidth);
            int count = 0;
            for (int y = by; y < ey; ++y) {
                for (int x = bx; x < ex; ++x) count += moving[static_cast<size_t>(y) * w + x];
            }
            const uint8_t isStill = count > p.NumberOfMotionPixelsThreshold ? 0 : 1;
            for (int y = by; y < ey; ++y) {
                std::memset(still + static_cast<size_t>(y) * w + bx, isStill,
                            static_cast<size_t>(ex - bx));
            }
        }
    }
}

// Step 3: the noise variance x 81 (a local variance is (9 Q - S^2) / 81 for
// the sum S and the sum of squares Q of nine samples).
int32_t estimateNoise81(const uint8_t* cur, int step, int w, int h, const IppiDenoiseCAST& p,
                        std::vector<int32_t>& samples) {
    samples.clear();
    for (int y = 0; y < h; y += 2) {
        for (int x = 0; x < w; x += 2) {
            int32_t s = 0, q = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const uint8_t* r =
                    cur + static_cast<ptrdiff_t>(std::clamp(y + dy, 0, h - 1)) * step;
                for (int dx = -1; dx <= 1; ++dx) {
                    const int32_t v = r[std::clamp(x + dx, 0, w - 1)];
                    s += v;
                    q += v * v;
                }
            }
            samples.push_back(9 * q - s * s);
        }
    }
    const auto middle = samples.begin() + static_cast<ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    const int32_t cap = 81 * p.GaussianThresholdY * p.GaussianThresholdY;
    return std::min(*middle, cap);
}

// Steps 4 and 5 for one row: x the step-2 samples, sum / sq their 3 x 3
// sums, noise the noise variance x 81 per sample.
void wienerRowPlain(const uint8_t* x, const int32_t* sum, const int32_t* sq, const int32_t* noise,
                    const uint8_t* edge, const IppiDenoiseCAST& p, uint8_t* out, int from,
                    int width) {
    const int edgeLimit = 4 * p.StrongEdgeThreshold;
    for (int i = from; i < width; ++i) {
        const int32_t var81 = 9 * sq[i] - sum[i] * sum[i];
        const int32_t gain81 = std::max(var81 - noise[i], 0);
        const float k = static_cast<float>(gain81) / static_cast<float>(std::max(var81, 1));
        const float m = static_cast<float>(sum[i]) / 9.0f;
        const float f = m + k * (static_cast<float>(x[i]) - m);
        const int wiener = static_cast<int>(f + 0.5f);
        const int wgt = edge[i] > edgeLimit ? p.EdgePixelWeight : p.NonEdgePixelWeight;
        out[i] = clampByte((wgt * x[i] + (256 - wgt) * wiener + 128) >> 8);
    }
}

// The same, four samples a step; returns the first sample it did not do.
int wienerRowSse2(const uint8_t* x, const int32_t* sum, const int32_t* sq, const int32_t* noise,
                  const uint8_t* edge, const IppiDenoiseCAST& p, uint8_t* out, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i edgeLimit = _mm_set1_epi32(4 * p.StrongEdgeThreshold);
    const __m128i edgeW = _mm_set1_epi32(p.EdgePixelWeight);
    const __m128i otherW = _mm_set1_epi32(p.NonEdgePixelWeight);
    const __m128i w256 = _mm_set1_epi32(256);
    const __m128i half = _mm_set1_epi32(128);
    const __m128 nine = _mm_set1_ps(9.0f);
    const __m128 rounding = _mm_set1_ps(0.5f);
    int i = 0;
    for (; i + 4 <= width; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sq + i));
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + i));
        // 9 q - s^2: s is below 2^12, so the 16-bit multiply's low and high halves rebuild it.
        const __m128i s16 = _mm_packs_epi32(s, s);
        const __m128i sLo = _mm_mullo_epi16(s16, s16);
        const __m128i sHi = _mm_mulhi_epu16(s16, s16);
        const __m128i s2 = _mm_unpacklo_epi16(sLo, sHi);
        const __m128i var81 = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(q, 3), q), s2);
        __m128i gain81 = _mm_sub_epi32(var81, n);
        gain81 = _mm_and_si128(gain81, _mm_cmpgt_epi32(gain81, zero));
        const __m128i denom = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(var81, one), var81),
                                           _mm_andnot_si128(_mm_cmpgt_epi32(var81, one), one));
        const __m128 k = _mm_div_ps(_mm_cvtepi32_ps(gain81), _mm_cvtepi32_ps(denom));
        const __m128 m = _mm_div_ps(_mm_cvtepi32_ps(s), nine);
        int32_t xs[4] = {x[i], x[i + 1], x[i + 2], x[i + 3]};
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xs));
        const __m128 f = _mm_add_ps(m, _mm_mul_ps(k, _mm_sub_ps(_mm_cvtepi32_ps(xv), m)));
        const __m128i wiener = _mm_cvttps_epi32(_mm_add_ps(f, rounding));
        int32_t es[4] = {edge[i], edge[i + 1], edge[i + 2], edge[i + 3]};
        const __m128i isEdge =
            _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(es)), edgeLimit);
        const __m128i wgt =
            _mm_or_si128(_mm_and_si128(isEdge, edgeW), _mm_andnot_si128(isEdge, otherW));
        // (wgt x + (256 - wgt) wiener + 128) >> 8, in 16-bit lanes (each term below 2^16).
        const __m128i a = _mm_packs_epi32(wgt, wgt);
        const __m128i b = _mm_packs_epi32(_mm_sub_epi32(w256, wgt), _mm_sub_epi32(w256, wgt));
        const __m128i x16 = _mm_packs_epi32(xv, xv);
        const __m128i w16 = _mm_packs_epi32(wiener, wiener);
        const __m128i lo = _mm_add_epi32(
            _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_unpacklo_epi16(x16, w16)), half);
        const __m128i r = _mm_srai_epi32(lo, 8);
        const __m128i r16 = _mm_packs_epi32(r, r);
        const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(r16, r16));
        std::memcpy(out + i, &packed, 4);
    }
    return i;
}

}  // namespace

IppStatus ippSetCpuFeatures(uint64_t features) {
    if ((features & ippCPUID_SSE2) != 0 && !__builtin_cpu_supports("sse2")) return ippStsBadArgErr;
    denoiseFeatures().store(features & ippCPUID_SSE2, std::memory_order_relaxed);
    return ippStsNoErr;
}

uint64_t ippGetEnabledCpuFeatures() {
    return denoiseFeatures().load(std::memory_order_relaxed);
}

IppStatus ippiFilterDenoiseCASTInit(IppiDenoiseCAST* state) {
    if (state == nullptr) return ippStsNullPtrErr;
    *state = IppiDenoiseCAST{16, 0, 8, 4, 4, 128, 16, 12, 6, 192};
    return ippStsNoErr;
}

IppStatus ippiFilterSobelHoriz_8u_C1R(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep,
                                      IppiSize roi) {
    return sobelRows(pSrc, srcStep, pDst, dstStep, roi, sobelHorizPlain, sobelHorizSse2);
}

IppStatus ippiFilterSobelVert_8u_C1R(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep,
                                     IppiSize roi) {
    return sobelRows(pSrc, srcStep, pDst, dstStep, roi, sobelVertPlain, sobelVertSse2);
}

IppStatus ippiAdd_8u_C1IRSfs(const uint8_t* pSrc, int srcStep, uint8_t* pSrcDst, int srcDstStep,
                             IppiSize roi, int scaleFactor) {
    const IppStatus status = checkFilterArgs(pSrc, srcStep, pSrcDst, srcDstStep, roi);
    if (status != ippStsNoErr) return status;
    if (scaleFactor != 0) return ippStsBadArgErr;
    const bool vector = useSse2();
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* s = pSrc + static_cast<ptrdiff_t>(y) * srcStep;
        uint8_t* d = pSrcDst + static_cast<ptrdiff_t>(y) * srcDstStep;
        int x = 0;
        if (vector) {
            for (; x + 16 <= roi.width; x += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_adds_epu8(a, b));
            }
        }
        for (; x < roi.width; ++x) d[x] = static_cast<uint8_t>(std::min(s[x] + d[x], 255));
    }
    return ippStsNoErr;
}

IppStatus ippiFilterDenoiseCAST_8u_C1R(const uint8_t* pSrcCur, const uint8_t* pSrcPrev, int srcStep,
                                       const uint8_t* pSrcEdge, int srcEdgeStep, IppiSize roi,
                                       uint8_t* pDst, int dstStep, uint8_t* pBuffer,
                                       const IppiDenoiseCAST* pState) {
    (void)pBuffer;
    if (pSrcCur == nullptr || pSrcEdge == nullptr || pDst == nullptr || pState == nullptr)
        return ippStsNullPtrErr;
    const int w = roi.width;
    const int h = roi.height;
    if (w < 1 || h < 1 || srcStep < w || srcEdgeStep < w || dstStep < w) return ippStsSizeErr;
    const IppiDenoiseCAST& p = *pState;
    if (p.BlockWidth == 0 || p.BlockHeight == 0) return ippStsBadArgErr;
    CastScratch& scratch = tlsCast;
    const size_t n = static_cast<size_t>(w) * h;
    scratch.mixed.resize(n);
    scratch.still.resize(n);
    scratch.noise.resize(static_cast<size_t>(w));
    scratch.sum.resize(static_cast<size_t>(w));
    scratch.sq.resize(static_cast<size_t>(w));
    for (int r = 0; r < 3; ++r) {
        scratch.rowSum[r].resize(static_cast<size_t>(w));
        scratch.rowSq[r].resize(static_cast<size_t>(w));
    }

    // Steps 1 to 3.
    markStillBlocks(pSrcCur, pSrcPrev, srcStep, w, h, p, scratch);
    const int32_t noise81 = estimateNoise81(pSrcCur, srcStep, w, h, p, scratch.samples);
    const int hw = p.HistoryWeight;
    const int32_t stillNoise81 = static_cast<int32_t>(
        (static_cast<int64_t>(noise81) * (hw * hw + (256 - hw) * (256 - hw)) + 32768) >> 16);
    for (int y = 0; y < h; ++y) {
        const uint8_t* cur = pSrcCur + static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* prev =
            pSrcPrev != nullptr ? pSrcPrev + static_cast<ptrdiff_t>(y) * srcStep : nullptr;
        uint8_t* mixed = scratch.mixed.data() + static_cast<size_t>(y) * w;
        const uint8_t* still = scratch.still.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            mixed[x] = still[x] != 0
                           ? static_cast<uint8_t>((hw * prev[x] + (256 - hw) * cur[x] + 128) >> 8)
                           : cur[x];
        }
    }

    // Steps 4 and 5, row by row over the 3 x 3 sums of the mixed plane.
    const bool vector = useSse2();
    auto rowOf = [&](int y) {
        return scratch.mixed.data() + static_cast<size_t>(std::clamp(y, 0, h - 1)) * w;
    };
    for (int r = 0; r < 3; ++r)
        horizontalSums(rowOf(r - 1), w, scratch.rowSum[r].data(), scratch.rowSq[r].data());
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            // Roll the three rows down by one.
            std::swap(scratch.rowSum[0], scratch.rowSum[1]);
            std::swap(scratch.rowSum[1], scratch.rowSum[2]);
            std::swap(scratch.rowSq[0], scratch.rowSq[1]);
            std::swap(scratch.rowSq[1], scratch.rowSq[2]);
            horizontalSums(rowOf(y + 1), w, scratch.rowSum[2].data(), scratch.rowSq[2].data());
        }
        const uint8_t* still = scratch.still.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            scratch.sum[x] = scratch.rowSum[0][x] + scratch.rowSum[1][x] + scratch.rowSum[2][x];
            scratch.sq[x] = scratch.rowSq[0][x] + scratch.rowSq[1][x] + scratch.rowSq[2][x];
            scratch.noise[x] = still[x] != 0 ? stillNoise81 : noise81;
        }
        const uint8_t* x = rowOf(y);
        const uint8_t* edge = pSrcEdge + static_cast<ptrdiff_t>(y) * srcEdgeStep;
        uint8_t* out = pDst + static_cast<ptrdiff_t>(y) * dstStep;
        const int from = vector ? wienerRowSse2(x, scratch.sum.data(), scratch.sq.data(),
                                                scratch.noise.data(), edge, p, out, w)
                                : 0;
        wienerRowPlain(x, scratch.sum.data(), scratch.sq.data(), scratch.noise.data(), edge, p, out,
                       from, w);
    }
    return ippStsNoErr;
}

struct IppiDenoiseAdaptiveState {
    IppiSize maxSize;
    int threshold;
};

IppStatus ippiFilterDenoiseAdaptiveInitAlloc_8u_C1(IppiDenoiseAdaptiveState** ppState,
                                                   IppiSize maxSize) {
    if (ppState == nullptr) return ippStsNullPtrErr;
    *ppState = nullptr;
    if (maxSize.width < 1 || maxSize.height < 1) return ippStsSizeErr;
    *ppState = new (std::nothrow) IppiDenoiseAdaptiveState{maxSize, 10};
    return *ppState != nullptr ? ippStsNoErr : ippStsMemAllocErr;
}

IppStatus ippiFilterDenoiseAdaptiveFree_8u_C1(IppiDenoiseAdaptiveState* pState) {
    delete pState;
    return ippStsNoErr;
}

IppStatus ippiFilterDenoiseAdaptive_8u_C1R(const uint8_t* const pSrc[2], int srcStep, uint8_t* pDst,
                                           int dstStep, IppiSize size, IppiRect roi,
                                           IppiDenoiseAdaptiveState* pState) {
    if (pSrc == nullptr || pSrc[0] == nullptr || pSrc[1] == nullptr || pDst == nullptr ||
        pState == nullptr) {
        return ippStsNullPtrErr;
    }
    if (size.width < 1 || size.height < 1 || size.width > pState->maxSize.width ||
        size.height > pState->maxSize.height || srcStep < size.width || dstStep < size.width) {
        return ippStsSizeErr;
    }
    if (roi.x < 0 || roi.y < 0 || roi.width < 1 || roi.height < 1 ||
        roi.x + roi.width > size.width || roi.y + roi.height > size.height) {
        return ippStsSizeErr;
    }
    for (int y = roi.y; y < roi.y + roi.height; ++y) {
        const uint8_t* prev = pSrc[0] + static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* cur = pSrc[1] + static_cast<ptrdiff_t>(y) * srcStep;
        uint8_t* out = pDst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int x = roi.x; x < roi.x + roi.width; ++x) {
            const int d = cur[x] - prev[x];
            out[x] = (d <= pState->threshold && d >= -pState->threshold)
                         ? static_cast<uint8_t>((cur[x] + prev[x] + 1) >> 1)
                         : cur[x];
        }
    }
    return ippStsNoErr;
}
