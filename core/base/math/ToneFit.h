#pragma once

// How well a test tone came through: a sine of a known frequency is fitted to
// received samples by least squares (its sine, cosine and constant parts);
// what the fit explains is the signal, the rest is noise and distortion.

#include <cstddef>
#include <cstdint>

// Fits the tone to n samples: the power it explains (signalSum) and the rest
// (noiseSum), both summed over the samples. False when fewer than one period
// is given or the fit cannot be solved; then nothing counts as explained
// (signalSum 0, noiseSum all the samples' power).
bool fitTone(const int16_t* samples, size_t n, double frequencyHz, int rateHz, double* signalSum,
             double* noiseSum);

// The ratio of the two sums in dB: -100 without signal, 100 without noise.
double powerRatioDb(double signal, double noise);

// The tone's SNR over audio that a jitter buffer has played: time stretching,
// compression and concealment shift the tone's phase, so the tone is fitted
// afresh in every window of windowSamples (a last, shorter window included
// when it holds a period), and the SNR is that of the summed signal and noise
// powers; -100 when no window could be fitted.
double toneSnrDbWindowed(const int16_t* samples, size_t n, double frequencyHz, int rateHz,
                         size_t windowSamples);

// Where a tone has become steady: the start of the first window of
// windowSamples (counted from the first sample) whose own fit is at least
// steadyDb, looked for over at most maxSkip samples. Before a far end's tone
// a loudspeaker may still play what came first (the ringing fading out, the
// jitter buffer's start); a tone that never becomes steady, as a faulty codec
// gives, is measured from maxSkip (or n, when shorter).
size_t steadyToneStart(const int16_t* samples, size_t n, double frequencyHz, int rateHz,
                       size_t windowSamples, double steadyDb, size_t maxSkip);
