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

private:
    template <int R, bool Inverse>
    void run(CplxF* x) const;

    std::vector<CplxF> twiddle_;
    int n_;
    int radix_;
};
