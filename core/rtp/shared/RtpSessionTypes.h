#pragma once

#include "base/text/UniStr.h"

#include <cstdint>

// The vocabulary of an RTP session that call control, the media side and the
// capability model share: peer-address contexts, address directions, protocols,
// sites, session result codes and the negotiated RTCP feature flags. RtpSession
// derives from this so that callers can write RtpSession::CTX_REFLECTIVE.
struct RtpSessionTypes {
    // Peer-address contexts.
    static constexpr int CTX_SIGNALING = 0;
    static constexpr int CTX_REFLECTIVE = 1;
    static constexpr int CTX_CURRENT = 2;  // only as an argument

    // Which of the peer's (RTCP) addresses a call means.
    static constexpr int DIR_SRC = 1;
    static constexpr int DIR_DST = 2;
    static constexpr int DIR_ALL = 3;
    static constexpr int DIR_ANY = 4;
    static constexpr int DIR_ANY_SRC = 5;
    static constexpr int DIR_ANY_DST = 6;

    static constexpr int PROTO_RTP = 1;
    static constexpr int PROTO_RTCP = 2;

    static constexpr int SITE_LOCAL = 0;
    static constexpr int SITE_REMOTE = 1;

    // Session result codes. The send path also answers ERROR_PEER_ADDRESS_UNKNOWN
    // (the peer's address is not known yet) and ERROR_EMPTY_AFTER_PROTECT (SRTCP
    // left an empty packet); resultName() keeps to the reported names and
    // prints those two as "RES_?".
    static constexpr int ERROR_NO_ERROR = 0;
    static constexpr int ERROR_UNKNOWN_ERROR = -1;
    static constexpr int ERROR_OUT_OF_MEMORY = -2;
    static constexpr int ERROR_PACKET_TOO_BIG = -3;
    static constexpr int ERROR_CANNOT_QUEUE = -4;
    static constexpr int ERROR_SECURITY_FAILURE = -5;
    static constexpr int ERROR_PEER_ADDRESS_UNKNOWN = -6;
    static constexpr int ERROR_EMPTY_AFTER_PROTECT = -7;

    // RTCP feature flags, negotiated per medium.
    static constexpr int RTCP_FB_NACK = 1;
    static constexpr int RTCP_FB_PLI = 2;
    static constexpr int RTCP_FB_FIR = 4;
    static constexpr int RTCP_FB_TMMBR = 8;
    static constexpr int RTCP_RSIZE = 16;
    static constexpr int RTCP_FB_VRFO = 32;
    static constexpr int RTCP_FB_XMSG = 64;
    static constexpr int RTCP_FB_TPLR = 128;
    static constexpr int RTCP_LEGR = 256;

    static const char* contextName(int context);
    static const char* directionName(int direction);
    static const char* protocolName(int protocol);
    static const char* siteName(int site);
    static const char* resultName(int result);
    // Name of one flag bit; "RTCP_FLAG_?" for any other value.
    static const char* rtcpFlagName(int flag);
    // Names of the set bits, lowest first, joined by "," without blanks; 0 gives "".
    static UniStr rtcpFlagsToString(int mask);
};
