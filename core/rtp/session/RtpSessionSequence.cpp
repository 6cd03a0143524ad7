// Sequence tracking and NACK, in the receive work. Each RTP packet taken in
// is numbered on the network side (extended sequence number, RFC 3550
// appendix A.1): in order, a loss (which is NACKed, or reported to the FEC
// peer, while a retransmission can still make the gap wait), a jump, or a
// packet that arrived out of order. The packet is counted and the
// interarrival jitter updated. The other direction is here too: NACKs from
// the peer mark the packets they name for retransmission.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/logging/UniLogger.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/detail/RtpSequenceState.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpStats.h"

using rtp_session_detail::kLogEvery;
using rtp_session_detail::kLogEveryRare;
using rtp_session_detail::logNow;

namespace {

constexpr uint32_t kSeqModulo = RtpSequenceState::kSeqModulo;
// The jitter estimate moves by 1/16 of each new difference (RFC 3550 6.4.1).
constexpr double kJitterGain = 1.0 / 16.0;
// A NACK item names its PID and, in a 16-bit mask, the 16 numbers after it.
constexpr int kNackMaskBits = 16;
// Each NACK compound is written this many times.
constexpr int kNackWrites = 2;

}  // namespace

// --- tracking ----------------------------------------------------------------

void RtpSession::trackSequence(PacketWrapperRX* entry, uint32_t now) {
    RtpSequenceState& seq = *sequence_;
    const RtpHeader& header = entry->rtp_;
    const uint32_t ssrc = header.ssrc;
    const uint16_t sn = header.sequenceNumber;
    entry->ssrc_ = ssrc;

    auto newStream = [&]() {
        remoteSsrc_.store(ssrc);
        seq.restart(sn);
    };
    if (stats_->rxRtpPacketsCount == 0) {
        logger_->info("%s: Start receiving stream with SSRC=%08x.", describe().c_str(), ssrc);
        deliveryPoint_->ssrc = ssrc;
        deliveryPoint_->firstExpectedExtSn = sn;
        deliveryPoint_->lastDeliveryMs = now;
        newStream();
    } else if (ssrc != remoteSsrc_.load()) {
        logger_->warn(
            "%s: SSRC change detected while expecting ext-SN=%llu:%hu. Old SSRC=%08x, "
            "new SSRC=%08x. Restarting SN at %hu.",
            describe().c_str(), static_cast<unsigned long long>(seq.cycles / kSeqModulo),
            seq.expected, remoteSsrc_.load(), ssrc, sn);
        newStream();
    }

    entry->rtpExtSeqNum_ = seq.extend(sn);
    const int delta = seq.deltaOf(sn);
    bool wrapped = false;
    const auto noteWrap = [&]() {
        seq.cycles += kSeqModulo;
        entry->rtpExtSeqNum_ += kSeqModulo;
        wrapped = true;
    };
    bool outOfOrder = false;
    if (delta >= 1 && delta < RtpSequenceState::kJumpDelta) {
        noteLoss(delta, sn);
        if (sn < seq.expected) noteWrap();
        scheduleMissing(entry->rtpExtSeqNum_ - static_cast<uint64_t>(delta), delta, now);
    } else if (delta >= RtpSequenceState::kJumpDelta && delta < RtpSequenceState::kBehindDelta) {
        const bool rollOver = sn < seq.expected;
        if (rollOver) noteWrap();
        ++stats_->rxRtpSeqnResyncs;
        logger_->warn("%s: Unexpected sequence number %s, delta=%d, last SN=%u current SN=%hu.",
                      describe().c_str(), rollOver ? "roll-over" : "change", delta,
                      static_cast<unsigned>(static_cast<uint16_t>(seq.expected - 1)), sn);
    } else if (delta >= RtpSequenceState::kBehindDelta) {
        outOfOrder = true;
        noteOutOfOrder(entry, sn);
    }

    const bool firstPacket = stats_->rxRtpPacketsCount == 0;
    ++stats_->rxRtpPacketsCount;
    stats_->rxRtpBytesCount += entry->length_;
    const int payloadLength = header.payloadLength(entry->length_);
    if (payloadLength > 0) stats_->rxRtpBytesPayloadCount += payloadLength;

    if (!outOfOrder) {
        seq.received.markNewest(entry->rtpExtSeqNum_);
        if (sn >= seq.expected) {
            seq.highestExtSeqNum.store(static_cast<uint32_t>(seq.cycles) + sn);
        }
        // Numbers that wrapped without being noted above (a jump across 0).
        if (!wrapped && static_cast<uint16_t>(sn + 1) < seq.expected) seq.cycles += kSeqModulo;
        seq.expected = static_cast<uint16_t>(sn + 1);
    }

    if (!firstPacket) updateJitter(entry);
    seq.transit.onArrival(header.timestamp, static_cast<uint32_t>(entry->queuedAt_),
                          getInputClockRate(header.payloadType));
    stats_->rxPreviousTimestamp = header.timestamp;
    stats_->rxPreviousArrivalMs = entry->queuedAt_;
}

void RtpSession::noteLoss(int delta, uint16_t sn) {
    RtpSequenceState& seq = *sequence_;
    if (!logger_->isEnabledFor(UniLogger::LEVEL_WARN)) return;
    const uint16_t lastSn = static_cast<uint16_t>(seq.expected - 1);
    const int totalLost = seq.networkLost.load() + delta;
    if (delta < RtpSequenceState::kSmallLoss) {
        ++seq.smallLossEvents;
        if (logNow(seq.smallLossEvents, kLogEvery)) {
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

// A packet up to kJumpDelta - 1 behind the expected number. Expected stays.
void RtpSession::noteOutOfOrder(PacketWrapperRX* entry, uint16_t sn) {
    const RtpSequenceState& seq = *sequence_;
    if (seq.isBehindWrap(sn)) {
        logger_->debug(
            "%s: out-of-order packet, removing wrap around, Ext SN: %llu Expected "
            "SN: %d packet SN: %d Base: %llu",
            describe().c_str(), static_cast<unsigned long long>(entry->rtpExtSeqNum_), seq.expected,
            sn, static_cast<unsigned long long>(seq.cycles));
        // Before the first wrap there is no earlier cycle: the packet is
        // older than the stream's first one and ends behind the delivery
        // point.
        entry->rtpExtSeqNum_ =
            entry->rtpExtSeqNum_ >= kSeqModulo ? entry->rtpExtSeqNum_ - kSeqModulo : 0;
    }
    // A packet that fills a gap arrived after all: a gap counts lost only
    // once its reordering window has passed (settleGap; in the statistics
    // once its retransmission time has too), and a packet that fills it
    // later takes that back. One from before the stream's first
    // packet was never counted, a second copy neither. A number whose window
    // passed is lost or not as its copies show (RtpRequestedNumbers).
    const uint64_t extSn = entry->rtpExtSeqNum_;
    RtpReceivedWindow& received = sequence_->received;
    const bool fillsGap =
        !received.precedesStart(extSn) && (!received.covers(extSn) || !received.isMarked(extSn));
    const auto arrivedMs = static_cast<uint32_t>(entry->queuedAt_);
    RtpNackSchedule& nacks = sequence_->nacks;
    const RtpRequestedNumbers::Arrival arrival =
        sequence_->requested.arrive(extSn, arrivedMs, nacks.isReordering(arrivedMs));
    if (!arrival.requested) {
        // Still waiting in a gap seen on a stream that reorders: never
        // counted lost. Otherwise it was counted, when its gap was seen or
        // settled.
        if (fillsGap && nacks.onFilled(extSn, arrivedMs) != RtpNackSchedule::Filled::WAITING) {
            takeBackLoss(extSn);
        }
    } else {
        if (arrival.lostDelta < 0) takeBackLoss(extSn);
        if (arrival.lostDelta < 0 || arrival.firstCopy) nacks.onArrivedLate();
        // Copies that turn out to be repairs only: lost after all, in the
        // statistics once the retransmission time of its gap is over.
        if (arrival.lostDelta > 0) countLoss(extSn, 1, arrival.gapSeenMs, arrivedMs, true);
        if (arrival.needless) nacks.onNeedlessNack();
        if (arrival.repaired) nacks.onRepaired();
    }
    received.mark(extSn);
    const int count = ++stats_->rxRtpOooPacketsCount;
    stats_->rxRtpOooBytesCount += entry->length_;
    if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
        const uint64_t expectedExt = seq.extend(seq.expected);
        logger_->warn(
            "%s: Received out-of-order packet, expected ext-SN=%u:%hu current "
            "ext-SN=%u:%hu. Will log again after 100 out-of-order packets.",
            describe().c_str(), static_cast<unsigned>(expectedExt >> 16),
            static_cast<uint16_t>(expectedExt), static_cast<unsigned>(entry->rtpExtSeqNum_ >> 16),
            static_cast<uint16_t>(entry->rtpExtSeqNum_));
    }
}

void RtpSession::releaseLoss(int cumulative, int settled) {
    if (cumulative > 0) stats_->rxRtpPacketsLostCount += cumulative;
    if (settled > 0) sequence_->settledLost.fetch_add(settled);
}

void RtpSession::countLoss(uint64_t firstExtSn, int count, uint32_t seenMs, uint32_t now,
                           bool held) {
    RtpSequenceState& seq = *sequence_;
    seq.networkLost.fetch_add(count);
    if (!held) stats_->rxRtpPacketsLostCount += count;
    if (now - seenMs >= lossDelayMs()) {
        releaseLoss(held ? count : 0, count);
        return;
    }
    const auto release = [&](int cumulative, int settled) { releaseLoss(cumulative, settled); };
    for (int i = 0; i < count; ++i) {
        seq.heldLoss.hold(firstExtSn + static_cast<uint64_t>(i), seenMs, !held, release);
    }
}

void RtpSession::takeBackLoss(uint64_t extSn) {
    RtpSequenceState& seq = *sequence_;
    if (seq.networkLost.load() > 0) seq.networkLost.fetch_sub(1);
    // Held: it arrived before each second's figure counted it, and before
    // the cumulative count did too unless the stream had not reordered.
    const RtpLossLedger::Found found = seq.heldLoss.forget(extSn);
    if (found == RtpLossLedger::Found::HELD) return;
    if (stats_->rxRtpPacketsLostCount > 0) stats_->rxRtpPacketsLostCount += -1;
    if (found == RtpLossLedger::Found::NOT_HELD && seq.settledLost.load() > 0) {
        seq.settledLost.fetch_sub(1);
    }
}

uint32_t RtpSession::lossDelayMs() const {
    // The reordering window before the NACK, a round trip for its repair and
    // the wait for the repair's twin (or for a copy the window's length
    // behind it); at least the repair wait, which delivery holds a gap for.
    const uint32_t window = sequence_->nacks.windowMs();
    const auto roundTrip = static_cast<uint32_t>(std::max(0, roundTripMs_.load()));
    const uint32_t retransmission =
        window + roundTrip + std::max(window, static_cast<uint32_t>(kRepairTwinMs));
    return std::max(retransmission, static_cast<uint32_t>(kGapWaitRepairMs));
}

// Interarrival jitter (RFC 3550 section 6.4.1), in timestamp units, from the
// previous packet's timestamp and arrival.
void RtpSession::updateJitter(const PacketWrapperRX* entry) {
    const RtpHeader& header = entry->rtp_;
    const int rate = getInputClockRate(header.payloadType);
    if (rate <= 0) {
        RtpSequenceState& seq = *sequence_;
        ++seq.unknownRateEvents;
        if (logNow(seq.unknownRateEvents, kLogEveryRare)) {
            logger_->error("%s: Unknown codec sample rate for pt=%d (occurred %d times).",
                           describe().c_str(), header.payloadType, seq.unknownRateEvents);
        }
        return;
    }
    const auto arrival = static_cast<uint32_t>(entry->queuedAt_);
    const auto arrivalDelta =
        static_cast<int32_t>(arrival - static_cast<uint32_t>(stats_->rxPreviousArrivalMs.get()));
    const auto timestampDelta =
        static_cast<int32_t>(header.timestamp - stats_->rxPreviousTimestamp.get());
    const double transit = static_cast<double>(timestampDelta) -
                           static_cast<double>(arrivalDelta) * static_cast<double>(rate) / 1000.0;
    double jitter = stats_->rxRtpJitter;
    jitter += (std::abs(transit) - jitter) * kJitterGain;
    stats_->rxRtpJitter = jitter;
    const double jitterMs = std::min(jitter * 1000.0 / rate, double{INT32_MAX});
    stats_->rxRtpJitterMs = static_cast<int32_t>(jitterMs);
}

// --- NACKs we send -----------------------------------------------------------

void RtpSession::scheduleMissing(uint64_t firstExtSn, int count, uint32_t now) {
    // Kept without NACK too: the gaps that fill teach the reordering window,
    // which also bounds how long a gap is held (holdsForPlayout). On a
    // stream that reorders a gap counts lost only once its window has
    // passed (and in the statistics once its retransmission time has); on
    // one that does not, at once, as a receiver's expected less received
    // counts it.
    RtpNackSchedule& nacks = sequence_->nacks;
    const bool counted = !nacks.isReordering(now);
    if (counted) countLoss(firstExtSn, count, now, now, false);
    nacks.add(firstExtSn, count, now, counted, [&](const RtpNackSchedule::Gap& gap) {
        settleGap(gap.firstExtSn, gap.count, gap.seenMs, gap.counted, now, false);
    });
}

void RtpSession::sendDueNacks(uint32_t now) {
    RtpSequenceState& seq = *sequence_;
    seq.heldLoss.releaseDue(now, lossDelayMs(),
                            [&](int cumulative, int settled) { releaseLoss(cumulative, settled); });
    // A repair's twin may be overtaken like any packet: it is waited for as
    // long as the reordering window, and at least kRepairTwinMs.
    const uint32_t settleMs = std::max(seq.nacks.windowMs(), static_cast<uint32_t>(kRepairTwinMs));
    if (seq.requested.hasUnsettled()) {
        seq.requested.settle(now, settleMs,
                             [&](uint32_t lateMs) { seq.nacks.onLateOriginal(lateMs, now); });
    }
    if (seq.nacks.empty()) return;
    const bool asks = isNackEnabled() || (fec_ && fec_->isHelloReceived());
    seq.nacks.takeDue(now, seq.nacks.windowMs(), [&](const RtpNackSchedule::Gap& gap) {
        settleGap(gap.firstExtSn, gap.count, gap.seenMs, gap.counted, now, asks);
    });
}

void RtpSession::settleGaps() {
    sequence_->nacks.takeAll([&](const RtpNackSchedule::Gap& gap) {
        settleGap(gap.firstExtSn, gap.count, gap.seenMs, gap.counted, workTimeMs_, false);
    });
    // What is still held never arrived: the statistics and the report
    // blocks agree at the end.
    sequence_->heldLoss.releaseAll(
        [&](int cumulative, int settled) { releaseLoss(cumulative, settled); });
}

void RtpSession::settleGap(uint64_t firstExtSn, int count, uint32_t seenMs, bool counted,
                           uint32_t now, bool asks) {
    RtpSequenceState& seq = *sequence_;
    const RtpReceivedWindow& received = seq.received;
    // Runs of numbers that are still missing: each counts lost now (unless
    // it did when the gap was seen), and is watched (NACKed when asks) for a
    // copy that comes later.
    uint64_t runFirst = 0;
    int runLength = 0;
    for (int i = 0; i <= count; ++i) {
        const uint64_t extSn = firstExtSn + static_cast<uint64_t>(i);
        const bool missing = i < count && (!received.covers(extSn) || !received.isMarked(extSn));
        if (missing) {
            if (runLength == 0) runFirst = extSn;
            ++runLength;
            continue;
        }
        if (runLength > 0) {
            // The statistics count it once it can no longer come in time.
            if (!counted) countLoss(runFirst, runLength, seenMs, now, true);
            seq.nacks.onSettledMissing(runLength);
            for (int k = 0; k < runLength; ++k) seq.requested.request(runFirst + k, seenMs, asks);
            // A number the window no longer covers is too old to be repaired
            // in time.
            if (asks && received.covers(runFirst)) {
                requestMissing(static_cast<uint16_t>(runFirst), runLength, now);
            }
        }
        runLength = 0;
    }
}

void RtpSession::requestMissing(uint16_t firstMissing, int count, uint32_t now) {
    // Only when a retransmission can still arrive within the gap wait.
    const auto budget =
        static_cast<int32_t>(deliveryPoint_->lastDeliveryMs - workTimeMs_ + kGapWaitRepairMs);
    if (budget < roundTripMs_.load()) return;
    // Only the last kNackSpan of a longer loss are asked for.
    const int skip = std::max(0, count - kNackSpan);
    const auto first = static_cast<uint16_t>(firstMissing + skip);
    if (isNackEnabled()) {
        unsigned char buffer[kCompoundCapacity];
        const int prefix = buildFeedbackPrefix(buffer, kCompoundCapacity, nullptr, 0);
        PacketRtcpFB_NACK nack(buffer + prefix, kCompoundCapacity - prefix);
        nack.setPacketSenderSsrc(localSsrc_);
        nack.setMediaSourceSsrc(getRemoteSsrc());
        const auto last = static_cast<uint16_t>(firstMissing + count - 1);
        nack.addRange(first, last);
        const int written = nack.encode();
        if (written <= 0) return;
        logger_->debug("%s: NACK", describe().c_str());
        int length = prefix + written;
        bool isProtected = false;
        for (int attempt = 1; attempt <= kNackWrites; ++attempt) {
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
        fec_->sendLossReport(first, count - skip);
    }
}

// --- NACKs we serve ----------------------------------------------------------

// Marks the transmit entry of RTP type with the sequence number, searching
// from position on; position moves past it, or to the end when none is
// found (the later numbers of that NACK are then not served).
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

// Serves and removes every NACK of the work queue; true when a transmit
// entry was marked (the transmit work then sends it again).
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
                for (int bit = 0; bit < kNackMaskBits; ++bit) {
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
