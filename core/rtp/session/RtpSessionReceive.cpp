// The receive side of an RTP session: the datagram entry points that reader
// threads call, the RTCP compound walk, the receive work (ordering, sequence
// tracking, NACK, gap wait, FEC recovery, SRTP unprotection, consistency) and
// the delivery work that hands packets and protocol events to the listener.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/time/UniClock.h"
#include "base/logging/UniLogger.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/packet/PacketAppRTPs.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpAPP_KV.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "rtp/packet/PacketRtcpFB.h"
#include "rtp/packet/PacketRtcpFB_FIR.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtcpFB_TMMBR.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSR.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/queue/PacketsQ.h"
#include "rtp/packet/RtpDebugInfo.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionListener.h"
#include "rtp/session/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "base/stream/ByteOrder.h"

namespace {

constexpr int kLogEvery = 100;
constexpr int kLogEveryUnknownRate = 1000;
constexpr uint32_t kSeqModulo = 65536;
// Sequence-number deltas (modulo 65536): up to kMaxMisorder - 1 ahead is a
// loss, from 65536 - kMaxMisorder + 1 on the packet is that far behind.
constexpr int kMaxDropout = 500;
constexpr int kMisorderStart = 65037;
constexpr int kSmallLoss = 4;
// Extended sequence numbers of FEC packets kept behind the delivery point.
constexpr int kFecKeepBehind = 24;
// Bytes of the RTP and FEC headers an FEC packet needs before its mask.
constexpr int kFecHeaderEnd = 24;
// A DTLS record starts with a content type of 20 to 63 (RFC 7983).
constexpr unsigned char kDtlsFirst = 20;
constexpr unsigned char kDtlsLast = 63;
constexpr int kVrfoMinSize = 24;

bool isFamily(uint32_t type, uint32_t family) {
    return (type & family) != 0;
}

bool logNow(int count, int every) {
    return count % every == 1;
}

// The middle 32 bits of a 64-bit NTP timestamp, as report blocks carry it.
uint32_t ntpMiddle(uint64_t ntp) {
    return static_cast<uint32_t>(ntp >> 16);
}

}  // namespace

// --- entry points (reader threads) -----------------------------------------

void RtpSession::setReceivePending() {
    receiveDueMs_.store(0);
    pending_[WORK_RECEIVE].store(true);
    signalWork(WORK_RECEIVE);
}

void RtpSession::onRtpDatagram(const unsigned char* data, int length, uint32_t now) {
    if (!data || length <= 0) return;
    ++stats_->rxUdpPacketsCount;
    stats_->rxUdpBytesCount += length;

    // A read-only view: decode() never writes the buffer. A header that
    // does not fit its datagram is not RTP this session can use.
    PacketRtp rtp(const_cast<unsigned char*>(data), length);
    if (rtp.decode() < 0) {
        ++stats_->rxRtpCorruptedCount;
        return;
    }
    const uint32_t type =
        fec_ && fec_->isFecPayloadType(rtp) ? Packet::TYPE_RTP_FEC : Packet::TYPE_RTP;
    const bool isProtected = srtp_->decryptSuite() != 0;

    if (!isProtected && isSrtpOnRx()) {
        const int count = ++stats_->rxSrtpDroppedUnsecureCount;
        if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
            logger_->error(
                "%s: Dropping unencrypted RTP packet (SN=%hu). Total failures = %d. "
                "Will log again after 100 failures.",
                describe().c_str(), rtp.getSequenceNumber(), count);
        }
        return;
    }

    queueReceived(data, length, length, type, now, isProtected, "RTP");
}

int RtpSession::enqueueRx(const unsigned char* data, int length, int capacity, uint32_t type,
                          uint32_t now, bool isProtected) {
    if (!data || length <= 0) return ERROR_CANNOT_QUEUE;
    const bool added =
        queueReceived(data, length, capacity, type, now, isProtected, Packet::typeName(type));
    return added ? ERROR_NO_ERROR : ERROR_CANNOT_QUEUE;
}

bool RtpSession::queueReceived(const unsigned char* data, int length, int capacity, uint32_t type,
                               uint32_t now, bool isProtected, const char* what) {
    PacketWrapperRX source;
    source.buffer_ = const_cast<unsigned char*>(data);
    source.length_ = length;
    source.capacity_ = capacity;
    source.type_ = type;
    source.queuedAt_ = static_cast<int>(now);
    source.protected_ = isProtected;
    rxInput_->lockWrite();
    const bool added = rxInput_->add(source);
    rxInput_->unlockWrite();
    if (!added) noteQueueReject(rxRejects_, "RX", what, length);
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

// --- the RTCP compound walk --------------------------------------------------

bool RtpSession::queueRtcpSubPacket(const unsigned char* data, int size, uint32_t type,
                                    uint32_t now) {
    return enqueueRx(data, size, size, type, now, false) == ERROR_NO_ERROR;
}

void RtpSession::countTplr(const unsigned char* data, int size) {
    PacketRtcpFB_TPLR tplr(const_cast<unsigned char*>(data), size);
    if (tplr.decode() < 0) return;
    for (int i = 0; i < tplr.getEntryCount(); ++i) {
        const int notSent = __builtin_popcount(tplr.getBlp(i)) + 1;
        stats_->rxRtpPacketsNotSentCount += notSent;
    }
}

// The type under which a feedback sub-packet (205/206) is queued; queue is
// cleared for the ones that are consumed here or dropped.
uint32_t RtpSession::classifyFeedback(const unsigned char* data, int size, int datagramLength,
                                      bool& queue) {
    queue = true;
    const int format = PacketRtcp::readCountField(data);
    const uint8_t packetType = data[1];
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
        case PacketRtcpFB::FMT_FIR: {
            // A repeated request (same sequence number) is answered once.
            PacketRtcpFB_FIR fir(const_cast<unsigned char*>(data), size);
            queue = false;
            if (fir.decode() < 0) return Packet::TYPE_RTCP_FB_FIR;
            for (int i = 0; i < fir.getEntryCount(); ++i) {
                const int sequence = fir.getSequenceNumber(i);
                if (sequence != lastFirSequence_.load()) {
                    lastFirSequence_.store(sequence);
                    queue = true;
                    break;
                }
            }
            return Packet::TYPE_RTCP_FB_FIR;
        }
        case PacketRtcpFB::FMT_AFB:
            if (size >= kVrfoMinSize && std::memcmp(data + 16, "VRFO", 4) == 0) {
                PacketRtcpFB_VRFO vrfo(const_cast<unsigned char*>(data), size);
                queue = vrfo.decode() > 0 && vrfo.isValid();
                return Packet::TYPE_RTCP_FB_VRFO;
            }
            return Packet::TYPE_RTCP_FB;
        default:
            return Packet::TYPE_RTCP_FB;
    }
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

    if (isSrtcpOnRx()) {
        int plainLength = length;
        const int result = srtp_->unprotectRtcp(buffer, &plainLength, kMaxRtcpDatagram);
        if (result != SrtpProcessor::CRYPTO_RES_OK) {
            // Replays and anything that fails authentication or decryption are
            // dropped whole: unauthenticated RTCP could end the call (BYE),
            // throttle it (TMMBR) or trigger retransmissions.
            if (result == SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE) {
                const int count = stats_->rxSrtcpDuplicateCount;
                if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
                    logger_->warn(
                        "%s: Duplicate SRTCP packet found (possible replay attack). "
                        "Total duplicates = %d. Will log again after 100 duplicates.",
                        describe().c_str(), count);
                }
            } else {
                const int count = stats_->rxSrtcpDecryptErrors;
                if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
                    logger_->error(
                        "%s: Failed to decrypt RTCP packet, err=%s (%d). Total "
                        "failures = %d. Will log again after 100 failures.",
                        describe().c_str(), SrtpProcessor::resultName(result),
                        srtp_->lastStatus(SrtpProcessor::CHANNEL_UNPROTECT_RTCP), count);
                }
            }
            return;
        }
        remaining = plainLength;
    }

    bool queuedAny = false;
    bool kvCounted = false;
    int position = 0;
    while (remaining > 0) {
        const unsigned char* sub = buffer + position;
        PacketRtcp head(const_cast<unsigned char*>(sub), remaining);
        if (head.decode() < 0) break;
        const uint8_t packetType = head.getPacketType();
        const bool kv =
            packetType == PacketRtcp::PT_APP && PacketRtcpAPP_KV::isKvMessage(sub, remaining);
        // Every sub-packet's declared length must lie within what remains;
        // only KV messages skip the version check.
        const int size = head.getDeclaredSize();
        if (size > remaining || (!kv && head.getVersion() != 2)) break;

        uint32_t type = Packet::TYPE_RTCP;
        bool queue = true;
        switch (packetType) {
            case PacketRtcp::PT_SR:
                type = Packet::TYPE_RTCP_SR;
                break;
            case PacketRtcp::PT_RR:
                type = Packet::TYPE_RTCP_RR;
                break;
            case PacketRtcp::PT_SDES:
                type = Packet::TYPE_RTCP_SDES;
                break;
            case PacketRtcp::PT_BYE:
                type = Packet::TYPE_RTCP_BYE;
                break;
            case PacketRtcp::PT_APP:
                type = Packet::TYPE_RTCP_APP;
                if (kv) {
                    const int handled = fec_ ? fec_->onKvPacket(sub, size, now, length)
                                             : FECHandler::KV_NOT_HANDLED;
                    if (handled == FECHandler::KV_CONSUMED) queue = false;
                    if (handled == FECHandler::KV_CONSUMED_COUNTED) {
                        queue = false;
                        kvCounted = true;
                    }
                } else if (PacketRtcpAPP_LEGR::isLegrMessage(sub, remaining)) {
                    type = Packet::TYPE_RTCP_APP_LEGR;
                }
                break;
            case PacketRtcp::PT_RTPFB:
            case PacketRtcp::PT_PSFB:
                type = classifyFeedback(sub, size, length, queue);
                break;
            default:
                break;
        }
        if (queue && queueRtcpSubPacket(sub, size, type, now)) queuedAny = true;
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

// --- receive work ------------------------------------------------------------

void RtpSession::runReceiveWork(uint32_t now) {
    rxWork_->lockWrite();
    rxInput_->lockWrite();
    // The intake leaves the input queue at once: reader threads never wait
    // for sequence tracking or the NACKs it writes.
    PacketWrapperRX* intake[PacketsQ::kMaxEntries];
    int taken = 0;
    if (rxInput_->getCount() == 0) receiveDueMs_.store(now + kReceiveIdleMs);
    while (rxInput_->getCount() > 0 && taken < PacketsQ::kMaxEntries) {
        intake[taken++] = rxInput_->detachAt(0);
    }
    if (taken == 0 && rxWork_->getCount() == 0 && fecQueue_->getCount() == 0) {
        // Nothing waits: the work rests until a datagram arrives. Cleared
        // under the input lock, so a datagram added meanwhile sets it again.
        pending_[WORK_RECEIVE].store(false);
    }
    rxInput_->unlockWrite();
    takeIntake(intake, taken, now);
    if (rxWork_->getCount() == 0) {
        rxWork_->unlockWrite();
        return;
    }

    const bool nacksMarked = serveNacks();
    serveDtls();
    readReports();
    uint64_t lastRecorded = 0;
    int recordCount = 0;
    recordReceiveDebug(lastRecorded, recordCount);
    const bool delivered = chooseDeliveries(now, lastRecorded, recordCount);

    // FEC packets too far behind the delivery point can repair nothing more.
    for (int i = 0; i < fecQueue_->getCount();) {
        PacketWrapperRX* entry = fecQueue_->at(i);
        const auto behind = static_cast<int32_t>(static_cast<uint32_t>(appFirstExpectedExtSn_) -
                                                 static_cast<uint32_t>(entry->rtpExtSeqNum_));
        if (behind >= kFecKeepBehind) {
            fecQueue_->remove(entry, i);
        } else {
            ++i;
        }
    }
    rxWork_->unlockWrite();

    if (nacksMarked) setTransmitPending();
    if (delivered) {
        pending_[WORK_DELIVERY].store(true);
        signalWork(WORK_DELIVERY);
    }
}

void RtpSession::takeIntake(PacketWrapperRX* const* intake, int count, uint32_t now) {
    for (int i = 0; i < count; ++i) {
        PacketWrapperRX* entry = intake[i];
        if (entry->type_ == Packet::TYPE_RTP_FEC) {
            ++stats_->rxFecPacketsCount;
            stats_->rxFecBytesCount += entry->length_;
            if (!fec_ || fec_->getMode() == FECHandler::MODE_UNKNOWN ||
                entry->length_ < kFecHeaderEnd) {
                fecQueue_->remove(entry, -1);
                continue;
            }
            unsigned char* bytes = entry->buffer_;
            uint64_t extended = cycles_ + byte_order::readU16(bytes + 12);
            if (extended >= appFirstExpectedExtSn_ + kSeqModulo + 1) {
                extended -= kSeqModulo;
            } else if (extended + kSeqModulo + 1 <= appFirstExpectedExtSn_) {
                extended += kSeqModulo;
            }
            entry->rtpExtSeqNum_ = extended;
            entry->ssrc_ = PacketRtp::peekSsrc(bytes, entry->length_);
            if (fec_->getMode() == FECHandler::MODE_KV) {
                // The sender writes the window length, not a mask.
                const int window = bytes[19] % 32;
                const uint32_t mask = window == 0 ? 0 : ((1u << window) - 1u) & 0xFFFFFFu;
                byte_order::writeU24(bytes + 17, mask);
            }
            fecQueue_->attach(entry, -1);
        } else if (entry->type_ == Packet::TYPE_RTP) {
            trackSequence(entry, now);
            placeInWorkQueue(entry);
        } else {
            rxWork_->attach(entry, -1);
        }
    }
}

void RtpSession::placeInWorkQueue(PacketWrapperRX* entry) {
    for (int i = rxWork_->getCount() - 1; i >= 0; --i) {
        PacketWrapperRX* other = rxWork_->at(i);
        if (other->type_ != Packet::TYPE_RTP || other->ssrc_ != entry->ssrc_) continue;
        if (other->rtpExtSeqNum_ == entry->rtpExtSeqNum_) {
            rxWork_->remove(entry, -1);  // a duplicate
            return;
        }
        if (other->rtpExtSeqNum_ < entry->rtpExtSeqNum_) {
            rxWork_->attach(entry, i + 1);
            return;
        }
        if (i == 0) {
            rxWork_->attach(entry, 0);
            return;
        }
    }
    rxWork_->attach(entry, -1);
}

void RtpSession::trackSequence(PacketWrapperRX* entry, uint32_t now) {
    PacketRtp rtp(entry->buffer_, entry->length_);
    rtp.decode();
    const uint32_t ssrc = rtp.getSsrc();
    const uint16_t sn = rtp.getSequenceNumber();
    entry->ssrc_ = ssrc;

    auto newStream = [&]() {
        remoteSsrc_.store(ssrc);
        cycles_ = 0;
        expectedSeqNum_ = sn;
    };
    if (stats_->rxRtpPacketsCount == 0) {
        logger_->info("%s: Start receiving stream with SSRC=%08x.", describe().c_str(), ssrc);
        deliverySsrc_ = ssrc;
        appFirstExpectedExtSn_ = sn;
        lastDeliveryMs_ = now;
        newStream();
    } else if (ssrc != remoteSsrc_.load()) {
        logger_->warn(
            "%s: SSRC change detected while expecting ext-SN=%llu:%hu. Old SSRC=%08x, "
            "new SSRC=%08x. Restarting SN at %hu.",
            describe().c_str(), static_cast<unsigned long long>(cycles_ / kSeqModulo),
            expectedSeqNum_, remoteSsrc_.load(), ssrc, sn);
        newStream();
    }

    entry->rtpExtSeqNum_ = cycles_ + sn;
    const int delta = static_cast<uint16_t>(sn - expectedSeqNum_);
    bool wrapped = false;
    bool outOfOrder = false;
    if (delta >= 1 && delta < kMaxDropout) {
        stats_->rxRtpPacketsLostCount += delta;
        const uint16_t lastSn = static_cast<uint16_t>(expectedSeqNum_ - 1);
        if (logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
            const int totalLost = stats_->rxRtpPacketsLostCount;
            if (delta < kSmallLoss) {
                ++smallLossEvents_;
                if (logNow(smallLossEvents_, kLogEvery)) {
                    logger_->warn(
                        "%s: Detected small packet loss of %d packets, total loss count="
                        "%d, last SN=%d current SN=%hu. Will log again after 100 small "
                        "losses.",
                        describe().c_str(), delta, totalLost, lastSn, sn);
                }
            } else {
                logger_->warn(
                    "%s: Detected packet loss of %hu packets, total loss count=%d, last "
                    "SN=%d current SN=%hu.",
                    describe().c_str(), static_cast<uint16_t>(delta), totalLost, lastSn, sn);
            }
        }
        const uint16_t firstMissing = expectedSeqNum_;
        if (sn < expectedSeqNum_) {
            cycles_ += kSeqModulo;
            entry->rtpExtSeqNum_ += kSeqModulo;
            wrapped = true;
        }
        requestMissing(firstMissing, delta, sn, now);
    } else if (delta >= kMaxDropout && delta < kMisorderStart) {
        const bool rollOver = sn < expectedSeqNum_;
        if (rollOver) {
            cycles_ += kSeqModulo;
            entry->rtpExtSeqNum_ += kSeqModulo;
            wrapped = true;
        }
        ++stats_->rxRtpSeqnResyncs;
        logger_->warn("%s: Unexpected sequence number %s, delta=%d, last SN=%u current SN=%hu.",
                      describe().c_str(), rollOver ? "roll-over" : "change", delta,
                      static_cast<unsigned>(static_cast<uint16_t>(expectedSeqNum_ - 1)), sn);
    } else if (delta >= kMisorderStart) {
        outOfOrder = true;
        if (sn >= kMisorderStart && expectedSeqNum_ < kMaxDropout) {
            logger_->debug(
                "%s: out-of-order packet, removing wrap around, Ext SN: %llu Expected "
                "SN: %d packet SN: %d Base: %llu",
                describe().c_str(), static_cast<unsigned long long>(entry->rtpExtSeqNum_),
                expectedSeqNum_, sn, static_cast<unsigned long long>(cycles_));
            // Before the first wrap there is no earlier cycle: the packet is
            // older than the stream's first one and ends behind the delivery
            // point.
            entry->rtpExtSeqNum_ =
                entry->rtpExtSeqNum_ >= kSeqModulo ? entry->rtpExtSeqNum_ - kSeqModulo : 0;
        }
        const int count = ++stats_->rxRtpOooPacketsCount;
        stats_->rxRtpOooBytesCount += entry->length_;
        if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
            const uint64_t expectedExt = cycles_ + expectedSeqNum_;
            logger_->warn(
                "%s: Received out-of-order packet, expected ext-SN=%u:%hu current "
                "ext-SN=%u:%hu. Will log again after 100 out-of-order packets.",
                describe().c_str(), static_cast<unsigned>(expectedExt >> 16),
                static_cast<uint16_t>(expectedExt),
                static_cast<unsigned>(entry->rtpExtSeqNum_ >> 16),
                static_cast<uint16_t>(entry->rtpExtSeqNum_));
        }
    }

    const bool firstPacket = stats_->rxRtpPacketsCount == 0;
    ++stats_->rxRtpPacketsCount;
    stats_->rxRtpBytesCount += entry->length_;
    const int payloadLength = rtp.getPayloadLength();
    if (payloadLength > 0) stats_->rxRtpBytesPayloadCount += payloadLength;

    if (!outOfOrder) {
        if (sn >= expectedSeqNum_) {
            highestExtSeqNum_.store(static_cast<uint32_t>(cycles_) + sn);
        }
        if (!wrapped && static_cast<uint16_t>(sn + 1) < expectedSeqNum_) cycles_ += kSeqModulo;
        expectedSeqNum_ = static_cast<uint16_t>(sn + 1);
    }

    // Interarrival jitter (RFC 3550 section 6.4.1), in timestamp units.
    const uint32_t timestamp = rtp.getTimestamp();
    const auto arrival = static_cast<uint32_t>(entry->queuedAt_);
    if (!firstPacket) {
        const int rate = getInputClockRate(rtp.getPayloadType());
        if (rate > 0) {
            const auto arrivalDelta = static_cast<int32_t>(
                arrival - static_cast<uint32_t>(stats_->rxPreviousArrivalMs.get()));
            const auto timestampDelta =
                static_cast<int32_t>(timestamp - stats_->rxPreviousTimestamp.get());
            const double transit =
                static_cast<double>(timestampDelta) -
                static_cast<double>(arrivalDelta) * static_cast<double>(rate) / 1000.0;
            double jitter = stats_->rxRtpJitter;
            jitter += (std::abs(transit) - jitter) * 0.0625;
            stats_->rxRtpJitter = jitter;
            const double jitterMs = std::min(jitter * 1000.0 / rate, double{INT32_MAX});
            stats_->rxRtpJitterMs = static_cast<int32_t>(jitterMs);
        } else {
            ++unknownRateEvents_;
            if (logNow(unknownRateEvents_, kLogEveryUnknownRate)) {
                logger_->error("%s: Unknown codec sample rate for pt=%d (occurred %d times).",
                               describe().c_str(), rtp.getPayloadType(), unknownRateEvents_);
            }
        }
    }
    stats_->rxPreviousTimestamp = timestamp;
    stats_->rxPreviousArrivalMs = static_cast<int32_t>(arrival);
}

void RtpSession::requestMissing(uint16_t firstMissing, int delta, uint16_t sequenceNumber,
                                uint32_t now) {
    // Only when a retransmission can still arrive within the gap wait.
    const auto budget = static_cast<int32_t>(lastDeliveryMs_ - workTimeMs_ + kGapWaitRepairMs);
    if (budget < roundTripMs_.load()) return;
    const int skip = std::max(0, delta - kNackSpan);
    const auto first = static_cast<uint16_t>(firstMissing + skip);
    if (isNackEnabled()) {
        unsigned char buffer[kCompoundCapacity];
        const int prefix = buildFeedbackPrefix(buffer, kCompoundCapacity, nullptr, 0);
        PacketRtcpFB_NACK nack(buffer + prefix, kCompoundCapacity - prefix);
        nack.setPacketSenderSsrc(localSsrc_);
        nack.setMediaSourceSsrc(getRemoteSsrc());
        const auto last = static_cast<uint16_t>(sequenceNumber - 1);
        nack.addRange(first, last);
        const int written = nack.encode();
        if (written <= 0) return;
        logger_->debug("%s: NACK", describe().c_str());
        int length = prefix + written;
        bool isProtected = false;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const int result = writeRtcp(Packet::TYPE_RTCP_FB_NACK, buffer, length,
                                         kCompoundCapacity, DIR_SRC, now, isProtected);
            if (result != length) {
                if (result < 0) {
                    logger_->error("%s: Failed RTCP NACK#%d (sn=%d,%d)", describe().c_str(),
                                   attempt, first, last);
                }
                break;
            }
        }
    } else if (fec_ && fec_->isHelloReceived()) {
        fec_->sendLossReport(first, delta - skip);
    }
}

void RtpSession::markRetransmission(uint16_t sequenceNumber, int& position) {
    for (int i = position; i < txQueue_->getCount(); ++i) {
        PacketWrapperTX* entry = txQueue_->at(i);
        if (entry->type_ != Packet::TYPE_RTP) continue;
        if (PacketRtp::peekSequenceNumber(entry->buffer_, entry->length_) != sequenceNumber) {
            continue;
        }
        entry->retransmissionRequested_ = true;
        entry->retransmission_ = true;
        ++stats_->txNackRequestServed;
        position = i + 1;
        return;
    }
    position = txQueue_->getCount();
}

bool RtpSession::serveNacks() {
    bool marked = false;
    for (int i = 0; i < rxWork_->getCount();) {
        PacketWrapperRX* entry = rxWork_->at(i);
        if (entry->type_ != Packet::TYPE_RTCP_FB_NACK) {
            ++i;
            continue;
        }
        PacketRtcpFB_NACK nack(entry->buffer_, entry->length_);
        if (nack.decode() >= 0 && nack.getEntryCount() > 0) {
            txQueue_->lockRead();
            const int servedBefore = stats_->txNackRequestServed;
            int position = 0;
            for (int item = 0; item < nack.getEntryCount(); ++item) {
                const uint16_t pid = nack.getPid(item);
                const uint16_t blp = nack.getBlp(item);
                markRetransmission(pid, position);
                for (int bit = 0; bit < 16; ++bit) {
                    if ((blp & (1u << bit)) == 0) continue;
                    markRetransmission(static_cast<uint16_t>(pid + bit + 1), position);
                }
            }
            if (stats_->txNackRequestServed != servedBefore) marked = true;
            txQueue_->unlockRead();
        }
        rxWork_->remove(entry, i);
    }
    return marked;
}

void RtpSession::serveDtls() {
    for (int i = 0; i < rxWork_->getCount();) {
        PacketWrapperRX* entry = rxWork_->at(i);
        if (entry->type_ != Packet::TYPE_RAWBYTES) {
            ++i;
            continue;
        }
        const unsigned char first = entry->length_ > 0 ? entry->buffer_[0] : 0;
        if (first >= kDtlsFirst && first <= kDtlsLast) {
            const auto arrival = static_cast<uint32_t>(entry->queuedAt_);
            callListener([&](RtpSessionListener* listener) {
                listener->onDtlsData(this, entry->buffer_, entry->length_, arrival);
            });
        }
        rxWork_->remove(entry, i);
    }
}

void RtpSession::readReports() {
    for (int i = 0; i < rxWork_->getCount(); ++i) {
        PacketWrapperRX* entry = rxWork_->at(i);
        const bool sender = entry->type_ == Packet::TYPE_RTCP_SR;
        if (!sender && entry->type_ != Packet::TYPE_RTCP_RR) continue;
        PacketRtcpSR sr(entry->buffer_, entry->length_);
        PacketRtcpRR rr(entry->buffer_, entry->length_);
        PacketRtcpRR& report = sender ? static_cast<PacketRtcpRR&>(sr) : rr;
        if (report.decode() < 0 || !report.isValid()) continue;
        const uint32_t remote = getRemoteSsrc();
        for (int b = 0; b < report.getReportCount(); ++b) {
            const RtcpReportBlock block = report.getReportBlock(b);
            if (block.getSsrc() != localSsrc_ && block.getSsrc() != 0 &&
                block.getSsrc() != remote) {
                continue;
            }
            stats_->txRtpPacketsLostCount = block.getCumulativeLost();
            stats_->txRtpPacketsLostPercentage = block.getFractionLost() * 100.0 / 256.0;
            // A block without a last SR (0) gives no round trip (RFC 3550 6.4.1).
            if (block.getLastSr() == 0) continue;
            const uint32_t arrival = ntpMiddle(UniClock::getNtpTime());
            const uint32_t rtt =
                (arrival - block.getLastSr() - block.getDelaySinceLastSr()) * 1000u;
            if (rtt <= 0x7FFEFFFFu) {
                roundTripMs_.store(static_cast<int>(rtt / 65536u));
                stats_->roundtripMs = roundTripMs_.load();
            }
        }
        if (sender) {
            lastSrNtp_.store(sr.getNtpTimestamp());
            lastSrArrivalMs_.store(static_cast<uint32_t>(entry->queuedAt_));
        }
    }
}

void RtpSession::recordReceiveDebug(uint64_t& lastRecorded, int& recordCount) {
    std::lock_guard<UniMutex> guard(debugMutex_);
    RtpDebugInfo& info = *debugInfo_;
    info.rxCount_ = 0;
    bool havePrevious = false;
    for (int i = 0; i < rxWork_->getCount() && info.rxCount_ < RtpDebugInfo::MAX_ENTRIES; ++i) {
        PacketWrapperRX* entry = rxWork_->at(i);
        if (entry->type_ != Packet::TYPE_RTP) continue;
        const uint32_t current = static_cast<uint32_t>(entry->rtpExtSeqNum_) & 0x7FFFFFFFu;
        if (havePrevious) {
            const uint32_t previous = static_cast<uint32_t>(lastRecorded) & 0x7FFFFFFFu;
            const uint32_t gap = current > previous ? current - previous : previous - current;
            for (uint32_t m = 1; m < gap && info.addRx(RtpDebugInfo::RX_MISSING); ++m) {
            }
        }
        if (entry->recovered_) {
            info.addRx(RtpDebugInfo::RX_RECOVERED);
        } else if (entry->done_) {
            info.addRx(RtpDebugInfo::RX_DELIVERED);
        } else {
            info.addRx(RtpDebugInfo::RX_QUEUED);
        }
        lastRecorded = entry->rtpExtSeqNum_;
        havePrevious = true;
    }
    recordCount = info.rxCount_;
}

bool RtpSession::decryptRtp(PacketWrapperRX* entry) {
    PacketRtp rtp(entry->buffer_, entry->capacity_);
    rtp.setLength(entry->length_);
    rtp.decode();
    const uint16_t sn = rtp.getSequenceNumber();
    const int result = srtp_->unprotectRtp(rtp);
    if (result == SrtpProcessor::CRYPTO_RES_OK) {
        entry->length_ = rtp.getLength();
        entry->protected_ = false;
        return true;
    }
    if (result == SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE) {
        const int count = stats_->rxSrtpDuplicateCount;
        if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
            logger_->warn(
                "%s: Duplicate SRTP packet found (possible replay attack). Total "
                "duplicates = %d. Will log again after 100 duplicates.",
                describe().c_str(), count);
        }
        return false;
    }
    const int count = stats_->rxSrtpDecryptErrors;
    if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        logger_->error(
            "%s: Failed to decrypt RTP packet (SN=%hu), err=%s (%d). Total failures = "
            "%d. Will log again after 100 failures.",
            describe().c_str(), sn, SrtpProcessor::resultName(result),
            srtp_->lastStatus(SrtpProcessor::CHANNEL_UNPROTECT_RTP), count);
    }
    return false;
}

// Brings the delivery side in step with an RTP entry that is about to be
// delivered: false when the entry is late (behind the delivery point) and
// must be dropped.
bool RtpSession::checkConsistency(PacketWrapperRX* entry) {
    const auto distance = static_cast<int32_t>(static_cast<uint32_t>(entry->rtpExtSeqNum_) -
                                               static_cast<uint32_t>(appFirstExpectedExtSn_));
    const auto countDelivered = [&]() {
        ++stats_->rxRtpPacketsCountAfterNack;
        stats_->rxRtpBytesCountAfterNack += entry->length_;
    };
    if (entry->ssrc_ != deliverySsrc_ || std::llabs(int64_t{distance}) > kMaxDropout - 1) {
        logger_->warn(
            "%s: SSRC change or extended seqNum inconsistence detected. Resynching. "
            "appFirstExpectedExtSn_=%u:%u, pw->rtpExtSeqNum_=%u:%u",
            describe().c_str(), static_cast<unsigned>(appFirstExpectedExtSn_ >> 16),
            static_cast<unsigned>(appFirstExpectedExtSn_ & 0xFFFF),
            static_cast<unsigned>(entry->rtpExtSeqNum_ >> 16),
            static_cast<unsigned>(entry->rtpExtSeqNum_ & 0xFFFF));
        deliverySsrc_ = entry->ssrc_;
        appFirstExpectedExtSn_ = entry->rtpExtSeqNum_ + 1;
        lastDeliveryMs_ = static_cast<uint32_t>(entry->queuedAt_);
        countDelivered();
        return true;
    }
    if (entry->rtpExtSeqNum_ < appFirstExpectedExtSn_) {
        const int count = ++stats_->rxRtpOooPacketsCountRejected;
        stats_->rxRtpOooBytesCountRejected += entry->length_;
        const unsigned expectedHigh = static_cast<unsigned>(appFirstExpectedExtSn_ >> 16);
        const unsigned expectedLow = static_cast<unsigned>(appFirstExpectedExtSn_ & 0xFFFF);
        const unsigned entryHigh = static_cast<unsigned>(entry->rtpExtSeqNum_ >> 16);
        const unsigned entryLow = static_cast<unsigned>(entry->rtpExtSeqNum_ & 0xFFFF);
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->warn(
                "%s: Discarding out-of-order packet, appFirstExpectedExtSn_=%u:%u, "
                "pw->rtpExtSeqNum_=%u:%u.",
                describe().c_str(), expectedHigh, expectedLow, entryHigh, entryLow);
        } else if (logger_->isEnabledFor(UniLogger::LEVEL_WARN) && logNow(count, kLogEvery)) {
            logger_->warn(
                "%s: Discarding out-of-order packet, appFirstExpectedExtSn_=%u:%u, "
                "pw->rtpExtSeqNum_=%u:%u. Will log again after 100 discards.",
                describe().c_str(), expectedHigh, expectedLow, entryHigh, entryLow);
        }
        return false;
    }
    countDelivered();
    const uint64_t gap = entry->rtpExtSeqNum_ - appFirstExpectedExtSn_;
    if (gap <= static_cast<uint64_t>(kMaxDropout - 1)) {
        stats_->rxRtpPacketsLostCountAfterNack += static_cast<int32_t>(gap);
    }
    appFirstExpectedExtSn_ = entry->rtpExtSeqNum_ + 1;
    lastDeliveryMs_ = static_cast<uint32_t>(entry->queuedAt_);
    return true;
}

void RtpSession::deliverEntry(PacketWrapperRX* entry) {
    entry->done_ = true;
    if (entry->type_ == Packet::TYPE_RTP && fec_ &&
        (!isSrtpOnRx() || fec_->getReceiveLayer() == 1)) {
        fec_->storeReceived(entry);
    }
    delivery_->lockWrite();
    delivery_->attach(entry, -1);
    delivery_->unlockWrite();
}

bool RtpSession::chooseDeliveries(uint32_t now, uint64_t lastRecorded, int recordCount) {
    const uint32_t gapWait = isNackEnabled() || isFecActive() ? kGapWaitRepairMs : kGapWaitPlainMs;
    bool mayDeliver = true;
    bool delivered = false;
    for (int i = 0; i < rxWork_->getCount();) {
        PacketWrapperRX* entry = rxWork_->at(i);
        if (isFamily(entry->type_, Packet::TYPE_RTP)) {
            if (!mayDeliver) {
                ++i;
                continue;
            }
            if (entry->ssrc_ == deliverySsrc_ && entry->rtpExtSeqNum_ > appFirstExpectedExtSn_) {
                if (fec_ && fec_->recover(appFirstExpectedExtSn_, entry->rtpExtSeqNum_ - 1,
                                          entry->ssrc_, i, lastRecorded, recordCount) > 0) {
                    continue;  // rebuilt packets now stand before this one
                }
                if (now - lastDeliveryMs_ < gapWait) {
                    mayDeliver = false;
                    ++i;
                    continue;
                }
            }
            if (entry->protected_) {
                if (fec_ && fec_->getReceiveLayer() == 2) fec_->storeReceived(entry);
                if (!decryptRtp(entry)) {
                    rxWork_->remove(entry, i);
                    continue;
                }
            }
            if (!checkConsistency(entry)) {
                rxWork_->remove(entry, i);
                continue;
            }
        } else if (entry->type_ == Packet::TYPE_RTCP_FB_NACK ||
                   (!isFamily(entry->type_, Packet::TYPE_RTCP) &&
                    !isFamily(entry->type_, Packet::TYPE_APP))) {
            rxWork_->remove(entry, i);
            continue;
        }
        rxWork_->detachAt(i);
        deliverEntry(entry);
        delivered = true;
    }
    return delivered;
}

// --- delivery work -----------------------------------------------------------

void RtpSession::dispatchProtocolEvents() {
    for (int i = 0; i < deliveryWork_->getCount(); ++i) {
        PacketWrapperRX* entry = deliveryWork_->at(i);
        switch (entry->type_) {
            case Packet::TYPE_RTCP_FB_TMMBR: {
                PacketRtcpFB_TMMBR tmmbr(entry->buffer_, entry->length_);
                if (tmmbr.decode() < 0 || tmmbr.getEntryCount() == 0) {
                    logger_->warn("Receive TMMBR packet without any bitrate information.");
                    break;
                }
                const uint32_t bitrate = tmmbr.getBitRate(0);
                const int overheadBits = tmmbr.getOverhead(0) * 8;
                callListener([&](RtpSessionListener* listener) {
                    listener->onBitrateRequest(this, bitrate, overheadBits);
                });
                break;
            }
            case Packet::TYPE_RTCP_FB_VRFO: {
                if (!vrfo_) break;
                PacketRtcpFB_VRFO vrfo(entry->buffer_, entry->length_);
                if (vrfo.decode() < 0) break;
                const int before = vrfo_->getState();
                const bool report = vrfo_->onPacket(vrfo);
                const bool accepted = before < VRFOHandler::STATE_SUPPORTED &&
                                      vrfo_->getState() == VRFOHandler::STATE_SUPPORTED;
                const int sn = vrfo.getSequenceNumber();
                const int pt = vrfo.getCodecPayloadType();
                bool announceAccepted = accepted;
                if (report) {
                    switch (vrfo.getKind()) {
                        case PacketRtcpFB_VRFO::KIND_RESPONSE:
                            callListener([&](RtpSessionListener* listener) {
                                listener->onVrfoResponse(this, sn, pt, vrfo.getMatch());
                            });
                            announceAccepted = false;
                            break;
                        case PacketRtcpFB_VRFO::KIND_PROBE_REQUEST:
                            announceAccepted = true;
                            break;
                        case PacketRtcpFB_VRFO::KIND_REQUEST:
                            callListener([&](RtpSessionListener* listener) {
                                listener->onVrfoRequest(
                                    this, sn, pt, vrfo.getWidth(), vrfo.getHeight(),
                                    vrfo.getTFlag() == PacketRtcpFB_VRFO::T_FLAG_TEMPORAL,
                                    vrfo.getFrameRateNumerator(), vrfo.getFrameRateDenominator());
                            });
                            break;
                        default:
                            break;
                    }
                }
                if (announceAccepted) {
                    callListener([&](RtpSessionListener* listener) {
                        listener->onVrfoAccepted(this, sn, pt);
                    });
                }
                break;
            }
            case Packet::TYPE_RTCP_FB_FIR:
                callListener(
                    [&](RtpSessionListener* listener) { listener->onFastUpdateRequest(this, 2); });
                break;
            case Packet::TYPE_RTCP_FB_PLI:
                callListener(
                    [&](RtpSessionListener* listener) { listener->onFastUpdateRequest(this, 1); });
                break;
            default:
                break;
        }
    }
}

void RtpSession::deliverNotice(PacketWrapperRX* entry) {
    PacketAppRTPs notice(entry->buffer_, entry->length_);
    if (notice.decode() < 0 || !notice.isValid()) return;
    if (notice.getKind() == PacketAppRTPs::KIND_UDP_TIMEOUT) {
        callListener([&](RtpSessionListener* listener) { listener->onUdpTimeout(this); });
        return;
    }
    if (notice.getKind() != PacketAppRTPs::KIND_REFLECTIVE_CHANGED) return;
    PacketAppRTPs_ReflectiveChanged changed(entry->buffer_, entry->length_);
    if (changed.decode() < 0) return;
    const DSocketAddr address = changed.getAddress();
    const int which = changed.getWhichAddress();
    callListener([&](RtpSessionListener* listener) {
        if (which == PacketAppRTPs_ReflectiveChanged::ADDRESS_RTP) {
            listener->onReflectiveRtpChanged(this, address);
        } else if (which == PacketAppRTPs_ReflectiveChanged::ADDRESS_RTCP) {
            listener->onReflectiveRtcpChanged(this, address);
        }
    });
}

void RtpSession::runDeliveryWork() {
    for (;;) {
        // Cleared before the queue is read: work added after this point sets
        // it again, so nothing is left behind when the loop ends.
        pending_[WORK_DELIVERY].store(false);
        deliveryWork_->lockWrite();
        delivery_->lockWrite();
        while (delivery_->getCount() > 0) deliveryWork_->attach(delivery_->detachAt(0), -1);
        delivery_->unlockWrite();
        if (deliveryWork_->getCount() == 0) {
            deliveryWork_->unlockWrite();
            return;
        }
        dispatchProtocolEvents();
        while (deliveryWork_->getCount() > 0) {
            PacketWrapperRX* entry = deliveryWork_->at(0);
            const auto arrival = static_cast<uint32_t>(entry->queuedAt_);
            if (isFamily(entry->type_, Packet::TYPE_RTP)) {
                callListener([&](RtpSessionListener* listener) {
                    PacketRtp rtp(entry->buffer_, entry->capacity_);
                    rtp.setLength(entry->length_);
                    rtp.decode();
                    if (rtp.getMarker()) ++stats_->rxRtpMarkersCount;
                    if (rtp.getTimestamp() != lastDeliveredTimestamp_)
                        ++stats_->rxRtpTsChangesCount;
                    lastDeliveredTimestamp_ = rtp.getTimestamp();
                    listener->onRtpPacket(this, rtp, arrival);
                });
            } else if (isFamily(entry->type_, Packet::TYPE_RTCP)) {
                callListener([&](RtpSessionListener* listener) {
                    if (entry->type_ == Packet::TYPE_RTCP_APP_LEGR) {
                        PacketRtcpAPP_LEGR legr(entry->buffer_, entry->length_);
                        legr.decode();
                        listener->onRtcpPacket(this, legr, arrival);
                    } else {
                        PacketRtcp rtcp(entry->buffer_, entry->length_);
                        rtcp.decode();
                        listener->onRtcpPacket(this, rtcp, arrival);
                    }
                });
            } else if (isFamily(entry->type_, Packet::TYPE_APP)) {
                deliverNotice(entry);
            }
            deliveryWork_->remove(entry, 0);
        }
        deliveryWork_->unlockWrite();
    }
}
