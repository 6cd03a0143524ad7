/*
 * Keeps received payloads in a ring of slots whose per-slot tables and payload area share one
 * block of caller memory. Insertion moves insertPos and writePos forward together, so slot order
 * and memory order both follow arrival. Freeing a slot never moves either position back; the space
 * returns on a wrap, or when the next insertion finds the store empty. A payload type of -1 is the
 * one mark of a free slot, and count has to agree with the number of occupied slots. JbStoreInit
 * must run first; the usual path is then insert, find the earliest, extract.
 */
#include "jitterbuffer/control/PacketStore.h"

#include "jitterbuffer/control/DecoderTable.h"
#include "jitterbuffer/records/EngineErrors.h"

#include <cstring>

namespace {

// Ids absent from the table are unknown.
constexpr int16_t kStoreSizing[][3] = {
    // id, max packets, max payload bytes
    {1, 30, 1680},   {2, 30, 1680},   {3, 30, 1680},  {4, 30, 1680},   {5, 10, 380},
    {6, 8, 960},     {7, 8, 1560},    {8, 8, 1560},   {9, 15, 3360},   {10, 15, 6720},
    {11, 15, 13440}, {12, 15, 20160}, {13, 15, 3360}, {14, 15, 6720},  {15, 15, 13440},
    {16, 15, 1680},  {17, 15, 1680},  {18, 0, 0},     {19, 0, 0},      {20, 0, 0},
    {21, 15, 6720},  {22, 20, 210},   {23, 10, 840},  {24, 10, 400},   {25, 10, 600},
    {26, 10, 800},   {27, 10, 1000},  {28, 10, 420},  {29, 10, 630},   {30, 10, 840},
    {31, 10, 630},   {32, 10, 840},   {33, 10, 1260}, {34, 30, 15300}, {35, 10, 1250},
    {36, 10, 1250},  {37, 10, 1250},  {38, 10, 1250}, {39, 10, 340},   {40, 10, 384},
    {41, 10, 744},
};

// The pointer table starts 4 x slots bytes into memory that need only be 4-byte aligned, so an
// 8-byte pointer may sit misaligned there. Going through memcpy avoids a misaligned load.
uint16_t* storeLocation(const PacketStoreInst* s, int slot) {
    uint16_t* p;
    std::memcpy(&p, s->locations + static_cast<size_t>(slot) * sizeof(p), sizeof(p));
    return p;
}

void storeSetLocation(PacketStoreInst* s, int slot, uint16_t* p) {
    std::memcpy(s->locations + static_cast<size_t>(slot) * sizeof(p), &p, sizeof(p));
}

bool storeOccupied(const PacketStoreInst* s, int slot) {
    return s->payloadTypes[slot] != -1;
}

}  // namespace

// Ids 18, 19 and 20 are known but need no room: they succeed with zeros. For an unknown id both
// outputs stay untouched.
int JbStoreSizing(int decoderId, int* maxPackets, int* maxBytes) {
    for (const auto& row : kStoreSizing) {
        if (row[0] == decoderId) {
            *maxPackets = row[1];
            *maxBytes = row[2];
            return 0;
        }
    }
    return -kErrCodecDbUnknownCodec;
}

// The slot tables take 12 words per slot and at least one word must remain for payloads. With 150
// words, 12 slots use 144 and leave 6, while 13 slots would need 156 and are refused. A refused
// call changes nothing.
int JbStoreInit(PacketStoreInst* store, int slotCount, void* memory, int32_t sizeWords) {
    if (memory == nullptr || sizeWords < kStoreMinWords || slotCount < kStoreMinSlots ||
        slotCount > kStoreMaxSlots ||
        reinterpret_cast<uintptr_t>(memory) % alignof(uint32_t) != 0 ||
        sizeWords - kStoreWordsPerSlot * slotCount <= 0) {
        return -kErrStoreInit;
    }
    // This also zeroes packetSizeSamples and discardedPackets, which JbStoreFlush keeps.
    std::memset(store, 0, sizeof(*store));
    std::memset(memory, 0, static_cast<size_t>(sizeWords) * 2);
    auto* words = static_cast<uint16_t*>(memory);
    const int s = slotCount;
    store->slotCount = s;
    store->timestamps = reinterpret_cast<uint32_t*>(words);
    store->locations = reinterpret_cast<unsigned char*>(words + 2 * s);
    store->seqNumbers = words + 6 * s;
    store->payloadTypes = reinterpret_cast<int16_t*>(words + 7 * s);
    store->payloadLengths = reinterpret_cast<int16_t*>(words + 8 * s);
    store->redundancyLevels = reinterpret_cast<int16_t*>(words + 9 * s);
    store->waitingTimes = reinterpret_cast<int32_t*>(words + 10 * s);
    store->payloadArea = words + kStoreWordsPerSlot * s;
    store->payloadAreaWords = sizeWords - kStoreWordsPerSlot * s;
    store->writePos = store->payloadArea;
    for (int i = 0; i < s; ++i) {
        store->payloadTypes[i] = -1;
        storeSetLocation(store, i, store->payloadArea);
    }
    return 0;
}

// Does nothing before initialisation. The payload bytes and redundancy levels stay behind, which
// is harmless to readers because they test the payload type first.
void JbStoreFlush(PacketStoreInst* store) {
    if (store->payloadArea == nullptr) {
        return;
    }
    for (int i = 0; i < store->slotCount; ++i) {
        store->payloadTypes[i] = -1;
        store->payloadLengths[i] = 0;
        store->seqNumbers[i] = 0;
        store->timestamps[i] = 0;
        store->waitingTimes[i] = 0;
        storeSetLocation(store, i, store->payloadArea);
    }
    store->count = 0;
    store->writePos = store->payloadArea;
    store->insertPos = 0;
}

// Freeing a free slot is a no-op, so count cannot be lowered twice for one packet.
void JbStoreFreeSlot(PacketStoreInst* store, int slot) {
    if (!storeOccupied(store, slot)) {
        return;
    }
    store->payloadTypes[slot] = -1;
    store->payloadLengths[slot] = 0;
    store->seqNumbers[slot] = 0;
    store->timestamps[slot] = 0;
    store->waitingTimes[slot] = 0;
    storeSetLocation(store, slot, store->payloadArea);
    store->count -= 1;
}

const uint8_t* JbStoreSlotPayload(const PacketStoreInst* store, int slot) {
    if (store->payloadArea == nullptr || slot < 0 || slot >= store->slotCount ||
        !storeOccupied(store, slot)) {
        return nullptr;
    }
    return reinterpret_cast<const uint8_t*>(storeLocation(store, slot));
}

// The length is tested first, so memcmp reads seven bytes only from a payload of exactly that
// length.
int JbIsSyncPayload(const uint8_t* payload, int lengthBytes) {
    static constexpr char kSyncMarker[7] = {'a', 'v', 's', 'y', 'n', 'c', '\0'};
    return lengthBytes == 7 && payload != nullptr && std::memcmp(payload, kSyncMarker, 7) == 0 ? 1
                                                                                               : 0;
}

// Stores one payload contiguously. Making room is all or nothing: if the new payload would hit an
// occupied slot or stored bytes, the whole store is emptied and the packet becomes its first
// entry, giving 0 with *flushed = 1. An empty payload, or one larger than the whole area, is
// refused before anything changes.
int JbStoreInsert(PacketStoreInst* store, const PacketRecord& record, int16_t* flushed,
                  int syncMode) {
    *flushed = 0;
    if (store->payloadArea == nullptr || record.lengthBytes <= 0 ||
        record.lengthBytes > 2 * store->payloadAreaWords) {
        return -1;
    }
    // For one sequence number a real payload beats a sync marker: a marker arriving second is
    // dropped as a success, and a stored marker is freed when the real payload comes. Two real
    // payloads with the same number are both kept.
    if (syncMode) {
        const int newIsSync = JbIsSyncPayload(record.payload, record.lengthBytes);
        for (int i = 0; i < store->slotCount; ++i) {
            if (storeOccupied(store, i) && store->seqNumbers[i] == record.sequenceNumber) {
                if (newIsSync) {
                    return 0;
                }
                if (JbIsSyncPayload(JbStoreSlotPayload(store, i), store->payloadLengths[i])) {
                    JbStoreFreeSlot(store, i);
                }
            }
        }
    }
    // Rounded up to whole words: 7 bytes take 4 words.
    const int32_t words = (record.lengthBytes + 1) / 2;
    uint16_t* const areaEnd = store->payloadArea + store->payloadAreaWords;
    if (store->count > 0) {
        store->insertPos = (store->insertPos + 1) % store->slotCount;
        int oldest = -1;
        // The comparison is strict, so a payload that would end exactly at the area end wraps too.
        // In a 100-word area with writePos at word 60, 39 words go in place and 40 words start
        // again at word 0.
        if (store->writePos + words < areaEnd) {
            for (int k = 1; k <= store->slotCount; ++k) {
                // insertPos has already advanced, so the first occupied slot after it is the
                // longest stored one, and its bytes are the next that writing forward could reach.
                const int i = (store->insertPos + k) % store->slotCount;
                if (storeOccupied(store, i)) {
                    oldest = i;
                    break;
                }
            }
        } else {
            store->writePos = store->payloadArea;
            // After a wrap the payload at the lowest address is the first in the way, so the
            // search goes by location rather than by slot order.
            for (int i = 0; i < store->slotCount; ++i) {
                if (storeOccupied(store, i) &&
                    (oldest < 0 || storeLocation(store, i) < storeLocation(store, oldest))) {
                    oldest = i;
                }
            }
            // count was positive yet no slot is occupied, so the bookkeeping disagrees. The store
            // is reset and this packet is refused.
            if (oldest < 0) {
                JbStoreFlush(store);
                *flushed = 1;
                return -1;
            }
        }
        bool overwrite = storeOccupied(store, store->insertPos);
        if (oldest >= 0) {
            const uint16_t* loc = storeLocation(store, oldest);
            // Testing where the nearest payload starts is enough: with writePos at word 10 and 20
            // words to write, a start at words 10 to 29 collides and one at word 30 does not.
            overwrite = overwrite || (loc >= store->writePos && loc < store->writePos + words);
        }
        if (overwrite) {
            JbStoreFlush(store);
            *flushed = 1;
        }
    }
    // Covers a store found empty as well as one just flushed. The fit test above is skipped for an
    // empty store, so writing has to restart at the area's beginning, where the length check has
    // proved there is room.
    if (store->count == 0) {
        store->insertPos = 0;
        store->writePos = store->payloadArea;
    }
    const int slot = store->insertPos;
    // Must come before the copy, which then overwrites all of this word or, for an odd length, its
    // first byte.
    store->writePos[words - 1] = 0;  // the pad byte of an odd length
    std::memcpy(store->writePos, record.payload, static_cast<size_t>(record.lengthBytes));
    storeSetLocation(store, slot, store->writePos);
    store->payloadLengths[slot] = record.lengthBytes;
    store->payloadTypes[slot] = record.payloadType;
    store->seqNumbers[slot] = record.sequenceNumber;
    store->timestamps[slot] = record.timestamp;
    store->redundancyLevels[slot] = record.redundancyLevel;
    store->waitingTimes[slot] = 0;
    store->count += 1;
    store->writePos += words;
    return 0;
}

// destination needs room for the length rounded up to an even number of bytes. The returned record
// points into destination, not into the store, so later insertions cannot change it. On failure
// *waitingTime is not written, and ssrc is never filled in.
int JbStoreExtract(PacketStoreInst* store, PacketRecord* record, uint16_t* destination, int slot,
                   int32_t* waitingTime) {
    if (store->payloadArea == nullptr) {
        return -kErrStoreNotInitialised;
    }
    if (slot < 0 || slot >= store->slotCount) {
        return -kErrGeneric;
    }
    if (!storeOccupied(store, slot)) {
        record->lengthBytes = 0;
        return -kErrStoreNonexistingPacket;
    }
    const int16_t length = store->payloadLengths[slot];
    std::memcpy(destination, storeLocation(store, slot), static_cast<size_t>((length + 1) / 2) * 2);
    record->lengthBytes = length;
    record->payloadType = store->payloadTypes[slot];
    record->sequenceNumber = store->seqNumbers[slot];
    record->timestamp = store->timestamps[slot];
    record->redundancyLevel = store->redundancyLevels[slot];
    record->oddStart = 0;
    record->payload = reinterpret_cast<const uint8_t*>(destination);
    *waitingTime = store->waitingTimes[slot];
    // Freed last, because this clears the fields copied above.
    JbStoreFreeSlot(store, slot);
    return 0;
}

// Picks the packet with the smallest signed distance from currentTs; an empty store still returns
// 0, with *slot at -1. The subtraction survives timestamp wrap: for currentTs 0x10 a packet at
// 0xFFFFFFF0 is 32 behind.
int JbStoreFindEarliest(PacketStoreInst* store, uint32_t currentTs, uint32_t* timestamp, int* slot,
                        int eraseOld, int16_t* payloadType) {
    *timestamp = 0;
    *slot = -1;
    *payloadType = -1;
    if (store->payloadArea == nullptr) {
        return -kErrStoreNotInitialised;
    }
    int best = -1;
    int32_t bestDiff = 0;
    for (int i = 0; i < store->slotCount; ++i) {
        if (!storeOccupied(store, i)) {
            continue;
        }
        const int32_t behind = static_cast<int32_t>(currentTs - store->timestamps[i]);
        // A packet exactly at currentTs is kept, and so is one 30000 or more behind. The latter
        // then has the most negative distance and wins over packets ahead.
        if (eraseOld && behind > 0 && behind < kStoreDiscardWindow) {
            JbStoreFreeSlot(store, i);
            store->discardedPackets += 1;
            continue;
        }
        const int32_t diff = static_cast<int32_t>(store->timestamps[i] - currentTs);
        // Among equal timestamps the lower redundancy level wins, so a primary is preferred to its
        // redundant copy.
        if (best < 0 || diff < bestDiff ||
            (diff == bestDiff && store->redundancyLevels[i] < store->redundancyLevels[best])) {
            best = i;
            bestDiff = diff;
        }
    }
    if (best >= 0) {
        *timestamp = store->timestamps[best];
        *slot = best;
        *payloadType = store->payloadTypes[best];
    }
    return 0;
}

// Falls back to defaultDuration whenever the decoder cannot be asked: free slot, sync marker,
// unregistered payload type or no duration function. The decoder's own answer is passed on
// unchecked, so callers must handle zero or negative values.
int JbPayloadDuration(const PacketStoreInst* store, int slot, const DecoderTableInst* decoders,
                      int defaultDuration, int syncMode) {
    const uint8_t* payload = JbStoreSlotPayload(store, slot);
    if (payload == nullptr) {
        return defaultDuration;
    }
    const int16_t length = store->payloadLengths[slot];
    if (syncMode && JbIsSyncPayload(payload, length)) {
        return defaultDuration;
    }
    const int id = JbDecoderOfPayload(decoders, store->payloadTypes[slot]);
    if (id <= 0 || decoders->position[id] < 0) {
        return defaultDuration;
    }
    const int pos = decoders->position[id];
    if (decoders->duration[pos] == nullptr) {
        return defaultDuration;
    }
    return decoders->duration[pos](decoders->state[pos], payload, length);
}

// Sums in slot order, and the last positive duration stands in for later unknown ones. Starting
// from packetSizeSamples 160, slots of unknown, 240 and unknown give 160 + 240 + 240 = 640.
// Redundant copies count like primaries.
int32_t JbStoreDuration(const PacketStoreInst* store, const DecoderTableInst* decoders,
                        int syncMode) {
    if (store->payloadArea == nullptr) {
        return 0;
    }
    int32_t sum = 0;
    int fallback = store->packetSizeSamples;
    for (int i = 0; i < store->slotCount; ++i) {
        if (!storeOccupied(store, i)) {
            continue;
        }
        const int d = JbPayloadDuration(store, i, decoders, fallback, syncMode);
        if (d > 0) {
            fallback = d;
        }
        sum += d > 0 ? d : fallback;
    }
    return sum < 0 ? 0 : sum;
}

// Insertion starts the wait at 0 and JbStoreExtract hands it out, so the unit is the number of
// calls made here in between.
void JbStoreAge(PacketStoreInst* store) {
    if (store->payloadArea == nullptr) {
        return;
    }
    for (int i = 0; i < store->slotCount; ++i) {
        if (storeOccupied(store, i)) {
            store->waitingTimes[i] += 1;
        }
    }
}
