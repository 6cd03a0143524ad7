#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The G.711 tables and per-sample coders (private to the G.711 codec; in a
// header so that the short calls of the media path inline).
namespace g711 {

inline constexpr int kClip = 32635;
inline constexpr int kULawBias = 132;

// ITU-T G.711 expansions.
inline constexpr int16_t expandULaw(uint8_t code) {
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

inline constexpr int16_t expandALaw(uint8_t code) {
    const int a = code ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude = (magnitude + 0x108) << (segment - 1);
    }
    return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

inline constexpr int highestBit(int value) {
    int position = 0;
    while (value > 1) {
        value >>= 1;
        ++position;
    }
    return position;
}

template <typename T, size_t N, typename F>
inline constexpr std::array<T, N> makeTable(F entry) {
    std::array<T, N> table{};
    for (size_t i = 0; i < N; ++i) table[i] = entry(static_cast<int>(i));
    return table;
}

inline constexpr auto kULawDecode = makeTable<int16_t, 256>([](int i) { return expandULaw(i); });
inline constexpr auto kALawDecode = makeTable<int16_t, 256>([](int i) { return expandALaw(i); });
// Indexed by (value >> 7) & 0xFF: position of the highest set bit.
inline constexpr auto kULawSegment =
    makeTable<uint8_t, 256>([](int i) { return static_cast<uint8_t>(highestBit(i)); });
// Indexed by (value >> 8) & 0x7F: 1 + position of the highest set bit.
inline constexpr auto kALawSegment =
    makeTable<uint8_t, 128>([](int i) { return static_cast<uint8_t>(1 + highestBit(i)); });

inline constexpr uint8_t encodeULaw(int x, int clip, int bias) {
    const int sign = x < 0 ? 0x80 : 0;
    int d = x < 0 ? -x : x;
    if (d > clip) d = clip;
    d += bias;
    const int e = kULawSegment[(d >> 7) & 0xFF];
    const int m = (d >> (e + 3)) & 0x0F;
    const uint8_t code = static_cast<uint8_t>(~(sign | e << 4 | m));
    // An all-zero octet is avoided on the line (it once meant trunk signalling).
    return code == 0x00 ? 0x02 : code;
}

inline constexpr uint8_t encodeALaw(int x, int clip) {
    const int sign = x < 0 ? 0x80 : 0;
    int c = x < 0 ? -x : x;
    if (c > clip) c = clip;
    int v;
    if (c < 256) {
        v = c >> 4;
    } else {
        const int e = kALawSegment[(c >> 8) & 0x7F];
        v = e << 4 | ((c >> (e + 3)) & 0x0F);
    }
    return static_cast<uint8_t>((sign ^ v ^ 0xD5) & 0xFF);
}

// Eight samples at a time, without a table or a branch per sample. For a
// magnitude d of 128 to 2^24, the single-precision float of d holds
// floor(log2 d) + 127 in its exponent field and the four bits below the
// leading one at the top of its mantissa, so (bits >> 19) - (134 << 4) is
// the segment e = floor(log2 d) - 7 over the step (d >> (e + 3)) & 0x0F: the
// code's low seven bits as both laws build them from d >= 256 (mu-law from
// d >= 128). This needs the biased mu-law magnitude in 128..32767, and the
// A-law clip at most 32767 (the 16-bit lanes hold the clipped magnitudes).
inline constexpr int kFloatSegmentOffset = 134 << 4;

inline constexpr bool blocksFitULaw(int clip, int bias) {
    return clip >= 0 && bias >= 128 && clip + bias <= 32767;
}
inline constexpr bool blocksFitALaw(int clip) {
    return clip >= 0 && clip <= 32767;
}

#if defined(__SSE2__)
// |x| saturated to 32767, then clipped: equal to min(|x|, clip) for every
// clip up to 32767, -32768 included.
inline __m128i clippedMagnitude8(__m128i x, int clip) {
    const __m128i negated = _mm_subs_epi16(_mm_setzero_si128(), x);
    return _mm_min_epi16(_mm_max_epi16(x, negated), _mm_set1_epi16(static_cast<int16_t>(clip)));
}

// e << 4 | step for eight magnitudes of 128..32767 (16-bit lanes).
inline __m128i segmentAndStep8(__m128i magnitude) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi32(kFloatSegmentOffset);
    const __m128i low = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(magnitude, zero)));
    const __m128i high = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(magnitude, zero)));
    return _mm_packs_epi32(_mm_sub_epi32(_mm_srli_epi32(low, 19), offset),
                           _mm_sub_epi32(_mm_srli_epi32(high, 19), offset));
}

inline void encodeULaw8(const int16_t* in, uint8_t* out, int clip, int bias) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i sign = _mm_and_si128(_mm_srai_epi16(x, 15), _mm_set1_epi16(0x80));
    const __m128i d =
        _mm_add_epi16(clippedMagnitude8(x, clip), _mm_set1_epi16(static_cast<int16_t>(bias)));
    const __m128i code =
        _mm_andnot_si128(_mm_or_si128(sign, segmentAndStep8(d)), _mm_set1_epi16(0xFF));
    // The all-zero code becomes 0x02, as in encodeULaw().
    const __m128i zero = _mm_cmpeq_epi16(code, _mm_setzero_si128());
    const __m128i fixed = _mm_or_si128(code, _mm_and_si128(zero, _mm_set1_epi16(0x02)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(fixed, fixed));
}

inline void encodeALaw8(const int16_t* in, uint8_t* out, int clip) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i sign = _mm_and_si128(_mm_srai_epi16(x, 15), _mm_set1_epi16(0x80));
    const __m128i c = clippedMagnitude8(x, clip);
    // Below 256 the code is c >> 4 (segment 0).
    const __m128i large = _mm_cmpgt_epi16(c, _mm_set1_epi16(255));
    const __m128i v = _mm_or_si128(_mm_and_si128(large, segmentAndStep8(c)),
                                   _mm_andnot_si128(large, _mm_srli_epi16(c, 4)));
    const __m128i code = _mm_and_si128(_mm_xor_si128(_mm_xor_si128(sign, v), _mm_set1_epi16(0xD5)),
                                       _mm_set1_epi16(0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(code, code));
}
#else
inline int segmentAndStep(int magnitude) {
    return static_cast<int>(std::bit_cast<uint32_t>(static_cast<float>(magnitude)) >> 19) -
           kFloatSegmentOffset;
}

inline void encodeULaw8(const int16_t* in, uint8_t* out, int clip, int bias) {
    for (int i = 0; i < 8; ++i) {
        const int x = in[i];
        int d = x < 0 ? -x : x;
        d = (d > clip ? clip : d) + bias;
        const int code = ~((x < 0 ? 0x80 : 0) | segmentAndStep(d)) & 0xFF;
        out[i] = static_cast<uint8_t>(code == 0 ? 0x02 : code);
    }
}

inline void encodeALaw8(const int16_t* in, uint8_t* out, int clip) {
    for (int i = 0; i < 8; ++i) {
        const int x = in[i];
        int c = x < 0 ? -x : x;
        c = c > clip ? clip : c;
        const int v = c < 256 ? c >> 4 : segmentAndStep(c);
        out[i] = static_cast<uint8_t>(((x < 0 ? 0x80 : 0) ^ v ^ 0xD5) & 0xFF);
    }
}
#endif

inline constexpr auto kALawToULaw =
    makeTable<uint8_t, 256>([](int a) { return encodeULaw(kALawDecode[a], kClip, kULawBias); });
inline constexpr auto kULawToALaw =
    makeTable<uint8_t, 256>([](int u) { return encodeALaw(kULawDecode[u], kClip); });

static_assert(kULawDecode[0x00] == -32124 && kULawDecode[0x80] == 32124);
static_assert(kALawDecode[0x55] == -8 && kALawDecode[0xAA] == 32256);
static_assert(kALawToULaw[0xD5] == 0xFE && kULawToALaw[0x7F] == 0xD5);

}  // namespace g711
