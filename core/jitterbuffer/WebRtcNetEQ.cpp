/*
 * Flat functions over one EngineInst, which callers hold as a void pointer in memory they supply.
 * Packets enter through the insert functions into the control half's store; audio leaves through
 * netEqPull, which runs the pull loop in the signal half. Binding comes first because it zeroes
 * the whole instance, then the packet buffer, then Setup, which reads the store's slot count and
 * resets much of the state. Most functions return 0 or -1, with the reason left in lastError; a
 * null argument gives -1 and records nothing. No lock is taken here, so calls that share an
 * instance must not overlap.
 */
#include "jitterbuffer/WebRtcNetEQ.h"

#include "jitterbuffer/PlayoutLoop.h"
#include "jitterbuffer/control/ControlStep.h"
#include "jitterbuffer/control/DecoderTable.h"
#include "jitterbuffer/control/DelayEstimator.h"
#include "jitterbuffer/control/PacketInsert.h"
#include "jitterbuffer/control/PacketStore.h"
#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/signal/JbSignal.h"
#include "jitterbuffer/spl/Spl.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// An inclusive range of error magnitudes that share one name; a single code has first equal to
// last.
struct NetEqErrorName {
    int first;
    int last;
    const char* name;
};

// The ranges do not overlap, so the order of the entries does not matter to the search in
// WebRtcNetEQ_ErrorText. A code in a gap, such as the generic 1000, gets the fallback text there.
constexpr NetEqErrorName kNetEqErrorNames[] = {
    {1, 1, "OTHER_ERROR"},
    {1001, 1001, "FAULTY_INSTRUCTION"},
    {1002, 1002, "FAULTY_NETWORK_TYPE"},
    {1003, 1003, "FAULTY_DELAYVALUE"},
    {1004, 1004, "FAULTY_PLAYOUTMODE"},
    {1005, 1005, "CORRUPT_INSTANCE"},
    {1006, 1006, "ILLEGAL_MASTER_SLAVE_SWITCH"},
    {1007, 1007, "MASTER_SLAVE_ERROR"},
    {2001, 2001, "UNKNOWN_BUFSTAT_DECISION"},
    {2002, 2002, "RECOUT_ERROR_DECODING"},
    {2003, 2003, "RECOUT_ERROR_SAMPLEUNDERRUN"},
    {2004, 2004, "RECOUT_ERROR_DECODED_TOO_MUCH"},
    {3001, 3001, "RECIN_CNG_ERROR"},
    {3002, 3002, "RECIN_UNKNOWNPAYLOAD"},
    {3003, 3003, "RECIN_BUFFERINSERT_ERROR"},
    {4001, 4001, "PBUFFER_INIT_ERROR"},
    {4002, 4006, "PBUFFER_INSERT_ERROR1"},
    {4007, 4007, "UNKNOWN_G723_HEADER"},
    {4008, 4008, "PBUFFER_NONEXISTING_PACKET"},
    {4009, 4009, "PBUFFER_NOT_INITIALIZED"},
    {4010, 4010, "AMBIGUOUS_ILBC_FRAME_SIZE"},
    {5001, 5001, "CODEC_DB_FULL"},
    {5002, 5005, "CODEC_DB_NOT_EXIST"},
    {5006, 5006, "CODEC_DB_UNKNOWN_CODEC"},
    {5007, 5007, "CODEC_DB_PAYLOAD_TAKEN"},
    {5008, 5008, "CODEC_DB_UNSUPPORTED_CODEC"},
    {5009, 5009, "CODEC_DB_UNSUPPORTED_FS"},
    {6001, 6001, "DTMF_DEC_PARAMETER_ERROR"},
    {6002, 6002, "DTMF_INSERT_ERROR"},
    {6003, 6003, "DTMF_GEN_UNKNOWN_SAMP_FREQ"},
    {6004, 6004, "DTMF_NOT_SUPPORTED"},
    {6010, 6810, "iSAC ERROR"},
    {7001, 7002, "RED_SPLIT_ERROR"},
    {7003, 7003, "RTP_TOO_SHORT_PACKET"},
    {7004, 7004, "RTP_CORRUPT_PACKET"},
};

// Multiplies both packet count and bytes, indexed by network type. If kNetEqMaxNetworkType grew
// without a new value here, the added entry would be zero and the computed buffer size with it.
constexpr int kNetEqNetworkFactor[kNetEqMaxNetworkType + 1] = {1, 4, 4, 8, 12};
// Counts the closing zero byte as part of the payload.
constexpr int kNetEqSyncPayloadBytes = 7;
constexpr uint8_t kNetEqSyncPayload[kNetEqSyncPayloadBytes] = {'a', 'v', 's', 'y', 'n', 'c', 0};

EngineInst* netEqEngine(void* instance) {
    return static_cast<EngineInst*>(instance);
}

// An internal step's negative result as the stored code; a bare -1 is 1000.
int netEqFail(EngineInst* e, int result) {
    // A step's -5009 is kept as 5009. Only -1 needs the special case, because as a plain magnitude
    // it would become 1, which has its own name in the table.
    e->lastError = static_cast<int16_t>(result == -1 ? kErrGeneric : -result);
    return -1;
}

// The instance checks store their code negative.
int netEqFailCheck(EngineInst* e, int code) {
    // The sign tells a refused check from a failed step when the code is read back.
    // WebRtcNetEQ_ErrorText drops the sign, so both forms find the same name.
    e->lastError = static_cast<int16_t>(-code);
    return -1;
}

// Shared tail of the playout calls. The callers have already checked the pointers and the signal
// half's owner.
int netEqPull(EngineInst* e, int16_t* output, int16_t* count, StereoSyncInfo* shared,
              int16_t noiseOnly) {
    // The record is lent for this one pull. Some callers pass a local variable, so the pointer has
    // to be cleared again below before returning, on failure too, or the instance would keep an
    // address that is no longer valid.
    e->signal.msInfo = shared;
    const int r = WebRtcNetEQ_RecOutInternal(e, output, count, noiseOnly, e->control.syncMode);
    e->signal.msInfo = nullptr;
    // A negative result can be a mere warning with the output fully written, so -1 from a pull
    // does not prove that there is no audio.
    if (r < 0) {
        return netEqFail(e, r);
    }
    return 0;
}

}  // namespace

// Returns numerator / denominator in Q14 (16384 is 1.0) using 32-bit arithmetic only. For 160 of
// 16000 the shift is the full 14: 2621440 / 16000 gives 163, about 1 %.
uint16_t JbRateQ14(uint32_t numerator, uint32_t denominator) {
    if (numerator == 0) {
        return 0;
    }
    // Caps the ratio at 1.0. It also catches a zero denominator, since a nonzero numerator is then
    // at least as large, so the division below is not reached with it.
    if (numerator >= denominator) {
        return 16384;
    }
    // The numerator can move left by its leading zero bits without losing any. When that is fewer
    // than 14, the missing bits are taken off the denominator instead. For 1000000 / 4000000, c is
    // 12, so the denominator drops by two bits to 1000000.
    const int c = SplLeadingZeros(numerator);
    int n = std::min(c, 14);
    uint32_t den = denominator;
    if (c <= 13) {
        den >>= (14 - c);
    }
    // Each halving of the denominator is matched by one bit less of numerator shift, which keeps
    // the quotient apart from rounding. In the same example five halvings give 31250 and n = 7,
    // and 128000000 / 31250 is 4096, or 0.25.
    while (den >= 32768) {
        den >>= 1;
        --n;
    }
    if (den == 0) {
        return 0;
    }
    // With a very large denominator the loop can take n below zero, and shifting by a negative
    // count is undefined, hence the right shift for that case.
    const uint32_t num = n >= 0 ? (numerator << n) : (numerator >> -n);
    return static_cast<uint16_t>(num / den);
}

int WebRtcNetEQ_InstanceBytes(int* sizeBytes) {
    if (sizeBytes == nullptr) {
        return -1;
    }
    *sizeBytes = kEngineInstanceBytes;
    return 0;
}

// The engine is laid directly over the caller's memory, so the block must be aligned for
// EngineInst and hold the size given by WebRtcNetEQ_InstanceBytes. It remains the caller's to
// release, after the last call on the instance.
int WebRtcNetEQ_BindInstance(void** instance, void* memory) {
    if (instance == nullptr || memory == nullptr ||
        reinterpret_cast<uintptr_t>(memory) % alignof(EngineInst) != 0) {
        return -1;
    }
    *instance = memory;
    SplInitOnce();
    // Binding the same memory again wipes everything: codecs, packet store and settings.
    std::memset(memory, 0, kEngineInstanceBytes);
    EngineInst* e = netEqEngine(memory);
    // The handle is already set when this fails, so the caller can still read lastError. The code
    // is stored without netEqFail's mapping: a -1 is kept as 1, not 1000.
    if (const int r = JbControlReset(&e->control); r != 0) {
        e->lastError = static_cast<int16_t>(-r);
        return -1;
    }
    return 0;
}

// Sizes one store for all the listed codecs, so packet count and bytes are each the largest need
// found, possibly from different decoders. Needs of 10 packets / 1000 bytes and 5 packets / 2000
// bytes give 10 packets and 2000 bytes before overhead and network factor. A null list counts as
// empty and gives zeros.
int WebRtcNetEQ_PacketBufferNeeds(void* instance, const int* decoderIds, int count, int networkType,
                                  int* maxPackets, int* sizeBytes, int* overheadBytes) {
    if (instance == nullptr || maxPackets == nullptr || sizeBytes == nullptr ||
        overheadBytes == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    *maxPackets = 0;
    *sizeBytes = 0;
    *overheadBytes = 0;
    // The totals are built in locals, so the outputs keep the zeros just written if a decoder or
    // the network type is refused.
    int packets = 0;
    int bytes = 0;
    for (int i = 0; i < count && decoderIds != nullptr; ++i) {
        int p = 0;
        int b = 0;
        if (const int r = JbStoreSizing(decoderIds[i], &p, &b); r < 0) {
            return netEqFail(e, r);
        }
        packets = std::max(packets, p);
        bytes = std::max(bytes, b);
    }
    if (networkType < 0 || networkType > kNetEqMaxNetworkType) {
        return netEqFail(e, -kErrFaultyNetworkType);
    }
    // The overhead is added before the network factor is applied, so the slots gained by that
    // factor are paid for as well.
    bytes += packets * kStoreOverheadBytes;
    *overheadBytes = kStoreOverheadBytes;
    *maxPackets = packets * kNetEqNetworkFactor[networkType];
    *sizeBytes = bytes * kNetEqNetworkFactor[networkType];
    return 0;
}

int WebRtcNetEQ_BindPacketBuffer(void* instance, int maxPackets, void* memory, int sizeBytes) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    // The size is handed on halved, so an odd last byte is not used: 2001 bytes become 1000.
    if (const int r = JbStoreInit(&e->control.store, maxPackets, memory, sizeBytes / 2); r < 0) {
        return netEqFail(e, r);
    }
    return 0;
}

// Brings a bound instance to the start of a stream at the given rate. A failure part way returns
// at once and leaves the later fields as they were, so Setup must succeed before the instance is
// used.
int WebRtcNetEQ_Setup(void* instance, uint32_t sampleRate) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    SignalInst& s = e->signal;
    ControlInst& c = e->control;
    // Drops any attached voice detector before the signal half is initialised, so a detector has
    // to be attached again after each Setup.
    std::memset(&s.vad, 0, sizeof(s.vad));
    if (const int r = JbCommInit(e); r != 0) {
        return netEqFail(e, r);
    }
    // Checked before the cast to 16 bits: 73536 would otherwise be cut to 8000 and pass for a
    // supported rate.
    if (sampleRate > 0xFFFF) {
        return netEqFail(e, -kErrCodecDbUnsupportedFs);
    }
    if (const int r = JbSignalInit(&s, static_cast<uint16_t>(sampleRate)); r != 0) {
        return netEqFail(e, r);
    }
    s.noiseMode = 0;
    JbClearCallStats(&s);
    JbClearConcealCounters(&s);
    JbClearPostCallStats(&s);
    JbStoreFlush(&c.store);
    // -1 stands for none, because 0 is itself a possible decoder id.
    c.currentDecoder = -1;
    c.currentPayloadType = -1;
    c.firstPacket = 1;
    c.consecutiveConcealments = 0;
    c.sampleRate = static_cast<uint16_t>(sampleRate);
    // Both halves count the same 10 ms per pull from the start: with the
    // control half still on 8 kHz pulls, a pull before the first packet at a
    // higher rate could ask for normal playout of samples the signal half does
    // not have, and go on asking.
    c.tsPerPull = static_cast<uint16_t>(c.msPerPull * static_cast<int>(sampleRate) / 1000);
    c.syncMode = 0;
    if (const int r = JbToneBufInit(&c.tones, static_cast<uint16_t>(sampleRate), 560); r != 0) {
        return netEqFail(e, r);
    }
    JbRtcpInit(&c.rtcp, 0);
    // The level state contains the delay settings, so minimum, maximum and added delay chosen
    // before Setup are lost here and must be set afterwards. The estimator is then reset with the
    // store's slot count, which is why the packet buffer has to be bound earlier.
    std::memset(&c.level, 0, sizeof(c.level));
    JbResetDelayEstimator(&c.level.delay, c.store.slotCount);
    e->lastError = 0;
    // Releases the master or slave role that WebRtcNetEQ_PlayOutShared fixes on the instance.
    e->role = 0;
    // A negative number means nothing has been handed on yet; WebRtcNetEQ_LastHandedRtp tests for
    // it.
    c.lastHandedSeq = -1;
    c.lastHandedTs = 0;
    return 0;
}

int WebRtcNetEQ_AddCodec(void* instance, const DecoderDefinition* definition) {
    if (instance == nullptr || definition == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    if (const int r = JbDecoderTableAdd(&e->control.decoders, *definition); r < 0) {
        return netEqFail(e, r);
    }
    return 0;
}

int WebRtcNetEQ_SetLowestDelay(void* instance, int ms) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    DelayEstInst& d = e->control.level.delay;
    // A maximum of 0 means no upper limit, so it is compared only when positive. With a maximum of
    // 200, a minimum of 300 is refused.
    if (ms < 0 || ms > kNetEqMaxDelayMs || (d.maximumDelayMs > 0 && ms > d.maximumDelayMs)) {
        return netEqFail(e, -kErrFaultyDelayValue);
    }
    d.minimumDelayMs = ms;
    return 0;
}

int WebRtcNetEQ_SetHighestDelay(void* instance, int ms) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    DelayEstInst& d = e->control.level.delay;
    // Keeps the maximum from falling below the minimum. Since 0 lifts the limit but must pass this
    // test too, the minimum has to go back to 0 first.
    if (ms < 0 || ms > kNetEqMaxDelayMs || ms < d.minimumDelayMs) {
        return netEqFail(e, -kErrFaultyDelayValue);
    }
    d.maximumDelayMs = ms;
    return 0;
}

// The one way into the store: whole RTP packets and sync packets also pass through here, and so
// through the same owner and length checks.
int WebRtcNetEQ_InsertPayload(void* instance, const RtpHeaderInfo* header, const uint8_t* payload,
                              int lengthBytes, uint32_t arrivalTime) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    // The control half points back at its engine, so an instance copied byte for byte to another
    // address is refused.
    if (e->control.owner != e) {
        return netEqFailCheck(e, kErrCorruptInstance);
    }
    if (header == nullptr || payload == nullptr || lengthBytes < 1 || lengthBytes > INT16_MAX) {
        // A length the store's 16-bit fields cannot hold is refused, never cut.
        return netEqFail(e, -kErrRecinBufferInsert);
    }
    PacketRecord record;
    record.sequenceNumber = header->sequenceNumber;
    record.timestamp = header->timestamp;
    record.ssrc = header->ssrc;
    record.payloadType = header->payloadType;
    record.payload = payload;
    // The cast keeps the value because the length was held to 1..INT16_MAX above.
    record.lengthBytes = static_cast<int16_t>(lengthBytes);
    record.oddStart = 0;
    if (const int r = JbInsertInternal(&e->control, record, arrivalTime); r < 0) {
        return netEqFail(e, r);
    }
    return 0;
}

int WebRtcNetEQ_InsertPacket(void* instance, const uint8_t* packet, int lengthBytes,
                             uint32_t arrivalTime) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    PacketRecord record;
    if (const int r = JbParseRtp(packet, lengthBytes, &record); r < 0) {
        return netEqFail(e, r);
    }
    RtpHeaderInfo header;
    header.payloadType = static_cast<uint8_t>(record.payloadType);
    header.sequenceNumber = record.sequenceNumber;
    header.timestamp = record.timestamp;
    header.ssrc = record.ssrc;
    // Reads the packet only after the parser has accepted it. In RTP the marker is the top bit of
    // the second byte: 0xE0 gives marker 1 and leaves payload type 96. The marker is not carried
    // into the packet record.
    header.marker = static_cast<uint8_t>(packet[1] >> 7);
    return WebRtcNetEQ_InsertPayload(instance, &header, record.payload, record.lengthBytes,
                                     arrivalTime);
}

int WebRtcNetEQ_PlayOut(void* instance, int16_t* output, int16_t* count) {
    if (instance == nullptr || output == nullptr || count == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    if (e->signal.owner != e) {
        return netEqFailCheck(e, kErrCorruptInstance);
    }
    // A zeroed record has role 0, neither master nor slave, so this pull stands alone whatever
    // role the instance holds.
    StereoSyncInfo single{};
    return netEqPull(e, output, count, &single, 0);
}

int WebRtcNetEQ_PeekReceptionStats(void* instance, ReceptionReport* report) {
    if (instance == nullptr || report == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    // Differs from WebRtcNetEQ_ReadReceptionStats only in the last flag. In both, the result is
    // returned as it comes and lastError is not set.
    return JbRtcpRead(&e->control.rtcp, &report->fractionLost, &report->cumulativeLost,
                      &report->extendedHighestSeq, &report->jitter, 1);
}

int WebRtcNetEQ_ReadReceptionStats(void* instance, ReceptionReport* report) {
    if (instance == nullptr || report == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    return JbRtcpRead(&e->control.rtcp, &report->fractionLost, &report->cumulativeLost,
                      &report->extendedHighestSeq, &report->jitter, 0);
}

// Positive codes come from failed steps, negative ones from refused checks. A later success does
// not clear the code here; a successful Setup does. Read it only after a call has failed.
int WebRtcNetEQ_LastErrorCode(void* instance) {
    if (instance == nullptr) {
        return -1;
    }
    return netEqEngine(instance)->lastError;
}

// An unknown code still writes the fallback text but returns -1. A buffer too small for text and
// terminator gets an empty string, never a cut name: -4003 falls in 4002..4006, and its
// 21-character name needs 22 bytes.
int WebRtcNetEQ_ErrorText(int code, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0) {
        return -1;
    }
    const int absCode = code < 0 ? -code : code;
    const char* name = nullptr;
    for (const auto& entry : kNetEqErrorNames) {
        if (absCode >= entry.first && absCode <= entry.last) {
            name = entry.name;
            break;
        }
    }
    const char* text = name != nullptr ? name : "UNKNOWN_ERROR";
    const size_t length = std::strlen(text);
    if (length + 1 > static_cast<size_t>(bufferSize)) {
        buffer[0] = '\0';
        return -1;
    }
    std::memcpy(buffer, text, length + 1);
    return name != nullptr ? 0 : -1;
}

// Empties both halves together: stored packets on the control side, sample history on the signal
// side. firstPacket is raised so that the next packet starts the stream anew. Codecs and delay
// settings are not touched.
int WebRtcNetEQ_ClearBuffers(void* instance) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    JbStoreFlush(&e->control.store);
    e->control.firstPacket = 1;
    JbFlushHistory(&e->signal);
    return 0;
}

int WebRtcNetEQ_EnableTonePlayout(void* instance, int enable) {
    if (instance == nullptr) {
        return -1;
    }
    netEqEngine(instance)->control.tonePlayoutEnabled = enable != 0 ? 1 : 0;
    return 0;
}

int WebRtcNetEQ_SetAddedDelay(void* instance, int ms) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    if (ms < 0 || ms > kNetEqMaxDelayMs) {
        return netEqFail(e, -kErrFaultyDelayValue);
    }
    // The range check above keeps the value within the 16-bit field. WebRtcNetEQ_ReadNetworkStats
    // adds this amount on top of the target it derives from the delay level.
    e->control.level.delay.extraDelayMs = static_cast<int16_t>(ms);
    return 0;
}

int WebRtcNetEQ_SetPlayMode(void* instance, int mode) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    if (mode < 0 || mode > 3) {
        return netEqFail(e, -kErrFaultyPlayoutMode);
    }
    e->control.playoutMode = mode;
    return 0;
}

int WebRtcNetEQ_SetNoiseMode(void* instance, int mode) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    if (e->control.owner != e) {
        return netEqFailCheck(e, kErrCorruptInstance);
    }
    // Setup puts the mode back to 0, so set it again after each Setup.
    e->signal.noiseMode = mode;
    return 0;
}

int WebRtcNetEQ_NoiseMode(void* instance, int* mode) {
    if (instance == nullptr || mode == nullptr) {
        return -1;
    }
    *mode = netEqEngine(instance)->signal.noiseMode;
    return 0;
}

int WebRtcNetEQ_ClearCodecs(void* instance) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    JbDecoderTableReset(&e->control.decoders);
    // The signal half has its own decoder record. It is cleared along with the table so that it
    // does not go on naming a decoder the table has dropped.
    std::memset(&e->signal.decoder, 0, sizeof(e->signal.decoder));
    return 0;
}

int WebRtcNetEQ_CodecCount(void* instance, int* count, int* capacity) {
    if (instance == nullptr || count == nullptr || capacity == nullptr) {
        return -1;
    }
    *count = netEqEngine(instance)->control.decoders.count;
    *capacity = kDecoderTableSize;
    return 0;
}

int WebRtcNetEQ_CodecAt(void* instance, int position, int* decoderId) {
    if (instance == nullptr || decoderId == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    const DecoderTableInst& t = e->control.decoders;
    if (position < 0 || position >= t.count) {
        return netEqFail(e, -kErrCodecDbNotExist1);
    }
    // The table maps id to position, so finding the id at a position takes a search over all ids.
    for (int id = 0; id < kDecoderIdCount; ++id) {
        if (t.position[id] == position) {
            *decoderId = id;
            return 0;
        }
    }
    return netEqFail(e, -kErrCodecDbNotExist1);
}

int WebRtcNetEQ_RemoveCodec(void* instance, int decoderId) {
    if (instance == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    // If the codec is the one in use, the signal half's record of it goes first. This happens even
    // when the table then refuses the removal.
    if (decoderId == e->control.currentDecoder) {
        std::memset(&e->signal.decoder, 0, sizeof(e->signal.decoder));
    }
    if (const int r = JbDecoderTableRemove(&e->control.decoders, decoderId); r < 0) {
        return netEqFail(e, r);
    }
    return 0;
}

// Pull for one of two instances that share a sync record. The first use fixes the role, 1 for
// master and 2 for slave, and the opposite role is refused until Setup clears it. Role 0 accepts
// either.
int WebRtcNetEQ_PlayOutShared(void* instance, int16_t* output, int16_t* count,
                              StereoSyncInfo* shared, int isMaster) {
    if (instance == nullptr || output == nullptr || count == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    if (shared == nullptr) {
        return netEqFailCheck(e, kErrGeneric);
    }
    if ((e->role == 1 && !isMaster) || (e->role == 2 && isMaster)) {
        return netEqFailCheck(e, kErrIllegalMasterSlaveSwitch);
    }
    if (e->signal.owner != e) {
        return netEqFailCheck(e, kErrCorruptInstance);
    }
    shared->role = isMaster ? 1 : 2;
    // A slave is bound to its role before the pull, whatever the result. A master is bound only
    // after a pull that returns 0, so a warning leaves its role open.
    if (!isMaster) {
        e->role = 2;
    }
    const int r = netEqPull(e, output, count, shared, 0);
    if (r == 0 && isMaster) {
        e->role = 1;
    }
    return r;
}

// Lets a caller allocate the shared record without knowing its layout.
int WebRtcNetEQ_SharedInfoBytes() {
    return static_cast<int>(sizeof(StereoSyncInfo));
}

int WebRtcNetEQ_PlayOutWithoutDecoding(void* instance, int16_t* output, int16_t* count) {
    if (instance == nullptr || output == nullptr || count == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    if (e->signal.owner != e) {
        return netEqFailCheck(e, kErrCorruptInstance);
    }
    // A fresh record carries only the instance's role, so nothing passes between master and slave
    // in this pull.
    StereoSyncInfo shared{};
    shared.role = (e->role == 1 || e->role == 2) ? e->role : 0;
    return netEqPull(e, output, count, &shared, 1);
}

int WebRtcNetEQ_PlayedTimestamp(void* instance, uint32_t* timestamp) {
    if (instance == nullptr || timestamp == nullptr) {
        return -1;
    }
    // Once timestamp scaling is set up, the internal playout timestamp is converted to the
    // external scale; until then it is returned as it is.
    EngineInst* e = netEqEngine(instance);
    *timestamp = e->control.tsScalingInitialised
                     ? JbExternalTimestamp(&e->control, e->signal.playedTs)
                     : e->signal.playedTs;
    return 0;
}

int WebRtcNetEQ_OutputKind(void* instance, int* kind) {
    if (instance == nullptr || kind == nullptr) {
        return -1;
    }
    const SignalInst& s = netEqEngine(instance)->signal;
    const int mode = s.lastMode & kModeValueMask;
    // The order decides when several conditions hold. Noise-only is a flag beside the mode value,
    // so it is tested on the unmasked field and wins. An enabled detector that reports no speech
    // gives 4 even during concealment. Concealment whose gain has reached 0 counts as 3, the same
    // as noise-only output.
    if (s.lastMode & kModeNoiseOnly) {
        *kind = 3;
    } else if (mode == kModeComfortNoise || mode == kModeCodecInternalNoise) {
        *kind = 2;
    } else if (s.vad.enabled && s.vad.decision == 0) {
        *kind = 4;
    } else if (mode == kModeExpand) {
        *kind = s.conceal.gain != 0 ? 1 : 3;
    } else {
        *kind = 0;
    }
    return 0;
}

int WebRtcNetEQ_VoiceQualityPlayout(void* instance, int* validMs, int* concealedMs,
                                    int* concealedFlag) {
    if (instance == nullptr || validMs == nullptr || concealedMs == nullptr ||
        concealedFlag == nullptr) {
        return -1;
    }
    SignalInst& s = netEqEngine(instance)->signal;
    // perMs counts multiples of 8 kHz, so one millisecond is 8 * perMs samples. At 16 kHz it is 2,
    // and 100 added samples make 6 ms concealed and 4 ms valid. A rate of 0, before Setup, gives
    // no concealment instead of a division by zero.
    const int perMs = s.sampleRate / 8000;
    const int concealed = perMs > 0 ? std::min<int>(s.callMs, s.addedSamples / (8 * perMs)) : 0;
    *concealedMs = concealed;
    *validMs = 10 - concealed;
    *concealedFlag = concealed > 0 ? 1 : 0;
    // Only the whole milliseconds reported are taken off. In the 16 kHz example 96 of the 100
    // samples go and 4 wait for the next call, as does anything above the callMs cap.
    s.addedSamples = static_cast<int16_t>(s.addedSamples - ((perMs * concealed) & 0x1FFF) * 8);
    return 0;
}

// The answers are constants, so a null instance is accepted here.
int WebRtcNetEQ_VoiceQualityConfig(void* /*instance*/, int* maxDelayMs, int* adaptationRate) {
    if (maxDelayMs == nullptr || adaptationRate == nullptr) {
        return -1;
    }
    *maxDelayMs = 240;
    *adaptationRate = 1;
    return 0;
}

int WebRtcNetEQ_VoiceQualityDelay(void* instance, int* averageMs, int* maximumMs) {
    if (instance == nullptr || averageMs == nullptr || maximumMs == nullptr) {
        return -1;
    }
    // The average level has 8 fraction bits, dropped by the shift: 5120 gives 20. The maximum is
    // kept as a whole number.
    const LevelCtlInst& l = netEqEngine(instance)->control.level;
    *averageMs = l.averageLevel >> 8;
    *maximumMs = l.maximumLevel;
    return 0;
}

// Reports buffer state and loss rates, then starts a new measuring interval. Because reading
// resets the counters, two readers of one instance would each see only part of the events.
int WebRtcNetEQ_ReadNetworkStats(void* instance, NetworkStatsRecord* stats) {
    if (instance == nullptr || stats == nullptr) {
        return -1;
    }
    EngineInst* e = netEqEngine(instance);
    ControlInst& c = e->control;
    SignalInst& s = e->signal;
    stats->zeroFillSamples = s.stats.insertedSamples;
    const uint32_t rate = c.sampleRate;
    if (rate > 0) {
        const auto stored =
            static_cast<uint32_t>(JbStoreDuration(&c.store, &c.decoders, c.syncMode));
        // Decoded samples not yet played count as buffered too. The clamp keeps a negative
        // difference from turning into a huge unsigned number. Both parts are rounded down
        // separately: at 16 kHz, 960 stored and 175 decoded samples give 60 + 10 = 70 ms.
        const auto buffered = static_cast<uint32_t>(std::max(s.bufEnd - s.playPos, 0));
        stats->bufferMs = static_cast<uint16_t>(stored * 1000u / rate + buffered * 1000u / rate);
        const int perMs = static_cast<int>(rate / 1000);
        // The optimal level is in packets with 8 fraction bits, multiplied by the packet length in
        // ms. Level 768 is 3 packets; at 320 samples and 16 kHz that is 3 * 20 = 60 ms, before any
        // added delay.
        int target = (c.level.delay.optimalLevel >> 8) * (c.store.packetSizeSamples / perMs);
        if (c.level.delay.extraDelayMs > 0) {
            target += c.level.delay.extraDelayMs;
        }
        stats->targetBufferMs = static_cast<uint16_t>(target);
    } else {
        stats->bufferMs = 0;
        stats->targetBufferMs = 0;
    }
    stats->peakMode = static_cast<uint16_t>(c.level.delay.peakModeActive);
    const uint32_t elapsed = c.elapsedTs;
    stats->lossRateQ14 = JbRateQ14(c.lostTs, elapsed);
    // Discards are counted in packets, so they are turned into samples to match the elapsed time.
    // Without the clamps a negative value would become a huge unsigned one and read as a full 100
    // %.
    stats->discardRateQ14 =
        JbRateQ14(static_cast<uint32_t>(std::max(c.store.packetSizeSamples, int16_t{0})) *
                      static_cast<uint32_t>(std::max(c.store.discardedPackets, 0)),
                  elapsed);
    stats->expandRateQ14 =
        JbRateQ14(static_cast<uint32_t>(std::max(s.stats.expandSamples, 0)), elapsed);
    stats->stretchRateQ14 =
        JbRateQ14(static_cast<uint32_t>(std::max(s.stats.preemptiveSamples, 0)), elapsed);
    stats->compressRateQ14 =
        JbRateQ14(static_cast<uint32_t>(std::max(s.stats.accelerateSamples, 0)), elapsed);
    stats->skewPpm = WebRtcNetEQ_AverageIAT(&c.level.delay);
    // The resets must follow the last rate, as they clear what the rates are computed from.
    JbResetLossCounters(&c);
    JbClearCallStats(&s);
    return 0;
}

int WebRtcNetEQ_GetRawFrameWaitingTimes(void* instance, int maxCount, int* waitingTimesMs) {
    if (instance == nullptr || waitingTimesMs == nullptr) {
        return -1;
    }
    ControlInst& c = netEqEngine(instance)->control;
    // A negative maxCount gives 0. Whatever the count, all stored times are cleared below, so
    // those beyond maxCount are lost.
    const int n = std::max(0, std::min(maxCount, c.waitingTimesCount));
    assert(n <= kLenWaitingTimes && "i <= kLenWaitingTimes");
    for (int i = 0; i < n; ++i) {
        // Times are stored in pulls: 3 pulls of 10 ms give 30.
        waitingTimesMs[i] = c.waitingTimes[i] * c.msPerPull;
    }
    JbClearWaitingTimes(&c);
    return n;
}

// Call after Setup, which clears the hooks and sets the sample rate used here. Only the pointer to
// the detector state is kept, so the caller must keep that state alive while it is attached. A
// failure does not set lastError.
int WebRtcNetEQ_AttachVoiceDetector(void* instance, void* detectorState, JbVadInitFunc init,
                                    JbVadSetModeFunc setMode, JbVadDetectFunc detect) {
    if (instance == nullptr) {
        return -1;
    }
    SignalInst& s = netEqEngine(instance)->signal;
    s.vad.state = detectorState;
    s.vad.init = init;
    s.vad.setMode = setMode;
    s.vad.detect = detect;
    return JbVadInit(&s.vad, s.sampleRate) == 0 ? 0 : -1;
}

int WebRtcNetEQ_SetVoiceDetectorMode(void* instance, int mode) {
    if (instance == nullptr) {
        return -1;
    }
    return JbVadSetMode(&netEqEngine(instance)->signal.vad, mode) == 0 ? 0 : -1;
}

void WebRtcNetEQ_ReadActivityCounts(void* instance, uint32_t counters[8]) {
    if (instance == nullptr || counters == nullptr) {
        return;
    }
    SignalInst& s = netEqEngine(instance)->signal;
    const SignalStats& st = s.stats;
    // The positions are the interface: pairs for accelerate, expand, preemptive and merge, noise
    // before voice in each. The values are copied out because st refers to the live counters,
    // which are cleared at the end.
    const int32_t values[8] = {
        st.postAccelerateNoiseOnly, st.postAccelerate, st.postExpandNoise, st.postExpandVoice,
        st.postPreemptiveNoiseOnly, st.postPreemptive, st.postMergeNoise,  st.postMergeVoice};
    for (int i = 0; i < 8; ++i) {
        counters[i] = static_cast<uint32_t>(values[i]);
    }
    JbClearPostCallStats(&s);
}

void WebRtcNetEQ_EnableSyncPackets(void* instance, int enable) {
    if (instance == nullptr) {
        return;
    }
    // Setup switches this off again, so enable it afterwards.
    netEqEngine(instance)->control.syncMode = enable != 0 ? 1 : 0;
}

// Success returns the payload size, 7, and not 0. With sync mode off the packet is refused without
// setting lastError.
int WebRtcNetEQ_InsertSyncPacket(void* instance, const RtpHeaderInfo* header,
                                 uint32_t arrivalTime) {
    if (instance == nullptr || netEqEngine(instance)->control.syncMode == 0) {
        return -1;
    }
    if (WebRtcNetEQ_InsertPayload(instance, header, kNetEqSyncPayload, kNetEqSyncPayloadBytes,
                                  arrivalTime) < 0) {
        return -1;
    }
    return kNetEqSyncPayloadBytes;
}

int WebRtcNetEQ_NeededDelayMs(void* instance) {
    if (instance == nullptr) {
        return 0;
    }
    const ControlInst& c = netEqEngine(instance)->control;
    if (c.sampleRate == 0) {
        return 0;
    }
    const int64_t packetMs = int64_t{c.level.delay.packetLength} * 1000 / c.sampleRate;
    // The required level is in packets with 8 fraction bits, and adding 128 rounds to the nearest
    // ms. With 20 ms packets, level 650 gives (13000 + 128) >> 8 = 51. The 64-bit product keeps a
    // high level from overflowing.
    return static_cast<int>((int64_t{c.level.delay.requiredLevel} * packetMs + 128) >> 8);
}

int WebRtcNetEQ_LastHandedRtp(void* instance, int32_t* sequenceNumber, uint32_t* timestamp) {
    if (instance == nullptr || sequenceNumber == nullptr || timestamp == nullptr) {
        return -1;
    }
    const ControlInst& c = netEqEngine(instance)->control;
    // Before the first packet is handed on, the outputs are left untouched.
    if (c.lastHandedSeq < 0) {
        return -1;
    }
    *sequenceNumber = c.lastHandedSeq;
    *timestamp = static_cast<uint32_t>(c.lastHandedTs);
    return 0;
}
