#pragma once

// The control half's step, run once per 10 ms pull: ages the stored payloads,
// finds the earliest one, decides what the signal half does next and writes
// that decision as an instruction block with the payloads it needs.

#include "jitterbuffer/records/EngineRecords.h"

enum JbDecision : uint16_t {
    kDecideNormal = 0,
    kDecideAccelerate = 1,
    kDecideMerge = 2,
    kDecideExpand = 3,
    kDecideRestart = 4,
    kDecideNoiseWithSid = 5,
    kDecideNoiseWithoutSid = 6,
    kDecideCodecNoise = 7,
    kDecidePreemptive = 8,
    kDecideResetDecoder = 9,
    kDecideToneOnly = 10,
    kDecideAltConceal = 11,
    kDecideAltConcealAdvance = 12,
    kDecideRepeat = 13,
    kDecideRepeatAdvance = 14,
};

// Reads the report through inst->reportBlock and writes the instruction block
// through inst->instrBlock (kWorkAreaLen words); 0 or a negative error.
int JbControlStep(ControlInst* inst);

uint16_t WebRtcNetEQ_BufstatsDecision(LevelCtlInst* inst, int16_t frameSize, int32_t bufferLevel8k,
                                      uint32_t targetTs, uint32_t availableTs, int noPacket,
                                      int cngPacket, int prevMode, int playoutMode, int tsPerPull,
                                      int consecutiveConcealments, int16_t fsMult,
                                      int16_t prevNoiseOnly, int tonePlaying);

void WebRtcNetEQ_StoreWaitingTime(ControlInst* inst, int32_t waitingTime);
int JbControlReset(ControlInst* inst);
int JbSetControlRate(ControlInst* inst, int sampleRate);
void JbResetLossCounters(ControlInst* inst);
void JbClearWaitingTimes(ControlInst* inst);
