/*
 * Checks how SDP attribute lines are split into members and printed back as text. The tests build
 * a line from text through makeLine, or adopt a newly made object, then read its getters and
 * compare toString with the expected line. Some go on to call setters or setValue on the same
 * object, so their later checks depend on the state the earlier calls left. The clone test runs
 * the generic line and the typed ones through one loop, which ties copying to parsing and
 * printing.
 */
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "capability/CapabilityAudioG711.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_crypto.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/attribute/SDPFieldA_rtcp_fb.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/attribute/SDPFieldA_ssrc_range.h"
#include "sdp/attribute/SDPFieldA_tcap.h"

namespace {

using sdp_test::makeLine;
using sdp_test::str;

// An acap prefix is taken off when an attribute with a value follows it. "a=acap:1 rtcp-fb:96
// nack" gives number 1, name "rtcp-fb" and value "96 nack", while "a=acap:2 rtcp-mux" keeps the
// whole text as its name and number 0. The upper-case prefix is read as an ordinary name, and an
// empty attribute still makes a line. However the text is split, the printed line must equal the
// input.
TEST(SdpAttributeGeneric, FlagValueAndAcapPrefix) {
    const struct {
        const char* line;
        bool hasValue;
        const char* name;
        const char* value;
        int acap;
    } table[] = {
        {"a=sendrecv", false, "sendrecv", "", 0},
        {"a=acap:1 rtcp-fb:96 nack", true, "rtcp-fb", "96 nack", 1},
        {"a=acap:2 rtcp-mux", false, "acap:2 rtcp-mux", "", 0},
        {"a=ACAP:3 x:y", true, "ACAP", "3 x:y", 0},
        {"a=fingerprint:SHA-1 4A:AD", true, "fingerprint", "SHA-1 4A:AD", 0},
        {"a=", false, "", "", 0},
    };
    for (const auto& row : table) {
        auto a = makeLine<SDPFieldA>(row.line);
        // Ends the test when no line was built, because the checks below dereference it.
        ASSERT_TRUE(a) << row.line;
        EXPECT_EQ(a->hasAttrValue(), row.hasValue) << row.line;
        EXPECT_EQ(str(a->getName()), row.name) << row.line;
        EXPECT_EQ(str(a->getAttrValue()), row.value) << row.line;
        EXPECT_EQ(a->getAcapNumber(), row.acap) << row.line;
        EXPECT_EQ(str(a->toString()), row.line);
    }
}

TEST(SdpAttributeGeneric, AcapNumberSetter) {
    auto a = makeLine<SDPFieldA>("a=rtcp-mux");
    // A negative number is stored as 0, which stands for no prefix, so the printed line does not
    // change.
    a->setAcapNumber(-3);
    EXPECT_EQ(a->getAcapNumber(), 0);
    EXPECT_EQ(str(a->toString()), "a=rtcp-mux");
    a->setAcapNumber(4);
    EXPECT_EQ(str(a->toString()), "a=acap:4 rtcp-mux");
    a->setAttrValue("x");
    EXPECT_TRUE(a->hasAttrValue());
    // An empty value counts as no value, so hasAttrValue goes back to false.
    a->setAttrValue("");
    EXPECT_FALSE(a->hasAttrValue());
}

TEST(SdpAttributeRtpmap, Members) {
    auto h264 = makeLine<SDPFieldA_rtpmap>("a=rtpmap:96 H264/90000");
    EXPECT_EQ(str(h264->getPayloadType()), "96");
    EXPECT_EQ(str(h264->getEncodingName()), "H264");
    EXPECT_EQ(h264->getClockRate(), 90000);
    EXPECT_EQ(str(h264->getEncodingParams()), "");
    EXPECT_FALSE(h264->isExperimental());
    auto opus = makeLine<SDPFieldA_rtpmap>("a=rtpmap:111 opus/48000/2");
    EXPECT_EQ(str(opus->getEncodingParams()), "2");
    EXPECT_EQ(str(opus->toString()), "a=rtpmap:111 opus/48000/2");
    auto pcmu = makeLine<SDPFieldA_rtpmap>("a=rtpmap:0 PCMU");
    // -1 marks a clock rate that was not given, and printing then leaves out the part after the
    // name.
    EXPECT_EQ(pcmu->getClockRate(), -1);
    EXPECT_EQ(str(pcmu->toString()), "a=rtpmap:0 PCMU");
    EXPECT_EQ(str(makeLine<SDPFieldA_rtpmap>("a=rtpmap:97")->getPayloadType()), "97");
    EXPECT_TRUE(makeLine<SDPFieldA_rtpmap>("a=rtpmap:98 X-ABC/8000")->isExperimental());
}

TEST(SdpAttributeRtpmap, FromCapability) {
    auto capability = UniRef<CapabilityAudioG711U>::adopt(new CapabilityAudioG711U());
    capability->setPayloadType(0);
    auto line = UniRef<SDPFieldA_rtpmap>::adopt(new SDPFieldA_rtpmap(1));
    // Only the payload type was set by hand. The clock rate and the encoding name have to come
    // from the capability itself.
    EXPECT_TRUE(line->setFromCapability(capability.get()));
    EXPECT_EQ(str(line->getPayloadType()), "0");
    EXPECT_EQ(line->getClockRate(), 8000);
    EXPECT_FALSE(line->getEncodingName().isEmpty());
}

TEST(SdpAttributeFmtp, FormatAndParameters) {
    auto fmtp = makeLine<SDPFieldA_fmtp>("a=fmtp:96 profile-level-id=42e01f;packetization-mode=1");
    EXPECT_EQ(str(fmtp->getFormat()), "96");
    EXPECT_EQ(str(fmtp->getParameters()), "profile-level-id=42e01f;packetization-mode=1");
    EXPECT_EQ(str(makeLine("a=fmtp:96")->toString()), "a=fmtp:96");
}

TEST(SdpAttributeRtcpFb, Tokens) {
    auto fir = makeLine<SDPFieldA_rtcp_fb>("a=rtcp-fb:* ccm fir");
    EXPECT_EQ(str(fir->getPayloadType()), "*");
    EXPECT_EQ(str(fir->getFeedbackType()), "ccm");
    EXPECT_EQ(str(fir->getParameters()), "fir");
    EXPECT_EQ(str(makeLine("a=rtcp-fb:96 nack")->toString()), "a=rtcp-fb:96 nack");
    // The new value has one token where a payload type and a feedback type are expected. The two
    // earlier members stay as they were and only the parameters are cleared.
    fir->setValue("rtcp-fb:nack");
    EXPECT_EQ(str(fir->getPayloadType()), "*");
    EXPECT_EQ(str(fir->getFeedbackType()), "ccm");
    EXPECT_EQ(str(fir->getParameters()), "");
}

TEST(SdpAttributeSsrcRange, OnlyTheThreeTokenForm) {
    auto range = makeLine<SDPFieldA_ssrc_range>("a=x-ssrc-range:100 - 200");
    EXPECT_EQ(range->getFirst(), 100);
    EXPECT_EQ(range->getLast(), 200);
    EXPECT_EQ(str(range->toString()), "a=x-ssrc-range:100-200");
    // A refused value leaves the numbers of the last good parse in place, so the first number is
    // still 100. On a new object the same refusal leaves 0.
    EXPECT_FALSE(range->setValue("x-ssrc-range:100-200"));
    EXPECT_EQ(range->getFirst(), 100);
    auto fresh = UniRef<SDPFieldA_ssrc_range>::adopt(new SDPFieldA_ssrc_range(1));
    EXPECT_FALSE(fresh->setValue("x-ssrc-range:100-200"));
    EXPECT_EQ(fresh->getFirst(), 0);
}

TEST(SdpAttributeTcap, ProtocolsAndNumbers) {
    auto tcap = makeLine<SDPFieldA_tcap>("a=tcap:1 UDP/TLS/RTP/SAVP RTP/SAVP");
    // Protocols are numbered upwards from the number in the line, so the two here are 1 and 2. The
    // lookup ignores case and gives -1 for a protocol that is not listed.
    EXPECT_EQ(tcap->getFirstNumber(), 1);
    EXPECT_EQ(tcap->getLastNumber(), 2);
    EXPECT_EQ(tcap->getProtocolNumber("rtp/savp"), 2);
    EXPECT_EQ(tcap->getProtocolNumber("RTP/AVP"), -1);
    EXPECT_EQ(str(tcap->toString()), "a=tcap:1 UDP/TLS/RTP/SAVP RTP/SAVP");
    // Unlike the range line, a failed parse here drops the earlier numbers: both ends go back to
    // -1.
    for (const char* bad : {"tcap:1", "tcap:x RTP/AVP"}) {
        EXPECT_FALSE(tcap->setValue(bad)) << bad;
        EXPECT_EQ(tcap->getFirstNumber(), -1);
        EXPECT_EQ(tcap->getLastNumber(), -1);
    }
    // The acap prefix is not read for tcap.
    EXPECT_EQ(tcap->getAcapNumber(), 0);

    auto built = UniRef<SDPFieldA_tcap>::adopt(new SDPFieldA_tcap(1, 1));
    EXPECT_TRUE(built->addProtocol("RTP/SAVP"));
    EXPECT_EQ(built->getLastNumber(), 1);
    EXPECT_TRUE(built->addProtocol("RTP/AVP"));
    EXPECT_EQ(built->getLastNumber(), 2);
    // With a negative first number there is nothing to count from, so adding a protocol is
    // refused.
    built->reset(-1);
    EXPECT_FALSE(built->addProtocol("RTP/AVP"));
    // The number is larger than 32 bits can hold and three protocols follow it. The last number
    // must stop at INT32_MAX instead of wrapping round.
    auto huge = makeLine<SDPFieldA_tcap>("a=tcap:99999999999 A B C");
    EXPECT_EQ(huge->getLastNumber(), INT32_MAX);
}

TEST(SdpAttributeClone, KeepsKindAndMembers) {
    const char* lines[] = {"a=acap:1 rtcp-fb:96 nack",
                           "a=rtpmap:111 opus/48000/2",
                           "a=fmtp:96 a=1",
                           "a=rtcp-fb:* ccm fir",
                           "a=x-ssrc-range:1-2",
                           "a=tcap:3 RTP/AVP RTP/SAVP",
                           "a=crypto:1 AES_CM_128_HMAC_SHA1_32 "
                           "inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:32 KDR=1"};
    for (const char* text : lines) {
        auto line = makeLine<SDPFieldA>(text);
        auto copy = UniRef<SDPField>::adopt(line->clone());
        // typeid on the dereferenced pointers compares the dynamic types, so a clone that came
        // back as the base class would fail here.
        EXPECT_EQ(typeid(*copy), typeid(*line)) << text;
        EXPECT_EQ(static_cast<SDPFieldA*>(copy.get())->getKind(), line->getKind());
        // The range without blanks is not parsed, so its numbers stay 0 and the copy prints them
        // as 0-0. The other copies print their input text.
        const std::string expected =
            std::string(text) == "a=x-ssrc-range:1-2" ? "a=x-ssrc-range:0-0" : text;
        EXPECT_EQ(str(copy->toString()), expected);
    }
}

}  // namespace
