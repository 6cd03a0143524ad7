#pragma once

#include <cstdint>

#include "rtp/shared/RtpStats.h"

// A medium's statistics sample: the session's counters copied at the sample,
// with the receive and transmit figures that call statistics and the bit-rate
// control read.
struct RtpSessionStats {
    // Fifteen integers per direction, in this order.
    struct Block {
        int32_t transportProtocol = 0;
        // Byte counters of the interval copy as bit/s over the time since the
        // previous sample (all 0 on the first sample). Receive: payload, RTP,
        // FEC, NACK (+ rejected out-of-order bytes while NACK or FEC is on).
        // Transmit: payload, RTP, FEC, NACK resent + NACK request bytes.
        int32_t bitrates[4] = {0, 0, 0, 0};
        // The medium's maximum input (receive) or output (transmit), twice.
        int32_t maxBitrate = -1;
        int32_t maxBitrateAgain = -1;
        // Receive: provisional RX request, RX requests sent, fast updates
        // sent, provisional RX request by protocol. Transmit: last requested
        // TX bit rate, TX requests received, fast updates received, last
        // requested TX bit rate by protocol.
        int32_t requests[4] = {0, 0, 0, 0};
        // Requests counted by the medium minus those the session counted in
        // RTCP (bit rate, fast update), and their change since the previous
        // sample.
        int32_t differences[2] = {0, 0};
        int32_t differenceChanges[2] = {0, 0};
    };

    int64_t sampleTimeMs = 0;  // 0 before the first sample
    RtpStats cumulative;
    RtpStats interval;
    Block receive;
    Block transmit;
    int32_t direction = 0;
};
