/*
 * Sets the engine's records to their starting state: the sample history, the links between the two
 * halves and their owner, and the statistics counters. The three clearing routines cover separate
 * groups that together make up the whole of SignalStats.
 */
#include "jitterbuffer/records/EngineRecords.h"

#include <cstring>

int16_t JbFsMult(uint32_t sampleRate) {
    switch (sampleRate) {
        case 16000:
            return 2;
        case 32000:
            return 4;
        case 48000:
            return 6;
        default:
            return 1;
    }
}

// sampleRate and conceal.overlapLength must be set before this call. At 16000 Hz with an overlap
// of 10, bufEnd is 1130 and playPos 1120, so the samples left after the overlap are 0.
void JbFlushHistory(SignalInst* inst) {
    std::memset(inst->sampleBuf, 0, sizeof(inst->sampleBuf));
    inst->bufEnd = kSampleBufUsed8k * JbFsMult(inst->sampleRate);
    inst->playPos = inst->bufEnd - inst->conceal.overlapLength;
}

int JbSignalCommInit(SignalInst* inst, uint16_t* reportBlock, uint16_t* instrBlock,
                     EngineInst* owner) {
    inst->reportBlock = reportBlock;
    inst->instrBlock = instrBlock;
    inst->owner = owner;
    // These are 10 ms at 8000 Hz, whatever sampleRate holds.
    inst->callMs = 10;
    inst->callSamples = 80;
    return 0;
}

int JbControlCommInit(ControlInst* inst, uint16_t* reportBlock, uint16_t* instrBlock,
                      EngineInst* owner) {
    inst->reportBlock = reportBlock;
    inst->instrBlock = instrBlock;
    inst->owner = owner;
    inst->msPerPull = 10;
    // Word 0 starts as an expand instruction, so a block read before the control step has answered
    // asks for concealment.
    if (instrBlock != nullptr) {
        instrBlock[0] = kInstrExpand;
    }
    return 0;
}

int JbCommInit(EngineInst* engine) {
    // The bitwise operator runs both initialisers; a logical one could skip the second. The null
    // blocks mean no starting instruction is written here.
    return JbSignalCommInit(&engine->signal, nullptr, nullptr, engine) |
           JbControlCommInit(&engine->control, nullptr, nullptr, engine);
}

int JbClearCallStats(SignalInst* inst) {
    inst->stats.expandSamples = 0;
    inst->stats.preemptiveSamples = 0;
    inst->stats.accelerateSamples = 0;
    inst->stats.insertedSamples = 0;
    return 0;
}

int JbClearConcealCounters(SignalInst* inst) {
    inst->stats.concealedVoiceSamples = 0;
    inst->stats.concealedNoiseSamples = 0;
    return 0;
}

void JbClearPostCallStats(SignalInst* inst) {
    SignalStats& s = inst->stats;
    s.postPreemptiveNoiseOnly = 0;
    s.postPreemptive = 0;
    s.postExpandNoise = 0;
    s.postExpandVoice = 0;
    s.postMergeNoise = 0;
    s.postMergeVoice = 0;
    s.postAccelerateNoiseOnly = 0;
    s.postAccelerate = 0;
}
