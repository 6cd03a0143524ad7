// Ordering and repair: the receive work (kind 0). It takes what the reader
// threads queued, numbers RTP (RtpSessionSequence.cpp) and sorts it into the
// work queue by extended sequence number, keeps FEC packets apart, serves
// NACKs, DTLS and received reports, and then chooses what can be delivered:
// in sequence order a gap is waited for (20 ms, or 200 ms while NACK or FEC
// can repair it) and repaired by FEC when it can be; in arrival order
// (RtpSession::ReceiveOrder) nothing waits and a late packet still goes on
// once. SRTP was removed at the intake; a packet that FEC rebuilt from the
// protected packets is authenticated and decrypted just before delivery. The
// delivery point is checked for consistency.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "base/container/BuffersAllocator.h"
#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/fec/PacketRtp_FEC.h"
#include "rtp/packet/RtpDebugInfo.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/queue/PacketsQ.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionListener.h"
#include "rtp/session/detail/RtpSequenceState.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/shared/RtpDemux.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"

using rtp_session_detail::isFamily;
using rtp_session_detail::kLogEvery;
using rtp_session_detail::logNow;

namespace {

// Extended sequence numbers of FEC packets kept behind the delivery point:
// one FEC packet covers at most this many media packets.
constexpr int kFecKeepBehind = PacketRtp_FEC::MAX_SPAN;
// The FEC header (RFC 2733 section 7) behind the RTP header:
//   offset 12  SN base (16)         offset 14  length recovery (16)
//   offset 16  E (1) PT recovery (7) offset 17  mask (24)
//   offset 20  TS recovery (32)
constexpr int kFecOffsetSnBase = PacketRtp::FIXED_HEADER_SIZE;
constexpr int kFecOffsetMask = PacketRtp::FIXED_HEADER_SIZE + 5;
constexpr int kFecMaskSize = 3;
constexpr int kFecOffsetMaskLastByte = kFecOffsetMask + kFecMaskSize - 1;
// The KV sender writes the window length into the mask's last byte, not a
// mask; its five low bits are the length.
constexpr int kFecWindowModulo = 32;
// The receive debug record compares extended numbers in their low 31 bits.
constexpr uint32_t kDebugSeqMask = 0x7FFFFFFFu;

// The debug record's code for an RTP entry of the work queue.
int32_t debugCodeOf(const PacketWrapperRX* entry) {
    if (entry->recovered_) return RtpDebugInfo::RX_RECOVERED;
    return entry->done_ ? RtpDebugInfo::RX_DELIVERED : RtpDebugInfo::RX_QUEUED;
}

}  // namespace

// --- the receive work ---------------------------------------------------------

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
    if (taken == 0 && rxWork_->getCount() == 0 && fecQueue_->getCount() == 0 &&
        sequence_->nacks.empty() && !sequence_->requested.hasUnsettled() &&
        sequence_->heldLoss.empty()) {
        // Nothing waits: the work rests until a datagram arrives. Cleared
        // under the input lock, so a datagram added meanwhile sets it again.
        pending_[WORK_RECEIVE].store(false);
    }
    rxInput_->unlockWrite();
    takeIntake(intake, taken, now);
    sendDueNacks(now);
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
    dropStaleFec();
    rxWork_->unlockWrite();

    if (nacksMarked) setTransmitPending();
    if (delivered) {
        pending_[WORK_DELIVERY].store(true);
        signalWork(WORK_DELIVERY);
    }
}

// --- intake ----------------------------------------------------------------------

void RtpSession::takeIntake(PacketWrapperRX* const* intake, int count, uint32_t now) {
    for (int i = 0; i < count; ++i) {
        PacketWrapperRX* entry = intake[i];
        if (entry->type_ == Packet::TYPE_RTP_FEC) {
            ++stats_->rxFecPacketsCount;
            stats_->rxFecBytesCount += entry->length_;
            fecArrived_ = true;
            lastFecArrivalMs_ = now;
            if (takeFecIntake(entry)) {
                fecQueue_->attach(entry, -1);
            } else {
                fecQueue_->remove(entry, -1);
            }
        } else if (entry->type_ == Packet::TYPE_RTP) {
            trackSequence(entry, now);
            placeInWorkQueue(entry);
        } else {
            rxWork_->attach(entry, -1);
        }
    }
}

// Numbers an FEC packet by its SN base (within 65536 of the delivery point);
// false when no negotiated handler can use it.
bool RtpSession::takeFecIntake(PacketWrapperRX* entry) {
    if (!fec_ || fec_->getMode() == FECHandler::MODE_UNKNOWN ||
        entry->length_ < PacketRtp_FEC::HEADER_SIZE) {
        return false;
    }
    unsigned char* bytes = entry->buffer_;
    const uint64_t deliveryPoint = deliveryPoint_->firstExpectedExtSn;
    uint64_t extended = sequence_->cycles + byte_order::readU16(bytes + kFecOffsetSnBase);
    if (extended >= deliveryPoint + RtpSequenceState::kSeqModulo + 1) {
        extended -= RtpSequenceState::kSeqModulo;
    } else if (extended + RtpSequenceState::kSeqModulo + 1 <= deliveryPoint) {
        extended += RtpSequenceState::kSeqModulo;
    }
    entry->rtpExtSeqNum_ = extended;
    entry->ssrc_ = entry->rtp_.ssrc;
    if (fec_->getMode() == FECHandler::MODE_KV) {
        // The sender writes the window length, not a mask: the mask is
        // rebuilt as that many low bits.
        const int window = bytes[kFecOffsetMaskLastByte] % kFecWindowModulo;
        const uint32_t mask = window == 0 ? 0 : ((1u << window) - 1u) & PacketRtp_FEC::MASK_BITS;
        byte_order::writeU24(bytes + kFecOffsetMask, mask);
    }
    return true;
}

// Scans back from the end for the stream's entry before this one: cheap for
// packets that arrive in order or nearly so. A duplicate is dropped.
void RtpSession::placeInWorkQueue(PacketWrapperRX* entry) {
    for (int i = rxWork_->getCount() - 1; i >= 0; --i) {
        PacketWrapperRX* other = rxWork_->at(i);
        if (other->type_ != Packet::TYPE_RTP || other->ssrc_ != entry->ssrc_) continue;
        if (other->rtpExtSeqNum_ == entry->rtpExtSeqNum_) {
            // A second copy: it counts as received, so it counts as rejected.
            ++stats_->rxRtpOooPacketsCountRejected;
            stats_->rxRtpOooBytesCountRejected += entry->length_;
            rxWork_->remove(entry, -1);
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

// DTLS records go straight to the listener (those of the RTP port and those
// of the RTCP port apart); other raw bytes are dropped.
void RtpSession::serveDtls() {
    for (int i = 0; i < rxWork_->getCount();) {
        PacketWrapperRX* entry = rxWork_->at(i);
        const bool rtcpPort = entry->type_ == kTypeRtcpDtls;
        if (entry->type_ != Packet::TYPE_RAWBYTES && !rtcpPort) {
            ++i;
            continue;
        }
        if (rtp_demux::isDtls(entry->buffer_, entry->length_)) {
            const auto arrival = static_cast<uint32_t>(entry->queuedAt_);
            callListener([&](RtpSessionListener* listener) {
                if (rtcpPort) {
                    listener->onRtcpDtlsData(this, entry->buffer_, entry->length_, arrival);
                } else {
                    listener->onDtlsData(this, entry->buffer_, entry->length_, arrival);
                }
            });
        }
        rxWork_->remove(entry, i);
    }
}

// --- the receive debug record --------------------------------------------------

void RtpSession::recordReceiveDebug(uint64_t& lastRecorded, int& recordCount) {
    std::lock_guard<UniMutex> guard(debugMutex_);
    RtpDebugInfo& info = *debugInfo_;
    info.rxCount_ = 0;
    bool havePrevious = false;
    for (int i = 0; i < rxWork_->getCount() && info.rxCount_ < RtpDebugInfo::MAX_ENTRIES; ++i) {
        PacketWrapperRX* entry = rxWork_->at(i);
        if (entry->type_ != Packet::TYPE_RTP) continue;
        const uint32_t current = static_cast<uint32_t>(entry->rtpExtSeqNum_) & kDebugSeqMask;
        if (havePrevious) {
            const uint32_t previous = static_cast<uint32_t>(lastRecorded) & kDebugSeqMask;
            const uint32_t gap = current > previous ? current - previous : previous - current;
            for (uint32_t m = 1; m < gap && info.addRx(RtpDebugInfo::RX_MISSING); ++m) {
            }
        }
        info.addRx(debugCodeOf(entry));
        lastRecorded = entry->rtpExtSeqNum_;
        havePrevious = true;
    }
    recordCount = info.rxCount_;
}

void RtpSession::noteRecoveredInDebugRecord(uint64_t extSn, uint64_t lastRecordedExtSn,
                                            int recordCount) {
    if (lastRecordedExtSn < extSn ||
        lastRecordedExtSn - extSn >= static_cast<uint64_t>(recordCount)) {
        return;
    }
    std::lock_guard<UniMutex> guard(debugMutex_);
    RtpDebugInfo& info = *debugInfo_;
    const int index = recordCount - 1 - static_cast<int>(lastRecordedExtSn - extSn);
    if (index >= 0 && index < info.rxCount_ && info.rx_[index] == RtpDebugInfo::RX_MISSING) {
        info.rx_[index] = RtpDebugInfo::RX_RECOVERED;
    }
}

// --- delivery choice -------------------------------------------------------------

// A negotiated FEC handler alone is no reason to hold packets back (a peer
// may greet without ever sending repair packets); repair packets that keep
// arriving are.
bool RtpSession::isArrivalOrder(uint32_t now) const {
    if (receiveOrder_.load(std::memory_order_relaxed) != ReceiveOrder::ARRIVAL) return false;
    return !fecArrived_ || now - lastFecArrivalMs_ >= kFecFlowingMs;
}

bool RtpSession::chooseDeliveries(uint32_t now, uint64_t lastRecorded, int recordCount) {
    RtpDeliveryPoint& point = *deliveryPoint_;
    const uint32_t repairWait =
        isNackEnabled() || isFecActive() ? kGapWaitRepairMs : kGapWaitPlainMs;
    // The reorder wait runs from the packet before the gap, and with a
    // playout clock on to the playout time of the packet after it.
    const bool playout = playoutAnchored_.load();
    const uint32_t gapWait = std::max(repairWait, static_cast<uint32_t>(reorderWaitMs_.load()));
    const bool arrival = isArrivalOrder(now);
    // What is held behind a gap takes the receive share of the pool; with an
    // eighth of it left the oldest gap is given up rather than waited for:
    // waiting on would refuse what arrives next, its repairs too, and every
    // refused packet is one more gap that waits. What is left is the pool's
    // free chunks when fewer: the NACK history is not bound to its reserve
    // and may take the share's chunks while a stream sends fast.
    const int shareLeft = receiveInputLimit_ - receivedHeld_.load(std::memory_order_relaxed);
    bool crowded = std::min(shareLeft, pool_->getFreeCount()) <= receiveInputLimit_ / 8;
    bool mayDeliver = true;
    bool delivered = false;
    for (int i = 0; i < rxWork_->getCount();) {
        PacketWrapperRX* entry = rxWork_->at(i);
        if (isFamily(entry->type_, Packet::TYPE_RTP)) {
            if (!mayDeliver) {
                ++i;
                continue;
            }
            if (!arrival && entry->ssrc_ == point.ssrc &&
                entry->rtpExtSeqNum_ > point.firstExpectedExtSn) {
                if (fec_ && fec_->recover(point.firstExpectedExtSn, entry->rtpExtSeqNum_ - 1,
                                          entry->ssrc_, i, lastRecorded, recordCount) > 0) {
                    continue;  // rebuilt packets now stand before this one
                }
                const bool waits = now - point.lastDeliveryMs < gapWait ||
                                   (playout && now - point.lastDeliveryMs < kPlayoutHoldMaxMs &&
                                    holdsForPlayout(entry, now));
                if (waits && !crowded) {
                    mayDeliver = false;
                    ++i;
                    continue;
                }
                // One gap a pass: those behind it wait as before.
                if (waits) crowded = false;
            }
            if (entry->protected_) {
                if (fec_ && fec_->getReceiveLayer() == FECHandler::LAYER_WIRE)
                    fec_->storeReceived(entry);
                if (!decryptRtp(entry)) {
                    rxWork_->remove(entry, i);
                    continue;
                }
            }
            if (!(arrival ? checkArrival(entry) : checkConsistency(entry))) {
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
        handOverForDelivery(entry);
        delivered = true;
    }
    return delivered;
}

void RtpSession::setPlayoutAnchor(uint32_t wallMs, uint32_t rtpTime) {
    playoutAnchor_.store(static_cast<uint64_t>(wallMs) << 32 | rtpTime);
    playoutAnchored_.store(true);
}

bool RtpSession::holdsForPlayout(const PacketWrapperRX* entry, uint32_t now) const {
    // As long as reordered packets have lately come after the packet before
    // them: past the playout time a frame that completes is shown late, one
    // given up costs the pictures up to the next key frame.
    const uint32_t reordering = sequence_->nacks.windowMs();
    if (now - deliveryPoint_->lastDeliveryMs < reordering) return true;
    const int rate = getInputClockRate(entry->rtp_.payloadType);
    if (rate <= 0) return false;
    // And as long as a packet sent before this one may still come, as the
    // stream's transit spreads, and at least the reorder wait from this
    // packet's own arrival (when the gap showed): on a network that reorders
    // (or whose delay stepped up since the anchor was taken) the anchor alone
    // gives packets up that come a little later, and each costs the pictures
    // up to the next key frame.
    const auto arrivedMs = static_cast<uint32_t>(entry->queuedAt_);
    const uint32_t transitWait =
        std::max(sequence_->transit.waitAfter(entry->rtp_.timestamp, arrivedMs, rate),
                 static_cast<uint32_t>(std::max(0, reorderWaitMs_.load())));
    if (now - arrivedMs < transitWait) return true;
    const uint64_t anchor = playoutAnchor_.load();
    const auto wallMs = static_cast<uint32_t>(anchor >> 32);
    const auto rtpTime = static_cast<uint32_t>(anchor);
    const uint32_t sinceAnchor = entry->rtp_.timestamp - rtpTime;
    const uint64_t sinceAnchorMs = uint64_t{sinceAnchor} * 1000u / static_cast<uint32_t>(rate);
    if (sinceAnchorMs > static_cast<uint64_t>(INT32_MAX)) return false;  // before the anchor
    // Its playout time less the time to decode; and while packets taken for
    // lost have mostly come after all, on for as long as reordered packets
    // have lately come late (at most the reorder wait again): a frame that
    // completes that late is shown late, one given up costs the pictures up
    // to the next key frame.
    const auto holdMs = static_cast<uint32_t>(std::max(0, reorderWaitMs_.load()));
    const uint32_t lateHoldMs =
        sequence_->nacks.lateMostlyArrive() ? std::min(holdMs, reordering) : 0;
    const uint32_t deadline = wallMs + static_cast<uint32_t>(sinceAnchorMs) + holdMs + lateHoldMs;
    const auto left = static_cast<int32_t>(deadline - now);
    return left > 0 && left < kPlayoutHoldMaxMs;
}

bool RtpSession::decryptRtp(PacketWrapperRX* entry) {
    int length = entry->length_;
    const int result = srtp_->unprotectRtp(entry->buffer_, &length, entry->capacity_);
    if (result == SrtpProcessor::CRYPTO_RES_OK) {
        entry->length_ = length;
        entry->protected_ = false;
        // The header was decoded on arrival and SRTP leaves it as it was;
        // only the padding count sat in the encrypted part.
        entry->rtp_.readPaddingCount(entry->buffer_, entry->length_);
        return true;
    }
    noteUnprotectFailure(result, entry->rtp_.sequenceNumber);
    return false;
}

// Brings the delivery point in step with an RTP entry that is about to be
// delivered: false when the entry is late (behind the delivery point) and
// must be dropped.
bool RtpSession::checkConsistency(PacketWrapperRX* entry) {
    RtpDeliveryPoint& point = *deliveryPoint_;
    const auto distance = static_cast<int32_t>(static_cast<uint32_t>(entry->rtpExtSeqNum_) -
                                               static_cast<uint32_t>(point.firstExpectedExtSn));
    const auto countDelivered = [&]() {
        ++stats_->rxRtpPacketsCountAfterNack;
        stats_->rxRtpBytesCountAfterNack += entry->length_;
    };
    const auto high = [](uint64_t extSn) { return static_cast<unsigned>(extSn >> 16); };
    const auto low = [](uint64_t extSn) { return static_cast<unsigned>(extSn & 0xFFFF); };
    if (entry->ssrc_ != point.ssrc || std::llabs(int64_t{distance}) > kMaxMisorder - 1) {
        logger_->warn(
            "%s: SSRC change or extended seqNum inconsistence detected. Resynching. "
            "appFirstExpectedExtSn_=%u:%u, pw->rtpExtSeqNum_=%u:%u",
            describe().c_str(), high(point.firstExpectedExtSn), low(point.firstExpectedExtSn),
            high(entry->rtpExtSeqNum_), low(entry->rtpExtSeqNum_));
        point.restart(entry->ssrc_, entry->rtpExtSeqNum_, static_cast<uint32_t>(entry->queuedAt_));
        countDelivered();
        return true;
    }
    if (entry->rtpExtSeqNum_ < point.firstExpectedExtSn) {
        // Late, not lost: the gap that passed it counted it lost after
        // repair, and it did arrive (a second copy changes nothing).
        const uint64_t extSn = entry->rtpExtSeqNum_;
        if (point.delivered.covers(extSn) && !point.delivered.isMarked(extSn) &&
            !point.delivered.precedesStart(extSn) && stats_->rxRtpPacketsLostCountAfterNack > 0) {
            stats_->rxRtpPacketsLostCountAfterNack += -1;
        }
        point.delivered.mark(extSn);
        noteLateDropped(entry);
        return false;
    }
    countDelivered();
    // The packets skipped to get here were given up.
    const uint64_t gap = entry->rtpExtSeqNum_ - point.firstExpectedExtSn;
    if (gap <= static_cast<uint64_t>(kMaxMisorder - 1)) {
        stats_->rxRtpPacketsLostCountAfterNack += static_cast<int32_t>(gap);
    }
    point.passed(entry->rtpExtSeqNum_, static_cast<uint32_t>(entry->queuedAt_));
    return true;
}

// In arrival order a packet at or above the delivery point, of another
// stream or far off goes the way of sequence order; one behind it goes on
// once while the arrival window still covers it, and takes back the loss
// counted when a later packet passed it (none for a packet that the
// stream's first delivered one overtook).
bool RtpSession::checkArrival(PacketWrapperRX* entry) {
    RtpDeliveryPoint& point = *deliveryPoint_;
    const uint64_t extSn = entry->rtpExtSeqNum_;
    const auto behind = static_cast<int32_t>(static_cast<uint32_t>(point.firstExpectedExtSn) -
                                             static_cast<uint32_t>(extSn));
    if (entry->ssrc_ != point.ssrc || extSn >= point.firstExpectedExtSn ||
        behind > kMaxMisorder - 1) {
        return checkConsistency(entry);
    }
    if (!point.delivered.covers(extSn) || point.delivered.isMarked(extSn)) {
        noteLateDropped(entry);
        return false;
    }
    point.delivered.mark(extSn);
    ++stats_->rxRtpLateDeliveredCount;
    ++stats_->rxRtpPacketsCountAfterNack;
    stats_->rxRtpBytesCountAfterNack += entry->length_;
    if (!point.delivered.precedesStart(extSn)) stats_->rxRtpPacketsLostCountAfterNack += -1;
    return true;
}

void RtpSession::noteLateDropped(const PacketWrapperRX* entry) {
    const RtpDeliveryPoint& point = *deliveryPoint_;
    const auto high = [](uint64_t extSn) { return static_cast<unsigned>(extSn >> 16); };
    const auto low = [](uint64_t extSn) { return static_cast<unsigned>(extSn & 0xFFFF); };
    const int count = ++stats_->rxRtpOooPacketsCountRejected;
    stats_->rxRtpOooBytesCountRejected += entry->length_;
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->warn(
            "%s: Discarding out-of-order packet, appFirstExpectedExtSn_=%u:%u, "
            "pw->rtpExtSeqNum_=%u:%u.",
            describe().c_str(), high(point.firstExpectedExtSn), low(point.firstExpectedExtSn),
            high(entry->rtpExtSeqNum_), low(entry->rtpExtSeqNum_));
    } else if (logger_->isEnabledFor(UniLogger::LEVEL_WARN) && logNow(count, kLogEvery)) {
        logger_->warn(
            "%s: Discarding out-of-order packet, appFirstExpectedExtSn_=%u:%u, "
            "pw->rtpExtSeqNum_=%u:%u. Will log again after 100 discards.",
            describe().c_str(), high(point.firstExpectedExtSn), low(point.firstExpectedExtSn),
            high(entry->rtpExtSeqNum_), low(entry->rtpExtSeqNum_));
    }
}

// FEC packets too far behind the delivery point can repair nothing more.
void RtpSession::dropStaleFec() {
    const auto point = static_cast<uint32_t>(deliveryPoint_->firstExpectedExtSn);
    for (int i = 0; i < fecQueue_->getCount();) {
        PacketWrapperRX* entry = fecQueue_->at(i);
        const auto behind =
            static_cast<int32_t>(point - static_cast<uint32_t>(entry->rtpExtSeqNum_));
        if (behind >= kFecKeepBehind) {
            fecQueue_->remove(entry, i);
        } else {
            ++i;
        }
    }
}

// --- the queues as the FEC handler reaches them (receive work) --------------------

int RtpSession::receiveWorkCount() const {
    return rxWork_->getCount();
}

const PacketWrapperRX* RtpSession::receiveWorkAt(int index) const {
    return rxWork_->at(index);
}

void RtpSession::insertReceiveWork(PacketWrapperRX* entry, int index) {
    rxWork_->attach(entry, index);
}

int RtpSession::fecQueueCount() const {
    return fecQueue_->getCount();
}

PacketWrapperRX* RtpSession::fecQueueAt(int index) const {
    return fecQueue_->at(index);
}

void RtpSession::dropFecEntry(PacketWrapperRX* entry, int index) {
    fecQueue_->remove(entry, index);
}

PacketWrapperRX* RtpSession::takeFecEntry(int index) {
    return fecQueue_->detachAt(index);
}
