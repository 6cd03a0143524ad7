/*
 * Checks how single SDP lines are parsed, printed, edited and cloned, one field class at a time.
 * Most tests turn a text into a typed field with makeLine, read its parts through getters and
 * compare toString with the expected line; some build a field with new to see its defaults or what
 * setValue returns. Beside normal lines they pin missing tokens, numbers that do not fit and edits
 * that must be refused.
 */
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/line/SDPFieldB.h"
#include "sdp/line/SDPFieldC.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/line/SDPFieldO.h"
#include "sdp/line/SDPFieldSimple.h"

namespace {

using sdp_test::makeLine;
using sdp_test::str;

// A type code holds the ASCII letter in its low byte and a running number above it: 'm' is 0x6D
// with 1 in front, giving 0x16D, and 'a' is 0x61 with 15, giving 0xF61. Zero means no type.
TEST(SdpLineTypes, TypeCodesAndLetters) {
    const struct {
        char letter;
        int type;
    } table[] = {{'m', 0x16D}, {'v', 0x276}, {'o', 0x36F}, {'s', 0x473}, {'i', 0x569},
                 {'u', 0x675}, {'e', 0x765}, {'p', 0x870}, {'c', 0x963}, {'b', 0xA62},
                 {'t', 0xB74}, {'r', 0xC72}, {'z', 0xD7A}, {'k', 0xE6B}, {'a', 0xF61}};
    for (const auto& row : table) {
        EXPECT_EQ(SDPField::typeOfLetter(row.letter), row.type) << row.letter;
        EXPECT_EQ(SDPField::typeOfLetter(static_cast<char>(row.letter - 32)), row.type);
        EXPECT_EQ(SDPField::letterOfType(row.type), row.letter);
    }
    for (char letter : std::string("dfghjlnqwxy0=")) EXPECT_EQ(SDPField::typeOfLetter(letter), 0);
    EXPECT_EQ(SDPField::typeOfText(""), 0);
    EXPECT_EQ(SDPField::typeOfText("c=IN"), 0x963);
}

TEST(SdpLineTypes, LevelsAndUpperCaseLetter) {
    // An upper-case letter is accepted but printed in lower case. Index 0 puts a line at session
    // level, a positive index such as 2 at media level, and -1 at neither, which reads as level 0.
    auto v = makeLine("V=0", 0);
    EXPECT_EQ(str(v->toString()), "v=0");
    EXPECT_EQ(SDPField::levelOf(v.get()), SDPField::LEVEL_SESSION);
    auto c = makeLine("c=IN IP4 1.2.3.4", 2);
    EXPECT_EQ(SDPField::levelOf(c.get()), SDPField::LEVEL_MEDIA);
    c->setMediaIndex(-1);
    EXPECT_EQ(SDPField::levelOf(c.get()), 0);
}

TEST(SdpLineFactory, ChoosesClassByLetterAndAttributeName) {
    EXPECT_TRUE(makeLine<SDPFieldA_rtpmap>("a=RTPMAP:0 PCMU/8000"));
    // The class follows the attribute's own name, compared without regard to case. Here that name
    // is acap; the rtpmap inside its value must not turn the line into an SDPFieldA_rtpmap.
    auto acap = makeLine<SDPFieldA>("a=acap:1 rtpmap:0 PCMU/8000");
    ASSERT_TRUE(acap);
    EXPECT_EQ(acap->getKind(), SDPFieldA::KIND_GENERIC);
    EXPECT_EQ(makeLine<SDPFieldA>("a=rtcp-rsize")->getKind(), SDPFieldA::KIND_RTCP_RSIZE);
    auto unknown = UniRef<SDPField>::adopt(SDPField::createField(0x1234, 0, "x"));
    EXPECT_EQ(unknown->getType(), 0x1234);
}

TEST(SdpLineM, ParsesPrintsAndEditsFormats) {
    auto m = makeLine<SDPFieldM>("m=audio 5004 RTP/AVP 0 8 101");
    EXPECT_EQ(str(m->getMedia()), "audio");
    EXPECT_EQ(str(m->getPortText()), "5004");
    EXPECT_EQ(str(m->getProtocol()), "RTP/AVP");
    EXPECT_EQ(str(m->getFormats()), "0 8 101");
    EXPECT_EQ(m->getFormatCount(), 3);
    // Formats count from 0, so index 3 is one past the last and gives an empty text.
    EXPECT_EQ(str(m->getFormat(3)), "");
    EXPECT_EQ(str(m->getFirstFormat()), "0");
    EXPECT_EQ(m->getPortCount(), 1);
    EXPECT_EQ(str(m->toString()), "m=audio 5004 RTP/AVP 0 8 101");
    m->removeFormat("8");
    EXPECT_EQ(str(m->getFormats()), "0 101");

    auto video = makeLine<SDPFieldM>("m=video 49170/2 RTP/AVP 31");
    EXPECT_EQ(video->getPort(), 49170);
    EXPECT_EQ(video->getPortCount(), 2);
    EXPECT_EQ(str(video->getFormats()), "31");

    // RTP/AVP stands where the port belongs but is no number, so the port reads as "0" and the
    // token is kept for the protocol.
    auto noPort = makeLine<SDPFieldM>("m=audio RTP/AVP 0");
    EXPECT_EQ(str(noPort->getPortText()), "0");
    EXPECT_EQ(str(noPort->getProtocol()), "RTP/AVP");
    EXPECT_EQ(str(noPort->getFormats()), "0");

    auto empty = makeLine<SDPFieldM>("m=audio 0 RTP/AVP");
    EXPECT_EQ(str(empty->toString()), "m=audio 0 RTP/AVP ");
    empty->addFormat("96");
    EXPECT_EQ(str(empty->getFormats()), "96");
    empty->setFormats("PCMU 8");
    // Format names compare without case, so pcmu counts as present and is not added twice.
    empty->addFormat("pcmu");
    EXPECT_EQ(str(empty->getFormats()), "PCMU 8");
    EXPECT_TRUE(empty->hasFormat("pcmu"));
    empty->removeFormat("PCMU");
    EXPECT_EQ(str(empty->getFormats()), "8");
}

// A refused setPort must leave the line untouched, hence the text "1" after both failures. A count
// of 1 is not printed; 2 is added as "/2".
TEST(SdpLineM, SetPortBounds) {
    auto m = makeLine<SDPFieldM>("m=audio 1 RTP/AVP 0");
    EXPECT_FALSE(m->setPort(65536, 1));
    EXPECT_FALSE(m->setPort(5004, 0));
    EXPECT_EQ(str(m->getPortText()), "1");
    EXPECT_TRUE(m->setPort(5004, 1));
    EXPECT_EQ(str(m->getPortText()), "5004");
    EXPECT_TRUE(m->setPort(5004, 2));
    EXPECT_EQ(str(m->getPortText()), "5004/2");
}

// RFC 4566 5.14 gives the port 16 bits: a larger one, a count below 1 or
// ports that run past 65535 make the line malformed, however many digits
// the number has; the line keeps its text.
TEST(SdpLineM, PortsOutsideTheRangeMakeTheLineMalformed) {
    // A port or count too large to use reads as -1, while a count of 0 is returned as it stands.
    // The last port is port + count - 1: 65534/2 ends at 65535 and passes, 65535/2 would need
    // 65536 and fails. 4294967297 is 2^32 + 1 and would look like 1 if it wrapped at 32 bits.
    struct Case {
        const char* portText;
        bool wellFormed;
        int port;
        int count;
    } cases[] = {
        {"70000", false, -1, 1},
        {"65536", false, -1, 1},
        {"65535", true, 65535, 1},
        {"0", true, 0, 1},
        {"2147483647", false, -1, 1},
        {"2147483648", false, -1, 1},
        {"4294967296", false, -1, 1},
        {"4294967297", false, -1, 1},
        {"12345678901234567890", false, -1, 1},
        {"5000/2", true, 5000, 2},
        {"65534/2", true, 65534, 2},
        {"65535/2", false, 65535, 2},
        {"5000/0", false, 5000, 0},
        {"5000/65536", false, 5000, -1},
        {"5000/4294967297", false, 5000, -1},
        {"1/65535", true, 1, 65535},
    };
    for (const Case& c : cases) {
        const std::string value = std::string("audio ") + c.portText + " RTP/AVP 0";
        SCOPED_TRACE(value);
        // Made directly rather than through makeLine, so that the result of setValue can be
        // checked.
        auto m = UniRef<SDPFieldM>::adopt(new SDPFieldM(1));
        EXPECT_EQ(m->setValue(value.c_str()), c.wellFormed);
        EXPECT_EQ(m->hasPortInRange(), c.wellFormed);
        EXPECT_EQ(m->getPort(), c.port);
        EXPECT_EQ(m->getPortCount(), c.count);
        EXPECT_EQ(str(m->getPortText()), c.portText);
        EXPECT_EQ(str(m->getProtocol()), "RTP/AVP");
    }
    // A negative number is no port token: the line reads as port "0".
    auto negative = makeLine<SDPFieldM>("m=audio -1 RTP/AVP 0");
    EXPECT_EQ(negative->getPort(), 0);
    EXPECT_EQ(str(negative->getProtocol()), "-1");
}

TEST(SdpLineC, TtlAndAddressCount) {
    auto multicast = makeLine<SDPFieldC>("c=IN IP4 224.2.1.1/127/3");
    EXPECT_EQ(multicast->getTTL(), 127);
    EXPECT_EQ(multicast->getAddressCount(), 3);
    EXPECT_EQ(str(multicast->toString()), "c=IN IP4 224.2.1.1/127/3");
    auto v6 = makeLine<SDPFieldC>("c=IN IP6 ff15::101/3");
    EXPECT_EQ(v6->getTTL(), 3);
    EXPECT_EQ(str(v6->getAddress()), "ff15::101");

    auto fresh = UniRef<SDPFieldC>::adopt(new SDPFieldC(0));
    EXPECT_EQ(str(fresh->toString()), "c=IN IP4 0.0.0.0");
    fresh->setAddressCount(2);
    EXPECT_EQ(str(fresh->toString()), "c=IN IP4 0.0.0.0/2");
}

// Session numbers are kept in 32 bits: 4294967297 is 2^32 + 1 and becomes 1, and version
// 0xFFFFFFFF steps to 0. A space in the user name becomes an underscore, because spaces separate
// the parts of an o= line.
TEST(SdpLineO, NumbersModulo32BitsAndUsername) {
    auto o = makeLine<SDPFieldO>("o=- 4294967297 7 IN IP4 10.0.0.1", 0);
    EXPECT_EQ(o->getSessionId(), 1u);
    EXPECT_EQ(str(o->toString()), "o=- 1 7 IN IP4 10.0.0.1");
    o->setUsername("front desk");
    EXPECT_EQ(str(o->getUsername()), "front_desk");
    o->setSessionVersion(0xFFFFFFFFu);
    o->incrementSessionVersion();
    EXPECT_EQ(o->getSessionVersion(), 0u);
    // Generated ids must stay below 2^31; one id alone could pass by luck.
    for (int i = 0; i < 32; ++i) {
        o->newSessionId();
        EXPECT_LT(o->getSessionId(), 0x80000000u);
    }
}

// Without a colon the whole value is the type and the bandwidth reads as 0; a new field instead
// starts with no type and -1.
TEST(SdpLineB, TypeAndBandwidth) {
    auto b = makeLine<SDPFieldB>("b=AS");
    EXPECT_EQ(str(b->getBandwidthType()), "AS");
    EXPECT_EQ(b->getBandwidth(), 0);
    auto fresh = UniRef<SDPFieldB>::adopt(new SDPFieldB(0));
    EXPECT_EQ(str(fresh->getValueText()), ":-1");
    EXPECT_EQ(str(makeLine("b=TIAS:64000")->toString()), "b=TIAS:64000");
}

TEST(SdpLineClone, CopiesClassAndMembers) {
    const char* lines[] = {"o=a 1 2 IN IP4 h", "c=IN IP4 224.2.1.1/127/3",
                           "b=AS:128",         "m=video 49170/2 RTP/AVP 31 34",
                           "s=hello",          "a=sendrecv"};
    for (const char* text : lines) {
        auto line = makeLine(text, 3);
        auto copy = UniRef<SDPField>::adopt(line->clone());
        // typeid looks at the dynamic class, so a clone that fell back to plain SDPField would
        // fail here even if it printed the same text.
        EXPECT_EQ(typeid(*copy), typeid(*line)) << text;
        EXPECT_EQ(str(copy->toString()), text);
        EXPECT_EQ(copy->getMediaIndex(), 3);
    }
}

}  // namespace
