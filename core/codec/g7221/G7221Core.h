#pragma once

#include <cstdint>

// The 16 kHz G.722.1 core (frames of 320 samples, 14 regions), built on the
// primitives of G7221Primitives.h. Its state lives in blocks the caller
// allocates (with g7221Malloc) at the sizes below and initialises once; the
// coded frame is bitsPerFrame / 16 words of 16 bits in host byte order, the
// first bit of the frame in the top bit of the first word.
//
// One difference from the standard's reference encoder is deliberate: a
// region loud enough to need scaling down before quantisation is shifted
// right with truncation (the reference rounds), so such regions may code to
// other bits. Decoding is the standard's.
namespace g7221 {

constexpr int kFrameLength16k = 320;
constexpr int kRegions16k = 14;

int g7221EncoderStateSize();  // 1288
int g7221DecoderStateSize();  // 1960

// Zeroes the MLT history.
void g7221EncoderInit(void* state);
// Zeroes the decoder state and sets the four noise seeds to 1.
void g7221DecoderInit(void* state);

// Encodes 320 samples into bitsPerFrame / 16 words at out (host order, may
// be unaligned). 0, or -1 for parameters other than 320 samples, 14 regions
// and a multiple of 16 bits from 320 to 960.
int g7221EncodeFrame(void* state, int bitsPerFrame, int frameLength, int regions,
                     const int16_t* input, uint8_t* out);

// Decodes one frame (ignored when lost) into 320 samples, always written: the
// frame, or the concealment of a lost or damaged one. 0 when the frame
// decoded without error, -1 when it was lost or found damaged (or the
// parameters are wrong; then out is silence).
int g7221DecodeFrame(void* state, bool lost, int bitsPerFrame, int frameLength, int regions,
                     const uint8_t* in, int16_t* out);

}  // namespace g7221
