#pragma once

// The signal operations of the jitter-buffer engine: loss concealment and the
// background-noise estimate, time compression and stretching with their pitch
// tools, merge and normal playout, comfort-noise playout, and the DTMF event
// buffer and tone generator. They work on the signal half's records
// (SignalInst, records/EngineRecords.h) and the control half's ToneEventBuf.
//
// Scratch: every operation that takes `scratch` needs at least the number of
// 16-bit words named below, 4-byte aligned, not overlapping its input or its
// output. Its content on entry does not matter.

#include "jitterbuffer/records/EngineRecords.h"

#include <cstdint>

// ---- scratch sizes ---------------------------------------------------------

inline constexpr int kJbExpandScratchLen = 3900;
inline constexpr int kJbTimeScaleScratchLen = 400;
inline constexpr int kJbNoiseUpdateScratchLen = 700;
inline constexpr int kJbMergeScratchLen = 3800 + kJbExpandScratchLen;
inline constexpr int kJbNormalScratchLen = 768 + kJbExpandScratchLen;
// JbExpandCorrelation writes 54 16-bit values (51 are searched).
inline constexpr int kJbExpandCorrLen = 54;

// ---- the random table of concealment ----------------------------------------

inline constexpr int kJbNoiseTableLength = 256;
extern const int16_t kJbNoiseTable[kJbNoiseTableLength];

// ---- pitch tools and cross-fade (time compression and stretching) ------------

// Decimates to 4 kHz with the rate's filter: 0, or -1 (unsupported rate or the
// library refused the lengths).
int JbDownsampleTo4k(const int16_t* in, int length, uint16_t sampleRate, int16_t* out,
                     int outLength, int16_t compensateDelay);
// Finds `peaks` peaks; data[length] must be readable (it may be read as the
// value just past the range). Positions are at the full rate. Zeroes the
// neighbourhood of each peak found. Returns 0.
int JbPeakDetect(int16_t* data, int length, int peaks, int16_t fsMult, int16_t* positions,
                 int16_t* values);
// Fit through y[0], y[1] (the peak), y[2]; position in (4 kHz index) and out
// (full rate). Returns 0.
int JbParabolicFit(const int16_t* y, int16_t* position, int16_t* value, int16_t fsMult);
// Lag of the smallest sum of |data[i] - data[i - lag]|, i < length; -1 for an
// empty range. data must be readable from data - highLag.
int JbMinDistortion(const int16_t* data, int lowLag, int highLag, int length, int32_t* distortion);
// out[i] = (w first[i] + (16384 - w) second[i] + 8192) >> 14, w falling by step.
void JbCrossfade(int16_t* out, const int16_t* first, const int16_t* second, int16_t* weight,
                 int16_t step, int count);

// Removes one pitch period: 0, -1000 (input shorter than 239 x FSMULT or the
// decimation failed: output = input, mode kModeAccelerateFailed) or -1007.
int JbAccelerate(SignalInst* inst, int16_t* scratch, const int16_t* in, int inLength, int16_t* out,
                 int* outLength, int16_t noiseOnly);
// Inserts one pitch period after the first oldLength (already played) samples.
// out must hold inLength + 120 x FSMULT samples.
int JbPreemptiveExpand(SignalInst* inst, int16_t* scratch, const int16_t* in, int inLength,
                       int oldLength, int16_t* out, int* outLength, int16_t noiseOnly);

// ---- loss concealment and background noise ----------------------------------

// One pitch period of concealment (or, noise only, *length samples of
// background noise: at most 750, 120 x FSMULT when *length <= 0). out must
// hold 750 samples. 0, or -1007 for missing or inconsistent master/slave data.
int WebRtcNetEQ_Expand(SignalInst* inst, int16_t* scratch, int16_t* out, int* length,
                       int16_t noiseOnly);
// count samples of background noise (any count; 750 per expand call).
int JbNoiseOnly(SignalInst* inst, int16_t* scratch, int16_t* out, int count);
// The 4 kHz correlation of the pitch search over the last samples of `history`
// (historyLength >= 124 x decimation factor): corr gets kJbExpandCorrLen
// values, *scale the scaling; returns 51.
int JbExpandCorrelation(SignalInst* inst, int16_t* scratch, const int16_t* history,
                        int historyLength, int16_t* corr, int16_t* scale);
// Updates the background-noise estimate from the last 256 samples of the history.
void JbUpdateNoise(SignalInst* inst, int16_t* scratch);
void JbMuteRamp(int16_t* samples, int16_t slope, int count);
void JbUnmuteRamp(const int16_t* in, int16_t* gain, int16_t* out, int16_t slope, int count);
void JbRandomVector(uint32_t* position, int16_t* out, int count, int16_t step);

// ---- merge and normal playout ---------------------------------------------------

// Plays decoded samples (out may equal decoded): length, or -1 for a negative length.
int JbNormal(SignalInst* inst, int16_t* scratch, int16_t* decoded, int length, int16_t* out,
             int* outLength);
// Joins decoded samples to the concealment before them; rewrites the unplayed
// samples of sampleBuf (at most 1260 are kept) and writes what follows them to
// out (at most 2048 + length samples; out must not overlap decoded). 0, or -1007.
int JbMerge(SignalInst* inst, int16_t* scratch, int16_t* decoded, int length, int16_t* out,
            int* outLength);

// ---- comfort noise and DTMF ------------------------------------------------------

// count comfort-noise samples (count <= 640): 0, -1000 (unsupported rate) or
// the negated comfort-noise error.
int JbPlayCng(SignalInst* inst, int16_t* out, int count);

// Samples written; count -1 means one 10 ms frame. -6001 bad event, volume or
// count; -6003 unsupported rate.
int JbToneGenerate(ToneGenInst* state, int16_t event, int16_t volume, int16_t* out,
                   uint16_t sampleRate, int count);
int JbToneBufInit(ToneEventBuf* buf, uint16_t sampleRate, int16_t maxDeviation);
// RFC 4733 payload of 4 bytes: 0 or -6002.
int JbToneBufInsert(ToneEventBuf* buf, const uint8_t* payload, int length, uint32_t timestamp);
// Samples of tone to play in the frame starting at `now` (the frame length) or 0.
int JbToneBufQuery(ToneEventBuf* buf, int16_t* event, int16_t* volume, uint32_t now);
int JbToneBufRemove(ToneEventBuf* buf);
