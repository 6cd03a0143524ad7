/*
 * Produces one call's worth of samples per pull from a sample history, a control step and the
 * current decoder. A LoopPull passes through numbered steps: a report goes into the work area, the
 * control step answers there with an instruction and payload entries, the payloads are decoded,
 * one operation turns them into output, and that output is delivered and appended to the history.
 * SignalInst keeps the state between pulls, mainly sampleBuf with playPos and bufEnd, the
 * timestamp bufEndTs and lastMode. The step order is binding, because an operation writes its
 * output over the instruction entries it was chosen by.
 */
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

// Calls the voice detector stays off before loopGateVoiceDetector tries to start it again; with 10
// ms calls this is 30 seconds.
constexpr int kLoopVadReinitCalls = 3000;
// The operation's output may run past the instruction block's area (a merge
// or stretch of a full decode buffer).
constexpr int kLoopOutputLen = kWorkAreaLen + 1536;
// The signal routines run one after another and share a single scratch buffer, so it is sized for
// the largest need among them.
constexpr int kLoopScratchLen =
    std::max({kJbMergeScratchLen, kJbNormalScratchLen, kJbExpandScratchLen, kJbTimeScaleScratchLen,
              kJbNoiseUpdateScratchLen});
constexpr int kLoopExpandOutLen = 768;
// Room for a tone over everything still buffered plus one call, 480 samples being 10 ms at 48 kHz.
constexpr int kLoopToneLen = kSampleBufLen + 480;

// lastMode holds flags such as kModeNoiseOnly beside the mode, so the flags are masked off before
// modes are compared.
int loopModeValue(int16_t mode) {
    return mode & kModeValueMask;
}

bool loopModeIsOneOf(int mode, std::initializer_list<int> modes) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace

// The mode is stored even when no detector is attached, so that a later JbVadInit can apply it.
int JbVadSetMode(VadHooks* hooks, int mode) {
    hooks->mode = mode;
    if (hooks->state != nullptr && hooks->setMode != nullptr) {
        return hooks->setMode(hooks->state, mode);
    }
    return 0;
}

// Starts the detector only when all four hooks are present; otherwise it stays disabled and the
// result is 0. The decision falls back to 1, the value that also stands whenever the detector does
// not run. The two hook results are ORed, so a nonzero return says that something failed, not
// which call did.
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

// Rebuilds the signal state for a sample rate. An unsupported rate is refused before anything is
// touched, so the old state stays usable. Otherwise the whole struct is wiped, the decoder
// functions included, and a caller that wants to go on decoding must put them back, as
// loopChangeDecoder does.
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
    // The detector's call counter and decision are not carried over, since JbVadInit at the end
    // sets both.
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
    // 8 samples per millisecond at 8 kHz, times the rate multiplier: 10 ms with a multiplier of 2
    // gives 10 * 8 * 2 = 160. This depends on callMs having been saved before the wipe.
    inst->callSamples = static_cast<int16_t>(inst->callMs * 8 * fsMult);
    inst->conceal.overlapLength = static_cast<int16_t>(kOverlap8k * fsMult);
    inst->bufEnd = kSampleBufUsed8k * fsMult;
    // Playback starts one overlap before the end, so the first report, which subtracts the
    // overlap, says that no samples are left.
    inst->playPos = inst->bufEnd - inst->conceal.overlapLength;
    inst->seedStep = 1;
    inst->seed = 777;
    inst->muteGain = 16384;
    // A starting guess of three calls, 30 ms when a call is 10 ms; it is replaced by the real
    // length as soon as a payload decodes.
    inst->decFrameLen = static_cast<int16_t>(3 * inst->callSamples);
    inst->histLen = static_cast<int16_t>(kHistLen8k * fsMult);
    inst->histStart = inst->sampleBuf + inst->bufEnd - inst->histLen;
    // The concealment vectors and filter have no memory of their own. They lie at the front of
    // sampleBuf, while the history fills its end, so code that moves samples during an expansion
    // has to stay within the last histLen samples.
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

// Report and instruction share one area, so the report can no longer be relied on once the control
// step has answered.
int JbCallControl(EngineInst* engine, uint16_t* workArea) {
    engine->control.reportBlock = workArea;
    engine->control.instrBlock = workArea;
    return JbControlStep(&engine->control);
}

namespace {

// What the steps of one pull hand on to each other.
struct LoopPull {
    // The pull's working memory, on the stack of WebRtcNetEQ_RecOutInternal.
    int16_t* decoded = nullptr;  // kDecodeBufLen
    int16_t* work = nullptr;     // the work area the two halves share, then the operation's output
    int16_t* scratch = nullptr;  // kLoopScratchLen
    EngineInst* engine = nullptr;
    SignalInst* inst = nullptr;
    int16_t* output = nullptr;
    int16_t* outputLength = nullptr;
    int16_t noiseOnly = 0;
    int32_t syncFlag = 0;
    int status = 0;
    int overlap = 0;  // as the pull started, kept through a rate change
    // The same memory as work, read as unsigned words. The entries are gone once an operation has
    // written its output.
    uint16_t* words = nullptr;
    EngineInst* owner = nullptr;
    bool prevNoiseOnly = false;
    int prevMode = 0;
    int16_t mediaInfo = 0;
    StereoSyncInfo* ms = nullptr;
    int role = 0;
    uint16_t instr = 0;
    // Word 0 holds the instruction and flags, words 1 and 2 the timestamp offset, so entries start
    // at word 3.
    int pos = 3;  // the block's current entry
    bool tonePending = false;
    bool toneCame = false;
    int16_t toneEvent = 0;
    int16_t toneVolume = 0;
    int16_t callSamples = 0;  // at the rate after a decoder change
    int16_t fsm = 1;
    int decodedCount = 0;
    // As the decoder reports it. The value 2 marks noise made by the codec itself, which does not
    // advance bufEndTs and turns the mode into kModeCodecInternalNoise.
    int16_t speechType = 1;
    int outLen = 0;  // of the operation's output in work
    bool underrun = false;
};

// A step that may end the pull returns kLoopGoOn to let the next one run,
// else the pull's result.
constexpr int kLoopGoOn = 1;

// An entry is one length word followed by its bytes, rounded up to whole words. The top bit of the
// length word is the redundancy mark and is masked off. A payload of 5 bytes takes 1 + 6 / 2 = 4
// words.
int loopEntryWords(const LoopPull& p, int at) {
    return 1 + ((p.words[at] & 0x7FFF) + 1) / 2;
}

// Unlike the early exits that return an error alone, this one also hands the caller a full call of
// silence. The play position is not advanced.
int loopFailAllZeros(LoopPull& p, int code) {
    std::memset(p.output, 0, sizeof(int16_t) * static_cast<size_t>(p.callSamples));
    *p.outputLength = p.callSamples;
    p.inst->lastMode = kModeError;
    return code;
}

// Without tone data in this pull, the next tone has to begin anew instead of continuing the
// previous one.
void loopToneRestart(LoopPull& p) {
    if (!p.toneCame) p.inst->toneGen.restart = 1;
}

// The decoder's own code is negated to fit the negative error results used here; a decoder without
// an error hook gets the general decoding error.
int loopDecoderErrorStatus(const SignalInst* inst) {
    return inst->decoder.errorCode != nullptr ? -inst->decoder.errorCode(inst->decoder.state)
                                              : -kErrRecoutDecoding;
}

// 1. Blocks, owner, the previous call's outcome, the decoder's media info.
void loopStart(LoopPull& p) {
    SignalInst* const inst = p.inst;
    // Read now because a decoder change in step 6 may reset the overlap for another rate.
    p.overlap = inst->conceal.overlapLength;
    p.words = reinterpret_cast<uint16_t*>(p.work);
    inst->instrBlock = p.words;
    inst->reportBlock = p.words;
    p.owner = inst->owner;
    // Must be taken before loopRunControl clears the noise-only flag; loopKeepNoiseOnly needs to
    // know how the last pull ended.
    p.prevNoiseOnly = (inst->lastMode & kModeNoiseOnly) != 0;
    p.prevMode = loopModeValue(inst->lastMode);
    if (inst->decoder.mediaInfo != nullptr) {
        p.mediaInfo = inst->decoder.mediaInfo(inst->decoder.state) > 0 ? 1 : 0;
    }
    p.ms = inst->msInfo;
    p.role = p.ms != nullptr ? p.ms->role : 0;
}

// 2. A slave plays from where its master plays.
void loopAlignSlave(LoopPull& p) {
    SignalInst* const inst = p.inst;
    if (p.role != 2 || inst->decoder.decode == nullptr) {
        return;
    }
    // Both values are the timestamp at a play position, and their difference is how far the slave
    // has to move. With the master ending at 1000 and 80 samples left it plays at 920; a slave at
    // 900 moves 20 samples forward.
    uint32_t master = p.ms->masterEndTs - p.ms->masterLeft;
    uint32_t own = inst->bufEndTs + static_cast<uint32_t>(inst->playPos - inst->bufEnd);
    // One timestamp may have wrapped past 32 bits while the other has not. Unsigned subtraction
    // brings the two close again: own 0x10 and master 0xFFFFFFF0 become 0x20 and 0, a difference
    // of -32 rather than almost 2^32.
    if (own < 0x40000000u && master > 0xC0000000u) {
        own -= master;
        master = 0;
    } else if (master < 0x40000000u && own > 0xC0000000u) {
        master -= own;
        own = 0;
    }
    const int64_t diff = static_cast<int64_t>(master) - static_cast<int64_t>(own);
    int64_t pos = inst->playPos + diff;
    // The slave keeps at least one overlap of samples ahead of it and never starts before the
    // buffer.
    pos = std::min<int64_t>(pos, inst->bufEnd - p.overlap);
    pos = std::max<int64_t>(pos, 0);
    inst->playPos = static_cast<int32_t>(pos);
}

// 3. The report for the control step.
void loopWriteReport(LoopPull& p) {
    SignalInst* const inst = p.inst;
    PlayoutReport report;
    report.playedOutTs = inst->bufEndTs;
    // The overlap is held back for joining the next operation's output and does not count as
    // playable: 100 buffered samples with an overlap of 10 are reported as 90.
    report.samplesLeft = static_cast<uint16_t>(inst->bufEnd - inst->playPos - p.overlap);
    report.mediaInfo = p.mediaInfo;
    // The extra flags go into a copy, so lastMode itself does not collect them from pull to pull.
    int16_t reportMode = inst->lastMode;
    if (inst->decoder.decode == nullptr) reportMode |= kModeAwaitingDecoder;
    if (p.role == 2 && (p.ms->masterNote == 3 || p.ms->masterNote == 4)) {
        reportMode |= kModeMasterTone;
    }
    if (p.role != 0) reportMode |= kModeStereo;
    report.lastMode = reportMode;
    report.decFrameLen = inst->decFrameLen;
    std::memcpy(p.work, &report, sizeof(report));
    if (p.role == 1) {
        // The master clears the shared record in each pull, so an instruction or tone note from an
        // earlier pull does not linger. The wipe also takes the role, which is set again.
        // masterLeft includes the overlap, because loopAlignSlave needs the true play position.
        std::memset(p.ms, 0, sizeof(*p.ms));
        p.ms->role = 1;
        p.ms->masterEndTs = inst->bufEndTs;
        p.ms->masterLeft = static_cast<uint16_t>(inst->bufEnd - inst->playPos);
    }
}

// 4. The control step; kLoopGoOn, or its error.
int loopRunControl(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int control = JbCallControl(p.engine, p.words);
    // Read before the error check, so the master's instruction is passed on even when the control
    // step fails.
    p.instr = p.words[0] & kInstrMask;
    if (p.role == 1) {
        p.ms->masterInstr = static_cast<int16_t>(p.instr);
    }
    if (control < 0) {
        inst->lastMode = kModeError;
        return control;
    }
    // Cleared for each pull; loopFinish sets it again if this pull also ends in noise-only mode.
    inst->lastMode = static_cast<int16_t>(inst->lastMode & ~kModeNoiseOnly);
    return kLoopGoOn;
}

// 5. Tone data.
void loopReadTone(LoopPull& p) {
    if (p.words[0] & kFlagTonePayload) {
        p.toneEvent = static_cast<int16_t>(p.words[4]);
        p.toneVolume = static_cast<int16_t>(p.words[5]);
        // The tone data fill words 3 to 5, so the audio entries begin at word 6. Later steps rely
        // on pos being moved here.
        p.pos = 6;
        p.tonePending = true;
        if (p.role == 1) p.ms->masterNote = 3;
    }
    // loopOpToneOnly clears tonePending once the tone has been played, while toneCame keeps the
    // fact that this pull brought one.
    p.toneCame = p.tonePending;
}

// 6. Decoder change, reset, late packet; from here on the pull runs at the
// decoder's rate.
void loopChangeDecoder(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const uint16_t* const words = p.words;
    const uint16_t flags = words[0] & kFlagMaskDecoder;
    // The late-packet flag is compared as a whole pattern and comes first, so that a late packet
    // is not taken for a new decoder or a reset when only some of its bits match.
    if ((flags & kFlagLatePacket) == kFlagLatePacket) {
        if (inst->decoder.addLatePacket != nullptr && words[p.pos] != 0) {
            inst->decoder.addLatePacket(inst->decoder.state,
                                        reinterpret_cast<const uint8_t*>(words + p.pos + 1),
                                        static_cast<int16_t>(words[p.pos] & 0x7FFF));
        }
        // Steps over the late packet, so that decoding begins with the entry behind it.
        if (words[p.pos] != 0) p.pos += loopEntryWords(p, p.pos);
    } else if (flags & kFlagNewDecoder) {
        DecoderFuncs record;
        // The first entry carries the decoder's function record as raw bytes. Copying it out
        // avoids reading a struct through a pointer into 16-bit words.
        std::memcpy(&record, words + p.pos + 1, sizeof(record));
        inst->decoder = record;
        if (record.sampleRate != 0) {
            const int r = JbSignalInit(inst, record.sampleRate);
            if (r < 0) {
                // An initialization error does not end the pull. It plays a fade to noise, and the
                // error comes back as the pull's status.
                p.instr = kInstrFadeToNoise;
                p.status = r;
            }
        }
        // JbSignalInit has wiped the instance together with its decoder, so the record is stored
        // again.
        inst->decoder = record;
        // Both clocks restart at the new stream's first timestamp; values counted for the old
        // decoder mean nothing here.
        inst->bufEndTs = record.startTimestamp;
        inst->playedTs = record.startTimestamp;
        p.pos += loopEntryWords(p, p.pos);
        if (inst->decoder.decoderInit != nullptr) {
            inst->decoder.decoderInit(inst->decoder.state);
        }
        JbCngDecoder* cng = nullptr;
        // The second entry holds a pointer to the comfort noise decoder, null when there is none.
        std::memcpy(&cng, words + p.pos + 1, sizeof(cng));
        inst->cngDecoder = cng;
        p.pos += loopEntryWords(p, p.pos);
        if (inst->cngDecoder != nullptr) {
            JbCngDecoderInit(inst->cngDecoder);
        }
    }
    // A plain reset restarts the decoders but keeps the sample history and timestamps, so audio
    // that is already buffered still plays.
    if ((flags & kFlagLatePacket) != kFlagLatePacket && (flags & kFlagResetDecoder)) {
        if (inst->decoder.decoderInit != nullptr) {
            inst->decoder.decoderInit(inst->decoder.state);
        }
        if (inst->cngDecoder != nullptr) {
            JbCngDecoderInit(inst->cngDecoder);
        }
    }
    p.callSamples = inst->callSamples;
    p.fsm = JbFsMult(inst->sampleRate);
}

// One payload entry through the decoder: the samples it gave, or a negative error.
int loopDecodeEntry(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const uint16_t word = p.words[p.pos];
    const int16_t bytes = static_cast<int16_t>(word & 0x7FFF);
    const bool redundant = (word & kRedundantEntryBit) != 0;
    const auto* payload = reinterpret_cast<const uint8_t*>(p.words + p.pos + 1);
    int16_t* const into = p.decoded + p.decodedCount;
    // In noise-only mode the payload is skipped, but it still counts as one frame of the last
    // known length. Timestamps keep moving, and loopPlayNoiseOnly fills in the samples.
    if (p.noiseOnly) {
        return inst->decFrameLen;
    }
    // A sync payload carries no audio and becomes one frame of zeros without reaching the decoder.
    if (p.syncFlag && JbIsSyncPayload(payload, bytes)) {
        std::memset(into, 0, sizeof(int16_t) * static_cast<size_t>(inst->decFrameLen));
        return inst->decFrameLen;
    }
    // A redundant entry goes through the normal decoder when there is no special function for it.
    if (redundant && inst->decoder.decodeRedundant != nullptr) {
        return inst->decoder.decodeRedundant(inst->decoder.state, payload, bytes, into,
                                             &p.speechType);
    }
    if (inst->decoder.decode != nullptr) {
        return inst->decoder.decode(inst->decoder.state, payload, bytes, into, &p.speechType);
    }
    // A missing decoder counts as a decoding error, which leads the caller to a fade to noise.
    return -1;
}

// 7, for the instructions that carry payloads; kLoopGoOn, or the pull's error.
int loopDecodePayloads(LoopPull& p) {
    SignalInst* const inst = p.inst;
    // Lets the decoder conceal one frame before real data resumes. decodedCount stays 0, so the
    // samples written here are overwritten by the first payload and only the effect on the
    // decoder's state remains.
    if (p.instr == kInstrMerge && inst->decoder.decodeConceal != nullptr) {
        inst->decoder.decodeConceal(inst->decoder.state, p.decoded, 1);
    }
    bool decodeError = false;
    // Stops at a zero length word or once 30 ms are decoded. At 8 kHz the limit is 240 samples:
    // after one frame of 160 a second is still taken, and at 320 the loop ends.
    while (p.words[p.pos] != 0 && p.decodedCount < 240 * p.fsm) {
        const int n = loopDecodeEntry(p);
        if (n > 0) {
            p.decodedCount += n;
            // The latest frame length is used in the next report and as the assumed length of a
            // frame that fails to decode.
            inst->decFrameLen = static_cast<int16_t>(n);
        } else if (n < 0) {
            decodeError = true;
        }
        if (p.decodedCount > kMaxDecodedSamples) {
            return loopFailAllZeros(p, -kErrRecoutDecodedTooMuch);
        }
        // A changed owner pointer after a decoder call means that the instance has been
        // overwritten, so nothing in it is used any further.
        if (inst->owner != p.owner) {
            return -kErrCorruptInstance;
        }
        p.pos += loopEntryWords(p, p.pos);
        if (decodeError) break;
    }
    if (decodeError) {
        // One bad entry discards everything decoded in this pull. The timestamp still moves by one
        // frame, and fading to noise replaces the planned operation. With the count at 0, the
        // addition below then changes nothing.
        p.decodedCount = 0;
        inst->bufEndTs += static_cast<uint32_t>(inst->decFrameLen);
        p.status = loopDecoderErrorStatus(inst);
        p.instr = kInstrFadeToNoise;
    }
    if (p.speechType != 2) {
        inst->bufEndTs += static_cast<uint32_t>(p.decodedCount);
    }
    return kLoopGoOn;
}

// 7, for kInstrNormalNoPayload: the decoder plays from its own state;
// kLoopGoOn, or the pull's error.
int loopDecodeWithoutPayload(LoopPull& p) {
    SignalInst* const inst = p.inst;
    int n = 0;
    if (inst->decoder.decode != nullptr) {
        n = inst->decoder.decode(inst->decoder.state, nullptr, 0, p.decoded, &p.speechType);
    }
    if (p.speechType != 2 && n > 0) {
        inst->bufEndTs += static_cast<uint32_t>(n);
    }
    if (inst->owner != p.owner) {
        return -kErrCorruptInstance;
    }
    // Zero samples count as a failure here, unlike in loopDecodePayloads, because a decoder asked
    // to play from its own state should give something. The decoder is restarted and the pull
    // fades to noise.
    if (n < 1) {
        p.decodedCount = 0;
        p.status = loopDecoderErrorStatus(inst);
        if (inst->decoder.decoderInit != nullptr) {
            inst->decoder.decoderInit(inst->decoder.state);
        }
        inst->bufEndTs += static_cast<uint32_t>(inst->decFrameLen);
        p.instr = kInstrFadeToNoise;
    } else {
        p.decodedCount = std::min(n, kMaxDecodedSamples);
    }
    return kLoopGoOn;
}

// 7. Decode; kLoopGoOn, or the pull's error.
int loopDecode(LoopPull& p) {
    switch (p.instr) {
        case kInstrNormal:
        case kInstrAccelerate:
        case kInstrMerge:
        case kInstrPreemptiveExpand:
            return loopDecodePayloads(p);
        case kInstrNormalNoPayload:
            return loopDecodeWithoutPayload(p);
        // The remaining instructions need no decoded samples, or read their entry in step 12, as
        // comfort noise does; pos therefore still points at it.
        default:
            return kLoopGoOn;
    }
}

// 8. Noise only persists while nothing is decoded.
void loopKeepNoiseOnly(LoopPull& p) {
    // The caller's argument decides as soon as something is decoded. A pull without payload
    // inherits the mode, so an expansion in the middle of a noise-only stretch does not bring the
    // old signal back.
    if (p.decodedCount == 0 && p.prevNoiseOnly) {
        p.noiseOnly = 1;
    }
}

// 9. The post-decode voice-activity detector.
void loopGateVoiceDetector(LoopPull& p) {
    SignalInst* const inst = p.inst;
    VadHooks& vad = inst->vad;
    const bool cngWithPayload = p.instr == kInstrComfortNoise && p.words[p.pos] != 0;
    // The detector is turned off for codec-made noise, for comfort noise with a new payload and
    // above 16 kHz. The counter restarts too, so the wait for a new start is counted from the last
    // such pull.
    if (p.speechType == 2 || cngWithPayload || inst->sampleRate > 16000) {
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
    if (p.decodedCount > 0 && vad.enabled && inst->sampleRate <= 16000) {
        vad.decision = 0;
        if (vad.detect != nullptr) {
            int offset = 0;
            // Splits the decoded samples into the largest blocks that fit and stops at the first
            // one with voice. 50 ms at 8 kHz are 400 samples, examined as 240 and then 160; a rest
            // shorter than 10 ms is not looked at.
            for (const int ms10 : {30, 20, 10}) {
                const int block = ms10 * 8 * p.fsm;
                while (vad.decision == 0 && offset + block <= p.decodedCount) {
                    vad.decision |=
                        vad.detect(vad.state, inst->sampleRate, p.decoded + offset, block);
                    offset += block;
                }
            }
        } else {
            vad.decision = 1;
            vad.enabled = 0;
        }
    }
}

// 10. The timestamp offset of the handed payload.
void loopAddTimestampOffset(LoopPull& p) {
    // The offset is a 32-bit value with its high word first: words 1 and 2 give 65536 + 2 = 65538.
    // It has to be added before the operation writes over these words.
    p.inst->bufEndTs += (static_cast<uint32_t>(p.words[1]) << 16) + p.words[2];
}

// 11. Noise-only mode plays background noise in place of the decoded samples.
void loopPlayNoiseOnly(LoopPull& p) {
    if (p.noiseOnly && p.decodedCount > 0) {
        // The count stays as it was, so the operation that follows works on noise of the same
        // length as the skipped payloads.
        JbNoiseOnly(p.inst, p.scratch, p.decoded, p.decodedCount);
    }
}

// The operations of step 12, one per instruction code. Each returns 0, or a
// negative error that ends the pull without output.

int loopOpNormal(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int r = JbNormal(inst, p.scratch, p.decoded, p.decodedCount, p.work, &p.outLen);
    if (r < 0) return r;
    // Codec noise also continues through a pull in which nothing was decoded, provided the
    // previous pull was in that mode. The mode is set after JbNormal so that this value is the one
    // that stands.
    if (p.speechType == 2 || (p.prevMode == kModeCodecInternalNoise && p.decodedCount == 0)) {
        inst->lastMode = kModeCodecInternalNoise;
    }
    loopToneRestart(p);
    return 0;
}

int loopOpMerge(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int r = JbMerge(inst, p.scratch, p.decoded, p.decodedCount, p.work, &p.outLen);
    if (r < 0) return r;
    if (p.speechType == 2) inst->lastMode = kModeCodecInternalNoise;
    loopToneRestart(p);
    return 0;
}

int loopOpExpand(LoopPull& p) {
    SignalInst* const inst = p.inst;
    alignas(8) int16_t expandOut[kLoopExpandOutLen];
    // Expands until one call can be played with the overlap still in reserve. With 80 samples
    // needed, none playable and 60 per round, it runs twice and leaves 120.
    while (inst->bufEnd - inst->playPos - p.overlap < p.callSamples) {
        int length = 0;
        const int r = WebRtcNetEQ_Expand(inst, p.scratch, expandOut, &length, p.noiseOnly);
        if (r < 0) return r;
        const int hist = inst->histLen;
        // An empty or oversized piece ends the loop; if too little is buffered by then,
        // loopDeliver finds the underrun.
        if (length <= 0 || length > hist) break;
        // The history moves within itself: in front of it the buffer holds
        // this episode's expansion vectors and noise filter, which a longer
        // move (a long period at a high rate) overwrote mid-episode.
        int16_t* const history = inst->sampleBuf + inst->bufEnd - hist;
        std::memmove(history, history + length,
                     sizeof(int16_t) * static_cast<size_t>(hist - length));
        std::memcpy(inst->sampleBuf + inst->bufEnd - length, expandOut,
                    sizeof(int16_t) * static_cast<size_t>(length));
        // The history has moved left by length, and the play position moves with it to stay on the
        // same sample.
        inst->playPos -= length;
        inst->addedSamples = static_cast<int16_t>(inst->addedSamples + length);
    }
    // The expansion already lies in the history, so no output is left for the later steps to
    // deliver or append.
    p.outLen = 0;
    loopToneRestart(p);
    return 0;
}

int loopOpAccelerate(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int need = 240 * p.fsm;
    int16_t* const decoded = p.decoded;
    int16_t* const work = p.work;
    // Acceleration works on 30 ms. If less was decoded, the newest n history samples are put in
    // front and later returned. At 8 kHz with 160 decoded, n is 80; if 200 samples come back, 80
    // go into the history and 120 remain as output.
    if (p.decodedCount < need) {
        const int n = need - p.decodedCount;
        std::memmove(decoded + n, decoded, sizeof(int16_t) * static_cast<size_t>(p.decodedCount));
        std::memcpy(decoded, inst->sampleBuf + inst->bufEnd - n,
                    sizeof(int16_t) * static_cast<size_t>(n));
        const int r =
            JbAccelerate(inst, p.scratch, decoded, 3 * p.callSamples, work, &p.outLen, p.noiseOnly);
        if (r < 0) return r;
        // The result is shorter than what was borrowed, so the history now has a gap at its end.
        // It is shifted right to close the gap, the play position moves along, and nothing is left
        // to output.
        if (p.outLen < n) {
            std::memcpy(inst->sampleBuf + inst->bufEnd - n, work,
                        sizeof(int16_t) * static_cast<size_t>(p.outLen));
            const int shift = n - p.outLen;
            std::memmove(inst->sampleBuf + shift, inst->sampleBuf,
                         sizeof(int16_t) * static_cast<size_t>(inst->bufEnd - shift));
            inst->playPos += shift;
            p.outLen = 0;
        } else {
            std::memcpy(inst->sampleBuf + inst->bufEnd - n, work,
                        sizeof(int16_t) * static_cast<size_t>(n));
            std::memmove(work, work + n, sizeof(int16_t) * static_cast<size_t>(p.outLen - n));
            p.outLen -= n;
        }
    } else {
        const int r =
            JbAccelerate(inst, p.scratch, decoded, p.decodedCount, work, &p.outLen, p.noiseOnly);
        if (r < 0) return r;
    }
    if (p.speechType == 2) inst->lastMode = kModeCodecInternalNoise;
    loopToneRestart(p);
    return 0;
}

int loopOpComfortNoise(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int16_t callSamples = p.callSamples;
    int opStatus = 0;
    bool sidFailed = false;
    if (p.words[p.pos] != 0) {
        uint8_t sid[kCngMaxSidBytes + 1] = {};
        const int bytes = p.words[p.pos] & 0x7FFF;
        // The length comes from the packet entry and may exceed the local buffer, so only the
        // first kCngMaxSidBytes bytes are used.
        const int sidLength = std::min(bytes, kCngMaxSidBytes);
        std::memcpy(sid, p.words + p.pos + 1, static_cast<size_t>(sidLength));
        if (inst->cngDecoder == nullptr) {
            opStatus = -kCngErrDecoderNotInit;
            sidFailed = true;
        } else if (JbCngTakeSid(inst->cngDecoder, sid, sidLength) < 0) {
            opStatus = -JbCngDecoderError(inst->cngDecoder);
            sidFailed = true;
        }
    }
    // A noise description that cannot be used gives one call of silence. The result is 0 so that
    // the silence is still delivered, while the error travels in status. lastMode keeps its
    // earlier value.
    if (sidFailed) {
        std::memset(p.work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
        p.outLen = callSamples;
        p.status = opStatus;
        return 0;
    }
    if (p.noiseOnly) {
        if (JbNoiseOnly(inst, p.scratch, p.work, callSamples) < callSamples) opStatus = -1;
    } else {
        const int r = JbPlayCng(inst, p.work, callSamples);
        if (r < 0) opStatus = r;
    }
    p.outLen = callSamples;
    inst->conceal.consecutiveExpands = 0;
    inst->lastMode = kModeComfortNoise;
    loopToneRestart(p);
    // A failure while making the noise is also covered with zeros, but here the mode is already
    // comfort noise and the next pull continues from that.
    if (opStatus < 0) {
        std::memset(p.work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
        p.status = opStatus;
    }
    return 0;
}

int loopOpToneOnly(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int16_t callSamples = p.callSamples;
    alignas(8) int16_t tone[kLoopToneLen];
    const bool restartWasClear = inst->toneGen.restart == 0;
    int ahead = 0;
    // When a tone begins after other audio, it also replaces the samples still waiting in the
    // buffer, so that it starts at once. With 30 buffered and a call of 80, 110 samples are made:
    // 30 go into the buffer and 80 into the output.
    if (p.prevMode != kModeTone && restartWasClear) {
        ahead = std::max(inst->bufEnd - inst->playPos, 0);
    }
    // This result stands when the instruction asks for a tone but no tone data came; the call is
    // then silent.
    int r = -kErrDtmfDecParameter;
    if (p.tonePending) {
        r = JbToneGenerate(&inst->toneGen, p.toneEvent, p.toneVolume, tone, inst->sampleRate,
                           callSamples + ahead);
    }
    if (r < 0) {
        std::memset(p.work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
        p.status = r;
    } else {
        if (ahead > 0) {
            std::memcpy(inst->sampleBuf + inst->playPos, tone,
                        sizeof(int16_t) * static_cast<size_t>(ahead));
        }
        std::memcpy(p.work, tone + ahead, sizeof(int16_t) * static_cast<size_t>(callSamples));
    }
    p.outLen = callSamples;
    // No payload was decoded, so the time that the tone covers is added here.
    inst->bufEndTs += static_cast<uint32_t>(callSamples);
    inst->toneGen.restart = 0;
    inst->conceal.consecutiveExpands = 0;
    inst->lastMode = kModeTone;
    p.noiseOnly = 0;
    // The tone is in the output already; left pending, loopOverlayTone would generate it a second
    // time.
    p.tonePending = false;
    if (p.role == 1) p.ms->masterNote = 4;
    return 0;
}

int loopOpNormalNoPayload(LoopPull& p) {
    const int r = JbNormal(p.inst, p.scratch, p.decoded, p.decodedCount, p.work, &p.outLen);
    if (r < 0) return r;
    p.inst->lastMode = kModeNoPayload;
    loopToneRestart(p);
    return 0;
}

int loopOpCodecInternalNoise(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const bool hasEntry = p.words[p.pos] != 0;
    int n;
    if (inst->decoder.decode == nullptr || p.noiseOnly) {
        n = JbNoiseOnly(inst, p.scratch, p.decoded, p.callSamples);
    } else {
        n = inst->decoder.decode(
            inst->decoder.state,
            hasEntry ? reinterpret_cast<const uint8_t*>(p.words + p.pos + 1) : nullptr, 0,
            p.decoded, &p.speechType);
    }
    // A decoder error becomes 0 samples, and JbNormal then runs on empty input instead of the pull
    // failing.
    n = std::clamp(n, 0, kMaxDecodedSamples);
    const int r = JbNormal(inst, p.scratch, p.decoded, n, p.work, &p.outLen);
    if (r < 0) return r;
    inst->lastMode = kModeCodecInternalNoise;
    inst->conceal.consecutiveExpands = 0;
    return 0;
}

int loopOpPreemptiveExpand(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int16_t callSamples = p.callSamples;
    int16_t* const decoded = p.decoded;
    int16_t* const work = p.work;
    int n = 0;
    int oldLength = 0;
    // Stretching wants three calls of input, so the missing part is borrowed from the history as
    // in loopOpAccelerate. With calls of 80 and 160 decoded, n is 80.
    if (p.decodedCount < 3 * callSamples) {
        n = 3 * callSamples - p.decodedCount;
        // How many of the borrowed samples have already been played: with 80 borrowed and 30 still
        // buffered, 50 are old.
        oldLength = std::max(0, n - (inst->bufEnd - inst->playPos));
        std::memmove(decoded + n, decoded, sizeof(int16_t) * static_cast<size_t>(p.decodedCount));
        std::memcpy(decoded, inst->sampleBuf + inst->bufEnd - n,
                    sizeof(int16_t) * static_cast<size_t>(n));
    }
    const int r = JbPreemptiveExpand(inst, p.scratch, decoded, n + p.decodedCount, oldLength, work,
                                     &p.outLen, p.noiseOnly);
    if (r < 0) return r;
    if (n > 0) {
        // The borrowed part returns to its place in the history and the rest is output: of 300
        // stretched samples with n at 80, 220 remain.
        const int back = std::min(n, p.outLen);
        std::memcpy(inst->sampleBuf + inst->bufEnd - n, work,
                    sizeof(int16_t) * static_cast<size_t>(back));
        std::memmove(work, work + back, sizeof(int16_t) * static_cast<size_t>(p.outLen - back));
        p.outLen -= back;
    }
    if (p.speechType == 2) inst->lastMode = kModeCodecInternalNoise;
    loopToneRestart(p);
    return 0;
}

// kInstrAltConceal and kInstrAltConcealAdvance.
int loopOpAltConceal(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int16_t callSamples = p.callSamples;
    if (inst->decoder.decodeConceal != nullptr) {
        p.outLen = std::clamp(inst->decoder.decodeConceal(inst->decoder.state, p.work, 1), 0,
                              kMaxDecodedSamples);
    } else {
        std::memset(p.work, 0, sizeof(int16_t) * static_cast<size_t>(callSamples));
        p.outLen = callSamples;
        // Only the variant that does not advance the timestamp counts its silence as inserted
        // samples.
        if (p.instr == kInstrAltConceal) {
            inst->stats.insertedSamples = SplAddW32(inst->stats.insertedSamples, callSamples);
        }
    }
    // The plain variant adds audio between timestamps, so bufEndTs stays. The advancing one stands
    // in for lost audio and moves it by what was produced.
    if (p.instr == kInstrAltConceal) {
        inst->conceal.consecutiveExpands = 0;
    } else {
        inst->bufEndTs += static_cast<uint32_t>(p.outLen);
    }
    return 0;
}

// kInstrRepeat and kInstrRepeatAdvance.
int loopOpRepeat(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int16_t callSamples = p.callSamples;
    // Plays the newest call of history once more. Only kInstrRepeatAdvance lets this count as
    // stream time.
    std::memcpy(p.work, inst->sampleBuf + inst->bufEnd - callSamples,
                sizeof(int16_t) * static_cast<size_t>(callSamples));
    p.outLen = callSamples;
    inst->conceal.consecutiveExpands = 0;
    if (p.instr == kInstrRepeatAdvance) inst->bufEndTs += static_cast<uint32_t>(callSamples);
    return 0;
}

int loopOpFadeToNoise(LoopPull& p) {
    SignalInst* const inst = p.inst;
    const int16_t callSamples = p.callSamples;
    int16_t* const work = p.work;
    int size =
        std::max(std::min(inst->bufEnd - inst->playPos, static_cast<int32_t>(callSamples)), 0);
    // Keeps the noise for the buffered part plus one frame within the work area; if the frame
    // alone fills it, there is no cross-fade.
    size = std::min(size, kWorkAreaLen - inst->decFrameLen);
    size = std::max(size, 0);
    const int total = inst->decFrameLen + size;
    int have = 0;
    while (have < total) {
        int length = callSamples + p.overlap;
        const int r = WebRtcNetEQ_Expand(inst, p.scratch, work + have, &length, 1);
        if (r < 0) return r;
        if (length <= 0) break;
        have += length;
    }
    // The fade runs over the largest power of two that fits, so that 16384 divides evenly into
    // steps. For 80 samples it covers 64 in steps of 256, and the last 16 are pure noise.
    int p2 = 0;
    if (size > 0) {
        p2 = 1;
        while (p2 * 2 <= size) p2 *= 2;
    }
    // Share of the noise, with 16384 as the whole: it starts at 0 and has reached 8192, half and
    // half, in the middle of the fade.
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
    // The expansion may overshoot the total, and the surplus is dropped. The first size samples
    // were used on the buffered part, so only what follows them is output.
    p.outLen = std::max(std::min(have, total) - size, 0);
    std::memmove(work, work + size, sizeof(int16_t) * static_cast<size_t>(p.outLen));
    inst->addedSamples = static_cast<int16_t>(inst->addedSamples + p.outLen);
    inst->lastMode = kModeFadeToNoise;
    return 0;
}

// 12. The operation the instruction code names; 0, or the pull's error.
int loopRunOperation(LoopPull& p) {
    switch (p.instr) {
        case kInstrNormal:
            return loopOpNormal(p);
        case kInstrMerge:
            return loopOpMerge(p);
        case kInstrExpand:
            return loopOpExpand(p);
        case kInstrAccelerate:
            return loopOpAccelerate(p);
        case kInstrComfortNoise:
            return loopOpComfortNoise(p);
        case kInstrToneOnly:
            return loopOpToneOnly(p);
        case kInstrNormalNoPayload:
            return loopOpNormalNoPayload(p);
        case kInstrCodecInternalNoise:
            return loopOpCodecInternalNoise(p);
        case kInstrPreemptiveExpand:
            return loopOpPreemptiveExpand(p);
        case kInstrAltConceal:
        case kInstrAltConcealAdvance:
            return loopOpAltConceal(p);
        case kInstrRepeat:
        case kInstrRepeatAdvance:
            return loopOpRepeat(p);
        case kInstrFadeToNoise:
            return loopOpFadeToNoise(p);
        default:
            // An unknown instruction ends the pull without output, and the next report carries the
            // error mode.
            p.inst->lastMode = kModeError;
            return -kErrFaultyInstruction;
    }
}

// 13. Output: the buffered samples first, then the operation's output.
void loopDeliver(LoopPull& p) {
    SignalInst* const inst = p.inst;
    // The overlap must remain after this call, so a buffer that would only just cover the call
    // counts as an underrun.
    p.underrun = inst->bufEnd - inst->playPos - p.overlap + p.outLen < p.callSamples;
    if (!p.underrun) {
        // With 30 samples buffered and a call of 80, 30 come from the history and 50 from the work
        // area. This has to run before step 15 shifts the history.
        const int n = std::min(std::max(inst->bufEnd - inst->playPos, 0),
                               static_cast<int32_t>(p.callSamples));
        std::memcpy(p.output, inst->sampleBuf + inst->playPos,
                    sizeof(int16_t) * static_cast<size_t>(n));
        std::memcpy(p.output + n, p.work, sizeof(int16_t) * static_cast<size_t>(p.callSamples - n));
    }
}

// 14. A pending tone is written over the output.
void loopOverlayTone(LoopPull& p) {
    SignalInst* const inst = p.inst;
    if (!p.tonePending || p.underrun) {
        return;
    }
    // Samples before toneAheadEnd already contain the tone from an earlier tone-only pull. If that
    // position lies 30 samples ahead in a call of 80, only the last 50 are written; if the whole
    // call is covered, nothing is.
    int start = inst->toneAheadEnd - inst->playPos;
    int length = p.callSamples;
    if (start > 0) {
        start = std::min(start, static_cast<int>(p.callSamples));
        length = p.callSamples - start;
    } else {
        start = 0;
    }
    if (length > 0) {
        const int r = JbToneGenerate(&inst->toneGen, p.toneEvent, p.toneVolume, p.output + start,
                                     inst->sampleRate, length);
        if (r < 0) p.status = r;
    }
    inst->toneGen.restart = 0;
}

// 15. The operation's output enters the history; the background noise
// estimate learns from what played as signal.
void loopAppendToHistory(LoopPull& p) {
    SignalInst* const inst = p.inst;
    // An expansion has already placed its samples in the history itself.
    if (p.instr != kInstrExpand) {
        // When the output is longer than the buffer, only its newest bufEnd samples are kept.
        const int w = std::min(inst->bufEnd, p.outLen);
        std::memmove(inst->sampleBuf, inst->sampleBuf + w,
                     sizeof(int16_t) * static_cast<size_t>(inst->bufEnd - w));
        std::memcpy(inst->sampleBuf + inst->bufEnd - w, p.work + p.outLen - w,
                    sizeof(int16_t) * static_cast<size_t>(w));
        if (p.instr == kInstrToneOnly) {
            inst->toneAheadEnd = inst->bufEnd;
        } else if (inst->toneAheadEnd > 0) {
            // The end of the written tone moves left together with the samples it refers to.
            inst->toneAheadEnd -= w;
        }
    }
    // Concealed, stretched and faded audio, tones and noise-only output are left out, so that the
    // estimate does not learn from sounds made here.
    if (!loopModeIsOneOf(
            loopModeValue(inst->lastMode),
            {kModeExpand, kModeMerge, kModeAccelerateDone, kModeAccelerateLowEnergy,
             kModePreemptiveDone, kModePreemptiveLowEnergy, kModeTone, kModeFadeToNoise}) &&
        !p.noiseOnly) {
        JbUpdateNoise(inst, p.scratch);
    }
}

// 16. The play position moves past the operation's output.
void loopMovePlayPosition(LoopPull& p) {
    SignalInst* const inst = p.inst;
    // Step 15 shifted the history left by the output length, and the position follows. The lower
    // limit is minus one call, because loopFinish adds a call and must end at 0 or above. From 600
    // with 160 output it goes to 440, then to 520.
    inst->playPos = std::max(inst->playPos - p.outLen, -static_cast<int32_t>(p.callSamples));
    if (p.instr != kInstrExpand && p.instr != kInstrMerge && p.instr != kInstrFadeToNoise &&
        inst->addedSamples > p.callSamples) {
        inst->addedSamples = 0;
    }
}

// 17. The played-out timestamp and the result; an underrun outputs zeros.
int loopFinish(LoopPull& p) {
    SignalInst* const inst = p.inst;
    // Returns before the position and the played timestamp advance, since the zeros are not stream
    // audio.
    if (p.underrun) {
        return loopFailAllZeros(p, -kErrRecoutSampleUnderrun);
    }
    const int mode = loopModeValue(inst->lastMode);
    // These two modes produce sound without moving bufEndTs, so the played time is counted in
    // calls.
    if (mode == kModeExpand || mode == kModeComfortNoise) {
        inst->playedTs += static_cast<uint32_t>(p.callSamples);
    } else {
        // Timestamp of the first sample just delivered, taken before the position advances. The
        // signed difference lets playedTs only move forward, even across a wrap: 0x10 against
        // 0xFFFFFFF0 is a step of 32.
        const uint32_t first = inst->bufEndTs + static_cast<uint32_t>(inst->playPos - inst->bufEnd);
        if (static_cast<int32_t>(first - inst->playedTs) > 0) {
            inst->playedTs = first;
        }
    }
    inst->playPos += p.callSamples;
    *p.outputLength = p.callSamples;
    if (p.noiseOnly) {
        inst->lastMode = static_cast<int16_t>(inst->lastMode | kModeNoiseOnly);
    }
    return p.status;
}

}  // namespace

// One pull: the steps in their order, numbered as in their comments above.
int WebRtcNetEQ_RecOutInternal(EngineInst* engine, int16_t* output, int16_t* outputLength,
                               int16_t noiseOnlyArg, int32_t syncFlag) {
    // The output must hold one call at the rate in force after a possible decoder change, which
    // can be higher than at the previous pull. A negative result can come with a full call of
    // samples, when a step only recorded its error in status.
    alignas(8) int16_t decoded[kDecodeBufLen];
    alignas(8) int16_t work[kLoopOutputLen + kWorkReportWords];
    alignas(8) int16_t scratch[kLoopScratchLen];
    LoopPull p;
    p.decoded = decoded;
    p.work = work;
    p.scratch = scratch;
    p.engine = engine;
    p.inst = &engine->signal;
    p.output = output;
    p.outputLength = outputLength;
    p.noiseOnly = noiseOnlyArg;
    p.syncFlag = syncFlag;
    loopStart(p);                                                   // 1
    loopAlignSlave(p);                                              // 2
    loopWriteReport(p);                                             // 3
    // A failed control step returns before output or outputLength is written.
    if (const int r = loopRunControl(p); r != kLoopGoOn) return r;  // 4
    loopReadTone(p);                                                // 5
    loopChangeDecoder(p);                                           // 6
    if (const int r = loopDecode(p); r != kLoopGoOn) return r;      // 7
    loopKeepNoiseOnly(p);                                           // 8
    loopGateVoiceDetector(p);                                       // 9
    loopAddTimestampOffset(p);                                      // 10
    loopPlayNoiseOnly(p);                                           // 11
    // Operations use 0 for success, not kLoopGoOn, so only a negative value ends the pull here.
    if (const int r = loopRunOperation(p); r < 0) return r;         // 12
    loopDeliver(p);                                                 // 13
    loopOverlayTone(p);                                             // 14
    loopAppendToHistory(p);                                         // 15
    loopMovePlayPosition(p);                                        // 16
    return loopFinish(p);                                           // 17
}
