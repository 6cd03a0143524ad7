/*
 * Converts frames between packed YUV, RGB and planar 4:2:0 layouts, working on the caller's
 * buffers alone. The public methods check their arguments, and where byte counts are passed these
 * too, before touching a pixel. Loops with a vector form run it while a whole step fits in the row
 * and let narrower code continue from the index reached, so a row may be split between AVX2, SSE2
 * and plain C++. The forms of one rule must give identical bytes, or a seam would show at those
 * points. Several YUV and RGB conversions are handed to IPP, and its status becomes the result.
 */
#include "video/image/FrameConverter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "base/sysinfo/CPUInfo.h"
#include "platform/ipp/IppImage.h"
#include "video/frame/PixelFormat.h"
#include "video/image/FrameRescaler.h"
#include "video/image/detail/VideoCpu.h"

namespace {

// Eight luma samples are judged together: a summed difference of 128 is an average of 16 per
// sample.
constexpr int kBlendGroup = 8;
constexpr int kBlendThreshold = 128;

// Chroma is shared by blocks of 2 x 2 pixels, so odd sides, or none at all, cannot be split into
// blocks.
bool evenSize(int w, int h) {
    return w >= 2 && h >= 2 && (w & 1) == 0 && (h & 1) == 0;
}

bool fitsBytes(size_t have, int64_t need) {
    // The kUnchecked value stands for a caller that does not give its buffer size; the test then
    // passes whatever is needed.
    return have == FrameConverter::kUnchecked || static_cast<int64_t>(have) >= need;
}

int64_t pixelCount(int w, int h) {
    // Widened before multiplying: 65536 x 65536 would overflow an int.
    return static_cast<int64_t>(w) * h;
}

// The limits come first because converting an out-of-range double to a byte is undefined. Within
// range the fraction is cut, not rounded: 254.9 gives 254.
inline uint8_t clampToByte(double v) {
    if (v < 0.0) return 0;
    if (v > 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// 16 pixels of two YUY2 rows: both luma rows copied, chroma the floor-half
// vertical average (the same bytes as the plain loop).
inline void yuy2Group16Sse2(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1,
                            uint8_t* u, uint8_t* v) {
    // YUY2 stores Y0 U Y1 V, so in each 16-bit word the low byte is luma and the high byte chroma.
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0),
                     _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_and_si128(a1, lowBytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1),
                     _mm_packus_epi16(_mm_and_si128(b0, lowBytes), _mm_and_si128(b1, lowBytes)));
    // A shift by 9 takes the high byte and halves it in one step. Each row is halved before the
    // sum, so 3 and 3 give 1 + 1 = 2; the plain loop truncates in the same place.
    const __m128i c0 = _mm_add_epi16(_mm_srli_epi16(a0, 9), _mm_srli_epi16(b0, 9));
    const __m128i c1 = _mm_add_epi16(_mm_srli_epi16(a1, 9), _mm_srli_epi16(b1, 9));
    const __m128i uv = _mm_packus_epi16(c0, c1);  // U0 V0 U1 V1 ... U7 V7
    const __m128i zero = _mm_setzero_si128();
    // Stores 8 bytes, not 16: this group has just 8 samples in each chroma plane.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u),
                     _mm_packus_epi16(_mm_and_si128(uv, lowBytes), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(_mm_srli_epi16(uv, 8), zero));
}

// The vector path's luma of 4 RGB32 pixels, one per 32-bit lane:
// ((29 B + 150 G) >> 8) + ((76 R) >> 8), each term truncated alone.
inline __m128i bgraLuma4Sse2(const uint8_t* pixels) {
    // Bytes lie as B G R A, so masking leaves words B and R, and shifting down leaves words G and
    // A.
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i br = _mm_and_si128(p, _mm_set1_epi16(0x00FF));  // words B R per pixel
    const __m128i ga = _mm_srli_epi16(p, 8);                      // words G A
    // Words 29 B + 150 G (below 65536) and 76 R, each shifted down on its own.
    const __m128i terms =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(br, _mm_set1_epi32(29 | (76 << 16))),
                                     _mm_mullo_epi16(ga, _mm_set1_epi32(150))),
                       8);
    // Multiplying by ones adds the two word terms of a pixel into its 32-bit lane.
    return _mm_madd_epi16(terms, _mm_set1_epi16(1));
}

// The chroma of 8 blocks of 2 x 2 pixels (16 RGB32 pixels of rows r0 and r1,
// their luma in l0 and l1), the vector path's integer rule: 8 U bytes, 8 V bytes.
inline void bgraChroma8Sse2(const uint8_t* r0, const uint8_t* r1, const uint8_t* l0,
                            const uint8_t* l1, uint8_t* u, uint8_t* v) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i lowWord = _mm_set1_epi32(0xFFFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i diffU[2], diffV[2];
    for (int half = 0; half < 2; ++half) {
        const int at = 32 * half;
        // Words B R per pixel, both rows added; then the pixel pairs: the low
        // dword of each 64-bit lane holds a block's B sum and R sum.
        const __m128i a = _mm_add_epi16(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + at)), lowBytes),
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + at)), lowBytes));
        const __m128i b = _mm_add_epi16(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + at + 16)),
                          lowBytes),
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + at + 16)),
                          lowBytes));
        // The shift lays the second pixel of a pair over the first, and the shuffle brings dwords
        // 0 and 2, the two finished blocks, into the lower half.
        const __m128i pa =
            _mm_shuffle_epi32(_mm_add_epi16(a, _mm_srli_epi64(a, 32)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i pb =
            _mm_shuffle_epi32(_mm_add_epi16(b, _mm_srli_epi64(b, 32)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i sums = _mm_unpacklo_epi64(pa, pb);
        const __m128i bBar = _mm_srli_epi32(_mm_and_si128(sums, lowWord), 2);
        // Shifting by 18 moves the red sum down from the upper word and divides it by 4 at once.
        // Sums reach at most 4 x 255 = 1020, so blue never carries into red.
        const __m128i rBar = _mm_srli_epi32(sums, 18);
        // Luma of the four blocks: both rows added, then the pairs.
        const __m128i ly = _mm_add_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l0 + 8 * half)),
                              zero),
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l1 + 8 * half)),
                              zero));
        // Each lane holds the column sums of two neighbouring pixels as words; adding them and
        // shifting by 2 gives the block's truncated mean.
        const __m128i yBar =
            _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(ly, lowWord), _mm_srli_epi32(ly, 16)), 2);
        diffU[half] = _mm_sub_epi32(bBar, yBar);
        diffV[half] = _mm_sub_epi32(rBar, yBar);
    }
    // Differences within +-255: their products with 72 and 91 fit in 16 bits.
    const __m128i bias = _mm_set1_epi16(128);
    // The arithmetic shift rounds down for negative values too. A pure blue block has luma 28, so
    // U is (227 x 72 >> 7) + 128 = 255 and V is (-28 x 91 >> 7) + 128 = 108.
    const __m128i u16 = _mm_add_epi16(
        _mm_srai_epi16(_mm_mullo_epi16(_mm_packs_epi32(diffU[0], diffU[1]), _mm_set1_epi16(72)), 7),
        bias);
    const __m128i v16 = _mm_add_epi16(
        _mm_srai_epi16(_mm_mullo_epi16(_mm_packs_epi32(diffV[0], diffV[1]), _mm_set1_epi16(91)), 7),
        bias);
    const __m128i uv = _mm_packus_epi16(u16, v16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(uv, 8));
}

}  // namespace

// The AVX2 forms, called only when the processor has AVX2.
namespace frame_converter_wide {

// The vector path's luma terms of 8 RGB32 pixels: per pixel the words
// (29 B + 150 G) >> 8 and (76 R) >> 8. One multiply-add of the unsigned bytes
// with signed weights gives 29 B + 22 G and 76 R; 150 does not fit a signed
// byte, so 128 G is added apart (the sum, below 65536, is shifted unsigned).
__attribute__((target("avx2"))) inline __m256i bgraLumaTerms8Avx2(__m256i pixels) {
    // Green is split as 22 + 128 = 150. The part done here stays below 51 x 255 = 13005, clear of
    // the signed saturation of the multiply-add.
    const __m256i weights = _mm256_set1_epi32(29 | (22 << 8) | (76 << 16));
    // Masked green stands in the upper byte of its word, that is G x 256; one shift right makes it
    // 128 G.
    const __m256i g128 =
        _mm256_srli_epi16(_mm256_and_si256(pixels, _mm256_set1_epi32(0x0000FF00)), 1);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(pixels, weights), g128), 8);
}

// Both rows of a row pair, 32 pixels a step: the luma of every pixel and the
// chroma of every 2 x 2 block, the vector path's integer rule, in one pass
// over the pixels. Answers the pixels done (a multiple of 32); the caller
// finishes the rest of the pair.
//
// Order inside the registers: a load of 8 pixels holds pixels 0-3 in its low
// and 4-7 in its high 128-bit half, and the packing steps work within halves,
// so the luma words of 16 pixels come out as (0-3, 8-11 | 4-7, 12-15) and the
// blocks as (0, 1, 4, 5 | 2, 3, 6, 7); the stores put them back in order.
__attribute__((target("avx2"))) int bgraRowPairAvx2(const uint8_t* r0, const uint8_t* r1,
                                                    uint8_t* y0, uint8_t* y1, uint8_t* u,
                                                    uint8_t* v, int w) {
    const __m256i onesBytes = _mm256_set1_epi8(1);
    const __m256i onesWords = _mm256_set1_epi16(1);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i chromaWeights = _mm256_set1_epi32(72 | (91 << 16));
    const __m256i bias = _mm256_set1_epi16(128);
    // After packing, the two rows alternate in groups of four pixels. This order gathers row 0 in
    // the lower 128 bits and row 1 in the upper.
    const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // The low word of every 32-bit lane into both of its words.
    const __m256i lowWordTwice =
        _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                         8, 9, 8, 9, 12, 13, 12, 13);
    // Even bytes (U), then odd bytes (V), within each half.
    const __m256i splitPairs =
        _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                         12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int x = 0;
    // Runs while 32 whole pixels remain, so neither the loads of 128 bytes per row nor the stores
    // pass the row's end.
    for (; x + 32 <= w; x += 32) {
        __m256i uv[2];
        for (int half = 0; half < 2; ++half) {
            const int at = x + 16 * half;
            const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * at));
            const __m256i b0 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * at + 32));
            const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * at));
            const __m256i b1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * at + 32));
            // Luma words of 16 pixels per row: the two terms of a pixel added by
            // a multiply-add of their bytes.
            const __m256i luma0 = _mm256_maddubs_epi16(
                _mm256_packus_epi16(bgraLumaTerms8Avx2(a0), bgraLumaTerms8Avx2(b0)), onesBytes);
            const __m256i luma1 = _mm256_maddubs_epi16(
                _mm256_packus_epi16(bgraLumaTerms8Avx2(a1), bgraLumaTerms8Avx2(b1)), onesBytes);
            // Packing leaves the dwords as row 0 pixels 0-3 and 8-11, row 1 the same, then pixels
            // 4-7 and 12-15 of both; the permutation sorts them.
            const __m256i rows =
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma0, luma1), lumaOrder);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + at), _mm256_castsi256_si128(rows));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + at),
                             _mm256_extracti128_si256(rows, 1));
            // Block sums: luma in the low word of each 32-bit lane, blue and
            // red as its two words.
            const __m256i ySum = _mm256_madd_epi16(_mm256_add_epi16(luma0, luma1), onesWords);
            // Blue and red travel as two words of one lane. The 32-bit addition is still exact for
            // both, since a blue sum of at most 1020 cannot carry.
            const __m256i brSum = _mm256_hadd_epi32(
                _mm256_add_epi16(_mm256_and_si256(a0, lowBytes), _mm256_and_si256(a1, lowBytes)),
                _mm256_add_epi16(_mm256_and_si256(b0, lowBytes), _mm256_and_si256(b1, lowBytes)));
            // The luma mean is doubled into both words so that one subtraction gives B - Y and R -
            // Y together.
            const __m256i yBar = _mm256_srli_epi16(_mm256_shuffle_epi8(ySum, lowWordTwice), 2);
            const __m256i diff = _mm256_sub_epi16(_mm256_srli_epi16(brSum, 2), yBar);
            // Lower words are scaled by 72 for U and upper words by 91 for V, which leaves U V
            // pairs ready for packing.
            uv[half] = _mm256_add_epi16(
                _mm256_srai_epi16(_mm256_mullo_epi16(diff, chromaWeights), 7), bias);
        }
        // Blocks (0, 1, 4, 5, 8, 9, 12, 13 | 2, 3, 6, 7, 10, 11, 14, 15), U then V
        // within each half: interleaving the halves' pairs restores the order.
        const __m256i split = _mm256_shuffle_epi8(_mm256_packus_epi16(uv[0], uv[1]), splitPairs);
        const __m128i low = _mm256_castsi256_si128(split);
        const __m128i high = _mm256_extracti128_si256(split, 1);
        // Interleaving two-byte groups joins blocks 0, 1 with 2, 3 and so on; the lower result is
        // all U, the upper all V.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi16(low, high));
    }
    // The caller must go on from this pixel; for widths below 32 it is 0 and nothing has been
    // written.
    return x;
}

}  // namespace frame_converter_wide

// Handles two source rows at a time, since they share one row of chroma in the output. Chroma is
// averaged over the rows in any case; blendLines concerns luma alone.
bool FrameConverter::yuy2ToI420(const uint8_t* src, uint8_t* dst, int w, int h, bool flip,
                                bool blendLines, size_t srcBytes, size_t dstBytes) {
    if (!video_cpu::has(CPUInfo::FEATURE_MMX)) return false;
    if (src == nullptr || dst == nullptr || !evenSize(w, h)) return false;
    const int64_t n = pixelCount(w, h);
    // YUY2 takes two bytes per pixel, I420 one and a half.
    if (!fitsBytes(srcBytes, 2 * n) || !fitsBytes(dstBytes, n + n / 2)) return false;
    uint8_t* yPlane = dst;
    uint8_t* uPlane = dst + n;
    uint8_t* vPlane = uPlane + n / 4;
    const int cw = w / 2;
    for (int y = 0; y < h; y += 2) {
        const uint8_t* r0 = src + static_cast<int64_t>(y) * 2 * w;
        const uint8_t* r1 = r0 + 2 * w;
        // Flipping reverses the pairs and also the rows within a pair. With h = 4 the first pair,
        // rows 0 and 1, goes to rows 3 and 2, and its chroma to chroma row 1.
        const int oy = flip ? h - 2 - y : y;
        uint8_t* y0 = yPlane + static_cast<int64_t>(flip ? oy + 1 : oy) * w;
        uint8_t* y1 = yPlane + static_cast<int64_t>(flip ? oy : oy + 1) * w;
        uint8_t* u = uPlane + static_cast<int64_t>(oy / 2) * cw;
        uint8_t* v = vPlane + static_cast<int64_t>(oy / 2) * cw;
        int done = 0;
        // The vector step copies luma unchanged, so it cannot be used when lines may have to be
        // blended.
        if (!blendLines && video_cpu::has(CPUInfo::FEATURE_SSE2)) {
            for (; done + 16 <= w; done += 16) {
                yuy2Group16Sse2(r0 + 2 * done, r1 + 2 * done, y0 + done, y1 + done, u + done / 2,
                                v + done / 2);
            }
        }
        // Luma in groups of 8 samples; the last group may be shorter.
        for (int x = done; x < w; x += kBlendGroup) {
            const int count = std::min(kBlendGroup, w - x);
            int sad = 0;
            for (int i = 0; i < count; ++i) sad += std::abs(r0[2 * (x + i)] - r1[2 * (x + i)]);
            // The decision covers the whole group. A shorter last group meets the same threshold,
            // so 4 samples need an average difference of 32 rather than 16.
            const bool blend = blendLines && sad >= kBlendThreshold;
            for (int i = 0; i < count; ++i) {
                const int a = r0[2 * (x + i)];
                const int b = r1[2 * (x + i)];
                if (blend) {
                    // Both rows receive the same value, with each sample halved before adding: 7
                    // and 9 give 3 + 4 = 7.
                    y0[x + i] = y1[x + i] = static_cast<uint8_t>((a >> 1) + (b >> 1));
                } else {
                    y0[x + i] = static_cast<uint8_t>(a);
                    y1[x + i] = static_cast<uint8_t>(b);
                }
            }
        }
        // Resumes at the chroma sample where the vector steps stopped, half the luma index.
        for (int c = done / 2; c < cw; ++c) {
            u[c] = static_cast<uint8_t>((r0[4 * c + 1] >> 1) + (r1[4 * c + 1] >> 1));
            v[c] = static_cast<uint8_t>((r0[4 * c + 3] >> 1) + (r1[4 * c + 3] >> 1));
        }
    }
    return true;
}

// Writes the output from the top down and flips by choosing source rows from the bottom. Each
// chroma row serves two output rows through sy / 2.
bool FrameConverter::i420ToYUY2(const uint8_t* src, uint8_t* dst, int w, int h, bool flip,
                                size_t srcBytes, size_t dstBytes) {
    if (!video_cpu::has(CPUInfo::FEATURE_MMX)) return false;
    if (src == nullptr || dst == nullptr || !evenSize(w, h)) return false;
    const int64_t n = pixelCount(w, h);
    if (!fitsBytes(srcBytes, n + n / 2) || !fitsBytes(dstBytes, 2 * n)) return false;
    const uint8_t* uPlane = src + n;
    const uint8_t* vPlane = uPlane + n / 4;
    const int cw = w / 2;
    for (int y = 0; y < h; ++y) {
        const int sy = flip ? h - 1 - y : y;
        const uint8_t* yr = src + static_cast<int64_t>(sy) * w;
        const uint8_t* u = uPlane + static_cast<int64_t>(sy / 2) * cw;
        const uint8_t* v = vPlane + static_cast<int64_t>(sy / 2) * cw;
        uint8_t* out = dst + static_cast<int64_t>(y) * 2 * w;
        int c = 0;
        if (video_cpu::has(CPUInfo::FEATURE_SSE2)) {
            // 16 pixels: luma interleaved with the U V pairs.
            for (; c + 8 <= cw; c += 8) {
                // Interleaving luma with U V pairs produces Y0 U0 Y1 V0; the lower half of the
                // result holds the first 8 pixels, the upper half the next 8.
                const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yr + 2 * c));
                const __m128i uv =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + c)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c),
                                 _mm_unpacklo_epi8(luma, uv));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c + 16),
                                 _mm_unpackhi_epi8(luma, uv));
            }
        }
        // Finishes the pixel pairs left by the vector loop: with w = 20 it does 8 of the 10 pairs
        // and 2 remain.
        for (; c < cw; ++c) {
            out[4 * c] = yr[2 * c];
            out[4 * c + 1] = u[c];
            out[4 * c + 2] = yr[2 * c + 1];
            out[4 * c + 3] = v[c];
        }
    }
    return true;
}

bool FrameConverter::swapBytePairs(const uint8_t* src, uint8_t* dst, int w, int h, size_t srcBytes,
                                   size_t dstBytes) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    // Two bytes per pixel make the count even, so the pairwise loop below ends exactly at the end.
    const int64_t bytes = 2 * pixelCount(w, h);
    if (!fitsBytes(srcBytes, bytes) || !fitsBytes(dstBytes, bytes)) return false;
    int64_t i = 0;
    if (video_cpu::has(CPUInfo::FEATURE_SSE2)) {
        // Each 16-byte block is read whole before it is written: in place works.
        for (; i + 16 <= bytes; i += 16) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            // Shifting each word both ways by 8 and joining the results swaps its bytes: 12 34 in
            // memory becomes 34 12.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8)));
        }
    }
    for (; i < bytes; i += 2) {
        // Both bytes are read before either is written, which keeps the scalar tail usable in
        // place as well.
        const uint8_t a = src[i];
        const uint8_t b = src[i + 1];
        dst[i] = b;
        dst[i + 1] = a;
    }
    return true;
}

// Exchanges the two quarter-size planes behind the luma in place. This turns I420 into YV12 and,
// run again, back.
bool FrameConverter::swapChromaPlanes(uint8_t* frame, int w, int h, size_t frameBytes) {
    if (frame == nullptr || w < 2 || h < 2) return false;
    const int64_t n = pixelCount(w, h);
    if (!fitsBytes(frameBytes, n + n / 2)) return false;
    uint8_t* first = frame + n;
    uint8_t* second = first + n / 4;
    const int64_t count = n / 4;
    int64_t i = 0;
    if (video_cpu::has(CPUInfo::FEATURE_SSE2)) {
        for (; i + 16 <= count; i += 16) {
            // Both blocks are loaded before either store; otherwise the second plane would receive
            // its own bytes again.
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i), a);
        }
    }
    std::swap_ranges(first + i, first + count, second + i);
    return true;
}

// Integer conversion with a full-range luma. It does no checks of its own and relies on bgraToI420
// for pointers and sizes.
void FrameConverter::bgraToI420Vector(const uint8_t* src, uint8_t* dst, int w, int h,
                                      bool bottomUp) {
    const int64_t n = pixelCount(w, h);
    uint8_t* uPlane = dst + n;
    uint8_t* vPlane = uPlane + n / 4;
    // Maps an output row to its source row, so the loops below can count output rows from the top
    // whatever the source order.
    auto row = [&](int y) { return src + static_cast<int64_t>(bottomUp ? h - 1 - y : y) * 4 * w; };
    auto luma = [](const uint8_t* p) {
        // Blue with green and red are truncated separately, as in the vector forms; a single shift
        // over the whole sum could differ by one.
        return ((29 * p[0] + 150 * p[1]) >> 8) + ((76 * p[2]) >> 8);
    };
    const bool sse2 = video_cpu::has(CPUInfo::FEATURE_SSE2);
    const bool wide = sse2 && video_cpu::has(video_cpu::kAvx2);
    // The luma of row y from pixel x on.
    auto lumaRow = [&](int y, int x) {
        const uint8_t* r = row(y);
        uint8_t* out = dst + static_cast<int64_t>(y) * w;
        if (sse2) {
            for (; x + 16 <= w; x += 16) {
                const uint8_t* p = r + 4 * x;
                // Luma does not exceed 253, so neither of the two packing steps saturates.
                const __m128i first = _mm_packs_epi32(bgraLuma4Sse2(p), bgraLuma4Sse2(p + 16));
                const __m128i second =
                    _mm_packs_epi32(bgraLuma4Sse2(p + 32), bgraLuma4Sse2(p + 48));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                 _mm_packus_epi16(first, second));
            }
            // One half-size step for what the 16-pixel loop leaves, storing 8 bytes so that the
            // next row is not touched.
            for (; x + 8 <= w; x += 8) {
                const __m128i yv =
                    _mm_packs_epi32(bgraLuma4Sse2(r + 4 * x), bgraLuma4Sse2(r + 4 * x + 16));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(yv, yv));
            }
        }
        for (; x < w; ++x) out[x] = static_cast<uint8_t>(luma(r + 4 * x));
    };
    // Row pairs: the chroma of a pair follows its luma while its pixels are in the cache.
    for (int by = 0; by < h / 2; ++by) {
        const uint8_t* r0 = row(2 * by);
        const uint8_t* r1 = row(2 * by + 1);
        uint8_t* l0 = dst + static_cast<int64_t>(2 * by) * w;
        uint8_t* l1 = l0 + w;
        uint8_t* u = uPlane + static_cast<int64_t>(by) * (w / 2);
        uint8_t* v = vPlane + static_cast<int64_t>(by) * (w / 2);
        // Pixels finished in both rows, luma and chroma, and always a multiple of 32, so half of
        // it is an exact block index.
        const int done = wide ? frame_converter_wide::bgraRowPairAvx2(r0, r1, l0, l1, u, v, w) : 0;
        // Both luma rows must be complete before the chroma loops, which read l0 and l1 back
        // instead of computing luma again.
        lumaRow(2 * by, done);
        lumaRow(2 * by + 1, done);
        int bx = done / 2;
        if (sse2) {
            for (; bx + 8 <= w / 2; bx += 8)
                bgraChroma8Sse2(r0 + 8 * bx, r1 + 8 * bx, l0 + 2 * bx, l1 + 2 * bx, u + bx, v + bx);
        }
        // For w = 50 with AVX2, the wide step covers 32 pixels, or 16 blocks, the SSE2 step 8 more
        // blocks, and this loop block 24.
        for (; bx < w / 2; ++bx) {
            const uint8_t* p[4] = {r0 + 8 * bx, r0 + 8 * bx + 4, r1 + 8 * bx, r1 + 8 * bx + 4};
            const int ySum = l0[2 * bx] + l0[2 * bx + 1] + l1[2 * bx] + l1[2 * bx + 1];
            const int bSum = p[0][0] + p[1][0] + p[2][0] + p[3][0];
            const int rSum = p[0][2] + p[1][2] + p[2][2] + p[3][2];
            const int yBar = ySum >> 2;
            const int bBar = bSum >> 2;
            const int rBar = rSum >> 2;
            u[bx] = static_cast<uint8_t>((((bBar - yBar) * 72) >> 7) + 128);
            // The results stay within a byte without clamping. Pure red has luma 75, so V is (180
            // x 91 >> 7) + 128 = 127 + 128 = 255.
            v[bx] = static_cast<uint8_t>((((rBar - yBar) * 91) >> 7) + 128);
        }
    }
    // An odd last row has no partner and adds luma but no chroma.
    if (h % 2 != 0) lumaRow(h - 1, 0);
}

// Floating-point conversion with its own coefficients and an offset of 16, so its bytes differ
// from the vector method's: white becomes 235 here and 253 there.
void FrameConverter::bgraToI420Portable(const uint8_t* src, uint8_t* dst, int w, int h,
                                        bool bottomUp) {
    const int64_t n = pixelCount(w, h);
    uint8_t* uPlane = dst + n;
    uint8_t* vPlane = uPlane + n / 4;
    auto row = [&](int y) { return src + static_cast<int64_t>(bottomUp ? h - 1 - y : y) * 4 * w; };
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = row(y);
        uint8_t* out = dst + static_cast<int64_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = r + 4 * x;
            out[x] = static_cast<uint8_t>(0.257 * p[2] + 0.504 * p[1] + 0.098 * p[0] + 16);
        }
    }
    // Integer division leaves an odd last row or column out of the chroma means.
    for (int by = 0; by < h / 2; ++by) {
        const uint8_t* r0 = row(2 * by);
        const uint8_t* r1 = row(2 * by + 1);
        for (int bx = 0; bx < w / 2; ++bx) {
            const uint8_t* p[4] = {r0 + 8 * bx, r0 + 8 * bx + 4, r1 + 8 * bx, r1 + 8 * bx + 4};
            double b = 0, g = 0, r = 0;
            for (const uint8_t* q : p) {
                b += q[0];
                g += q[1];
                r += q[2];
            }
            b *= 0.25;
            g *= 0.25;
            r *= 0.25;
            // No clamp is needed: the positive and the negative weights each total 0.439, which
            // keeps the result between about 16 and 240.
            uPlane[static_cast<int64_t>(by) * (w / 2) + bx] =
                static_cast<uint8_t>(0.439 * b - 0.291 * g - 0.148 * r + 128);
            vPlane[static_cast<int64_t>(by) * (w / 2) + bx] =
                static_cast<uint8_t>(-0.071 * b - 0.368 * g + 0.439 * r + 128);
        }
    }
}

bool FrameConverter::bgraToI420(const uint8_t* src, uint8_t* dst, int w, int h, bool bottomUp,
                                size_t srcBytes, size_t dstBytes) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    const int64_t n = pixelCount(w, h);
    if (!fitsBytes(srcBytes, 4 * n) || !fitsBytes(dstBytes, n + n / 2)) return false;
    // SSE selects the integer rule, not necessarily SSE2 instructions: the vector method tests for
    // those itself and otherwise runs its scalar loops, with equal results.
    if (video_cpu::has(CPUInfo::FEATURE_SSE))
        bgraToI420Vector(src, dst, w, h, bottomUp);
    else
        bgraToI420Portable(src, dst, w, h, bottomUp);
    return true;
}

// Takes the fourth byte of each pixel. No sizes are passed, so the caller must supply 4 bytes per
// pixel in src and one per pixel in dst.
bool FrameConverter::extractAlpha(const uint8_t* src, uint8_t* dst, int w, int h) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    const int64_t n = pixelCount(w, h);
    for (int64_t i = 0; i < n; ++i) dst[i] = src[4 * i + 3];
    return true;
}

// Extends an I420 picture by two alpha planes: the full-size one starts at 1.5 n, behind the
// chroma, and a half-width, half-height one at 2.5 n.
bool FrameConverter::bgraToI420A(const uint8_t* src, uint8_t* dst, int w, int h, bool bottomUp,
                                 size_t srcBytes, size_t dstBytes) {
    if (src == nullptr || dst == nullptr || w < 2 || h < 2) return false;
    const int64_t n = pixelCount(w, h);
    if (!fitsBytes(srcBytes, 4 * n) ||
        !fitsBytes(dstBytes, computeFrameSize(PIXEL_FORMAT_I420A, w, h))) {
        return false;
    }
    if (!bgraToI420(src, dst, w, h, bottomUp)) return false;
    uint8_t* alpha = dst + n + n / 2;
    for (int y = 0; y < h; ++y) {
        // Rows are chosen by the same bottomUp rule as in bgraToI420, so that alpha lines up with
        // the luma.
        const uint8_t* r = src + static_cast<int64_t>(bottomUp ? h - 1 - y : y) * 4 * w;
        for (int x = 0; x < w; ++x) alpha[static_cast<int64_t>(y) * w + x] = r[4 * x + 3];
    }
    // Scales the alpha plane just written rather than the source, so it has to follow the loop
    // above.
    return FrameRescaler::scale(alpha, PIXEL_FORMAT_MONO, w, h, dst + 2 * n + n / 2, w / 2, h / 2,
                                1);
}

bool FrameConverter::bgr24ToI420(const uint8_t* src, uint8_t* dst, int w, int h, bool mirror,
                                 size_t srcBytes, size_t dstBytes) {
    if (src == nullptr || dst == nullptr || !evenSize(w, h)) return false;
    const int64_t n = pixelCount(w, h);
    if (!fitsBytes(srcBytes, 3 * n) || !fitsBytes(dstBytes, n + n / 2)) return false;
    uint8_t* planes[3] = {dst, dst + n, dst + n + (w / 2) * (h / 2)};
    // Row steps in bytes; the planes are packed without padding.
    const int steps[3] = {w, w / 2, w / 2};
    if (ippiBGRToYCbCr420_8u_C3P3R(src, 3 * w, planes, steps, IppiSize{w, h}) != ippStsNoErr)
        return false;
    if (!mirror) return true;
    // Each plane is mirrored in place with its own size, about the horizontal axis, so top and
    // bottom rows change places. The chain stops at the first failure, leaving later planes as
    // they were.
    return ippiMirror_8u_C1IR(planes[0], w, IppiSize{w, h}, ippAxsHorizontal) == ippStsNoErr &&
           ippiMirror_8u_C1IR(planes[1], w / 2, IppiSize{w / 2, h / 2}, ippAxsHorizontal) ==
               ippStsNoErr &&
           ippiMirror_8u_C1IR(planes[2], w / 2, IppiSize{w / 2, h / 2}, ippAxsHorizontal) ==
               ippStsNoErr;
}

bool FrameConverter::bgr24ToBGRA(const uint8_t* src, uint8_t* dst, int w, int h, uint8_t alpha,
                                 int mode) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    const int64_t n = pixelCount(w, h);
    if (mode != 0 && mode != 1) {
        // Modes other than 0 and 1 keep the 24-bit pixels and copy 3 bytes each; memmove allows
        // the buffers to overlap.
        std::memmove(dst, src, static_cast<size_t>(3 * n));
        return true;
    }
    // Backward, so that dst may share src's start.
    for (int64_t i = n - 1; i >= 0; --i) {
        // All three bytes are read before any is written, because near the start the areas overlap
        // when dst equals src: pixel 1 is read from bytes 3-5 and written to 4-7.
        const uint8_t b = src[3 * i], g = src[3 * i + 1], r = src[3 * i + 2];
        uint8_t* out = dst + 4 * i;
        if (mode == 1) {
            out[0] = b;
            out[1] = g;
            out[2] = r;
            out[3] = alpha;
        } else {
            out[0] = alpha;
            out[1] = b;
            out[2] = g;
            out[3] = r;
        }
    }
    return true;
}

// Runs forward, the opposite of bgr24ToBGRA. The write position never passes the pixels still to
// be read, so dst may equal src.
bool FrameConverter::bgraToBGR24(const uint8_t* src, uint8_t* dst, int w, int h) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    const int64_t n = pixelCount(w, h);
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t b = src[4 * i], g = src[4 * i + 1], r = src[4 * i + 2];
        dst[3 * i] = b;
        dst[3 * i + 1] = g;
        dst[3 * i + 2] = r;
    }
    return true;
}

// Works in two steps within dst: IPP writes packed 24-bit pixels into the first 3 n bytes, then
// these are widened to 4 n in place.
bool FrameConverter::i420ToBGRA(const uint8_t* src, uint8_t* dst, int w, int h, uint8_t alpha,
                                bool alphaLast, size_t srcBytes, size_t dstBytes) {
    if (src == nullptr || dst == nullptr || !evenSize(w, h)) return false;
    const int64_t n = pixelCount(w, h);
    if (!fitsBytes(srcBytes, n + n / 2) || !fitsBytes(dstBytes, 4 * n)) return false;
    const uint8_t* planes[3] = {src, src + n, src + n + n / 4};
    const int steps[3] = {w, w / 2, w / 2};
    const IppStatus status = ippiYCbCr420ToBGR_8u_P3C3R(planes, steps, dst, 3 * w, IppiSize{w, h});
    // Depends on the backward loop of bgr24ToBGRA; a forward one would overwrite 24-bit pixels not
    // yet read. Mode 1 puts alpha last, mode 0 first.
    bgr24ToBGRA(dst, dst, w, h, alpha, alphaLast ? 1 : 0);
    return status == ippStsNoErr;
}

// The portable flag selects the floating-point loop instead of IPP; size checks and plane layout
// are common to both.
bool FrameConverter::i420ToBGR24(const uint8_t* src, uint8_t* dst, int w, int h, bool portable,
                                 size_t srcBytes, size_t dstBytes) {
    if (src == nullptr || dst == nullptr || !evenSize(w, h)) return false;
    const int64_t n = pixelCount(w, h);
    if (!fitsBytes(srcBytes, n + n / 2) || !fitsBytes(dstBytes, 3 * n)) return false;
    if (!portable) {
        const uint8_t* planes[3] = {src, src + n, src + n + n / 4};
        const int steps[3] = {w, w / 2, w / 2};
        return ippiYCbCr420ToBGR_8u_P3C3R(planes, steps, dst, 3 * w, IppiSize{w, h}) == ippStsNoErr;
    }
    const uint8_t* uPlane = src + n;
    const uint8_t* vPlane = uPlane + n / 4;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Halving both coordinates gives the 2 x 2 pixels of a block the same chroma sample,
            // centred here around zero.
            const double u = uPlane[static_cast<int64_t>(y / 2) * (w / 2) + x / 2] - 128.0;
            const double v = vPlane[static_cast<int64_t>(y / 2) * (w / 2) + x / 2] - 128.0;
            // Stretches the range that starts at 16: luma 16 gives 0 and 235 gives about 254.9,
            // which is cut to 254.
            const double l = (src[static_cast<int64_t>(y) * w + x] - 16.0) * 1.164;
            uint8_t* out = dst + (static_cast<int64_t>(y) * w + x) * 3;
            // Strong chroma leaves the byte range, as with l = 255 and u = 127, which give about
            // 511; the clamp holds that at 255.
            out[0] = clampToByte(l + 2.017 * u);
            out[1] = clampToByte(l - 0.813 * v - 0.392 * u);
            out[2] = clampToByte(l + 1.596 * v);
        }
    }
    return true;
}

bool FrameConverter::yv12ToRGB16(const uint8_t* src, uint8_t* dst, int w, int h) {
    if (src == nullptr || dst == nullptr || !evenSize(w, h)) return false;
    const int64_t n = pixelCount(w, h);
    // YV12 stores V before U, while the call takes Y, U, V, so the second pointer skips a quarter
    // plane and the third does not.
    const uint8_t* planes[3] = {src, src + n + n / 4, src + n};
    const int steps[3] = {w, w / 2, w / 2};
    // The output step is in bytes, two per pixel. No buffer size is passed, so dst must have room
    // for 2 n bytes.
    return ippiYCbCr420ToBGR565_8u16u_P3C3R(planes, steps, reinterpret_cast<uint16_t*>(dst), 2 * w,
                                            IppiSize{w, h}) == ippStsNoErr;
}

bool FrameConverter::yv12ToRGB15(const uint8_t* src, uint8_t* dst, int w, int h) {
    if (src == nullptr || dst == nullptr || !evenSize(w, h)) return false;
    const int64_t n = pixelCount(w, h);
    // Same plane order as in yv12ToRGB16; the two methods differ in the 16-bit pixel layout they
    // ask for.
    const uint8_t* planes[3] = {src, src + n + n / 4, src + n};
    const int steps[3] = {w, w / 2, w / 2};
    return ippiYCbCr420ToBGR555_8u16u_P3C3R(planes, steps, reinterpret_cast<uint16_t*>(dst), 2 * w,
                                            IppiSize{w, h}) == ippStsNoErr;
}

// Luma is copied whole and the U V pairs are dealt out to two planes. Luma and chroma come by
// separate pointers, but each must be packed without row padding.
bool FrameConverter::nv12ToI420(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dst, int w,
                                int h) {
    if (srcY == nullptr || srcUV == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    const int64_t n = pixelCount(w, h);
    std::memcpy(dst, srcY, static_cast<size_t>(n));
    uint8_t* u = dst + n;
    uint8_t* v = u + n / 4;
    // Counts pairs over the whole plane, n / 4 of them, instead of row by row.
    for (int64_t i = 0; i < n / 4; ++i) {
        u[i] = srcUV[2 * i];
        v[i] = srcUV[2 * i + 1];
    }
    return true;
}

bool FrameConverter::nv21ToI420(const uint8_t* src, uint8_t* dst, int w, int h) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    const int64_t n = pixelCount(w, h);
    std::memcpy(dst, src, static_cast<size_t>(n));
    const uint8_t* vu = src + n;
    uint8_t* u = dst + n;
    uint8_t* v = u + n / 4;
    for (int64_t i = 0; i < n / 4; ++i) {
        // The pairs hold V first, the one difference from the nv12ToI420 loop.
        v[i] = vu[2 * i];
        u[i] = vu[2 * i + 1];
    }
    return true;
}

// The reverse of nv12ToI420 into one contiguous buffer. Note the parameter order: the destination
// comes first here.
bool FrameConverter::i420ToNV12(uint8_t* dst, const uint8_t* src, int w, int h) {
    if (src == nullptr || dst == nullptr || w < 1 || h < 1) return false;
    const int64_t n = pixelCount(w, h);
    std::memcpy(dst, src, static_cast<size_t>(n));
    const uint8_t* u = src + n;
    const uint8_t* v = u + n / 4;
    uint8_t* uv = dst + n;
    for (int64_t i = 0; i < n / 4; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
    return true;
}

// Exchanges bytes 0 and 2 of each pixel and leaves the rest, such as alpha, alone. A step of 3 or
// 4 fits the packed formats, and a second call restores the first state.
bool FrameConverter::swapRedBlue(uint8_t* pixels, int w, int h, int pixelStep) {
    if (pixels == nullptr || w < 1 || h < 1 || pixelStep < 3) return false;
    const int64_t n = pixelCount(w, h);
    for (int64_t i = 0; i < n; ++i) std::swap(pixels[i * pixelStep], pixels[i * pixelStep + 2]);
    return true;
}

// count is in pairs, so src holds 2 x count bytes; zero is accepted and writes nothing.
bool FrameConverter::splitPairs(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int count) {
    if (src == nullptr || dstA == nullptr || dstB == nullptr || count < 0) return false;
    for (int i = 0; i < count; ++i) {
        dstA[i] = src[2 * i];
        dstB[i] = src[2 * i + 1];
    }
    return true;
}

bool FrameConverter::splitPairsReversed(const uint8_t* src, uint8_t* dstA, uint8_t* dstB,
                                        int count) {
    if (src == nullptr || dstA == nullptr || dstB == nullptr || count < 0) return false;
    for (int i = 0; i < count; ++i) {
        // Filled from the end while src is read forward, which mirrors the row: with count = 3 the
        // first pair lands at index 2 and the last at 0.
        dstA[count - 1 - i] = src[2 * i];
        dstB[count - 1 - i] = src[2 * i + 1];
    }
    return true;
}
