/*
 * Hands out zeroed, aligned state blocks, forwards the windowing and DCT calls to the transform
 * routines, and turns one region of coefficients into Huffman bits. Nothing here keeps state
 * between calls: overlap buffers and outputs belong to the caller. The coder and the shifts rely
 * on the saturating operators of BasicOps.h, while the sum and the dot product gather in 64 bits
 * and saturate once at the end.
 */
#include "codec/g7221/G7221Primitives.h"

#include <cstdlib>
#include <cstring>

#include "codec/g7221/G7221Tables.h"
#include "codec/g7221/detail/BasicOps.h"
#include "codec/g7221/detail/Transform.h"

namespace g7221 {

using namespace op;

void* g7221Malloc(size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 33 bytes become 64. A
    // request for 0 bytes stays 0 here and is replaced by one 32-byte unit below.
    const size_t rounded = (bytes + kStateAlignment - 1) / kStateAlignment * kStateAlignment;
    void* block = std::aligned_alloc(kStateAlignment, rounded == 0 ? kStateAlignment : rounded);
    if (block != nullptr) std::memset(block, 0, rounded == 0 ? kStateAlignment : rounded);
    return block;
}

void g7221Free(void* block) {
    std::free(block);
}

void g7221AnalysisWindow(const int16_t* newSamples, int16_t* overlap, int16_t* out, int n) {
    analysisWindow(newSamples, overlap, out, n);
}

void g7221ForwardDct(int16_t* input, int16_t* output, int n) {
    dct4Analysis(input, output, n);
}

void g7221InverseDct(const int16_t* input, int16_t* output, int n) {
    dct4Synthesis(input, output, n, false);
}

void g7221SynthesisWindow(const int16_t* newSamples, int16_t* overlap, int16_t* out, int n) {
    synthesisWindow(newSamples, overlap, out, n);
}

int g7221HuffmanRegion(int category, int powerIndex, const int16_t* coefs, uint32_t* words) {
    const int vectorDimension = kVectorDimension[category];
    const int vectors = kNumberOfVectors[category];
    const int16_t maxBin = kMaxBin[category];
    const int16_t bins = static_cast<int16_t>(maxBin + 1);
    const int16_t* bitCounts = kBitCountTables[category];
    const uint16_t* codes = kCodeTables[category];

    // Inverse of step size times standard deviation, with two extra low bits
    // that refine the dead zone.
    int32_t acc = L_mult(kStepSizeInverse[category], kStandardDeviationInverse[powerIndex]);
    // The inner shift undoes L_mult's doubling, and 4096 rounds the shift by 13. The low two bits
    // count quarters: acc = 11 gives inverseStep 2 and lowBits 3, together 2.75.
    acc = L_shr(L_add(L_shr(acc, 1), 4096), 13);
    const int16_t lowBits = static_cast<int16_t>(acc & 0x3);
    const int16_t inverseStep = extract_l(L_shr(acc, 2));

    uint32_t current = 0;
    int freeBits = 32;
    int regionBits = 0;
    for (int v = 0; v < vectors; ++v) {
        int16_t index = 0;
        int16_t signs = 0;
        int nonZero = 0;
        for (int j = 0; j < vectorDimension; ++j) {
            const int16_t value = *coefs++;
            int16_t k = abs_s(value);
            int32_t scaled = L_shr(L_mult(k, inverseStep), 1);
            // The standard truncates the refinement to 16 bits at each step.
            int16_t refine = static_cast<int16_t>(L_mult(k, lowBits));
            refine = static_cast<int16_t>(L_shr(refine, 1));
            refine = static_cast<int16_t>(L_add(refine, kDeadZoneLowBits[category]));
            refine = static_cast<int16_t>(L_shr(refine, 2));
            scaled = L_add(L_add(scaled, kDeadZone[category]), refine);
            k = extract_l(L_shr(scaled, 13));
            if (k != 0) {
                ++nonZero;
                // The first coefficient's sign ends up uppermost, 1 for positive; coefficients
                // quantised to zero add no bit.
                signs = shl(signs, 1);
                if (value > 0) signs = add(signs, 1);
                if (k > maxBin) k = maxBin;
            }
            // The vector becomes one number in base bins, first coefficient most significant: 3
            // and 5 in base 14 give 3 * 14 + 5 = 47. Clamping k to maxBin keeps each digit below
            // the base.
            index = add(extract_l(L_shr(L_mult(index, bins), 1)), k);
        }
        const int codeBits = bitCounts[index] + nonZero;
        regionBits += codeBits;
        const uint32_t code = (uint32_t{codes[index]} << nonZero) + static_cast<uint16_t>(signs);
        const int room = freeBits - codeBits;
        if (room >= 0) {
            current |= code << room;
            freeBits = room;
        } else {
            // The code straddles two words. With 5 free bits and an 8-bit code, room is -3: the
            // upper 5 bits finish this word, the lower 3 open the next one, and 29 bits stay free.
            current |= code >> -room;
            *words++ = current;
            freeBits = 32 + room;
            current = code << freeBits;
        }
    }
    *words = current;
    return regionBits;
}

void g7221Abs(const int16_t* in, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = abs_s(in[i]);
}

int16_t g7221Max(const int16_t* in, int n) {
    // With n = 0 this starting value, -32768, is returned.
    int16_t best = INT16_MIN;
    for (int i = 0; i < n; ++i) best = in[i] > best ? in[i] : best;
    return best;
}

int32_t g7221Sum(const int16_t* in, int n) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += in[i];
    return saturate32(sum);
}

int32_t g7221Dot(const int16_t* a, const int16_t* b, int n) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += int64_t{a[i]} * b[i];
    return saturate32(sum);
}

void g7221ShiftLeft(int16_t* values, int n, int shift) {
    // A negative shift moves right instead, as shl defines it.
    for (int i = 0; i < n; ++i) values[i] = shl(values[i], shift);
}

void g7221ShiftRight(int16_t* values, int n, int shift) {
    for (int i = 0; i < n; ++i) values[i] = shr(values[i], shift);
}

}  // namespace g7221
