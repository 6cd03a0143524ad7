#pragma once

#include <atomic>
#include <cstdint>

#include "rtp/session/RtpSession.h"
#include "rtp/session/detail/RtpArrivalWindow.h"
#include "rtp/session/detail/RtpLossLedger.h"
#include "rtp/session/detail/RtpNackSchedule.h"
#include "rtp/session/detail/RtpRequestedNumbers.h"
#include "rtp/session/detail/RtpTransitSpread.h"

// The network side's numbering of the received stream (after RFC 3550
// appendix A.1): the sequence number expected next, the wraps of the 16-bit
// numbers counted so far (cycles, in steps of 65536) and the highest extended
// number seen, with the event counts that limit its log lines. Written by
// the receive work only; the highest number is read by the report builder.
struct RtpSequenceState {
    static constexpr uint32_t kSeqModulo = 65536;
    // How a sequence-number delta (SN - expected, modulo 65536) reads: from
    // 1 to kJumpDelta - 1 packets were lost; from kJumpDelta to
    // kBehindDelta - 1 the stream jumped; from kBehindDelta on the packet is
    // 65536 - delta (1 to kJumpDelta - 1) behind, i.e. out of order.
    static constexpr int kJumpDelta = RtpSession::kMaxMisorder;
    static constexpr int kBehindDelta = static_cast<int>(kSeqModulo) - kJumpDelta + 1;
    // Losses of fewer packets are "small": logged once per hundred.
    static constexpr int kSmallLoss = 4;

    uint16_t expected = 0;
    uint64_t cycles = 0;
    std::atomic<uint32_t> highestExtSeqNum{0};
    int smallLossEvents = 0;
    int unknownRateEvents = 0;
    // Which recent numbers arrived: a packet that fills a gap takes back the
    // loss counted when the gap was seen, a second copy takes back nothing.
    RtpReceivedWindow received;
    // Numbers that NACKs asked for, with the copies that came since: a
    // repair, or a late original and a NACK that was not needed.
    RtpRequestedNumbers requested;
    // Gaps waiting for the reordering window before they are NACKed.
    RtpNackSchedule nacks{RtpSession::kNackReorderMinMs, RtpSession::kNackReorderStartMs,
                          RtpSession::kReorderWindowMaxMs};
    // How the stream's transit spreads: how long a gap's packet may still
    // take (holdsForPlayout).
    RtpTransitSpread transit;
    // The loss counted on the network side, as the report blocks carry it
    // (a number counts when its gap is seen, or on a stream that reorders
    // when its window has passed, and a copy that comes later takes it
    // back); read by the report builder. The statistics' count follows it,
    // later by the numbers held in heldLoss.
    std::atomic<int32_t> networkLost{0};
    RtpLossLedger heldLoss;
    // The count each second's loss figure follows (every number held for
    // its retransmission time), with the tick's view of it: its value at
    // the last tick and the second before that tick (timer thread only).
    std::atomic<int32_t> settledLost{0};
    int32_t settledAtTick = 0;
    int32_t settledLastSecond = 0;

    // A new stream starts its numbering at sn.
    void restart(uint16_t sn) {
        cycles = 0;
        expected = sn;
        received.clear();
        requested.clear();
        nacks.clear();
        transit.clear();
    }
    int deltaOf(uint16_t sn) const { return static_cast<uint16_t>(sn - expected); }
    uint64_t extend(uint16_t sn) const { return cycles + sn; }
    // A packet behind a wrap of its own (expected near 65535, SN near 0).
    bool isBehindWrap(uint16_t sn) const { return sn >= kBehindDelta && expected < kJumpDelta; }
};

// Where delivery stands: the stream (SSRC) being delivered, the extended
// sequence number it waits for next (appFirstExpectedExtSn_ in the log
// lines), when it last moved on, and which numbers behind it were delivered
// (for delivery in arrival order). Written by the receive work only.
struct RtpDeliveryPoint {
    uint32_t ssrc = 0;
    uint64_t firstExpectedExtSn = 0;
    uint32_t lastDeliveryMs = 0;
    RtpArrivalWindow delivered;

    // Delivery moves on to the packet after extSn.
    void passed(uint64_t extSn, uint32_t atMs) {
        firstExpectedExtSn = extSn + 1;
        lastDeliveryMs = atMs;
        delivered.markNewest(extSn);
    }
    // Delivery starts again at extSn (a new stream, or a jump).
    void restart(uint32_t streamSsrc, uint64_t extSn, uint32_t atMs) {
        ssrc = streamSsrc;
        delivered.clear();
        passed(extSn, atMs);
    }
};
