#include "rtp/shared/RtpSessionTypes.h"

#include <gtest/gtest.h>

#include <string>

TEST(RtpSessionTypes, FlagsPrintLowestFirstWithoutBlanks) {
    struct Case {
        int mask;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {1 | 16 | 128, "FB_NACK,RSIZE,FB_TPLR"},
        {256, "LEGR"},
        {2 | 4 | 8 | 32 | 64, "FB_PLI,FB_FIR,FB_TMMBR,FB_VRFO,FB_XMSG"},
        {512 | 1, "FB_NACK,RTCP_FLAG_?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(RtpSessionTypes::rtcpFlagsToString(c.mask).c_str()), c.text)
            << c.mask;
    }
}

TEST(RtpSessionTypes, UnknownValuesHaveTheirOwnNames) {
    EXPECT_STREQ(RtpSessionTypes::contextName(1), "CTX_REFLECTIVE");
    EXPECT_STREQ(RtpSessionTypes::contextName(3), "CTX_?");
    EXPECT_STREQ(RtpSessionTypes::directionName(6), "DIR_ANY_DST");
    EXPECT_STREQ(RtpSessionTypes::directionName(0), "DIR_?");
    EXPECT_STREQ(RtpSessionTypes::protocolName(2), "PROTO_RTCP");
    EXPECT_STREQ(RtpSessionTypes::protocolName(0), "PROTO_?");
    EXPECT_STREQ(RtpSessionTypes::siteName(1), "SITE_REMOTE");
    EXPECT_STREQ(RtpSessionTypes::siteName(-1), "SITE_?");
    EXPECT_STREQ(RtpSessionTypes::resultName(-5), "ERROR_SECURITY_FAILURE");
    EXPECT_STREQ(RtpSessionTypes::resultName(-6), "RES_?");
    EXPECT_STREQ(RtpSessionTypes::rtcpFlagName(3), "RTCP_FLAG_?");
}
