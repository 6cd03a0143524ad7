#pragma once

// Straight-line DFTs of the small lengths the prime-factor core and the
// decimation-in-frequency stage need (2, 3, 4, 5, 8, 12, 16). Inverse selects
// the e^(+j...) kernel; neither direction scales. Each reads all its inputs
// before it writes an output, so out may equal in.

#include "echocanceller/transform/Complex.h"

namespace small_dft {

// Multiplication by -j (forward) or +j (inverse).
template <bool Inverse>
inline CplxF RotQuarter(CplxF z) {
    return Inverse ? CplxF{-z.im, z.re} : CplxF{z.im, -z.re};
}

template <bool Inverse>
inline void Dft2(CplxF* y, const CplxF* a) {
    const CplxF a0 = a[0], a1 = a[1];
    y[0] = a0 + a1;
    y[1] = a0 - a1;
}

template <bool Inverse>
inline void Dft3(CplxF& y0, CplxF& y1, CplxF& y2, CplxF a, CplxF b, CplxF c) {
    const CplxF s = b + c;
    const CplxF t = a + (-0.5f) * s;  // S - 1.5 (b + c)
    const CplxF u = RotQuarter<Inverse>(0.8660254f * (b - c));
    y0 = a + s;
    y1 = t + u;
    y2 = t - u;
}

template <bool Inverse>
inline void Dft4(CplxF* y, const CplxF* a) {
    const CplxF t0 = a[0] + a[2], t1 = a[0] - a[2];
    const CplxF t2 = a[1] + a[3], t3 = RotQuarter<Inverse>(a[1] - a[3]);
    y[0] = t0 + t2;
    y[2] = t0 - t2;
    y[1] = t1 + t3;
    y[3] = t1 - t3;
}

// Winograd's five-point module: 17 complex additions, 5 real multiplications.
template <bool Inverse>
inline void Dft5(CplxF* y, const CplxF* x) {
    constexpr float c1 = -1.25f, c2 = 0.559017f, c3 = 0.95105654f, c4 = 1.5388418f, c5 = 0.36327127f;
    const CplxF s1 = x[1] + x[4], s2 = x[1] - x[4], s3 = x[3] + x[2], s4 = x[3] - x[2];
    const CplxF s5 = s1 + s3, s6 = s1 - s3, s7 = s2 + s4;
    const CplxF X0 = x[0] + s5;
    const CplxF m1 = c1 * s5, m2 = c2 * s6;
    const CplxF m3 = RotQuarter<Inverse>(c3 * s7);
    const CplxF m4 = RotQuarter<Inverse>(c4 * s4);
    const CplxF m5 = RotQuarter<!Inverse>(c5 * s2);
    const CplxF s9 = X0 + m1, s10 = s9 + m2, s11 = s9 - m2, s12 = m3 - m4, s13 = m3 + m5;
    y[0] = X0;
    y[1] = s10 + s12;
    y[2] = s11 + s13;
    y[3] = s11 - s13;
    y[4] = s10 - s12;
}

template <bool Inverse>
inline void Dft8(CplxF* y, const CplxF* a) {
    constexpr float c = 0.70710677f;
    const CplxF even[4] = {a[0], a[2], a[4], a[6]}, odd[4] = {a[1], a[3], a[5], a[7]};
    CplxF e[4], o[4];
    Dft4<Inverse>(e, even);
    Dft4<Inverse>(o, odd);
    const float s = Inverse ? c : -c;
    const CplxF w1 = CplxF{c, s} * o[1];
    const CplxF w2 = RotQuarter<Inverse>(o[2]);
    const CplxF w3 = CplxF{-c, s} * o[3];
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
template <bool Inverse>
inline void Dft12(CplxF* y, const CplxF* a) {
    CplxF f[3][4];
    for (int n1 = 0; n1 < 3; ++n1) {
        const CplxF in[4] = {a[(4 * n1) % 12], a[(4 * n1 + 3) % 12], a[(4 * n1 + 6) % 12], a[(4 * n1 + 9) % 12]};
        Dft4<Inverse>(f[n1], in);
    }
    CplxF out[12];
    for (int k2 = 0; k2 < 4; ++k2) {
        CplxF y0, y1, y2;
        Dft3<Inverse>(y0, y1, y2, f[0][k2], f[1][k2], f[2][k2]);
        out[(9 * k2) % 12] = y0;
        out[(4 + 9 * k2) % 12] = y1;
        out[(8 + 9 * k2) % 12] = y2;
    }
    for (int k = 0; k < 12; ++k) y[k] = out[k];
}

// Four-point by four-point with the internal rotations by multiples of pi/8.
template <bool Inverse>
inline void Dft16(CplxF* y, const CplxF* a) {
    constexpr float c8 = 0.9238795f, s8 = 0.38268343f, r2 = 0.70710677f;
    // e^(-j 2 pi e / 16) for e = 0..9, as (cos, -sin).
    constexpr float kCos[10] = {1.0f, c8, r2, s8, 0.0f, -s8, -r2, -c8, -1.0f, -c8};
    constexpr float kSin[10] = {0.0f, s8, r2, c8, 1.0f, c8, r2, s8, 0.0f, -s8};
    CplxF f[4][4];
    for (int m = 0; m < 4; ++m) {
        const CplxF in[4] = {a[m], a[m + 4], a[m + 8], a[m + 12]};
        Dft4<Inverse>(f[m], in);
    }
    for (int m = 1; m < 4; ++m)
        for (int k1 = 1; k1 < 4; ++k1) {
            const int e = m * k1;
            const CplxF w{kCos[e], Inverse ? kSin[e] : -kSin[e]};
            f[m][k1] = f[m][k1] * w;
        }
    CplxF out[16];
    for (int k1 = 0; k1 < 4; ++k1) {
        const CplxF in[4] = {f[0][k1], f[1][k1], f[2][k1], f[3][k1]};
        CplxF z[4];
        Dft4<Inverse>(z, in);
        for (int k2 = 0; k2 < 4; ++k2) out[k1 + 4 * k2] = z[k2];
    }
    for (int k = 0; k < 16; ++k) y[k] = out[k];
}

template <int R, bool Inverse>
inline void Dft(CplxF* y, const CplxF* a) {
    if constexpr (R == 2) Dft2<Inverse>(y, a);
    else if constexpr (R == 4) Dft4<Inverse>(y, a);
    else if constexpr (R == 5) Dft5<Inverse>(y, a);
    else if constexpr (R == 8) Dft8<Inverse>(y, a);
    else if constexpr (R == 12) Dft12<Inverse>(y, a);
    else if constexpr (R == 16) Dft16<Inverse>(y, a);
    else static_assert(R == 2, "unsupported length");
}

}  // namespace small_dft
