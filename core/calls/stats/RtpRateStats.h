#pragma once

#include <cstdint>

#include "callcontrol/medium/RtpSessionStats.h"

// The rate figures of one direction of a medium's statistics sample, as the
// call statistics and the network evaluation read them. The medium keeps
// them in the fifteen integers of its receive and transmit blocks; one table
// (RtpRateStats.cpp) says which integer each figure is, so that a change of
// the block's layout has one place to follow.
struct RtpRateStats {
    // The medium's transport protocol (TlcMedium::TP_*), which says whether
    // the direction travels as SRTP.
    int32_t cryptoSuite = 0;
    int32_t curBitrate = 0;        // payload, bit/s over the last period
    int32_t curBitrateOvh = 0;     // RTP packets with their headers, bit/s
    int32_t curFecBitrateOvh = 0;  // FEC packets, bit/s
    int32_t maxBitrate = -1;
    int32_t curMaxBitrateOvh = -1;
    int32_t lastBitrateReq = 0;
    int32_t numBitrateReq = 0;
    int32_t numFastUpdateReq = 0;

    // The figures of one block.
    static RtpRateStats of(const RtpSessionStats::Block& block);
    static RtpRateStats receive(const RtpSessionStats& stats) { return of(stats.receive); }
    static RtpRateStats transmit(const RtpSessionStats& stats) { return of(stats.transmit); }

    // The secure RTP profiles: RTP/SAVP, UDP/TLS/RTP/SAVP, RTP/SAVPF and
    // UDP/TLS/RTP/SAVPF. (The field holds a transport protocol, not an SRTP
    // suite mask: read as suites these bits would miss the common ones.)
    bool isEncrypted() const { return isEncryptedTransport(cryptoSuite); }
    static bool isEncryptedTransport(int32_t transportProtocol);
};
