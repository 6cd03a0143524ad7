#pragma once

#include <vector>

#include "echocanceller/transform/Complex.h"

// One decimation-in-frequency stage of radix R (2, 4, 8, 12 or 16) over R*N
// complex points: afterwards block k (x[k*N .. k*N + N - 1]) holds the
// sequence whose N-point DFT gives outputs k, k + R, k + 2R, ... of the whole
// transform. Twiddles are tabulated at construction; no scaling. Radix 1
// keeps no table; any other radix is a programming error (assertion).
class C_DIF_Radix2N {
public:
    C_DIF_Radix2N(int radix, int stride);

    int Radix() const { return radix_; }
    int Stride() const { return n_; }

    // In place on radix * stride values.
    void DifForward(CplxF* x) const;
    void DifInverse(CplxF* x) const;

    const std::vector<CplxF>& Twiddle() const { return twiddle_; }
    // The twiddles by multiplier (see twiddleByK_); empty for radices 1 and 2.
    const std::vector<CplxF>& TwiddleByK() const { return twiddleByK_; }

    // The SSE2 form (two butterflies at a time) is on when the processor has
    // SSE2, the AVX2 form (four at a time, radices 4 to 16) when it has AVX2;
    // the fastest form that is on runs. Off for both selects the plain form
    // (results equal within float rounding).
    void UseSse2(bool on);
    bool UsesSse2() const { return sse2_; }
    void UseAvx2(bool on);
    bool UsesAvx2() const { return avx2_; }

private:
    template <int R, bool Inverse>
    void run(CplxF* x) const;
    template <int R, bool Inverse>
    void runSse2(CplxF* x) const;
    template <bool Inverse>
    void dispatch(CplxF* x) const;

    std::vector<CplxF> twiddle_;
    // For the AVX2 form: row k - 1 holds twiddle_[i k] for i = 0 .. n - 1,
    // so that four neighbouring butterflies read theirs at once.
    std::vector<CplxF> twiddleByK_;
    int n_;
    int radix_;
    bool sse2_ = false;
    bool avx2_ = false;
};
