#include "jitterbuffer/control/ControlStep.h"

#include "jitterbuffer/control/DecoderTable.h"
#include "jitterbuffer/control/DelayEstimator.h"
#include "jitterbuffer/control/PacketStore.h"
#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/signal/JbSignal.h"
#include "jitterbuffer/spl/Spl.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr int kStepFirstEntryWord = 3;
constexpr int kStepMaxConcealments = 100;
constexpr int kStepToneWords = 3;

bool stepModeIn(int mode, std::initializer_list<int> modes) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// The instruction block under construction.
struct StepBlock {
    uint16_t* words;
    int cursor;

    void setCode(uint16_t code) {
        words[0] = static_cast<uint16_t>((words[0] & ~kInstrMask) | code);
    }
    void terminate() { words[cursor] = 0; }
    bool fits(int bytes) const { return cursor + 1 + (bytes + 1) / 2 + 1 <= kWorkAreaLen; }
    void writeEntry(const void* data, int bytes) {
        words[cursor] = static_cast<uint16_t>(bytes);
        if ((bytes & 1) != 0) {
            words[cursor + (bytes + 1) / 2] = 0;
        }
        std::memcpy(words + cursor + 1, data, static_cast<size_t>(bytes));
        cursor += 1 + (bytes + 1) / 2;
    }
    void writeOffset(uint32_t offset) {
        words[1] = static_cast<uint16_t>(offset >> 16);
        words[2] = static_cast<uint16_t>(offset & 0xFFFF);
    }
};

int stepFinish(StepBlock& block, uint16_t code) {
    block.setCode(code);
    block.terminate();
    return 0;
}

}  // namespace

void WebRtcNetEQ_StoreWaitingTime(ControlInst* inst, int32_t waitingTime) {
    assert(inst->next_waiting_time_index < kLenWaitingTimes);
    inst->waitingTimes[inst->next_waiting_time_index] = waitingTime;
    inst->next_waiting_time_index = (inst->next_waiting_time_index + 1) % kLenWaitingTimes;
    inst->waitingTimesCount = std::min(inst->waitingTimesCount + 1, kLenWaitingTimes);
}

void JbResetLossCounters(ControlInst* inst) {
    inst->lostTs = 0;
    inst->elapsedTs = 0;
    inst->store.discardedPackets = 0;
}

void JbClearWaitingTimes(ControlInst* inst) {
    std::memset(inst->waitingTimes, 0, sizeof(inst->waitingTimes));
    inst->waitingTimesCount = 0;
    inst->next_waiting_time_index = 0;
}

int JbSetControlRate(ControlInst* inst, int sampleRate) {
    if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) {
        return -kErrCodecDbUnsupportedFs;
    }
    // Tones may run 70 ms past their end while no end packet has come.
    const int r =
        JbToneBufInit(&inst->tones, static_cast<uint16_t>(sampleRate),
                      static_cast<int16_t>(560 * JbFsMult(static_cast<uint32_t>(sampleRate))));
    if (r < 0) {
        return r;
    }
    inst->tsPerPull = static_cast<uint16_t>(inst->msPerPull * sampleRate / 1000);
    inst->sampleRate = static_cast<uint16_t>(sampleRate);
    return 0;
}

int JbControlReset(ControlInst* inst) {
    inst->reportBlock = nullptr;
    inst->instrBlock = nullptr;
    inst->owner = nullptr;
    inst->playoutMode = 0;
    inst->syncMode = 0;
    JbDecoderTableReset(&inst->decoders);
    inst->split = SplitRule{};
    JbStoreFlush(&inst->store);
    std::memset(&inst->store, 0, sizeof(inst->store));
    std::memset(&inst->level, 0, sizeof(inst->level));
    if (const int r = JbToneBufInit(&inst->tones, 8000, 560); r < 0) {
        return r;
    }
    inst->consecutiveConcealments = 0;
    inst->currentDecoder = -1;
    inst->currentPayloadType = -1;
    inst->msPerPull = 10;
    inst->tsPerPull = 80;
    inst->sampleRate = 8000;
    inst->firstPacket = 1;
    JbResetLossCounters(inst);
    JbClearWaitingTimes(inst);
    JbResetDelayEstimator(&inst->level.delay, inst->store.slotCount);
    return 0;
}

uint16_t WebRtcNetEQ_BufstatsDecision(LevelCtlInst* inst, int16_t frameSize, int32_t bufferLevel8k,
                                      uint32_t targetTs, uint32_t availableTs, int noPacket,
                                      int cngPacket, int prevMode, int playoutMode, int tsPerPull,
                                      int consecutiveConcealments, int16_t fsMult,
                                      int16_t prevNoiseOnly, int tonePlaying) {
    DelayEstInst& est = inst->delay;
    const int32_t opt = est.optimalLevel;
    const int32_t P = frameSize;
    if (!stepModeIn(prevMode, {kModeAccelerateDone, kModeAccelerateLowEnergy, kModePreemptiveDone,
                               kModePreemptiveLowEnergy})) {
        est.timeScaleHold = 0;
    }
    if (prevMode == kModeComfortNoise || prevMode == kModeCodecInternalNoise) {
        est.iatCounter += static_cast<uint32_t>(tsPerPull);
        est.peakCounter += static_cast<uint32_t>(tsPerPull);
        est.holdOffCounter >>= 1;
    } else {
        JbFilterLevel(bufferLevel8k, &est, tsPerPull, fsMult);
    }
    const int32_t level16 = std::min<int64_t>(int64_t{bufferLevel8k} * 16, 32767);
    inst->averageLevel = static_cast<int16_t>(((inst->averageLevel * 511) >> 9) + (level16 >> 9));
    inst->maximumLevel =
        static_cast<int16_t>(std::max<int32_t>(inst->maximumLevel, bufferLevel8k >> 3));

    const int32_t noisePlusTarget =
        static_cast<int32_t>(static_cast<uint32_t>(inst->noisePlayedTs) + targetTs - availableTs);
    auto continueNoise = [&]() -> uint16_t {
        if (inst->noiseKind == 1) return kDecideNoiseWithoutSid;
        if (inst->noiseKind == 2) return kDecideCodecNoise;
        return 0xFFFF;
    };

    if (playoutMode == 0 || playoutMode == 3) {
        if (prevMode == kModeError) {
            return noPacket ? kDecideExpand : kDecideRestart;
        }
        inst->concealmentFree = (prevMode == kModeExpand || prevMode == kModeFadeToNoise) ? 0 : 1;
        if (cngPacket) {
            int64_t d = noisePlusTarget;
            const int64_t optSamples = (int64_t{opt} * P) >> 8;
            const int64_t excess = -d - optSamples;
            if (excess > optSamples / 2) {
                inst->noisePlayedTs = SplAddW32(inst->noisePlayedTs, static_cast<int32_t>(excess));
                d += excess;
            }
            return (d < 0 && prevMode == kModeComfortNoise) ? kDecideNoiseWithoutSid
                                                            : kDecideNoiseWithSid;
        }
        if (noPacket) {
            if (const uint16_t n = continueNoise(); n != 0xFFFF) return n;
            return tonePlaying ? kDecideToneOnly : kDecideExpand;
        }
        if (consecutiveConcealments > kStepMaxConcealments) {
            return kDecideResetDecoder;
        }
        int32_t extra = 0;
        if (est.extraDelayMs > 0 && P > 0) {
            extra = static_cast<int32_t>(int64_t{est.extraDelayMs} * 8 * fsMult * 256 / P);
        }
        const int32_t ahead = static_cast<int32_t>(availableTs - targetTs);
        if (ahead == 0) {
            if (inst->concealmentFree == 1 && !tonePlaying) {
                int32_t low = (opt >> 1) + (opt >> 2);
                int32_t high = std::max(opt, low + (P > 0 ? (160 * fsMult * 256) / P : 0));
                if (extra > 0) {
                    low += extra;
                    high += extra;
                }
                const int32_t filt = est.filteredLevel;
                if ((filt >= high && est.holdOffCounter == 0) || filt >= 4 * high)
                    return kDecideAccelerate;
                if (filt < low && est.holdOffCounter == 0) return kDecidePreemptive;
                return kDecideNormal;
            }
            return kDecideNormal;
        }
        if (ahead > 0) {
            const uint32_t gap = availableTs - targetTs;
            if (prevMode == kModeExpand && gap < 100u * static_cast<uint32_t>(tsPerPull) &&
                consecutiveConcealments < 10 &&
                static_cast<int64_t>(gap) > int64_t{tsPerPull} * consecutiveConcealments &&
                est.filteredLevel <= opt + extra) {
                return tonePlaying ? kDecideToneOnly : kDecideExpand;
            }
            if (prevMode == kModeComfortNoise || prevMode == kModeCodecInternalNoise ||
                prevNoiseOnly) {
                if (noisePlusTarget >= 0 || ((int64_t{opt + extra} * P) >> 6) < bufferLevel8k) {
                    return kDecideNormal;
                }
                if (prevMode == kModeComfortNoise) return kDecideNoiseWithoutSid;
                if (prevMode == kModeCodecInternalNoise) return kDecideCodecNoise;
                return tonePlaying ? kDecideToneOnly : kDecideExpand;
            }
            if (inst->concealmentFree == 0 || (frameSize < tsPerPull && level16 > 2560)) {
                return kDecideMerge;
            }
            return tonePlaying ? kDecideToneOnly : kDecideExpand;
        }
        return kDecideRestart;
    }

    // Playout modes 1 and 2: no adaptation, the decoder's concealment or repetition.
    if (cngPacket) {
        return noisePlusTarget >= 0 ? kDecideNoiseWithSid : kDecideNoiseWithoutSid;
    }
    if (noPacket) {
        if (const uint16_t n = continueNoise(); n != 0xFFFF) return n;
        return playoutMode == 1 ? kDecideAltConceal : kDecideRepeat;
    }
    if (availableTs == targetTs || noisePlusTarget >= 0) {
        return kDecideNormal;
    }
    if (const uint16_t n = continueNoise(); n != 0xFFFF) return n;
    return playoutMode == 1 ? kDecideAltConcealAdvance : kDecideRepeatAdvance;
}

namespace {

// What the stages of one control step hand on to each other.
struct StepState {
    ControlInst* inst = nullptr;
    PlayoutReport report{};
    StepBlock block{};
    int16_t fsMult = 1;  // of the rate the step started with, kept through a rate change
    int tsPerPull = 0;   // likewise
    int mode = 0;        // the last mode without its flags
    int tonePlaying = 0;
    int16_t prevNoiseOnly = 0;
    uint32_t playedOut = 0;
    uint32_t foundTs = 0;
    int slot = -1;  // of the earliest stored payload; -1 for none
    int16_t foundPt = -1;
    int32_t bufferDuration = 0;
    int32_t samplesLeft = 0;
    int32_t bufferLevel = 0;  // 8 kHz samples
    uint16_t decision = kDecideNormal;
    int32_t required = 0;  // samples the handed payloads should cover
    int32_t span = 0;      // samples they cover
};

// A stage that may end the step returns kStepGoOn to let the next one run,
// else the step's result (0 or a negative error).
constexpr int kStepGoOn = 1;

bool stepFoundNoise(const StepState& s) {
    return s.slot >= 0 && JbIsNoisePayload(&s.inst->decoders, s.foundPt);
}

// 1. One pull's time passes for the stored payloads.
void stepAgePayloads(StepState& s) {
    s.fsMult = static_cast<int16_t>(s.inst->sampleRate / 8000);
    s.tsPerPull = s.inst->tsPerPull;
    s.inst->elapsedTs += static_cast<uint32_t>(s.tsPerPull);
    JbStoreAge(&s.inst->store);
}

// 2. The report is copied out of the work area the block then overwrites.
void stepOpenBlock(StepState& s) {
    std::memcpy(&s.report, s.inst->reportBlock, sizeof(s.report));
    s.block = StepBlock{s.inst->instrBlock, kStepFirstEntryWord};
    s.block.words[0] = 0;
    s.block.words[1] = 0;
    s.block.words[2] = 0;
}

// 3. The flags the signal half adds to its last mode.
void stepReadReportFlags(StepState& s) {
    ControlInst* const inst = s.inst;
    const int mode = s.report.lastMode;
    if (mode & kModeAwaitingDecoder) {
        if (inst->newDecoder != 1) {
            inst->currentDecoder = -1;
        }
    }
    if (mode & kModeMasterTone) {
        s.tonePlaying = 1;
    }
    if (mode & kModeStereo) {
        if (inst->stereoResetLatch == 0) {
            JbResetDelayEstimator(&inst->level.delay, inst->store.slotCount);
        }
        inst->stereoResetLatch = 1;
    } else {
        inst->stereoResetLatch = 0;
    }
    if (mode & kModeNoiseOnly) {
        s.prevNoiseOnly = 1;
    }
    s.mode = mode & kModeValueMask;
}

// 4. Time played without payloads, and which kind of noise it was.
void stepCountNoisePlayed(StepState& s) {
    LevelCtlInst& level = s.inst->level;
    if (s.mode == kModeComfortNoise || s.mode == kModeCodecInternalNoise || s.mode == kModeExpand) {
        level.noisePlayedTs = SplAddW32(level.noisePlayedTs, s.tsPerPull);
        if (s.mode == kModeComfortNoise) level.noiseKind = 1;
        if (s.mode == kModeCodecInternalNoise) level.noiseKind = 2;
    }
}

// 5. The decoder's frame length is the packet size.
void stepTakeDecoderFrameLength(StepState& s) {
    if (s.report.decFrameLen > 0) {
        s.inst->store.packetSizeSamples = s.report.decFrameLen;
    }
}

// 6. The earliest stored payload; 0 or a negative error.
int stepFindEarliest(StepState& s) {
    ControlInst* const inst = s.inst;
    s.playedOut = s.report.playedOutTs;
    if (const int r = JbStoreFindEarliest(&inst->store, s.playedOut, &s.foundTs, &s.slot,
                                          inst->newDecoder == 0, &s.foundPt);
        r < 0) {
        return r;
    }
    // Silence descriptors that comfort noise has already played past are stale.
    while (inst->level.noiseKind == 1 && stepFoundNoise(s) &&
           static_cast<int32_t>(s.foundTs - s.playedOut) <= 0) {
        JbStoreFreeSlot(&inst->store, s.slot);
        if (const int r = JbStoreFindEarliest(&inst->store, s.playedOut, &s.foundTs, &s.slot,
                                              inst->newDecoder == 0, &s.foundPt);
            r < 0) {
            return r;
        }
    }
    return 0;
}

// 7. What the store holds; a time-scale operation's samples leave its sample memory.
void stepMeasureBuffer(StepState& s) {
    ControlInst* const inst = s.inst;
    s.bufferDuration = JbStoreDuration(&inst->store, &inst->decoders, inst->syncMode);
    s.samplesLeft = s.report.samplesLeft;
    if (stepModeIn(s.mode, {kModeAccelerateDone, kModeAccelerateLowEnergy, kModePreemptiveDone,
                            kModePreemptiveLowEnergy})) {
        DelayEstInst& est = inst->level.delay;
        est.sampleMemory = SplSubW32(est.sampleMemory, s.samplesLeft + s.tsPerPull);
    }
}

// 8. The buffer level in 8 kHz samples.
void stepBufferLevel(StepState& s) {
    s.bufferLevel = (s.bufferDuration + s.samplesLeft) / s.fsMult;
}

// 9. A tone due at the played-out time goes into the block.
void stepQueueTone(StepState& s) {
    int16_t toneEvent = 0;
    int16_t toneVolume = 0;
    if (JbToneBufQuery(&s.inst->tones, &toneEvent, &toneVolume,
                       s.playedOut + static_cast<uint32_t>(s.inst->level.noisePlayedTs)) > 0) {
        s.tonePlaying = 1;
        s.block.words[0] |= kFlagTonePayload;
        s.block.words[3] = 4;
        s.block.words[4] = static_cast<uint16_t>(toneEvent);
        s.block.words[5] = static_cast<uint16_t>(toneVolume);
        s.block.cursor += kStepToneWords;
    }
}

// 10. The found payload's duration is the packet size.
void stepSizeFoundPayload(StepState& s) {
    ControlInst* const inst = s.inst;
    if (s.slot >= 0) {
        inst->store.packetSizeSamples = static_cast<int16_t>(JbPayloadDuration(
            &inst->store, s.slot, &inst->decoders, inst->store.packetSizeSamples, inst->syncMode));
    }
}

// 11. The decision.
void stepDecide(StepState& s) {
    ControlInst* const inst = s.inst;
    s.decision = WebRtcNetEQ_BufstatsDecision(
        &inst->level, inst->store.packetSizeSamples, s.bufferLevel, s.playedOut, s.foundTs,
        s.slot < 0, stepFoundNoise(s), s.mode, inst->playoutMode, s.tsPerPull,
        inst->consecutiveConcealments, s.fsMult, s.prevNoiseOnly, s.tonePlaying);
}

// 12. The loss counters cover at most a minute.
void stepClearLossCountersAfterAMinute(StepState& s) {
    if (s.inst->elapsedTs > 60u * s.inst->sampleRate) {
        JbResetLossCounters(s.inst);
    }
}

// 13. One pull's samples are still there and nothing asks to touch them.
bool stepSamplesLeftSuffice(const StepState& s) {
    return s.samplesLeft >= s.tsPerPull && s.decision != kDecideAccelerate &&
           s.decision != kDecideMerge && s.decision != kDecidePreemptive;
}

// 14.
void stepCountConcealments(StepState& s) {
    ControlInst* const inst = s.inst;
    inst->consecutiveConcealments = s.decision == kDecideExpand
                                        ? std::min(inst->consecutiveConcealments, INT32_MAX - 1) + 1
                                        : 0;
}

// 15. On a new decoder or a restart the block carries the decoder record and
// the comfort-noise state; 0 or a negative error.
int stepChangeDecoder(StepState& s) {
    ControlInst* const inst = s.inst;
    if (!inst->newDecoder && s.decision != kDecideRestart) {
        return 0;
    }
    StepBlock& block = s.block;
    PacketStoreInst& store = inst->store;
    block.cursor = kStepFirstEntryWord;
    block.words[0] = 0;
    inst->expectedTs = s.foundTs;
    s.playedOut = s.foundTs;
    DecoderFuncs record;
    if (inst->currentDecoder == -1) {
        if (stepFoundNoise(s)) {
            const int rate = JbPayloadRate(&inst->decoders, s.foundPt);
            if (const int r = JbSetControlRate(inst, rate > 32000 ? 32000 : rate); r < 0) {
                return r;
            }
        }
        std::memset(&record, 0, sizeof(record));
        record.sampleRate = inst->sampleRate;
    } else if (const int r = JbDecoderFuncsOf(&inst->decoders, inst->currentDecoder, &record);
               r < 0) {
        return r;
    }
    record.startTimestamp = inst->expectedTs;
    block.writeEntry(&record, sizeof(record));
    inst->newDecoder = 0;
    if (const int r = JbSetControlRate(inst, record.sampleRate); r < 0) {
        return r;
    }
    store.packetSizeSamples =
        static_cast<int16_t>(s.slot >= 0 ? JbPayloadDuration(&store, s.slot, &inst->decoders,
                                                             3 * inst->tsPerPull, inst->syncMode)
                                         : 3 * inst->tsPerPull);
    JbResetDelayEstimator(&inst->level.delay, store.slotCount);
    DecoderFuncs noise;
    JbDecoderFuncsOf(&inst->decoders, kDecoderComfortNoise, &noise);  // none: a null state
    block.writeEntry(&noise.state, sizeof(noise.state));
    block.words[0] |= kFlagNewDecoder;
    s.decision = (s.decision == kDecideNoiseWithSid || s.decision == kDecideNoiseWithoutSid)
                     ? kDecideNoiseWithSid
                     : kDecideNormal;
    JbResetLossCounters(inst);
    return 0;
}

// 16. A decoder reset plays on normally.
void stepMarkDecoderReset(StepState& s) {
    if (s.decision == kDecideResetDecoder) {
        s.decision = kDecideNormal;
        s.block.words[0] |= kFlagResetDecoder;
    }
}

// 17.
int stepExpand(StepState& s) {
    if (s.decision != kDecideExpand) {
        return kStepGoOn;
    }
    s.inst->expectedTs = s.playedOut;
    return stepFinish(s.block, kInstrExpand);
}

// 18. The instructions that hand no payload.
int stepPlayWithoutPayload(StepState& s) {
    ControlInst* const inst = s.inst;
    LevelCtlInst& level = inst->level;
    switch (s.decision) {
        case kDecideMerge:
            if (s.report.mediaInfo) {
                return stepFinish(s.block, kInstrNormalNoPayload);
            }
            return kStepGoOn;
        case kDecideNoiseWithoutSid:
            return stepFinish(s.block, kInstrComfortNoise);
        case kDecideCodecNoise:
            return stepFinish(s.block, kInstrCodecInternalNoise);
        case kDecideToneOnly:
            if (level.noisePlayedTs > 0 && s.mode != kModeTone) {
                s.block.writeOffset(static_cast<uint32_t>(level.noisePlayedTs));
                inst->expectedTs = s.playedOut + static_cast<uint32_t>(level.noisePlayedTs);
            } else {
                inst->expectedTs = s.playedOut;
            }
            level.noisePlayedTs = 0;
            inst->consecutiveConcealments = 0;
            return stepFinish(s.block, kInstrToneOnly);
        default:
            return kStepGoOn;
    }
}

// 19. The samples the payloads must cover; a time-scale operation on the
// samples left needs none.
int stepRequiredSamples(StepState& s) {
    DelayEstInst& est = s.inst->level.delay;
    const int tsPull = s.inst->tsPerPull;
    const int16_t fsMult = s.fsMult;
    const int32_t samplesLeft = s.samplesLeft;
    s.required = tsPull;
    if (s.decision != kDecideAccelerate && s.decision != kDecidePreemptive) {
        return kStepGoOn;
    }
    const bool longPacket = s.inst->store.packetSizeSamples >= 240 * fsMult;
    if (s.decision == kDecideAccelerate) {
        if (samplesLeft >= 240 * fsMult) {
            est.sampleMemory = samplesLeft;
            est.timeScaleHold = 1;
            return stepFinish(s.block, kInstrAccelerate);
        }
        if (samplesLeft >= 80 * fsMult && longPacket) {
            return stepFinish(s.block, kInstrNormal);
        }
    } else if (samplesLeft >= 240 * fsMult || (samplesLeft >= 80 * fsMult && longPacket)) {
        est.sampleMemory = samplesLeft;
        est.timeScaleHold = 1;
        return stepFinish(s.block, kInstrPreemptiveExpand);
    }
    if ((samplesLeft < 80 * fsMult && longPacket) || samplesLeft >= 160 * fsMult) {
        s.required = tsPull;
    } else {
        s.required = 2 * tsPull;
        if (s.decision == kDecideAccelerate) {
            s.decision = kDecideNormal;
        }
    }
    return kStepGoOn;
}

bool stepAltMode(uint16_t decision) {
    return decision >= kDecideAltConceal && decision <= kDecideRepeatAdvance;
}

// One payload of step 20 into the block, and the search for the next;
// kStepGoOn, or the step's result.
int stepHandPayload(StepState& s, uint32_t firstTs, bool* continuous) {
    ControlInst* const inst = s.inst;
    PacketStoreInst& store = inst->store;
    StepBlock& block = s.block;
    inst->expectedTs = s.foundTs;
    const int16_t bytes = store.payloadLengths[s.slot];
    if (!block.fits(bytes)) {
        // Larger than one pull's work area can carry: dropped, never copied
        // past it. With nothing handed yet this pull conceals instead.
        JbStoreFreeSlot(&store, s.slot);
        store.discardedPackets += 1;
        if (s.span == 0) {
            block.writeOffset(0);
            inst->expectedTs = s.playedOut;
            return stepFinish(block, kInstrExpand);
        }
        *continuous = false;
        return kStepGoOn;
    }
    PacketRecord out;
    int32_t waiting = 0;
    uint16_t* const lengthWord = block.words + block.cursor;
    if (const int r = JbStoreExtract(&store, &out, lengthWord + 1, s.slot, &waiting); r < 0) {
        return r;
    }
    WebRtcNetEQ_StoreWaitingTime(inst, waiting);
    *lengthWord =
        static_cast<uint16_t>(out.lengthBytes | (out.redundancyLevel > 0 ? kRedundantEntryBit : 0));
    block.cursor += 1 + (out.lengthBytes + 1) / 2;
    s.span =
        static_cast<int32_t>(s.foundTs + static_cast<uint32_t>(store.packetSizeSamples) - firstTs);
    if (const int r =
            JbStoreFindEarliest(&store, inst->expectedTs, &s.foundTs, &s.slot, 0, &s.foundPt);
        r < 0) {
        return r;
    }
    if (s.slot < 0) {
        *continuous = false;
        return kStepGoOn;
    }
    const uint16_t nextSeq = store.seqNumbers[s.slot];
    *continuous = s.foundPt == out.payloadType &&
                  (static_cast<uint16_t>(nextSeq - out.sequenceNumber) == 1 ||
                   (nextSeq == out.sequenceNumber &&
                    s.foundTs == firstTs + static_cast<uint32_t>(store.packetSizeSamples)));
    store.packetSizeSamples = static_cast<int16_t>(JbPayloadDuration(
        &store, s.slot, &inst->decoders, store.packetSizeSamples, inst->syncMode));
    if (s.span >= s.required) {
        *continuous = false;
    }
    return kStepGoOn;
}

// 20. Continuous payloads from the found one on, until they cover the
// required samples; kStepGoOn, or the step's result.
int stepExtractPayloads(StepState& s) {
    ControlInst* const inst = s.inst;
    LevelCtlInst& level = inst->level;
    s.span = 0;
    if (s.slot < 0 || stepAltMode(s.decision)) {
        return kStepGoOn;
    }
    const uint32_t offset = s.foundTs - s.playedOut;
    s.block.writeOffset(offset);
    if (level.noiseKind == 0) {
        inst->lostTs += offset;
    }
    if (s.decision != kDecideNoiseWithSid) {
        level.noiseKind = 0;
    }
    level.noisePlayedTs = 0;
    const uint32_t firstTs = s.foundTs;
    inst->lastHandedSeq = inst->store.seqNumbers[s.slot];
    inst->lastHandedTs = static_cast<int32_t>(firstTs);
    s.block.words[0] &= static_cast<uint16_t>(~0x00C0);
    bool continuous = true;
    while (s.slot >= 0 && continuous) {
        if (const int r = stepHandPayload(s, firstTs, &continuous); r != kStepGoOn) {
            return r;
        }
    }
    return kStepGoOn;
}

// 21. A time-scale operation holds the estimator while it works on the samples.
void stepHoldTimeScale(StepState& s) {
    DelayEstInst& est = s.inst->level.delay;
    if (s.decision == kDecideAccelerate || s.decision == kDecidePreemptive) {
        if (s.samplesLeft + s.span < 3 * s.inst->tsPerPull && s.decision == kDecideAccelerate) {
            s.decision = kDecideNormal;
        } else {
            est.sampleMemory = s.samplesLeft + s.span;
            est.timeScaleHold = 1;
        }
    }
}

// 22. The decision as the block's instruction code; 0 or -2001.
int stepWriteInstruction(StepState& s) {
    s.block.terminate();
    uint16_t code;
    switch (s.decision) {
        case kDecideNormal:
            code = kInstrNormal;
            break;
        case kDecideAccelerate:
            code = kInstrAccelerate;
            break;
        case kDecideMerge:
            code = kInstrMerge;
            break;
        case kDecideNoiseWithSid:
            code = kInstrComfortNoise;
            break;
        case kDecidePreemptive:
            code = kInstrPreemptiveExpand;
            break;
        case kDecideAltConceal:
            code = kInstrAltConceal;
            break;
        case kDecideAltConcealAdvance:
            code = kInstrAltConcealAdvance;
            break;
        case kDecideRepeat:
            code = kInstrRepeat;
            break;
        case kDecideRepeatAdvance:
            code = kInstrRepeatAdvance;
            break;
        default:
            return -kErrUnknownBufstatDecision;
    }
    if (stepAltMode(s.decision)) {
        s.block.words[1] = 0;
    }
    s.block.setCode(code);
    s.inst->expectedTs = s.playedOut;
    return 0;
}

}  // namespace

// The stages in the order the control step runs them, numbered as in their
// comments above.
int JbControlStep(ControlInst* inst) {
    StepState s;
    s.inst = inst;
    stepAgePayloads(s);                              // 1
    stepOpenBlock(s);                                // 2
    stepReadReportFlags(s);                          // 3
    stepCountNoisePlayed(s);                         // 4
    stepTakeDecoderFrameLength(s);                   // 5
    if (const int r = stepFindEarliest(s); r < 0) {  // 6
        return r;
    }
    stepMeasureBuffer(s);                  // 7
    stepBufferLevel(s);                    // 8
    stepQueueTone(s);                      // 9
    stepSizeFoundPayload(s);               // 10
    stepDecide(s);                         // 11
    stepClearLossCountersAfterAMinute(s);  // 12
    if (stepSamplesLeftSuffice(s)) {       // 13
        return stepFinish(s.block, kInstrNormal);
    }
    stepCountConcealments(s);                         // 14
    if (const int r = stepChangeDecoder(s); r < 0) {  // 15
        return r;
    }
    stepMarkDecoderReset(s);  // 16
    // 17 to 20 may each end the step with the block they wrote.
    if (const int r = stepExpand(s); r != kStepGoOn) return r;              // 17
    if (const int r = stepPlayWithoutPayload(s); r != kStepGoOn) return r;  // 18
    if (const int r = stepRequiredSamples(s); r != kStepGoOn) return r;     // 19
    if (const int r = stepExtractPayloads(s); r != kStepGoOn) return r;     // 20
    stepHoldTimeScale(s);                                                   // 21
    return stepWriteInstruction(s);                                         // 22
}
