#include "echocanceller/transform/detail/TransformAvx2.h"

// This file is compiled with -mavx2 (see the folder's CMakeLists.txt) and
// kept out of the batched translation units: nothing of it may run before
// avx2Usable() said yes, and every helper it instantiates is private to it
// (the vector type lives in an unnamed namespace), so that no AVX2 copy of
// an inline function shared with the other units can be picked by the linker.

#if defined(__AVX2__)

#include "echocanceller/transform/detail/SimdCplx4.h"
#include "echocanceller/transform/detail/SmallDft.h"

namespace transform_avx2 {

const bool kAvx2FormsBuilt = true;

namespace {

using small_dft::Cplx4;

template <int R, bool Inverse>
void difStageOf(CplxF* x, int n, const CplxF* twiddleByK) {
    Cplx4 a[R], y[R];
    for (int i = 0; i + 3 < n; i += 4) {
        for (int q = 0; q < R; ++q) a[q] = small_dft::LoadQuad(x + i + q * n);
        small_dft::Dft<R, Inverse>(y, a);
        small_dft::StoreQuad(x + i, y[0]);
        for (int k = 1; k < R; ++k) {
            const __m256 w = _mm256_loadu_ps(&twiddleByK[(k - 1) * n + i].re);
            small_dft::StoreQuad(x + i + k * n, small_dft::MulFour<!Inverse>(y[k], w));
        }
    }
}

template <bool Inverse>
void difStageFor(CplxF* x, int radix, int n, const CplxF* twiddleByK) {
    switch (radix) {
        case 4:
            difStageOf<4, Inverse>(x, n, twiddleByK);
            break;
        case 8:
            difStageOf<8, Inverse>(x, n, twiddleByK);
            break;
        case 12:
            difStageOf<12, Inverse>(x, n, twiddleByK);
            break;
        case 16:
            difStageOf<16, Inverse>(x, n, twiddleByK);
            break;
        default:
            break;
    }
}

// Four values of four blocks (r[b] holds elements i .. i + 3 of block b) as
// four values of the four blocks at each element (c[t] holds element i + t
// of blocks 0 .. 3).
inline void transposeFour(const __m256 r[4], __m256 c[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r[0]), _mm256_castps_pd(r[1]));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r[0]), _mm256_castps_pd(r[1]));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r[2]), _mm256_castps_pd(r[3]));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r[2]), _mm256_castps_pd(r[3]));
    c[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
    c[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
    c[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
    c[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

// The whole composite transform for a radix R that is a multiple of 4 and
// a core of Q * 5 points. The decimation stage writes its blocks four at a
// time into a work array, element by element (element j of blocks 4K .. 4K +
// 3 side by side at (K length + j) 4), so that the core's modules read and
// write whole registers instead of gathering one value from each block.
template <int R, int Q, bool Inverse>
void compositeOf(CplxF* out, const CplxF* in, const CplxF* twiddleByK, const PfaTables& t,
                 CplxF* work) {
    const int n = t.length;
    {
        Cplx4 a[R], y[R];
        for (int i = 0; i + 3 < n; i += 4) {
            for (int q = 0; q < R; ++q) a[q] = small_dft::LoadQuad(in + i + q * n);
            small_dft::Dft<R, Inverse>(y, a);
            for (int k = 1; k < R; ++k) {
                const __m256 w = _mm256_loadu_ps(&twiddleByK[(k - 1) * n + i].re);
                y[k] = small_dft::MulFour<!Inverse>(y[k], w);
            }
            for (int quad = 0; quad < R / 4; ++quad) {
                const __m256 rows[4] = {y[4 * quad].v, y[4 * quad + 1].v, y[4 * quad + 2].v,
                                        y[4 * quad + 3].v};
                __m256 columns[4];
                transposeFour(rows, columns);
                CplxF* at = work + (quad * n + i) * 4;
                for (int c = 0; c < 4; ++c) _mm256_storeu_ps(&at[4 * c].re, columns[c]);
            }
        }
    }
    Cplx4 a[Q > 5 ? Q : 5], y[Q > 5 ? Q : 5];
    for (int quad = 0; quad < R / 4; ++quad) {
        CplxF* base = work + quad * n * 4;
        for (int g = 0; g < Q; ++g) {
            const int* gather = t.in5 + g * 5;
            const int* scatter = t.out5 + g * 5;
            for (int m = 0; m < 5; ++m) a[m] = small_dft::LoadQuad(base + gather[m] * 4);
            small_dft::Dft<5, Inverse>(y, a);
            for (int m = 0; m < 5; ++m) small_dft::StoreQuad(base + scatter[m] * 4, y[m]);
        }
        for (int g = 0; g < 5; ++g) {
            const int* gather = t.inQ + g * Q;
            const int* scatter = t.outQR + g * Q;
            for (int m = 0; m < Q; ++m) a[m] = small_dft::LoadQuad(base + gather[m] * 4);
            small_dft::Dft<Q, Inverse>(y, a);
            for (int m = 0; m < Q; ++m) small_dft::StoreQuad(out + 4 * quad + scatter[m], y[m]);
        }
    }
}

template <int R, bool Inverse>
void compositeForRadix(CplxF* out, const CplxF* in, const CplxF* twiddleByK, const PfaTables& t,
                       CplxF* work) {
    switch (t.q) {
        case 4:
            compositeOf<R, 4, Inverse>(out, in, twiddleByK, t, work);
            break;
        case 8:
            compositeOf<R, 8, Inverse>(out, in, twiddleByK, t, work);
            break;
        case 12:
            compositeOf<R, 12, Inverse>(out, in, twiddleByK, t, work);
            break;
        case 16:
            compositeOf<R, 16, Inverse>(out, in, twiddleByK, t, work);
            break;
        default:
            break;
    }
}

template <bool Inverse>
void compositeFor(CplxF* out, const CplxF* in, int radix, const CplxF* twiddleByK,
                  const PfaTables& t, CplxF* work) {
    switch (radix) {
        case 4:
            compositeForRadix<4, Inverse>(out, in, twiddleByK, t, work);
            break;
        case 8:
            compositeForRadix<8, Inverse>(out, in, twiddleByK, t, work);
            break;
        case 12:
            compositeForRadix<12, Inverse>(out, in, twiddleByK, t, work);
            break;
        case 16:
            compositeForRadix<16, Inverse>(out, in, twiddleByK, t, work);
            break;
        default:
            break;
    }
}

// Eight neighbouring values as their real and imaginary parts, in the lane
// order 0 1 4 5 2 3 6 7 (all operands of an element-wise step share it).
struct Split8 {
    __m256 re;
    __m256 im;
};

inline Split8 splitEight(__m256 first, __m256 second) {
    return {_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)),
            _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))};
}

// p[0 .. 7] split.
inline Split8 loadEight(const CplxF* p) {
    return splitEight(_mm256_loadu_ps(&p->re), _mm256_loadu_ps(&p[4].re));
}

// p[0 .. 7] written from the split form.
inline void storeEight(CplxF* p, Split8 s) {
    _mm256_storeu_ps(&p->re, _mm256_unpacklo_ps(s.re, s.im));
    _mm256_storeu_ps(&p[4].re, _mm256_unpackhi_ps(s.re, s.im));
}

// The mirror bins: element j of the result is p[7 - j].
inline Split8 loadEightReversed(const CplxF* p) {
    const __m256 low = small_dft::ReverseFour(_mm256_loadu_ps(&p->re));     // p3 p2 p1 p0
    const __m256 high = small_dft::ReverseFour(_mm256_loadu_ps(&p[4].re));  // p7 p6 p5 p4
    return splitEight(high, low);
}

inline void storeEightReversed(CplxF* p, Split8 s) {
    _mm256_storeu_ps(&p[4].re, small_dft::ReverseFour(_mm256_unpacklo_ps(s.re, s.im)));
    _mm256_storeu_ps(&p->re, small_dft::ReverseFour(_mm256_unpackhi_ps(s.re, s.im)));
}

}  // namespace

void difStage(CplxF* x, int radix, int stride, const CplxF* twiddleByK, bool inverse) {
    if (inverse) {
        difStageFor<true>(x, radix, stride, twiddleByK);
    } else {
        difStageFor<false>(x, radix, stride, twiddleByK);
    }
}

void composite(CplxF* out, const CplxF* in, int radix, const CplxF* twiddleByK,
               const PfaTables& tables, bool inverse) {
    // The largest transform: radix 16 over a core of 80 points (the
    // transform's constructor refuses any other size).
    alignas(32) CplxF work[16 * 80];
    if (inverse) {
        compositeFor<true>(out, in, radix, twiddleByK, tables, work);
    } else {
        compositeFor<false>(out, in, radix, twiddleByK, tables, work);
    }
}

int realForwardSplit(CplxF* z, int n, int limit, const CplxF* twiddle) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    int k = 1;
    for (; k + 7 < limit; k += 8) {
        const Split8 low = loadEight(z + k);                   // b, c
        const Split8 high = loadEightReversed(z + n - k - 7);  // d, e
        const Split8 w = loadEight(twiddle + k);               // f, g
        const __m256 h = _mm256_mul_ps(_mm256_add_ps(low.im, high.im), half);
        const __m256 l = _mm256_mul_ps(_mm256_sub_ps(low.re, high.re), half);
        const __m256 m = _mm256_add_ps(_mm256_mul_ps(h, w.im), _mm256_mul_ps(l, w.re));
        const __m256 p = _mm256_mul_ps(_mm256_add_ps(low.re, high.re), half);
        const __m256 q = _mm256_sub_ps(_mm256_mul_ps(w.re, h), _mm256_mul_ps(l, w.im));
        const __m256 r = _mm256_mul_ps(_mm256_sub_ps(low.im, high.im), half);
        storeEight(z + k, {_mm256_add_ps(p, q), _mm256_sub_ps(r, m)});
        storeEightReversed(z + n - k - 7,
                           {_mm256_sub_ps(p, q), _mm256_sub_ps(_mm256_xor_ps(r, sign), m)});
    }
    return k;
}

int realInverseMerge(CplxF* x, int n, int limit, const CplxF* twiddle, float scale) {
    const __m256 s = _mm256_set1_ps(scale);
    int k = 1;
    for (; k + 7 < limit; k += 8) {
        const Split8 low = loadEight(x + k);                   // c, d
        const Split8 high = loadEightReversed(x + n - k - 7);  // e, f
        const Split8 w = loadEight(twiddle + k);               // g, h
        const __m256 cMinusE = _mm256_sub_ps(low.re, high.re);
        const __m256 dPlusF = _mm256_add_ps(low.im, high.im);
        const __m256 dMinusF = _mm256_sub_ps(low.im, high.im);
        const __m256 l = _mm256_sub_ps(_mm256_mul_ps(cMinusE, w.re), _mm256_mul_ps(dPlusF, w.im));
        const __m256 g = _mm256_add_ps(_mm256_mul_ps(dPlusF, w.re), _mm256_mul_ps(cMinusE, w.im));
        storeEight(x + k, {_mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(low.re, high.re), g), s),
                           _mm256_mul_ps(_mm256_add_ps(dMinusF, l), s)});
        storeEightReversed(x + n - k - 7,
                           {_mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(g, low.re), high.re), s),
                            _mm256_mul_ps(_mm256_sub_ps(l, dMinusF), s)});
    }
    return k;
}

}  // namespace transform_avx2

#else  // a build without AVX2 code generation: the forms are never chosen

namespace transform_avx2 {

const bool kAvx2FormsBuilt = false;
void difStage(CplxF*, int, int, const CplxF*, bool) {}
void composite(CplxF*, const CplxF*, int, const CplxF*, const PfaTables&, bool) {}
int realForwardSplit(CplxF*, int, int, const CplxF*) {
    return 1;
}
int realInverseMerge(CplxF*, int, int, const CplxF*, float) {
    return 1;
}

}  // namespace transform_avx2

#endif
