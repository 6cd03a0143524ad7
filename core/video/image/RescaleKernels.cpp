/*
 * Shrinks images by 4 or 2 and doubles 8-bit planes, by picking samples, repeating them or
 * averaging with truncation. The picking kernels share one row walker: a vector step writes the
 * start of each output row and a unit-by-unit loop finishes it. The averaging and repeating
 * kernels follow the same pattern in loops of their own, after asking the CPU at run time whether
 * the vector path may be used. Vector and plain paths of a kernel give identical bytes, since both
 * use the same truncating arithmetic. Rows are tightly packed on both sides, so every row offset
 * follows from the width alone, and no state is kept between calls.
 */
#include "video/image/detail/RescaleKernels.h"

#include <cstring>

#include <immintrin.h>

#include "base/sysinfo/CPUInfo.h"
#include "video/image/detail/VideoCpu.h"

namespace rescale_kernels {

namespace {

// Each sample is quartered before the addition, so the sum is at most 4 * 63 = 252 and fits a
// byte. The price is a downward bias: four samples of 255 give 252, and four samples of 3 give 0,
// not 3. The vector averaging paths reproduce exactly this rounding, so a change here must be made
// there as well.
inline uint8_t quarterSum(int a, int b, int c, int d) {
    return static_cast<uint8_t>((a >> 2) + (b >> 2) + (c >> 2) + (d >> 2));
}

// Decides between the vector and plain paths. Both give the same output, so the answer affects
// speed only.
bool kernelsUseSse2() {
    return video_cpu::has(CPUInfo::FEATURE_SSE2);
}

// Quarter sums of 16 output samples from rows a and b (32 input bytes each).
inline __m128i averageHalf16Sse2(const uint8_t* a, const uint8_t* b) {
    // SSE2 has no byte shift, so the shift runs on 16-bit words and lets the two low bits of each
    // high byte fall into the top of its low neighbour. This mask clears them and leaves each byte
    // divided by 4.
    const __m128i mask3f = _mm_set1_epi8(0x3F);
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i a0 = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), 2), mask3f);
    __m128i a1 = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)), 2), mask3f);
    __m128i b0 = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 2), mask3f);
    __m128i b1 = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)), 2), mask3f);
    // Vertical sums stay below 128 per byte.
    const __m128i s0 = _mm_add_epi8(a0, b0);
    const __m128i s1 = _mm_add_epi8(a1, b1);
    // Adds the two bytes of each word, which are horizontal neighbours: the low byte by masking,
    // the high byte by shifting. The result is at most 126 + 126 = 252, so the unsigned pack below
    // never saturates.
    const __m128i h0 = _mm_add_epi16(_mm_and_si128(s0, lowBytes), _mm_srli_epi16(s0, 8));
    const __m128i h1 = _mm_add_epi16(_mm_and_si128(s1, lowBytes), _mm_srli_epi16(s1, 8));
    return _mm_packus_epi16(h0, h1);
}

inline __m128i loadKernel128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void storeKernel128(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Each byte divided by 4 with truncation.
inline __m128i quarterBytes(__m128i v) {
    // The mask removes the bits that the word shift carries from one byte into the next; without
    // it a low byte of 0 beside a high byte of 3 would become 0xC0.
    return _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x3F));
}

// The low 16 bits of every 32-bit lane of a, then of b (exact: the sign
// extension keeps packs' saturation away).
inline __m128i evenWords(__m128i a, __m128i b) {
    // For example the lane 0x0001C000 becomes 0xFFFFC000, which fits a signed word and packs to
    // 0xC000. Without the sign extension, packs would clamp such a lane to 0x7FFF.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// Lanes 0 and 2 of a, then of b (32-bit lanes).
inline __m128i evenDwords(__m128i a, __m128i b) {
    // The shuffle orders the lanes 0, 2, 1, 3, so the wanted pair sits in the low half of each
    // register and one unpack joins the two halves.
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                              _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Lanes 1 and 3 of a, then of b.
inline __m128i oddDwords(__m128i a, __m128i b) {
    return _mm_unpackhi_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                              _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
}

// The low byte of every 32-bit lane of a, b, c, d: 16 samples at 4x.
inline __m128i everyFourthByte(__m128i a, __m128i b, __m128i c, __m128i d) {
    // After this mask each lane is between 0 and 255, so neither the signed nor the unsigned pack
    // can saturate and the low bytes come through unchanged.
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    return _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(a, lowByte), _mm_and_si128(b, lowByte)),
                            _mm_packs_epi32(_mm_and_si128(c, lowByte), _mm_and_si128(d, lowByte)));
}

// Kernel 7 on 16 input bytes of two rows (four Y0 U Y1 V groups): two output
// groups as words Y0, U, Y1, V.
inline __m128i yuy2HalfWords(const uint8_t* a, const uint8_t* b) {
    // Rows are quartered and added first, at most 126 per byte, so the later horizontal additions
    // in 16-bit words have ample room.
    const __m128i s = _mm_add_epi8(quarterBytes(loadKernel128(a)), quarterBytes(loadKernel128(b)));
    const __m128i lowWord = _mm_set1_epi32(0xFFFF);
    const __m128i luma =
        _mm_and_si128(s, _mm_set1_epi16(0x00FF));  // words Y0 Y1 Y2 Y3 per group pair
    const __m128i chroma = _mm_srli_epi16(s, 8);   // words U V U' V'
    // Y0 + Y1 and Y2 + Y3 in the low word of each 32-bit lane.
    const __m128i ySum = _mm_and_si128(_mm_add_epi16(luma, _mm_srli_epi32(luma, 16)), lowWord);
    // U + U' and V + V' in words 0 and 1 of each 64-bit lane, moved to words 1 and 3.
    __m128i cSum = _mm_add_epi16(chroma, _mm_srli_epi64(chroma, 32));
    // Words 0 and 1 hold the sums for U and V, but the output order needs them in words 1 and 3.
    // The selector (1, 0, 0, 0) copies word 0 to word 1 and word 1 to word 3; what lands in words
    // 0 and 2 is discarded by the andnot below, where the luma sums go.
    cSum = _mm_shufflehi_epi16(_mm_shufflelo_epi16(cSum, _MM_SHUFFLE(1, 0, 0, 0)),
                               _MM_SHUFFLE(1, 0, 0, 0));
    return _mm_or_si128(ySum, _mm_andnot_si128(lowWord, cSum));
}

// Averages 2 x 2 luma samples, and for chroma the U or V of two neighbouring groups over two rows.
// An output group covers two pixels, so the loop relies on w being a multiple of 4: with w = 8 a
// row has ow = 4 pixels, written as 2 groups from 16 input bytes.
void averageHalfYuy2Plain(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;  // output pixels, even
    const int oh = h / 2;
    const int inStep = w * 2;
    for (int y = 0; y < oh; ++y) {
        // The row offset is multiplied in ptrdiff_t, so on a 64-bit platform a large frame does
        // not overflow int here.
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * inStep;
        const uint8_t* b = a + inStep;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 2;
        for (int g = 0; g < ow / 2; ++g) {
            const uint8_t* pa = a + 8 * g;  // two input groups: Y0 U Y1 V Y2 U' Y3 V'
            const uint8_t* pb = b + 8 * g;
            out[4 * g + 0] = quarterSum(pa[0], pa[2], pb[0], pb[2]);
            out[4 * g + 1] = quarterSum(pa[1], pa[5], pb[1], pb[5]);
            // The second output luma comes from Y2 and Y3, the pair of the second input group, at
            // bytes 4 and 6.
            out[4 * g + 2] = quarterSum(pa[4], pa[6], pb[4], pb[6]);
            out[4 * g + 3] = quarterSum(pa[3], pa[7], pb[3], pb[7]);
        }
    }
}

// Averages each of the four byte lanes on its own, so the channel order does not matter and the
// fourth byte is averaged like the others.
void averageHalf32Plain(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;
    const int oh = h / 2;
    const int step = w * 4;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * step;
        const uint8_t* b = a + step;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 4;
        for (int x = 0; x < ow; ++x) {
            for (int lane = 0; lane < 4; ++lane) {
                // Pixels are 4 bytes, so the right neighbour of a lane is 4 bytes on, and an
                // output pixel advances the input by 8 bytes.
                out[4 * x + lane] = quarterSum(a[8 * x + lane], a[8 * x + 4 + lane],
                                               b[8 * x + lane], b[8 * x + 4 + lane]);
            }
        }
    }
}

// The picking kernels: output unit (x, y) is input unit (Step x, Step y),
// units of Unit bytes. vectorRow writes the first outputs of one row and
// answers how many; the rest of the row is taken a unit at a time.
template <int Unit, int Step, typename VectorRow>
void pickUnits(const uint8_t* src, int w, int h, uint8_t* dst, VectorRow vectorRow) {
    // Both divisions truncate, which drops an incomplete last column or row, while the input
    // stride still uses the full w. With w = 10 and Step = 4, ow is 2: units 0 and 4 are taken and
    // units 8 and 9 are skipped.
    const int ow = w / Step;
    const int oh = h / Step;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(Step * y) * w * Unit;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * Unit;
        // The callback must return how many units it wrote, from 0 to ow, and must not read beyond
        // the input of those units. The loop below continues from that count, so a wrong answer
        // leaves a gap or writes past the row.
        int x = vectorRow(row, out, ow);
        for (; x < ow; ++x) std::memcpy(out + Unit * x, row + Unit * Step * x, Unit);
    }
}

// The plain form of every picking kernel.
int pickNoVectorRow(const uint8_t*, uint8_t*, int) {
    // Zero means nothing was written, so the unit loop of pickUnits produces the whole row.
    return 0;
}

// The vector callback is invoked only when SSE2 is reported, so the callbacks can use the
// intrinsics without a check of their own.
template <int Unit, int Step, typename VectorRow>
void pickKernel(const uint8_t* src, int w, int h, uint8_t* dst, VectorRow vectorRow) {
    if (kernelsUseSse2())
        pickUnits<Unit, Step>(src, w, h, dst, vectorRow);
    else
        pickUnits<Unit, Step>(src, w, h, dst, pickNoVectorRow);
}

// Kernel 2's step: 4 samples from 16 input bytes.
int pickQuarter8Fours(const uint8_t* row, uint8_t* out, int x, int ow) {
    // Continues at x, so it can finish a row that a wider step began. The 16-byte load stays
    // inside the row: x + 4 <= ow gives 4 * x + 16 <= 4 * ow <= w.
    for (; x + 4 <= ow; x += 4) {
        const __m128i zero = _mm_setzero_si128();
        const int32_t four =
            _mm_cvtsi128_si32(everyFourthByte(loadKernel128(row + 4 * x), zero, zero, zero));
        // Only the low 4 bytes hold samples; the other lanes came from zero registers. Storing the
        // full register would overwrite output beyond these four samples.
        std::memcpy(out + x, &four, 4);
    }
    return x;
}

}  // namespace

// Kernel 1: 64 input bytes per step.
void pickQuarter8(const uint8_t* src, int w, int h, uint8_t* dst) {
    pickKernel<1, 4>(src, w, h, dst, [](const uint8_t* row, uint8_t* out, int ow) {
        // With ow = 23 this loop writes 16 samples, the step of four writes 4 more, and pickUnits
        // takes the last 3 singly.
        int x = 0;
        for (; x + 16 <= ow; x += 16) {
            const uint8_t* p = row + 4 * x;
            storeKernel128(out + x, everyFourthByte(loadKernel128(p), loadKernel128(p + 16),
                                                    loadKernel128(p + 32), loadKernel128(p + 48)));
        }
        return pickQuarter8Fours(row, out, x, ow);
    });
}

// Kernel 2: 16 input bytes per step.
void pickQuarter8Narrow(const uint8_t* src, int w, int h, uint8_t* dst) {
    // Gives the same output as pickQuarter8, without the 64-byte step.
    pickKernel<1, 4>(src, w, h, dst, [](const uint8_t* row, uint8_t* out, int ow) {
        return pickQuarter8Fours(row, out, 0, ow);
    });
}

// Bypasses the CPU check and takes the scalar path on every processor.
void pickHalf8Plain(const uint8_t* src, int w, int h, uint8_t* dst) {
    pickUnits<1, 2>(src, w, h, dst, pickNoVectorRow);
}

// Kernel 3 on one output row, 32 samples a step in 256-bit registers; answers
// where it stopped.
__attribute__((target("avx2"))) int pickHalf8RowAvx2(const uint8_t* row, uint8_t* out, int ow) {
    // The target attribute permits AVX2 instructions in this function alone, so it may be called
    // only after the CPU was found to have them. Masking leaves the even byte of each word, at
    // most 255, which the pack keeps exactly.
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 32 <= ow; x += 32) {
        const __m256i a = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x)), lowBytes);
        const __m256i b = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x + 32)), lowBytes);
        // packus works within each 128-bit half: put the quarters back in order.
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + x),
            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return x;
}

void pickHalf8(const uint8_t* src, int w, int h, uint8_t* dst) {
    // Looked up once per frame and captured, so the row callback does not repeat the query. It has
    // effect only if pickKernel also finds SSE2.
    const bool wide = video_cpu::has(video_cpu::kAvx2);
    pickKernel<1, 2>(src, w, h, dst, [wide](const uint8_t* row, uint8_t* out, int ow) {
        const __m128i lowBytes = _mm_set1_epi16(0x00FF);
        auto evenBytes = [&](const uint8_t* p) {
            return _mm_packus_epi16(_mm_and_si128(loadKernel128(p), lowBytes),
                                    _mm_and_si128(loadKernel128(p + 16), lowBytes));
        };
        int x = wide ? pickHalf8RowAvx2(row, out, ow) : 0;
        // Reached with 32 or more samples left only when the AVX2 row was not used; otherwise the
        // AVX2 loop has left fewer than 32. With ow = 55 the row is split into 32, 16 and 7
        // samples either way.
        for (; x + 32 <= ow; x += 32) {
            storeKernel128(out + x, evenBytes(row + 2 * x));
            storeKernel128(out + x + 16, evenBytes(row + 2 * x + 32));
        }
        for (; x + 16 <= ow; x += 16) storeKernel128(out + x, evenBytes(row + 2 * x));
        return x;
    });
}

void pickQuarter16(const uint8_t* src, int w, int h, uint8_t* dst) {
    pickKernel<2, 4>(src, w, h, dst, [](const uint8_t* row, uint8_t* out, int ow) {
        int x = 0;
        for (; x + 8 <= ow; x += 8) {
            const uint8_t* p = row + 8 * x;
            // Taking even words twice leaves every fourth one. The first pass reduces pixels 0 to
            // 31 to 0, 2, 4 up to 30, and the second keeps 0, 4, 8 up to 28.
            const __m128i even0 = evenWords(loadKernel128(p), loadKernel128(p + 16));
            const __m128i even1 = evenWords(loadKernel128(p + 32), loadKernel128(p + 48));
            storeKernel128(out + 2 * x, evenWords(even0, even1));
        }
        return x;
    });
}

void pickQuarter32(const uint8_t* src, int w, int h, uint8_t* dst) {
    pickKernel<4, 4>(src, w, h, dst, [](const uint8_t* row, uint8_t* out, int ow) {
        int x = 0;
        for (; x + 4 <= ow; x += 4) {
            const uint8_t* p = row + 16 * x;
            // Each register holds four pixels, of which only the first is wanted. The dword unpack
            // puts pixels 0 and 4 in the low half of ab, and 8 and 12 in the low half of cd; the
            // final unpack joins those halves.
            const __m128i ab = _mm_unpacklo_epi32(loadKernel128(p), loadKernel128(p + 16));
            const __m128i cd = _mm_unpacklo_epi32(loadKernel128(p + 32), loadKernel128(p + 48));
            storeKernel128(out + 4 * x, _mm_unpacklo_epi64(ab, cd));
        }
        return x;
    });
}

void pickHalf16(const uint8_t* src, int w, int h, uint8_t* dst) {
    pickKernel<2, 2>(src, w, h, dst, [](const uint8_t* row, uint8_t* out, int ow) {
        int x = 0;
        for (; x + 8 <= ow; x += 8) {
            // Eight output pixels use 32 input bytes, of which the even words, pixels 0, 2 up to
            // 14, are kept.
            storeKernel128(out + 2 * x,
                           evenWords(loadKernel128(row + 4 * x), loadKernel128(row + 4 * x + 16)));
        }
        return x;
    });
}

void pickHalf32(const uint8_t* src, int w, int h, uint8_t* dst) {
    pickKernel<4, 2>(src, w, h, dst, [](const uint8_t* row, uint8_t* out, int ow) {
        int x = 0;
        for (; x + 4 <= ow; x += 4) {
            // Keeps pixels 0 and 2 of each register, so two loads of four pixels fill one output
            // register.
            storeKernel128(out + 4 * x,
                           evenDwords(loadKernel128(row + 8 * x), loadKernel128(row + 8 * x + 16)));
        }
        return x;
    });
}

void averageHalfYuy2(const uint8_t* src, int w, int h, uint8_t* dst) {
    if (!kernelsUseSse2()) {
        averageHalfYuy2Plain(src, w, h, dst);
        return;
    }
    const int ow = w / 2;
    const int oh = h / 2;
    const int inStep = w * 2;
    // An output group is two pixels in 4 bytes and consumes two input groups, or 8 bytes per row.
    // This is why g scales by 4 on the output and by 8 on the input.
    const int groups = ow / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * inStep;
        const uint8_t* b = a + inStep;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 2;
        int g = 0;
        // Each step reads 32 bytes from both rows and writes 16. The words in lo and hi are at
        // most 252, so the pack is exact.
        for (; g + 4 <= groups; g += 4) {
            const __m128i lo = yuy2HalfWords(a + 8 * g, b + 8 * g);
            const __m128i hi = yuy2HalfWords(a + 8 * g + 16, b + 8 * g + 16);
            storeKernel128(out + 4 * g, _mm_packus_epi16(lo, hi));
        }
        // Finishes up to three groups with the arithmetic of the plain version, so a pixel's value
        // does not depend on which loop handled it.
        for (; g < groups; ++g) {
            const uint8_t* pa = a + 8 * g;
            const uint8_t* pb = b + 8 * g;
            out[4 * g + 0] = quarterSum(pa[0], pa[2], pb[0], pb[2]);
            out[4 * g + 1] = quarterSum(pa[1], pa[5], pb[1], pb[5]);
            out[4 * g + 2] = quarterSum(pa[4], pa[6], pb[4], pb[6]);
            out[4 * g + 3] = quarterSum(pa[3], pa[7], pb[3], pb[7]);
        }
    }
}

void averageHalf32(const uint8_t* src, int w, int h, uint8_t* dst) {
    if (!kernelsUseSse2()) {
        averageHalf32Plain(src, w, h, dst);
        return;
    }
    const int ow = w / 2;
    const int oh = h / 2;
    const int step = w * 4;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * step;
        const uint8_t* b = a + step;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow * 4;
        int x = 0;
        for (; x + 4 <= ow; x += 4) {
            // Vertical quarter sums stay below 128, the horizontal pair below 256.
            const __m128i s0 = _mm_add_epi8(quarterBytes(loadKernel128(a + 8 * x)),
                                            quarterBytes(loadKernel128(b + 8 * x)));
            const __m128i s1 = _mm_add_epi8(quarterBytes(loadKernel128(a + 8 * x + 16)),
                                            quarterBytes(loadKernel128(b + 8 * x + 16)));
            // Lines up pixels 0, 2, 4, 6 with their right neighbours 1, 3, 5, 7 and adds them
            // bytewise. No carry can cross into the next channel, because a sum is at most 252.
            storeKernel128(out + 4 * x, _mm_add_epi8(evenDwords(s0, s1), oddDwords(s0, s1)));
        }
        for (; x < ow; ++x) {
            for (int lane = 0; lane < 4; ++lane) {
                out[4 * x + lane] = quarterSum(a[8 * x + lane], a[8 * x + 4 + lane],
                                               b[8 * x + lane], b[8 * x + 4 + lane]);
            }
        }
    }
}

// Averages 2 x 2 blocks with quarterSum; an odd last column or row is ignored because ow and oh
// are truncated.
void averageHalf8Plain(const uint8_t* src, int w, int h, uint8_t* dst) {
    const int ow = w / 2;
    const int oh = h / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * w;
        const uint8_t* b = a + w;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow;
        for (int x = 0; x < ow; ++x)
            out[x] = quarterSum(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
    }
}

namespace {

// Kernel 10 on one output row from x on, 16 samples a step; answers where it stopped.
int averageHalf8RowSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int x, int ow) {
    // Starts at the given x, so it can take over where a wider loop stopped; the caller finishes
    // the samples left after the last full 16.
    for (; x + 32 <= ow; x += 32) {
        const __m128i first = averageHalf16Sse2(a + 2 * x, b + 2 * x);
        const __m128i second = averageHalf16Sse2(a + 2 * x + 32, b + 2 * x + 32);
        storeKernel128(out + x, first);
        storeKernel128(out + x + 16, second);
    }
    for (; x + 16 <= ow; x += 16) storeKernel128(out + x, averageHalf16Sse2(a + 2 * x, b + 2 * x));
    return x;
}

}  // namespace

// The same 32 samples a step in 256-bit registers: the quarters of both rows
// added bytewise (below 128), then each horizontal pair by one multiply-add.
__attribute__((target("avx2"))) inline __m256i quarterBytes256(const uint8_t* p) {
    // As in the 128-bit form, the mask discards bits that the word shift moves across byte
    // borders.
    return _mm256_and_si256(
        _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 2),
        _mm256_set1_epi8(0x3F));
}

// Must be called only when AVX2 was detected. It returns a multiple of 32 and leaves the remainder
// to narrower loops.
__attribute__((target("avx2"))) int averageHalf8RowAvx2(const uint8_t* a, const uint8_t* b,
                                                        uint8_t* out, int ow) {
    const __m256i ones = _mm256_set1_epi8(1);
    int x = 0;
    for (; x + 32 <= ow; x += 32) {
        const __m256i s0 = _mm256_add_epi8(quarterBytes256(a + 2 * x), quarterBytes256(b + 2 * x));
        const __m256i s1 =
            _mm256_add_epi8(quarterBytes256(a + 2 * x + 32), quarterBytes256(b + 2 * x + 32));
        // maddubs treats its first operand as unsigned and its second as signed, so multiplying by
        // ones simply adds neighbouring bytes into words. The sums reach at most 252, which
        // neither the 16-bit addition nor the pack can clip.
        const __m256i packed =
            _mm256_packus_epi16(_mm256_maddubs_epi16(s0, ones), _mm256_maddubs_epi16(s1, ones));
        // packus works within each 128-bit half: put the quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return x;
}

void averageHalf8(const uint8_t* src, int w, int h, uint8_t* dst) {
    if (!kernelsUseSse2()) {
        averageHalf8Plain(src, w, h, dst);
        return;
    }
    const bool wide = video_cpu::has(video_cpu::kAvx2);
    const int ow = w / 2;
    const int oh = h / 2;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * w;
        const uint8_t* b = a + w;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * ow;
        // The inner call runs first and its return value is the start position of the SSE2 row;
        // without AVX2 that position is 0. With ow = 55 and AVX2 the widths are 32, then 16, then
        // 7 samples in the scalar loop.
        int x = averageHalf8RowSse2(a, b, out, wide ? averageHalf8RowAvx2(a, b, out, ow) : 0, ow);
        for (; x < ow; ++x) out[x] = quarterSum(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
    }
}

void interpolateDouble8(const uint8_t* src, int w, int h, uint8_t* dst) {
    // Stops an empty plane before the last-row step below, which would otherwise compute a row
    // index of -1 for h = 0.
    if (w < 1 || h < 1) return;
    const int ow = 2 * w;
    // Midpoint of sample x of row y: its right neighbour is the next sample,
    // or the first sample of the next row after the row's last one (the last
    // row's last sample pairs with itself: there is no next row).
    auto mid = [&](int y, int x) -> int {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * w;
        int right;
        if (x + 1 < w)
            right = row[x + 1];
        else if (y + 1 < h)
            right = row[w];
        else
            right = row[x];
        // Both samples are halved before the addition, so two samples of 255 give 254, not 255.
        return (row[x] >> 1) + (right >> 1);
    };
    // Covers the rows that have a successor. With 100 200 above 50 150, the first column has m =
    // 50 + 100 = 150 and mNext = 25 + 75 = 100, so the upper output row starts 100, 150 and the
    // lower one 50 + 25 = 75, then 75 + 50 = 125.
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
    // The last row has nothing below to blend with, so its samples are repeated in both
    // directions, without horizontal midpoints. For h = 1 the loop above does not run and this
    // step writes the whole output.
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
        // The second output row is a copy of the finished first one, so the horizontal loop runs
        // only once per input row.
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
        // Unpacking a register with itself writes each byte twice: the low 8 samples fill the
        // first 16 output bytes and the high 8 the next 16. The condition keeps the 16-byte load
        // within the row.
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(even + 2 * x), _mm_unpacklo_epi8(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(even + 2 * x + 16),
                             _mm_unpackhi_epi8(v, v));
        }
        for (; x < w; ++x) even[2 * x] = even[2 * x + 1] = row[x];
        // Must follow both loops above, because it copies the complete row, including the samples
        // written singly.
        std::memcpy(even + ow, even, static_cast<size_t>(ow));
    }
}

}  // namespace rescale_kernels
