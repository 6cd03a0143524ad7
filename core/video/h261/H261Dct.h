#pragma once

#include <cstdint>

// 8x8 transforms of the H.261 codec between blocks of 64 signed 16-bit values,
// row by row. The DCT is the orthonormal one (a flat block of value v gives a
// first coefficient of 8v).
//
// The inverse transform is an integer one, accurate to the IEEE 1180 limits
// that H.261 sets for decoders; its output is limited to -256..255. The plain
// and SSE2 forms compute the same integers (16-bit intermediates, 32-bit sums
// that wrap alike), so they give identical results for every input.

void h261ForwardDct(const int16_t* in, int16_t* out);
// Its forms: plain, SSE2 and AVX2 (the AVX2 form only where the processor has
// AVX2; h261ForwardDct takes it then).
void h261ForwardDctPlain(const int16_t* in, int16_t* out);
void h261ForwardDctSse2(const int16_t* in, int16_t* out);
void h261ForwardDctAvx2(const int16_t* in, int16_t* out);
bool h261ForwardDctHasAvx2();
// The reference: double precision, rounded halves away from zero.
void h261ForwardDctExact(const int16_t* in, int16_t* out);
void h261InverseDctPlain(const int16_t* in, int16_t* out);
// The SSE2 form; the plain one where SSE2 is not built.
void h261InverseDctSse2(const int16_t* in, int16_t* out);
// The fastest form available.
void h261InverseDct(const int16_t* in, int16_t* out);
// The value of every output sample of the inverse transform of a block whose
// only non-zero coefficient is the first, dc (the same integers as the full
// transform, without it).
int16_t h261InverseDctOfDc(int16_t dc);
void h261ZeroBlock(int16_t* block);
