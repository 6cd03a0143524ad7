// RTCP that the session builds itself: the one-second tick with its periodic
// sender and receiver reports, the final report with BYE, the feedback prefix
// and the feedback requests (TMMBR, FIR, PLI, receiver reports with blocks).

#include <algorithm>
#include <cstdint>

#include "base/logging/UniLogger.h"
#include "base/time/UniClock.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/packet/PacketRtcpBYE.h"
#include "rtp/packet/PacketRtcpFB_FIR.h"
#include "rtp/packet/PacketRtcpFB_PLI.h"
#include "rtp/packet/PacketRtcpFB_TMMBR.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSDES.h"
#include "rtp/packet/PacketRtcpSR.h"
#include "rtp/packet/RtcpReportBlock.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/detail/RtpFastUpdateKinds.h"
#include "rtp/session/detail/RtpSequenceState.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/shared/RtpStats.h"

using rtp_session_detail::kFastUpdateFir;
using rtp_session_detail::kFastUpdatePli;

namespace {

constexpr int kTmmbrRepeats = 5;
constexpr int kFirRepeats = 5;
// The largest round trip a report block can give, in 1/65536 s, before the
// 32-bit difference is taken for one that went backwards.
constexpr uint32_t kMaxRoundTripUnits = 0x7FFEFFFFu;
// Report-block times count in 1/65536 seconds.
constexpr uint32_t kNtpShortUnitsPerSecond = 65536u;

// The middle 32 bits of a 64-bit NTP timestamp, as report blocks carry it.
uint32_t ntpMiddle(uint64_t ntp) {
    return static_cast<uint32_t>(ntp >> 16);
}

}  // namespace

// --- tick --------------------------------------------------------------------

void RtpSession::updateLossPercentages() {
    RtpStats last;
    {
        std::lock_guard<UniMutex> guard(snapshotMutex_);
        last = *lastSecond_;
    }
    // What can no longer come: a gap counts once its retransmission time is
    // over, so that a packet that came late is lost in no second. A second
    // in which late packets took back more than was lost is a second
    // without loss.
    const double lost = std::max(0.0, static_cast<double>(sequence_->settledLastSecond));
    const double received = last.rxRtpPacketsCount;
    stats_->rxRtpPacketsLostPercentage =
        lost + received != 0 ? lost * 100.0 / (received + lost) : 0.0;
    stats_->rxRtpPacketsLostNetPercentage = 0.0;

    const double lostAfterNack =
        std::max(0.0, static_cast<double>(last.rxRtpPacketsLostCountAfterNack));
    const double sum = last.rxRtpPacketsCountAfterNack + lostAfterNack;
    if (sum > 0) {
        stats_->rxRtpPacketsLostPercentageAfterNack = lostAfterNack * 100.0 / sum;
        const double notExplained =
            std::max(lostAfterNack - static_cast<double>(last.rxRtpPacketsNotSentCount), 0.0);
        stats_->rxRtpPacketsLostNetPercentageAfterNack = notExplained * 100.0 / sum;
    } else {
        stats_->rxRtpPacketsLostPercentageAfterNack = 0.0;
    }
}

void RtpSession::onTimer() {
    const uint32_t now = nowMs();
    const uint32_t elapsed = now - lastTickMs_.exchange(now);
    if (elapsed != 0) updateLossPercentages();
    serviceEarlyHold(now);
    const RtpStats snapshot(*stats_);
    RtpSequenceState& seq = *sequence_;
    const int32_t settled = seq.settledLost.load();
    seq.settledLastSecond = settled - seq.settledAtTick;
    seq.settledAtTick = settled;
    {
        std::lock_guard<UniMutex> guard(snapshotMutex_);
        *lastSecond_ = RtpStats::difference(*tickSnapshot_, snapshot);
        *tickSnapshot_ = snapshot;
    }
    sendReports(snapshot, now, false);
}

// --- report building ---------------------------------------------------------

void RtpSession::addReportBlock(PacketRtcpRR& report, const RtpStats& snapshot, uint32_t now) {
    if (snapshot.rxRtpPacketsCount == 0) return;
    RtpStats interval;
    {
        std::lock_guard<UniMutex> guard(snapshotMutex_);
        interval = RtpStats::difference(*reportSnapshot_, snapshot);
        *reportSnapshot_ = snapshot;
    }
    const int64_t expected = static_cast<int64_t>(interval.rxRtpPacketsCountAfterNack) +
                             interval.rxRtpPacketsLostCountAfterNack;
    const int64_t lost =
        std::min<int64_t>(static_cast<int64_t>(interval.rxRtpPacketsLostCountAfterNack) +
                              interval.rxFecPacketsRecoveredCount,
                          expected);
    // A whole interval lost is 256/256, which the 8-bit field holds as 255.
    int64_t fraction = expected > 0 && lost > 0 ? lost * 256 / expected : 0;
    fraction = std::clamp<int64_t>(fraction, 0, 255);

    RtcpReportBlock block;
    block.setSsrc(getRemoteSsrc());
    block.setFractionLost(static_cast<uint8_t>(fraction));
    // The network side's count: the statistics' own may hold a number back
    // while it can still come late.
    block.setCumulativeLost(sequence_->networkLost.load());
    block.setExtHighestSeqNum(sequence_->highestExtSeqNum.load());
    block.setJitter(
        static_cast<uint32_t>(std::clamp(snapshot.rxRtpJitter.get(), 0.0, double{UINT32_MAX})));
    block.setLastSr(ntpMiddle(lastSrNtp_.load()));
    const uint32_t arrival = lastSrArrivalMs_.load();
    uint32_t delay = 0;
    if (arrival != 0) {
        // In units of 1/65536 s; the product is taken wide, the result cut to 32 bits.
        delay = static_cast<uint32_t>(static_cast<uint64_t>(now - arrival) *
                                      kNtpShortUnitsPerSecond / 1000u);
    }
    block.setDelaySinceLastSr(delay);
    report.addReportBlock(block);
}

int RtpSession::appendSdes(unsigned char* buffer, int capacity) const {
    if (capacity <= 0) return 0;
    PacketRtcpSDES sdes(buffer, capacity);
    SdesChunk chunk;
    chunk.setSsrc(localSsrc_);
    chunk.addItem(SdesChunk::CNAME, getCname());
    chunk.addItem(SdesChunk::END, "");
    if (!sdes.addChunk(chunk)) return 0;
    const int written = sdes.encode();
    return written > 0 ? written : 0;
}

int RtpSession::appendBye(unsigned char* buffer, int capacity) const {
    if (capacity <= 0) return 0;
    PacketRtcpBYE bye(buffer, capacity);
    bye.addSsrc(localSsrc_);
    bye.setReason(kByeReason);
    const int written = bye.encode();
    return written > 0 ? written : 0;
}

int RtpSession::buildReport(unsigned char* buffer, int capacity, bool sender, bool withBlock,
                            const RtpStats& snapshot, uint32_t now) {
    int written = 0;
    if (sender) {
        PacketRtcpSR sr(buffer, capacity);
        sr.setSsrc(localSsrc_);
        sr.setNtpTimestamp(UniClock::getNtpTime());
        const int rate = snapshot.txRtpClockRate;
        uint32_t rtpTimestamp = 0;
        if (rate > 0) {
            // Extrapolated from the last packet sent; wide so long pauses do not overflow.
            const uint32_t since = now - static_cast<uint32_t>(snapshot.txLastSendTimeMs.get());
            rtpTimestamp = snapshot.txLastSentTimestamp.get() +
                           static_cast<uint32_t>(static_cast<uint64_t>(rate) * since / 1000u);
        }
        sr.setRtpTimestamp(rtpTimestamp);
        sr.setSenderPacketCount(static_cast<uint32_t>(snapshot.txRtpPacketsCount.get()));
        sr.setSenderOctetCount(static_cast<uint32_t>(snapshot.txRtpBytesPayloadCount.get()));
        if (withBlock) addReportBlock(sr, snapshot, now);
        written = sr.encode();
    } else {
        PacketRtcpRR rr(buffer, capacity);
        rr.setSsrc(localSsrc_);
        if (withBlock) addReportBlock(rr, snapshot, now);
        written = rr.encode();
    }
    if (written <= 0) return 0;
    const int sdes = appendSdes(buffer + written, capacity - written);
    if (sdes == 0) return 0;
    return written + sdes;
}

// The periodic (withBye false) or final report. With one RTCP address for
// both directions a single SR with the report block serves; otherwise an RR
// with the block goes to the source address and an SR to the destination.
void RtpSession::sendReports(const RtpStats& snapshot, uint32_t now, bool withBye) {
    if (kind_ != KIND_SOCKET) return;
    DSocketAddr destination;
    DSocketAddr source;
    const bool hasDestination = lookUpReportAddress(DIR_DST, destination);
    const bool hasSource = lookUpReportAddress(DIR_SRC, source);
    const bool sentMedia = snapshot.txRtpPacketsCount > 0;

    const auto send = [&](bool sender, bool withBlock, int direction) {
        unsigned char buffer[kCompoundCapacity];
        int length = buildReport(buffer, kCompoundCapacity, sender, withBlock, snapshot, now);
        if (length > 0 && withBye) {
            const int bye = appendBye(buffer + length, kCompoundCapacity - length);
            length = bye > 0 ? length + bye : 0;
        }
        if (length <= 0) {
            logger_->error(sender ? "Failed to prepare RTCP compound packet (SR)."
                                  : "Failed to prepare RTCP compound packet (RR).");
            return;
        }
        bool isProtected = false;
        writeRtcp(Packet::TYPE_RTCP, buffer, length, kCompoundCapacity, direction, now,
                  isProtected);
    };

    if (hasDestination && hasSource && destination.equals(source) && sentMedia) {
        send(true, true, DIR_DST);
        return;
    }
    if (hasSource) send(false, true, DIR_SRC);
    if (hasDestination && sentMedia) send(true, false, DIR_DST);
}

// --- feedback ----------------------------------------------------------------

int RtpSession::buildFeedbackPrefix(unsigned char* buffer, int capacity,
                                    const unsigned char* blocks, int blocksLength) {
    const bool reduced = isReducedSize();
    const bool withBlocks = blocks != nullptr && blocksLength > 0;
    // RFC 5506: under reduced size a feedback packet may travel alone, but
    // SRTCP needs the compound to start with a report.
    if (reduced && !withBlocks && !isSrtcpOnTx()) return 0;
    PacketRtcpRR rr(buffer, capacity);
    rr.setSsrc(localSsrc_);
    for (int offset = 0; withBlocks && offset + RtcpReportBlock::SIZE <= blocksLength;
         offset += RtcpReportBlock::SIZE) {
        RtcpReportBlock block;
        if (block.decode(blocks + offset, blocksLength - offset) < 0) break;
        if (!rr.addReportBlock(block)) break;
    }
    int written = rr.encode();
    if (written <= 0) return 0;
    if (!reduced) {
        const int sdes = appendSdes(buffer + written, capacity - written);
        if (sdes == 0) return 0;
        written += sdes;
    }
    return written;
}

void RtpSession::writeFeedback(uint32_t type, unsigned char* buffer, int length, int times,
                               int direction, bool& anyWhole, uint32_t now) {
    bool isProtected = false;
    for (int i = 0; i < times; ++i) {
        // The bytes protected by the first write go out again as they are.
        const int result =
            writeRtcp(type, buffer, length, kCompoundCapacity, direction, now, isProtected);
        if (result == length) anyWhole = true;
    }
}

bool RtpSession::sendTmmbr(uint32_t bitrate, int overhead) {
    unsigned char buffer[kCompoundCapacity];
    const int prefix = buildFeedbackPrefix(buffer, kCompoundCapacity, nullptr, 0);
    PacketRtcpFB_TMMBR tmmbr(buffer + prefix, kCompoundCapacity - prefix);
    tmmbr.setPacketSenderSsrc(localSsrc_);
    tmmbr.setMediaSourceSsrc(getRemoteSsrc());
    if (!tmmbr.addEntry(getRemoteSsrc(), bitrate, overhead)) return false;
    const int written = tmmbr.encode();
    if (written <= 0) return false;
    stats_->txRtcpLastRequestChangeBitrate = bitrate;
    bool anyWhole = false;
    writeFeedback(Packet::TYPE_RTCP_FB_TMMBR, buffer, prefix + written, kTmmbrRepeats, DIR_SRC,
                  anyWhole, nowMs());
    return anyWhole;
}

bool RtpSession::sendFastUpdate(int kind) {
    if (kind == 0) return false;
    unsigned char buffer[kCompoundCapacity];
    int length = buildFeedbackPrefix(buffer, kCompoundCapacity, nullptr, 0);
    if (kind == kFastUpdateFir) {
        PacketRtcpFB_FIR fir(buffer + length, kCompoundCapacity - length);
        fir.setPacketSenderSsrc(localSsrc_);
        fir.setMediaSourceSsrc(getRemoteSsrc());
        fir.addEntry(getRemoteSsrc(), static_cast<uint8_t>(firSequenceCounter_.fetch_add(1)));
        const int written = fir.encode();
        if (written <= 0) return false;
        length += written;
    } else if (kind == kFastUpdatePli) {
        PacketRtcpFB_PLI pli(buffer + length, kCompoundCapacity - length);
        pli.setPacketSenderSsrc(localSsrc_);
        pli.setMediaSourceSsrc(getRemoteSsrc());
        const int written = pli.encode();
        if (written <= 0) return false;
        length += written;
    }
    if (length <= 0) return false;
    bool anyWhole = false;
    writeFeedback(Packet::TYPE_RTCP_FB_FIR, buffer, length,
                  kind == kFastUpdateFir ? kFirRepeats : 1, DIR_SRC, anyWhole, nowMs());
    return anyWhole;
}

int RtpSession::sendReceiverReport(const unsigned char* blocks, int length) {
    unsigned char buffer[kCompoundCapacity];
    int written = buildFeedbackPrefix(buffer, kCompoundCapacity, blocks, length);
    if (written <= 0) return ERROR_UNKNOWN_ERROR;
    bool isProtected = false;
    const int result = writeRtcp(Packet::TYPE_RTCP, buffer, written, kCompoundCapacity, DIR_ANY,
                                 nowMs(), isProtected);
    if (result == written) return ERROR_NO_ERROR;
    return result < 0 ? result : ERROR_UNKNOWN_ERROR;
}

// --- received reports --------------------------------------------------------

// The report blocks of received SRs and RRs about our stream give the loss
// the peer sees and, with a last-SR time, the round trip (RFC 3550 6.4.1);
// an SR's own time is kept for the blocks we send. The entries stay queued.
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
            // A block without a last SR (0) gives no round trip.
            if (block.getLastSr() == 0) continue;
            const uint32_t arrival = ntpMiddle(UniClock::getNtpTime());
            const uint32_t rtt =
                (arrival - block.getLastSr() - block.getDelaySinceLastSr()) * 1000u;
            if (rtt <= kMaxRoundTripUnits) {
                roundTripMs_.store(static_cast<int>(rtt / kNtpShortUnitsPerSecond));
                stats_->roundtripMs = roundTripMs_.load();
            }
        }
        if (sender) {
            lastSrNtp_.store(sr.getNtpTimestamp());
            lastSrArrivalMs_.store(static_cast<uint32_t>(entry->queuedAt_));
        }
    }
}
