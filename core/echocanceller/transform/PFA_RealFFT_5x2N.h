#pragma once

#include <vector>

#include "echocanceller/transform/PFA_FFT_5x2N.h"

// Transforms of real signals of 2N samples through one complex N-point
// transform (N = FFT_Size). A packed spectrum has N slots: slot 0 holds the
// two real bins (X[0], X[N]), slot k = 1..N-1 holds X[k].
class C_PFA_RealFFT_5x2N : public C_PFA_FFT_5x2N {
public:
    C_PFA_RealFFT_5x2N(int n, int pfaFftSize);

    // Unnormalised forward transform of 2N samples into N slots; for composite
    // sizes the samples are used as work space.
    void RealDFFT(CplxF* spectrum, float* samples) const;
    // The exact inverse (1/(2N)); the spectrum is rewritten and used as work space.
    void RealIFFT(float* samples, CplxF* spectrum) const;

private:
    int n_;
    std::vector<CplxF> twiddle_;
    float scale_;
};

// Unnormalised inverse transform of a real, even spectrum of N values into 2N
// samples: y[n] = S[0] + 2 sum_k S[k] cos(pi k n / N). The input is kept; one
// caller at a time (the object's scratch is the work space).
class C_PFA_EvenIFFT_5x2N : public C_PFA_FFT_5x2N {
public:
    C_PFA_EvenIFFT_5x2N(int n, int pfaFftSize);

    void EvenIFFT(float* samples, const float* values);

private:
    int n_;
    std::vector<CplxF> scratch_;
    std::vector<CplxF> twiddle_;
};
