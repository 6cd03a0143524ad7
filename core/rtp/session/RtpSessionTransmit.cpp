// The transmit side of an RTP session: queueing with pacing, the transmit
// work (RTCP first, due times, SRTP, FEC feeding, retransmission on NACK,
// the purge of stale entries) and the one place every RTCP write passes.

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"
#include "net/socket/WriterDSocketUDP.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpDebugInfo.h"
#include "rtp/packet/RtpHeader.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/detail/RtpSessionPresentationWindow.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"

using rtp_session_detail::isFamily;
using rtp_session_detail::kLogEvery;
using rtp_session_detail::logNow;

namespace {

constexpr int kLogEveryWriteError = rtp_session_detail::kLogEveryRare;
// The socket layer's answer when the peer's address is unknown.
constexpr int kWriteNoAddress = WriterDSocketUDP::ERROR_NO_ADDRESS;

}  // namespace

int RtpSession::dropMediaWaitingForKey() {
    if (!isSrtpOnTx() || sendKeyState_.load(std::memory_order_acquire) != SEND_KEY_NONE) return 0;
    txQueue_->lockWrite();
    moveTxIntake();
    int waiting = 0;
    for (int i = 0; i < txQueue_->getCount(); ++i) {
        const PacketWrapperTX* entry = txQueue_->at(i);
        if (!entry->done_ && !entry->protected_ && entry->protocol_ == PROTO_RTP &&
            isFamily(entry->type_, Packet::TYPE_RTP)) {
            ++waiting;
        }
    }
    txQueue_->unlockWrite();
    if (waiting > 0) {
        const int total = stats_->txSrtpDroppedEncryptionErrorCount += waiting;
        logger_->warn(
            "%s: %d packets still waited for the sending key at close. Total failures = %d.",
            describe().c_str(), waiting, total);
    }
    return waiting;
}

void RtpSession::setTransmitPending() {
    pending_[WORK_TRANSMIT].store(true);
    signalWork(WORK_TRANSMIT);
}

// Two RTP packets per millisecond of due time: a burst leaves as two at now,
// two at now + 1, and so on. Runs under the transmit input queue's lock, so
// concurrent senders never interleave their pacing updates.
uint32_t RtpSession::pacedDueTime(uint32_t now) {
    if (pacingTimeMs_ == 0 || static_cast<int32_t>(pacingTimeMs_ - now) < 0) {
        pacingTimeMs_ = now;
        pacingToggle_ = false;
        return now;
    }
    if (pacingToggle_) ++pacingTimeMs_;
    pacingToggle_ = !pacingToggle_;
    return pacingTimeMs_;
}

int RtpSession::enqueueTx(const unsigned char* data, int length, int capacity, uint32_t type,
                          int protocol, int direction, bool isProtected) {
    if (!data || length <= 0) return ERROR_CANNOT_QUEUE;
    const uint32_t now = nowMs();
    PacketWrapperTX source;
    source.buffer_ = const_cast<unsigned char*>(data);
    source.length_ = length;
    source.capacity_ = capacity;
    source.type_ = type;
    source.queuedAt_ = static_cast<int>(now);
    source.protected_ = isProtected;
    source.protocol_ = protocol;
    source.direction_ = direction;

    txInput_->lockWrite();
    if (isClosed()) {
        txInput_->unlockWrite();
        logger_->warn("%s: Discarded %s packet of size %d, session already closed.",
                      describe().c_str(), Packet::typeName(type), length);
        return ERROR_CANNOT_QUEUE;
    }
    source.dueAt_ = static_cast<int>(protocol == PROTO_RTP ? pacedDueTime(now) : now);
    const bool added = txInput_->add(source, -1);
    // Nothing but media waits for the sending key's give-up time.
    const bool media = protocol == PROTO_RTP && isFamily(type, Packet::TYPE_RTP);
    const bool wake = added && keyWaitDueSet_ && !media;
    if (wake) {
        keyWaitDueSet_ = false;
        transmitDueMs_.store(0);
    }
    txInput_->unlockWrite();
    if (!added) noteQueueReject(txRejects_, "TX", Packet::typeName(type), length);
    if (wake) {
        setTransmitPending();
    } else if (added && protocol == PROTO_RTP) {
        // Paced media never falls due before what is already pending, so a
        // thread that knows of pending work need not be woken again: a burst
        // costs one wake-up, not one per packet.
        if (!pending_[WORK_TRANSMIT].exchange(true)) signalWork(WORK_TRANSMIT);
    } else {
        setTransmitPending();
    }
    return added ? ERROR_NO_ERROR : ERROR_CANNOT_QUEUE;
}

int RtpSession::sendRtpPacket(PacketRtp& packet) {
    const int result = enqueueTx(packet.getData(), packet.getLength(), packet.getSize(),
                                 packet.getType(), PROTO_RTP, DIR_DST, false);
    if (result == ERROR_NO_ERROR) ++takenRtp_;
    return result;
}

int RtpSession::sendRtcpPacket(Packet& packet, int direction) {
    return enqueueTx(packet.getData(), packet.getLength(), packet.getSize(), packet.getType(),
                     PROTO_RTCP, direction, false);
}

// Moves the intake to the end of the transmit queue, then every RTCP entry
// ahead of the rest (stable in both groups): RTCP never waits behind media.
void RtpSession::moveTxIntake() {
    txInput_->lockWrite();
    const bool moved = txInput_->getCount() > 0;
    while (txInput_->getCount() > 0) txQueue_->attach(txInput_->detachAt(0), -1);
    txInput_->unlockWrite();
    if (!moved) return;
    int rtcpEnd = 0;
    for (int i = 0; i < txQueue_->getCount(); ++i) {
        if (!isFamily(txQueue_->at(i)->type_, Packet::TYPE_RTCP)) continue;
        if (i != rtcpEnd) txQueue_->attach(txQueue_->detachAt(i), rtcpEnd);
        ++rtcpEnd;
    }
}

void RtpSession::fillTransmitDebug() {
    std::lock_guard<UniMutex> guard(debugMutex_);
    RtpDebugInfo& info = *debugInfo_;
    info.txCount_ = 0;
    for (int i = 0; i < txQueue_->getCount() && info.txCount_ < RtpDebugInfo::MAX_ENTRIES; ++i) {
        const PacketWrapperTX* entry = txQueue_->at(i);
        if (!isFamily(entry->type_, Packet::TYPE_RTP)) continue;
        if (entry->retransmission_) {
            info.addTx(RtpDebugInfo::TX_RETRANSMITTED);
        } else if (entry->retransmissionRequested_) {
            info.addTx(RtpDebugInfo::TX_RETRANSMIT_REQUESTED);
        } else if (entry->sendCount_ == 0) {
            info.addTx(RtpDebugInfo::TX_QUEUED);
        } else if (entry->sendCount_ == 1) {
            info.addTx(RtpDebugInfo::TX_SENT_ONCE);
        } else {
            info.addTx(RtpDebugInfo::TX_SENT_MORE);
        }
    }
}

void RtpSession::runTransmitWork(uint32_t now) {
    // Cleared first: a packet queued while this runs sets it again.
    pending_[WORK_TRANSMIT].store(false);
    txQueue_->lockWrite();
    moveTxIntake();
    if (txQueue_->getCount() == 0) {
        txQueue_->unlockWrite();
        return;
    }
    fillTransmitDebug();

    // The due time has been reached; the walk sets a new one for whatever
    // must wait.
    uint32_t due = 0;
    // A repair's second send, apart from due: the entries after it set due
    // for their own reasons (and clear it when they go out).
    uint32_t repairDue = 0;
    // Media waits in its order for the sending key; the pass runs again when
    // the oldest of it has waited its longest, to give it up.
    const bool awaitingKey =
        isSrtpOnTx() && sendKeyState_.load(std::memory_order_acquire) == SEND_KEY_NONE;
    uint32_t keyWaitDue = 0;
    bool rtcpBlocked = false;
    bool mediaBlocked = false;
    bool rateBlocked = false;
    const auto block = [&](uint32_t type) {
        if (isFamily(type, Packet::TYPE_RTCP)) {
            rtcpBlocked = true;
        } else {
            mediaBlocked = true;
        }
        return rtcpBlocked && mediaBlocked;
    };

    for (int i = 0; i < txQueue_->getCount();) {
        PacketWrapperTX* entry = txQueue_->at(i);
        if (entry->done_ && !entry->retransmissionRequested_) {
            ++i;  // history, kept for NACK
            continue;
        }
        now = nowMs();
        const bool rtcp = isFamily(entry->type_, Packet::TYPE_RTCP);
        const bool rtp = isFamily(entry->type_, Packet::TYPE_RTP);
        if (entry->protocol_ == PROTO_RTCP) {
            if (rtcp ? rtcpBlocked : (rtcpBlocked || mediaBlocked)) {
                if (!rtcp && rtcpBlocked) mediaBlocked = true;
                ++i;
                continue;
            }
            due = 0;
        } else if (entry->protocol_ == PROTO_RTP) {
            if (rateWindow_ && rateWindow_->isOverLimit(now)) {
                rateBlocked = true;
                mediaBlocked = true;
                ++i;
                continue;
            }
            if (mediaBlocked) {
                ++i;
                continue;
            }
            const uint32_t sendable = static_cast<uint32_t>(entry->dueAt_) + 1;
            if (static_cast<int32_t>(sendable - now) > 0) {
                due = sendable;
                if (block(entry->type_)) break;
                ++i;
                continue;
            }
            // Every RTP entry waits alike, so their order holds; what is not
            // media (the DTLS handshake that brings the key) goes past them.
            if (awaitingKey && rtp && !entry->protected_) {
                if (keyWaitDue == 0) {
                    keyWaitDue = static_cast<uint32_t>(entry->dueAt_) + keyWaitMaxAgeMs_;
                }
                ++i;
                continue;
            }
            due = 0;
        } else if (due != 0) {
            if (block(entry->type_)) break;
            ++i;
            continue;
        }

        const int result = sendTxPacket(entry);
        if (fec_ && fec_->isFecPacketReady()) {
            PacketWrapperTX fecEntry;
            if (fec_->takeFecPacket(&fecEntry)) {
                fecEntry.queuedAt_ = entry->queuedAt_;
                fecEntry.dueAt_ = entry->dueAt_;
                fecEntry.protected_ = isSrtpOnTx();
                txQueue_->add(fecEntry, i + 1);
            }
            fec_->resetAfterSend();
        }
        entry->lastSentAt_ = static_cast<int>(now);
        if (result != ERROR_NO_ERROR && result != ERROR_SECURITY_FAILURE &&
            result != ERROR_PEER_ADDRESS_UNKNOWN) {
            due = now + kTransmitRetryDelayMs;
            if (block(entry->type_)) break;
            ++i;
            continue;
        }
        if (result == ERROR_NO_ERROR && rtp) {
            if (rateWindow_) rateWindow_->count(now);
            // Every copy after the first is a repair, counted as it goes out:
            // a NACK's second copy may come between a repair's two sends, or
            // name a packet not sent yet.
            if (entry->sendCount_++ == 0) {
                entry->firstSentAt_ = static_cast<int>(now);
            } else {
                ++stats_->txNackResentCount;
                stats_->txNackResentBytesCount += entry->length_;
            }
        }
        if (!rtp) {
            txQueue_->remove(entry, i);
            continue;
        }
        entry->done_ = true;
        if (entry->retransmissionRequested_ && entry->retransmission_) {
            // A repair goes out twice: again at the next run, 1 ms later.
            repairDue = now + kTransmitRetryDelayMs;
            entry->retransmission_ = false;
        } else {
            entry->retransmissionRequested_ = false;
            entry->retransmission_ = false;
        }
        ++i;
    }

    const int removed =
        txQueue_->purgeOlderThan(kTransmitMaxAgeMs, awaitingKey ? keyWaitMaxAgeMs_ : -1);
    if (removed > 0 && awaitingKey) {
        // Lost for want of protection: the key, when it comes, asks for a
        // new picture for them.
        const int total = stats_->txSrtpDroppedEncryptionErrorCount += removed;
        // Logged when the count passes 1, 101, 201, ... as the other
        // protection failures are.
        if ((total - 1) / kLogEvery != (total - removed - 1) / kLogEvery || total == removed) {
            logger_->error(
                "%s: Dropping %d packets that waited %d ms for the sending key. Total failures "
                "= %d. Will log again after 100 failures.",
                describe().c_str(), removed, keyWaitMaxAgeMs_, total);
        }
    } else if (removed > 0) {
        const int total = stats_->txUdpDroppedSendErrorCount += removed;
        logger_->error("%s: Dropping %d unsent packets. Total unsent dropped = %d.",
                       describe().c_str(), removed, total);
    }
    // Media held back by the presentation rate window tries again next ms.
    if (rateBlocked && due == 0) due = nowMs() + kTransmitRetryDelayMs;
    if (repairDue != 0 && (due == 0 || static_cast<int32_t>(repairDue - due) < 0)) due = repairDue;
    bool keyWaitSet = false;
    if (keyWaitDue != 0 && (due == 0 || static_cast<int32_t>(keyWaitDue - due) < 0)) {
        due = keyWaitDue;
        keyWaitSet = true;
    }
    if (awaitingKey) {
        // The give-up time of media waiting for its key may lie far ahead:
        // what is not media (the handshake, RTCP) queued meanwhile must not
        // wait for it. Set under the intake's lock, where enqueueTx clears
        // it for such a packet, so that neither side's store hides the
        // other's.
        txInput_->lockWrite();
        if (keyWaitSet && txInput_->getCount() > 0) {
            due = nowMs();
            keyWaitSet = false;
        }
        keyWaitDueSet_ = keyWaitSet;
        transmitDueMs_.store(due);
        txInput_->unlockWrite();
    } else {
        transmitDueMs_.store(due);
    }
    if (due != 0) pending_[WORK_TRANSMIT].store(true);
    txQueue_->unlockWrite();
}

int RtpSession::sendTxPacket(PacketWrapperTX* entry) {
    const uint32_t now = nowMs();
    int result = 0;
    int payloadLength = 0;
    if (entry->protocol_ == PROTO_RTCP) {
        // Keep-alives (RAWBYTES) are never protected.
        bool isProtected = entry->protected_ || static_cast<int32_t>(entry->type_) < 0;
        int length = entry->length_;
        result = writeRtcp(entry->type_, entry->buffer_, length, entry->capacity_,
                           entry->direction_, now, isProtected);
        if (result == ERROR_SECURITY_FAILURE) return result;
        if (static_cast<int32_t>(entry->type_) >= 0) {
            entry->length_ = length;
            entry->protected_ = isProtected;
        }
    } else if (entry->protocol_ != PROTO_RTP) {
        accountSent(entry, now, 0);
        return ERROR_NO_ERROR;
    } else if (isFamily(entry->type_, Packet::TYPE_RTP)) {
        PacketRtp rtp(entry->buffer_, entry->capacity_);
        rtp.setLength(entry->length_);
        const bool decoded = rtp.decode() >= 0;
        if (decoded && !entry->protected_) {
            // The one field the session adds: written in place, the rest of
            // the header stays as the sender wrote it.
            rtp.setSsrc(localSsrc_);
            byte_order::writeU32(entry->buffer_ + RtpHeader::OFFSET_SSRC, localSsrc_);
        }
        payloadLength = decoded ? rtp.getPayloadLength() : 0;
        const bool plainRtp = entry->type_ == Packet::TYPE_RTP;
        const bool srtpOn = isSrtpOnTx();
        if (!entry->done_ && plainRtp && fec_ && (!srtpOn || fec_->getTransmitLayer() == 1)) {
            fec_->onSend(rtp);
        }
        if (srtpOn && !entry->protected_) {
            const int protection = srtp_->protectRtp(rtp);
            if (protection != SrtpProcessor::CRYPTO_RES_OK) {
                const int count = ++stats_->txSrtpDroppedEncryptionErrorCount;
                if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
                    logger_->error(
                        "%s: Failed to encrypt RTP packet (SN=%hu), err=%s (%d). Total "
                        "failures = %d. Will log again after 100 failures.",
                        describe().c_str(), rtp.getSequenceNumber(),
                        SrtpProcessor::resultName(protection),
                        srtp_->lastStatus(SrtpProcessor::CHANNEL_PROTECT_RTP), count);
                }
                return ERROR_SECURITY_FAILURE;
            }
            entry->protected_ = true;
            entry->length_ = rtp.getLength();
            if (!entry->done_ && plainRtp && fec_ && fec_->getTransmitLayer() == 2) {
                fec_->onSend(rtp);
            }
        }
        result = sendRtp(entry->buffer_, entry->length_);
    } else {
        result = sendRtp(entry->buffer_, entry->length_);  // a keep-alive as it is
    }

    if (result >= 0) {
        if (entry->protocol_ != PROTO_RTCP) accountSent(entry, now, payloadLength);
        return ERROR_NO_ERROR;
    }
    const int failures = ++stats_->txUdpWriteErrorCount;
    logger_->debug(
        "Failed sending a packet (ptr: %p type: %s, size: %d, error: %d). Packet was "
        "queued %d ms ago, delta for due to send ts %d ms.",
        static_cast<void*>(entry), Packet::typeName(entry->type_), entry->length_, result,
        static_cast<int>(now - static_cast<uint32_t>(entry->queuedAt_)),
        static_cast<int>(now - static_cast<uint32_t>(entry->dueAt_)));
    if (logNow(failures, kLogEveryWriteError) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        logger_->error(
            "%s: Failed to write %s packet. Writer error=%d. Total failures = %d. Will "
            "log again after 1000 failures.",
            describe().c_str(), protocolName(entry->protocol_), result, failures);
    }
    return result == kWriteNoAddress ? ERROR_PEER_ADDRESS_UNKNOWN : ERROR_UNKNOWN_ERROR;
}

void RtpSession::accountSent(PacketWrapperTX* entry, uint32_t now, int payloadLength) {
    ++stats_->txUdpPacketsCount;
    stats_->txUdpBytesCount += entry->length_;
    if (entry->type_ == Packet::TYPE_RTP_FEC) {
        ++stats_->txFecPacketsCount;
        stats_->txFecBytesCount += entry->length_;
        return;
    }
    if (entry->type_ != Packet::TYPE_RTP) return;
    ++stats_->txRtpPacketsCount;
    stats_->txRtpBytesCount += entry->length_;
    const uint32_t timestamp = PacketRtp::peekTimestamp(entry->buffer_, entry->length_);
    const int payloadType = PacketRtp::peekPayloadType(entry->buffer_, entry->length_);
    if (entry->length_ > 1 && (entry->buffer_[1] & 0x80) != 0) ++stats_->txRtpMarkersCount;
    if (timestamp != stats_->txLastSentTimestamp.get()) ++stats_->txRtpTsChangesCount;
    // The payload as the medium gave it, without the SRTP trailer.
    if (payloadLength > 0) stats_->txRtpBytesPayloadCount += payloadLength;
    stats_->txLastSentTimestamp = timestamp;
    stats_->txLastSendTimeMs = static_cast<int32_t>(now);
    stats_->txRtpClockRate = getOutputClockRate(payloadType);
}

int RtpSession::writeRtcp(uint32_t type, unsigned char* data, int& length, int capacity,
                          int direction, uint32_t now, bool& isProtected) {
    if (isSrtcpOnTx() && !isProtected) {
        int protectedLength = length;
        const int protection = srtp_->protectRtcp(data, &protectedLength, capacity);
        if (protection != SrtpProcessor::CRYPTO_RES_OK) {
            const int count = ++stats_->txSrtcpDroppedEncryptionErrorCount;
            if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
                logger_->error(
                    "%s: Failed to encrypt RTCP packet, err=%s (%d). Total failures = "
                    "%d. Will log again after 100 failures.",
                    describe().c_str(), SrtpProcessor::resultName(protection),
                    srtp_->lastStatus(SrtpProcessor::CHANNEL_PROTECT_RTCP), count);
            }
            return ERROR_SECURITY_FAILURE;
        }
        length = protectedLength;
        if (length < 1) return ERROR_EMPTY_AFTER_PROTECT;
        isProtected = true;
    }
    const int result = sendRtcp(data, length, direction);
    if (isFamily(type, Packet::TYPE_RTCP)) {
        const bool whole = result == length;
        if (whole) {
            ++stats_->txRtcpPacketsCount;
            stats_->txRtcpBytesCount += length;
            stats_->txLastRtcpSendTimeMs = static_cast<int32_t>(now);
        } else {
            ++stats_->txRtcpDroppedSendErrorCount;
        }
        if (type == Packet::TYPE_RTCP_FB_NACK) {
            if (whole) {
                ++stats_->rxNackRequestsCount;
                stats_->rxNackBytesCount += length;
            } else {
                ++stats_->rxNackRequestsFailed;
            }
        } else if (type == Packet::TYPE_RTCP_FB_TPLR) {
            if (whole) {
                ++stats_->txTplrPacketsCount;
                stats_->txTplrBytesCount += length;
            } else {
                ++stats_->txTplrDroppedSendErrorCount;
            }
        }
    }
    return result;
}
