#include "jitterbuffer/control/DecoderTable.h"

#include "jitterbuffer/records/EngineErrors.h"

#include <cstring>

namespace {

constexpr int kDecTabNoiseRates[4] = {8000, 16000, 32000, 48000};

int decTabNoiseSlot(int sampleRate) {
    for (int i = 0; i < 4; ++i) {
        if (kDecTabNoiseRates[i] == sampleRate) {
            return i;
        }
    }
    return -1;
}

void decTabWriteEntry(DecoderTableInst* t, int pos, const DecoderDefinition& d) {
    t->payloadType[pos] = d.payloadType;
    t->decode[pos] = d.decode;
    t->decodeRedundant[pos] = d.decodeRedundant;
    t->decodeConceal[pos] = d.decodeConceal;
    t->decoderInit[pos] = d.decoderInit;
    t->addLatePacket[pos] = d.addLatePacket;
    t->mediaInfo[pos] = d.mediaInfo;
    t->pitch[pos] = d.pitch;
    t->bandwidthUpdate[pos] = d.bandwidthUpdate;
    t->duration[pos] = d.duration;
    t->errorCode[pos] = d.errorCode;
    t->state[pos] = d.state;
    t->sampleRate[pos] = d.sampleRate;
}

// The entry at pos as a definition (its id is not kept in the entries).
DecoderDefinition decTabReadEntry(const DecoderTableInst* t, int pos) {
    DecoderDefinition d;
    d.payloadType = t->payloadType[pos];
    d.decode = t->decode[pos];
    d.decodeRedundant = t->decodeRedundant[pos];
    d.decodeConceal = t->decodeConceal[pos];
    d.decoderInit = t->decoderInit[pos];
    d.addLatePacket = t->addLatePacket[pos];
    d.mediaInfo = t->mediaInfo[pos];
    d.pitch = t->pitch[pos];
    d.bandwidthUpdate = t->bandwidthUpdate[pos];
    d.duration = t->duration[pos];
    d.errorCode = t->errorCode[pos];
    d.state = t->state[pos];
    d.sampleRate = t->sampleRate[pos];
    return d;
}

bool decTabValidId(int id) {
    return id >= 1 && id <= kDecoderLast;
}

}  // namespace

void JbDecoderTableReset(DecoderTableInst* table) {
    std::memset(table, 0, sizeof(*table));
    for (int16_t& p : table->position) {
        p = -1;
    }
    for (int16_t& p : table->payloadType) {
        p = -1;
    }
    for (int16_t& p : table->noisePayloadType) {
        p = -1;
    }
}

int JbDecoderTableAdd(DecoderTableInst* table, const DecoderDefinition& def) {
    if (!decTabValidId(def.id)) {
        return -kErrCodecDbUnsupportedCodec;
    }
    const int slot = decTabNoiseSlot(def.sampleRate);
    if (slot < 0) {
        return -kErrCodecDbUnsupportedFs;
    }
    if (def.id == kDecoderRefused8) {
        return -kErrCodecDbUnsupportedCodec;
    }
    if (JbDecoderOfPayload(table, def.payloadType) > 0) {
        return -kErrCodecDbPayloadTaken;
    }
    if (def.id == kDecoderComfortNoise) {
        table->noisePayloadType[slot] = def.payloadType;
        const int existing = table->position[kDecoderComfortNoise];
        if (existing >= 0) {
            if (def.sampleRate != 8000) {
                return 0;
            }
            decTabWriteEntry(table, existing, def);
            return 0;
        }
    }
    if (table->count >= kDecoderTableSize) {
        return -kErrCodecDbFull;
    }
    if (table->position[def.id] >= 0) {
        // Registering an id again replaces its entry (a new payload type).
        const int r = JbDecoderTableRemove(table, def.id);
        if (r < 0) {
            return r;
        }
    }
    const int pos = table->count;
    decTabWriteEntry(table, pos, def);
    table->position[def.id] = static_cast<int16_t>(pos);
    table->count = static_cast<int16_t>(pos + 1);
    return 0;
}

int JbDecoderTableRemove(DecoderTableInst* table, int id) {
    if (!decTabValidId(id)) {
        return -kErrCodecDbUnsupportedCodec;
    }
    const int pos = table->position[id];
    if (pos < 0) {
        return -kErrCodecDbNotExist4;
    }
    for (int i = pos; i + 1 < table->count; ++i) {
        decTabWriteEntry(table, i, decTabReadEntry(table, i + 1));
    }
    decTabWriteEntry(table, table->count - 1, DecoderDefinition{});  // payload -1, no functions
    for (int16_t& p : table->position) {
        if (p > pos) {
            --p;
        }
    }
    table->position[id] = -1;
    table->count = static_cast<int16_t>(table->count - 1);
    if (id == kDecoderComfortNoise) {
        for (int16_t& p : table->noisePayloadType) {
            p = -1;
        }
    }
    return 0;
}

int JbDecoderOfPayload(const DecoderTableInst* table, int payloadType) {
    for (int id = 1; id <= kDecoderLast; ++id) {
        const int pos = table->position[id];
        if (pos >= 0 && table->payloadType[pos] == payloadType) {
            return id;
        }
    }
    if (JbIsNoisePayload(table, payloadType)) {
        return kDecoderComfortNoise;
    }
    return -kErrCodecDbNotExist3;
}

int JbPayloadOfDecoder(const DecoderTableInst* table, int id) {
    if (!decTabValidId(id) || table->position[id] < 0) {
        return -kErrCodecDbNotExist2;
    }
    return table->payloadType[table->position[id]];
}

int JbDecoderFuncsOf(const DecoderTableInst* table, int id, DecoderFuncs* out) {
    std::memset(out, 0, sizeof(*out));
    if (!decTabValidId(id) || table->position[id] < 0) {
        return -kErrCodecDbNotExist1;
    }
    const int pos = table->position[id];
    out->decode = table->decode[pos];
    out->decodeRedundant = table->decodeRedundant[pos];
    out->decodeConceal = table->decodeConceal[pos];
    out->decoderInit = table->decoderInit[pos];
    out->addLatePacket = table->addLatePacket[pos];
    out->mediaInfo = table->mediaInfo[pos];
    out->bandwidthUpdate = table->bandwidthUpdate[pos];
    out->errorCode = table->errorCode[pos];
    out->state = table->state[pos];
    out->sampleRate = table->sampleRate[pos];
    return 0;
}

int JbIsNoisePayload(const DecoderTableInst* table, int payloadType) {
    if (payloadType < 0) {
        return 0;
    }
    for (int16_t p : table->noisePayloadType) {
        if (p == payloadType) {
            return 1;
        }
    }
    return 0;
}

int JbPayloadRate(const DecoderTableInst* table, int payloadType) {
    if (payloadType >= 0) {
        for (int i = 0; i < 4; ++i) {
            if (table->noisePayloadType[i] == payloadType) {
                return kDecTabNoiseRates[i];
            }
        }
    }
    const int id = JbDecoderOfPayload(table, payloadType);
    if (id <= 0 || table->position[id] < 0) {
        return 0;
    }
    return table->sampleRate[table->position[id]];
}

int JbIsMultiDescription(int /*id*/) {
    return 0;
}
