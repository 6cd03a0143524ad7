// The descriptions that offer/answer writes, read by sofia-sip's SDP parser,
// an independent implementation in strict mode: they must parse, and the
// sections, ports, transports, directions and payload maps must agree.
#include <gtest/gtest.h>

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <string>

#include "SdpTestSupport.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH264.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/session/SDPDescSession.h"
#include "support/FakeSdpCall.h"

namespace {

using sdp_test::FakeCall;
using sdp_test::FakeMedium;
using sdp_test::readData;
using sdp_test::str;
using M = SDPMediumHandler;

// Thirty-two octets, the length of a SHA-256 digest.
const std::string kFingerprint =
    "SHA-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:"
    "23:45:67:89";

// Pairs su_home_init with su_home_deinit, so sofia's memory is released even when a failed ASSERT
// in crossCheck returns early.
class SofiaHome {
public:
    SofiaHome() { su_home_init(home_); }
    ~SofiaHome() { su_home_deinit(home_); }
    su_home_t* get() { return home_; }

private:
    // An array of one element lets home_ decay to the su_home_t pointer that the sofia calls take.
    su_home_t home_[1] = {SU_HOME_INIT(home_)};
};

// Sofia reports absent text as a null pointer, and building a std::string from null is undefined.
// Mapping null to "" also lets a missing value compare equal to an empty one.
std::string orEmpty(const char* text) {
    return text ? text : "";
}

// Parses the text with sofia and compares it section by section with ours.
void crossCheck(const std::string& text, const std::string& label) {
    // crossCheck runs several times within one test, so the label shows which description a
    // failure belongs to.
    SCOPED_TRACE(label);
    auto ours = UniRef<SDPDescSession>::adopt(new SDPDescSession(UniStr(text.c_str())));
    SofiaHome home;
    sdp_parser_t* parser =
        sdp_parse(home.get(), text.data(), static_cast<issize_t>(text.size()), sdp_f_strict);
    // A failed ASSERT leaves crossCheck only; the calling test goes on to its next description.
    ASSERT_NE(parser, nullptr);
    // Sofia hands back a parser object even for text it rejects, so a non-null parser proves
    // nothing yet. The error text is null on success, which orEmpty turns into "".
    ASSERT_EQ(orEmpty(sdp_parsing_error(parser)), "") << text;
    const sdp_session_t* session = sdp_session(parser);
    ASSERT_NE(session, nullptr);
    int section = 0;
    for (const sdp_media_t* m = session->sdp_media; m; m = m->m_next) {
        // Counted before use, because our sections are numbered from 1: the first m= line is
        // section 1.
        ++section;
        EXPECT_EQ(orEmpty(m->m_type_name), str(ours->getMediaName(section)));
        EXPECT_EQ(static_cast<int>(m->m_port), ours->getMediaPort(section));
        // The lookup by TYPE_M is what justifies the cast to SDPFieldM below.
        const UniRef<SDPField> line = ours->findField(SDPField::TYPE_M, section, 0);
        ASSERT_TRUE(line);
        EXPECT_EQ(orEmpty(m->m_proto_name),
                  str(static_cast<SDPFieldM*>(line.get())->getProtocol()));
        // sofia reads a rejected section (port 0) as inactive.
        if (m->m_rejected) {
            EXPECT_EQ(ours->getMediaPort(section), 0);
        } else {
            // Compared as plain numbers, so sofia's mode values and our direction values must stay
            // equal.
            EXPECT_EQ(static_cast<int>(m->m_mode), ours->getDirection(section));
        }
        for (const sdp_rtpmap_t* rtpmap = m->m_rtpmaps; rtpmap; rtpmap = rtpmap->rm_next) {
            // Sofia supplies built-in entries for well-known static payload types that have no
            // a=rtpmap line. Our side would have no such line to find.
            if (rtpmap->rm_predef) continue;
            const std::string pt = std::to_string(rtpmap->rm_pt);
            UniRef<SDPFieldA_rtpmap> mine = ours->findRtpmap(section, UniStr(pt.c_str()));
            ASSERT_TRUE(mine) << pt;
            EXPECT_EQ(orEmpty(rtpmap->rm_encoding), str(mine->getEncodingName()));
            EXPECT_EQ(static_cast<int>(rtpmap->rm_rate), mine->getClockRate());
            UniRef<SDPFieldA_fmtp> fmtp = ours->findFmtp(section, UniStr(pt.c_str()));
            // A payload without an fmtp line counts as empty parameters, so a line missing on just
            // one side fails unless its text is empty.
            EXPECT_EQ(orEmpty(rtpmap->rm_fmtp), fmtp ? str(fmtp->getParameters()) : "") << pt;
        }
    }
    // The loop follows sofia's list alone, so this count is what catches a section that only our
    // parser sees.
    EXPECT_EQ(section, ours->countMedia());
    sdp_parser_free(parser);
}

// Builds a new capability on each call, so the video and presentation media do not share one
// object.
Capability* h264WithFeedback() {
    auto* cap = new CapabilityVideoH264();
    cap->setPacketizationMode(1);
    cap->setRtcpFlags(SDPDescSession::FB_NACK | SDPDescSession::FB_NACK_PLI |
                      SDPDescSession::FB_CCM_FIR);
    return cap;
}

// The calls keep raw pointers to the FakeMedium objects. Each medium is therefore declared before
// its call, and is destroyed after it.
TEST(SdpSofiaCrossCheck, OffersAndAnswersParse) {
    // A first offer with DTLS and RTP/AVPF alternatives (tcap, pcfg, acap).
    FakeMedium audio(M::MEDIUM_AUDIO);
    FakeMedium video(M::MEDIUM_VIDEO);
    FakeMedium presentation(M::MEDIUM_VIDEO_H239);
    for (FakeMedium* medium : {&audio, &video, &presentation}) {
        medium->policy = M::POLICY_ENABLED;
        medium->options = M::OPTION_AVPF | M::OPTION_CAPABILITY_NEGOTIATION;
        medium->fingerprint = kFingerprint;
        medium->reducedSize = true;
    }
    // Even ports two apart leave the odd port above each one free, by the usual RTP and RTCP
    // pairing.
    audio.localPort = 40000;
    video.localPort = 40002;
    presentation.localPort = 40004;
    audio.add(new CapabilityAudioOpus());
    audio.add(new CapabilityAudioG722());
    audio.add(new CapabilityAudioG711U());
    audio.add(new CapabilityUserInputRFC2833());
    video.add(h264WithFeedback());
    presentation.add(h264WithFeedback());
    presentation.direction = M::DIR_TX;
    FakeCall alice;
    alice.media[M::MEDIUM_AUDIO] = &audio;
    alice.media[M::MEDIUM_VIDEO] = &video;
    alice.media[M::MEDIUM_VIDEO_H239] = &presentation;
    const std::string offer = str(alice.createLocalDescription(0x15)->toString());
    crossCheck(offer, "first offer");

    // Its answer by a peer with plain RTP only.
    FakeMedium bobAudio(M::MEDIUM_AUDIO);
    bobAudio.localPort = 50000;
    bobAudio.add(new CapabilityAudioG711U());
    FakeCall bob;
    bob.media[M::MEDIUM_AUDIO] = &bobAudio;
    // Bob reads the offer from its text, not from alice's object, so the answer depends only on
    // what was really written.
    auto received = UniRef<SDPDescSession>::adopt(new SDPDescSession(UniStr(offer.c_str())));
    // Must come before createLocalDescription, which is passed no offer and can only answer one
    // that bob has already taken in.
    bob.onRemoteDescription(*received, 0x16);
    crossCheck(str(bob.createLocalDescription(0x19)->toString()), "answer");

    // The RFC 4317 hold offer answered.
    FakeMedium held(M::MEDIUM_AUDIO);
    held.localPort = 49172;
    held.add(new CapabilityAudioG711U());
    FakeCall carol;
    carol.media[M::MEDIUM_AUDIO] = &held;
    auto hold = UniRef<SDPDescSession>::adopt(
        new SDPDescSession(UniStr(readData("rfc4317_3_1_hold.sdp").c_str())));
    // The same order as for bob: the hold offer is applied first, then the answer is created and
    // checked.
    carol.onRemoteDescription(*hold, 0x26);
    crossCheck(str(carol.createLocalDescription(0x29)->toString()), "hold answer");
}

}  // namespace
