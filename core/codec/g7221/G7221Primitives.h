#pragma once

#include <cstddef>
#include <cstdint>

// The signal-processing primitives the 16 kHz G.722.1 core is built from:
// aligned state blocks, the MLT analysis window with its overlap buffer, the
// forward and inverse DCT-IV, the synthesis window with overlap-add, the
// per-region vector Huffman coder, and small vector operations. Each gives
// the result of the corresponding step of the standard's fixed-point
// procedure; the shifts are the standard's (arithmetic, flooring on the way
// right, saturating on the way left).
namespace g7221 {

constexpr size_t kStateAlignment = 32;

// A zeroed block of bytes aligned to kStateAlignment, or null; freed with
// g7221Free (null is ignored).
void* g7221Malloc(size_t bytes);
void g7221Free(void* block);

// MLT analysis window over overlap (the previous n samples, replaced by
// newSamples) and newSamples into out (n values).
void g7221AnalysisWindow(const int16_t* newSamples, int16_t* overlap, int16_t* out, int n);
// Forward DCT-IV of n = 320 values, the standard's bias offsets added to
// input first (input is modified).
void g7221ForwardDct(int16_t* input, int16_t* output, int n);
// Inverse DCT-IV of n = 320 coefficients (dither and output bias included).
void g7221InverseDct(const int16_t* input, int16_t* output, int n);
// Synthesis window and overlap-add of n new samples with the n / 2 samples
// of overlap, which then hold the new second half.
void g7221SynthesisWindow(const int16_t* newSamples, int16_t* overlap, int16_t* out, int n);

// Vector Huffman code of one region (20 coefficients) at a category (0..6)
// and power index: up to four 32-bit words of code bits, first bit in the
// top bit of words[0]; returns the number of bits.
int g7221HuffmanRegion(int category, int powerIndex, const int16_t* coefs, uint32_t* words);

// Vector operations, n values each.
void g7221Abs(const int16_t* in, int16_t* out, int n);        // |x|, -32768 -> 32767
int16_t g7221Max(const int16_t* in, int n);                   // largest value
int32_t g7221Sum(const int16_t* in, int n);                   // sum, saturated to 32 bits
int32_t g7221Dot(const int16_t* a, const int16_t* b, int n);  // sum of products, saturated
void g7221ShiftLeft(int16_t* values, int n, int shift);       // saturating
void g7221ShiftRight(int16_t* values, int n, int shift);      // arithmetic, truncating

}  // namespace g7221
