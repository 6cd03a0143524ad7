#pragma once

// The control half's table of registered decoders, looked up by decoder id
// and by RTP payload type, and the RTCP-style reception statistics that every
// inserted packet updates (RFC 3550, appendix A.3 and A.8).

#include "jitterbuffer/records/DecoderRecords.h"

#include <cstdint>

void JbDecoderTableReset(DecoderTableInst* table);
// 0, -5008 (id outside 1..41 or 8), -5009 (rate), -5007 (payload type taken), -5001 (full).
int JbDecoderTableAdd(DecoderTableInst* table, const DecoderDefinition& def);
// 0, -5008 (id outside 1..41), -5005 (not registered).
int JbDecoderTableRemove(DecoderTableInst* table, int id);
// The lowest id with that payload type; 20 for a comfort-noise type; -5004.
int JbDecoderOfPayload(const DecoderTableInst* table, int payloadType);
// The payload type of id, or -5003.
int JbPayloadOfDecoder(const DecoderTableInst* table, int id);
// 0, or -5002 with the record zeroed.
int JbDecoderFuncsOf(const DecoderTableInst* table, int id, DecoderFuncs* out);
int JbIsNoisePayload(const DecoderTableInst* table, int payloadType);
// 8000..48000 for a comfort-noise type by its slot, else the entry's rate, else 0.
int JbPayloadRate(const DecoderTableInst* table, int payloadType);
int JbIsMultiDescription(int id);

void JbRtcpInit(RtcpStatsInst* stats, uint16_t sequenceNumber);
void JbRtcpUpdate(RtcpStatsInst* stats, uint16_t sequenceNumber, uint32_t timestamp,
                  uint32_t arrivalTime);
int JbRtcpRead(RtcpStatsInst* stats, uint16_t* fractionLost, uint32_t* cumulativeLost,
               uint32_t* extendedHighest, uint32_t* jitter, int keepInterval);
