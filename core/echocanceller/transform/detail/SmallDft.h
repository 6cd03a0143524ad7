#pragma once

// Straight-line DFTs of the small lengths the prime-factor core and the
// decimation-in-frequency stage need (2, 3, 4, 5, 8, 12, 16). Inverse selects
// the e^(+j...) kernel; neither direction scales. Each reads all its inputs
// before it writes an output, so out may equal in.
//
// The value type T is one complex value (CplxF) or, for the SSE2 form, a pair
// of complex values that are transformed side by side (Cplx2, SimdCplx2.h);
// both forms perform the same float operations in the same order.

#include "echocanceller/transform/Complex.h"

namespace small_dft {

// Multiplication by -j (forward) or +j (inverse).
template <bool Inverse>
inline CplxF RotQuarter(CplxF z) {
    return Inverse ? CplxF{-z.im, z.re} : CplxF{z.im, -z.re};
}

// Multiplication by the constant re + j im.
inline CplxF MulConst(CplxF z, float re, float im) {
    return {z.re * re - z.im * im, z.re * im + z.im * re};
}

template <bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft2(T* y, const T* a) {
    const T a0 = a[0], a1 = a[1];
    y[0] = a0 + a1;
    y[1] = a0 - a1;
}

template <bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft3(T& y0, T& y1, T& y2, T a, T b, T c) {
    const T s = b + c;
    const T t = a + (-0.5f) * s;  // S - 1.5 (b + c)
    const T u = RotQuarter<Inverse>(0.8660254f * (b - c));
    y0 = a + s;
    y1 = t + u;
    y2 = t - u;
}

template <bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft4(T* y, const T* a) {
    const T t0 = a[0] + a[2], t1 = a[0] - a[2];
    const T t2 = a[1] + a[3], t3 = RotQuarter<Inverse>(a[1] - a[3]);
    y[0] = t0 + t2;
    y[2] = t0 - t2;
    y[1] = t1 + t3;
    y[3] = t1 - t3;
}

// Winograd's five-point module: 17 complex additions, 5 real multiplications.
template <bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft5(T* y, const T* x) {
    constexpr float c1 = -1.25f, c2 = 0.559017f, c3 = 0.95105654f, c4 = 1.5388418f,
                    c5 = 0.36327127f;
    const T s1 = x[1] + x[4], s2 = x[1] - x[4], s3 = x[3] + x[2], s4 = x[3] - x[2];
    const T s5 = s1 + s3, s6 = s1 - s3, s7 = s2 + s4;
    const T X0 = x[0] + s5;
    const T m1 = c1 * s5, m2 = c2 * s6;
    const T m3 = RotQuarter<Inverse>(c3 * s7);
    const T m4 = RotQuarter<Inverse>(c4 * s4);
    const T m5 = RotQuarter<!Inverse>(c5 * s2);
    const T s9 = X0 + m1, s10 = s9 + m2, s11 = s9 - m2, s12 = m3 - m4, s13 = m3 + m5;
    y[0] = X0;
    y[1] = s10 + s12;
    y[2] = s11 + s13;
    y[3] = s11 - s13;
    y[4] = s10 - s12;
}

template <bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft8(T* y, const T* a) {
    constexpr float c = 0.70710677f;
    constexpr float s = Inverse ? c : -c;
    const T even[4] = {a[0], a[2], a[4], a[6]}, odd[4] = {a[1], a[3], a[5], a[7]};
    T e[4], o[4];
    Dft4<Inverse>(e, even);
    Dft4<Inverse>(o, odd);
    const T w1 = MulConst(o[1], c, s);
    const T w2 = RotQuarter<Inverse>(o[2]);
    const T w3 = MulConst(o[3], -c, s);
    y[0] = e[0] + o[0];
    y[4] = e[0] - o[0];
    y[1] = e[1] + w1;
    y[5] = e[1] - w1;
    y[2] = e[2] + w2;
    y[6] = e[2] - w2;
    y[3] = e[3] + w3;
    y[7] = e[3] - w3;
}

// Three-point by four-point without twiddles (Good-Thomas): input n = 4 n1 + 3 n2,
// output k = 4 k1 + 9 k2 (mod 12).
template <bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft12(T* y, const T* a) {
    T f0[4], f1[4], f2[4];
    {
        const T in0[4] = {a[0], a[3], a[6], a[9]};
        const T in1[4] = {a[4], a[7], a[10], a[1]};
        const T in2[4] = {a[8], a[11], a[2], a[5]};
        Dft4<Inverse>(f0, in0);
        Dft4<Inverse>(f1, in1);
        Dft4<Inverse>(f2, in2);
    }
    T y0, y1, y2, y3, y4, y5, y6, y7, y8, y9, y10, y11;
    Dft3<Inverse>(y0, y4, y8, f0[0], f1[0], f2[0]);
    Dft3<Inverse>(y9, y1, y5, f0[1], f1[1], f2[1]);
    Dft3<Inverse>(y6, y10, y2, f0[2], f1[2], f2[2]);
    Dft3<Inverse>(y3, y7, y11, f0[3], f1[3], f2[3]);
    y[0] = y0;
    y[1] = y1;
    y[2] = y2;
    y[3] = y3;
    y[4] = y4;
    y[5] = y5;
    y[6] = y6;
    y[7] = y7;
    y[8] = y8;
    y[9] = y9;
    y[10] = y10;
    y[11] = y11;
}

// Four-point by four-point with the internal rotations by multiples of pi/8.
template <bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft16(T* y, const T* a) {
    constexpr float c8 = 0.9238795f, s8 = 0.38268343f, r2 = 0.70710677f;
    constexpr float sg = Inverse ? 1.0f : -1.0f;  // sign of the imaginary part of the rotations
    T f0[4], f1[4], f2[4], f3[4];
    {
        const T in0[4] = {a[0], a[4], a[8], a[12]};
        const T in1[4] = {a[1], a[5], a[9], a[13]};
        const T in2[4] = {a[2], a[6], a[10], a[14]};
        const T in3[4] = {a[3], a[7], a[11], a[15]};
        Dft4<Inverse>(f0, in0);
        Dft4<Inverse>(f1, in1);
        Dft4<Inverse>(f2, in2);
        Dft4<Inverse>(f3, in3);
    }
    // e^(-+j 2 pi e / 16) for the exponents e = m * k1.
    f1[1] = MulConst(f1[1], c8, sg * s8);
    f1[2] = MulConst(f1[2], r2, sg * r2);
    f1[3] = MulConst(f1[3], s8, sg * c8);
    f2[1] = MulConst(f2[1], r2, sg * r2);
    f2[2] = RotQuarter<Inverse>(f2[2]);
    f2[3] = MulConst(f2[3], -r2, sg * r2);
    f3[1] = MulConst(f3[1], s8, sg * c8);
    f3[2] = MulConst(f3[2], -r2, sg * r2);
    f3[3] = MulConst(f3[3], -c8, -sg * s8);
    for (int k1 = 0; k1 < 4; ++k1) {
        const T in[4] = {f0[k1], f1[k1], f2[k1], f3[k1]};
        T z[4];
        Dft4<Inverse>(z, in);
        y[k1] = z[0];
        y[k1 + 4] = z[1];
        y[k1 + 8] = z[2];
        y[k1 + 12] = z[3];
    }
}

template <int R, bool Inverse, typename T>
[[gnu::always_inline]] inline void Dft(T* y, const T* a) {
    if constexpr (R == 2)
        Dft2<Inverse>(y, a);
    else if constexpr (R == 4)
        Dft4<Inverse>(y, a);
    else if constexpr (R == 5)
        Dft5<Inverse>(y, a);
    else if constexpr (R == 8)
        Dft8<Inverse>(y, a);
    else if constexpr (R == 12)
        Dft12<Inverse>(y, a);
    else if constexpr (R == 16)
        Dft16<Inverse>(y, a);
    else
        static_assert(R == 2, "unsupported length");
}

}  // namespace small_dft
