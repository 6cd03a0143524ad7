#include "echocanceller/transform/PFA_RealFFT_5x2N.h"

#include <cmath>

#include "echocanceller/transform/detail/TransformAvx2.h"

namespace {

std::vector<CplxF> realFftTwiddles(int n) {
    std::vector<CplxF> table(static_cast<size_t>(n / 2));
    for (int k = 0; k < n / 2; ++k) {
        const float angle = static_cast<float>(k) * 3.1415927f / static_cast<float>(n);
        table[static_cast<size_t>(k)] = CplxF{std::cos(angle), std::sin(angle)};
    }
    return table;
}

}  // namespace

C_PFA_RealFFT_5x2N::C_PFA_RealFFT_5x2N(int n, int pfaFftSize)
    : C_PFA_FFT_5x2N(pfaFftSize, n),
      n_(n),
      twiddle_(realFftTwiddles(n)),
      scale_(0.5f / static_cast<float>(n)) {}

void C_PFA_RealFFT_5x2N::RealDFFT(CplxF* spectrum, float* samples) const {
    const int n = n_;
    PFA_DFFT(spectrum, reinterpret_cast<CplxF*>(samples));
    CplxF* z = spectrum;
    const int first =
        UsesAvx2() ? transform_avx2::realForwardSplit(z, n, n / 2, twiddle_.data()) : 1;
    for (int k = first; k < n / 2; ++k) {
        const float b = z[k].re, c = z[k].im, d = z[n - k].re, e = z[n - k].im;
        const float f = twiddle_[static_cast<size_t>(k)].re,
                    g = twiddle_[static_cast<size_t>(k)].im;
        const float h = (c + e) * 0.5f, l = (b - d) * 0.5f;
        const float m = h * g + l * f, p = (b + d) * 0.5f, q = f * h - l * g;
        const float r = (c - e) * 0.5f;
        z[k] = CplxF{p + q, r - m};
        z[n - k] = CplxF{p - q, -r - m};
    }
    const float re0 = z[0].re, im0 = z[0].im;
    z[0] = CplxF{re0 + im0, re0 - im0};
    if (n >= 2) z[n / 2].im = -z[n / 2].im;
}

void C_PFA_RealFFT_5x2N::RealIFFT(float* samples, CplxF* spectrum) const {
    const int n = n_;
    const float s = scale_;
    CplxF* x = spectrum;
    const int first =
        UsesAvx2() ? transform_avx2::realInverseMerge(x, n, n / 2, twiddle_.data(), s) : 1;
    for (int k = first; k < n / 2; ++k) {
        const float c = x[k].re, d = x[k].im, e = x[n - k].re, f = x[n - k].im;
        const float g = twiddle_[static_cast<size_t>(k)].re,
                    h = twiddle_[static_cast<size_t>(k)].im;
        const float l = (c - e) * g - (d + f) * h;
        const float G = (d + f) * g + (c - e) * h;
        x[k] = CplxF{(c + e - G) * s, (d - f + l) * s};
        x[n - k] = CplxF{(G + c + e) * s, (l - (d - f)) * s};
    }
    const float dc = x[0].re, nyquist = x[0].im;
    x[0] = CplxF{(dc + nyquist) * s, (dc - nyquist) * s};
    if (n >= 2) x[n / 2] = CplxF{x[n / 2].re * 2.0f * s, -x[n / 2].im * 2.0f * s};
    PFA_IFFT(reinterpret_cast<CplxF*>(samples), x);
}

C_PFA_EvenIFFT_5x2N::C_PFA_EvenIFFT_5x2N(int n, int pfaFftSize)
    : C_PFA_FFT_5x2N(pfaFftSize, n),
      n_(n),
      scratch_(static_cast<size_t>(n)),
      twiddle_(realFftTwiddles(n)) {}

void C_PFA_EvenIFFT_5x2N::EvenIFFT(float* samples, const float* values) {
    const int n = n_;
    const float* S = values;
    CplxF* scratch = scratch_.data();
    for (int k = 1; k < n / 2; ++k) {
        const float u = S[k] + S[n - k], v = S[k] - S[n - k];
        const float c = twiddle_[static_cast<size_t>(k)].re,
                    s = twiddle_[static_cast<size_t>(k)].im;
        scratch[k] = CplxF{u - s * v, c * v};
        scratch[n - k] = CplxF{u + s * v, c * v};
    }
    scratch[0] = CplxF{S[0], S[0]};
    scratch[n / 2] = CplxF{2.0f * S[n / 2], 0.0f};
    PFA_IFFT(reinterpret_cast<CplxF*>(samples), scratch);
}
