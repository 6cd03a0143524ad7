#pragma once

#include "echocanceller/transform/Complex.h"
#include "echocanceller/transform/DIF_Radix2N.h"

// The canceller's complex FFT of FFT_Size = R * L points: a prime-factor
// (Good-Thomas) core of L = 20, 40, 60 or 80 points (a pass of five-point
// modules and a pass of Q = L/5-point modules through index tables, no
// twiddles), preceded for R > 1 by one decimation-in-frequency stage of radix
// R = 2, 4, 8, 12 or 16 whose blocks are scattered straight into natural
// order. Unnormalised both ways. Unsupported sizes are programming errors
// (assertions). The index tables are read-only and shared per core length.
//
// For R = 1 the input is kept and out may equal in; for R > 1 the input is
// the work space (overwritten) and out must be another array.
class C_PFA_FFT_5x2N {
public:
    static constexpr int kPfaFftSizeMax = 80;

    C_PFA_FFT_5x2N(int pfaFftSize, int fftSize);

    int FftSize() const { return fftSize_; }
    int PfaFftSize() const { return pfaFftSize_; }

    void PFA_DFFT(CplxF* out, CplxF* in) const;
    void PFA_IFFT(CplxF* out, CplxF* in) const;

    // The SSE2 form (two blocks of the composite sizes at a time) is on when
    // the processor has SSE2, the AVX2 form (four blocks at a time, for
    // radices 4 to 16) when it has AVX2, chosen at run time; the fastest form
    // that is on runs. Off for both selects the plain form. All forms give the
    // same results within float rounding.
    void UseSse2(bool on);
    bool UsesSse2() const { return sse2_; }
    void UseAvx2(bool on);
    bool UsesAvx2() const { return avx2_; }

private:
    template <bool Inverse>
    void transform(CplxF* out, CplxF* in) const;
    template <int Q, bool Inverse>
    void composite(CplxF* out, CplxF* in) const;
    template <int Q, bool Inverse>
    void compositeSse2(CplxF* out, CplxF* in) const;

    int pfaFftSize_;
    int fftSize_;
    int q_;
    const int* scrambleInQ_;
    const int* scrambleIn5_;
    const int* scrambleOutQ_;
    const int* scrambleOut5_;
    int scrambleOutQR_[kPfaFftSizeMax];
    C_DIF_Radix2N dif_;
    bool sse2_;
    bool avx2_;
};
