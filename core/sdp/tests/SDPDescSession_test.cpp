/*
 * Checks the session description as a whole: splitting text into lines, sorting them into the
 * session section and numbered media sections, and printing them in a fixed order. Section 0 is
 * the session, and media sections count from 1 in the order of their m= lines. The tests enter
 * through parse or addField, look lines up by type and section, and compare the text from
 * toString. Reference counts and captured log messages show what the session keeps and what it
 * reports.
 */
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "sdp/attribute/SDPFieldA_crypto.h"
#include "sdp/attribute/SDPFieldA_tcap.h"
#include "sdp/line/SDPFieldC.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/line/SDPFieldSimple.h"
#include "sdp/session/SDPDescSession.h"
#include "testsupport/LogCapture.h"

namespace {

using sdp_test::readData;
using sdp_test::str;

// LogCapture filters on this name, so it has to match the category the session logs under for the
// warning counts below to come out.
constexpr const char* kCategory = "libquenbitsdp.SDPDescSession";

// The session is returned even when parse reports failure, so that a test can look at the lines
// that were kept. A caller who needs the outcome passes a pointer for it.
UniRef<SDPDescSession> parsed(const std::string& text, bool* result = nullptr) {
    auto session = UniRef<SDPDescSession>::adopt(new SDPDescSession());
    const bool ok = session->parse(UniStr(text.c_str()));
    if (result) *result = ok;
    return session;
}

// The text with trailing blanks of each line removed: the parser trims them.
std::string withoutTrailingBlanks(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // The last line may lack its line end. It then runs to the end of the text and still gets
        // a CRLF in the result.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\r\n";
        start = end + 2;
    }
    return out;
}

TEST(SdpDescSession, RfcExamplesRoundTrip) {
    for (const char* name :
         {"rfc4566_section5.sdp", "rfc4317_2_1_offer.sdp", "rfc4317_2_1_answer.sdp",
          "rfc4317_2_2_answer.sdp", "rfc4317_2_4_offer.sdp", "rfc4317_3_1_hold.sdp",
          "rfc5939_tcap_pcfg.sdp"}) {
        const std::string text = readData(name);
        // An empty text here means the example could not be read, which would otherwise make the
        // comparison pointless.
        ASSERT_FALSE(text.empty()) << name;
        bool ok = false;
        auto session = parsed(text, &ok);
        EXPECT_TRUE(ok) << name;
        EXPECT_EQ(str(session->toString()), withoutTrailingBlanks(text)) << name;
        auto copy = UniRef<SDPDescSession>::adopt(session->clone());
        EXPECT_EQ(str(copy->toString()), str(session->toString())) << name;
    }
}

TEST(SdpDescSession, Rfc4566Members) {
    auto session = parsed(readData("rfc4566_section5.sdp"));
    EXPECT_EQ(session->countMedia(), 2);
    // The media name is matched without regard to case.
    EXPECT_EQ(session->countMedia("VIDEO"), 1);
    EXPECT_EQ(str(session->getSessionName()), "SDP Seminar");
    EXPECT_TRUE(session->mediaHasFormat(2, "99"));
    EXPECT_FALSE(session->mediaHasFormat(1, "99"));
    // The returned reference is kept in a variable because the plain pointer taken from it on the
    // next line relies on it.
    const UniRef<SDPField> line = session->findField(SDPField::TYPE_C, 0, 0);
    auto* c = static_cast<SDPFieldC*>(line.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getTTL(), 127);
}

TEST(SdpDescSession, Rfc5939AndRfc5763Attributes) {
    auto caps = parsed(readData("rfc5939_tcap_pcfg.sdp"));
    const UniRef<SDPField> tcapLine = caps->findField(SDPField::TYPE_A, 1, 0);
    auto* tcap = dynamic_cast<SDPFieldA_tcap*>(tcapLine.get());
    ASSERT_TRUE(tcap);
    EXPECT_EQ(tcap->getLastNumber(), 3);
    EXPECT_EQ(tcap->getProtocolNumber("RTP/AVPF"), 3);
    // The search gives the position of the m= line itself, so adding 2 reaches the second line
    // after it.
    const UniRef<SDPField> acapLine = caps->getFieldAt(caps->findFirstFieldOfMedia(1, 0) + 2);
    auto* acap = static_cast<SDPFieldA*>(acapLine.get());
    // A crypto line behind an acap prefix stays a generic attribute: the prefix goes into the
    // number and "crypto" into the name, without a typed crypto object being made.
    EXPECT_EQ(acap->getKind(), SDPFieldA::KIND_GENERIC);
    EXPECT_EQ(acap->getAcapNumber(), 1);
    EXPECT_EQ(str(acap->getName()), "crypto");

    // The session-level a= lines stand before t= in this example; they print
    // after it, in the letter order.
    bool ok = false;
    auto dtls = parsed(readData("rfc5763_offer.sdp"), &ok);
    EXPECT_TRUE(ok);
    const std::string printed = str(dtls->toString());
    EXPECT_LT(printed.find("t=0 0\r\n"), printed.find("a=setup:actpass\r\n"));
    EXPECT_NE(printed.find("a=fingerprint:SHA-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:"
                           "19:E5:7C:AB\r\n"),
              std::string::npos);
    const UniRef<SDPField> setupLine = dtls->findField(SDPField::TYPE_A, 0, 0);
    auto* setup = static_cast<SDPFieldA*>(setupLine.get());
    EXPECT_EQ(str(setup->getName()), "setup");
    EXPECT_EQ(str(setup->getAttrValue()), "actpass");
}

// Bare LF, an empty line, a doubled CR and a missing last line end must all lead to the same CRLF
// text. In the shuffled input the lines are sorted by letter inside their section, and lines of
// one letter keep their order. The c= line comes after m=, so it stays in the media section and
// moves only ahead of a=.
TEST(SdpDescSession, LineEndsAndOrder) {
    const std::string crlf =
        "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
        "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    EXPECT_EQ(str(parsed(crlf)->toString()), crlf);
    const std::string lf =
        "v=0\n\no=- 1 1 IN IP4 10.0.0.1\ns=-\r\r\nc=IN IP4 10.0.0.1\nt=0 0\n"
        "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000";
    EXPECT_EQ(str(parsed(lf)->toString()), crlf);

    const std::string shuffled =
        "v=0\r\nt=1 2\r\nr=7d 1h 0\r\nt=3 4\r\nr=1d 1h 0\r\ns=x\r\nm=audio 1 RTP/AVP 0\r\n"
        "a=sendonly\r\nc=IN IP4 1.2.3.4\r\n";
    EXPECT_EQ(str(parsed(shuffled)->toString()),
              "v=0\r\ns=x\r\nt=1 2\r\nt=3 4\r\nr=7d 1h 0\r\nr=1d 1h 0\r\n"
              "m=audio 1 RTP/AVP 0\r\nc=IN IP4 1.2.3.4\r\na=sendonly\r\n");
}

TEST(SdpDescSession, InvalidLinesSkippedWithWarning) {
    LogCapture log(kCategory, UniLogger::LEVEL_INFO);
    bool ok = true;
    // Three lines are invalid: one with a leading blank, one with a single letter and one without
    // the equals sign. The unknown letter x is dropped without a warning, and the empty a= line is
    // kept.
    auto session = parsed("v=0\r\n s=-\r\nx\r\nsx-\r\nx=anything\r\na=\r\nt=0 0\r\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.count("Skipping invalid SDP description line", UniLogger::LEVEL_WARN), 3);
    EXPECT_TRUE(log.has("\" s=-\""));
    // The description is logged once because lines were refused. The second parse below has only
    // an unknown letter, succeeds and logs nothing.
    EXPECT_EQ(log.count("SESSION:\n", UniLogger::LEVEL_INFO), 1);
    EXPECT_EQ(str(session->toString()), "v=0\r\nt=0 0\r\na=\r\n");

    LogCapture quiet(kCategory, UniLogger::LEVEL_INFO);
    bool unknownOk = false;
    parsed("v=0\r\nx=anything\r\n", &unknownOk);
    EXPECT_TRUE(unknownOk);
    EXPECT_EQ(quiet.total(), 0);
}

// Media 1 already has its m= line, media 2 has none to hold a c= line, section 0 takes no m= line,
// and a negative section or a null field is refused too. A refusal must not keep a reference,
// hence the count of 1 afterwards.
TEST(SdpDescSession, AddFieldRefusals) {
    auto session = parsed("v=0\r\nm=audio 1 RTP/AVP 0\r\n");
    auto secondM = UniRef<SDPFieldM>::adopt(new SDPFieldM(1));
    EXPECT_FALSE(session->addField(secondM.get()));
    auto orphan = UniRef<SDPFieldC>::adopt(new SDPFieldC(2));
    EXPECT_FALSE(session->addField(orphan.get()));
    auto sessionM = UniRef<SDPFieldM>::adopt(new SDPFieldM(0));
    EXPECT_FALSE(session->addField(sessionM.get()));
    auto negative = UniRef<SDPFieldC>::adopt(new SDPFieldC(-1));
    EXPECT_FALSE(session->addField(negative.get()));
    EXPECT_FALSE(session->addField(nullptr));
    EXPECT_EQ(secondM->getRefCount(), 1);
    EXPECT_EQ(session->getFieldCount(), 2);

    auto c = UniRef<SDPFieldC>::adopt(new SDPFieldC(1));
    EXPECT_TRUE(session->addField(c.get()));
    // The session holds its own reference beside the local one, and removing the line at position
    // 2 gives it back.
    EXPECT_EQ(c->getRefCount(), 2);
    EXPECT_TRUE(session->removeFieldAt(2));
    EXPECT_EQ(c->getRefCount(), 1);
}

TEST(SdpDescSession, FindFieldStopsAtLaterSections) {
    auto session = parsed(
        "v=0\r\nm=audio 1 RTP/AVP 0\r\nm=video 2 RTP/AVP 31\r\n"
        "c=IN IP4 1.2.3.4\r\n");
    // The c= line belongs to media 2. A search in media 1 must end at the next m= line and not run
    // on into it.
    EXPECT_FALSE(session->findField(SDPField::TYPE_C, 1, 0));
    EXPECT_FALSE(session->findField(SDPField::TYPE_C, 2, -1));
    const UniRef<SDPField> c = session->findField(SDPField::TYPE_C, 2, 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getMediaIndex(), 2);
    // The four lines have positions 0 to 3, so 4 is one past the end and gives an empty reference.
    EXPECT_FALSE(session->getFieldAt(4));
    EXPECT_EQ(session->findFirstFieldOfMedia(2, 0), 2);
    EXPECT_EQ(session->findFirstFieldOfMedia(3, 0), -1);
}

TEST(SdpDescSession, CloneAndMandatoryLines) {
    auto session = parsed(readData("rfc4317_2_1_offer.sdp"));
    session->nextCapabilityNumber = 7;
    auto copy = UniRef<SDPDescSession>::adopt(session->clone());
    // The copy takes over the lines but not the counter, which starts again at 1.
    EXPECT_EQ(copy->nextCapabilityNumber, 1);
    EXPECT_EQ(str(copy->toString()), str(session->toString()));

    auto empty = UniRef<SDPDescSession>::adopt(new SDPDescSession());
    EXPECT_EQ(str(empty->toString()), "");
    empty->addMandatoryLines();
    EXPECT_EQ(str(empty->toString()), "v=0\r\ns=-\r\nt=0 0\r\n");
    // A second call finds the lines in place and adds none, so the count stays 3.
    empty->addMandatoryLines();
    EXPECT_EQ(empty->getFieldCount(), 3);
}

TEST(SdpDescSession, LineCountBounded) {
    std::string text = "v=0\r\nm=audio 1 RTP/AVP 0\r\n";
    // With the two lines above, the text is 12 lines over the limit. The session must hold exactly
    // kMaxLines, report failure and warn once for the whole rest, not once for each line.
    for (int i = 0; i < SDPDescSession::kMaxLines + 10; ++i) text += "a=x\r\n";
    LogCapture log(kCategory, UniLogger::LEVEL_WARN);
    bool ok = true;
    auto session = parsed(text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(session->getFieldCount(), SDPDescSession::kMaxLines);
    EXPECT_EQ(log.count("the rest skipped"), 1);
}

}  // namespace
