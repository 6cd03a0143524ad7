/*
 * Gives each statistics value of a call a fixed text name and hands the values of one second to
 * the measure repository under those names. A medium number and an index tie everything together:
 * the index picks a string in the name table and, through the switch, a figure of the medium's
 * snapshot. Indexes 0 to 12 are received figures and 13 to 19 sent ones, and the table and the
 * switch must keep the same order, because nothing else links a name to its value. No state is
 * kept between calls.
 */
#include "calls/stats/CallMeasures.h"

#include "calls/stats/RtpRateStats.h"
#include "log/stats/MeasureRepo.h"

namespace call_measures {

namespace {

// In push order, per medium.
const char* const kNames[kMedia][kNamesPerMedium] = {
#define CALL_MEASURE_NAMES(m)                                                                    \
    {                                                                                            \
        m ".rx.curBitrate", m ".rx.curBitrateOvh", m ".rx.maxBitrate", m ".rx.lastBitrateReq",   \
            m ".rx.numFastUpdateReq", m ".rx.rtp.packetsLostPercentage",                         \
            m ".rx.rtp.packetsLostPercentageAfterNACK", m ".rx.rtp.jitterMs",                    \
            m ".rx.rtp.roundTripMs", m ".rx.rtp.packetCount", m ".rx.rtp.ooPacketCount",         \
            m ".rx.srtp.decryptedCount", m ".rx.srtp.decryptErrors", m ".tx.curBitrate",         \
            m ".tx.curBitrateOvh", m ".tx.maxBitrate", m ".tx.lastBitrateReq",                   \
            m ".tx.numFastUpdateReq", m ".tx.rtp.packetsLostPercentage", m ".tx.rtp.packetCount" \
    }
    CALL_MEASURE_NAMES("audio"),
    CALL_MEASURE_NAMES("video"),
    CALL_MEASURE_NAMES("H239"),
#undef CALL_MEASURE_NAMES
};

}  // namespace

// Out-of-range numbers give an empty string, not null, so the result can be used as text without a
// check. For example, medium 1 with index 13 gives "video.tx.curBitrate", while medium 3 gives "".
const char* name(int medium, int index) {
    if (medium < 0 || medium >= kMedia || index < 0 || index >= kNamesPerMedium) return "";
    return kNames[medium][index];
}

// Rates come from the RtpRateStats view of a direction, percentages and times from the running
// totals, and packet counts from the last interval. An index outside the table yields 0.0.
double value(const RtpSessionStats& stats, int index) {
    const RtpStats& totals = stats.cumulative;
    const RtpStats& period = stats.interval;
    switch (index) {
        case 0:
            return RtpRateStats::receive(stats).curBitrate;
        case 1:
            return RtpRateStats::receive(stats).curBitrateOvh;
        case 2:
            return RtpRateStats::receive(stats).maxBitrate;
        case 3:
            return RtpRateStats::receive(stats).lastBitrateReq;
        case 4:
            return RtpRateStats::receive(stats).numFastUpdateReq;
        case 5:
            return totals.rxRtpPacketsLostPercentage;
        case 6:
            return totals.rxRtpPacketsLostPercentageAfterNack;
        case 7:
            return totals.rxRtpJitterMs;
        case 8:
            return totals.roundtripMs;
        case 9:
            // Packet counts must be those of the interval, because the file columns that take them
            // are of the kind MEASURE_SUM. Two seconds of 50 packets give 50 + 50 = 100; running
            // totals would give 50 + 100 = 150.
            return period.rxRtpPacketsCount;
        case 10:
            // Both counters are widened before the addition, so that their sum cannot overflow an
            // integer type.
            return static_cast<double>(period.rxRtpOooPacketsCount) +
                   static_cast<double>(period.rxRtpOooPacketsCountRejected);
        case 11:
            return period.rxSrtpDecryptedCount;
        case 12:
            return period.rxSrtpDecryptErrors;
        case 13:
            return RtpRateStats::transmit(stats).curBitrate;
        case 14:
            return RtpRateStats::transmit(stats).curBitrateOvh;
        case 15:
            return RtpRateStats::transmit(stats).maxBitrate;
        case 16:
            return RtpRateStats::transmit(stats).lastBitrateReq;
        case 17:
            return RtpRateStats::transmit(stats).numFastUpdateReq;
        case 18:
            return totals.txRtpPacketsLostPercentage;
        case 19:
            return period.txRtpPacketsCount;
        default:
            return 0.0;
    }
}

void push(MeasureRepo& repo, const RtpSessionStats* const media[kMedia]) {
    // Name by name: the three media of one name, then the next name.
    for (int index = 0; index < kNamesPerMedium; ++index) {
        for (int m = 0; m < kMedia; ++m) {
            if (media[m] == nullptr) continue;
            repo.pushValue(kNames[m][index], value(*media[m], index));
        }
    }
}

}  // namespace call_measures
