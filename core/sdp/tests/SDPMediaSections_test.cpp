/*
 * Parses short SDP texts into SDPDescSession and checks what its queries and edits make of single
 * media sections. Most tests walk a table of cases: the text goes through withHead or parsed, and
 * the result is compared with the value in the same row. Sections are counted from 1, and 0 stands
 * for the session level where a lookup takes it. Edits are checked through later queries or by
 * serializing the description with toString and comparing the whole text. Steps that share one
 * description depend on their order, because each edit changes what the following checks see.
 */
#include <gtest/gtest.h>

#include <string>

#include "SdpTestSupport.h"
#include "net/socket/DSocketAddr.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_tcap.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/session/SDPDescSession.h"

namespace {

using sdp_test::readData;
using sdp_test::str;

// There is an o= address but no c= line, so a test that wants a connection address must add one or
// rely on the origin. Edited descriptions are compared with this text byte for byte, so it must
// stay in the exact form toString writes, CRLF included.
constexpr const char* kHead = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n";

UniRef<SDPDescSession> parsed(const std::string& text) {
    return UniRef<SDPDescSession>::adopt(new SDPDescSession(UniStr(text.c_str())));
}

// The body lands behind the t= line, so it may hold session-level a= lines and media sections but
// no b= line. An empty body gives a description without sections, which the tests use for section
// numbers that do not exist.
UniRef<SDPDescSession> withHead(const std::string& body) {
    return parsed(kHead + body);
}

// An a=rtcp value comes before the derived port, which is the media port plus one: 5004 gives 5005
// and 65534 gives 65535. For 65535 the sum would be 65536, so the result is 0 instead of a number
// that is no port. An attribute out of range also gives 0 and does not fall back to 5005.
TEST(SdpMediaSections, RtcpPort) {
    struct Case {
        const char* section;
        int rtcp;
    } cases[] = {
        {"m=audio 5004 RTP/AVP 0\r\n", 5005},
        {"m=audio 0 RTP/AVP 0\r\n", 0},
        {"m=application 5004 UDP/BFCP *\r\n", -1},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:5007 IN IP4 10.0.0.1\r\n", 5007},
        {"m=video 6000 udp/tls/rtp/savpf 96\r\na=rtcp:6001\r\n", 6001},
        // No port follows the last one; a port that is none has no RTCP port.
        {"m=audio 65535 RTP/AVP 0\r\n", 0},
        {"m=audio 65534 RTP/AVP 0\r\n", 65535},
        {"m=audio 2147483647 RTP/AVP 0\r\n", 0},
        {"m=audio 70000 RTP/AVP 0\r\n", 0},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:65535\r\n", 65535},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:70000\r\n", 0},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:2147483648 IN IP4 10.0.0.1\r\n", 0},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:-5\r\n", 0},
    };
    for (const Case& c : cases) {
        auto d = withHead(c.section);
        EXPECT_EQ(d->getRtcpPort(1), c.rtcp) << c.section;
    }
    // A section that does not exist gives -1, not 0, so it stays distinct from a section whose
    // port is 0.
    EXPECT_EQ(withHead("")->getRtcpPort(1), -1);
}

// Both the m= port and a given a=rtcp value must fit. Port 0 counts as in range, since it is a
// legal way to reject a section, while a port count of 0, an empty rtcp value or one that starts
// with a letter does not.
TEST(SdpMediaSections, PortsInRange) {
    struct Case {
        const char* section;
        bool inRange;
    } cases[] = {
        {"m=audio 5004 RTP/AVP 0\r\n", true},
        {"m=audio 0 RTP/AVP 0\r\n", true},
        {"m=audio 65535 RTP/AVP 0\r\n", true},
        {"m=audio 65536 RTP/AVP 0\r\n", false},
        {"m=audio 5004/2 RTP/AVP 0\r\n", true},
        {"m=audio 5004/0 RTP/AVP 0\r\n", false},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:5005 IN IP4 10.0.0.1\r\n", true},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:65536\r\n", false},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:12345678901234567890\r\n", false},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:\r\n", false},
        {"m=audio 5004 RTP/AVP 0\r\na=rtcp:x5005\r\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withHead(c.section)->hasPortsInRange(1), c.inRange) << c.section;
    }
    EXPECT_FALSE(withHead("")->hasPortsInRange(1));
}

// Position does not decide between conflicting lines: recvonly wins as the second line, inactive
// wins as the first. Without any line the direction is sendrecv.
TEST(SdpMediaSections, DirectionReadAndWrite) {
    struct Case {
        const char* attributes;
        int direction;
    } cases[] = {
        {"", SDPDescSession::DIRECTION_SENDRECV},
        {"a=sendonly\r\n", SDPDescSession::DIRECTION_SENDONLY},
        {"a=recvonly\r\n", SDPDescSession::DIRECTION_RECVONLY},
        {"a=sendonly\r\na=recvonly\r\n", SDPDescSession::DIRECTION_RECVONLY},
        {"a=inactive\r\na=sendonly\r\n", SDPDescSession::DIRECTION_INACTIVE},
        {"a=sendrecv\r\n", SDPDescSession::DIRECTION_SENDRECV},
    };
    for (const Case& c : cases) {
        auto d = withHead(std::string("m=audio 5004 RTP/AVP 0\r\n") + c.attributes);
        EXPECT_EQ(d->getDirection(1), c.direction) << c.attributes;
        EXPECT_EQ(d->isSendRecv(1), c.direction == SDPDescSession::DIRECTION_SENDRECV);
        EXPECT_EQ(d->isActive(1), c.direction != SDPDescSession::DIRECTION_INACTIVE);
    }
    EXPECT_EQ(withHead("")->getDirection(-1), -1);
    // getDirection reports -1 here, which is not DIRECTION_INACTIVE, so isActive is true. It
    // cannot serve as a test for whether a section exists.
    EXPECT_TRUE(withHead("")->isActive(-1));

    // sendrecv removes an existing "inactive" and writes nothing.
    auto d = withHead("m=audio 5004 RTP/AVP 0\r\na=inactive\r\n");
    d->setDirection(1, SDPDescSession::DIRECTION_SENDRECV);
    EXPECT_EQ(str(d->toString()), std::string(kHead) + "m=audio 5004 RTP/AVP 0\r\n");
    // This runs on the section the previous call left without a direction line, so the expected
    // text also shows that nothing of "inactive" came back.
    d->setDirection(1, SDPDescSession::DIRECTION_RECVONLY);
    EXPECT_EQ(str(d->toString()), std::string(kHead) + "m=audio 5004 RTP/AVP 0\r\na=recvonly\r\n");

    // The four sections cover the whole mapping: sendonly and recvonly swap, inactive stays, and
    // an explicit sendrecv line is dropped because it is the default.
    auto mirrored = withHead(
        "m=audio 1 RTP/AVP 0\r\na=sendonly\r\nm=video 2 RTP/AVP 31\r\n"
        "a=recvonly\r\nm=video 3 RTP/AVP 31\r\na=inactive\r\n"
        "m=audio 4 RTP/AVP 0\r\na=sendrecv\r\n");
    mirrored->mirrorDirections();
    EXPECT_EQ(mirrored->getDirection(1), SDPDescSession::DIRECTION_RECVONLY);
    EXPECT_EQ(mirrored->getDirection(2), SDPDescSession::DIRECTION_SENDONLY);
    EXPECT_EQ(mirrored->getDirection(3), SDPDescSession::DIRECTION_INACTIVE);
    // getDirection would say sendrecv with or without the line, so the attribute itself is looked
    // up.
    EXPECT_FALSE(mirrored->hasAttribute(4, "sendrecv"));
}

// The number of hex pairs must fit the named hash: 32 pairs (95 characters) for SHA-256, 20 for
// SHA-1, 16 for MD5. Dropping 12 characters from the SHA-1 text removes four pairs and leaves the
// 16 for MD5. The "G" case keeps the length of 95, so it fails on the digit alone.
TEST(SdpMediaSections, Fingerprint) {
    const std::string sha256 =
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:"
        "45:67:89";
    const std::string sha1 = "4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB";
    struct Case {
        std::string value;
        bool valid;
        int kind;
    } cases[] = {
        {"SHA-256 " + sha256, true, SDPDescSession::HASH_SHA256},
        {"sha-256 " + sha256 + " \t\r\n", true, SDPDescSession::HASH_SHA256},
        {"SHA-256 " + sha256.substr(3), false, 0},  // 31 pairs
        {"SHA-256 " + sha256 + " x", false, 0},     // text after it
        {"SHA-256 " + sha256.substr(0, 94) + "G", false, 0},
        {"SHA-1 " + sha1, true, SDPDescSession::HASH_SHA1},
        {"SHA-1 " + sha256, false, 0},  // length of another hash
        {"MD5 " + sha1.substr(12), true, SDPDescSession::HASH_MD5},
        {"SHA-256" + sha256, false, 0},  // no blank
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start with values no case expects, so a failed parse must reset them to 0
        // and empty instead of leaving them untouched.
        int kind = -1;
        UniStr hex("stale");
        EXPECT_EQ(SDPDescSession::parseFingerprint(UniStr(c.value.c_str()), kind, hex), c.valid)
            << c.value;
        EXPECT_EQ(kind, c.kind) << c.value;
        if (c.valid) {
            const size_t blank = c.value.find(' ');
            EXPECT_EQ(str(hex), c.value.substr(blank + 1, str(hex).size()));
        } else {
            EXPECT_TRUE(hex.isEmpty());
        }
    }
}

// Just one of the two getters can answer, since the first b= line has one type; the other returns
// -1 even if a later line would suit it. AS and ct values are multiplied by 1000, so 512 becomes
// 512000, and 99999999 would overflow an int and is held at 2147483647.
TEST(SdpMediaSections, SessionBandwidthReadsOnlyTheFirstLine) {
    struct Case {
        const char* lines;
        int tias;
        int bandwidth;
    } cases[] = {
        {"b=AS:512\r\nb=TIAS:480000\r\n", -1, 512000},
        {"b=TIAS:480000\r\nb=AS:512\r\n", 480000, -1},
        {"b=ct:2000\r\n", -1, 2000000},
        {"b=AS:99999999\r\n", -1, 2147483647},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        // The b= lines belong before t=, where withHead cannot put them, so the text is built by
        // hand.
        auto d = parsed(std::string("v=0\r\ns=-\r\n") + c.lines + "t=0 0\r\n");
        EXPECT_EQ(d->getSessionTIAS(), c.tias) << c.lines;
        EXPECT_EQ(d->getSessionBandwidth(), c.bandwidth) << c.lines;
    }
}

// An acap line wraps a numbered attribute, as in number 3 with setup:holdconn. The lookup tries
// that number in the section, then at session level, and then takes the plain attribute.
TEST(SdpMediaSections, AttributesByCapabilityNumber) {
    auto d = withHead(
        "a=setup:actpass\r\na=acap:3 setup:holdconn\r\nm=audio 5 RTP/AVP 0\r\n"
        "a=setup:passive\r\na=acap:2 setup:active\r\n");
    struct Case {
        int section;
        int number;
        const char* value;
    } cases[] = {
        {1, 2, "active"},    // the capability before the plain attribute
        {1, 0, "passive"},   // the first of the name in the section
        {1, 3, "holdconn"},  // then at session level
        {1, 9, "passive"},   // unknown number: the first of the name
        {0, 2, "actpass"},   // the session level looks nowhere else
    };
    for (const Case& c : cases) {
        UniRef<SDPFieldA> a = d->findAttributeOrCapability(c.section, "setup", c.number);
        ASSERT_TRUE(a) << c.number;
        EXPECT_EQ(str(a->getAttrValue()), c.value) << c.section << " " << c.number;
    }
    EXPECT_FALSE(d->findAttributeOrCapability(1, "setupx", 0));
    EXPECT_TRUE(d->findAttributeWithCapability(1, "setup", 2));
    // Number 3 exists at session level alone. This search does not leave the section, unlike
    // findAttributeOrCapability, which found "holdconn" for the same number.
    EXPECT_FALSE(d->findAttributeWithCapability(1, "setup", 3));
    // The count spans the description: two a= lines at session level and two in the section.
    EXPECT_EQ(d->countFields(SDPField::TYPE_A, 0), 4);
    EXPECT_EQ(d->countFieldsInMedia(SDPField::TYPE_A, 1), 2);
    // The name matches in any letter case. One of the section's two a= lines goes, the next
    // removeField takes the other, and the one after that reports false because none is left.
    EXPECT_TRUE(d->removeAttribute(1, "SETUP"));
    EXPECT_EQ(d->countFieldsInMedia(SDPField::TYPE_A, 1), 1);
    EXPECT_TRUE(d->removeField(SDPField::TYPE_A, 1));
    EXPECT_FALSE(d->removeField(SDPField::TYPE_A, 1));

    auto crypto = withHead(
        "m=audio 5 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
        "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\na=ptime:20\r\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 "
        "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n");
    const int first = crypto->findNextCrypto(1, 0);
    ASSERT_GT(first, 0);
    // The search includes its start index, so it must resume one past the last hit. The ptime line
    // lies between the two crypto lines, which puts the second at first + 2.
    const int second = crypto->findNextCrypto(1, first + 1);
    EXPECT_EQ(second, first + 2);
    EXPECT_EQ(crypto->findNextCrypto(1, second + 1), -1);
}

// Each port equals its section number, so a port found by name also tells which section was hit.
TEST(SdpMediaSections, MediumTypesAndRoles) {
    auto d = withHead(
        "m=audio 1 RTP/AVP 0\r\n"
        "m=video 2 RTP/AVP 31\r\n"
        "m=video 3 RTP/AVP 31\r\na=content:slides\r\n"
        "m=video 4 RTP/AVP 31\r\na=content:alt\r\n"
        "m=control 5 RTP/AVP 31\r\n"
        "m=application 6 RTP/AVP 96\r\n"
        "m=text 7 RTP/AVP 96\r\n"
        "m=video 8 RTP/AVP 31\r\na=content:main\r\n");
    // Index 0 belongs to section 1. Slides, alt and control share type 2, while content:main in
    // section 8 is ordinary video again. The bits do not make that difference: control has the
    // same 4 as any video section.
    const int types[] = {0, 1, 2, 2, 2, 3, 4, 1};
    const int bits[] = {2, 4, 4, 4, 4, 8, 0, 4};
    const int roles[] = {-1, -1, 1, 2, 1, -1, -1, -1};
    for (int section = 1; section <= 8; ++section) {
        EXPECT_EQ(d->getMediumType(section), types[section - 1]) << section;
        EXPECT_EQ(d->getMediaTypeBits(section), bits[section - 1]) << section;
        EXPECT_EQ(d->getContentRoles(section), roles[section - 1]) << section;
    }
    EXPECT_EQ(d->getMediumType(9), SDPDescSession::MEDIUM_NONE);
    EXPECT_EQ(d->findMediaByMediumType(SDPMediumHandler::MEDIUM_VIDEO_H239, 0), 3);
    EXPECT_EQ(d->findVideoMediaByRoles(0, 0), 2);
    EXPECT_EQ(d->findVideoMediaByRoles(1, 0), 3);
    EXPECT_EQ(d->findVideoMediaByRoles(2, 0), 4);
    // A role of -1 accepts any video section, so the first one is found.
    EXPECT_EQ(d->findVideoMediaByRoles(-1, 0), 2);
    // With no video section left, a presentation search takes "control".
    auto control = withHead("m=video 2 RTP/AVP 31\r\na=content:alt\r\nm=control 5 RTP/AVP 31\r\n");
    EXPECT_EQ(control->findVideoMediaByRoles(1, 0), 2);
    // Role 0 skips the alt section and does not take "control" either; that fallback is for the
    // presentation search.
    EXPECT_EQ(control->findVideoMediaByRoles(0, 0), -1);
    EXPECT_EQ(d->findMedia("VIDEO", 0, 0), 2);
    EXPECT_EQ(d->getMediaPortByName("application"), 6);
    EXPECT_EQ(d->findMediaByEncoding("nothing", 0), -1);
}

TEST(SdpMediaSections, ResetRemoveAndDisable) {
    auto d = withHead(
        "m=audio 5004 RTP/AVP 0 8\r\nc=IN IP4 192.0.2.9\r\na=rtpmap:0 PCMU/8000\r\n"
        "a=sendonly\r\nm=video 6000 RTP/AVP 31\r\n");
    // The c= and rtpmap lines and the formats go and the port becomes 0; the direction line is all
    // that stays below the m= line. An empty format list still leaves the blank after RTP/AVP.
    EXPECT_TRUE(d->resetMedia(1, SDPDescSession::RESET_KEEP_DIRECTION));
    EXPECT_EQ(
        str(d->toString()),
        std::string(kHead) + "m=audio 0 RTP/AVP \r\na=sendonly\r\nm=video 6000 RTP/AVP 31\r\n");
    EXPECT_TRUE(d->resetMedia(2, SDPDescSession::RESET_KEEP_FORMATS));
    EXPECT_EQ(d->getMediaPort(2), 0);
    EXPECT_TRUE(d->mediaHasFormat(2, "31"));
    EXPECT_FALSE(d->resetMedia(3, 0));
    EXPECT_TRUE(d->setMediaPort(2, 7000));
    EXPECT_FALSE(d->setMediaPort(2, 65536));
    // A null name is not ignored: it disables section 2 as well. The port was set to 7000 just
    // before, so the 0 checked next must come from this call.
    d->disableMediaByName(nullptr);
    EXPECT_EQ(d->getMediaPort(2), 0);
    d->removeAllMedia();
    EXPECT_EQ(str(d->toString()), kHead);
    EXPECT_FALSE(d->removeMedia(1));
}

TEST(SdpMediaSections, CapabilityNegotiationLines) {
    auto d = parsed(readData("rfc5939_tcap_pcfg.sdp"));
    // One tcap line numbers its transports consecutively from its first number. Asking for 3
    // therefore returns the line that starts at 1, and 4 lies past its end.
    UniRef<SDPFieldA_tcap> tcap = d->findTcapFor(3);
    ASSERT_TRUE(tcap);
    EXPECT_EQ(tcap->getFirstNumber(), 1);
    EXPECT_FALSE(d->findTcapFor(4));
    EXPECT_TRUE(d->isCreqSupported(1));
    EXPECT_TRUE(d->anyCreqSupported());
    // This must come last for d, since it removes the lines the checks above read.
    d->removeCapabilityNegotiation();
    EXPECT_EQ(d->countFieldsInMedia(SDPField::TYPE_A, 1), 0);

    // A creq line is supported when every option it lists is, so adding med-v0 to cap-v0 turns the
    // line down.
    struct Case {
        const char* lines;
        bool supported;
    } cases[] = {
        {"a=creq:cap-v0\r\n", true},
        {"a=creq:med-v0\r\n", false},
        {"a=creq:med-v0\r\na=creq:cap-v0\r\n", true},  // the last one decides
        {"a=creq:cap-v0,med-v0\r\n", false},
    };
    for (const Case& c : cases) {
        auto s = withHead(std::string("m=audio 1 RTP/AVP 0\r\n") + c.lines);
        EXPECT_EQ(s->isCreqSupported(1), c.supported) << c.lines;
    }
    auto none =
        parsed(std::string("v=0\r\ns=-\r\nt=0 0\r\na=creq:x\r\nm=audio 1 RTP/AVP 0\r\n"
                           "a=creq:y\r\n"));
    EXPECT_FALSE(none->anyCreqSupported());
}

// The address is looked for in the section's c= line, then in the session's c= line, and then in
// the o= line. Section 2 has no c= of its own and so gets 192.0.2.2.
TEST(SdpMediaSections, ConnectionAddress) {
    auto d = parsed(
        "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.2\r\nt=0 0\r\n"
        "m=audio 1 RTP/AVP 0\r\nc=IN IP4 192.0.2.3\r\nm=video 2 RTP/AVP 31\r\n");
    EXPECT_EQ(str(d->getConnectionAddress(1).getHostString()), "192.0.2.3");
    EXPECT_EQ(str(d->getConnectionAddress(2).getHostString()), "192.0.2.2");
    auto origin =
        parsed("v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n");
    EXPECT_EQ(str(origin->getConnectionAddressByName("audio").getHostString()), "192.0.2.1");
    // Even a missing section yields an IPv4 address, so the result says nothing about whether the
    // section exists.
    EXPECT_TRUE(withHead("")->getConnectionAddress(1).isIPv4());
}

}  // namespace
