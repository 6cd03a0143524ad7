#pragma once

#include <string_view>

#include "base/text/UniStr.h"

// The m= transport tokens that offer/answer computes with, one bit each. The
// bits are the medium's transport protocol bits, so a section's transport and
// a medium's can be compared directly.
//
//   TCP 1, TCP/RTP/AVP 2, TCP/RTP/SAVP 4, UDP 8, RTP/AVP 16, RTP/SAVP 32,
//   UDP/TLS/RTP/SAVP 64, RTP/AVPF 256, RTP/SAVPF 512, UDP/TLS/RTP/SAVPF 1024
class SDPTransportProtocol {
public:
    static constexpr int TCP = 1;
    static constexpr int TCP_RTP_AVP = 2;
    static constexpr int TCP_RTP_SAVP = 4;
    static constexpr int UDP = 8;
    static constexpr int RTP_AVP = 16;
    static constexpr int RTP_SAVP = 32;
    static constexpr int UDP_TLS_RTP_SAVP = 64;
    static constexpr int RTP_AVPF = 256;
    static constexpr int RTP_SAVPF = 512;
    static constexpr int UDP_TLS_RTP_SAVPF = 1024;

    // Keyed by DTLS-SRTP (RFC 5764).
    static constexpr int DTLS_MASK = UDP_TLS_RTP_SAVP | UDP_TLS_RTP_SAVPF;
    // With RTCP feedback (RFC 4585).
    static constexpr int AVPF_MASK = RTP_AVPF | RTP_SAVPF | UDP_TLS_RTP_SAVPF;
    // The RTP profiles, whose formats are RTP payload types.
    static constexpr int RTP_MASK =
        RTP_AVP | RTP_SAVP | UDP_TLS_RTP_SAVP | RTP_AVPF | RTP_SAVPF | UDP_TLS_RTP_SAVPF;

    // The bit of a token (compared without regard to case); 0 for other text.
    static int parse(std::string_view token);
    static int parse(const UniStrAbstract& token) { return parse(token.view()); }
    // The token of one bit; "" for 0 or a value that is not one known bit.
    static const char* toSDP(int protocol);

    static bool isDtls(int protocol) { return (protocol & DTLS_MASK) != 0; }
    static bool isAvpf(int protocol) { return (protocol & AVPF_MASK) != 0; }
};
