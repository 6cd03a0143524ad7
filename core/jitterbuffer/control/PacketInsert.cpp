/*
 * Takes a received packet from raw bytes to the packet store. JbParseRtp fills a record that
 * points into the packet, and JbInsertInternal carries it on: redundancy is split, timestamps move
 * to the internal clock, a decoder change flushes the store, and JbSplitAndInsert cuts the payload
 * by the rule JbSplitRuleOf chose. The arrival then feeds the delay estimator. ControlInst ties
 * packets together through the current decoder, its split rule and the last pair of external and
 * internal timestamps, which JbExternalTimestamp uses for the way back.
 */
#include "jitterbuffer/control/PacketInsert.h"

#include "jitterbuffer/control/DecoderTable.h"
#include "jitterbuffer/control/DelayEstimator.h"
#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/signal/JbSignal.h"

#include <cstdlib>

namespace {

constexpr int kRtpFixedHeader = 12;
constexpr int kRtpMaxPayload = 15999;
constexpr int kRedHeaderBytes = 4;
constexpr int kSampleBasedBelow = -10;

uint16_t insRead16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t insRead32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Chooses how timestamp steps map to the internal clock: 1 doubles them, 2 takes two thirds, 0
// copies them. Comfort noise and tone events keep the kind already in force, unless their rate is
// 48000.
int insScalingKind(const ControlInst* inst, int id, int payloadType) {
    switch (id) {
        case kDecoderG722:
        case kDecoderG722Variant:
            return 1;
        case kDecoderRefused8:
        case kDecoderScaledTwoThirds:
            return 2;
        case kDecoderToneEvent:
        case kDecoderComfortNoise:
            return JbPayloadRate(&inst->decoders, payloadType) == 48000 ? 2 : inst->tsScalingKind;
        default:
            return 0;
    }
}

// Scales only the distance from the last pair, so a change of kind or a wrapped timestamp causes
// no jump. A step of 160 becomes 320 under kind 1, and 960 becomes 640 under kind 2. Each call
// moves the pair.
uint32_t insToInternal(ControlInst* inst, uint32_t externalTs) {
    const int32_t d = static_cast<int32_t>(externalTs - inst->lastExternalTs);
    int64_t scaled = d;
    if (inst->tsScalingKind == 1) {
        scaled = int64_t{2} * d;
    } else if (inst->tsScalingKind == 2) {
        scaled = (int64_t{2} * d) / 3;
    }
    const uint32_t internalTs = inst->lastInternalTs + static_cast<uint32_t>(scaled);
    inst->lastExternalTs = externalTs;
    inst->lastInternalTs = internalTs;
    return internalTs;
}

// Replaces the store's error with the caller's code for the stage that failed. flushed is only
// set, never cleared, so a flush caused by an early piece is still seen after the last.
int insStorePiece(PacketStoreInst* store, PacketRecord piece, int16_t* flushed, int syncMode,
                  int failure) {
    int16_t f = 0;
    const int r = JbStoreInsert(store, piece, &f, syncMode);
    if (f) {
        *flushed = 1;
    }
    return r < 0 ? failure : 0;
}

}  // namespace

// Writes record only after every check has passed. The payload is not copied: record->payload
// points into packet, which must stay valid while the record is used.
int JbParseRtp(const uint8_t* packet, int lengthBytes, PacketRecord* record) {
    if (packet == nullptr || lengthBytes < kRtpFixedHeader) {
        return -kErrRtpTooShortPacket;
    }
    const int version = packet[0] >> 6;
    const int csrcCount = packet[0] & 0x0F;
    int headerLength = kRtpFixedHeader + 4 * csrcCount;
    if (packet[0] & 0x10) {
        // The extension's length word sits two bytes into the extension header.
        if (headerLength + 4 > lengthBytes) {
            return -kErrRtpCorruptPacket;
        }
        // The length counts 32-bit words after the 4-byte extension header, so 2 adds 12 bytes.
        // The sum may pass the end of the packet, which the check below catches.
        headerLength += 4 + 4 * insRead16(packet + headerLength + 2);
    }
    const int padding = (packet[0] & 0x20) ? packet[lengthBytes - 1] : 0;
    const int payloadLength = lengthBytes - headerLength - padding;
    // The payload cap also keeps the length within int16_t. A 172-byte packet with a bare header
    // leaves 160.
    if (version != 2 || headerLength > lengthBytes || payloadLength < 1 ||
        payloadLength > kRtpMaxPayload) {
        return -kErrRtpCorruptPacket;
    }
    record->payloadType = static_cast<int16_t>(packet[1] & 0x7F);
    record->sequenceNumber = insRead16(packet + 2);
    record->timestamp = insRead32(packet + 4);
    record->ssrc = insRead32(packet + 8);
    record->payload = packet + headerLength;
    record->lengthBytes = static_cast<int16_t>(payloadLength);
    record->oddStart = 0;
    record->redundancyLevel = 0;
    return 0;
}

// Splits a redundant payload in place: records[0] becomes the primary block and records[1] the
// most recent redundant one. On an error records and count stay unchanged; on success the entries
// beyond count get payload type -1. arraySize must be at least 1.
int JbSplitRedundant(PacketRecord* records, int arraySize, int* count) {
    PacketRecord packet = records[0];
    const uint8_t* p = packet.payload;
    const int length = packet.lengthBytes;
    auto clearFrom = [&](int first) {
        for (int i = first; i < arraySize; ++i) {
            records[i].payloadType = -1;
            records[i].lengthBytes = 0;
        }
    };
    if (length < 1) {
        return -kErrRedSplit2;
    }
    if ((p[0] & 0x80) == 0) {
        records[0].payloadType = static_cast<int16_t>(p[0] & 0x7F);
        records[0].payload = p + 1;
        records[0].lengthBytes = static_cast<int16_t>(length - 1);
        records[0].oddStart = static_cast<int16_t>(packet.oddStart ^ 1);
        records[0].redundancyLevel = 0;
        clearFrom(1);
        *count = 1;
        return 0;
    }
    // Headers of 4 bytes while the F bit is set; the last of them describes the
    // most recent redundant block, the older blocks are skipped.
    int pos = 0;
    int skipped = 0;
    // Looks one header ahead, so pos stops on the last redundant header and skipped adds up the
    // lengths of the blocks before it.
    while (pos + kRedHeaderBytes < length && (p[pos + kRedHeaderBytes] & 0x80)) {
        skipped += ((p[pos + 2] & 0x03) << 8) | p[pos + 3];
        pos += kRedHeaderBytes;
    }
    if (pos + kRedHeaderBytes >= length) {
        return -kErrRedSplit2;
    }
    const int redPayloadType = p[pos] & 0x7F;
    // 14 bits of offset are followed by 10 bits of length: bytes 2 and 0x80 give 2 * 64 + 32 =
    // 160.
    const uint32_t offset = (static_cast<uint32_t>(p[pos + 1]) << 6) | (p[pos + 2] >> 2);
    const int blockLength = ((p[pos + 2] & 0x03) << 8) | p[pos + 3];
    const int primaryPayloadType = p[pos + kRedHeaderBytes] & 0x7F;
    const int headerBytes = pos + kRedHeaderBytes + 1;
    const int redStart = headerBytes + skipped;
    const int primaryStart = redStart + blockLength;
    // At least one byte must remain for the primary. A single redundant block of 20 bytes starts
    // at 5 and the primary at 25, so the payload needs 26 bytes.
    if (primaryStart >= length) {
        return -kErrRedSplit2;
    }
    records[0].payloadType = static_cast<int16_t>(primaryPayloadType);
    records[0].payload = p + primaryStart;
    records[0].lengthBytes = static_cast<int16_t>(length - primaryStart);
    records[0].oddStart = static_cast<int16_t>((packet.oddStart + primaryStart) & 1);
    records[0].redundancyLevel = 0;
    if (arraySize < 2 || blockLength == 0) {
        // An empty redundant block carries nothing to store.
        clearFrom(1);
        *count = 1;
        return 0;
    }
    // The redundant record keeps the packet's sequence number and SSRC; only its timestamp moves
    // back, in unsigned arithmetic that survives a wrap.
    records[1] = packet;
    records[1].payloadType = static_cast<int16_t>(redPayloadType);
    records[1].timestamp = packet.timestamp - offset;
    records[1].payload = p + redStart;
    records[1].lengthBytes = static_cast<int16_t>(blockLength);
    records[1].oddStart = static_cast<int16_t>((packet.oddStart + redStart) & 1);
    records[1].redundancyLevel = 1;
    clearFrom(2);
    *count = 2;
    return 0;
}

// Fills the cutting rule for JbSplitAndInsert. A positive deltaBytes is a frame size, with
// deltaTime as its timestamp step. Below -10 the payload is sample based: the magnitude less 10
// scales the size limit, and deltaTime is the shift from bytes to timestamp units. The preset -1
// means store whole, and it stays in place on an error.
int JbSplitRuleOf(SplitRule* rule, int decoderId, int lengthBytes) {
    rule->deltaBytes = -1;
    rule->deltaTime = 0;
    switch (decoderId) {
        case 1:
        case 2:
        case 3:
        case 4:
            // The limit becomes (80 << 1) * 2 = 320 bytes, and (2 * d) >> 1 gives one timestamp
            // unit per byte.
            rule->deltaBytes = -12;
            rule->deltaTime = 1;
            return 0;
        case 5:
            // The caps of 12 frames keep the two sizes apart: the first length divisible by both
            // 38 and 50 is 950, which neither test accepts.
            if (lengthBytes % 38 == 0 && lengthBytes >= 38 && lengthBytes <= 456) {
                rule->deltaBytes = 38;
                rule->deltaTime = 160;
                return 0;
            }
            if (lengthBytes % 50 == 0 && lengthBytes >= 50 && lengthBytes <= 600) {
                rule->deltaBytes = 50;
                rule->deltaTime = 240;
                return 0;
            }
            return -kErrAmbiguousIlbcFrameSize;
        case 9:
        case 13:
            rule->deltaBytes = -12;
            rule->deltaTime = 2;
            return 0;
        case 10:
        case 14:
            rule->deltaBytes = -14;
            rule->deltaTime = 2;
            return 0;
        case 11:
        case 15:
            rule->deltaBytes = -18;
            rule->deltaTime = 2;
            return 0;
        case 12:
            rule->deltaBytes = -22;
            rule->deltaTime = 2;
            return 0;
        case 16:
        case 17:
            rule->deltaBytes = -14;
            rule->deltaTime = 0;
            return 0;
        case 22:
            rule->deltaBytes = 10;
            rule->deltaTime = 80;
            return 0;
        case 28:
            rule->deltaBytes = 40;
            rule->deltaTime = 320;
            return 0;
        case 29:
            rule->deltaBytes = 60;
            rule->deltaTime = 320;
            return 0;
        case 30:
            rule->deltaBytes = 80;
            rule->deltaTime = 320;
            return 0;
        case 31:
            rule->deltaBytes = 60;
            rule->deltaTime = 640;
            return 0;
        case 32:
            rule->deltaBytes = 80;
            rule->deltaTime = 640;
            return 0;
        case 33:
            rule->deltaBytes = 120;
            rule->deltaTime = 640;
            return 0;
        case 39:
            rule->deltaBytes = 33;
            rule->deltaTime = 160;
            return 0;
        case 6:
        case 7:
        case 21:
        case 23:
        case 24:
        case 25:
        case 26:
        case 27:
        case 34:
        case 35:
        case 36:
        case 37:
        case 38:
        case 40:
        case 41:
            return 0;
        default:
            return -kErrCodecDbUnknownCodec;
    }
}

// Stores one record as one or more pieces that share its sequence number and differ in timestamp,
// start and length. It stops at the first failure, and pieces already stored stay in the store.
int JbSplitAndInsert(const PacketRecord& record, PacketStoreInst* store, const SplitRule& rule,
                     int16_t* flushed, int syncMode) {
    *flushed = 0;
    if (JbIsSyncPayload(record.payload, record.lengthBytes) || rule.deltaBytes == -1) {
        return insStorePiece(store, record, flushed, syncMode, -kErrStoreInsert5);
    }
    PacketRecord piece = record;
    int remaining = record.lengthBytes;
    const uint8_t* at = record.payload;
    auto emit = [&](int bytes, int failure) {
        piece.payload = at;
        piece.lengthBytes = static_cast<int16_t>(bytes);
        piece.oddStart = static_cast<int16_t>((record.oddStart + (at - record.payload)) & 1);
        const int r = insStorePiece(store, piece, flushed, syncMode, failure);
        at += bytes;
        remaining -= bytes;
        return r;
    };
    if (rule.deltaBytes < kSampleBasedBelow) {
        // Pieces of at most 40 ms of samples.
        const int limit = (80 << rule.deltaTime) * (std::abs(rule.deltaBytes) - 10);
        int d = record.lengthBytes;
        // With a limit of 320, 645 bytes halve to 322 and then 161, which the next step makes 160.
        while (d >= limit && d > 0) {
            d >>= 1;
        }
        // An even size keeps 2-byte samples whole and the timestamp step exact.
        if (d > 1) {
            d &= ~1;
        }
        // The last piece takes the remainder, so no tiny piece is left over: 645 bytes become
        // three pieces of 160 and one of 165.
        while (d > 0 && remaining >= 2 * d) {
            if (const int r = emit(d, -kErrStoreInsert1); r < 0) {
                return r;
            }
            piece.timestamp += static_cast<uint32_t>((2 * d) >> rule.deltaTime);
        }
        return emit(remaining, -kErrStoreInsert2);
    }
    if (rule.deltaBytes > 0) {
        while (remaining >= rule.deltaBytes) {
            if (const int r = emit(rule.deltaBytes, -kErrStoreInsert3); r < 0) {
                return r;
            }
            piece.timestamp += static_cast<uint32_t>(rule.deltaTime);
        }
        // Bytes short of a full frame are still stored, as a piece of their own.
        if (remaining > 0) {
            return emit(remaining, -kErrStoreInsert4);
        }
        return 0;
    }
    return insStorePiece(store, record, flushed, syncMode, -kErrStoreInsert5);
}

// Reverses insToInternal from the last pair without changing it. Under kind 2 an internal step of
// 640 gives 960 back.
uint32_t JbExternalTimestamp(const ControlInst* inst, uint32_t internalTs) {
    const int32_t d = static_cast<int32_t>(internalTs - inst->lastInternalTs);
    int64_t scaled = d;
    if (inst->tsScalingKind == 1) {
        scaled = d >> 1;
    } else if (inst->tsScalingKind == 2) {
        scaled = (int64_t{3} * d) >> 1;
    }
    return inst->lastExternalTs + static_cast<uint32_t>(scaled);
}

// Runs one parsed packet through the whole insertion. An error returns at once: the delay
// statistics are not updated, but earlier effects, such as a flush or a stored primary, remain.
int JbInsertInternal(ControlInst* inst, const PacketRecord& record, uint32_t arrivalTime) {
    DelayEstInst& est = inst->level.delay;
    const int isSync = inst->syncMode ? JbIsSyncPayload(record.payload, record.lengthBytes) : 0;
    // Taken before anything is flushed or stored, because the growth measured at the end serves as
    // the packet length.
    const int32_t durationBefore = JbStoreDuration(&inst->store, &inst->decoders, inst->syncMode);

    // A new SSRC starts a new stream: stored packets are dropped and timestamp scaling will take
    // new anchors. JbRtcpInit has to come before the update below.
    if (record.ssrc != inst->ssrc || inst->firstPacket) {
        JbRtcpInit(&inst->rtcp, record.sequenceNumber);
        inst->firstPacket = 0;
        JbStoreFlush(&inst->store);
        inst->ssrc = record.ssrc;
        inst->expectedTs = record.timestamp;
        inst->currentPayloadType = record.payloadType;
        inst->newDecoder = 1;
        inst->tsScalingInitialised = 0;
    }
    if (!isSync) {
        JbRtcpUpdate(&inst->rtcp, record.sequenceNumber, record.timestamp, arrivalTime);
    }

    PacketRecord records[2] = {record, PacketRecord{}};
    int count = 1;
    const int redPayloadType = JbPayloadOfDecoder(&inst->decoders, kDecoderRed);
    if (redPayloadType >= 0 && record.payloadType == redPayloadType) {
        if (isSync) {
            return -kErrRecinSyncForbidden;
        }
        if (const int r = JbSplitRedundant(records, 2, &count); r < 0) {
            return r;
        }
        // A second codec in the packet would make the loop below switch decoders and flush the
        // primary it has just stored, so the redundant block is dropped. Tone events and comfort
        // noise have branches of their own and are kept.
        if (count == 2 && records[0].payloadType != records[1].payloadType) {
            const int tonePt = JbPayloadOfDecoder(&inst->decoders, kDecoderToneEvent);
            const bool special = records[0].payloadType == tonePt ||
                                 records[1].payloadType == tonePt ||
                                 JbIsNoisePayload(&inst->decoders, records[0].payloadType) ||
                                 JbIsNoisePayload(&inst->decoders, records[1].payloadType);
            if (!special) {
                count = 1;
            }
        }
    }

    for (int i = 0; i < count; ++i) {
        PacketRecord& rec = records[i];
        rec.redundancyLevel = static_cast<int16_t>(i);
        const int id = JbDecoderOfPayload(&inst->decoders, rec.payloadType);
        if (id < 0) {
            return id;
        }
        // The iLBC frame size is inferred from the payload length, so the rule is chosen anew for
        // each record.
        if (id == kDecoderIlbc && !isSync) {
            if (const int r = JbSplitRuleOf(&inst->split, id, rec.lengthBytes); r < 0) {
                return r;
            }
        }
        inst->tsScalingKind = insScalingKind(inst, id, rec.payloadType);
        // Scaling starts at the first record that needs it, with both clocks equal there. From
        // then on records of kind 0 pass through insToInternal too, which keeps the pair current.
        if (!inst->tsScalingInitialised && inst->tsScalingKind != 0) {
            inst->lastExternalTs = rec.timestamp;
            inst->lastInternalTs = rec.timestamp;
            inst->tsScalingInitialised = 1;
        }
        if (inst->tsScalingInitialised) {
            rec.timestamp = insToInternal(inst, rec.timestamp);
        }

        int16_t flushed = 0;
        if (id == kDecoderToneEvent) {
            if (isSync) {
                return -kErrRecinSyncForbidden;
            }
            if (inst->tonePlayoutEnabled) {
                if (const int r =
                        JbToneBufInsert(&inst->tones, rec.payload, rec.lengthBytes, rec.timestamp);
                    r < 0) {
                    return r;
                }
            }
            if (!inst->stereoResetLatch) {
                est.lastWasNoiseOrTone = 1;
            }
        } else if (id == kDecoderComfortNoise) {
            if (isSync) {
                return -kErrRecinSyncForbidden;
            }
            int rate = JbPayloadRate(&inst->decoders, rec.payloadType);
            rate = rate > 32000 ? 32000 : rate;
            // Comfort noise at another rate above 8000 empties the store, and currentDecoder at -1
            // makes the next speech packet count as a decoder change.
            if (rate != inst->sampleRate && rate > 8000) {
                JbStoreFlush(&inst->store);
                inst->newDecoder = 1;
                inst->currentDecoder = -1;
            }
            if (JbStoreInsert(&inst->store, rec, &flushed, inst->syncMode) < 0) {
                if (flushed) {
                    inst->newDecoder = 1;
                }
                return -kErrRecinCng;
            }
            est.lastWasNoiseOrTone = 1;
        } else {
            if (id != inst->currentDecoder) {
                if (isSync) {
                    return -kErrRecinSyncNotAllowed;
                }
                inst->currentDecoder = static_cast<int16_t>(id);
                inst->currentPayloadType = rec.payloadType;
                if (const int r = JbSplitRuleOf(&inst->split, id, rec.lengthBytes); r < 0) {
                    return r;
                }
                // The flush has to come before the first new piece is inserted, or it would remove
                // that piece along with the former decoder's packets.
                JbStoreFlush(&inst->store);
                inst->newDecoder = 1;
            }
            const int r =
                JbSplitAndInsert(rec, &inst->store, inst->split, &flushed, inst->syncMode);
            if (flushed) {
                inst->newDecoder = 1;
            }
            if (r < 0) {
                return r;
            }
            // The first speech packet after noise or a tone passes through -1; the end of this
            // function turns that into 0, and measuring resumes with the packet after it.
            if (est.lastWasNoiseOrTone == 1) {
                est.lastWasNoiseOrTone = -1;
            }
        }
        if (flushed) {
            inst->newDecoder = 1;
        }
    }

    const PacketRecord& primary = records[0];
    if (!isSync) {
        const int id = JbDecoderOfPayload(&inst->decoders, primary.payloadType);
        if (id > 0 && inst->decoders.position[id] >= 0) {
            const int pos = inst->decoders.position[id];
            if (inst->decoders.bandwidthUpdate[pos] != nullptr) {
                inst->decoders.bandwidthUpdate[pos](inst->decoders.state[pos], primary.payload,
                                                    primary.lengthBytes, primary.sequenceNumber,
                                                    primary.timestamp, arrivalTime);
            }
        }
    }

    if (est.lastWasNoiseOrTone == 0) {
        const int32_t added =
            JbStoreDuration(&inst->store, &inst->decoders, inst->syncMode) - durationBefore;
        // Growth of the store is taken as the new packet length. After a flush it can be zero or
        // negative and says nothing about the packet.
        if (added > 0 && added != est.packetLength) {
            JbSetPacketLength(&est, added, inst->sampleRate);
        }
        // Packets behind expectedTs, and those inserted while newDecoder is set, do not feed the
        // histogram. The signed difference keeps the order right across a timestamp wrap.
        if (static_cast<int32_t>(primary.timestamp - inst->expectedTs) >= 0 &&
            inst->newDecoder == 0) {
            JbUpdateArrivalStats(&est, inst->store.slotCount, primary.sequenceNumber,
                                 primary.timestamp, inst->sampleRate,
                                 JbIsMultiDescription(inst->currentDecoder),
                                 inst->playoutMode == 3);
        }
    } else if (est.lastWasNoiseOrTone == -1) {
        est.lastWasNoiseOrTone = 0;
        // The pause before this packet is not a normal inter-arrival time, so counting restarts
        // here.
        est.iatCounter = 0;
    }
    return 0;
}
