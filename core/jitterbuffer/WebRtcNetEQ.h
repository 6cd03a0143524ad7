#pragma once

// The adaptive jitter-buffer engine's interface: plain functions over one
// caller-owned instance block and one caller-owned packet memory block. The
// engine allocates nothing, starts no thread and takes no lock; the caller
// serialises every call on one instance.
//
// Calling order: WebRtcNetEQ_InstanceBytes, allocate (8-byte aligned),
// WebRtcNetEQ_BindInstance, WebRtcNetEQ_PacketBufferNeeds, allocate,
// WebRtcNetEQ_BindPacketBuffer, WebRtcNetEQ_Setup, WebRtcNetEQ_AddCodec per
// decoder, optionally the delay setters; then WebRtcNetEQ_InsertPayload (or
// WebRtcNetEQ_InsertPacket) per received packet and WebRtcNetEQ_PlayOut every
// 10 ms, in any interleaving on one thread.
//
// Every function returns 0 on success and -1 on failure (a few return a
// count); a failure leaves an error code in the instance
// (WebRtcNetEQ_LastErrorCode, named by WebRtcNetEQ_ErrorText). A null
// instance makes every function return -1 without touching anything.

#include "jitterbuffer/records/DecoderRecords.h"
#include "jitterbuffer/records/EngineRecords.h"

#include <cstdint>

// The header fields that go with a payload (timestamp in engine samples).
struct RtpHeaderInfo {
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint8_t marker = 0;
};

// RTCP receiver-report figures of the received stream.
struct ReceptionReport {
    uint16_t fractionLost = 0;        // Q8
    uint32_t cumulativeLost = 0;      // at most 0xFFFFFF
    uint32_t extendedHighestSeq = 0;  // wrap count in the high 16 bits
    uint32_t jitter = 0;              // timestamp units
};

struct NetworkStatsRecord {
    uint16_t bufferMs = 0;
    uint16_t targetBufferMs = 0;
    uint16_t peakMode = 0;
    uint16_t lossRateQ14 = 0;
    uint16_t discardRateQ14 = 0;
    uint16_t expandRateQ14 = 0;
    uint16_t stretchRateQ14 = 0;
    uint16_t compressRateQ14 = 0;
    int32_t skewPpm = 0;
    int32_t zeroFillSamples = 0;
};

// Network types of WebRtcNetEQ_PacketBufferNeeds: the packet count and the
// byte size are multiplied by 1, 4, 4, 8, 12 for types 0 to 4.
constexpr int kNetEqMaxNetworkType = 4;
constexpr int kNetEqMaxDelayMs = 10000;

int WebRtcNetEQ_InstanceBytes(int* sizeBytes);
int WebRtcNetEQ_BindInstance(void** instance, void* memory);
int WebRtcNetEQ_PacketBufferNeeds(void* instance, const int* decoderIds, int count, int networkType,
                                  int* maxPackets, int* sizeBytes, int* overheadBytes);
int WebRtcNetEQ_BindPacketBuffer(void* instance, int maxPackets, void* memory, int sizeBytes);
int WebRtcNetEQ_Setup(void* instance, uint32_t sampleRate);
int WebRtcNetEQ_AddCodec(void* instance, const DecoderDefinition* definition);
int WebRtcNetEQ_SetLowestDelay(void* instance, int ms);
int WebRtcNetEQ_SetHighestDelay(void* instance, int ms);
int WebRtcNetEQ_InsertPayload(void* instance, const RtpHeaderInfo* header, const uint8_t* payload,
                              int lengthBytes, uint32_t arrivalTime);
int WebRtcNetEQ_InsertPacket(void* instance, const uint8_t* packet, int lengthBytes,
                             uint32_t arrivalTime);
// Writes 10 ms at the engine rate; *count says how many samples were written.
int WebRtcNetEQ_PlayOut(void* instance, int16_t* output, int16_t* count);
int WebRtcNetEQ_PeekReceptionStats(void* instance, ReceptionReport* report);
int WebRtcNetEQ_ReadReceptionStats(void* instance, ReceptionReport* report);
int WebRtcNetEQ_LastErrorCode(void* instance);
int WebRtcNetEQ_ErrorText(int code, char* buffer, int bufferSize);

// Further functions (the audio codec layer does not call them).
int WebRtcNetEQ_ClearBuffers(void* instance);
int WebRtcNetEQ_EnableTonePlayout(void* instance, int enable);
int WebRtcNetEQ_SetAddedDelay(void* instance, int ms);
int WebRtcNetEQ_SetPlayMode(void* instance, int mode);
int WebRtcNetEQ_SetNoiseMode(void* instance, int mode);
int WebRtcNetEQ_NoiseMode(void* instance, int* mode);
int WebRtcNetEQ_ClearCodecs(void* instance);
int WebRtcNetEQ_CodecCount(void* instance, int* count, int* capacity);
int WebRtcNetEQ_CodecAt(void* instance, int position, int* decoderId);
int WebRtcNetEQ_RemoveCodec(void* instance, int decoderId);
int WebRtcNetEQ_PlayOutShared(void* instance, int16_t* output, int16_t* count,
                              StereoSyncInfo* shared, int isMaster);
int WebRtcNetEQ_SharedInfoBytes();
int WebRtcNetEQ_PlayOutWithoutDecoding(void* instance, int16_t* output, int16_t* count);
int WebRtcNetEQ_PlayedTimestamp(void* instance, uint32_t* timestamp);
int WebRtcNetEQ_OutputKind(void* instance, int* kind);
int WebRtcNetEQ_VoiceQualityPlayout(void* instance, int* validMs, int* concealedMs,
                                    int* concealedFlag);
int WebRtcNetEQ_VoiceQualityConfig(void* instance, int* maxDelayMs, int* adaptationRate);
int WebRtcNetEQ_VoiceQualityDelay(void* instance, int* averageMs, int* maximumMs);
int WebRtcNetEQ_ReadNetworkStats(void* instance, NetworkStatsRecord* stats);
int WebRtcNetEQ_GetRawFrameWaitingTimes(void* instance, int maxCount, int* waitingTimesMs);
int WebRtcNetEQ_AttachVoiceDetector(void* instance, void* detectorState, JbVadInitFunc init,
                                    JbVadSetModeFunc setMode, JbVadDetectFunc detect);
int WebRtcNetEQ_SetVoiceDetectorMode(void* instance, int mode);
void WebRtcNetEQ_ReadActivityCounts(void* instance, uint32_t counters[8]);
void WebRtcNetEQ_EnableSyncPackets(void* instance, int enable);
int WebRtcNetEQ_InsertSyncPacket(void* instance, const RtpHeaderInfo* header, uint32_t arrivalTime);
int WebRtcNetEQ_NeededDelayMs(void* instance);
int WebRtcNetEQ_LastHandedRtp(void* instance, int32_t* sequenceNumber, uint32_t* timestamp);

// The Q14 ratio numerator / denominator the network statistics report (16384 = 1).
uint16_t JbRateQ14(uint32_t numerator, uint32_t denominator);
