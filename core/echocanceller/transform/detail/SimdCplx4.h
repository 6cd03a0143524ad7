#pragma once

// Four complex floats side by side in one AVX register (re0, im0, re1, im1 |
// re2, im2, re3, im3), with the operations the small DFTs use; each lane
// performs exactly the float operations of the plain CplxF form, as the SSE2
// pair does (SimdCplx2.h). Only the AVX2 translation unit of the transforms
// includes this header (it is compiled for AVX2 and run only where the
// processor has it); everything here stays private to that unit.

#if defined(__AVX2__)
#include <immintrin.h>

#include "echocanceller/transform/Complex.h"

namespace small_dft {
namespace {

struct Cplx4 {
    __m256 v;
};

inline Cplx4 operator+(Cplx4 a, Cplx4 b) {
    return {_mm256_add_ps(a.v, b.v)};
}
inline Cplx4 operator-(Cplx4 a, Cplx4 b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
inline Cplx4 operator*(float s, Cplx4 a) {
    return {_mm256_mul_ps(_mm256_set1_ps(s), a.v)};
}

// (im, re) of each value.
inline __m256 SwapPairs4(__m256 v) {
    return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// A sign mask with the sign bit in the real (even) or imaginary (odd) lanes.
inline __m256 SignOfRe() {
    return _mm256_castsi256_ps(_mm256_set1_epi64x(0x0000000080000000LL));
}
inline __m256 SignOfIm() {
    return _mm256_castsi256_ps(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
}

template <bool Inverse>
inline Cplx4 RotQuarter(Cplx4 z) {
    // Forward (im, -re), inverse (-im, re): negating a float is flipping its sign bit.
    return {_mm256_xor_ps(SwapPairs4(z.v), Inverse ? SignOfRe() : SignOfIm())};
}

// Multiplication by a constant: (re*wr - im*wi, re*wi + im*wr) per value.
inline Cplx4 MulConst(Cplx4 z, float wr, float wi) {
    const __m256 re = _mm256_moveldup_ps(z.v);
    const __m256 im = _mm256_movehdup_ps(z.v);
    const __m256 a = _mm256_mul_ps(re, _mm256_setr_ps(wr, wi, wr, wi, wr, wi, wr, wi));
    const __m256 b = _mm256_mul_ps(im, _mm256_setr_ps(wi, wr, wi, wr, wi, wr, wi, wr));
    return {_mm256_add_ps(a, _mm256_xor_ps(b, SignOfRe()))};
}

// Multiplication by four different values w, or by their conjugates.
template <bool Conjugate>
inline Cplx4 MulFour(Cplx4 z, __m256 w) {
    const __m256 re = _mm256_moveldup_ps(z.v);
    const __m256 im = _mm256_movehdup_ps(z.v);
    const __m256 a = _mm256_mul_ps(re, w);              // re*wr, re*wi
    const __m256 b = _mm256_mul_ps(im, SwapPairs4(w));  // im*wi, im*wr
    // Conjugate: (re*wr + im*wi, im*wr - re*wi); else (re*wr - im*wi, re*wi + im*wr).
    if (Conjugate) return {_mm256_add_ps(_mm256_xor_ps(a, SignOfIm()), b)};
    return {_mm256_add_ps(a, _mm256_xor_ps(b, SignOfRe()))};
}

inline Cplx4 LoadQuad(const CplxF* p) {
    return {_mm256_loadu_ps(&p->re)};
}
inline void StoreQuad(CplxF* p, Cplx4 z) {
    _mm256_storeu_ps(&p->re, z.v);
}

// The four values in reverse order.
inline __m256 ReverseFour(__m256 v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(0, 1, 2, 3)));
}

}  // namespace
}  // namespace small_dft
#endif
