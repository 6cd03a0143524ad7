// The parity data path of the FEC handler: the send side XORs groups of
// outgoing media packets into FEC packets (transmit work), the receive side
// keeps the last delivered packets in a ring and rebuilds single losses from
// the received FEC packets (receive work). Negotiation is in FECHandler.cpp.

#include "rtp/fec/FECHandler.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"
#include "rtp/fec/FECHandlerSession.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpHeader.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/shared/RtpDemux.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "rtp/shared/RtpStats.h"

// Error totals are logged on the first and then every kLogEvery-th occurrence.
using rtp_session_detail::kLogEvery;
using rtp_session_detail::logNow;

namespace {

// The most packets one recover() call rebuilds (each needs its own FEC packet).
constexpr int kMaxRecoveredPerCall = 32;
// The rebuilt first byte keeps the recovered P, X and CC bits under version 2.
constexpr unsigned char kRecoveredFlagBits = 0x3F;

}  // namespace

// --- send side ---------------------------------------------------------------

void FECHandler::resetAccumulator() {
    accumulator_.reset();
    fecPacketReady_ = false;
}

void FECHandler::onSend(const PacketRtp& rtp) {
    if (restartAccumulator_) {
        restartAccumulator_ = false;
        if (accumulator_.getSnBase() >= 0) resetAccumulator();
    }
    const int mode = mode_.load();
    if (!txEnabled_.load() || mode == MODE_UNKNOWN) return;

    const uint16_t sn = rtp.getSequenceNumber();
    if (nextExpectedSn_ < 0) {
        accumulator_.setSsrc(rtp.getSsrc());
        nextExpectedSn_ = sn;
    } else if (rtp.getSsrc() != accumulator_.getSsrc()) {
        accumulator_.setSsrc(rtp.getSsrc());
        nextExpectedSn_ = sn;
        resetAccumulator();
        return;
    }
    const int expected = nextExpectedSn_;
    nextExpectedSn_ = static_cast<uint16_t>(sn + 1);
    if (mode != MODE_KV) return;

    // A gap in what was sent drops the group: its FEC could not rebuild it.
    if (sn != expected) {
        resetAccumulator();
        return;
    }
    const int window = window_.load();
    if (accumulator_.getSnBase() < 0) {
        // Groups are aligned on the sequence numbers (11, 21, ... for a window
        // of 10) so that both ends know them; a window below 2 starts none.
        if (window < 2 || sn % window != 1 || sn <= window || sn + window > 0xFFFF) return;
    }
    const int added = accumulator_.addPacket(rtp);
    if (added == PacketRtp_FEC::ADD_OUTSIDE_SPAN || added == PacketRtp_FEC::ADD_TOO_LONG) {
        resetAccumulator();
        return;
    }
    // A window above 24 never completes a group, so no FEC packet is sent.
    if (window <= PacketRtp_FEC::MAX_SPAN && accumulator_.getMask() == (1u << window) - 1u) {
        accumulator_.setMask(static_cast<uint32_t>(window));
        fecPacketReady_ = true;
    }
}

bool FECHandler::takeFecPacket(PacketWrapperTX* wrapper) {
    if (!fecPacketReady_ || wrapper == nullptr) return false;
    accumulator_.setPayloadType(static_cast<uint8_t>(txPayloadType_.load() & 0x7F));
    accumulator_.setSequenceNumber(fecSequenceNumber_);
    accumulator_.setTimestamp(0);
    if (!accumulator_.finalize()) return false;
    wrapper->buffer_ = accumulatorBuffer_.get();
    wrapper->length_ = accumulator_.getLength();
    wrapper->capacity_ = kAccumulatorSize;
    wrapper->type_ = Packet::TYPE_RTP_FEC;
    wrapper->protocol_ = RtpSessionTypes::PROTO_RTP;
    wrapper->direction_ = RtpSessionTypes::DIR_DST;
    return true;
}

void FECHandler::resetAfterSend() {
    resetAccumulator();
    ++fecSequenceNumber_;
}

// --- receive side ------------------------------------------------------------

void FECHandler::storeReceived(const PacketWrapperRX* wrapper) {
    if (wrapper == nullptr || wrapper->buffer_ == nullptr || wrapper->length_ <= 0) return;
    int length = wrapper->length_;
    if (length > static_cast<int>(kRingSlotSize)) {
        ++oversizedReceived_;
        if (logNow(oversizedReceived_, kLogEvery) &&
            logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
            logger_->error(
                "%s: Received length %d limited to %zu. Total errors = %d. Will log "
                "again after 100 errors.",
                describe().c_str(), length, kRingSlotSize, oversizedReceived_);
        }
        length = static_cast<int>(kRingSlotSize);
    }
    const uint64_t sn = wrapper->rtpExtSeqNum_;
    RingSlot& slot = ring_[sn % kRingSlots];
    std::memcpy(slot.bytes, wrapper->buffer_, static_cast<size_t>(length));
    slot.length = length;
    slot.ssrc = wrapper->ssrc_;
    slot.extSn = sn;

    // The numbers skipped since the last stored one hold older packets now.
    if (anyStored_ && sn != lastStoredExtSn_ + 1 && sn != 0) {
        uint64_t k = sn - 1;
        for (int emptied = 0; emptied < kRingSlots - 1 && k != lastStoredExtSn_; ++emptied) {
            ring_[k % kRingSlots].length = -1;
            if (k == 0) break;
            --k;
        }
    }
    lastStoredExtSn_ = sn;
    anyStored_ = true;
}

void FECHandler::keepWireForm(uint32_t ssrc, uint16_t sequenceNumber, const unsigned char* bytes,
                              int length) {
    if (bytes == nullptr || length <= 0 || length > static_cast<int>(kRingSlotSize)) return;
    std::lock_guard<std::mutex> guard(wireMutex_);
    if (!wire_) {
        wire_ = std::make_unique<WireSlot[]>(kWireSlots);
        wireBytes_ = std::make_unique_for_overwrite<unsigned char[]>(kWireSlots * kRingSlotSize);
        for (int i = 0; i < kWireSlots; ++i) wire_[i].bytes = wireBytes_.get() + i * kRingSlotSize;
    }
    WireSlot& slot = wire_[sequenceNumber % kWireSlots];
    std::memcpy(slot.bytes, bytes, static_cast<size_t>(length));
    slot.length = length;
    slot.ssrc = ssrc;
    slot.sequenceNumber = sequenceNumber;
}

int FECHandler::getStoredLength(uint64_t extSn) const {
    const RingSlot& slot = ring_[extSn % kRingSlots];
    return slot.length >= 0 && slot.extSn == extSn ? slot.length : -1;
}

int FECHandler::collectSources(const PacketRtp_FEC& fec, uint64_t snBase, uint64_t k, uint32_t ssrc,
                               int queuePosition, Source* sources, int wanted) {
    uint32_t missing = fec.getMask() & ~(1u << (k - snBase));
    int found = 0;
    // First the ring, from the last stored number down to SN base.
    if (anyStored_ && lastStoredExtSn_ >= snBase &&
        lastStoredExtSn_ - snBase < static_cast<uint64_t>(PacketRtp_FEC::MAX_SPAN)) {
        for (uint64_t n = lastStoredExtSn_ + 1; n-- > snBase && found < wanted;) {
            const uint32_t bit = 1u << (n - snBase);
            const RingSlot& slot = ring_[n % kRingSlots];
            if ((missing & bit) == 0 || slot.length < 0 || slot.ssrc != ssrc || slot.extSn != n) {
                continue;
            }
            sources[found++] = {slot.bytes, slot.length, 'L', n};
            missing &= ~bit;
        }
    }
    // Then the packets that wait in the receive queue behind the gap: over
    // protected packets only those still protected (rebuilt ones).
    const bool overProtected = session_->isSrtpOnRx() && receiveLayer_.load() == LAYER_WIRE;
    for (int i = std::max(queuePosition, 0); i < session_->receiveWorkCount() && found < wanted;
         ++i) {
        const PacketWrapperRX* entry = session_->receiveWorkAt(i);
        if (entry->type_ != Packet::TYPE_RTP || entry->ssrc_ != ssrc) continue;
        if (overProtected && !entry->protected_) continue;
        const uint64_t n = entry->rtpExtSeqNum_;
        if (n < snBase || n - snBase >= static_cast<uint64_t>(PacketRtp_FEC::MAX_SPAN)) continue;
        const uint32_t bit = 1u << (n - snBase);
        if ((missing & bit) == 0) continue;
        sources[found++] = {entry->buffer_, entry->length_, 'Q', n};
        missing &= ~bit;
    }
    // Last the wire forms of the packets that arrived.
    if (!overProtected || !wire_) return found;
    for (uint64_t n = snBase; n < snBase + PacketRtp_FEC::MAX_SPAN && found < wanted; ++n) {
        const uint32_t bit = 1u << (n - snBase);
        if ((missing & bit) == 0) continue;
        const auto sequenceNumber = static_cast<uint16_t>(n);
        const WireSlot& slot = wire_[sequenceNumber % kWireSlots];
        if (slot.length < 0 || slot.ssrc != ssrc || slot.sequenceNumber != sequenceNumber) continue;
        sources[found++] = {slot.bytes, slot.length, 'W', n};
        missing &= ~bit;
    }
    return found;
}

void FECHandler::countRecoveryFailure(uint64_t k) {
    ++recoveryFailures_;
    if (logNow(recoveryFailures_, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        logger_->error(
            "%s: Failed to recover SN=%llu. Total errors = %d. Will log again after "
            "100 errors.",
            describe().c_str(), static_cast<unsigned long long>(k), recoveryFailures_);
    }
}

int FECHandler::rebuild(int fecIndex, PacketRtp_FEC& fec, uint64_t k, uint32_t ssrc,
                        int queuePosition, const Source* sources, int count,
                        uint64_t lastRecordedExtSn, int recordCount) {
    PacketWrapperRX* entry = session_->fecQueueAt(fecIndex);
    unsigned char* buffer = entry->buffer_;
    const int fecLength = entry->length_;
    const int sn = static_cast<int>(static_cast<uint16_t>(k));

    // Every source must lie within what the FEC packet covers before a byte
    // is touched: a longer one was not part of this parity.
    for (int s = 0; s < count; ++s) {
        const int length = sources[s].length;
        if (length < kMinSourceLength || length > kMaxSourceLength ||
            length + PacketRtp::FIXED_HEADER_SIZE > fecLength) {
            logger_->error("%s: FEC SN %d plen[%c%d (%d)] = %d while recovering SN %d.",
                           describe().c_str(), fec.getSequenceNumber(), sources[s].origin, s,
                           static_cast<int>(static_cast<uint16_t>(sources[s].extSn)), length, sn);
            countRecoveryFailure(k);
            session_->dropFecEntry(entry, fecIndex);
            return -1;
        }
    }

    // The media header is rebuilt at byte 12 (over the FEC header), where
    // the XOR of the media packets' headers is met by the sources' own
    // headers.
    unsigned char* rebuilt = buffer + PacketWrapperRX::RECOVERED_BUFFER_OFFSET;
    const unsigned char fecMarker =
        buffer[RtpHeader::OFFSET_MARKER_AND_TYPE] & RtpHeader::MARKER_BIT;
    rebuilt[RtpHeader::OFFSET_FLAGS] = buffer[RtpHeader::OFFSET_FLAGS];
    rebuilt[RtpHeader::OFFSET_MARKER_AND_TYPE] =
        static_cast<unsigned char>(fec.getPtRecovery() | fecMarker);
    byte_order::writeU32(rebuilt + RtpHeader::OFFSET_TIMESTAMP, fec.getTsRecovery());
    uint16_t recoveredLength = fec.getLengthRecovery();
    for (int s = 0; s < count; ++s) {
        const unsigned char* bytes = sources[s].bytes;
        const int length = sources[s].length;
        unsigned char* target = buffer + PacketRtp::FIXED_HEADER_SIZE;
        for (int i = 0; i < length; ++i) target[i] ^= bytes[i];
        recoveredLength ^= static_cast<uint16_t>(length - PacketRtp::FIXED_HEADER_SIZE);
    }

    // The rebuilt packet must lie within the FEC packet's own payload.
    if (recoveredLength > kMaxRecoveredLength ||
        recoveredLength + PacketRtp_FEC::HEADER_SIZE > fecLength) {
        ++invalidRecoveredLengths_;
        if (logNow(invalidRecoveredLengths_, kLogEvery) &&
            logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
            logger_->error(
                "%s: Recovered length %d not valid. Total errors = %d. Will log again "
                "after 100 errors.",
                describe().c_str(), recoveredLength, invalidRecoveredLengths_);
        }
        session_->dropFecEntry(entry, fecIndex);
        return -1;
    }

    // Version 2 over the recovered P, X and CC bits; the number and the
    // stream are the ones the gap is missing.
    rebuilt[RtpHeader::OFFSET_FLAGS] = static_cast<unsigned char>(
        (rebuilt[RtpHeader::OFFSET_FLAGS] & kRecoveredFlagBits) | rtp_demux::kVersion2);
    byte_order::writeU16(rebuilt + RtpHeader::OFFSET_SEQUENCE, static_cast<uint16_t>(k));
    byte_order::writeU32(rebuilt + RtpHeader::OFFSET_SSRC, ssrc);

    // The FEC packet's wrapper and chunk carry the rebuilt packet on.
    session_->takeFecEntry(fecIndex);
    entry->buffer_ = rebuilt;
    entry->length_ = recoveredLength + PacketRtp::FIXED_HEADER_SIZE;
    // A new packet: its header is decoded here, once, like a received one's.
    entry->rtp_.decode(entry->buffer_, entry->length_);
    entry->capacity_ -= PacketWrapperRX::RECOVERED_BUFFER_OFFSET;
    entry->recovered_ = true;
    entry->type_ = Packet::TYPE_RTP;
    entry->rtpExtSeqNum_ = k;
    entry->ssrc_ = ssrc;
    entry->protected_ = session_->isSrtpOnRx() && receiveLayer_.load() == LAYER_WIRE;
    entry->done_ = false;

    int position = std::max(queuePosition, 0);
    while (position < session_->receiveWorkCount()) {
        const PacketWrapperRX* other = session_->receiveWorkAt(position);
        if ((other->type_ & Packet::TYPE_RTP) != 0 && other->rtpExtSeqNum_ > k) break;
        ++position;
    }
    session_->insertReceiveWork(entry, position);
    logger_->debug("%s: Recovered SN=%d len=%d.", describe().c_str(), sn, entry->length_);

    session_->noteRecoveredInDebugRecord(k, lastRecordedExtSn, recordCount);
    return 1;
}

int FECHandler::recover(uint64_t firstSn, uint64_t lastSn, uint32_t ssrc, int queuePosition,
                        uint64_t lastRecordedExtSn, int recordCount) {
    if (lastSn < firstSn) return 0;
    // The sources may be wire forms, which the reader threads write.
    std::lock_guard<std::mutex> guard(wireMutex_);
    uint64_t recovered[kMaxRecoveredPerCall];
    int rebuilt = 0;
    for (int f = 0; f < session_->fecQueueCount() && rebuilt < kMaxRecoveredPerCall;) {
        PacketWrapperRX* entry = session_->fecQueueAt(f);
        PacketRtp_FEC fec(entry->buffer_, entry->capacity_);
        fec.setLength(entry->length_);
        // The parity of another stream would rebuild garbage under this SSRC.
        if (entry->ssrc_ != ssrc || fec.decode() < 0) {
            ++f;
            continue;
        }
        const uint64_t snBase = entry->rtpExtSeqNum_;
        const uint64_t from = std::max(firstSn, snBase);
        const uint64_t to = std::min(lastSn, snBase + PacketRtp_FEC::MAX_SPAN - 1);
        int outcome = 0;
        for (uint64_t k = from; k <= to; ++k) {
            if (!fec.protects(static_cast<int>(k - snBase))) continue;
            if (std::find(recovered, recovered + rebuilt, k) != recovered + rebuilt) continue;
            const int protectedCount = fec.getProtectedCount();
            if (protectedCount < 2 || protectedCount > PacketRtp_FEC::MAX_SPAN) {
                logger_->error("%s: FEC SN %d mask %08x numRtpRequired %d while recovering SN %d.",
                               describe().c_str(), fec.getSequenceNumber(), fec.getMask(),
                               protectedCount, static_cast<int>(static_cast<uint16_t>(k)));
                continue;
            }
            Source sources[PacketRtp_FEC::MAX_SPAN];
            const int wanted = protectedCount - 1;
            const int found = collectSources(fec, snBase, k, ssrc, queuePosition, sources, wanted);
            if (found < wanted) {
                logger_->debug("%s: Cannot recover SN=%d, found only %d of %d packets.",
                               describe().c_str(), static_cast<int>(static_cast<uint16_t>(k)),
                               found, wanted);
                continue;
            }
            outcome = rebuild(f, fec, k, ssrc, queuePosition, sources, found, lastRecordedExtSn,
                              recordCount);
            if (outcome > 0) recovered[rebuilt++] = k;
            break;  // each FEC packet rebuilds at most one packet
        }
        if (outcome == 0) ++f;  // otherwise it has left the FEC queue
    }
    if (rebuilt > 0) session_->currentStats().rxFecPacketsRecoveredCount += rebuilt;
    return rebuilt;
}
