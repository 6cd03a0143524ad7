#pragma once

#include "echocanceller/transform/Complex.h"

// The AVX2 forms of the transforms' inner loops: four butterflies or four
// blocks at a time, eight bins of a real spectrum at a time, each lane doing
// exactly the float operations
// of the plain form (no fused multiply-add), so that all forms give the same
// results within float rounding. They live in a translation unit of their
// own that is compiled for AVX2 (TransformAvx2.cpp); call them only when
// avx2Usable() says so. Their arguments are the tables of the callers.
namespace transform_avx2 {

// True when the processor (and the system, which must save its registers)
// has AVX2 and the build made the AVX2 forms (defined with the plain forms,
// in PFA_FFT_5x2N.cpp, so that asking runs no AVX2 code).
bool avx2Usable();
// Whether TransformAvx2.cpp was compiled with AVX2 code generation.
extern const bool kAvx2FormsBuilt;

// The decimation-in-frequency stage of radix (4, 8, 12 or 16) over
// radix * stride values, in place; stride is a multiple of 4. twiddleByK
// holds, for k = 1 .. radix - 1, the stride values W^(i k) for i = 0 ..
// stride - 1 (row k - 1).
void difStage(CplxF* x, int radix, int stride, const CplxF* twiddleByK, bool inverse);

// The prime-factor core's tables: five-point modules through in5/out5 over
// each block of length = 5 q points, then q-point modules through inQ and
// outQR (the output index of block 0; block k adds k).
struct PfaTables {
    int q;
    int length;
    const int* in5;
    const int* out5;
    const int* inQ;
    const int* outQR;
};

// The whole composite transform for a radix that is a multiple of 4: the
// decimation stage (as difStage, reading in) and the core over the radix
// blocks, with the blocks kept four by four, element by element, in a work
// array of its own between the two; in is left as it was.
void composite(CplxF* out, const CplxF* in, int radix, const CplxF* twiddleByK,
               const PfaTables& tables, bool inverse);

// The real transforms' split (forward) and merge (inverse, with the scale) of
// the packed spectrum z of n slots, for the bins k = 1 .. limit - 1 (limit at
// most n / 2) in runs of eight as far as whole runs go, each with its mirror
// bin n - k: the first bin not done, which the caller continues from.
// twiddle[k] = e^(j pi k / n).
int realForwardSplit(CplxF* z, int n, int limit, const CplxF* twiddle);
int realInverseMerge(CplxF* x, int n, int limit, const CplxF* twiddle, float scale);

}  // namespace transform_avx2
