#pragma once

// The signal half's playout loop: once per 10 ms pull it reports its sample
// buffer to the control half, runs the control step, decodes the payloads the
// instruction block carries, runs the operation it names and delivers exactly
// callSamples samples.
//
// Decoder contract: a decode function writes at most kMaxDecodedSamples
// samples per call.

#include "jitterbuffer/records/EngineRecords.h"

// 0 or a negative warning (a concealed decoder or comfort-noise error) with
// callSamples written; a negative error without output for a control-step
// failure or a faulty instruction.
int WebRtcNetEQ_RecOutInternal(EngineInst* engine, int16_t* output, int16_t* outputLength,
                               int16_t noiseOnly, int32_t syncFlag);
// 0, -5009 for an unsupported rate, or the OR of the comfort-noise and detector initialisations.
int JbSignalInit(SignalInst* inst, uint16_t sampleRate);
int JbCallControl(EngineInst* engine, uint16_t* workArea);
int JbVadInit(VadHooks* hooks, int sampleRate);
int JbVadSetMode(VadHooks* hooks, int mode);
