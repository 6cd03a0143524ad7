/*
 * Checks how SDPDescSession writes a medium's local state into an offer or an answer. The merge
 * tests fill a FakeMedium with capabilities, policy, ports and remote state, run
 * mergeMediaFromCapDescriptors on a small description and compare the resulting lines, while the
 * fake records what it was asked or told. One test goes through FakeCall to build a whole offer,
 * and one calls offeredTransports directly. The helpers at the top supply session lines, one
 * shared fingerprint and ready capabilities, so that expected texts can be written out in full.
 */
#include <gtest/gtest.h>

#include <string>

#include "SdpTestSupport.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityVideoH264.h"
#include "net/tls/AuthCertificate.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"
#include "support/FakeSdpCall.h"
#include "testsupport/LogCapture.h"

namespace {

using sdp_test::FakeCall;
using sdp_test::FakeMedium;
using sdp_test::str;
using M = SDPMediumHandler;
using TP = SDPTransportProtocol;

constexpr const char* kCategory = "libquenbitsdp.SDPDescSession";
// Put in front of every description and of the expected full texts. It holds no m= line, so the
// first section a test adds has media index 1.
constexpr const char* kSessionLines =
    "v=0\r\no=- 1000 1000 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";

// The fingerprint of a certificate made as the DTLS-SRTP code makes its own:
// RSA 2048 with a SHA-256 fingerprint. Made once; key generation is slow.
const std::string& localFingerprint() {
    static const std::string text = [] {
        auto* certificate = new AuthCertificate(
            "sdp-test", 1, 30, 2048, AuthCertificate::CERT_ENC_X509_ASN,
            AuthCertificate::KEX_ALGO_RSA, AuthCertificate::CERT_FINGERPRINT_SHA256);
        // The text is copied into a string before release gives up the certificate, and the static
        // keeps it for later calls.
        const std::string value = str(SDPDescSession::fingerprintText(certificate));
        certificate->release();
        return value;
    }();
    return text;
}

// The packetization mode decides the payload type seen in the expected texts: 114 for mode 0 and
// 115 for mode 1. Two capabilities with the same mode therefore compete for one format. The
// returned object is raw and new; the caller must hand it to an owner.
Capability* h264(int packetizationMode, int rtcpFlags, int maxBitRate = -1) {
    auto* cap = new CapabilityVideoH264();
    cap->setPacketizationMode(packetizationMode);
    cap->setRtcpFlags(static_cast<uint32_t>(rtcpFlags));
    cap->setMaxBitRate(maxBitRate);
    return cap;
}

Capability* g729(bool annexA, bool annexB) {
    auto* cap = new CapabilityAudioG729();
    cap->setAnnexA(annexA);
    cap->setAnnexB(annexB);
    return cap;
}

Capability* g7221(int bps) {
    auto* cap = new CapabilityAudioG7221();
    cap->setMaxBitRateBps(bps);
    return cap;
}

UniRef<SDPDescSession> description(const std::string& media) {
    return UniRef<SDPDescSession>::adopt(new SDPDescSession((kSessionLines + media).c_str()));
}

// The text of one section: its m= line and the lines after it up to the next.
std::string section(const SDPDescSession& d, int index) {
    std::string out;
    for (int i = 0; i < d.getFieldCount(); ++i) {
        UniRef<SDPField> line = d.getFieldAt(i);
        // The media index stored in the line decides, not its place in the text, so a line filed
        // under the wrong section shows up in the comparison.
        if (line->getMediaIndex() == index) out += str(line->toString()) + "\r\n";
    }
    return out;
}

// offeredTransports fills list with the transport for the m= line followed by the alternatives in
// order, and returns the number of alternatives. With POLICY_ENABLED, AVPF needed and the options
// in all, the m= line says RTP_AVP and the three alternatives are DTLS with feedback, DTLS without
// it, and RTP_AVPF. Under POLICY_REQUIRED, keys that are usable and allowed move the m= line from
// DTLS to RTP_AVP, or to RTP_SAVP when OPTION_SAVP_WITH_SDES is set.
TEST(SdpLocalDescription, TransportPlans) {
    const int AVP = TP::RTP_AVP, SAVP = TP::RTP_SAVP, AVPF = TP::RTP_AVPF, SAVPF = TP::RTP_SAVPF;
    const int DTLS = TP::UDP_TLS_RTP_SAVP, DTLSF = TP::UDP_TLS_RTP_SAVPF;
    const int all = M::OPTION_AVPF | M::OPTION_CAPABILITY_NEGOTIATION | M::OPTION_SDES;
    // From list on, the members are expected results. An alternative does not imply capability
    // negotiation: POLICY_DISABLED with AVPF needed offers RTP_AVPF beside RTP_AVP, yet that flag
    // stays false.
    struct Case {
        int policy;
        int options;
        bool avpfNeeded;
        bool keys;
        int list[4];
        int alternatives;
        bool capabilityNegotiation;
        bool avpf;
    } cases[] = {
        {M::POLICY_DISABLED, all, false, true, {AVP, 0, 0, 0}, 0, false, false},
        {M::POLICY_DISABLED, all, true, true, {AVP, AVPF, 0, 0}, 1, false, true},
        {M::POLICY_ENABLED, all, false, false, {AVP, DTLS, 0, 0}, 1, true, false},
        {M::POLICY_ENABLED, all, true, true, {AVP, DTLSF, DTLS, AVPF}, 3, true, true},
        {M::POLICY_REQUIRED, all, false, false, {DTLS, 0, 0, 0}, 0, false, false},
        {M::POLICY_REQUIRED, all, true, false, {DTLS, DTLSF, 0, 0}, 1, false, true},
        {M::POLICY_REQUIRED, all, false, true, {AVP, DTLS, 0, 0}, 1, true, false},
        {M::POLICY_REQUIRED,
         all | M::OPTION_SAVP_WITH_SDES,
         false,
         true,
         {SAVP, DTLS, 0, 0},
         1,
         true,
         false},
        {M::POLICY_REQUIRED,
         all | M::OPTION_SAVP_WITH_SDES,
         true,
         true,
         {SAVP, DTLSF, DTLS, SAVPF},
         3,
         true,
         true},
        // AVPF needed but not allowed; keys usable but not allowed.
        {M::POLICY_ENABLED,
         M::OPTION_CAPABILITY_NEGOTIATION,
         true,
         true,
         {AVP, DTLS, 0, 0},
         1,
         true,
         false},
        {M::POLICY_REQUIRED, M::OPTION_AVPF, false, true, {DTLS, 0, 0, 0}, 0, false, false},
    };
    for (const Case& c : cases) {
        // The results start with values that differ from the expected ones, -1 in the list and the
        // opposite in the two flags, so a result the call fails to write is caught. Unused list
        // entries must come back as 0.
        int list[4] = {-1, -1, -1, -1};
        bool capabilityNegotiation = !c.capabilityNegotiation;
        bool avpf = !c.avpf;
        const int count = SDPDescSession::offeredTransports(
            c.policy, c.options, c.avpfNeeded, c.keys, list, capabilityNegotiation, avpf);
        const std::string label = std::to_string(c.policy) + "/" + std::to_string(c.options) + "/" +
                                  std::to_string(c.avpfNeeded) + "/" + std::to_string(c.keys);
        EXPECT_EQ(count, c.alternatives) << label;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i], c.list[i]) << label << " entry " << i;
        EXPECT_EQ(capabilityNegotiation, c.capabilityNegotiation) << label;
        EXPECT_EQ(avpf, c.avpf) << label;
    }
}

// A first offer with encryption ENABLED, AVPF and capability negotiation: the
// audio medium opens the shared tcap and the DTLS attribute capabilities 1
// and 2; the video medium reuses both and numbers its feedback from 3.
TEST(SdpLocalDescription, FirstOfferNumbersCapabilities) {
    FakeMedium audio(M::MEDIUM_AUDIO);
    FakeMedium video(M::MEDIUM_VIDEO);
    for (FakeMedium* medium : {&audio, &video}) {
        medium->policy = M::POLICY_ENABLED;
        medium->options = M::OPTION_AVPF | M::OPTION_CAPABILITY_NEGOTIATION;
        medium->fingerprint = localFingerprint();
    }
    audio.localPort = 49170;
    video.localPort = 51372;
    audio.add(new CapabilityAudioG711U());
    video.add(h264(
        1, SDPDescSession::FB_NACK | SDPDescSession::FB_NACK_PLI | SDPDescSession::FB_CCM_FIR));
    FakeCall call;
    call.media[M::MEDIUM_AUDIO] = &audio;
    call.media[M::MEDIUM_VIDEO] = &video;

    auto offer = call.createLocalDescription(0x15);
    EXPECT_EQ(call.mergeResults, std::vector<bool>({true, true}));
    const std::string fingerprint = localFingerprint();
    // Stops early if the fingerprint names another hash: the comparison below pastes the same text
    // in and would not notice.
    ASSERT_EQ(fingerprint.substr(0, 8), "SHA-256 ");
    // In pcfg, t counts the entries of tcap:1 and a lists acap numbers. Video first proposes t=2,
    // UDP/TLS/RTP/SAVPF, with everything from 1 to 5; then t=1 without feedback, hence 1,2; last
    // t=3, RTP/AVPF, which uses no DTLS and so names only the feedback 3,4,5. Audio has no
    // feedback and needs t=1 alone. The m= lines keep RTP/AVP for a remote side that ignores these
    // attributes.
    EXPECT_EQ(str(offer->toString()),
              std::string(kSessionLines) +
                  "a=acap:1 setup:actpass\r\n"
                  "a=acap:2 fingerprint:" +
                  fingerprint +
                  "\r\n"
                  "a=tcap:1 UDP/TLS/RTP/SAVP UDP/TLS/RTP/SAVPF RTP/AVPF\r\n"
                  "m=audio 49170 RTP/AVP 0\r\n"
                  "a=rtpmap:0 PCMU/8000\r\n"
                  "a=pcfg:1 t=1 a=1,2\r\n"
                  "m=video 51372 RTP/AVP 115\r\n"
                  "a=rtpmap:115 H264/90000\r\n"
                  "a=fmtp:115 profile-level-id=42000a;packetization-mode=1\r\n"
                  "a=acap:3 rtcp-fb:* nack\r\n"
                  "a=acap:4 rtcp-fb:* nack pli\r\n"
                  "a=acap:5 rtcp-fb:* ccm fir\r\n"
                  "a=pcfg:1 t=2 a=1,2,3,4,5\r\n"
                  "a=pcfg:2 t=1 a=1,2\r\n"
                  "a=pcfg:3 t=3 a=3,4,5\r\n");
    // Numbers 1 to 5 are taken, so the next capability would get 6.
    EXPECT_EQ(offer->nextCapabilityNumber, 6);
    // The payload type settled for the offer stays with the capability.
    EXPECT_EQ(video.capsIn->peekAt(0)->getPayloadType(), 115);
    EXPECT_EQ(audio.dtlsEvents, std::vector<std::string>({"init:Processing local SDP offer"}));
    EXPECT_EQ(audio.cryptoCalls, 1);  // the RFC 4568 step is asked; it writes nothing here
}

// REQUIRED with usable RFC 4568 keys: RTP/SAVP carrying the medium's crypto
// attribute, DTLS as the alternative.
TEST(SdpLocalDescription, SdesOfferWithDtlsAlternative) {
    FakeMedium audio(M::MEDIUM_AUDIO);
    audio.policy = M::POLICY_REQUIRED;
    audio.options = M::OPTION_SDES | M::OPTION_SAVP_WITH_SDES;
    audio.sdesAllowed = true;
    audio.cryptoResult = true;
    audio.fingerprint = localFingerprint();
    audio.localPort = 7000;
    audio.add(new CapabilityAudioG711U());
    auto d = description("m=audio 0 RTP/AVP\r\n");
    ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&audio, false, 1, 0x15));
    // Setup and fingerprint are plain session attributes here, not acap ones, so pcfg names just
    // t=1, the only entry of tcap. The crypto line belongs to the RTP/SAVP transport on the m=
    // line itself.
    EXPECT_EQ(
        str(d->toString()),
        std::string(kSessionLines) + "a=setup:actpass\r\na=fingerprint:" + localFingerprint() +
            "\r\na=tcap:1 UDP/TLS/RTP/SAVP\r\nm=audio 7000 RTP/SAVP 0\r\n"
            "a=rtpmap:0 PCMU/8000\r\n"
            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
            "a=pcfg:1 t=1\r\n");
}

// A later offer of a medium whose negotiator exists keeps its transport: plain
// DTLS attributes, no tcap and no pcfg.
TEST(SdpLocalDescription, ReofferKeepsTransport) {
    FakeMedium audio(M::MEDIUM_AUDIO);
    audio.policy = M::POLICY_ENABLED;
    audio.options = M::OPTION_CAPABILITY_NEGOTIATION;
    // An existing negotiator makes the merge use the medium's own transport; under the same policy
    // a medium without one would get RTP/AVP and DTLS as an alternative.
    audio.negotiator = true;
    audio.transport = TP::UDP_TLS_RTP_SAVP;
    audio.fingerprint = "SHA-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB";
    audio.localPort = 6000;
    audio.add(new CapabilityAudioG711A());
    auto d = description("m=audio 0 RTP/AVP 0\r\n");
    ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&audio, false, 1, 0x25));
    // Format 0 was in the section already and is kept without a new rtpmap; the capability only
    // adds 8 behind it.
    EXPECT_EQ(str(d->toString()),
              std::string(kSessionLines) + "a=setup:actpass\r\na=fingerprint:" + audio.fingerprint +
                  "\r\nm=audio 6000 UDP/TLS/RTP/SAVP 0 8\r\na=rtpmap:8 PCMA/8000\r\n");
}

// The answer allows what the medium wants and the remote side leaves open, with the remote
// direction seen from the other end: remote recvonly means we can only send, so DIR_RXTX gives
// sendonly. Hold takes away receiving: sendrecv becomes sendonly, and a remote sendonly leaves
// nothing, written as inactive.
TEST(SdpLocalDescription, AnswerDirection) {
    const int in = SDPDescSession::DIRECTION_INACTIVE, so = SDPDescSession::DIRECTION_SENDONLY,
              ro = SDPDescSession::DIRECTION_RECVONLY, sr = SDPDescSession::DIRECTION_SENDRECV;
    struct Case {
        int direction;
        int negotiable;
        bool hold;
        int remote;
        int written;
    } cases[] = {
        {M::DIR_RXTX, M::DIR_NOT_SET, true, sr, so},
        {M::DIR_RXTX, M::DIR_NOT_SET, true, so, in},
        {M::DIR_RXTX, M::DIR_NOT_SET, false, ro, so},
        {M::DIR_RXTX, M::DIR_NOT_SET, false, so, ro},
        {M::DIR_RXTX, M::DIR_NOT_SET, false, in, in},
        {M::DIR_RXTX, M::DIR_NOT_SET, false, sr, sr},
        {M::DIR_RX, M::DIR_NOT_SET, false, sr, ro},
        {0, M::DIR_TX, false, sr, so},  // the negotiable direction rules
        {M::DIR_RXTX, M::DIR_RXTX, false, ro, so},
    };
    for (const Case& c : cases) {
        FakeMedium audio(M::MEDIUM_AUDIO);
        audio.direction = c.direction;
        audio.negotiableDirection = c.negotiable;
        audio.remoteHold = c.hold;
        audio.remoteDirection = c.remote;
        audio.remotePort = 5004;
        audio.add(new CapabilityAudioG711U());
        // The old a=sendonly has to be replaced: if it stayed, the rows expecting recvonly,
        // inactive or sendrecv would fail.
        auto d = description("m=audio 0 RTP/AVP\r\na=sendonly\r\n");
        ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&audio, false, 1, 0x19));
        const std::string label = std::to_string(c.direction) + " " + std::to_string(c.remote);
        EXPECT_EQ(d->getDirection(1), c.written) << label;
        // One line is the rtpmap. Sendrecv adds no line of its own because it is what SDP assumes
        // when no direction is given.
        EXPECT_EQ(d->countFieldsInMedia(SDPField::TYPE_A, 1), c.written == sr ? 1 : 2) << label;
        if (c.negotiable != M::DIR_NOT_SET) {
            // The negotiable direction is accepted only if the answer carries it whole. DIR_TX
            // written as sendonly counts; DIR_RXTX cut down to sendonly by the remote side is
            // finally rejected, while the capability set is accepted in both rows.
            const bool kept = (c.written == so && c.negotiable == M::DIR_TX);
            EXPECT_EQ(audio.acceptedMask(), M::ELEMENT_CAPSET | (kept ? M::ELEMENT_DIRECTION : 0))
                << label;
            EXPECT_EQ(audio.rejectedFinalMask(), kept ? 0 : M::ELEMENT_DIRECTION) << label;
        }
    }
}

// Unless the offer gave the section a real port, the answer writes port 0 and does not resume the
// handshake. With a real port it is resumed once, even when no local port is known yet.
TEST(SdpLocalDescription, AnswerPortAndHandshake) {
    struct Case {
        int remotePort;
        int localPort;
        int written;
        int resumed;
    } cases[] = {
        {0, 40000, 0, 0},   // the offer rejected the section
        {-1, 40000, 0, 0},  // the offer had no section for the medium
        {5004, 40000, 40000, 1},
        {5004, -1, 7, 1},  // session not open: the port stays as it was
    };
    for (const Case& c : cases) {
        FakeMedium audio(M::MEDIUM_AUDIO);
        audio.remotePort = c.remotePort;
        audio.remoteDirection = SDPDescSession::DIRECTION_SENDRECV;
        audio.localPort = c.localPort;
        audio.add(new CapabilityAudioG711U());
        // Port 7 is neither 0 nor a local port from the table, so it shows whether the merge
        // touched the port.
        auto d = description("m=audio 7 RTP/AVP 0\r\n");
        ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&audio, false, 1, 0x19));
        EXPECT_EQ(d->getMediaPort(1), c.written) << c.remotePort;
        EXPECT_EQ(audio.resumed, c.resumed) << c.remotePort;
    }
}

TEST(SdpLocalDescription, DuplicateCapabilities) {
    struct Case {
        const char* label;
        std::vector<Capability*> caps;
        const char* formats;
        // Null means that the merge must log nothing, not merely that no text is checked.
        const char* warning;
    };
    auto live = [] {
        auto* cap = new CapabilityVideoH264();
        cap->setPacketizationMode(1);
        cap->setH239Roles(CapabilityVideo::H239_ROLE_LIVE);
        return cap;
    };
    Case cases[] = {
        {"G.729 annexes", {g729(true, true), g729(false, true)}, "18", "Skipping capability G729"},
        {"H.264 bit rates", {h264(1, 0, 3840), h264(1, 0, 10240)}, "115", "(better bitrate found)"},
        {"G.722.1 rates", {g7221(24000), g7221(32000)}, "106 105", nullptr},
        {"same payload type",
         {new CapabilityAudioG711U(), new CapabilityAudioG711U()},
         "0",
         nullptr},
        {"live role", {live()}, "", "Skipping H.239 ROLE LIVE capability"},
    };
    for (Case& c : cases) {
        LogCapture log(kCategory, UniLogger::LEVEL_WARN);
        // Video capabilities too run through an audio medium and an m=audio line; their formats
        // are written all the same.
        FakeMedium medium(M::MEDIUM_AUDIO);
        for (Capability* cap : c.caps) medium.add(cap);
        auto d = description("m=audio 0 RTP/AVP\r\n");
        ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&medium, false, 1, 0x15)) << c.label;
        UniRef<SDPField> m = d->getFieldAt(d->findMediaLine("audio", 0));
        EXPECT_EQ(str(static_cast<SDPFieldM*>(m.get())->getFormats()), c.formats) << c.label;
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning, UniLogger::LEVEL_WARN), 1) << c.label;
        } else {
            EXPECT_EQ(log.total(), 0) << c.label;
        }
    }
}

// Feedback shared by the formats is written once with *, otherwise with the payload type that has
// it. With NACK and FIR on 114 but just NACK on 115, nack goes to * and ccm fir to 114. FB_LEGR
// differs: its line uses * although only the first capability sets it.
TEST(SdpLocalDescription, FeedbackLines) {
    const int nackFir = SDPDescSession::FB_NACK | SDPDescSession::FB_CCM_FIR;
    struct Case {
        int first;
        int second;
        bool reducedSize;
        std::string lines;
    } cases[] = {
        {nackFir, nackFir, true, "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-rsize\r\n"},
        {nackFir, SDPDescSession::FB_NACK, false, "a=rtcp-fb:* nack\r\na=rtcp-fb:114 ccm fir\r\n"},
        // Generic NACK alone does not need AVPF, so no reduced-size RTCP.
        {SDPDescSession::FB_NACK, 0, true, "a=rtcp-fb:114 nack\r\n"},
        {SDPDescSession::FB_LEGR | SDPDescSession::FB_VRFO, SDPDescSession::FB_VRFO, false,
         "a=rtcp-fb:* vrfo\r\na=rtcp-fb:* x-korvanta legr\r\n"},
    };
    for (const Case& c : cases) {
        FakeMedium video(M::MEDIUM_VIDEO);
        video.reducedSize = c.reducedSize;
        video.add(h264(0, c.first));
        video.add(h264(1, c.second));
        // The nack pli line is old state that no capability here backs; it must be gone after the
        // merge.
        auto d = description("m=video 0 RTP/AVP\r\na=rtcp-fb:* nack pli\r\n");
        ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&video, false, 1, 0x15));
        const std::string text = section(*d, 1);
        // The prefix matches both rtcp-fb and rtcp-rsize. Comparing from the first match to the
        // end also proves that no other attribute follows or stands between them.
        const size_t feedback = text.find("a=rtcp-");
        ASSERT_NE(feedback, std::string::npos) << c.lines;
        EXPECT_EQ(text.substr(feedback), c.lines);
    }
}

// An answer keeps to the feedback the remote formats carry.
TEST(SdpLocalDescription, AnswerFeedbackFollowsTheRemoteFormats) {
    FakeMedium video(M::MEDIUM_VIDEO);
    video.remotePort = 5004;
    video.remoteDirection = SDPDescSession::DIRECTION_SENDRECV;
    // The medium itself has NACK and PLI, but the remote format in output has only PLI; the answer
    // writes what both share.
    video.add(h264(1, SDPDescSession::FB_NACK | SDPDescSession::FB_NACK_PLI));
    video.output = UniRef<CapSet>::adopt(new CapSet());
    video.output->add(UniRef<Capability>::adopt(h264(1, SDPDescSession::FB_NACK_PLI)).get());
    auto d = description("m=video 0 RTP/AVPF 96\r\n");
    ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&video, false, 1, 0x19));
    EXPECT_EQ(d->countFieldsInMedia(SDPField::TYPE_A, 1), 3);  // rtpmap, fmtp, nack pli
    EXPECT_EQ(d->getRtcpFeedbackFlags(1, UniStr("115")), SDPDescSession::FB_NACK_PLI);
}

TEST(SdpLocalDescription, AnswerKeysAndConfiguration) {
    // DTLS: the negotiator's role and the fingerprint, plain, at session level.
    FakeMedium dtls(M::MEDIUM_AUDIO);
    dtls.policy = M::POLICY_ENABLED;
    dtls.negotiator = true;
    // An answer states the role already settled, active, where the offers above say actpass.
    dtls.setupRole = M::SETUP_ACTIVE;
    dtls.transport = TP::UDP_TLS_RTP_SAVP;
    dtls.fingerprint = localFingerprint();
    dtls.remotePort = 6056;
    dtls.remoteDirection = SDPDescSession::DIRECTION_SENDRECV;
    // Ends up as the a=acfg line, which tells the offerer which potential configuration was taken.
    dtls.pendingAnswer = "1 t=1";
    dtls.add(new CapabilityAudioG711U());
    auto d = description("m=audio 0 RTP/AVP\r\n");
    ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&dtls, false, 1, 0x19));
    EXPECT_EQ(str(d->toString()), std::string(kSessionLines) +
                                      "a=setup:active\r\na=fingerprint:" + localFingerprint() +
                                      "\r\nm=audio 0 UDP/TLS/RTP/SAVP 0\r\n"
                                      "a=rtpmap:0 PCMU/8000\r\na=acfg:1 t=1\r\n");
    EXPECT_EQ(dtls.cryptoCalls, 0);

    // RFC 4568 keys that cannot be agreed mark the encryption as failed.
    FakeMedium sdes(M::MEDIUM_AUDIO);
    sdes.policy = M::POLICY_ENABLED;
    sdes.remotePort = 5004;
    sdes.remoteDirection = SDPDescSession::DIRECTION_SENDRECV;
    sdes.add(new CapabilityAudioG711U());
    auto plain = description("m=audio 0 RTP/AVP 0\r\n");
    ASSERT_TRUE(plain->mergeMediaFromCapDescriptors(&sdes, false, 1, 0x19));
    // No negotiator exists here, so the answer turns to the RFC 4568 step, which the DTLS answer
    // above must not ask at all.
    EXPECT_EQ(sdes.cryptoCalls, 1);
    EXPECT_EQ(sdes.cryptoState[0], 1);
    EXPECT_EQ(sdes.cryptoState[1], 1);
    EXPECT_EQ(sdes.cryptoState[2], 17);
}

// The H.239 medium refuses an audio section and leaves its name alone, accepts the one named
// control, and fails for index 3 because the description has two sections.
TEST(SdpLocalDescription, SectionsThatDoNotFit) {
    FakeMedium presentation(M::MEDIUM_VIDEO_H239);
    presentation.add(h264(1, 0));
    auto d = description("m=audio 0 RTP/AVP 0\r\nm=control 0 RTP/AVP 0\r\n");
    EXPECT_FALSE(d->mergeMediaFromCapDescriptors(&presentation, false, 1, 0x15));
    EXPECT_EQ(d->getMediaName(1).c_str(), std::string("audio"));
    EXPECT_TRUE(d->mergeMediaFromCapDescriptors(&presentation, false, 2, 0x15));
    EXPECT_FALSE(d->mergeMediaFromCapDescriptors(&presentation, false, 3, 0x15));

    // Other media types ignore a different media name.
    FakeMedium audio(M::MEDIUM_AUDIO);
    audio.add(new CapabilityAudioG711U());
    EXPECT_TRUE(d->mergeMediaFromCapDescriptors(&audio, false, 2, 0x15));
}

// Appending a section whose index is already taken fails and is reported,
// instead of writing the medium's lines into another section.
TEST(SdpLocalDescription, RefusedNewSectionIsReported) {
    LogCapture log(kCategory, UniLogger::LEVEL_ERROR);
    auto d = description("m=audio 1 RTP/AVP 0\r\nm=video 2 RTP/AVP 31\r\nm=video 3 RTP/AVP 31\r\n");
    // Removal does not renumber: two sections remain, so a new one would get index 3 by count,
    // which the second video section still holds.
    ASSERT_TRUE(d->removeMedia(2));  // sections 1 and 3 are left
    const std::string before = str(d->toString());
    FakeMedium audio(M::MEDIUM_AUDIO);
    audio.add(new CapabilityAudioG711U());
    // Index -1 asks for a new section instead of naming an existing one.
    EXPECT_FALSE(d->mergeMediaFromCapDescriptors(&audio, false, -1, 0x15));
    EXPECT_EQ(log.count("Failed to add new medium.", UniLogger::LEVEL_ERROR), 1);
    EXPECT_EQ(str(d->toString()), before);

    // A free index is appended, with its direction.
    auto free = description("m=audio 1 RTP/AVP 0\r\n");
    audio.direction = M::DIR_TX;
    audio.localPort = 9000;
    EXPECT_TRUE(free->mergeMediaFromCapDescriptors(&audio, false, -1, 0x15));
    EXPECT_EQ(section(*free, 2),
              "m=audio 9000 RTP/AVP 0\r\na=sendonly\r\na=rtpmap:0 PCMU/8000\r\n");
}

// A medium without capabilities is no error: the merge returns true and leaves the text alone. Its
// side effects still happen: the DTLS negotiator is destroyed and the empty capability set is
// marked accepted.
TEST(SdpLocalDescription, EmptyCapabilitySetWritesNothing) {
    FakeMedium video(M::MEDIUM_VIDEO);
    video.policy = M::POLICY_ENABLED;
    video.negotiator = true;
    auto d = description("m=video 0 RTP/AVP 31\r\n");
    const std::string before = str(d->toString());
    EXPECT_TRUE(d->mergeMediaFromCapDescriptors(&video, false, 1, 0x19));
    EXPECT_EQ(str(d->toString()), before);
    EXPECT_EQ(video.dtlsEvents, std::vector<std::string>({"destroy:Creating SDP answer"}));
    EXPECT_EQ(video.acceptedMask(), M::ELEMENT_CAPSET);
}

// The true passed as second argument suppresses the bit-rate limits, so the custom limit of 2000
// is absent from the fmtp line. Packetization mode 0 is the H.264 default and is not printed
// either. The old label is replaced, not joined by a second one.
TEST(SdpLocalDescription, LabelAndNoBitRateLimits) {
    FakeMedium video(M::MEDIUM_VIDEO);
    video.label = "main";
    auto* cap = new CapabilityVideoH264();
    cap->setPacketizationMode(0);
    cap->setCustomMaxBR(2000);
    video.add(cap);
    auto d = description("m=video 0 RTP/AVP\r\na=label:old\r\n");
    ASSERT_TRUE(d->mergeMediaFromCapDescriptors(&video, true, 1, 0x15));
    EXPECT_EQ(section(*d, 1),
              "m=video 0 RTP/AVP 114\r\na=label:main\r\na=rtpmap:114 H264/90000\r\n"
              "a=fmtp:114 profile-level-id=42000a\r\n");
}

}  // namespace
