#pragma once

#include <cstdint>

#include "calls/stats/CallStats.h"

namespace call_stats_test {

// One sample of every medium, stamped with the sample's number: its time is
// number x 1000 and every ring's packet counts are the number.
inline void sampleNumbered(CallStats& stats, int number) {
    CallStatsMediumInput input;
    input.stats.sampleTimeMs = static_cast<int64_t>(number) * 1000;
    input.stats.cumulative.rxRtpPacketsCount = number;
    input.stats.cumulative.txRtpPacketsCount = number;
    const CallStatsMediumInput* media[CallStats::MEDIUM_COUNT] = {&input, &input, &input, &input};
    stats.sample(media);
}

}  // namespace call_stats_test
