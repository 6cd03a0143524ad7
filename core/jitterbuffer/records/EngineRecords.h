#pragma once

// The engine's records. One caller-owned block (EngineInst) holds the whole
// state of one received stream: the signal half (SignalInst: decoding and the
// signal operations) and the control half (ControlInst: packet store, delay
// estimation, decisions). The halves talk through two blocks of 16-bit words
// on every pull: the signal half writes a PlayoutReport, the control step
// answers with an InstructionBlock (layout below).
//
// Every length of the signal half scales with FSMULT, the sample-rate
// multiplier: 1, 2, 4, 6 at 8000, 16000, 32000, 48000 Hz.

#include "jitterbuffer/records/DecoderRecords.h"

#include <cstddef>
#include <cstdint>

struct JbCngDecoder;  // the comfort-noise decoder state (cng/)
struct EngineInst;

// ---- sizes -----------------------------------------------------------------

constexpr int kSampleBufLen = 3390;    // sampleBuf; 565 x FSMULT in use
constexpr int kSampleBufUsed8k = 565;  // bufEnd at 8 kHz
constexpr int kHistLen8k = 256;        // concealment history at 8 kHz
constexpr int kOverlap8k = 5;          // concealment overlap at 8 kHz
constexpr int kLenWaitingTimes = 100;
constexpr int kToneEventSlots = 4;
constexpr int kDelayHistogramLen = 65;  // inter-arrival times 0..64 packets
constexpr int kPeakHistoryLen = 8;

// Working memory of one pull (on the caller's stack, never allocated).
constexpr int kDecodeBufLen = 7200;
constexpr int kWorkAreaLen = 6480;
constexpr int kWorkReportWords = 6;  // room for the 12-byte report after the work area
constexpr int kConcealScratchOffset = 756;
constexpr int kTimeScaleScratchOffset = 1440;
constexpr int kNoiseScratchOffset = 2880;
constexpr int kMaxDecodedSamples = 5760;  // more decoded in one pull is an error

// ---- last-mode values (low byte of SignalInst::lastMode) ------------------

constexpr int16_t kModeNormal = 0;
constexpr int16_t kModeExpand = 1;
constexpr int16_t kModeMerge = 2;
constexpr int16_t kModeAccelerateDone = 3;
constexpr int16_t kModeAccelerateFailed = 4;
constexpr int16_t kModeComfortNoise = 5;
constexpr int16_t kModeAccelerateLowEnergy = 6;
constexpr int16_t kModeTone = 7;
constexpr int16_t kModeNoPayload = 8;
constexpr int16_t kModeCodecInternalNoise = 9;
constexpr int16_t kModePreemptiveDone = 10;
constexpr int16_t kModePreemptiveFailed = 11;
constexpr int16_t kModePreemptiveLowEnergy = 12;
constexpr int16_t kModeFadeToNoise = 13;
constexpr int16_t kModeError = 16;

// Flag bits added to the mode.
constexpr int16_t kModeAwaitingDecoder = 0x0100;
constexpr int16_t kModeNoiseOnly = 0x0200;
constexpr int16_t kModeMasterTone = 0x0400;
constexpr int16_t kModeStereo = 0x0800;
constexpr int16_t kModeValueMask = 0x00FF;

// ---- instruction block -----------------------------------------------------
//
//   word 0      instruction code (bits 12..15) | flags (bits 0..11)
//   words 1, 2  timestamp offset of the first handed payload (high, low)
//   [tone]      when kFlagTonePayload: length word 4, event, volume
//   entries     length word (bytes in bits 0..14, bit 15 = redundant copy),
//               payload bytes padded to whole words; a length word 0 ends
//   On kFlagNewDecoder the first entry is the DecoderFuncs record and the
//   second the comfort-noise decoder's state pointer.

constexpr uint16_t kInstrMask = 0xF000;
constexpr uint16_t kInstrNormal = 0x1000;
constexpr uint16_t kInstrMerge = 0x2000;
constexpr uint16_t kInstrExpand = 0x3000;
constexpr uint16_t kInstrAccelerate = 0x4000;
constexpr uint16_t kInstrComfortNoise = 0x5000;
constexpr uint16_t kInstrToneOnly = 0x6000;
constexpr uint16_t kInstrNormalNoPayload = 0x7000;
constexpr uint16_t kInstrCodecInternalNoise = 0x8000;
constexpr uint16_t kInstrPreemptiveExpand = 0x9000;
constexpr uint16_t kInstrAltConceal = 0xB000;
constexpr uint16_t kInstrAltConcealAdvance = 0xC000;
constexpr uint16_t kInstrRepeat = 0xD000;
constexpr uint16_t kInstrRepeatAdvance = 0xE000;
constexpr uint16_t kInstrFadeToNoise = 0xF000;

constexpr uint16_t kFlagNewDecoder = 0x0200;
constexpr uint16_t kFlagResetDecoder = 0x0400;
constexpr uint16_t kFlagLatePacket = 0x0300;
constexpr uint16_t kFlagMaskDecoder = 0x0F00;  // bits 8..11
constexpr uint16_t kFlagTonePayload = 0x0010;
constexpr uint16_t kRedundantEntryBit = 0x8000;

// ---- the report the signal half writes for the control step (12 bytes) ----

struct PlayoutReport {
    uint32_t playedOutTs;  // bufEndTs
    uint16_t samplesLeft;  // bufEnd - playPos - overlap
    int16_t mediaInfo;     // 1 when the decoder's media-info function answered > 0
    int16_t lastMode;      // last mode with flag bits
    int16_t decFrameLen;   // samples of the last decode
};
static_assert(sizeof(PlayoutReport) == 12);

// ---- shared playout of two instances (24 bytes) ----------------------------

struct StereoSyncInfo {
    int32_t role;        // 0 single, 1 master, 2 slave
    int32_t masterNote;  // 1 accelerate skipped, 2 preemptive skipped, 3 tone came, 4 tone only
    int16_t masterInstr;
    int16_t distortionLag;
    int16_t correlationLag;
    int16_t bestLag;
    uint32_t masterEndTs;
    uint16_t masterLeft;
};
static_assert(sizeof(StereoSyncInfo) == 24);

// ---- the control half ------------------------------------------------------

struct SplitRule {
    int16_t deltaBytes;  // -1 never split, below -10 sample based, > 0 frame bytes
    int16_t deltaTime;
};

struct PacketStoreInst {
    int16_t packetSizeSamples;
    uint16_t* payloadArea;  // null while not initialised
    int32_t payloadAreaWords;
    uint16_t* writePos;
    int32_t count;
    int32_t insertPos;
    int32_t slotCount;
    uint32_t* timestamps;
    unsigned char* locations;  // one pointer per slot, read and written through memcpy
    uint16_t* seqNumbers;
    int16_t* payloadTypes;    // -1 = free
    int16_t* payloadLengths;  // bytes, 0 = free
    int16_t* redundancyLevels;
    int32_t* waitingTimes;  // pulls
    int32_t discardedPackets;
};

struct DelayEstInst {
    uint16_t levelFilterFactor;  // Q8
    int32_t filteredLevel;       // Q8 packets
    int32_t iatProbQ30[kDelayHistogramLen];
    int16_t forgettingFactor;  // Q15
    uint32_t iatCounter;       // samples since the last speech packet
    int32_t optimalLevel;      // Q8 packets
    int16_t packetLength;      // samples
    int16_t lastWasNoiseOrTone;
    uint16_t lastSeq;
    uint32_t lastTimestamp;
    int32_t statsStarted;
    int32_t sampleMemory;
    int16_t timeScaleHold;
    uint32_t holdOffCounter;
    int16_t extraDelayMs;
    int32_t minimumDelayMs;
    int32_t maximumDelayMs;  // 0 = none
    int32_t requiredLevel;   // Q8 packets, before the minimum delay
    uint32_t peakPeriod[kPeakHistoryLen];
    int16_t peakHeight[kPeakHistoryLen];
    int16_t peakIndex;       // -1 = none yet
    uint16_t peakThreshold;  // packets
    uint32_t peakCounter;
    uint32_t currentPeakPeriod;
    int16_t currentPeakHeight;
    int16_t peakModeDisabled;
    int16_t peakModeActive;
    int16_t streamingLevel;    // Q8
    int16_t streamingMaximum;  // Q8
    uint32_t streamingCounter;
};

struct LevelCtlInst {
    int16_t noiseKind;  // 0 none, 1 comfort noise from SIDs, 2 decoder noise
    int16_t concealmentFree;
    int32_t noisePlayedTs;
    int16_t averageLevel;
    int16_t maximumLevel;
    DelayEstInst delay;
};

struct ToneEventBuf {
    int16_t maxDeviation;
    int16_t deviation;
    int16_t event[kToneEventSlots];  // -1 = empty
    int16_t volume[kToneEventSlots];
    int16_t ended[kToneEventSlots];
    uint32_t start[kToneEventSlots];
    uint32_t endTimestamp[kToneEventSlots];
    int16_t count;
    int16_t frameLength;
};

struct ControlInst {
    int16_t currentDecoder;      // -1 = none
    int16_t currentPayloadType;  // -1 = none
    uint32_t expectedTs;
    int16_t msPerPull;
    uint16_t tsPerPull;
    uint16_t sampleRate;
    uint32_t ssrc;
    int16_t newDecoder;
    int16_t firstPacket;
    uint16_t* reportBlock;
    uint16_t* instrBlock;
    EngineInst* owner;
    DecoderTableInst decoders;
    SplitRule split;
    RtcpStatsInst rtcp;
    PacketStoreInst store;
    LevelCtlInst level;
    ToneEventBuf tones;
    int32_t consecutiveConcealments;
    int16_t tonePlayoutEnabled;
    int32_t playoutMode;  // 0..3
    uint32_t lostTs;
    uint32_t elapsedTs;
    int32_t waitingTimes[kLenWaitingTimes];
    int32_t waitingTimesCount;
    int32_t next_waiting_time_index;
    uint32_t lastExternalTs;
    uint32_t lastInternalTs;
    int16_t tsScalingInitialised;
    int32_t tsScalingKind;  // 0 none, 1 (x2), 2 (x2/3)
    int32_t syncMode;
    int32_t stereoResetLatch;
    int32_t lastHandedSeq;  // -1 = none yet
    int32_t lastHandedTs;
};

// ---- the signal half -------------------------------------------------------

struct ToneGenInst {
    int16_t restart;
    int16_t lowOlder;
    int16_t lowNewer;
    int16_t highOlder;
    int16_t highNewer;
};

using JbVadInitFunc = int (*)(void* state);
using JbVadSetModeFunc = int (*)(void* state, int mode);
using JbVadDetectFunc = int (*)(void* state, int sampleRate, const int16_t* samples, int count);

struct VadHooks {
    void* state;  // none = no detector
    int16_t enabled;
    int32_t mode;
    int32_t decision;  // nonzero = speech active
    int16_t callsWithoutDetection;
    JbVadInitFunc init;
    JbVadSetModeFunc setMode;
    JbVadDetectFunc detect;
};

struct ConcealInst {
    int16_t overlapLength;
    int16_t consecutiveExpands;
    int16_t* arFilter;  // 7 coefficients, Q12, inside sampleBuf
    int16_t* arState;   // 6 samples, inside sampleBuf
    int16_t arGain;
    int16_t arGainShift;
    int16_t voiceMix;         // Q14
    int16_t currentVoiceMix;  // Q14
    int16_t* expandVector0;
    int16_t* expandVector1;
    int16_t lags[3];
    int16_t maxLag;
    int16_t* overlapVector;
    int16_t lagDirection;
    int16_t lagIndex;
    int16_t gain;  // Q14
    int16_t stopMuting;
    int16_t onset;
    int16_t muteSlope;  // Q20 per sample
};

struct NoiseInst {
    uint32_t energy;
    int32_t energyPeak;
    int32_t trackedMinimum;
    int32_t trackedMinimumLow;
    int16_t filterState[10];
    int16_t filter[11];  // Q12
    int16_t gain;        // Q14
    int16_t scale;
    int16_t scaleShift;
    int16_t valid;
};

struct SignalStats {
    int32_t expandSamples;
    int32_t preemptiveSamples;
    int32_t accelerateSamples;
    int32_t insertedSamples;
    int32_t concealedVoiceSamples;
    int32_t concealedNoiseSamples;
    int32_t postPreemptiveNoiseOnly;
    int32_t postPreemptive;
    int32_t postExpandNoise;
    int32_t postExpandVoice;
    int32_t postMergeNoise;
    int32_t postMergeVoice;
    int32_t postAccelerateNoiseOnly;
    int32_t postAccelerate;
};

struct SignalInst {
    uint16_t* instrBlock;
    uint16_t* reportBlock;
    EngineInst* owner;
    int16_t callMs;
    int16_t callSamples;
    int16_t sampleBuf[kSampleBufLen];
    int32_t playPos;
    int32_t bufEnd;
    uint32_t bufEndTs;
    uint32_t playedTs;
    uint16_t sampleRate;
    int16_t decFrameLen;
    int16_t lastMode;
    int16_t muteGain;  // Q14
    int16_t* histStart;
    int16_t histLen;
    int16_t seedStep;
    uint32_t seed;
    int16_t addedSamples;
    DecoderFuncs decoder;
    JbCngDecoder* cngDecoder;
    ToneGenInst toneGen;
    int32_t toneAheadEnd;
    VadHooks vad;
    ConcealInst conceal;
    NoiseInst noise;
    int32_t noiseMode;  // 0 on, 1 fade after 200 expands, 2 off
    SignalStats stats;
    StereoSyncInfo* msInfo;
};

// ---- the instance ------------------------------------------------------------

struct EngineInst {
    SignalInst signal;
    ControlInst control;
    int16_t lastError;
    int16_t role;  // 0 none yet, 1 master, 2 slave
};

constexpr int kEngineInstanceBytes = 12816;
static_assert(sizeof(EngineInst) <= kEngineInstanceBytes,
              "the engine records must fit the instance block");
static_assert(alignof(EngineInst) <= 8);

// ---- routines of the records -------------------------------------------------

// FSMULT for a rate: 1, 2, 4, 6 at 8, 16, 32, 48 kHz; 1 for any other rate.
int16_t JbFsMult(uint32_t sampleRate);

// Zeroes sampleBuf; bufEnd = 565 x FSMULT, playPos = bufEnd - overlap.
void JbFlushHistory(SignalInst* inst);

int JbSignalCommInit(SignalInst* inst, uint16_t* reportBlock, uint16_t* instrBlock,
                     EngineInst* owner);
int JbControlCommInit(ControlInst* inst, uint16_t* reportBlock, uint16_t* instrBlock,
                      EngineInst* owner);
int JbCommInit(EngineInst* engine);

// Expand, preemptive, accelerate and inserted samples.
int JbClearCallStats(SignalInst* inst);
// Concealed voice and noise samples.
int JbClearConcealCounters(SignalInst* inst);
// The eight post-call counters.
void JbClearPostCallStats(SignalInst* inst);
