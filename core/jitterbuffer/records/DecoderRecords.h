#pragma once

// The decoder side of the engine's records: the registration record that a
// user fills for each decoder, the decoder table the control half keeps, the
// function record it hands to the signal half on a decoder change, and the
// RTCP-style reception statistics of the received stream.

#include <cstdint>

// Decoder ids (the enumeration of DecoderDefinition::id).
enum JbDecoderId : int32_t {
    kDecoderNone = 0,
    kDecoderPcmu = 1,
    kDecoderPcma = 2,
    kDecoderPcmuVariant = 3,
    kDecoderPcmaVariant = 4,
    kDecoderIlbc = 5,
    kDecoderUnsplit6 = 6,
    kDecoderUnsplit7 = 7,
    kDecoderRefused8 = 8,
    kDecoderPcm16B8k = 9,
    kDecoderPcm16B16k = 10,
    kDecoderPcm16B32k = 11,
    kDecoderPcm16B48k = 12,
    kDecoderPcm16BVariant8k = 13,
    kDecoderPcm16BVariant16k = 14,
    kDecoderPcm16BVariant32k = 15,
    kDecoderG722 = 16,
    kDecoderG722Variant = 17,
    kDecoderRed = 18,
    kDecoderToneEvent = 19,
    kDecoderComfortNoise = 20,
    kDecoderPcmOtherRate = 21,
    kDecoderG729 = 22,
    kDecoderG7221At16k = 28,
    kDecoderG7221At24k = 29,
    kDecoderG7221At32k = 30,
    kDecoderG7221CAt24k = 31,
    kDecoderG7221CAt32k = 32,
    kDecoderG7221CAt48k = 33,
    kDecoderScaledTwoThirds = 34,
    kDecoderGsmFullRate = 39,
    kDecoderLast = 41,
};

// Decoder functions. Every function gets the decoder state registered with
// it; a function that is not provided is null and the engine skips its use.
using JbDecodeFunc = int (*)(void* state, const uint8_t* encoded, int16_t lengthBytes,
                             int16_t* output, int16_t* speechType);
using JbDecodeConcealFunc = int (*)(void* state, int16_t* output, int16_t frames);
using JbDecoderInitFunc = int (*)(void* state);
using JbAddLatePacketFunc = int (*)(void* state, const uint8_t* payload, int16_t lengthBytes);
using JbMediaInfoFunc = int (*)(void* state);
using JbPitchFunc = int (*)(void* state, const uint8_t* payload, int16_t lengthBytes,
                            int16_t* pitch);
using JbBandwidthUpdateFunc = int (*)(void* state, const uint8_t* payload, int16_t lengthBytes,
                                      uint16_t sequenceNumber, uint32_t timestamp,
                                      uint32_t arrivalTime);
using JbDurationFunc = int (*)(void* state, const uint8_t* payload, int16_t lengthBytes);
using JbErrorCodeFunc = int (*)(void* state);

// What a user registers per decoder with WebRtcNetEQ_AddCodec.
struct DecoderDefinition {
    int32_t id = kDecoderNone;
    int16_t payloadType = -1;
    JbDecodeFunc decode = nullptr;
    JbDecodeFunc decodeRedundant = nullptr;
    JbDecodeConcealFunc decodeConceal = nullptr;
    JbDecoderInitFunc decoderInit = nullptr;
    JbAddLatePacketFunc addLatePacket = nullptr;
    JbMediaInfoFunc mediaInfo = nullptr;
    JbPitchFunc pitch = nullptr;
    JbBandwidthUpdateFunc bandwidthUpdate = nullptr;
    JbDurationFunc duration = nullptr;
    JbErrorCodeFunc errorCode = nullptr;
    void* state = nullptr;
    uint16_t sampleRate = 0;
};

// The current decoder's record as the signal half keeps it (handed over as
// the first entry of an instruction block on a decoder change).
struct DecoderFuncs {
    JbDecodeFunc decode;
    JbDecodeFunc decodeRedundant;
    JbDecodeConcealFunc decodeConceal;
    JbDecoderInitFunc decoderInit;
    JbAddLatePacketFunc addLatePacket;
    JbMediaInfoFunc mediaInfo;
    JbBandwidthUpdateFunc bandwidthUpdate;
    JbErrorCodeFunc errorCode;
    void* state;
    uint16_t sampleRate;
    uint32_t startTimestamp;
};

constexpr int kDecoderTableSize = 47;
constexpr int kDecoderIdCount = 42;  // positions indexed by id 0..41

struct DecoderTableInst {
    int16_t position[kDecoderIdCount];  // -1 = not registered
    int16_t count;
    int16_t payloadType[kDecoderTableSize];
    JbDecodeFunc decode[kDecoderTableSize];
    JbDecodeFunc decodeRedundant[kDecoderTableSize];
    JbDecodeConcealFunc decodeConceal[kDecoderTableSize];
    JbDecoderInitFunc decoderInit[kDecoderTableSize];
    JbAddLatePacketFunc addLatePacket[kDecoderTableSize];
    JbMediaInfoFunc mediaInfo[kDecoderTableSize];
    JbPitchFunc pitch[kDecoderTableSize];
    JbBandwidthUpdateFunc bandwidthUpdate[kDecoderTableSize];
    JbDurationFunc duration[kDecoderTableSize];
    JbErrorCodeFunc errorCode[kDecoderTableSize];
    void* state[kDecoderTableSize];
    uint16_t sampleRate[kDecoderTableSize];
    int16_t noisePayloadType[4];  // comfort noise at 8, 16, 32, 48 kHz; -1 = none
};

// RFC 3550 reception statistics of the stream (jitter kept times 16).
struct RtcpStatsInst {
    uint16_t wrapCount;
    uint16_t highestSeq;
    uint16_t baseSeq;
    uint32_t received;
    uint32_t receivedAtLastReport;
    uint32_t expectedAtLastReport;
    uint32_t jitterQ4;
    int32_t lastTransit;
};
