#pragma once

// What a datagram on a session's RTP socket is, by its first byte (RFC 7983
// section 7): RTP and RTCP carry version 2 in the two top bits (128..191); a
// DTLS record starts with its content type, 20 to 63. Everything else
// (keep-alives, STUN, ...) is neither.
namespace rtp_demux {

constexpr unsigned char kDtlsFirstByteMin = 20;
constexpr unsigned char kDtlsFirstByteMax = 63;
constexpr unsigned char kVersionMask = 0xC0;
constexpr unsigned char kVersion2 = 0x80;

inline bool isDtlsFirstByte(unsigned char first) {
    return first >= kDtlsFirstByteMin && first <= kDtlsFirstByteMax;
}

inline bool isDtls(const unsigned char* data, int length) {
    return data != nullptr && length > 0 && isDtlsFirstByte(data[0]);
}

inline bool isVersion2(const unsigned char* data, int length) {
    return data != nullptr && length > 0 && (data[0] & kVersionMask) == kVersion2;
}

// RTCP multiplexed on the RTP port (RFC 5761 section 4): its packet type,
// where RTP has the marker bit and payload type, is 192 to 223 (RTP payload
// types 64 to 95, which a session that multiplexes never uses).
constexpr unsigned char kMuxedRtcpTypeMin = 192;
constexpr unsigned char kMuxedRtcpTypeMax = 223;

inline bool isMuxedRtcp(const unsigned char* data, int length) {
    return length >= 2 && isVersion2(data, length) && data[1] >= kMuxedRtcpTypeMin &&
           data[1] <= kMuxedRtcpTypeMax;
}

}  // namespace rtp_demux
