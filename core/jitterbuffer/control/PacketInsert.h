#pragma once

// The way in of the control half: RTP parse, RFC 2198 redundancy split, new
// stream detection, timestamp scaling, tone events, comfort noise, cutting
// long payloads by the decoder's split rule, storing, and feeding the delay
// estimator.

#include "jitterbuffer/control/PacketStore.h"

// RTP header (RFC 3550):
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//  |                           timestamp                           |
//  |                             SSRC                              |
//  |                   CSRC list (CC x 4 bytes)                    |
//  |  extension: profile (16) | length in words (16) | data ...    |
// 0, -7003 (fewer than 12 bytes), -7004 (version, lengths, padding).
int JbParseRtp(const uint8_t* packet, int lengthBytes, PacketRecord* record);

// RFC 2198 redundancy: records[0] holds the packet on entry; on return the
// primary is records[0] and the most recent redundant block records[1].
// 0 or -7002.
int JbSplitRedundant(PacketRecord* records, int arraySize, int* count);

// Fills the rule of a decoder id (iLBC by its payload length); -5006, -4010.
int JbSplitRuleOf(SplitRule* rule, int decoderId, int lengthBytes);

int JbSplitAndInsert(const PacketRecord& record, PacketStoreInst* store, const SplitRule& rule,
                     int16_t* flushed, int syncMode);

// The whole insertion path for one payload; 0 or a negative error.
int JbInsertInternal(ControlInst* inst, const PacketRecord& record, uint32_t arrivalTime);

// External (RTP) to internal timestamp units and back (G.722 counts at half
// rate; one decoder's timestamps are scaled by 2/3).
uint32_t JbExternalTimestamp(const ControlInst* inst, uint32_t internalTs);
