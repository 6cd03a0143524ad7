/*
 * Turns frames of 16-bit samples into DCT-IV coefficients and back. Going forward, analysisWindow
 * folds the previous and the new frame into n values and dct4Analysis transforms them; going back,
 * dct4Synthesis yields n values that synthesisWindow overlaps with what the frame before left
 * behind. Both transforms pass the data between two stack buffers, since no stage can work in
 * place. What carries over between frames lives in the caller's history and oldSamples arrays, so
 * a stream's frames must come in order. Any length other than 320 is handled as 640.
 */
#include "codec/g7221/detail/Transform.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/sysinfo/CPUInfo.h"
#include "codec/g7221/G7221Tables.h"
#include "codec/g7221/detail/BasicOps.h"

// Why the SSE2 forms may drop the per-step saturation of the plain forms:
// - analysis window: each output pairs window values w[a], w[b] whose angles
//   mirror around 45 degrees, so |w[a]| + |w[b]| <= 18317 * sqrt(2) < 25905
//   and 2 * (w[a] * x + w[b] * y) stays below 1.7e9 for any 16-bit x, y;
// - inverse rotations: |cos| + |sin| <= 18427 * sqrt(2) < 26061, the same
//   bound, so both multiply-accumulates are exact and only the final doubling
//   can saturate, which packing to 16 bits reproduces (see rotateSse2).
// The tests compare both forms on full-scale input to hold them to this.

namespace g7221 {
namespace {

using namespace op;

constexpr int kCoreSize = 10;

// Gives the exponent in n = 5 * 2^result (320 = 5 * 64, 640 = 5 * 128), not the logarithm of n
// itself. The transforms run result - 1 butterfly passes, so 320 is halved five times and 640 six
// times, both ending in the groups of ten that coreStage needs.
int log2Length(int n) {
    return n == 320 ? 6 : 7;
}

// One butterfly pass: each set of span values is folded into sums (written
// upward from the set's start) and differences (written downward from its end).
template <typename Pair>
void butterflyStage(const int16_t* in, int16_t* out, int n, int span, Pair pair) {
    // Outputs fill a set from both ends while inputs are read in adjacent pairs, so in and out
    // must be separate arrays. With span 20, pair 0 goes to out[0] and out[19], pair 9 to out[9]
    // and out[10]. The third argument of pair is the pair's position in the whole frame, which the
    // dither lookup needs.
    for (int base = 0; base < n; base += span) {
        int16_t* low = out + base;
        int16_t* high = out + base + span;
        const int16_t* src = in + base;
        for (int k = 0; k < span / 2; ++k) {
            int16_t sum;
            int16_t difference;
            pair(src[2 * k], src[2 * k + 1], base + 2 * k, sum, difference);
            *low++ = sum;
            *--high = difference;
        }
    }
}

// The ten-point DCT cores: out = in x core, rounded, for every group of ten.
void coreStage(const int16_t* in, int16_t* out, int n, const int16_t (*core)[kCoreSize]) {
    for (int group = 0; group < n; group += kCoreSize) {
        for (int k = 0; k < kCoreSize; ++k) {
            // The core is indexed by input first, output second. L_mac doubles each product and
            // round16 keeps the upper half, so an entry of 16384 weighs its input by one half.
            int32_t sum = 0;
            for (int i = 0; i < kCoreSize; ++i) sum = L_mac(sum, in[group + i], core[i][k]);
            out[group + k] = round16(sum);
        }
    }
}

// Rotation of one set: low outputs ascend from out, high outputs descend from
// out + span; entry k of the table rotates in[k] against in[half + k].
void rotateSetAnalysis(const int16_t* in, int16_t* out, int span, const CosMinusSin* table) {
    const int half = span / 2;
    const int16_t* inLow = in;
    const int16_t* inHigh = in + half;
    int16_t* high = out + span;
    // Signs alternate between even and odd entries, so two are taken per step and half must be
    // even; the shortest set, span 20, has ten entries. Its first step fills out[0], out[19],
    // out[1] and out[18].
    for (int k = 0; k < half; k += 2) {
        const CosMinusSin even = table[k];
        const CosMinusSin odd = table[k + 1];
        out[k] = round16(L_mac(L_mac(0, even.cosine, inLow[k]), negate(even.minusSine), inHigh[k]));
        *--high = round16(L_mac(L_mac(0, even.minusSine, inLow[k]), even.cosine, inHigh[k]));
        out[k + 1] =
            round16(L_mac(L_mac(0, odd.cosine, inLow[k + 1]), odd.minusSine, inHigh[k + 1]));
        *--high = round16(
            L_mac(L_mac(0, odd.minusSine, inLow[k + 1]), negate(odd.cosine), inHigh[k + 1]));
    }
}

// The synthesis rotation of entry k (doubled before rounding).
inline int16_t rotateLow(const CosMinusSin* table, int k, int16_t low, int16_t high) {
    const CosMinusSin e = table[k];
    // The sign alternates as in rotateSetAnalysis. With the extra doubling a table value of 16384
    // weighs one, where the analysis rotation would need 32768.
    const int16_t b = (k & 1) == 0 ? negate(e.minusSine) : e.minusSine;
    return round16(L_shl(L_mac(L_mac(0, e.cosine, low), b, high), 1));
}
inline int16_t rotateHigh(const CosMinusSin* table, int k, int16_t low, int16_t high) {
    const CosMinusSin e = table[k];
    const int16_t d = (k & 1) == 0 ? e.cosine : negate(e.cosine);
    return round16(L_shl(L_mac(L_mac(0, e.minusSine, low), d, high), 1));
}

// Starts at entry from, so that the vector form can leave its last entries to this one; 0 does the
// whole set.
void rotateSetSynthesis(const int16_t* in, int16_t* out, int span, const CosMinusSin* table,
                        int from) {
    const int half = span / 2;
    for (int k = from; k < half; ++k) {
        out[k] = rotateLow(table, k, in[k], in[half + k]);
        out[span - 1 - k] = rotateHigh(table, k, in[k], in[half + k]);
    }
}

void synthesisButterflyPlain(const int16_t* in, int16_t* out, int n, int span,
                             const int16_t* dither) {
    if (dither != nullptr) {
        butterflyStage(
            in, out, n, span,
            [dither](int16_t low, int16_t high, int at, int16_t& sum, int16_t& difference) {
                // The dither is added with 16-bit saturation first; only then is high added in 32
                // bits. The halved result fits 16 bits even at the extremes: (32767 + 32767) >> 1
                // = 32767.
                sum = extract_l(L_shr(L_add(add(low, dither[at]), high), 1));
                // Negating in 32 bits keeps high = -32768 exact as +32768, unlike the 16-bit
                // negate in the undithered branch, which gives 32767.
                difference = extract_l(L_shr(L_add(add(low, dither[at + 1]), -int32_t{high}), 1));
            });
    } else {
        butterflyStage(in, out, n, span,
                       [](int16_t low, int16_t high, int, int16_t& sum, int16_t& difference) {
                           sum = add(low, high);
                           difference = add(low, negate(high));
                       });
    }
}

#if defined(__SSE2__)

inline __m128i reverse8(__m128i v) {
    // Swaps the 64-bit halves, then reverses the four lanes in each: 0..7 becomes 4 5 6 7 0 1 2 3,
    // then 7 6 5 4 3 2 1 0.
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}
inline __m128i load(const int16_t* p) {
    // Unaligned access is needed: with a half of 10, in + half starts 20 bytes into the set.
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Even and odd 16-bit lanes of a, b (8 values each), sign-extended to 32 bits.
inline __m128i even32(__m128i v) {
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}
inline __m128i odd32(__m128i v) {
    return _mm_srai_epi32(v, 16);
}

// round16(2 * s) for |2 s| < 2^31: (s + 2^14) >> 15, packed.
inline __m128i roundDoubled(__m128i s0, __m128i s1) {
    // Halves round upward: s = 16384 gives 1, 16383 gives 0.
    const __m128i bias = _mm_set1_epi32(0x4000);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s0, bias), 15),
                           _mm_srai_epi32(_mm_add_epi32(s1, bias), 15));
}

void synthesisButterflySse2(const int16_t* in, int16_t* out, int n, int span,
                            const int16_t* dither) {
    const int pairs = span / 2;
    // Spans of 320, 160 and 80 divide evenly into eights; span 40 leaves 4 of its 20 pairs and
    // span 20 leaves 2 of its 10 to the scalar loop below.
    const int vectorPairs = pairs & ~7;
    for (int base = 0; base < n; base += span) {
        const int16_t* src = in + base;
        int16_t* low = out + base;
        int16_t* highEnd = out + base + span;
        for (int k = 0; k < vectorPairs; k += 8) {
            const __m128i a = load(src + 2 * k);
            const __m128i b = load(src + 2 * k + 8);
            __m128i sums;
            __m128i differences;
            if (dither != nullptr) {
                // low + dither (saturating), then the 32-bit sum or difference
                // with high, halved by an arithmetic shift.
                const __m128i da = load(dither + base + 2 * k);
                const __m128i db = load(dither + base + 2 * k + 8);
                const __m128i lowA = even32(_mm_adds_epi16(a, da));
                const __m128i lowB = even32(_mm_adds_epi16(b, db));
                // The shift brings the odd dither entries, base + 2k + 1 onward, under the low
                // inputs in the even lanes. The zeros it leaves in the odd lanes don't matter,
                // since even32 drops those lanes.
                const __m128i low2A = even32(_mm_adds_epi16(a, _mm_srli_epi32(da, 16)));
                const __m128i low2B = even32(_mm_adds_epi16(b, _mm_srli_epi32(db, 16)));
                const __m128i highA = odd32(a);
                const __m128i highB = odd32(b);
                sums = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lowA, highA), 1),
                                       _mm_srai_epi32(_mm_add_epi32(lowB, highB), 1));
                differences = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(low2A, highA), 1),
                                              _mm_srai_epi32(_mm_sub_epi32(low2B, highB), 1));
            } else {
                // Packing sign-extended 16-bit values can't clip, so this only separates the low
                // inputs from the high ones.
                const __m128i lows = _mm_packs_epi32(even32(a), even32(b));
                const __m128i highs = _mm_packs_epi32(odd32(a), odd32(b));
                sums = _mm_adds_epi16(lows, highs);
                // Negating first, with saturation, matches the plain form. A direct saturating
                // subtraction would not: for low = -1 and high = -32768 it gives 32767, while this
                // gives -1 + 32767 = 32766.
                differences = _mm_adds_epi16(lows, _mm_subs_epi16(_mm_setzero_si128(), highs));
            }
            store(low + k, sums);
            // The difference of pair k belongs at highEnd[-1 - k], so the eight are reversed and
            // stored as a block ending there.
            store(highEnd - k - 8, reverse8(differences));
        }
        for (int k = vectorPairs; k < pairs; ++k) {
            const int16_t lo = src[2 * k];
            const int16_t hi = src[2 * k + 1];
            if (dither != nullptr) {
                low[k] = extract_l(L_shr(L_add(add(lo, dither[base + 2 * k]), hi), 1));
                highEnd[-1 - k] =
                    extract_l(L_shr(L_add(add(lo, dither[base + 2 * k + 1]), -int32_t{hi}), 1));
            } else {
                low[k] = add(lo, hi);
                highEnd[-1 - k] = add(lo, negate(hi));
            }
        }
    }
}

// Per rotation table, the coefficients interleaved for _mm_madd_epi16: for
// low outputs (cos, -+sin) and for high outputs (-sin, +-cos), entry by entry.
struct SynthesisRotationLanes {
    // Table t has 10 << t entries of two values each, so the last fills its row of 640. The
    // remainder of shorter rows is left unset, and rotateSetSynthesisSse2 stays below the filled
    // part.
    alignas(16) int16_t low[6][2 * 320];
    alignas(16) int16_t high[6][2 * 320];
    SynthesisRotationLanes() {
        for (int t = 0; t < 6; ++t) {
            const int entries = 10 << t;
            const CosMinusSin* table = kSynthesisRotations[t];
            for (int k = 0; k < entries; ++k) {
                const bool even = (k & 1) == 0;
                low[t][2 * k] = table[k].cosine;
                // The alternating signs are built into the lanes, so that the vector loop needs no
                // parity test.
                low[t][2 * k + 1] = even ? negate(table[k].minusSine) : table[k].minusSine;
                high[t][2 * k] = table[k].minusSine;
                high[t][2 * k + 1] = even ? table[k].cosine : negate(table[k].cosine);
            }
        }
    }
};

const SynthesisRotationLanes& rotationLanes() {
    // Built on first use; the language makes that initialisation thread-safe, and afterwards the
    // table is only read.
    static const SynthesisRotationLanes lanes;
    return lanes;
}

// round16(L_shl(2 s, 1)) = saturate((s + 2^13) >> 14) for the exact s = a x + b y
// (|s| < 2^30): the packing saturates exactly where the doubling would.
inline __m128i roundQuadrupled(__m128i s0, __m128i s1) {
    // For example, s = 24576 is 1.5 units and rounds to 2. At s = 2^29 the shift gives 32768,
    // which packs to 32767 just as the saturated doubling rounds to it.
    const __m128i bias = _mm_set1_epi32(0x2000);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s0, bias), 14),
                           _mm_srai_epi32(_mm_add_epi32(s1, bias), 14));
}

void rotateSetSynthesisSse2(const int16_t* in, int16_t* out, int span, int table) {
    const int half = span / 2;
    const int vectorEnd = half & ~7;
    const int16_t* lowLanes = rotationLanes().low[table];
    const int16_t* highLanes = rotationLanes().high[table];
    for (int k = 0; k < vectorEnd; k += 8) {
        const __m128i lo = load(in + k);
        const __m128i hi = load(in + half + k);
        // Interleaving puts in[k] beside in[half + k], so each madd lane is one entry's whole
        // two-term sum: entries k to k + 3 here, k + 4 to k + 7 in second.
        const __m128i first = _mm_unpacklo_epi16(lo, hi);
        const __m128i second = _mm_unpackhi_epi16(lo, hi);
        const __m128i lows = roundQuadrupled(_mm_madd_epi16(first, load(lowLanes + 2 * k)),
                                             _mm_madd_epi16(second, load(lowLanes + 2 * k + 8)));
        const __m128i highs = roundQuadrupled(_mm_madd_epi16(first, load(highLanes + 2 * k)),
                                              _mm_madd_epi16(second, load(highLanes + 2 * k + 8)));
        store(out + k, lows);
        store(out + span - 8 - k, reverse8(highs));
    }
    // Finishes the entries past the last full eight, for example 8 and 9 of a half of 10. They are
    // read from in again, so out must not overlap it.
    rotateSetSynthesis(in, out, span, kSynthesisRotations[table], vectorEnd);
}

#endif  // __SSE2__

}  // namespace

bool sse2Available() {
    return CPUInfo::sse2Usable();
}

void analysisWindow(const int16_t* newSamples, int16_t* history, int16_t* out, int n) {
    const int16_t* window = n == 320 ? kAnalysisWindow320 : kAnalysisWindow640;
    const int half = n / 2;
    // Folds the previous frame about its middle: for n = 320, out[0] takes history[159] and
    // history[160], out[159] takes history[0] and history[319].
    for (int i = 0; i < half; ++i) {
        const int32_t acc = L_mac(L_mac(0, window[half - 1 - i], history[half - 1 - i]),
                                  window[half + i], history[half + i]);
        out[i] = round16(acc);
    }
    // The new frame is folded from its ends inward, the later sample subtracted: out[160] takes
    // newSamples[0] times window[319] minus newSamples[319] times window[0].
    for (int i = 0; i < half; ++i) {
        const int32_t acc = L_mac(L_mac(0, window[n - 1 - i], newSamples[i]), negate(window[i]),
                                  newSamples[n - 1 - i]);
        out[half + i] = round16(acc);
    }
    // Must stay last, because the first loop still needs the previous frame.
    std::memcpy(history, newSamples, sizeof(int16_t) * static_cast<size_t>(n));
}

void analysisWindowSse2(const int16_t* newSamples, int16_t* history, int16_t* out, int n) {
#if defined(__SSE2__)
    const int16_t* window = n == 320 ? kAnalysisWindow320 : kAnalysisWindow640;
    const int half = n / 2;
    const __m128i zero = _mm_setzero_si128();
    // Half is 160 or 320, both multiples of eight, so no scalar tail is needed.
    for (int i = 0; i < half; i += 8) {
        const __m128i wLow = reverse8(load(window + half - 8 - i));
        const __m128i sLow = reverse8(load(history + half - 8 - i));
        const __m128i wHigh = load(window + half + i);
        const __m128i sHigh = load(history + half + i);
        const __m128i s0 =
            _mm_madd_epi16(_mm_unpacklo_epi16(wLow, wHigh), _mm_unpacklo_epi16(sLow, sHigh));
        const __m128i s1 =
            _mm_madd_epi16(_mm_unpackhi_epi16(wLow, wHigh), _mm_unpackhi_epi16(sLow, sHigh));
        store(out + i, roundDoubled(s0, s1));
    }
    for (int i = 0; i < half; i += 8) {
        const __m128i wHigh = reverse8(load(window + n - 8 - i));
        const __m128i sLow = load(newSamples + i);
        // The multiply-add can only add, so the subtraction is moved into the window values.
        const __m128i wLow = _mm_sub_epi16(zero, load(window + i));  // never -32768
        const __m128i sHigh = reverse8(load(newSamples + n - 8 - i));
        const __m128i s0 =
            _mm_madd_epi16(_mm_unpacklo_epi16(wHigh, wLow), _mm_unpacklo_epi16(sLow, sHigh));
        const __m128i s1 =
            _mm_madd_epi16(_mm_unpackhi_epi16(wHigh, wLow), _mm_unpackhi_epi16(sLow, sHigh));
        store(out + half + i, roundDoubled(s0, s1));
    }
    std::memcpy(history, newSamples, sizeof(int16_t) * static_cast<size_t>(n));
#else
    analysisWindow(newSamples, history, out, n);
#endif
}

void dct4Analysis(int16_t* input, int16_t* output, int n) {
    int16_t bufferA[kMaxFrameLength];
    int16_t bufferB[kMaxFrameLength];
    const int log = log2Length(n);
    if (n == 320) {
        for (int i = 0; i < n; ++i) input[i] = add(input[i], kAnalysisBias[i]);
    }
    const int16_t* in = input;
    int16_t* out = bufferA;
    int16_t* spare = bufferB;
    for (int stage = 0; stage <= log - 2; ++stage) {
        butterflyStage(in, out, n, n >> stage,
                       [](int16_t low, int16_t high, int, int16_t& sum, int16_t& difference) {
                           // Summing in 32 bits and halving keeps each pass within 16 bits without
                           // saturation.
                           sum = extract_l(L_shr(L_add(low, high), 1));
                           difference = extract_l(L_shr(L_sub(low, high), 1));
                       });
        in = out;
        // The buffer just written has become in, so the swap sends the next stage's output to the
        // other one.
        std::swap(out, spare);
    }
    coreStage(in, out, n, kDctCoreAnalysis);
    in = out;
    std::swap(out, spare);
    // Spans grow back from 20 to n while table counts up, keeping 10 << table equal to half the
    // span: table 0 for span 20, table 4 for 320, table 5 for 640.
    for (int stage = log - 2, table = 0; stage >= 0; --stage, ++table) {
        const int span = n >> stage;
        // The final stage writes straight to output. The input was last read in the first
        // butterfly pass, so both may be the same array.
        int16_t* target = stage == 0 ? output : out;
        for (int base = 0; base < n; base += span) {
            rotateSetAnalysis(in + base, target + base, span, kAnalysisRotations[table]);
        }
        in = target;
        std::swap(out, spare);
    }
}

void dct4Synthesis(const int16_t* input, int16_t* output, int n, bool useSse2) {
    int16_t bufferA[kMaxFrameLength];
    int16_t bufferB[kMaxFrameLength];
    const int log = log2Length(n);
#if !defined(__SSE2__)
    // Without SSE2 in the build the flag is ignored. Otherwise it is obeyed as given, so callers
    // should pass true only if sse2Available() says so.
    useSse2 = false;
#endif
    const int16_t* in = input;
    int16_t* out = bufferA;
    int16_t* spare = bufferB;
    for (int stage = 0; stage <= log - 2; ++stage) {
        // Only the first pass is dithered and halved; the later ones add at full scale and
        // saturate.
        const int16_t* dither = stage == 0 ? (n == 320 ? kDither320 : kDither640) : nullptr;
#if defined(__SSE2__)
        if (useSse2) {
            synthesisButterflySse2(in, out, n, n >> stage, dither);
        } else {
            synthesisButterflyPlain(in, out, n, n >> stage, dither);
        }
#else
        synthesisButterflyPlain(in, out, n, n >> stage, dither);
#endif
        in = out;
        std::swap(out, spare);
    }
    coreStage(in, out, n, kDctCoreSynthesis);
    in = out;
    std::swap(out, spare);
    for (int stage = log - 2, table = 0; stage >= 0; --stage, ++table) {
        const int span = n >> stage;
        int16_t* target = stage == 0 ? output : out;
        for (int base = 0; base < n; base += span) {
#if defined(__SSE2__)
            if (useSse2) {
                rotateSetSynthesisSse2(in + base, target + base, span, table);
                continue;
            }
#endif
            rotateSetSynthesis(in + base, target + base, span, kSynthesisRotations[table], 0);
        }
        in = target;
        std::swap(out, spare);
    }
    if (n == 320) {
        for (int i = 0; i < n; ++i) output[i] = saturate(int32_t{output[i]} + kSynthesisBias[i]);
    }
}

void synthesisWindow(const int16_t* newSamples, int16_t* oldSamples, int16_t* out, int n) {
    const int16_t* window = n == 320 ? kSynthesisWindow320 : kSynthesisWindow640;
    const int half = n / 2;
    // Only the first half of newSamples is used in this call, mirrored here and in order below.
    // The shift by two makes a window value of 8192 weigh one, and L_shl saturates loud sums
    // instead of wrapping.
    for (int i = 0; i < half; ++i) {
        const int32_t sum =
            L_mac(L_mac(0, window[i], newSamples[half - 1 - i]), window[n - 1 - i], oldSamples[i]);
        out[i] = round16(L_shl(sum, 2));
    }
    for (int i = 0; i < half; ++i) {
        const int32_t sum = L_mac(L_mac(0, window[half + i], newSamples[i]),
                                  negate(window[half - 1 - i]), oldSamples[half - 1 - i]);
        out[half + i] = round16(L_shl(sum, 2));
    }
    // Copied after both loops, which still read the old half; this second half has not reached the
    // output yet and completes the next frame.
    std::memcpy(oldSamples, newSamples + half, sizeof(int16_t) * static_cast<size_t>(half));
}

}  // namespace g7221
