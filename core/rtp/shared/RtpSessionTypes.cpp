#include "rtp/shared/RtpSessionTypes.h"

#include "base/text/UniStrBuf.h"

const char* RtpSessionTypes::contextName(int context) {
    switch (context) {
        case CTX_SIGNALING:
            return "CTX_SIGNALING";
        case CTX_REFLECTIVE:
            return "CTX_REFLECTIVE";
        case CTX_CURRENT:
            return "CTX_CURRENT";
        default:
            return "CTX_?";
    }
}

const char* RtpSessionTypes::directionName(int direction) {
    switch (direction) {
        case DIR_SRC:
            return "DIR_SRC";
        case DIR_DST:
            return "DIR_DST";
        case DIR_ALL:
            return "DIR_ALL";
        case DIR_ANY:
            return "DIR_ANY";
        case DIR_ANY_SRC:
            return "DIR_ANY_SRC";
        case DIR_ANY_DST:
            return "DIR_ANY_DST";
        default:
            return "DIR_?";
    }
}

const char* RtpSessionTypes::protocolName(int protocol) {
    switch (protocol) {
        case PROTO_RTP:
            return "PROTO_RTP";
        case PROTO_RTCP:
            return "PROTO_RTCP";
        default:
            return "PROTO_?";
    }
}

const char* RtpSessionTypes::siteName(int site) {
    switch (site) {
        case SITE_LOCAL:
            return "SITE_LOCAL";
        case SITE_REMOTE:
            return "SITE_REMOTE";
        default:
            return "SITE_?";
    }
}

const char* RtpSessionTypes::resultName(int result) {
    switch (result) {
        case ERROR_NO_ERROR:
            return "ERROR_NO_ERROR";
        case ERROR_UNKNOWN_ERROR:
            return "ERROR_UNKNOWN_ERROR";
        case ERROR_OUT_OF_MEMORY:
            return "ERROR_OUT_OF_MEMORY";
        case ERROR_PACKET_TOO_BIG:
            return "ERROR_PACKET_TOO_BIG";
        case ERROR_CANNOT_QUEUE:
            return "ERROR_CANNOT_QUEUE";
        case ERROR_SECURITY_FAILURE:
            return "ERROR_SECURITY_FAILURE";
        default:
            return "RES_?";
    }
}

const char* RtpSessionTypes::rtcpFlagName(int flag) {
    switch (flag) {
        case RTCP_FB_NACK:
            return "FB_NACK";
        case RTCP_FB_PLI:
            return "FB_PLI";
        case RTCP_FB_FIR:
            return "FB_FIR";
        case RTCP_FB_TMMBR:
            return "FB_TMMBR";
        case RTCP_RSIZE:
            return "RSIZE";
        case RTCP_FB_VRFO:
            return "FB_VRFO";
        case RTCP_FB_XMSG:
            return "FB_XMSG";
        case RTCP_FB_TPLR:
            return "FB_TPLR";
        case RTCP_LEGR:
            return "LEGR";
        default:
            return "RTCP_FLAG_?";
    }
}

UniStr RtpSessionTypes::rtcpFlagsToString(int mask) {
    UniStrBuf text;
    const unsigned bits = static_cast<unsigned>(mask);
    for (int bit = 0; bit < 32; ++bit) {
        const unsigned flag = 1u << bit;
        if ((bits & flag) == 0) continue;
        if (text.length() > 0) text.append(",");
        text.append(rtcpFlagName(static_cast<int>(flag)));
    }
    return UniStr(text);
}
