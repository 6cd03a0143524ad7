#pragma once

#include <cstdint>

#include "codec/g7221/detail/Coder.h"

// The 32 kHz G.722.1 Annex C core (frames of 640 samples, 28 regions) in the
// standard's fixed point. Coded frames are bytes, each 16-bit word high byte
// first. The analysis window and the inverse DCT-IV's butterfly and rotation
// stages run in SSE2 when the processor has it (decided once from CPUInfo);
// the plain and vector forms give identical results.
namespace g7221 {

constexpr int kFrameLength32k = 640;
constexpr int kRegions32k = 28;

// Whether the calls without a useSse2 argument run the SSE2 forms.
bool g7221cSse2Available();

// Windows the 640 new samples against history (then replaced by them) and
// transforms them into 640 coefficients; returns the magnitude shift.
int16_t g7221cAnalyze(const int16_t* newSamples, int16_t* history, int16_t* coefs, int frameLength);
int16_t g7221cAnalyze(const int16_t* newSamples, int16_t* history, int16_t* coefs, int frameLength,
                      bool useSse2);

// Codes the coefficients (modified) into bitsPerFrame / 8 bytes at out.
void g7221cEncode(int bitsPerFrame, int regions, int16_t* coefs, int16_t magShift, uint8_t* out);

// Decodes the frame under reader (or conceals it when lost) into coefs and
// magShift, updating the concealment memory and the seeds. True when the
// frame decoded without error.
bool g7221cDecode(BitReader* reader, int16_t* seeds, int regions, int16_t* coefs, int16_t* magShift,
                  int16_t* oldMagShift, int16_t* oldCoefs, bool lost);

// Inverse transform, magnitude shift and overlap-add into 640 samples.
void g7221cSynthesize(const int16_t* coefs, int16_t* oldSamples, int16_t* out, int frameLength,
                      int16_t magShift);
void g7221cSynthesize(const int16_t* coefs, int16_t* oldSamples, int16_t* out, int frameLength,
                      int16_t magShift, bool useSse2);

}  // namespace g7221
