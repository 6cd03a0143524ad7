// Intake and classification: what a reader thread does with a datagram that
// the socket layer hands to the session. It does as little as it can: count,
// decode the RTP header once (it then travels with the packet), authenticate
// and decrypt SRTP, refuse RTP of other sources than the peer's stream,
// unprotect and walk an RTCP compound,
// classify each packet by its type code and copy it into the receive input
// queue, within the receive side's share of the pool. Everything else happens
// in the receive work.

#include <cstdint>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpAPP_KV.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "rtp/packet/PacketRtcpFB.h"
#include "rtp/packet/PacketRtcpFB_FIR.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"
#include "rtp/packet/RtpHeader.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/detail/RtpEarlyHold.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/session/detail/RtpSourceValidation.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"

using rtp_session_detail::isFamily;
using rtp_session_detail::kLogEvery;
using rtp_session_detail::logNow;

namespace {

// The version every RTCP sub-packet but a KV message must carry.
constexpr int kRtcpVersion = 2;

}  // namespace

void RtpSession::setReceivePending() {
    receiveDueMs_.store(0);
    pending_[WORK_RECEIVE].store(true);
    signalWork(WORK_RECEIVE);
}

// --- RTP and DTLS ------------------------------------------------------------

const char* RtpSession::intakeName(Intake intake) {
    switch (intake) {
        case Intake::QUEUED:
            return "QUEUED";
        case Intake::CORRUPTED:
            return "CORRUPTED";
        case Intake::UNSECURE:
            return "UNSECURE";
        case Intake::HELD:
            return "HELD";
        case Intake::AUTH_FAILED:
            return "AUTH_FAILED";
        case Intake::REFUSED_SOURCE:
            return "REFUSED_SOURCE";
        case Intake::QUEUE_FULL:
            return "QUEUE_FULL";
    }
    return "INTAKE_?";
}

RtpSession::Intake RtpSession::onRtpDatagram(const unsigned char* data, int length, uint32_t now) {
    if (!data || length <= 0) return Intake::CORRUPTED;
    RtpHeader header;
    if (header.decode(data, length) < 0) {
        // A header that does not fit its datagram is not RTP this session
        // can use.
        ++stats_->rxUdpPacketsCount;
        stats_->rxUdpBytesCount += length;
        ++stats_->rxRtpCorruptedCount;
        return Intake::CORRUPTED;
    }
    return onRtpDatagram(header, data, length, now);
}

RtpSession::Intake RtpSession::onRtpDatagram(const RtpHeader& header, const unsigned char* data,
                                             int length, uint32_t now) {
    if (!data || length <= 0) return Intake::CORRUPTED;
    ++stats_->rxUdpPacketsCount;
    stats_->rxUdpBytesCount += length;
    RtpEarlyHold& hold = *earlyHold_;
    if (hold.count() == 0 && !isAwaitingReceiveKey()) return intakeRtp(header, data, length, now);
    // Keys awaited, or packets held from before them: under the hold's lock,
    // so that nothing overtakes what was held.
    std::lock_guard<UniMutex> guard(hold.mutex());
    if (isAwaitingReceiveKey()) return holdEarly(header, data, length, now);
    releaseEarlyHoldLocked(now);
    return intakeRtp(header, data, length, now);
}

RtpSession::Intake RtpSession::intakeRtp(const RtpHeader& header, const unsigned char* data,
                                         int length, uint32_t now) {
    const uint32_t type =
        fec_ && fec_->isFecPayloadType(header) ? Packet::TYPE_RTP_FEC : Packet::TYPE_RTP;
    // Protected: a receiving key is installed.
    const bool isProtected = srtp_->decryptSuite() != 0;

    if (!isProtected && isSrtpOnRx()) {
        // The key went between the hold's check and here.
        noteUnsecureDrop(header.sequenceNumber);
        return Intake::UNSECURE;
    }
    if (isProtected && type == Packet::TYPE_RTP) {
        return authenticateAndQueue(header, data, length, now);
    }
    // FEC packets travel in clear: they repair the protected packets, and a
    // rebuilt one is authenticated before it is delivered.
    Intake intake = Intake::QUEUED;
    queueReceived(data, length, length, type, now, isProtected, "RTP", &header, &intake);
    return intake;
}

RtpSession::Intake RtpSession::authenticateAndQueue(const RtpHeader& header,
                                                    const unsigned char* data, int length,
                                                    uint32_t now) {
    if (length > kChunkSize) {
        // Longer than any chunk: it could never be queued.
        ++stats_->rxRtpDroppedQueueFullCount;
        noteQueueReject(rxRejects_, "RX", "RTP", length);
        return Intake::QUEUE_FULL;
    }
    // Unprotection works in place; the reader's buffer keeps the wire form.
    unsigned char buffer[kChunkSize];
    std::memcpy(buffer, data, static_cast<size_t>(length));
    int plainLength = length;
    const int result = srtp_->unprotectRtp(buffer, &plainLength, kChunkSize);
    if (result != SrtpProcessor::CRYPTO_RES_OK) {
        noteUnprotectFailure(result, header.sequenceNumber);
        return Intake::AUTH_FAILED;
    }
    // SRTP leaves the header as it was; only the padding count sat in the
    // encrypted part.
    RtpHeader plain = header;
    plain.readPaddingCount(buffer, plainLength);
    // FEC over the protected packets rebuilds from their wire form.
    if (fec_ && fec_->getReceiveLayer() == FECHandler::LAYER_WIRE) {
        fec_->keepWireForm(header.ssrc, header.sequenceNumber, data, length);
    }
    Intake intake = Intake::QUEUED;
    queueReceived(buffer, plainLength, plainLength, Packet::TYPE_RTP, now, false, "RTP", &plain,
                  &intake);
    return intake;
}

void RtpSession::noteUnprotectFailure(int result, uint16_t sequenceNumber) {
    if (result == SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE) {
        const int count = stats_->rxSrtpDuplicateCount;
        if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
            logger_->warn(
                "%s: Duplicate SRTP packet found (possible replay attack). Total "
                "duplicates = %d. Will log again after 100 duplicates.",
                describe().c_str(), count);
        }
        return;
    }
    const int count = stats_->rxSrtpDecryptErrors;
    if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        logger_->error(
            "%s: Failed to decrypt RTP packet (SN=%hu), err=%s (%d). Total failures = "
            "%d. Will log again after 100 failures.",
            describe().c_str(), sequenceNumber, SrtpProcessor::resultName(result),
            srtp_->lastStatus(SrtpProcessor::CHANNEL_UNPROTECT_RTP), count);
    }
}

int RtpSession::enqueueRx(const unsigned char* data, int length, int capacity, uint32_t type,
                          uint32_t now, bool isProtected) {
    if (!data || length <= 0) return ERROR_CANNOT_QUEUE;
    // RTP handed in here enters the session here: its header is decoded now.
    RtpHeader header;
    const bool rtp = isFamily(type, Packet::TYPE_RTP);
    if (rtp) header.decode(data, length);
    const bool added = queueReceived(data, length, capacity, type, now, isProtected,
                                     Packet::typeName(type), rtp ? &header : nullptr);
    return added ? ERROR_NO_ERROR : ERROR_CANNOT_QUEUE;
}

bool RtpSession::admitSource(const RtpHeader& header, uint32_t now) {
    const RtpSourceValidation::Verdict verdict =
        sources_->check(header.ssrc, header.sequenceNumber, now);
    if (verdict != RtpSourceValidation::Verdict::REFUSED) return true;
    const int count = ++stats_->rxRtpRefusedSourceCount;
    if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
        uint32_t stream = 0;
        sources_->currentStream(&stream);
        logger_->warn(
            "%s: Refusing RTP packet of SSRC=%08x (SN=%hu): the stream is SSRC=%08x. Total "
            "refused = %d. Will log again after 100 refused.",
            describe().c_str(), header.ssrc, header.sequenceNumber, stream, count);
    }
    return false;
}

void RtpSession::noteRefusedDatagram(Refusal refusal, const RtpHeader* header, int length) {
    ++stats_->rxUdpPacketsCount;
    stats_->rxUdpBytesCount += length;
    const bool address = refusal == Refusal::WRONG_ADDRESS;
    const int count =
        address ? ++stats_->rxRtpRefusedAddressCount : ++stats_->rxRtpRefusedNotNegotiatedCount;
    if (!logNow(count, kLogEvery) || !logger_->isEnabledFor(UniLogger::LEVEL_WARN)) return;
    if (address && header) {
        logger_->warn(
            "%s: Refusing RTP packet of SSRC=%08x (SN=%hu) from another address than the "
            "peer's. Total refused = %d. Will log again after 100 refused.",
            describe().c_str(), header->ssrc, header->sequenceNumber, count);
    } else {
        logger_->warn(
            "%s: Refusing a datagram of %d bytes: %s. Total refused = %d. Will log again "
            "after 100 refused.",
            describe().c_str(), length,
            address ? "another address than the peer's" : "the medium was not negotiated", count);
    }
}

bool RtpSession::queueReceived(const unsigned char* data, int length, int capacity, uint32_t type,
                               uint32_t now, bool isProtected, const char* what,
                               const RtpHeader* header, Intake* intake) {
    const bool rtp = header != nullptr && type == Packet::TYPE_RTP;
    if (rtp && !admitSource(*header, now)) {
        if (intake) *intake = Intake::REFUSED_SOURCE;
        return true;
    }
    // The input queue copies the bytes into a pool chunk of its own: the
    // only copy a datagram costs.
    PacketWrapperRX fields;
    fields.capacity_ = capacity;
    fields.type_ = type;
    fields.queuedAt_ = static_cast<int>(now);
    fields.protected_ = isProtected;
    if (header) {
        fields.rtp_ = *header;
        fields.ssrc_ = header->ssrc;
    }
    rxInput_->lockWrite();
    // All the received packets the session holds count, not only those
    // waiting here: a listener that falls behind keeps its packets in the
    // delivery queue, and they must not take the chunks the medium sends in.
    const bool added = receivedHeld_.load(std::memory_order_relaxed) < receiveInputLimit_ &&
                       rxInput_->add(data, length, fields);
    rxInput_->unlockWrite();
    if (!added) {
        if (rtp) ++stats_->rxRtpDroppedQueueFullCount;
        if (intake) *intake = Intake::QUEUE_FULL;
        noteQueueReject(rxRejects_, "RX", what, length);
    }
    setReceivePending();
    return added;
}

void RtpSession::noteQueueReject(std::atomic<uint32_t>& rejects, const char* queue,
                                 const char* what, int length) {
    const int count = static_cast<int>(++rejects);
    if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        logger_->error(
            "%s: Failed to add %s packet of size %d to %s queue. Total failures = "
            "%d. Will log again after 100 failures.",
            describe().c_str(), what, length, queue, count);
    }
}

void RtpSession::onDtlsDatagram(const unsigned char* data, int length, uint32_t now) {
    enqueueRx(data, length, length, Packet::TYPE_RAWBYTES, now, false);
}

void RtpSession::onRtcpDtlsDatagram(const unsigned char* data, int length, uint32_t now) {
    enqueueRx(data, length, length, kTypeRtcpDtls, now, false);
}

// --- the RTCP compound walk --------------------------------------------------

void RtpSession::countTplr(unsigned char* data, int size) {
    // A TPLR item has the layout of a NACK item; each counts its PID and the
    // set bits of its bitmask as packets the peer never sent.
    PacketRtcpFB_TPLR tplr(data, size);
    if (tplr.decode() < 0) return;
    for (int i = 0; i < tplr.getEntryCount(); ++i) {
        const int notSent = __builtin_popcount(tplr.getBlp(i)) + 1;
        stats_->rxRtpPacketsNotSentCount += notSent;
    }
}

// A FIR whose every entry repeats the last sequence number was answered
// already; the first new number becomes the last one.
bool RtpSession::isNewFir(unsigned char* data, int size) {
    PacketRtcpFB_FIR fir(data, size);
    if (fir.decode() < 0) return false;
    for (int i = 0; i < fir.getEntryCount(); ++i) {
        const int sequence = fir.getSequenceNumber(i);
        if (sequence != lastFirSequence_.load()) {
            lastFirSequence_.store(sequence);
            return true;
        }
    }
    return false;
}

// The type under which a feedback sub-packet (RTPFB or PSFB) is queued; queue
// is cleared for the ones that are consumed here or dropped.
uint32_t RtpSession::classifyFeedback(uint8_t packetType, unsigned char* data, int size,
                                      int datagramLength, bool& queue) {
    queue = true;
    const int format = PacketRtcp::readCountField(data);
    if (packetType == PacketRtcp::PT_RTPFB) {
        switch (format) {
            case PacketRtcpFB::FMT_NACK:
                ++stats_->txNackRequestsCount;
                stats_->txNackRequestBytesCount += datagramLength;
                return Packet::TYPE_RTCP_FB_NACK;
            case PacketRtcpFB::FMT_TMMBR:
                return Packet::TYPE_RTCP_FB_TMMBR;
            case PacketRtcpFB::FMT_TPLR:
                ++stats_->rxTplrPacketsCount;
                stats_->rxTplrBytesCount += datagramLength;
                countTplr(data, size);
                queue = false;
                return Packet::TYPE_RTCP_FB_TPLR;
            default:
                return Packet::TYPE_RTCP_FB;
        }
    }
    switch (format) {
        case PacketRtcpFB::FMT_PLI:
            return Packet::TYPE_RTCP_FB_PLI;
        case PacketRtcpFB::FMT_FIR:
            queue = isNewFir(data, size);
            return Packet::TYPE_RTCP_FB_FIR;
        case PacketRtcpFB::FMT_AFB:
            if (PacketRtcpFB_VRFO::carriesVrfoName(data, size)) {
                PacketRtcpFB_VRFO vrfo(data, size);
                queue = vrfo.decode() > 0 && vrfo.isValid();
                return Packet::TYPE_RTCP_FB_VRFO;
            }
            return Packet::TYPE_RTCP_FB;
        default:
            return Packet::TYPE_RTCP_FB;
    }
}

// The type code of one valid sub-packet of size bytes (remaining bytes from
// it to the compound's end) whose head was decoded by the walk. A KV message
// goes to the FEC handler first; queue is cleared for what is consumed here,
// kvCounted set when the handler counted it as received traffic.
uint32_t RtpSession::classifyRtcp(uint8_t packetType, unsigned char* data, int size, int remaining,
                                  bool kv, int datagramLength, uint32_t now, bool& queue,
                                  bool& kvCounted) {
    queue = true;
    switch (packetType) {
        case PacketRtcp::PT_SR:
            return Packet::TYPE_RTCP_SR;
        case PacketRtcp::PT_RR:
            return Packet::TYPE_RTCP_RR;
        case PacketRtcp::PT_SDES:
            return Packet::TYPE_RTCP_SDES;
        case PacketRtcp::PT_BYE:
            return Packet::TYPE_RTCP_BYE;
        case PacketRtcp::PT_APP:
            if (kv) {
                const int handled = fec_ ? fec_->onKvPacket(data, size, now, datagramLength)
                                         : FECHandler::KV_NOT_HANDLED;
                if (handled == FECHandler::KV_CONSUMED) queue = false;
                if (handled == FECHandler::KV_CONSUMED_COUNTED) {
                    queue = false;
                    kvCounted = true;
                }
                return Packet::TYPE_RTCP_APP;
            }
            return PacketRtcpAPP_LEGR::isLegrMessage(data, remaining) ? Packet::TYPE_RTCP_APP_LEGR
                                                                      : Packet::TYPE_RTCP_APP;
        case PacketRtcp::PT_RTPFB:
        case PacketRtcp::PT_PSFB:
            return classifyFeedback(packetType, data, size, datagramLength, queue);
        default:
            return Packet::TYPE_RTCP;
    }
}

// SRTCP covers the whole compound. Replays and anything that fails
// authentication or decryption are dropped whole: unauthenticated RTCP could
// end the call (BYE), throttle it (TMMBR) or trigger retransmissions.
bool RtpSession::unprotectCompound(unsigned char* buffer, int* length) {
    const int result = srtp_->unprotectRtcp(buffer, length, kMaxRtcpDatagram);
    if (result == SrtpProcessor::CRYPTO_RES_OK) return true;
    if (result == SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE) {
        const int count = stats_->rxSrtcpDuplicateCount;
        if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
            logger_->warn(
                "%s: Duplicate SRTCP packet found (possible replay attack). "
                "Total duplicates = %d. Will log again after 100 duplicates.",
                describe().c_str(), count);
        }
        return false;
    }
    const int count = stats_->rxSrtcpDecryptErrors;
    if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        logger_->error(
            "%s: Failed to decrypt RTCP packet, err=%s (%d). Total "
            "failures = %d. Will log again after 100 failures.",
            describe().c_str(), SrtpProcessor::resultName(result),
            srtp_->lastStatus(SrtpProcessor::CHANNEL_UNPROTECT_RTCP), count);
    }
    return false;
}

void RtpSession::onRtcpDatagram(const unsigned char* data, int length, uint32_t now) {
    if (!data || length <= 0) return;
    if (length >= kMaxRtcpDatagram) {
        const int count = ++stats_->rxRtcpDroppedTooBigCount;
        if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
            logger_->warn(
                "%s: Dropped RTCP packet because size (%d) is greater then 1499. Total "
                "dropped = %d. Will log again after 100 dropped.",
                describe().c_str(), length, count);
        }
        return;
    }
    // Unprotection works in place; the reader's buffer stays untouched.
    unsigned char buffer[kMaxRtcpDatagram];
    std::memcpy(buffer, data, static_cast<size_t>(length));
    int remaining = length;
    if (isSrtcpOnRx() && !unprotectCompound(buffer, &remaining)) return;

    bool queuedAny = false;
    bool kvCounted = false;
    int position = 0;
    while (remaining > 0) {
        unsigned char* sub = buffer + position;
        PacketRtcp head(sub, remaining);
        if (head.decode() < 0) break;
        const uint8_t packetType = head.getPacketType();
        const bool kv =
            packetType == PacketRtcp::PT_APP && PacketRtcpAPP_KV::isKvMessage(sub, remaining);
        // Every sub-packet's declared length must lie within what remains;
        // only KV messages skip the version check.
        const int size = head.getDeclaredSize();
        if (size > remaining || (!kv && head.getVersion() != kRtcpVersion)) break;

        bool queue = true;
        const uint32_t type =
            classifyRtcp(packetType, sub, size, remaining, kv, length, now, queue, kvCounted);
        if (queue && enqueueRx(sub, size, size, type, now, false) == ERROR_NO_ERROR) {
            queuedAny = true;
        }
        position += size;
        remaining -= size;
    }
    if (remaining != 0) {
        logger_->error(
            "%s: RTCP packet size doesn't match declared packet size, remainingBytes: "
            "%d. Discarding remaining bytes.",
            describe().c_str(), remaining);
    }
    if (queuedAny || kvCounted) setReceivePending();
}
