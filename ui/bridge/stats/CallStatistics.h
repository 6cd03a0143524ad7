#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <memory>

class CallStatsSlotData;

namespace bridge {

// One sample of one medium in one direction, as the statistics window and
// graph read it: the figures of the core's statistics slot widened to 64
// bits, with the cumulative loss worked out. The defaults are the values of
// a slot that was never sampled. Built on the statistics thread, then only
// read: a published sample never changes.
struct CallStatisticsData {
    QString codec = QStringLiteral("--");
    int64_t clockRate = -1;
    int64_t maxBitrate = -1;
    int64_t curMaxBitrateOvh = -1;
    int64_t curBitrate = 0;
    int64_t curBitrateOvh = 0;
    int64_t curFecBitrateOvh = 0;
    int64_t lastBitrateReq = -1;
    int64_t numBitrateReq = 0;
    int64_t numBitrateReqDelta = 0;
    bool isEncrypted = false;
    bool isEncryptionKeySecure = false;
    bool isEnabled_RTP_NACK_TX = false;
    // IPv4 in host order (a.b.c.d is a<<24 | b<<16 | c<<8 | d; for IPv6 the
    // last 32 bits), 0 when unset.
    int64_t rtpIP = 0;
    int64_t rtpPort = 0;
    int64_t rtcpIP = 0;
    int64_t rtcpPort = 0;
    int64_t rtpNumPackets = 0;
    // 0 when the slot counts more lost packets than packets.
    int64_t rtpNumPacketsLost = 0;
    int64_t rtpNumPacketsDelta = 0;
    int64_t rtpNumPacketsLostDelta = 0;
    // Fractions from 0 to 1 (not percent); 0 without packets.
    double rtpLostPercentageCumulative = 0;
    double rtpLostPercentageCumulativeNACK = 0;
    double rtpLostPercentage = 0;
    double rtpLostPercentageNACK = 0;
    int64_t rtpNumPacketsNACK = 0;
    int64_t rtpNumPacketsLostNACK = 0;
    int64_t rtpNumPacketsDeltaNACK = 0;
    int64_t rtpNumPacketsLostDeltaNACK = 0;
    int64_t fecNumPacketsRecovered = 0;
    int64_t fecNumPacketsRecoveredDelta = 0;
    int64_t rtpRoundtripMs = -1;
    int64_t rtpJitterMs = -1;
    // The slot's unsigned 32-bit flag set, zero-extended.
    int64_t codecAnnexes = 0;
    int64_t videoWidth = -1;
    int64_t videoHeight = -1;
    double videoFps = 0;
    int64_t videoCodecErrors = 0;
    int64_t videoNumIntraFramesDelta = 0;
    int64_t videoNumFastupdateReq = 0;
    int64_t videoNumFastupdateReqDelta = 0;
};

// The six samples of one publication: audio, video and presentation, each
// received (RX) and sent (TX). A medium the call does not carry has the
// unsampled values.
struct CallStatistics {
    CallStatisticsData audioRX, audioTX, videoRX, videoTX, presRX, presTX;
};

// Published records are shared and never changed.
using CallStatisticsRecord = std::shared_ptr<const CallStatistics>;

// The slot as a sample (a null slot gives the unsampled values). Call it
// with the statistics object locked: the slot is read in place.
CallStatisticsData callStatisticsDataFromStream(const CallStatsSlotData* slot);

}  // namespace bridge
