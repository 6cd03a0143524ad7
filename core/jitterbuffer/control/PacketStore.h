#pragma once

// The packet store: a fixed set of slots over the caller's packet memory with
// a linear payload area that wraps; a payload that does not fit flushes it.
//
// Packet memory of W words and S slots:
//   words 0 .. 2S-1      timestamps (uint32 per slot)
//   words 2S .. 6S-1     payload locations (one pointer per slot)
//   words 6S .. 10S-1    sequence numbers, payload types, lengths, redundancy levels
//   words 10S .. 12S-1   waiting times (int32 per slot)
//   words 12S .. W-1     payload area
// The 24 bytes per slot are the per-packet overhead WebRtcNetEQ_PacketBufferNeeds reports.

#include "jitterbuffer/records/EngineRecords.h"

#include <cstdint>

// One payload on its way in or out of the store.
struct PacketRecord {
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    int16_t payloadType = -1;
    const uint8_t* payload = nullptr;  // first byte of the payload itself
    int16_t lengthBytes = 0;
    int16_t oddStart = 0;         // 1 when the payload began at the second byte of a word
    int16_t redundancyLevel = 0;  // 0 primary, 1 redundant copy
};

constexpr int kStoreWordsPerSlot = 12;
constexpr int kStoreOverheadBytes = 2 * kStoreWordsPerSlot;
constexpr int kStoreMinWords = 150;
constexpr int kStoreMinSlots = 2;
constexpr int kStoreMaxSlots = 600;
constexpr int kStoreDiscardWindow = 30000;  // older payloads 1..29999 behind are discarded

// Sizing per decoder id: 0 with the packet count and payload bytes, -5006 for an unknown id.
int JbStoreSizing(int decoderId, int* maxPackets, int* maxBytes);

// 0, or -4001 for null or misaligned memory, fewer than 150 words, a slot count outside
// 2..600, or no room left for payloads after the slot tables.
int JbStoreInit(PacketStoreInst* store, int slotCount, void* memory, int32_t sizeWords);
void JbStoreFlush(PacketStoreInst* store);
// 0 stored (or a duplicate sync payload dropped), -1 refused; *flushed = 1 when it emptied the
// store first.
int JbStoreInsert(PacketStoreInst* store, const PacketRecord& record, int16_t* flushed,
                  int syncMode);
// Copies the payload of a slot (whole words) to destination and frees the slot.
int JbStoreExtract(PacketStoreInst* store, PacketRecord* record, uint16_t* destination, int slot,
                   int32_t* waitingTime);
int JbStoreFindEarliest(PacketStoreInst* store, uint32_t currentTs, uint32_t* timestamp, int* slot,
                        int eraseOld, int16_t* payloadType);
int32_t JbStoreDuration(const PacketStoreInst* store, const DecoderTableInst* decoders,
                        int syncMode);
void JbStoreAge(PacketStoreInst* store);
int JbPayloadDuration(const PacketStoreInst* store, int slot, const DecoderTableInst* decoders,
                      int defaultDuration, int syncMode);
// Frees one slot without handing its payload out.
void JbStoreFreeSlot(PacketStoreInst* store, int slot);
// The payload bytes of a slot (null for a free slot).
const uint8_t* JbStoreSlotPayload(const PacketStoreInst* store, int slot);

// 1 when the payload is the 7-byte audio/video sync marker "avsync" with its zero byte.
int JbIsSyncPayload(const uint8_t* payload, int lengthBytes);
