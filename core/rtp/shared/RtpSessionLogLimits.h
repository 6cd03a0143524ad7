#pragma once

#include <cstdint>

// The session's rules for conditions that can repeat per packet: their log
// lines appear on the first occurrence and then once per kLogEvery (once per
// kLogEveryRare for the noisier ones).
namespace rtp_session_detail {

constexpr int kLogEvery = 100;
constexpr int kLogEveryRare = 1000;

inline bool logNow(int count, int every) {
    return count % every == 1;
}

// Whether a packet type code belongs to a family (Packet::TYPE_RTP, _RTCP, _APP).
inline bool isFamily(uint32_t type, uint32_t family) {
    return (type & family) != 0;
}

}  // namespace rtp_session_detail
