#include "video/h261/CodecH261QB.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

namespace {

constexpr H261MtypeProperties kH261MtypeTable[10] = {
    // intra  mquant mc     fil    cbp    coefficients
    {true, false, false, false, false, true},   // 0 Intra
    {true, true, false, false, false, true},    // 1 Intra + MQUANT
    {false, false, false, false, true, true},   // 2 Inter
    {false, true, false, false, true, true},    // 3 Inter + MQUANT
    {false, false, true, false, false, false},  // 4 Inter + MC
    {false, false, true, false, true, true},    // 5 Inter + MC + CBP
    {false, true, true, false, true, true},     // 6 Inter + MC + MQUANT + CBP
    {false, false, true, true, false, false},   // 7 Inter + MC + FIL
    {false, false, true, true, true, true},     // 8 Inter + MC + FIL + CBP
    {false, true, true, true, true, true},      // 9 Inter + MC + FIL + MQUANT + CBP
};
constexpr H261MtypeProperties kH261MtypeNone = {false, false, false, false, false, false};

constexpr int32_t kH261LevelMax = 127;

int32_t h261Sign(int32_t v) {
    return v < 0 ? -1 : 1;
}

// x / d for 0 <= x < 2^16 and 1 <= d < 2^16 by a multiplication: with
// m = floor(2^32 / d) + 1 the error of x * m / 2^32 stays below 1/d, so the
// quotient is exact (no division in the per-coefficient loops).
struct H261QuantDivider {
    uint64_t m;
    explicit H261QuantDivider(int32_t d) : m((uint64_t{1} << 32) / static_cast<uint64_t>(d) + 1) {}
    int32_t operator()(int32_t x) const {
        return static_cast<int32_t>((static_cast<uint64_t>(x) * m) >> 32);
    }
};

}  // namespace

const H261MtypeProperties& h261Mtype(int32_t mtype) {
    return mtype >= 0 && mtype < 10 ? kH261MtypeTable[mtype] : kH261MtypeNone;
}

CodecH261QB::CodecH261QB() = default;

CodecH261QB::~CodecH261QB() = default;

void CodecH261QB::init() {
    ptype = 0;
    mtype = 0;
    gquant = 8;
    mquant = 8;
    mvX = mvY = 0;
    matchError = referenceVariance = 0;
    prevMvX = prevMvY = 0;
    cbp = 63;
    pei = pspare = gei = gspare = 0;
    gn = mba = prevMbIndex = prevMtype = 0;
}

const char* CodecH261QB::getErrorName(int32_t code) {
    switch (code) {
        case H261_NO_ERROR:
            return "NO_ERROR";
        case H261_ERR_OUT_OF_MEM:
            return "ERR_OUT_OF_MEM";
        case H261_ERR_OUT_OF_BOUNDS:
            return "ERR_OUT_OF_BOUNDS";
        case H261_ERR_UNKNOWN_IMAGE_TYPE:
            return "ERR_UNKNOWN_IMAGE_TYPE";
        case H261_ERR_STREAM_READER:
            return "ERR_STREAM_READER";
        case H261_ERR_DEC_HUFF_BADCODE:
            return "ERR_DEC_HUFF_BADCODE";
        case H261_ERR_DEC_HUFF_UNDEF:
            return "ERR_DEC_HUFF_UNDEF";
        case H261_ERR_DEC_MARKER:
            return "ERR_DEC_MARKER";
        case H261_ERR_DEC_PARITY:
            return "ERR_DEC_PARITY";
        case H261_ERR_DEC_ILLEGAL_GOB_NUMBER:
            return "ERR_DEC_ILLEGAL_GOB_NUMBER";
        case H261_ERR_DEC_ILLEGAL_MDU_NUMBER:
            return "ERR_DEC_ILLEGAL_MDU_NUMBER";
        case H261_ERR_DEC_UNEXPECTED_DATA:
            return "ERR_DEC_UNEXPECTED_DATA";
        case H261_ERR_DEC_RUN_OVERFLOW:
            return "ERR_DEC_RUN_OVERFLOW";
        case H261_ERR_ENC_HUFF_UNDEF:
            return "ERR_ENC_HUFF_UNDEF";
        case H261_ERR_ENC_HUFF_CBP:
            return "ERR_ENC_HUFF_CBP";
        default:
            return "?";
    }
}

void h261SubtractPrediction(int16_t* block, const uint8_t* p, int32_t stride) {
    for (int y = 0; y < 8; ++y, p += stride) {
        for (int x = 0; x < 8; ++x)
            block[y * 8 + x] = static_cast<int16_t>(block[y * 8 + x] - p[x]);
    }
}

void h261AddPrediction(int16_t* block, const uint8_t* p, int32_t stride) {
    for (int y = 0; y < 8; ++y, p += stride) {
        for (int x = 0; x < 8; ++x)
            block[y * 8 + x] = static_cast<int16_t>(block[y * 8 + x] + p[x]);
    }
}

void h261PredictColocated(int16_t* block, const ImgComponent& ref, bool add) {
    int32_t offset = ref.getBlockOffset();
    if (offset < 0) return;
    const uint8_t* p = ref.mem.data() + offset;
    add ? h261AddPrediction(block, p, ref.width) : h261SubtractPrediction(block, p, ref.width);
}

int32_t h261ChromaVector(int32_t v) {
    return v / 2;
}

H261Prediction h261PredictionOf(const H261MtypeProperties& t) {
    if (t.intra) return H261Prediction::None;
    if (t.fil) return H261Prediction::Filtered;
    return t.mc ? H261Prediction::Motion : H261Prediction::Colocated;
}

namespace {

// The prediction area of a block: its first sample and row step, or null when
// there is none; a filtered area is made in filtered (8 x 8).
const uint8_t* h261PredictionArea(const ImgComponent* ref, H261Prediction kind, int32_t mvX,
                                  int32_t mvY, bool chroma, uint8_t* filtered, int32_t& stride) {
    if (ref == nullptr || kind == H261Prediction::None) return nullptr;
    if (chroma) {
        mvX = h261ChromaVector(mvX);
        mvY = h261ChromaVector(mvY);
    }
    const int32_t offset = kind == H261Prediction::Colocated ? ref->getBlockOffset()
                                                             : ref->getDisplacedOffset(mvX, mvY);
    if (offset < 0) return nullptr;
    const uint8_t* area = ref->mem.data() + offset;
    if (kind != H261Prediction::Filtered) {
        stride = ref->width;
        return area;
    }
    h261LoopFilter(area, ref->width, filtered);
    stride = 8;
    return filtered;
}

}  // namespace

void h261StoreReconstructed(ImgComponent& dst, const ImgComponent* ref, H261Prediction kind,
                            int32_t mvX, int32_t mvY, bool chroma, const int16_t* residual) {
    const int32_t at = dst.getBlockOffset();
    if (at < 0) return;
    alignas(16) uint8_t filtered[64];
    int32_t stride = 0;
    const uint8_t* p = h261PredictionArea(ref, kind, mvX, mvY, chroma, filtered, stride);
    uint8_t* out = dst.mem.data() + at;
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, out += dst.width) {
        // Sums in 16 bits as the block holds them; the pack clamps to 0..255.
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * y));
        if (p != nullptr) {
            row = _mm_add_epi16(
                row, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
            p += stride;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(row, row));
    }
}

bool h261LoadResidual(int16_t* residual, const ImgComponent& current, const ImgComponent* ref,
                      H261Prediction kind, int32_t mvX, int32_t mvY, bool chroma) {
    const int32_t at = current.getBlockOffset();
    alignas(16) uint8_t filtered[64];
    int32_t stride = 0;
    const uint8_t* p = h261PredictionArea(ref, kind, mvX, mvY, chroma, filtered, stride);
    const uint8_t* in = at >= 0 ? current.mem.data() + at : nullptr;
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    for (int y = 0; y < 8; ++y) {
        __m128i row = zero;
        if (in != nullptr) {
            row = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), zero);
            in += current.width;
        }
        if (p != nullptr) {
            row = _mm_sub_epi16(
                row, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
            p += stride;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * y), row);
        any = _mm_or_si128(any, row);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF;
}

void h261PredictMotion(int16_t* block, const ImgComponent& ref, int32_t mvX, int32_t mvY,
                       bool chroma, bool add) {
    if (chroma) {
        mvX = h261ChromaVector(mvX);
        mvY = h261ChromaVector(mvY);
    }
    int32_t offset = ref.getDisplacedOffset(mvX, mvY);
    if (offset < 0) return;
    const uint8_t* p = ref.mem.data() + offset;
    add ? h261AddPrediction(block, p, ref.width) : h261SubtractPrediction(block, p, ref.width);
}

void h261PredictFiltered(int16_t* block, const ImgComponent& ref, int32_t mvX, int32_t mvY,
                         bool chroma, bool add) {
    if (chroma) {
        mvX = h261ChromaVector(mvX);
        mvY = h261ChromaVector(mvY);
    }
    int32_t offset = ref.getDisplacedOffset(mvX, mvY);
    if (offset < 0) return;
    uint8_t filtered[64];
    h261LoopFilter(ref.mem.data() + offset, ref.width, filtered);
    add ? h261AddPrediction(block, filtered, 8) : h261SubtractPrediction(block, filtered, 8);
}

void h261LoopFilter(const uint8_t* p, int32_t stride, uint8_t* out) {
    int32_t h[8][8];
    for (int y = 0; y < 8; ++y) {
        const uint8_t* r = p + y * stride;
        h[y][0] = 4 * r[0];
        h[y][7] = 4 * r[7];
        for (int x = 1; x < 7; ++x) h[y][x] = r[x - 1] + 2 * r[x] + r[x + 1];
    }
    for (int x = 0; x < 8; ++x) {
        out[x] = static_cast<uint8_t>(std::clamp((h[0][x] + 2) / 4, 0, 255));
        out[56 + x] = static_cast<uint8_t>(std::clamp((h[7][x] + 2) / 4, 0, 255));
        for (int y = 1; y < 7; ++y) {
            int32_t v = (h[y - 1][x] + 2 * h[y][x] + h[y + 1][x] + 8) / 16;
            out[y * 8 + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

const uint8_t h261ZigzagOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

void zigzagScan(const int16_t* from, int16_t* to) {
    for (int i = 0; i < 64; ++i) to[i] = from[h261ZigzagOrder[i]];
}

void zigzagUnscan(const int16_t* from, int16_t* to) {
    for (int i = 0; i < 64; ++i) to[h261ZigzagOrder[i]] = from[i];
}

namespace {

// Division of 16-bit unsigned values by one divisor d (1 <= d < 2^16) with a
// multiplication, exact for every value (Granlund and Montgomery, unsigned
// division by invariant integers): t = (x m) >> 16, x / d = (t + ((x - t) >> 1))
// >> (l - 1) with l = ceil(log2 d) and m = floor(2^16 (2^l - d) / d) + 1.
struct H261VectorDivider {
    __m128i m;
    __m128i shift;
    explicit H261VectorDivider(int32_t d) {
        int l = 0;
        while ((int32_t{1} << l) < d) ++l;
        const uint32_t mult =
            static_cast<uint32_t>(((uint64_t{1} << 16) * ((uint64_t{1} << l) - d)) / d + 1);
        m = _mm_set1_epi16(static_cast<int16_t>(mult));
        shift = _mm_cvtsi32_si128(l > 0 ? l - 1 : 0);
    }
    // d = 1 (l = 0) would need a shift of -1; the quantisers divide by 2q >= 2.
    __m128i operator()(__m128i x) const {
        const __m128i t = _mm_mulhi_epu16(x, m);
        return _mm_srl_epi16(_mm_add_epi16(t, _mm_srli_epi16(_mm_sub_epi16(x, t), 1)), shift);
    }
};

constexpr int32_t kH261VectorQuantMax = 32767;

// Levels of all 64 coefficients by the non-first rule, eight a step: sign(v)
// min(127, max(0, |v| - dead) / (2q)); |v| of -32768 is 32768 as an unsigned word.
void h261QuantiseLevels(int16_t* block, int32_t q, int32_t dead) {
    const H261VectorDivider div(2 * q);
    const __m128i deadZone = _mm_set1_epi16(static_cast<int16_t>(dead));
    const __m128i levelMax = _mm_set1_epi16(static_cast<int16_t>(kH261LevelMax));
    for (int i = 0; i < 64; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i sign = _mm_srai_epi16(v, 15);
        const __m128i magnitude =
            _mm_subs_epu16(_mm_sub_epi16(_mm_xor_si128(v, sign), sign), deadZone);
        const __m128i level = _mm_min_epi16(div(magnitude), levelMax);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i),
                         _mm_sub_epi16(_mm_xor_si128(level, sign), sign));
    }
}

}  // namespace

void quantiseIntraBlock(int16_t* block, int32_t q) {
    int32_t c = block[0];
    if (q >= 1 && q <= kH261VectorQuantMax) {
        h261QuantiseLevels(block, q, 0);
    } else {
        const H261QuantDivider div(2 * q);
        for (int i = 1; i < 64; ++i) {
            int32_t v = block[i];
            block[i] =
                static_cast<int16_t>(h261Sign(v) * std::min(kH261LevelMax, div(std::abs(v))));
        }
    }
    block[0] = static_cast<int16_t>(c > 0 ? (c + 4) / 8 : (c - 4) / 8);
}

void quantiseInterBlock(int16_t* block, int32_t q) {
    int32_t c = block[0];
    if (q >= 1 && q <= kH261VectorQuantMax) {
        h261QuantiseLevels(block, q, q / 2);
    } else {
        const H261QuantDivider div(2 * q);
        for (int i = 1; i < 64; ++i) {
            int32_t v = block[i];
            int32_t level = div(std::max(0, std::abs(v) - q / 2));
            block[i] = static_cast<int16_t>(h261Sign(v) * std::min(kH261LevelMax, level));
        }
    }
    int32_t level;
    if (q % 2 == 1) {
        level = c / (2 * q);
    } else {
        level = c > 0 ? (c + 1) / (2 * q) : (c - 1) / (2 * q);
    }
    block[0] = static_cast<int16_t>(std::clamp(level, -kH261LevelMax, kH261LevelMax));
}

int32_t h261Reconstruct(int32_t level, int32_t q) {
    if (level == 0) return 0;
    int32_t v = q * (2 * std::abs(level) + 1) - (q % 2 == 0 ? 1 : 0);
    return std::clamp(h261Sign(level) * v, -2048, 2047);
}

void dequantiseIntraBlock(int16_t* block, int32_t q) {
    block[0] = static_cast<int16_t>(block[0] * 8);
    for (int i = 1; i < 64; ++i) block[i] = static_cast<int16_t>(h261Reconstruct(block[i], q));
}

void dequantiseInterBlock(int16_t* block, int32_t q) {
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(h261Reconstruct(block[i], q));
}

bool h261ReconstructLevels(int16_t* block, int32_t q, bool intra) {
    // q (2 |l| + 1) stays below 2^15 for |l| <= 127 and q <= 128.
    if (q < 1 || q > 128) {
        intra ? dequantiseIntraBlock(block, q) : dequantiseInterBlock(block, q);
        for (int i = 1; i < 64; ++i) {
            if (block[i] != 0) return true;
        }
        return false;
    }
    const int16_t first = block[0];
    const __m128i quant = _mm_set1_epi16(static_cast<int16_t>(q));
    const __m128i evenStep = _mm_set1_epi16(static_cast<int16_t>(q % 2 == 0 ? 1 : 0));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i low = _mm_set1_epi16(-2048);
    const __m128i high = _mm_set1_epi16(2047);
    const __m128i zero = _mm_setzero_si128();
    __m128i anyAc = zero;
    for (int i = 0; i < 64; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i sign = _mm_srai_epi16(l, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);
        const __m128i v = _mm_sub_epi16(
            _mm_mullo_epi16(_mm_add_epi16(_mm_add_epi16(magnitude, magnitude), one), quant),
            evenStep);
        const __m128i isZero = _mm_cmpeq_epi16(l, zero);
        const __m128i signed16 = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(block + i),
            _mm_andnot_si128(isZero, _mm_min_epi16(_mm_max_epi16(signed16, low), high)));
        anyAc = _mm_or_si128(
            anyAc, i == 0 ? _mm_srli_si128(_mm_andnot_si128(isZero, _mm_set1_epi16(-1)), 2)
                          : _mm_andnot_si128(isZero, _mm_set1_epi16(-1)));
    }
    if (intra)
        block[0] = static_cast<int16_t>(first * 8);
    else
        block[0] = static_cast<int16_t>(h261Reconstruct(first, q));
    return _mm_movemask_epi8(anyAc) != 0;
}

int32_t sumAbsLevels(const int16_t* block, int32_t limit) {
    int16_t sum = 0;
    for (int i = 0; i < 64; ++i) {
        sum = static_cast<int16_t>(sum + std::abs(block[i]));
        if (sum > limit) break;
    }
    return sum;
}
