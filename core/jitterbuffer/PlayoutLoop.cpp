#include "jitterbuffer/PlayoutLoop.h"

#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/control/ControlStep.h"
#include "jitterbuffer/control/PacketStore.h"
#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/signal/JbSignal.h"
#include "jitterbuffer/spl/Spl.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLoopVadReinitCalls = 3000;
// The operation's output may run past the instruction block's area (a merge
// or stretch of a full decode buffer).
constexpr int kLoopOutputLen = kWorkAreaLen + 1536;
constexpr int kLoopScratchLen =
    std::max({kJbMergeScratchLen, kJbNormalScratchLen, kJbExpandScratchLen, kJbTimeScaleScratchLen,
              kJbNoiseUpdateScratchLen});
constexpr int kLoopExpandOutLen = 768;
constexpr int kLoopToneLen = kSampleBufLen + 480;

int loopModeValue(int16_t mode) {
    return mode & kModeValueMask;
}

bool loopModeIsOneOf(int mode, std::initializer_list<int> modes) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace

int JbVadSetMode(VadHooks* hooks, int mode) {
    hooks->mode = mode;
    if (hooks->state != nullptr && hooks->setMode != nullptr) {
        return hooks->setMode(hooks->state, mode);
    }
    return 0;
}

int JbVadInit(VadHooks* hooks, int sampleRate) {
    int r = 0;
    hooks->enabled = 0;
    if (hooks->state != nullptr && hooks->init != nullptr && hooks->setMode != nullptr &&
        hooks->detect != nullptr) {
        r = hooks->init(hooks->state) | JbVadSetMode(hooks, hooks->mode);
        if (r != 0) {
            hooks->state = nullptr;  // off until new hooks are attached
        } else {
            hooks->enabled = sampleRate <= 16000 ? 1 : 0;
        }
    }
    hooks->callsWithoutDetection = 0;
    hooks->decision = 1;
    return r;
}

int JbSignalInit(SignalInst* inst, uint16_t sampleRate) {
    if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) {
        return -kErrCodecDbUnsupportedFs;
    }
    // Keep what the interface set and the long-term counters; clear the rest.
    JbCngDecoder* const cng = inst->cngDecoder;
    uint16_t* const reportBlock = inst->reportBlock;
    uint16_t* const instrBlock = inst->instrBlock;
    EngineInst* const owner = inst->owner;
    const VadHooks vad = inst->vad;
    const int16_t callMs = inst->callMs;
    const int32_t noiseMode = inst->noiseMode;
    StereoSyncInfo* const msInfo = inst->msInfo;
    const SignalStats stats = inst->stats;
    std::memset(static_cast<void*>(inst), 0, sizeof(*inst));
    inst->cngDecoder = cng;
    inst->reportBlock = reportBlock;
    inst->instrBlock = instrBlock;
    inst->owner = owner;
    inst->vad.state = vad.state;
    inst->vad.init = vad.init;
    inst->vad.setMode = vad.setMode;
    inst->vad.detect = vad.detect;
    inst->vad.enabled = vad.enabled;
    inst->vad.mode = vad.mode;
    inst->callMs = callMs;
    inst->noiseMode = noiseMode;
    inst->msInfo = msInfo;
    inst->stats.expandSamples = stats.expandSamples;
    inst->stats.preemptiveSamples = stats.preemptiveSamples;
    inst->stats.accelerateSamples = stats.accelerateSamples;
    inst->stats.insertedSamples = stats.insertedSamples;
    inst->stats.concealedVoiceSamples = stats.concealedVoiceSamples;
    inst->stats.concealedNoiseSamples = stats.concealedNoiseSamples;

    const int16_t fsMult = JbFsMult(sampleRate);
    inst->sampleRate = sampleRate;
    inst->callSamples = static_cast<int16_t>(inst->callMs * 8 * fsMult);
    inst->conceal.overlapLength = static_cast<int16_t>(kOverlap8k * fsMult);
    inst->bufEnd = kSampleBufUsed8k * fsMult;
    inst->playPos = inst->bufEnd - inst->conceal.overlapLength;
    inst->seedStep = 1;
    inst->seed = 777;
    inst->muteGain = 16384;
    inst->decFrameLen = static_cast<int16_t>(3 * inst->callSamples);
    inst->histLen = static_cast<int16_t>(kHistLen8k * fsMult);
    inst->histStart = inst->sampleBuf + inst->bufEnd - inst->histLen;
    inst->conceal.expandVector0 = inst->sampleBuf;
    inst->conceal.expandVector1 = inst->sampleBuf + 126 * fsMult;
    inst->conceal.arState = inst->sampleBuf + 252 * fsMult;
    inst->conceal.arFilter = inst->conceal.arState + 6;
    inst->conceal.overlapVector = inst->sampleBuf + inst->bufEnd - inst->conceal.overlapLength;
    inst->conceal.gain = 16384;
    inst->noise.filter[0] = 4096;
    inst->noise.scale = 20000;
    inst->noise.scaleShift = 24;
    inst->noise.energy = 2500;
    inst->noise.trackedMinimum = 500000;
    inst->noise.trackedMinimumLow = 0;
    inst->noise.valid = 0;
    int r = 0;
    if (inst->cngDecoder != nullptr) {
        r = JbCngDecoderInit(inst->cngDecoder);
    }
    return r | JbVadInit(&inst->vad, sampleRate);
}

int JbCallControl(EngineInst* engine, uint16_t* workArea) {
    engine->control.reportBlock = workArea;
    engine->control.instrBlock = workArea;
    return JbControlStep(&engine->control);
}

int WebRtcNetEQ_RecOutInternal(EngineInst* engine, int16_t* output, int16_t* outputLength,
                               int16_t noiseOnlyArg, int32_t syncFlag) {
    SignalInst* const inst = &engine->signal;
    alignas(8) int16_t decoded[kDecodeBufLen];
    alignas(8) int16_t work[kLoopOutputLen + kWorkReportWords];
    alignas(8) int16_t scratch[kLoopScratchLen];
    auto* const words = reinterpret_cast<uint16_t*>(work);
    int16_t noiseOnly = noiseOnlyArg;
    int status = 0;
    const int overlap = inst->conceal.overlapLength;

    // 1. Blocks, owner, the previous call's outcome, the decoder's media info.
    inst->instrBlock = words;
    inst->reportBlock = words;
    EngineInst* const owner = inst->owner;
    const bool prevNoiseOnly = (inst->lastMode & kModeNoiseOnly) != 0;
    const int prevMode = loopModeValue(inst->lastMode);
    int16_t mediaInfo = 0;
    if (inst->decoder.mediaInfo != nullptr) {
        mediaInfo = inst->decoder.mediaInfo(inst->decoder.state) > 0 ? 1 : 0;
    }
    StereoSyncInfo* const ms = inst->msInfo;
    const int role = ms != nullptr ? ms->role : 0;

    // 2. A slave plays from where its master plays.
    if (role == 2 && inst->decoder.decode != nullptr) {
        uint32_t master = ms->masterEndTs - ms->masterLeft;
        uint32_t own = inst->bufEndTs + static_cast<uint32_t>(inst->playPos - inst->bufEnd);
        if (own < 0x40000000u && master > 0xC0000000u) {
            own -= master;
            master = 0;
        } else if (master < 0x40000000u && own > 0xC0000000u) {
            master -= own;
            own = 0;
        }
        const int64_t diff = static_cast<int64_t>(master) - static_cast<int64_t>(own);
        int64_t pos = inst->playPos + diff;
        pos = std::min<int64_t>(pos, inst->bufEnd - overlap);
        pos = std::max<int64_t>(pos, 0);
        inst->playPos = static_cast<int32_t>(pos);
    }

    // 3. The report for the control step.
    PlayoutReport report;
    report.playedOutTs = inst->bufEndTs;
    report.samplesLeft = static_cast<uint16_t>(inst->bufEnd - inst->playPos - overlap);
    report.mediaInfo = mediaInfo;
    int16_t reportMode = inst->lastMode;
    if (inst->decoder.decode == nullptr) reportMode |= kModeAwaitingDecoder;
    if (role == 2 && (ms->masterNote == 3 || ms->masterNote == 4)) reportMode |= kModeMasterTone;
    if (role != 0) reportMode |= kModeStereo;
    report.lastMode = reportMode;
    report.decFrameLen = inst->decFrameLen;
    std::memcpy(work, &report, sizeof(report));
    if (role == 1) {
        std::memset(ms, 0, sizeof(*ms));
        ms->role = 1;
        ms->masterEndTs = inst->bufEndTs;
        ms->masterLeft = static_cast<uint16_t>(inst->bufEnd - inst->playPos);
    }

    // 4. The control step.
    const int control = JbCallControl(engine, words);
    uint16_t instr = words[0] & kInstrMask;
    if (role == 1) {
        ms->masterInstr = static_cast<int16_t>(instr);
    }
    if (control < 0) {
        inst->lastMode = kModeError;
        return control;
    }
    inst->lastMode = static_cast<int16_t>(inst->lastMode & ~kModeNoiseOnly);

    // 5. Tone data.
    int pos = 3;
    bool tonePending = false;
    int16_t toneEvent = 0;
    int16_t toneVolume = 0;
    if (words[0] & kFlagTonePayload) {
        toneEvent = static_cast<int16_t>(words[4]);
        toneVolume = static_cast<int16_t>(words[5]);
        pos = 6;
        tonePending = true;
        if (role == 1) ms->masterNote = 3;
    }
    const bool toneCame = tonePending;
    auto entryWords = [&](int at) { return 1 + ((words[at] & 0x7FFF) + 1) / 2; };

    // 6. Decoder change, reset, late packet.
    const uint16_t flags = words[0] & kFlagMaskDecoder;
    if ((flags & kFlagLatePacket) == kFlagLatePacket) {
        if (inst->decoder.addLatePacket != nullptr && words[pos] != 0) {
            inst->decoder.addLatePacket(inst->decoder.state,
                                        reinterpret_cast<const uint8_t*>(words + pos + 1),
                                        static_cast<int16_t>(words[pos] & 0x7FFF));
        }
        if (words[pos] != 0) pos += entryWords(pos);
    } else if (flags & kFlagNewDecoder) {
        DecoderFuncs record;
        std::memcpy(&record, words + pos + 1, sizeof(record));
        inst->decoder = record;
        if (record.sampleRate != 0) {
            const int r = JbSignalInit(inst, record.sampleRate);
            if (r < 0) {
                instr = kInstrFadeToNoise;
                status = r;
            }
        }
        inst->decoder = record;
        inst->bufEndTs = record.startTimestamp;
        inst->playedTs = record.startTimestamp;
        pos += entryWords(pos);
        if (inst->decoder.decoderInit != nullptr) {
            inst->decoder.decoderInit(inst->decoder.state);
        }
        JbCngDecoder* cng = nullptr;
        std::memcpy(&cng, words + pos + 1, sizeof(cng));
        inst->cngDecoder = cng;
        pos += entryWords(pos);
        if (inst->cngDecoder != nullptr) {
            JbCngDecoderInit(inst->cngDecoder);
        }
    }
    if ((flags & kFlagLatePacket) != kFlagLatePacket && (flags & kFlagResetDecoder)) {
        if (inst->decoder.decoderInit != nullptr) {
            inst->decoder.decoderInit(inst->decoder.state);
        }
        if (inst->cngDecoder != nullptr) {
            JbCngDecoderInit(inst->cngDecoder);
        }
    }
    const int16_t callSamples = inst->callSamples;
    const int16_t fsm = JbFsMult(inst->sampleRate);

    // 7. Decode.
    int decodedCount = 0;
    int16_t speechType = 1;
    auto failAllZeros = [&](int code) {
        std::memset(output, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
        *outputLength = callSamples;
        inst->lastMode = kModeError;
        return code;
    };
    if (instr == kInstrNormal || instr == kInstrAccelerate || instr == kInstrMerge ||
        instr == kInstrPreemptiveExpand) {
        if (instr == kInstrMerge && inst->decoder.decodeConceal != nullptr) {
            inst->decoder.decodeConceal(inst->decoder.state, decoded, 1);
        }
        bool decodeError = false;
        while (words[pos] != 0 && decodedCount < 240 * fsm) {
            const int16_t bytes = static_cast<int16_t>(words[pos] & 0x7FFF);
            const bool redundant = (words[pos] & kRedundantEntryBit) != 0;
            const auto* payload = reinterpret_cast<const uint8_t*>(words + pos + 1);
            int n;
            if (noiseOnly) {
                n = inst->decFrameLen;
            } else if (syncFlag && JbIsSyncPayload(payload, bytes)) {
                n = inst->decFrameLen;
                std::memset(decoded + decodedCount, 0, sizeof(int16_t) * static_cast<size_t>(n));
            } else if (redundant && inst->decoder.decodeRedundant != nullptr) {
                n = inst->decoder.decodeRedundant(inst->decoder.state, payload, bytes,
                                                  decoded + decodedCount, &speechType);
            } else if (inst->decoder.decode != nullptr) {
                n = inst->decoder.decode(inst->decoder.state, payload, bytes,
                                         decoded + decodedCount, &speechType);
            } else {
                n = -1;
            }
            if (n > 0) {
                decodedCount += n;
                inst->decFrameLen = static_cast<int16_t>(n);
            } else if (n < 0) {
                decodeError = true;
            }
            if (decodedCount > kMaxDecodedSamples) {
                return failAllZeros(-kErrRecoutDecodedTooMuch);
            }
            if (inst->owner != owner) {
                return -kErrCorruptInstance;
            }
            pos += entryWords(pos);
            if (decodeError) break;
        }
        if (decodeError) {
            decodedCount = 0;
            inst->bufEndTs += static_cast<uint32_t>(inst->decFrameLen);
            status = inst->decoder.errorCode != nullptr
                         ? -inst->decoder.errorCode(inst->decoder.state)
                         : -kErrRecoutDecoding;
            instr = kInstrFadeToNoise;
        }
        if (speechType != 2) {
            inst->bufEndTs += static_cast<uint32_t>(decodedCount);
        }
    } else if (instr == kInstrNormalNoPayload) {
        int n = 0;
        if (inst->decoder.decode != nullptr) {
            n = inst->decoder.decode(inst->decoder.state, nullptr, 0, decoded, &speechType);
        }
        if (speechType != 2 && n > 0) {
            inst->bufEndTs += static_cast<uint32_t>(n);
        }
        if (inst->owner != owner) {
            return -kErrCorruptInstance;
        }
        if (n < 1) {
            decodedCount = 0;
            status = inst->decoder.errorCode != nullptr
                         ? -inst->decoder.errorCode(inst->decoder.state)
                         : -kErrRecoutDecoding;
            if (inst->decoder.decoderInit != nullptr) {
                inst->decoder.decoderInit(inst->decoder.state);
            }
            inst->bufEndTs += static_cast<uint32_t>(inst->decFrameLen);
            instr = kInstrFadeToNoise;
        } else {
            decodedCount = std::min(n, kMaxDecodedSamples);
        }
    }

    // 8. Noise only persists while nothing is decoded.
    if (decodedCount == 0 && prevNoiseOnly) {
        noiseOnly = 1;
    }

    // 9. The post-decode voice-activity detector.
    VadHooks& vad = inst->vad;
    const bool cngWithPayload = instr == kInstrComfortNoise && words[pos] != 0;
    if (speechType == 2 || cngWithPayload || inst->sampleRate > 16000) {
        vad.enabled = 0;
        vad.decision = 1;
        vad.callsWithoutDetection = 0;
    } else if (!vad.enabled) {
        if (vad.callsWithoutDetection < INT16_MAX) {
            vad.callsWithoutDetection = static_cast<int16_t>(vad.callsWithoutDetection + 1);
        }
        if (vad.callsWithoutDetection >= kLoopVadReinitCalls) {
            JbVadInit(&vad, inst->sampleRate);
        }
    }
    if (decodedCount > 0 && vad.enabled && inst->sampleRate <= 16000) {
        vad.decision = 0;
        if (vad.detect != nullptr) {
            int offset = 0;
            for (const int ms10 : {30, 20, 10}) {
                const int block = ms10 * 8 * fsm;
                while (vad.decision == 0 && offset + block <= decodedCount) {
                    vad.decision |=
                        vad.detect(vad.state, inst->sampleRate, decoded + offset, block);
                    offset += block;
                }
            }
        } else {
            vad.decision = 1;
            vad.enabled = 0;
        }
    }

    // 10. The timestamp offset of the handed payload.
    inst->bufEndTs += (static_cast<uint32_t>(words[1]) << 16) + words[2];
    const int cngEntry = pos;
    const bool cngHasPayload = words[cngEntry] != 0;
    uint8_t sid[kCngMaxSidBytes + 1] = {};
    int sidLength = 0;
    if (instr == kInstrComfortNoise && cngHasPayload) {
        const int bytes = words[cngEntry] & 0x7FFF;
        sidLength = std::min(bytes, kCngMaxSidBytes);
        std::memcpy(sid, words + cngEntry + 1, static_cast<size_t>(sidLength));
    }
    const bool codecHasEntry = words[pos] != 0;

    // 11. Noise-only mode plays background noise in place of the decoded samples.
    if (noiseOnly && decodedCount > 0) {
        JbNoiseOnly(inst, scratch, decoded, decodedCount);
    }

    // 12. The operation.
    int outLen = 0;
    auto toneRestart = [&]() {
        if (!toneCame) inst->toneGen.restart = 1;
    };
    switch (instr) {
        case kInstrNormal: {
            const int r = JbNormal(inst, scratch, decoded, decodedCount, work, &outLen);
            if (r < 0) return r;
            if (speechType == 2 || (prevMode == kModeCodecInternalNoise && decodedCount == 0)) {
                inst->lastMode = kModeCodecInternalNoise;
            }
            toneRestart();
            break;
        }
        case kInstrMerge: {
            const int r = JbMerge(inst, scratch, decoded, decodedCount, work, &outLen);
            if (r < 0) return r;
            if (speechType == 2) inst->lastMode = kModeCodecInternalNoise;
            toneRestart();
            break;
        }
        case kInstrExpand: {
            alignas(8) int16_t expandOut[kLoopExpandOutLen];
            while (inst->bufEnd - inst->playPos - overlap < callSamples) {
                int length = 0;
                const int r = WebRtcNetEQ_Expand(inst, scratch, expandOut, &length, noiseOnly);
                if (r < 0) return r;
                const int hist = inst->histLen;
                if (length <= 0 || length > hist) break;
                // The history moves within itself: in front of it the buffer holds
                // this episode's expansion vectors and noise filter, which a longer
                // move (a long period at a high rate) overwrote mid-episode.
                int16_t* const history = inst->sampleBuf + inst->bufEnd - hist;
                std::memmove(history, history + length,
                             sizeof(int16_t) * static_cast<size_t>(hist - length));
                std::memcpy(inst->sampleBuf + inst->bufEnd - length, expandOut,
                            sizeof(int16_t) * static_cast<size_t>(length));
                inst->playPos -= length;
                inst->addedSamples = static_cast<int16_t>(inst->addedSamples + length);
            }
            outLen = 0;
            toneRestart();
            break;
        }
        case kInstrAccelerate: {
            const int need = 240 * fsm;
            int r;
            if (decodedCount < need) {
                const int n = need - decodedCount;
                std::memmove(decoded + n, decoded,
                             sizeof(int16_t) * static_cast<size_t>(decodedCount));
                std::memcpy(decoded, inst->sampleBuf + inst->bufEnd - n,
                            sizeof(int16_t) * static_cast<size_t>(n));
                r = JbAccelerate(inst, scratch, decoded, 3 * callSamples, work, &outLen, noiseOnly);
                if (r < 0) return r;
                if (outLen < n) {
                    std::memcpy(inst->sampleBuf + inst->bufEnd - n, work,
                                sizeof(int16_t) * static_cast<size_t>(outLen));
                    const int shift = n - outLen;
                    std::memmove(inst->sampleBuf + shift, inst->sampleBuf,
                                 sizeof(int16_t) * static_cast<size_t>(inst->bufEnd - shift));
                    inst->playPos += shift;
                    outLen = 0;
                } else {
                    std::memcpy(inst->sampleBuf + inst->bufEnd - n, work,
                                sizeof(int16_t) * static_cast<size_t>(n));
                    std::memmove(work, work + n, sizeof(int16_t) * static_cast<size_t>(outLen - n));
                    outLen -= n;
                }
            } else {
                r = JbAccelerate(inst, scratch, decoded, decodedCount, work, &outLen, noiseOnly);
                if (r < 0) return r;
            }
            if (speechType == 2) inst->lastMode = kModeCodecInternalNoise;
            toneRestart();
            break;
        }
        case kInstrComfortNoise: {
            int opStatus = 0;
            bool sidFailed = false;
            if (cngHasPayload) {
                if (inst->cngDecoder == nullptr) {
                    opStatus = -kCngErrDecoderNotInit;
                    sidFailed = true;
                } else if (JbCngTakeSid(inst->cngDecoder, sid, sidLength) < 0) {
                    opStatus = -JbCngDecoderError(inst->cngDecoder);
                    sidFailed = true;
                }
            }
            if (sidFailed) {
                std::memset(work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
                outLen = callSamples;
                status = opStatus;
                break;
            }
            if (noiseOnly) {
                if (JbNoiseOnly(inst, scratch, work, callSamples) < callSamples) opStatus = -1;
            } else {
                const int r = JbPlayCng(inst, work, callSamples);
                if (r < 0) opStatus = r;
            }
            outLen = callSamples;
            inst->conceal.consecutiveExpands = 0;
            inst->lastMode = kModeComfortNoise;
            toneRestart();
            if (opStatus < 0) {
                std::memset(work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
                status = opStatus;
            }
            break;
        }
        case kInstrToneOnly: {
            alignas(8) int16_t tone[kLoopToneLen];
            const bool restartWasClear = inst->toneGen.restart == 0;
            int ahead = 0;
            if (prevMode != kModeTone && restartWasClear) {
                ahead = std::max(inst->bufEnd - inst->playPos, 0);
            }
            int r = -kErrDtmfDecParameter;
            if (tonePending) {
                r = JbToneGenerate(&inst->toneGen, toneEvent, toneVolume, tone, inst->sampleRate,
                                   callSamples + ahead);
            }
            if (r < 0) {
                std::memset(work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
                status = r;
            } else {
                if (ahead > 0) {
                    std::memcpy(inst->sampleBuf + inst->playPos, tone,
                                sizeof(int16_t) * static_cast<size_t>(ahead));
                }
                std::memcpy(work, tone + ahead, sizeof(int16_t) * static_cast<size_t>(callSamples));
            }
            outLen = callSamples;
            inst->bufEndTs += static_cast<uint32_t>(callSamples);
            inst->toneGen.restart = 0;
            inst->conceal.consecutiveExpands = 0;
            inst->lastMode = kModeTone;
            noiseOnly = 0;
            tonePending = false;
            if (role == 1) ms->masterNote = 4;
            break;
        }
        case kInstrNormalNoPayload: {
            const int r = JbNormal(inst, scratch, decoded, decodedCount, work, &outLen);
            if (r < 0) return r;
            inst->lastMode = kModeNoPayload;
            toneRestart();
            break;
        }
        case kInstrCodecInternalNoise: {
            int n;
            if (inst->decoder.decode == nullptr || noiseOnly) {
                n = JbNoiseOnly(inst, scratch, decoded, callSamples);
            } else {
                n = inst->decoder.decode(
                    inst->decoder.state,
                    codecHasEntry ? reinterpret_cast<const uint8_t*>(words + pos + 1) : nullptr, 0,
                    decoded, &speechType);
            }
            n = std::clamp(n, 0, kMaxDecodedSamples);
            const int r = JbNormal(inst, scratch, decoded, n, work, &outLen);
            if (r < 0) return r;
            inst->lastMode = kModeCodecInternalNoise;
            inst->conceal.consecutiveExpands = 0;
            break;
        }
        case kInstrPreemptiveExpand: {
            int n = 0;
            int oldLength = 0;
            if (decodedCount < 3 * callSamples) {
                n = 3 * callSamples - decodedCount;
                oldLength = std::max(0, n - (inst->bufEnd - inst->playPos));
                std::memmove(decoded + n, decoded,
                             sizeof(int16_t) * static_cast<size_t>(decodedCount));
                std::memcpy(decoded, inst->sampleBuf + inst->bufEnd - n,
                            sizeof(int16_t) * static_cast<size_t>(n));
            }
            const int r = JbPreemptiveExpand(inst, scratch, decoded, n + decodedCount, oldLength,
                                             work, &outLen, noiseOnly);
            if (r < 0) return r;
            if (n > 0) {
                const int back = std::min(n, outLen);
                std::memcpy(inst->sampleBuf + inst->bufEnd - n, work,
                            sizeof(int16_t) * static_cast<size_t>(back));
                std::memmove(work, work + back,
                             sizeof(int16_t) * static_cast<size_t>(outLen - back));
                outLen -= back;
            }
            if (speechType == 2) inst->lastMode = kModeCodecInternalNoise;
            toneRestart();
            break;
        }
        case kInstrAltConceal:
        case kInstrAltConcealAdvance: {
            if (inst->decoder.decodeConceal != nullptr) {
                outLen = std::clamp(inst->decoder.decodeConceal(inst->decoder.state, work, 1), 0,
                                    kMaxDecodedSamples);
            } else {
                std::memset(work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
                outLen = callSamples;
                if (instr == kInstrAltConceal) {
                    inst->stats.insertedSamples =
                        SplAddW32(inst->stats.insertedSamples, callSamples);
                }
            }
            if (instr == kInstrAltConceal) {
                inst->conceal.consecutiveExpands = 0;
            } else {
                inst->bufEndTs += static_cast<uint32_t>(outLen);
            }
            break;
        }
        case kInstrRepeat:
        case kInstrRepeatAdvance:
            std::memcpy(work, inst->sampleBuf + inst->bufEnd - callSamples,
                        sizeof(int16_t) * static_cast<size_t>(callSamples));
            outLen = callSamples;
            inst->conceal.consecutiveExpands = 0;
            if (instr == kInstrRepeatAdvance) inst->bufEndTs += static_cast<uint32_t>(callSamples);
            break;
        case kInstrFadeToNoise: {
            int size = std::max(
                std::min(inst->bufEnd - inst->playPos, static_cast<int32_t>(callSamples)), 0);
            size = std::min(size, kWorkAreaLen - inst->decFrameLen);
            size = std::max(size, 0);
            const int total = inst->decFrameLen + size;
            int have = 0;
            while (have < total) {
                int length = callSamples + overlap;
                const int r = WebRtcNetEQ_Expand(inst, scratch, work + have, &length, 1);
                if (r < 0) return r;
                if (length <= 0) break;
                have += length;
            }
            int p2 = 0;
            if (size > 0) {
                p2 = 1;
                while (p2 * 2 <= size) p2 *= 2;
            }
            int32_t weight = 0;
            const int32_t stepW = p2 > 0 ? 16384 / p2 : 0;
            for (int i = 0; i < p2; ++i) {
                const int32_t old = inst->sampleBuf[inst->bufEnd - size + i];
                inst->sampleBuf[inst->playPos + i] =
                    static_cast<int16_t>((old * (16384 - weight) + work[i] * weight) >> 14);
                weight += stepW;
            }
            for (int i = p2; i < size; ++i) {
                inst->sampleBuf[inst->bufEnd - size + i] = work[i];
            }
            outLen = std::max(std::min(have, total) - size, 0);
            std::memmove(work, work + size, sizeof(int16_t) * static_cast<size_t>(outLen));
            inst->addedSamples = static_cast<int16_t>(inst->addedSamples + outLen);
            inst->lastMode = kModeFadeToNoise;
            break;
        }
        default:
            inst->lastMode = kModeError;
            return -kErrFaultyInstruction;
    }

    // 13. Output: the buffered samples first, then the operation's output.
    const bool underrun = inst->bufEnd - inst->playPos - overlap + outLen < callSamples;
    if (!underrun) {
        const int n =
            std::min(std::max(inst->bufEnd - inst->playPos, 0), static_cast<int32_t>(callSamples));
        std::memcpy(output, inst->sampleBuf + inst->playPos,
                    sizeof(int16_t) * static_cast<size_t>(n));
        std::memcpy(output + n, work, sizeof(int16_t) * static_cast<size_t>(callSamples - n));
    }

    // 14. A pending tone is written over the output.
    if (tonePending && !underrun) {
        int start = inst->toneAheadEnd - inst->playPos;
        int length = callSamples;
        if (start > 0) {
            start = std::min(start, static_cast<int>(callSamples));
            length = callSamples - start;
        } else {
            start = 0;
        }
        if (length > 0) {
            const int r = JbToneGenerate(&inst->toneGen, toneEvent, toneVolume, output + start,
                                         inst->sampleRate, length);
            if (r < 0) status = r;
        }
        inst->toneGen.restart = 0;
    }

    // 15. The operation's output enters the history.
    if (instr != kInstrExpand) {
        const int w = std::min(inst->bufEnd, outLen);
        std::memmove(inst->sampleBuf, inst->sampleBuf + w,
                     sizeof(int16_t) * static_cast<size_t>(inst->bufEnd - w));
        std::memcpy(inst->sampleBuf + inst->bufEnd - w, work + outLen - w,
                    sizeof(int16_t) * static_cast<size_t>(w));
        if (instr == kInstrToneOnly) {
            inst->toneAheadEnd = inst->bufEnd;
        } else if (inst->toneAheadEnd > 0) {
            inst->toneAheadEnd -= w;
        }
    }
    if (!loopModeIsOneOf(
            loopModeValue(inst->lastMode),
            {kModeExpand, kModeMerge, kModeAccelerateDone, kModeAccelerateLowEnergy,
             kModePreemptiveDone, kModePreemptiveLowEnergy, kModeTone, kModeFadeToNoise}) &&
        !noiseOnly) {
        JbUpdateNoise(inst, scratch);
    }

    // 16.
    inst->playPos = std::max(inst->playPos - outLen, -static_cast<int32_t>(callSamples));
    if (instr != kInstrExpand && instr != kInstrMerge && instr != kInstrFadeToNoise &&
        inst->addedSamples > callSamples) {
        inst->addedSamples = 0;
    }

    // 17.
    if (underrun) {
        return failAllZeros(-kErrRecoutSampleUnderrun);
    }
    const int mode = loopModeValue(inst->lastMode);
    if (mode == kModeExpand || mode == kModeComfortNoise) {
        inst->playedTs += static_cast<uint32_t>(callSamples);
    } else {
        const uint32_t first = inst->bufEndTs + static_cast<uint32_t>(inst->playPos - inst->bufEnd);
        if (static_cast<int32_t>(first - inst->playedTs) > 0) {
            inst->playedTs = first;
        }
    }
    inst->playPos += callSamples;
    *outputLength = callSamples;
    if (noiseOnly) {
        inst->lastMode = static_cast<int16_t>(inst->lastMode | kModeNoiseOnly);
    }
    return status;
}
