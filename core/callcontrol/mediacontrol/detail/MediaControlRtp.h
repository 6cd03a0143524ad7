#pragma once

// What the media-control handlers that write and read their own RTP packets
// (H.224 data, RFC 2833 telephone events) share.
namespace mediacontrol_detail {

// The version field of every RTP packet sent or accepted.
inline constexpr int RTP_VERSION = 2;
// Converts durations in milliseconds to and from RTP clock units.
inline constexpr int MS_PER_SECOND = 1000;

}  // namespace mediacontrol_detail
