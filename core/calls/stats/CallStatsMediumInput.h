#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "callcontrol/medium/RtpSessionStats.h"
#include "capability/Capability.h"
#include "net/socket/DSocketAddr.h"

// The frame figures a video or presentation handler gathered since the last
// sample, for one direction; the handler hands them over and starts again
// from these initial values at every sample.
struct CallStatsFrameCounts {
    int32_t width = -1;
    int32_t height = -1;
    uint32_t codecAnnexes = 0;
    int32_t intraFrames = 0;
    int32_t codecErrors = 0;
};

// What the call statistics read of one medium at one sample: the medium's
// statistics snapshot and what its handler and RTP session know now. The
// call handler fills one per existing medium on the call thread and hands
// them to CallStats::sample; a medium without a handler has none. Indexes
// [0] and [1] are the receive and transmit directions (CallStats::DIR_RX,
// CallStats::DIR_TX).
struct CallStatsMediumInput {
    // TlcMedium::getStatistics(): the snapshot time, the session's totals
    // and last period, and the receive and transmit blocks.
    RtpSessionStats stats;
    // The medium's current receive and transmit capabilities (either may be
    // empty); each sample keeps a reference of its own.
    UniRef<Capability> capability[2];
    // The maximum input (receive) and output (transmit) set on the medium.
    int32_t maxBitrate[2] = {-1, -1};
    // The rate the handler's encoder runs at (-1: not known or not sending).
    int32_t encoderBitrate = -1;
    // The handler's receive and transmit SRTP suites (SrtpCryptoSuites bits,
    // 1 for none) and the key-exchange flags of its last suite change.
    int32_t encryptionSuite[2] = {1, 1};
    int32_t keyExchangeFlags = 0;

    // The medium's RTP session, when it has one.
    bool hasRtpSession = false;
    // A session over sockets knows the far end's addresses (asked per
    // direction, RtpSessionDSocket::getAddress kinds 1 and 2); with another
    // session, or none, a sample keeps the addresses of the sample before.
    bool socketSession = false;
    DSocketAddr rtpAddress[2];
    DSocketAddr rtcpAddress[2];
    // The session sends retransmission requests, or its FEC is on.
    bool sendsNack = false;
    bool fecActive = false;

    // Video and presentation only: the frame figures the handler handed over
    // for this sample.
    CallStatsFrameCounts frames[2];
};
