/*
 * Tracks sequence numbers and arrival jitter of the received stream and turns them into the loss
 * and jitter figures of an RTCP report. JbRtcpInit takes the first sequence number as the base,
 * JbRtcpUpdate runs per packet, and JbRtcpRead derives the losses from the totals and the snapshot
 * of the previous report.
 */
#include "jitterbuffer/control/DecoderTable.h"

#include <cstring>

void JbRtcpInit(RtcpStatsInst* stats, uint16_t sequenceNumber) {
    std::memset(stats, 0, sizeof(*stats));
    stats->highestSeq = sequenceNumber;
    stats->baseSeq = sequenceNumber;
}

void JbRtcpUpdate(RtcpStatsInst* stats, uint16_t sequenceNumber, uint32_t timestamp,
                  uint32_t arrivalTime) {
    stats->received += 1;
    // The signed 16-bit distance tells newer from late: from 65535 to 0 is +1, and the smaller
    // value then marks a wrap. Late packets leave highestSeq alone but still count as received.
    if (static_cast<int16_t>(static_cast<uint16_t>(sequenceNumber - stats->highestSeq)) >= 0) {
        if (sequenceNumber < stats->highestSeq) {
            stats->wrapCount = static_cast<uint16_t>(stats->wrapCount + 1);
        }
        stats->highestSeq = sequenceNumber;
    }
    const int32_t transit = static_cast<int32_t>(timestamp - arrivalTime);
    // The first packet has no earlier transit to compare with.
    if (stats->received > 1) {
        const int64_t diff = static_cast<int64_t>(stats->lastTransit) - transit;
        const int64_t d = diff < 0 ? -diff : diff;
        // Moves the jitter one sixteenth of the way to the new difference, with rounding. From 0,
        // a difference of 80 makes jitterQ4 80, which reads as 5.
        const int64_t step = ((d << 4) - static_cast<int64_t>(stats->jitterQ4) + 8) >> 4;
        stats->jitterQ4 = static_cast<uint32_t>(static_cast<int64_t>(stats->jitterQ4) + step);
    }
    stats->lastTransit = transit;
}

int JbRtcpRead(RtcpStatsInst* stats, uint16_t* fractionLost, uint32_t* cumulativeLost,
               uint32_t* extendedHighest, uint32_t* jitter, int keepInterval) {
    const uint32_t extended = (static_cast<uint32_t>(stats->wrapCount) << 16) | stats->highestSeq;
    // With base 65530 and highest 5 after one wrap, 65541 - 65530 + 1 = 12 are expected. If 10
    // came, 2 are lost and the fraction is 512 / 12 = 42.
    const uint32_t expected = extended - stats->baseSeq + 1u;
    uint32_t cumulative = 0;
    // Duplicates can push received past expected, so the test precedes the unsigned subtraction.
    if (stats->received != 0 && stats->received < expected) {
        cumulative = expected - stats->received;
        if (cumulative > 0xFFFFFFu) {
            cumulative = 0xFFFFFFu;
        }
    }
    const int64_t expectedInterval = static_cast<int64_t>(expected) - stats->expectedAtLastReport;
    const int64_t receivedInterval =
        static_cast<int64_t>(stats->received) - stats->receivedAtLastReport;
    const int64_t lostInterval = expectedInterval - receivedInterval;
    uint32_t fraction = 0;
    if (expectedInterval > 0 && lostInterval > 0 && stats->received > 0) {
        fraction = static_cast<uint32_t>((lostInterval << 8) / expectedInterval);
        // An interval in which nothing arrived gives 256, one more than the report's 8-bit field
        // holds.
        if (fraction >= 256) {
            fraction = 255;
        }
    }
    // A nonzero keepInterval only peeks: the next read still covers the same interval.
    if (keepInterval == 0) {
        stats->expectedAtLastReport = expected;
        stats->receivedAtLastReport = stats->received;
    }
    *fractionLost = static_cast<uint16_t>(fraction);
    *cumulativeLost = cumulative;
    *extendedHighest = extended;
    *jitter = stats->jitterQ4 >> 4;
    return 0;
}
