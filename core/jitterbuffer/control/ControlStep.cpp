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

int JbControlStep(ControlInst* inst) {
    PacketStoreInst& store = inst->store;
    LevelCtlInst& level = inst->level;
    DelayEstInst& est = level.delay;
    const int16_t fsMult = static_cast<int16_t>(inst->sampleRate / 8000);
    const int tsPerPull = inst->tsPerPull;
    inst->elapsedTs += static_cast<uint32_t>(tsPerPull);
    JbStoreAge(&store);

    PlayoutReport report;
    std::memcpy(&report, inst->reportBlock, sizeof(report));
    StepBlock block{inst->instrBlock, kStepFirstEntryWord};
    block.words[0] = 0;
    block.words[1] = 0;
    block.words[2] = 0;

    int mode = report.lastMode;
    int tonePlaying = 0;
    int16_t prevNoiseOnly = 0;
    if (mode & kModeAwaitingDecoder) {
        if (inst->newDecoder != 1) {
            inst->currentDecoder = -1;
        }
    }
    if (mode & kModeMasterTone) {
        tonePlaying = 1;
    }
    if (mode & kModeStereo) {
        if (inst->stereoResetLatch == 0) {
            JbResetDelayEstimator(&est, store.slotCount);
        }
        inst->stereoResetLatch = 1;
    } else {
        inst->stereoResetLatch = 0;
    }
    if (mode & kModeNoiseOnly) {
        prevNoiseOnly = 1;
    }
    mode &= kModeValueMask;

    if (mode == kModeComfortNoise || mode == kModeCodecInternalNoise || mode == kModeExpand) {
        level.noisePlayedTs = SplAddW32(level.noisePlayedTs, tsPerPull);
        if (mode == kModeComfortNoise) level.noiseKind = 1;
        if (mode == kModeCodecInternalNoise) level.noiseKind = 2;
    }
    if (report.decFrameLen > 0) {
        store.packetSizeSamples = report.decFrameLen;
    }

    uint32_t playedOut = report.playedOutTs;
    uint32_t foundTs = 0;
    int slot = -1;
    int16_t foundPt = -1;
    if (const int r = JbStoreFindEarliest(&store, playedOut, &foundTs, &slot, inst->newDecoder == 0,
                                          &foundPt);
        r < 0) {
        return r;
    }
    // Silence descriptors that comfort noise has already played past are stale.
    while (level.noiseKind == 1 && slot >= 0 && JbIsNoisePayload(&inst->decoders, foundPt) &&
           static_cast<int32_t>(foundTs - playedOut) <= 0) {
        JbStoreFreeSlot(&store, slot);
        if (const int r = JbStoreFindEarliest(&store, playedOut, &foundTs, &slot,
                                              inst->newDecoder == 0, &foundPt);
            r < 0) {
            return r;
        }
    }

    const int32_t bufferDuration = JbStoreDuration(&store, &inst->decoders, inst->syncMode);
    const int32_t samplesLeft = report.samplesLeft;
    if (stepModeIn(mode, {kModeAccelerateDone, kModeAccelerateLowEnergy, kModePreemptiveDone,
                          kModePreemptiveLowEnergy})) {
        est.sampleMemory = SplSubW32(est.sampleMemory, samplesLeft + tsPerPull);
    }
    const int32_t bufferLevel = (bufferDuration + samplesLeft) / fsMult;

    int16_t toneEvent = 0;
    int16_t toneVolume = 0;
    if (JbToneBufQuery(&inst->tones, &toneEvent, &toneVolume,
                       playedOut + static_cast<uint32_t>(level.noisePlayedTs)) > 0) {
        tonePlaying = 1;
        block.words[0] |= kFlagTonePayload;
        block.words[3] = 4;
        block.words[4] = static_cast<uint16_t>(toneEvent);
        block.words[5] = static_cast<uint16_t>(toneVolume);
        block.cursor += kStepToneWords;
    }

    if (slot >= 0) {
        store.packetSizeSamples = static_cast<int16_t>(JbPayloadDuration(
            &store, slot, &inst->decoders, store.packetSizeSamples, inst->syncMode));
    }

    uint16_t decision = WebRtcNetEQ_BufstatsDecision(
        &level, store.packetSizeSamples, bufferLevel, playedOut, foundTs, slot < 0,
        slot >= 0 && JbIsNoisePayload(&inst->decoders, foundPt), mode, inst->playoutMode, tsPerPull,
        inst->consecutiveConcealments, fsMult, prevNoiseOnly, tonePlaying);

    if (inst->elapsedTs > 60u * inst->sampleRate) {
        JbResetLossCounters(inst);
    }

    if (samplesLeft >= tsPerPull && decision != kDecideAccelerate && decision != kDecideMerge &&
        decision != kDecidePreemptive) {
        return stepFinish(block, kInstrNormal);
    }

    inst->consecutiveConcealments =
        decision == kDecideExpand ? std::min(inst->consecutiveConcealments, INT32_MAX - 1) + 1 : 0;

    if (inst->newDecoder || decision == kDecideRestart) {
        block.cursor = kStepFirstEntryWord;
        block.words[0] = 0;
        inst->expectedTs = foundTs;
        playedOut = foundTs;
        DecoderFuncs record;
        if (inst->currentDecoder == -1) {
            if (slot >= 0 && JbIsNoisePayload(&inst->decoders, foundPt)) {
                const int rate = JbPayloadRate(&inst->decoders, foundPt);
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
            static_cast<int16_t>(slot >= 0 ? JbPayloadDuration(&store, slot, &inst->decoders,
                                                               3 * inst->tsPerPull, inst->syncMode)
                                           : 3 * inst->tsPerPull);
        JbResetDelayEstimator(&est, store.slotCount);
        DecoderFuncs noise;
        JbDecoderFuncsOf(&inst->decoders, kDecoderComfortNoise, &noise);  // none: a null state
        block.writeEntry(&noise.state, sizeof(noise.state));
        block.words[0] |= kFlagNewDecoder;
        decision = (decision == kDecideNoiseWithSid || decision == kDecideNoiseWithoutSid)
                       ? kDecideNoiseWithSid
                       : kDecideNormal;
        JbResetLossCounters(inst);
    }
    const int tsPull = inst->tsPerPull;

    if (decision == kDecideResetDecoder) {
        decision = kDecideNormal;
        block.words[0] |= kFlagResetDecoder;
    }
    switch (decision) {
        case kDecideExpand:
            inst->expectedTs = playedOut;
            return stepFinish(block, kInstrExpand);
        case kDecideMerge:
            if (report.mediaInfo) {
                return stepFinish(block, kInstrNormalNoPayload);
            }
            break;
        case kDecideNoiseWithoutSid:
            return stepFinish(block, kInstrComfortNoise);
        case kDecideCodecNoise:
            return stepFinish(block, kInstrCodecInternalNoise);
        case kDecideToneOnly:
            if (level.noisePlayedTs > 0 && mode != kModeTone) {
                block.writeOffset(static_cast<uint32_t>(level.noisePlayedTs));
                inst->expectedTs = playedOut + static_cast<uint32_t>(level.noisePlayedTs);
            } else {
                inst->expectedTs = playedOut;
            }
            level.noisePlayedTs = 0;
            inst->consecutiveConcealments = 0;
            return stepFinish(block, kInstrToneOnly);
        default:
            break;
    }

    const int32_t sizeSamples = store.packetSizeSamples;
    int32_t required = tsPull;
    if (decision == kDecideAccelerate || decision == kDecidePreemptive) {
        const bool longPacket = sizeSamples >= 240 * fsMult;
        if (decision == kDecideAccelerate) {
            if (samplesLeft >= 240 * fsMult) {
                est.sampleMemory = samplesLeft;
                est.timeScaleHold = 1;
                return stepFinish(block, kInstrAccelerate);
            }
            if (samplesLeft >= 80 * fsMult && longPacket) {
                return stepFinish(block, kInstrNormal);
            }
        } else if (samplesLeft >= 240 * fsMult || (samplesLeft >= 80 * fsMult && longPacket)) {
            est.sampleMemory = samplesLeft;
            est.timeScaleHold = 1;
            return stepFinish(block, kInstrPreemptiveExpand);
        }
        if ((samplesLeft < 80 * fsMult && longPacket) || samplesLeft >= 160 * fsMult) {
            required = tsPull;
        } else {
            required = 2 * tsPull;
            if (decision == kDecideAccelerate) {
                decision = kDecideNormal;
            }
        }
    }

    int32_t span = 0;
    const bool altMode = decision >= kDecideAltConceal && decision <= kDecideRepeatAdvance;
    if (slot >= 0 && !altMode) {
        const uint32_t offset = foundTs - playedOut;
        block.writeOffset(offset);
        if (level.noiseKind == 0) {
            inst->lostTs += offset;
        }
        if (decision != kDecideNoiseWithSid) {
            level.noiseKind = 0;
        }
        level.noisePlayedTs = 0;
        const uint32_t firstTs = foundTs;
        inst->lastHandedSeq = store.seqNumbers[slot];
        inst->lastHandedTs = static_cast<int32_t>(firstTs);
        block.words[0] &= static_cast<uint16_t>(~0x00C0);
        bool continuous = true;
        while (slot >= 0 && continuous) {
            inst->expectedTs = foundTs;
            const int16_t bytes = store.payloadLengths[slot];
            if (!block.fits(bytes)) {
                // Larger than one pull's work area can carry: dropped, never copied
                // past it. With nothing handed yet this pull conceals instead.
                JbStoreFreeSlot(&store, slot);
                store.discardedPackets += 1;
                if (span == 0) {
                    block.writeOffset(0);
                    inst->expectedTs = playedOut;
                    return stepFinish(block, kInstrExpand);
                }
                break;
            }
            PacketRecord out;
            int32_t waiting = 0;
            uint16_t* const lengthWord = block.words + block.cursor;
            if (const int r = JbStoreExtract(&store, &out, lengthWord + 1, slot, &waiting); r < 0) {
                return r;
            }
            WebRtcNetEQ_StoreWaitingTime(inst, waiting);
            *lengthWord = static_cast<uint16_t>(out.lengthBytes |
                                                (out.redundancyLevel > 0 ? kRedundantEntryBit : 0));
            block.cursor += 1 + (out.lengthBytes + 1) / 2;
            span = static_cast<int32_t>(foundTs + static_cast<uint32_t>(store.packetSizeSamples) -
                                        firstTs);
            if (const int r =
                    JbStoreFindEarliest(&store, inst->expectedTs, &foundTs, &slot, 0, &foundPt);
                r < 0) {
                return r;
            }
            if (slot < 0) {
                break;
            }
            const uint16_t nextSeq = store.seqNumbers[slot];
            continuous = foundPt == out.payloadType &&
                         (static_cast<uint16_t>(nextSeq - out.sequenceNumber) == 1 ||
                          (nextSeq == out.sequenceNumber &&
                           foundTs == firstTs + static_cast<uint32_t>(store.packetSizeSamples)));
            store.packetSizeSamples = static_cast<int16_t>(JbPayloadDuration(
                &store, slot, &inst->decoders, store.packetSizeSamples, inst->syncMode));
            if (span >= required) {
                break;
            }
        }
    }

    if (decision == kDecideAccelerate || decision == kDecidePreemptive) {
        if (samplesLeft + span < 3 * tsPull && decision == kDecideAccelerate) {
            decision = kDecideNormal;
        } else {
            est.sampleMemory = samplesLeft + span;
            est.timeScaleHold = 1;
        }
    }

    block.terminate();
    uint16_t code;
    switch (decision) {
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
    if (altMode) {
        block.words[1] = 0;
    }
    block.setCode(code);
    inst->expectedTs = playedOut;
    return 0;
}
