#include "platform/ipp/IppDenoise.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

uint64_t supportedFeatures() {
    return (__builtin_cpu_supports("sse2") ? ippCPUID_SSE2 : 0) |
           (__builtin_cpu_supports("avx2") ? ippCPUID_AVX2 : 0);
}

std::atomic<uint64_t>& denoiseFeatures() {
    static std::atomic<uint64_t> features{supportedFeatures()};
    return features;
}

bool useSse2() {
    return (denoiseFeatures().load(std::memory_order_relaxed) & ippCPUID_SSE2) != 0;
}

// The wider form of the content-adaptive filter's row steps, with SSE2 on.
bool useAvx2() {
    const uint64_t features = denoiseFeatures().load(std::memory_order_relaxed);
    return (features & ippCPUID_SSE2) != 0 && (features & ippCPUID_AVX2) != 0;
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
                    const uint8_t* edge, const IppiDenoiseCAST& p, uint8_t* out, int width) {
    const int edgeLimit = 4 * p.StrongEdgeThreshold;
    for (int i = 0; i < width; ++i) {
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

// ---- the content-adaptive filter's vector form ----
//
// The same filter in two passes over the rows instead of nine: the first
// reads the current and previous planes once (motion, still blocks, the
// temporal mix and the noise samples), the second the mixed plane (Wiener
// and edge weights). 3 x 3 sums come from column sums of three rows, summed
// across three neighbouring columns; the median comes from a histogram of the
// samples below the noise cap. Integer steps are exact and the float steps
// are the plain form's operations in its order, so the bytes are the same.

// Noise samples below this many get a histogram bin; the rest (only with a
// cap above it, GaussianThresholdY 15 and up) are kept for a selection.
constexpr int32_t kNoiseBins = 1 << 14;

struct CastVectorScratch {
    std::vector<uint8_t> mixed;       // step 2's plane (when there is a previous one)
    std::vector<uint8_t> stillRows;   // per block row and column: 0xff in a still block
    std::vector<int16_t> colSum;      // column sums of three rows, edge columns padded
    std::vector<int32_t> colSq;       // and of their squares
    std::vector<int16_t> colDiff;     // column sums of three rows' differences, padded
    std::vector<int16_t> moving;      // per column: moving samples in the block row
    std::vector<uint32_t> histogram;  // noise samples below kNoiseBins
    std::vector<int32_t> large;       // noise samples from kNoiseBins up to the cap
};

thread_local CastVectorScratch tlsCastVector;

inline __m128i loadBytes16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i loadWords8(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i loadInts4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// a + b + c at sum[1 .. w] and a^2 + b^2 + c^2 at sq[1 .. w], the edge
// columns repeated at 0 and w + 1.
void columnSumsSse2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int w, int16_t* sum,
                    int32_t* sq) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i va = loadBytes16(a + x);
        const __m128i vb = loadBytes16(b + x);
        const __m128i vc = loadBytes16(c + x);
        const __m128i lo[3] = {_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero),
                               _mm_unpacklo_epi8(vc, zero)};
        const __m128i hi[3] = {_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero),
                               _mm_unpackhi_epi8(vc, zero)};
        int16_t* s = sum + 1 + x;
        int32_t* q = sq + 1 + x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s),
                         _mm_add_epi16(_mm_add_epi16(lo[0], lo[1]), lo[2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 8),
                         _mm_add_epi16(_mm_add_epi16(hi[0], hi[1]), hi[2]));
        // Pairs (a, b) and (c, 0) squared and added by the multiply-add.
        const __m128i* halves[2] = {lo, hi};
        for (int part = 0; part < 2; ++part) {
            const __m128i* v = halves[part];
            const __m128i abLo = _mm_unpacklo_epi16(v[0], v[1]);
            const __m128i abHi = _mm_unpackhi_epi16(v[0], v[1]);
            const __m128i cLo = _mm_unpacklo_epi16(v[2], zero);
            const __m128i cHi = _mm_unpackhi_epi16(v[2], zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 8 * part),
                             _mm_add_epi32(_mm_madd_epi16(abLo, abLo), _mm_madd_epi16(cLo, cLo)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 8 * part + 4),
                             _mm_add_epi32(_mm_madd_epi16(abHi, abHi), _mm_madd_epi16(cHi, cHi)));
        }
    }
    for (; x < w; ++x) {
        sum[1 + x] = static_cast<int16_t>(a[x] + b[x] + c[x]);
        sq[1 + x] = a[x] * a[x] + b[x] * b[x] + c[x] * c[x];
    }
    sum[0] = sum[1];
    sq[0] = sq[1];
    sum[w + 1] = sum[w];
    sq[w + 1] = sq[w];
}

// Step 1 for one row: the 3 x 3 difference sums of rows c0 .. c2 against
// p0 .. p2; every moving sample adds one to its column's count.
void motionRowSse2(const uint8_t* const cur[3], const uint8_t* const prev[3], int w, int limit,
                   int16_t* diff, int16_t* moving) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i c[3], p[3];
        for (int r = 0; r < 3; ++r) {
            c[r] = loadBytes16(cur[r] + x);
            p[r] = loadBytes16(prev[r] + x);
        }
        auto sum3 = [&](const __m128i* v, bool high) {
            auto widen = [&](__m128i b) {
                return high ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            };
            return _mm_add_epi16(_mm_add_epi16(widen(v[0]), widen(v[1])), widen(v[2]));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(diff + 1 + x),
                         _mm_sub_epi16(sum3(c, false), sum3(p, false)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(diff + 9 + x),
                         _mm_sub_epi16(sum3(c, true), sum3(p, true)));
    }
    for (; x < w; ++x) {
        diff[1 + x] = static_cast<int16_t>(cur[0][x] + cur[1][x] + cur[2][x] - prev[0][x] -
                                           prev[1][x] - prev[2][x]);
    }
    diff[0] = diff[1];
    diff[w + 1] = diff[w];
    const __m128i above = _mm_set1_epi16(static_cast<int16_t>(limit));
    const __m128i below = _mm_set1_epi16(static_cast<int16_t>(-limit));
    x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i d =
            _mm_add_epi16(_mm_add_epi16(loadWords8(diff + x), loadWords8(diff + x + 1)),
                          loadWords8(diff + x + 2));
        const __m128i moves = _mm_or_si128(_mm_cmpgt_epi16(d, above), _mm_cmplt_epi16(d, below));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(moving + x),
                         _mm_sub_epi16(loadWords8(moving + x), moves));
    }
    for (; x < w; ++x) {
        const int d = diff[x] + diff[x + 1] + diff[x + 2];
        moving[x] = static_cast<int16_t>(moving[x] + (d > limit || d < -limit ? 1 : 0));
    }
}

// Step 2 for one row: still samples (0xff) mixed with the previous plane.
void mixRowSse2(const uint8_t* cur, const uint8_t* prev, const uint8_t* still, int hw, int w,
                uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wPrev = _mm_set1_epi16(static_cast<int16_t>(hw));
    const __m128i wCur = _mm_set1_epi16(static_cast<int16_t>(256 - hw));
    const __m128i half = _mm_set1_epi16(128);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i c = loadBytes16(cur + x);
        const __m128i p = loadBytes16(prev + x);
        const __m128i m = loadBytes16(still + x);
        // Below 2^16 unsigned: the wrapping word arithmetic is exact.
        auto mix = [&](__m128i cw, __m128i pw) {
            return _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(pw, wPrev), _mm_mullo_epi16(cw, wCur)),
                              half),
                8);
        };
        const __m128i mixed =
            _mm_packus_epi16(mix(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(p, zero)),
                             mix(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(p, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_and_si128(m, mixed), _mm_andnot_si128(m, c)));
    }
    for (; x < w; ++x) {
        out[x] = still[x] != 0
                     ? static_cast<uint8_t>((hw * prev[x] + (256 - hw) * cur[x] + 128) >> 8)
                     : cur[x];
    }
}

// Step 3's samples of one row (every second column) from its column sums.
void noiseSamplesRow(const int16_t* sum, const int32_t* sq, int w, int32_t bins, int32_t cap,
                     uint32_t* histogram, std::vector<int32_t>& large, size_t& count) {
    for (int x = 0; x < w; x += 2) {
        const int32_t s = sum[x] + sum[x + 1] + sum[x + 2];
        const int32_t q = sq[x] + sq[x + 1] + sq[x + 2];
        const int32_t v = 9 * q - s * s;
        if (v < bins) {
            ++histogram[v];
        } else if (v < cap) {
            large.push_back(v);
        }
    }
    count += static_cast<size_t>((w + 1) / 2);
}

// min(the median, cap) of the samples counted: the element at count / 2 in
// ascending order, as nth_element picks it.
int32_t noiseMedian(const uint32_t* histogram, int32_t bins, std::vector<int32_t>& large,
                    size_t count, int32_t cap) {
    const size_t k = count / 2;
    size_t below = 0;
    for (int32_t v = 0; v < bins; ++v) {
        below += histogram[v];
        if (below > k) return std::min(v, cap);
    }
    if (k - below < large.size()) {
        const auto at = large.begin() + static_cast<ptrdiff_t>(k - below);
        std::nth_element(large.begin(), at, large.end());
        return std::min(*at, cap);
    }
    return cap;
}

// Steps 4 and 5 for the samples from .. w - 1 of a row, one at a time (the
// vector forms' last samples).
void wienerTail(const uint8_t* x, const int16_t* sum, const int32_t* sq, const uint8_t* still,
                int32_t noise81, int32_t stillNoise81, const uint8_t* edge,
                const IppiDenoiseCAST& p, uint8_t* out, int from, int w) {
    const int edgeLimit = 4 * p.StrongEdgeThreshold;
    for (int i = from; i < w; ++i) {
        const int32_t s = sum[i] + sum[i + 1] + sum[i + 2];
        const int32_t q = sq[i] + sq[i + 1] + sq[i + 2];
        const int32_t var81 = 9 * q - s * s;
        const int32_t gain81 = std::max(var81 - (still[i] != 0 ? stillNoise81 : noise81), 0);
        const float k = static_cast<float>(gain81) / static_cast<float>(std::max(var81, 1));
        const float m = static_cast<float>(s) / 9.0f;
        const float f = m + k * (static_cast<float>(x[i]) - m);
        const int wiener = static_cast<int>(f + 0.5f);
        const int wgt = edge[i] > edgeLimit ? p.EdgePixelWeight : p.NonEdgePixelWeight;
        out[i] = clampByte((wgt * x[i] + (256 - wgt) * wiener + 128) >> 8);
    }
}

// Steps 4 and 5 for one row of the mixed plane x from its column sums;
// still marks the samples of still blocks (0xff).
void wienerRowVectorSse2(const uint8_t* x, const int16_t* sum, const int32_t* sq,
                         const uint8_t* still, int32_t noise81, int32_t stillNoise81,
                         const uint8_t* edge, const IppiDenoiseCAST& p, uint8_t* out, int w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i noiseMoving = _mm_set1_epi32(noise81);
    const __m128i noiseStill = _mm_set1_epi32(stillNoise81);
    const __m128i edgeLimit = _mm_set1_epi16(static_cast<int16_t>(4 * p.StrongEdgeThreshold));
    const __m128i edgeW = _mm_set1_epi16(p.EdgePixelWeight);
    const __m128i otherW = _mm_set1_epi16(p.NonEdgePixelWeight);
    const __m128i w256 = _mm_set1_epi16(256);
    const __m128i half = _mm_set1_epi32(128);
    const __m128 nine = _mm_set1_ps(9.0f);
    const __m128 rounding = _mm_set1_ps(0.5f);
    int i = 0;
    for (; i + 8 <= w; i += 8) {
        const __m128i s = _mm_add_epi16(_mm_add_epi16(loadWords8(sum + i), loadWords8(sum + i + 1)),
                                        loadWords8(sum + i + 2));
        // s^2 from the 16-bit multiply's halves (s is below 2^12).
        const __m128i sLo = _mm_mullo_epi16(s, s);
        const __m128i sHi = _mm_mulhi_epu16(s, s);
        const __m128i s2[2] = {_mm_unpacklo_epi16(sLo, sHi), _mm_unpackhi_epi16(sLo, sHi)};
        const __m128i s32[2] = {_mm_unpacklo_epi16(s, zero), _mm_unpackhi_epi16(s, zero)};
        const __m128i still8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(still + i));
        const __m128i still16 = _mm_unpacklo_epi8(still8, still8);
        const __m128i still32[2] = {_mm_unpacklo_epi16(still16, still16),
                                    _mm_unpackhi_epi16(still16, still16)};
        const __m128i x16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i)), zero);
        const __m128i x32[2] = {_mm_unpacklo_epi16(x16, zero), _mm_unpackhi_epi16(x16, zero)};
        __m128i wiener[2];
        for (int part = 0; part < 2; ++part) {
            const int32_t* q0 = sq + i + 4 * part;
            const __m128i q =
                _mm_add_epi32(_mm_add_epi32(loadInts4(q0), loadInts4(q0 + 1)), loadInts4(q0 + 2));
            // 9 q - s^2, never negative (Cauchy-Schwarz).
            const __m128i var81 = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(q, 3), q), s2[part]);
            const __m128i noise = _mm_or_si128(_mm_and_si128(still32[part], noiseStill),
                                               _mm_andnot_si128(still32[part], noiseMoving));
            __m128i gain81 = _mm_sub_epi32(var81, noise);
            gain81 = _mm_and_si128(gain81, _mm_cmpgt_epi32(gain81, zero));
            const __m128i denom =
                _mm_add_epi32(var81, _mm_and_si128(_mm_cmpeq_epi32(var81, zero), one));
            const __m128 k = _mm_div_ps(_mm_cvtepi32_ps(gain81), _mm_cvtepi32_ps(denom));
            const __m128 m = _mm_div_ps(_mm_cvtepi32_ps(s32[part]), nine);
            const __m128 f =
                _mm_add_ps(m, _mm_mul_ps(k, _mm_sub_ps(_mm_cvtepi32_ps(x32[part]), m)));
            wiener[part] = _mm_cvttps_epi32(_mm_add_ps(f, rounding));
        }
        const __m128i w16 = _mm_packs_epi32(wiener[0], wiener[1]);
        const __m128i edge16 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(edge + i)), zero);
        const __m128i isEdge = _mm_cmpgt_epi16(edge16, edgeLimit);
        const __m128i wgt =
            _mm_or_si128(_mm_and_si128(isEdge, edgeW), _mm_andnot_si128(isEdge, otherW));
        const __m128i inv = _mm_sub_epi16(w256, wgt);
        // (wgt x + (256 - wgt) wiener + 128) >> 8.
        const __m128i lo = _mm_srai_epi32(
            _mm_add_epi32(
                _mm_madd_epi16(_mm_unpacklo_epi16(wgt, inv), _mm_unpacklo_epi16(x16, w16)), half),
            8);
        const __m128i hi = _mm_srai_epi32(
            _mm_add_epi32(
                _mm_madd_epi16(_mm_unpackhi_epi16(wgt, inv), _mm_unpackhi_epi16(x16, w16)), half),
            8);
        const __m128i r16 = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r16, r16));
    }
    wienerTail(x, sum, sq, still, noise81, stillNoise81, edge, p, out, i, w);
}

// The AVX2 forms of the two row steps, chosen at run time.
__attribute__((target("avx2"))) inline __m256i widen16BytesAvx2(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i widen8BytesAvx2(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i widen8WordsAvx2(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i load8IntsAvx2(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) void columnSumsAvx2(const uint8_t* a, const uint8_t* b,
                                                    const uint8_t* c, int w, int16_t* sum,
                                                    int32_t* sq) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(sum + 1 + x),
            _mm256_add_epi16(_mm256_add_epi16(widen16BytesAvx2(a + x), widen16BytesAvx2(b + x)),
                             widen16BytesAvx2(c + x)));
        for (int part = 0; part < 16; part += 8) {
            // Samples in the low half of 32-bit lanes: the multiply-add squares them.
            const __m256i va = widen8BytesAvx2(a + x + part);
            const __m256i vb = widen8BytesAvx2(b + x + part);
            const __m256i vc = widen8BytesAvx2(c + x + part);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sq + 1 + x + part),
                                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(va, va),
                                                                  _mm256_madd_epi16(vb, vb)),
                                                 _mm256_madd_epi16(vc, vc)));
        }
    }
    for (; x < w; ++x) {
        sum[1 + x] = static_cast<int16_t>(a[x] + b[x] + c[x]);
        sq[1 + x] = a[x] * a[x] + b[x] * b[x] + c[x] * c[x];
    }
    sum[0] = sum[1];
    sq[0] = sq[1];
    sum[w + 1] = sum[w];
    sq[w + 1] = sq[w];
}

__attribute__((target("avx2"))) void wienerRowVectorAvx2(
    const uint8_t* x, const int16_t* sum, const int32_t* sq, const uint8_t* still, int32_t noise81,
    int32_t stillNoise81, const uint8_t* edge, const IppiDenoiseCAST& p, uint8_t* out, int w) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i noiseMoving = _mm256_set1_epi32(noise81);
    const __m256i noiseStill = _mm256_set1_epi32(stillNoise81);
    const __m256i edgeLimit = _mm256_set1_epi32(4 * p.StrongEdgeThreshold);
    const __m256i edgeW = _mm256_set1_epi32(p.EdgePixelWeight | ((256 - p.EdgePixelWeight) << 16));
    const __m256i otherW =
        _mm256_set1_epi32(p.NonEdgePixelWeight | ((256 - p.NonEdgePixelWeight) << 16));
    const __m256i half = _mm256_set1_epi32(128);
    const __m256 nine = _mm256_set1_ps(9.0f);
    const __m256 rounding = _mm256_set1_ps(0.5f);
    int i = 0;
    for (; i + 8 <= w; i += 8) {
        const __m256i s = _mm256_add_epi32(
            _mm256_add_epi32(widen8WordsAvx2(sum + i), widen8WordsAvx2(sum + i + 1)),
            widen8WordsAvx2(sum + i + 2));
        const __m256i q =
            _mm256_add_epi32(_mm256_add_epi32(load8IntsAvx2(sq + i), load8IntsAvx2(sq + i + 1)),
                             load8IntsAvx2(sq + i + 2));
        // 9 q - s^2, never negative (Cauchy-Schwarz).
        const __m256i var81 = _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(q, 3), q),
                                               _mm256_mullo_epi32(s, s));
        const __m256i isStill =
            _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(still + i)));
        const __m256i noise = _mm256_blendv_epi8(noiseMoving, noiseStill, isStill);
        const __m256i gain81 = _mm256_max_epi32(_mm256_sub_epi32(var81, noise), zero);
        const __m256i denom = _mm256_max_epi32(var81, one);
        const __m256 k = _mm256_div_ps(_mm256_cvtepi32_ps(gain81), _mm256_cvtepi32_ps(denom));
        const __m256 m = _mm256_div_ps(_mm256_cvtepi32_ps(s), nine);
        const __m256i xv = widen8BytesAvx2(x + i);
        const __m256 f =
            _mm256_add_ps(m, _mm256_mul_ps(k, _mm256_sub_ps(_mm256_cvtepi32_ps(xv), m)));
        const __m256i wiener = _mm256_cvttps_epi32(_mm256_add_ps(f, rounding));
        // Weights (wgt, 256 - wgt) against (x, wiener) in each lane's halves.
        const __m256i isEdge = _mm256_cmpgt_epi32(widen8BytesAvx2(edge + i), edgeLimit);
        const __m256i weights = _mm256_blendv_epi8(otherW, edgeW, isEdge);
        const __m256i pair = _mm256_or_si256(xv, _mm256_slli_epi32(wiener, 16));
        const __m256i r =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(weights, pair), half), 8);
        const __m128i r16 =
            _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r16, r16));
    }
    wienerTail(x, sum, sq, still, noise81, stillNoise81, edge, p, out, i, w);
}

void castVector(const uint8_t* cur, const uint8_t* prev, int step, const uint8_t* edgePlane,
                int edgeStep, int w, int h, uint8_t* dst, int dstStep, const IppiDenoiseCAST& p) {
    CastVectorScratch& scratch = tlsCastVector;
    const int bh = p.BlockHeight;
    const int bw = p.BlockWidth;
    const int blockRows = (h + bh - 1) / bh;
    const size_t padded = static_cast<size_t>(w) + 2;
    scratch.stillRows.assign(static_cast<size_t>(blockRows) * w, 0);
    scratch.colSum.resize(padded);
    scratch.colSq.resize(padded);
    scratch.colDiff.resize(padded);
    scratch.moving.resize(static_cast<size_t>(w));
    const int32_t cap = 81 * p.GaussianThresholdY * p.GaussianThresholdY;
    const int32_t bins = std::min(cap, kNoiseBins);
    scratch.histogram.assign(static_cast<size_t>(std::max(bins, 1)), 0);
    scratch.large.clear();
    if (prev != nullptr) scratch.mixed.resize(static_cast<size_t>(w) * h);
    const bool wide = useAvx2();
    auto columnSums = wide ? columnSumsAvx2 : columnSumsSse2;
    auto wienerRow = wide ? wienerRowVectorAvx2 : wienerRowVectorSse2;
    // Without a previous plane the mixed plane is the current one.
    const uint8_t* mixed = prev != nullptr ? scratch.mixed.data() : cur;
    const int mixedStep = prev != nullptr ? w : step;
    auto row = [](const uint8_t* plane, int stride, int y, int rows) {
        return plane + static_cast<ptrdiff_t>(std::clamp(y, 0, rows - 1)) * stride;
    };
    const int32_t limit = 9 * p.TemporalDifferenceThreshold;
    size_t samples = 0;

    // Pass 1, a block row at a time: steps 1 and 2, and step 3's samples.
    for (int br = 0; br < blockRows; ++br) {
        const int by = br * bh;
        const int ey = std::min(h, by + bh);
        uint8_t* still = scratch.stillRows.data() + static_cast<size_t>(br) * w;
        if (prev != nullptr) {
            std::fill(scratch.moving.begin(), scratch.moving.end(), int16_t{0});
            for (int y = by; y < ey; ++y) {
                const uint8_t* c[3] = {row(cur, step, y - 1, h), row(cur, step, y, h),
                                       row(cur, step, y + 1, h)};
                const uint8_t* q[3] = {row(prev, step, y - 1, h), row(prev, step, y, h),
                                       row(prev, step, y + 1, h)};
                motionRowSse2(c, q, w, limit, scratch.colDiff.data(), scratch.moving.data());
            }
            for (int bx = 0; bx < w; bx += bw) {
                const int ex = std::min(w, bx + bw);
                int count = 0;
                for (int x = bx; x < ex; ++x) count += scratch.moving[static_cast<size_t>(x)];
                if (count <= p.NumberOfMotionPixelsThreshold)
                    std::memset(still + bx, 0xff, static_cast<size_t>(ex - bx));
            }
            for (int y = by; y < ey; ++y) {
                mixRowSse2(row(cur, step, y, h), row(prev, step, y, h), still, p.HistoryWeight, w,
                           scratch.mixed.data() + static_cast<size_t>(y) * w);
            }
        }
        for (int y = by + (by & 1); y < ey; y += 2) {
            columnSums(row(cur, step, y - 1, h), row(cur, step, y, h), row(cur, step, y + 1, h), w,
                       scratch.colSum.data(), scratch.colSq.data());
            noiseSamplesRow(scratch.colSum.data(), scratch.colSq.data(), w, bins, cap,
                            scratch.histogram.data(), scratch.large, samples);
        }
    }
    const int32_t noise81 =
        noiseMedian(scratch.histogram.data(), bins, scratch.large, samples, cap);
    const int hw = p.HistoryWeight;
    const int32_t stillNoise81 = static_cast<int32_t>(
        (static_cast<int64_t>(noise81) * (hw * hw + (256 - hw) * (256 - hw)) + 32768) >> 16);

    // Pass 2: steps 4 and 5.
    for (int y = 0; y < h; ++y) {
        columnSums(row(mixed, mixedStep, y - 1, h), row(mixed, mixedStep, y, h),
                   row(mixed, mixedStep, y + 1, h), w, scratch.colSum.data(), scratch.colSq.data());
        wienerRow(row(mixed, mixedStep, y, h), scratch.colSum.data(), scratch.colSq.data(),
                  scratch.stillRows.data() + static_cast<size_t>(y / bh) * w, noise81, stillNoise81,
                  edgePlane + static_cast<ptrdiff_t>(y) * edgeStep, p,
                  dst + static_cast<ptrdiff_t>(y) * dstStep, w);
    }
}

}  // namespace

IppStatus ippSetCpuFeatures(uint64_t features) {
    const uint64_t known = features & (ippCPUID_SSE2 | ippCPUID_AVX2);
    if ((known & ~supportedFeatures()) != 0) return ippStsBadArgErr;
    denoiseFeatures().store(known, std::memory_order_relaxed);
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
    if (useSse2()) {
        castVector(pSrcCur, pSrcPrev, srcStep, pSrcEdge, srcEdgeStep, w, h, pDst, dstStep, p);
        return ippStsNoErr;
    }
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
        wienerRowPlain(x, scratch.sum.data(), scratch.sq.data(), scratch.noise.data(), edge, p, out,
                       w);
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
