#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

// Objective measures of how close a processed signal is to its reference,
// for the tests of concealment, time stretching and echo cancellation. Both
// signals are 16-bit mono at the same rate and already aligned (see
// alignmentLag).

// In-place radix-2 FFT of a power-of-two length: forward with e^(-j...),
// inverse with e^(+j...) scaled by 1/N.
void complexFft(std::vector<std::complex<double>>& data, bool inverse);

// Log-spectral distance over chosen frames, in dB.
//
// Each frame (frameLength samples starting at one of frameStarts, in both
// signals) is Hann-windowed and zero-padded to the next power of two N; its
// power spectrum P(k) = |X(k)|^2 is taken over the bins k = 0..N/2. Then
//
//   LSD(frame) = sqrt( 1/(N/2+1) * sum_k ( 10 log10 Pr(k) - 10 log10 Pt(k) )^2 )
//
// and the result is the mean of LSD over the frames. The measure is meant
// for speech: powers are floored at 60 dB below the loudest bin of the
// chosen reference frames (and at least 1.0, one sample step spread over the
// window), so that inaudible noise against digital silence does not count
// as tens of decibels, and frames whose reference energy lies more than
// 50 dB below the loudest chosen frame's are left out as silence.
// Reference: A. H. Gray and J. D. Markel, "Distance measures for speech
// processing", IEEE Trans. ASSP 24(5), 1976, the rms log spectral measure
// d2. Frames that do not fit in both signals are left out as well; with no
// frame left the result is -1.
double logSpectralDistanceDb(const std::vector<int16_t>& reference,
                             const std::vector<int16_t>& test, const std::vector<int>& frameStarts,
                             int frameLength);

// Bark-band spectral distortion over a whole signal, in dB.
//
// Both signals are cut into frames of 20 ms with 50 % overlap (Hann window,
// zero-padded to a power of two); each frame's power spectrum is summed into
// critical bands one Bark wide, with the Bark scale of H. Traunmueller,
// "Analytical expressions for the tonotopic sensory scale", JASA 88(1), 1990:
//
//   z(f) = 26.81 f / (1960 + f) - 0.53
//
// (bands from 0 Bark up to the Nyquist frequency). Band levels are
// L(b) = 10 log10 of the band power, floored at 1.0 per bin in the band. The
// distortion is the root-mean-square level difference over every band of
// every frame whose reference frame is not silent (its energy above
// -60 dB of the loudest frame):
//
//   BSD = sqrt( mean_{frames, bands} ( Lr(b) - Lt(b) )^2 )
//
// This is the Bark spectral distortion of S. Wang, A. Sekey and A. Gersho,
// "An objective measure for predicting subjective quality of speech coders",
// IEEE JSAC 10(5), 1992, with band levels in dB in place of their loudness
// in sones and without their normalisation by the reference's own power,
// so that a plain gain of g dB reads as g dB. Signals shorter than one frame
// give -1. Only the shorter length of the two is compared.
double barkSpectralDistortionDb(const std::vector<int16_t>& reference,
                                const std::vector<int16_t>& test, int sampleRate);

// The lag (in samples, minLag..maxLag) by which test is delayed against
// reference: the maximum of the cross-correlation
// sum_n reference[n] * test[n + lag], computed with an FFT. A test that
// leads its reference gives a negative lag when minLag allows it.
int alignmentLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                 int minLag, int maxLag);

// test moved by lag (dropping its first lag samples, or prefixing -lag
// zeros) and cut or zero-padded to length.
std::vector<int16_t> shifted(const std::vector<int16_t>& test, int lag, size_t length);

// The mean power of signal between loHz and hiHz in dB (10 log10 of the
// mean power per bin of Hann-windowed 20 ms frames with 50 % overlap,
// Welch's method): compares levels in bands, so that the spectral tilt of a
// noise (low band minus high band) can be checked. -200 without a frame.
double bandLevelDb(const std::vector<int16_t>& signal, int sampleRate, double loHz, double hiHz);

// The level in dB of the signal's RMS against full scale (32768); -200 for
// silence.
double rmsLevelDb(const std::vector<int16_t>& signal);

// test aligned on reference piece by piece, for outputs whose delay changes
// (a jitter buffer that stretches or compresses): for each segment of
// segmentLength samples of reference, the lag within searchRadius of the
// previous segment's (the first starts from initialLag) that maximises the
// normalised cross-correlation. When the best coefficient there stays below
// 0.5 the piece is looked for within wideRadius, where only a coefficient of
// 0.9 counts (the delay jumped, as when a pause is compressed away); found
// nowhere (concealed audio), or when the reference is silent, the segment
// keeps the previous lag. The result has reference's length; *lags (optional) gets
// each segment's lag.
std::vector<int16_t> alignedPiecewise(const std::vector<int16_t>& reference,
                                      const std::vector<int16_t>& test, int segmentLength,
                                      int searchRadius, int initialLag,
                                      std::vector<int>* lags = nullptr, int wideRadius = 0);
