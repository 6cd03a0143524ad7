#pragma once

// Two complex floats side by side in one SSE2 register (re0, im0, re1, im1),
// with the operations the small DFTs use; each lane performs exactly the float
// operations of the plain CplxF form, so both forms give equal results.

#if defined(__SSE2__)
#include <emmintrin.h>

#include "echocanceller/transform/Complex.h"

namespace small_dft {

struct Cplx2 {
    __m128 v;
};

inline Cplx2 operator+(Cplx2 a, Cplx2 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline Cplx2 operator-(Cplx2 a, Cplx2 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline Cplx2 operator*(float s, Cplx2 a) {
    return {_mm_mul_ps(_mm_set1_ps(s), a.v)};
}

// (im, re) of each value.
inline __m128 SwapPairs(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
}

template <bool Inverse>
inline Cplx2 RotQuarter(Cplx2 z) {
    // Forward (im, -re), inverse (-im, re): negating a float is flipping its sign bit.
    const __m128 sign = Inverse ? _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u),
                                                                 0, static_cast<int>(0x80000000u)))
                                : _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80000000u), 0,
                                                                 static_cast<int>(0x80000000u), 0));
    return {_mm_xor_ps(SwapPairs(z.v), sign)};
}

// Multiplication by a constant: (re*wr - im*wi, re*wi + im*wr) per value.
inline Cplx2 MulConst(Cplx2 z, float wr, float wi) {
    const __m128 re = _mm_shuffle_ps(z.v, z.v, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 im = _mm_shuffle_ps(z.v, z.v, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 a = _mm_mul_ps(re, _mm_setr_ps(wr, wi, wr, wi));
    const __m128 b = _mm_mul_ps(im, _mm_setr_ps(wi, wr, wi, wr));
    const __m128 sign = _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u)));
    const __m128 signs = _mm_movelh_ps(sign, sign);
    return {_mm_add_ps(a, _mm_xor_ps(b, signs))};
}

// Multiplication by two different values w (w0 for the first lane pair, w1 for
// the second), or by their conjugates.
template <bool Conjugate>
inline Cplx2 MulPair(Cplx2 z, __m128 w) {
    const __m128 re = _mm_shuffle_ps(z.v, z.v, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 im = _mm_shuffle_ps(z.v, z.v, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 a = _mm_mul_ps(re, w);             // re*wr, re*wi
    const __m128 b = _mm_mul_ps(im, SwapPairs(w));  // im*wi, im*wr
    if (Conjugate) {
        // (re*wr + im*wi, im*wr - re*wi)
        const __m128 signA = _mm_castsi128_ps(
            _mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
        return {_mm_add_ps(_mm_xor_ps(a, signA), b)};
    }
    const __m128 signB = _mm_castsi128_ps(
        _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
    return {_mm_add_ps(a, _mm_xor_ps(b, signB))};
}

inline Cplx2 LoadPair(const CplxF* p) {
    return {_mm_loadu_ps(&p->re)};
}
inline void StorePair(CplxF* p, Cplx2 z) {
    _mm_storeu_ps(&p->re, z.v);
}
// One value from each of two places.
inline Cplx2 LoadTwo(const CplxF* first, const CplxF* second) {
    const __m128 low = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(first)));
    return {_mm_loadh_pi(low, reinterpret_cast<const __m64*>(second))};
}
inline void StoreTwo(CplxF* first, CplxF* second, Cplx2 z) {
    _mm_storel_pi(reinterpret_cast<__m64*>(first), z.v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(second), z.v);
}

}  // namespace small_dft
#endif
