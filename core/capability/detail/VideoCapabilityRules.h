#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "capability/CapabilityVideo.h"

// Rules shared by the video codec capabilities.
namespace capability_detail {

// Every video codec needs at least 16 kbit/s (units of 100 bit/s).
constexpr int kVideoMinBitRate = 160;

// Bit/s that RTP, UDP and IP headers add to a video stream of the given
// maximum bit rate (units of 100 bit/s): 5 % of the rate plus 2000. -1 for
// another kind or an unknown rate. Computed in 64 bits and capped, so that a
// huge rate read from outside cannot overflow.
inline int packetizationOverhead(int kind, int maxBitRate) {
    if (kind != Capability::OVERHEAD_RTP_UDP_IP || maxBitRate < 0) return -1;
    const long long bitRate = static_cast<long long>(maxBitRate) * 100;
    const long long overhead = bitRate * 5 / 100 + 2000;
    return static_cast<int>(std::min<long long>(overhead, INT_MAX));
}

// A maximum where a negative value means "none given": none when either side
// has none, else the smaller.
inline int32_t intersectLimit(int32_t mine, int32_t theirs) {
    if (mine < 0 || theirs < 0) return -1;
    return std::min(mine, theirs);
}

// The format comparison of H.261 and H.263: the higher of the two highest
// formats counts toward 1 for its side; with the same format, the side that
// reaches the higher frame rate for it.
inline void compareFormats(const CapabilityVideo& mine, int myFormats,
                           const CapabilityVideo& theirs, int theirFormats, bool& plus,
                           bool& minus) {
    const int myTop = CapabilityVideo::highestVideoFormat(myFormats);
    const int theirTop = CapabilityVideo::highestVideoFormat(theirFormats);
    if (myTop > theirTop) {
        plus = true;
    } else if (myTop < theirTop) {
        minus = true;
    } else {
        const double myRate = mine.getMaxFrameRate(myTop);
        const double theirRate = theirs.getMaxFrameRate(theirTop);
        if (myRate > theirRate) {
            plus = true;
        } else if (myRate < theirRate) {
            minus = true;
        }
    }
}

}  // namespace capability_detail
