/*
 * Checks the crypto attribute line: its tag, suite, key parameters and session parameters. Key
 * info is tested on its own through the static parseKeyInfo, which decodes the key into a caller's
 * buffer and reports lifetime and MKI through pointers. The line tests go through setValue and
 * show how far the members were filled when a parse fails. The session parameter test edits one
 * shared list step by step, so its checks hold only in the order written.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SdpTestSupport.h"
#include "rtp/srtp/SrtpCryptoSuites.h"
#include "sdp/attribute/SDPFieldA_crypto.h"

namespace {

using sdp_test::makeLine;
using sdp_test::str;

// The 40 base64 characters decode to 30 bytes, since each 4 characters carry 3 bytes.
constexpr const char* kKey40 = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";

struct KeyInfo {
    bool ok;
    int length;
    int64_t lifetime;
    int mki;
    int mkiLength;
};

// The length argument works both ways: it goes in as the room in the buffer and comes back as the
// length of the decoded key. The capacity passed here must not exceed the 256 bytes of the local
// array. The result starts zeroed, so a -1 in it was written by the parser.
KeyInfo parse(const std::string& info, int capacity = 128) {
    unsigned char key[256];
    KeyInfo out{};
    out.length = capacity;
    out.ok = SDPFieldA_crypto::parseKeyInfo(UniStr(info.c_str()), key, out.length, &out.lifetime,
                                            &out.mki, &out.mkiLength);
    return out;
}

TEST(SdpCrypto, Rfc4568Example) {
    const char* line =
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
        "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32";
    auto crypto = makeLine<SDPFieldA_crypto>(line);
    ASSERT_TRUE(crypto);
    // Parsing the line's own value a second time must succeed and leave the members as the checks
    // below expect them.
    EXPECT_TRUE(crypto->setValue(crypto->getValue()));
    EXPECT_EQ(crypto->getTag(), 1);
    EXPECT_EQ(str(crypto->getSuite()), "AES_CM_128_HMAC_SHA1_80");
    UniStr method;
    UniStr info;
    ASSERT_TRUE(crypto->getKeyParam(0, method, info));
    EXPECT_EQ(str(method), "inline");
    unsigned char key[128];
    int length = sizeof key;
    int64_t lifetime = 0;
    int mki = 0;
    int mkiLength = 0;
    ASSERT_TRUE(SDPFieldA_crypto::parseKeyInfo(info, key, length, &lifetime, &mki, &mkiLength));
    EXPECT_EQ(length, 30);
    // The lifetime is given as a power: 2^20 is 1048576.
    EXPECT_EQ(lifetime, 1048576);
    EXPECT_EQ(mki, 1);
    EXPECT_EQ(mkiLength, 32);
    EXPECT_EQ(str(crypto->toString()), line);
    // The key written back in the inline form gives the same info.
    EXPECT_EQ(str(SDPFieldA_crypto::formatKeyInfo(key, length, 20, true, 1, 32)), str(info));
}

// The part after the key is told apart by its colon: "1:4" is an MKI with its length, "86400" a
// lifetime, and either may be missing, which gives -1. A lifetime of 0, an MKI of 0, an MKI
// without value or length, and an MKI length of 129 are refused. The key is decoded before these
// parts are judged, so the refused rows with a key still report 30 bytes.
TEST(SdpCrypto, KeyInfoTable) {
    const std::string k = kKey40;
    const struct {
        std::string info;
        KeyInfo expected;
    } table[] = {
        {k + "|2^31", {true, 30, 2147483648LL, -1, -1}},
        {k + "|2^20|1:4", {true, 30, 1048576, 1, 4}},
        {k + "|1:4", {true, 30, -1, 1, 4}},
        {k + "|86400", {true, 30, 86400, -1, -1}},
        {k + "|2^62", {true, 30, int64_t{1} << 62, -1, -1}},
        {k, {true, 30, -1, -1, -1}},
        {k + "|2^64", {false, 30, -1, -1, -1}},
        // 2^63 does not fit the signed 64-bit lifetime: refused.
        {k + "|2^63", {false, 30, -1, -1, -1}},
        {k + "|99999999999999999999", {false, 30, -1, -1, -1}},
        {k + "|0", {false, 30, -1, -1, -1}},
        {k + "|2^20|1:129", {false, 30, -1, -1, -1}},
        {k + "|2^20|0:4", {false, 30, -1, -1, -1}},
        {k + "|2^20|1", {false, 30, -1, -1, -1}},
        {k + "|2^20|:4", {false, 30, -1, -1, -1}},
        {k + "|2^20|99999999999:4", {false, 30, -1, -1, -1}},
        {"", {false, 0, -1, -1, -1}},
    };
    for (const auto& row : table) {
        const KeyInfo got = parse(row.info);
        EXPECT_EQ(got.ok, row.expected.ok) << row.info;
        EXPECT_EQ(got.length, row.expected.length) << row.info;
        // After a failure only the lifetime is compared, and it must be -1. The MKI columns of the
        // refused rows are not checked.
        if (row.expected.ok) {
            EXPECT_EQ(got.lifetime, row.expected.lifetime) << row.info;
            EXPECT_EQ(got.mki, row.expected.mki) << row.info;
            EXPECT_EQ(got.mkiLength, row.expected.mkiLength) << row.info;
        } else {
            EXPECT_EQ(got.lifetime, -1) << row.info;
        }
    }
    // A key longer than the buffer is refused with its length reported.
    const std::string longKey(176, 'A');
    // 176 characters decode to 132 bytes, 4 more than the default room of 128.
    const KeyInfo tooLong = parse(longKey);
    EXPECT_FALSE(tooLong.ok);
    EXPECT_EQ(tooLong.length, 132);
    // One byte less than the 30 the key needs is already too little.
    EXPECT_FALSE(parse(k, 29).ok);
}

// The tag shows how far the parse came. A malformed tag or a missing key parameter leaves -1,
// while an unknown suite, a key parameter without its colon or a bad lifetime is found after the
// tag was stored, so the tag stays although setValue returns false.
TEST(SdpCrypto, ParseFailuresKeepEarlierMembers) {
    const std::string key = std::string("inline:") + kKey40;
    const struct {
        std::string value;
        bool ok;
        int tag;
    } table[] = {
        {"crypto:1 aes_cm_128_hmac_sha1_80 " + key, true, 1},
        {"crypto:1a AES_CM_128_HMAC_SHA1_80 " + key, false, -1},
        {"crypto:1 NO_SUCH_SUITE " + key, false, 1},
        {"crypto:1 AES_CM_128_HMAC_SHA1_80", false, -1},
        {"crypto:2 AES_CM_128_HMAC_SHA1_80 inline" + std::string(kKey40), false, 2},
        {"crypto:3 AES_CM_128_HMAC_SHA1_80 INLINE:not-checked", true, 3},
        {"crypto:4 AES_CM_128_HMAC_SHA1_80 " + key + "|2^63", false, 4},
        {"crypto", false, -1},
    };
    for (const auto& row : table) {
        auto crypto = UniRef<SDPFieldA_crypto>::adopt(new SDPFieldA_crypto(1));
        EXPECT_EQ(crypto->setValue(row.value.c_str()), row.ok) << row.value;
        EXPECT_EQ(crypto->getTag(), row.tag) << row.value;
        if (row.ok) {
            // The suite is matched without regard to case but written back as it was given, so the
            // lower-case row prints unchanged.
            EXPECT_EQ(str(crypto->getValueText()), row.value);
        }
    }
    auto fresh = UniRef<SDPFieldA_crypto>::adopt(new SDPFieldA_crypto(1));
    EXPECT_EQ(str(fresh->toString()), "a=crypto:-1 ");
    EXPECT_EQ(fresh->getAcapNumber(), 0);
}

TEST(SdpCrypto, SessionParameterFlags) {
    auto crypto =
        makeLine<SDPFieldA_crypto>(std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") +
                                   kKey40 + " UNENCRYPTED_SRTCP KDR=10");
    EXPECT_EQ(crypto->getSessionParamFlags(), SDPFieldA_crypto::PARAM_UNENCRYPTED_SRTCP);
    // A second copy of the flag in other letters does not change the result, since the flags are a
    // set of bits.
    crypto->sessionParams().addCString("unencrypted_srtcp");
    EXPECT_EQ(crypto->getSessionParamFlags(), SDPFieldA_crypto::PARAM_UNENCRYPTED_SRTCP);
    // Setting flags first removes the parameters that stand for flags, here both spellings of the
    // old one. KDR is not a flag and stays, and the new parameter goes to the end.
    EXPECT_TRUE(crypto->setSessionParamFlags(SDPFieldA_crypto::PARAM_UNENCRYPTED_SRTP));
    EXPECT_EQ(str(crypto->getSessionParams().join(" ", "")), "KDR=10 UNENCRYPTED_SRTP");

    EXPECT_TRUE(crypto->setSessionParamFlags(0x10));
    EXPECT_EQ(str(crypto->getSessionParams().join(" ", "")), "KDR=10 FEC_ORDER=SRTP_FEC");
    EXPECT_EQ(crypto->getFecOrder(), SDPFieldA_crypto::FEC_ORDER_SRTP_FEC);
    crypto->sessionParams().addCString("FEC_ORDER=OTHER");
    crypto->sessionParams().addCString("FEC_ORDER=FEC_SRTP");
    // Clearing the flags removes the two known orders, before and after the unknown one.
    // FEC_ORDER=OTHER matches no flag and is kept.
    EXPECT_TRUE(crypto->setSessionParamFlags(0));
    EXPECT_EQ(str(crypto->getSessionParams().join(" ", "")), "KDR=10 FEC_ORDER=OTHER");
    EXPECT_EQ(crypto->getFecOrder(), SDPFieldA_crypto::FEC_ORDER_OTHER);
    EXPECT_FALSE(crypto->setFecOrder(7));

    // The existing KDR is replaced where it stands, so it is still first in the list.
    crypto->setKDR(20);
    EXPECT_EQ(str(crypto->getSessionParams().join(" ", "")), "KDR=20 FEC_ORDER=OTHER");
    // A window of 64 writes no parameter, and -1 from the search means not found.
    crypto->setWSH(64);
    EXPECT_EQ(crypto->findSessionParam("WSH=", 0), -1);
    // A negative rate removes the parameter.
    crypto->setKDR(-1);
    EXPECT_EQ(str(crypto->getSessionParams().join(" ", "")), "FEC_ORDER=OTHER");
    EXPECT_EQ(SDPFieldA_crypto::fecOrderFromName("fec_order_srtp_fec"), 3);
    // A number outside the known orders gives a placeholder text, not a null pointer.
    EXPECT_STREQ(SDPFieldA_crypto::fecOrderName(9), "FEC_ORDER_?");
}

TEST(SdpCrypto, SetSuite) {
    auto crypto = UniRef<SDPFieldA_crypto>::adopt(new SDPFieldA_crypto(1));
    EXPECT_TRUE(crypto->setSuite(SrtpCryptoSuites::CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80));
    EXPECT_EQ(str(crypto->getSuite()), "AES_256_CM_HMAC_SHA1_80");
    // Both refused numbers must leave the suite set above untouched.
    EXPECT_FALSE(crypto->setSuite(3));
    EXPECT_FALSE(crypto->setSuite(0));
    EXPECT_EQ(str(crypto->getSuite()), "AES_256_CM_HMAC_SHA1_80");
    EXPECT_EQ(crypto->addKeyParam(UniStr("inline"), UniStr("abc")), 0);
    UniStr method;
    UniStr info;
    // The parameter added above has index 0, so index 1 is past the end and is refused.
    EXPECT_FALSE(crypto->getKeyParam(1, method, info));
}

}  // namespace
