#pragma once

#include <cstdint>

// The modulated lapped transform of G.722.1 in the standard's fixed point:
// windowing with the previous frame, type-IV DCT (a butterfly cascade down to
// ten-point cores, then rotation stages back up), and the inverse with its
// windowed overlap-add. Lengths are 320 (16 kHz) or 640 (32 kHz, Annex C).
//
// The SSE2 forms compute the same integer arithmetic eight 16-bit lanes at a
// time and give bit-identical results; the window and rotation tables keep
// every multiply-accumulate inside 32 bits (see Transform.cpp), which is what
// lets the vector forms skip the intermediate saturation checks.
namespace g7221 {

constexpr int kMaxFrameLength = 640;

// Windows history (the previous n samples) against newSamples (n) into out
// (n values, rounded); then copies newSamples into history.
void analysisWindow(const int16_t* newSamples, int16_t* history, int16_t* out, int n);
void analysisWindowSse2(const int16_t* newSamples, int16_t* history, int16_t* out, int n);

// Forward DCT-IV. For n = 320 the standard's bias offsets are first added to
// input in place (saturating); input is otherwise left as it was.
void dct4Analysis(int16_t* input, int16_t* output, int n);

// Inverse DCT-IV (dithered first butterfly stage; for n = 320 the output
// bias). useSse2 picks the vector form of the butterfly and rotation stages.
void dct4Synthesis(const int16_t* input, int16_t* output, int n, bool useSse2);

// Windows the inverse transform's n samples against the n / 2 old samples,
// overlap-adds them into out (n samples) and keeps the new second half as
// the next old samples.
void synthesisWindow(const int16_t* newSamples, int16_t* oldSamples, int16_t* out, int n);

// Whether this processor runs the SSE2 forms (decided once, from CPUInfo).
bool sse2Available();

}  // namespace g7221
