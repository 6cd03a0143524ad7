/*
 * Turns one of the core's statistics slots into a CallStatisticsData sample.
 * callStatisticsDataFromStream starts from the unsampled defaults, lets the copy helpers fill in
 * codec, rates, addresses and counters, then corrects the lost count and derives the two
 * cumulative loss fractions. The helpers write separate fields, so their own order is free, but
 * the derivation needs the copied counters in place.
 */
#include "ui/bridge/stats/CallStatistics.h"

#include "media/handler/CallStatsSlotData.h"

namespace bridge {

namespace {

// Capability and clock rate: the configured rate, else the codec's default.
void copyCodec(const CallStatsSlotData& slot, CallStatisticsData& data) {
    const Capability* capability = slot.getCapability();
    if (capability == nullptr) return;  // keeps "--" and -1
    data.codec = QString::fromUtf8(capability->getTypeName().c_str());
    const int rate = capability->getClockRate();
    // -1 marks a rate that is not configured; any other value, 0 included, is taken as it is.
    data.clockRate = rate == -1 ? capability->getDefaultClockRate() : rate;
}

void copyRates(const CallStatsSlotData& slot, CallStatisticsData& data) {
    data.maxBitrate = slot.maxBitrate;
    data.curMaxBitrateOvh = slot.curMaxBitrateOvh;
    data.curBitrate = slot.curBitrate;
    data.curBitrateOvh = slot.curBitrateOvh;
    data.curFecBitrateOvh = slot.curFecBitrateOvh;
    data.lastBitrateReq = slot.lastBitrateReq;
    data.numBitrateReq = slot.numBitrateReq;
    data.numBitrateReqDelta = slot.numBitrateReqDelta;
    data.isEncrypted = slot.isEncrypted;
    data.isEncryptionKeySecure = slot.isEncryptionKeySecure;
    data.isEnabled_RTP_NACK_TX = slot.isEnabled_RTP_NACK_TX;
}

void copyAddresses(const CallStatsSlotData& slot, CallStatisticsData& data) {
    data.rtpIP = slot.rtpAddress.toIPv4Number();
    data.rtpPort = slot.rtpAddress.getPort();
    data.rtcpIP = slot.rtcpAddress.toIPv4Number();
    data.rtcpPort = slot.rtcpAddress.getPort();
}

// rtpLostPercentage and rtpLostPercentageNACK come over as the slot holds them; the two cumulative
// fractions are left to the caller.
void copyCounters(const CallStatsSlotData& slot, CallStatisticsData& data) {
    data.rtpNumPackets = slot.rtpNumPackets;
    data.rtpNumPacketsLost = slot.rtpNumPacketsLost;
    data.rtpNumPacketsDelta = slot.rtpNumPacketsDelta;
    data.rtpNumPacketsLostDelta = slot.rtpNumPacketsLostDelta;
    data.rtpLostPercentage = slot.rtpLostPercentage;
    data.rtpLostPercentageNACK = slot.rtpLostPercentageNACK;
    data.rtpNumPacketsNACK = slot.rtpNumPacketsNACK;
    data.rtpNumPacketsLostNACK = slot.rtpNumPacketsLostNACK;
    data.rtpNumPacketsDeltaNACK = slot.rtpNumPacketsDeltaNACK;
    data.rtpNumPacketsLostDeltaNACK = slot.rtpNumPacketsLostDeltaNACK;
    data.fecNumPacketsRecovered = slot.fecNumPacketsRecovered;
    data.fecNumPacketsRecoveredDelta = slot.fecNumPacketsRecoveredDelta;
    data.rtpRoundtripMs = slot.rtpRoundtripMs;
    data.rtpJitterMs = slot.rtpJitterMs;
    data.codecAnnexes = slot.codecAnnexes;
    data.videoWidth = slot.videoWidth;
    data.videoHeight = slot.videoHeight;
    data.videoFps = slot.videoFps;
    data.videoCodecErrors = slot.videoCodecErrors;
    data.videoNumIntraFramesDelta = slot.videoNumIntraFramesDelta;
    data.videoNumFastupdateReq = slot.videoNumFastupdateReq;
    data.videoNumFastupdateReqDelta = slot.videoNumFastupdateReqDelta;
}

// Both counts become doubles before the division, as 5 / 200 in integers would give 0. A zero
// whole gives 0.0, where dividing 0 by 0 would give NaN and spread through later sums.
double fraction(int64_t part, int64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

CallStatisticsData callStatisticsDataFromStream(const CallStatsSlotData* slot) {
    CallStatisticsData data;
    if (slot == nullptr) return data;
    copyCodec(*slot, data);
    copyRates(*slot, data);
    copyAddresses(*slot, data);
    copyCounters(*slot, data);
    // A lost count above the packet count is a counter out of step, not a
    // loss over 100 %.
    if (data.rtpNumPackets < data.rtpNumPacketsLost) data.rtpNumPacketsLost = 0;
    // Must follow the correction above: 200 packets with 5 lost give 0.025, while 200 with 250
    // lost are first set to 0 lost and then give 0.
    data.rtpLostPercentageCumulative = fraction(data.rtpNumPacketsLost, data.rtpNumPackets);
    data.rtpLostPercentageCumulativeNACK =
        fraction(data.rtpNumPacketsLostNACK, data.rtpNumPacketsNACK);
    return data;
}

}  // namespace bridge
