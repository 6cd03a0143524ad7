/*
 * Applies complete descriptions to a fake call and checks what its fake media are told: section,
 * result, direction, transport, addresses and keys. The text is parsed, onRemoteDescription
 * spreads it over the media, and createLocalDescription builds the next offer or answer from the
 * state left there, so receiving must come before answering. By their use here, 0x15 builds an
 * offer, 0x16 receives one, 0x19 builds an answer and 0x1A receives one. Values that exist for
 * both ends are indexed by a bool, where true means the remote end and false the local one.
 */
#include <gtest/gtest.h>

#include <string>

#include "SdpTestSupport.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH264.h"
#include "net/tls/AuthCertificate.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"
#include "support/FakeSdpCall.h"
#include "testsupport/LogCapture.h"

namespace {

using sdp_test::FakeCall;
using sdp_test::FakeMedium;
using sdp_test::readData;
using sdp_test::str;
using M = SDPMediumHandler;
using TP = SDPTransportProtocol;

constexpr const char* kCategory = "libquenbitsdp.SDPDescSession";
// The session-level c= line gives every section without its own c= the address 192.0.2.1. Section
// text is appended behind t=, so it has to start with an m= line.
constexpr const char* kHead =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
// Both texts are well formed for their own hash, 20 and 32 pairs. Putting one under the other's
// name gives a fingerprint that fails on its length alone.
const std::string kSha1 = "4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB";
const std::string kSha256 =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
    "67:89";

UniRef<SDPDescSession> parsed(const std::string& text) {
    return UniRef<SDPDescSession>::adopt(new SDPDescSession(UniStr(text.c_str())));
}

// The reference examples name hosts of example.com; address literals keep the
// tests away from the resolver.
std::string withAddresses(std::string text) {
    for (const char* host :
         {"host.atlanta.example.com", "host.biloxi.example.com", "ua1.example.com"}) {
        // Each pass starts again from the front and replaces one hit. The loop ends because the
        // address contains none of the host names.
        for (size_t at = text.find(host); at != std::string::npos; at = text.find(host)) {
            text.replace(at, std::string(host).size(), "192.0.2.7");
        }
    }
    return text;
}

// A call with the four media, each holding one capability.
struct Media {
    FakeMedium audio{M::MEDIUM_AUDIO};
    FakeMedium video{M::MEDIUM_VIDEO};
    FakeMedium presentation{M::MEDIUM_VIDEO_H239};
    FakeMedium data{M::MEDIUM_H224};
    FakeCall call;

    Media() {
        // The call keeps pointers to members of this same object. A copied or moved Media would
        // have a call that still points into the old one, so the tests build each Media in place.
        call.media[M::MEDIUM_AUDIO] = &audio;
        call.media[M::MEDIUM_VIDEO] = &video;
        call.media[M::MEDIUM_VIDEO_H239] = &presentation;
        call.media[M::MEDIUM_H224] = &data;
        // Audio gets G.711 mu-law and video gets H.261, which match payload types 0 and 31 in the
        // offers. No capability is added here for presentation and data.
        audio.add(new CapabilityAudioG711U());
        auto* h261 = new CapabilityVideoH261();
        h261->setQcifMPI(1);
        h261->setCifMPI(1);
        video.add(h261);
    }
    // The order must match the M::MEDIUM_ constants, because tests index this array with them as
    // well as with 0 to 3. Swapping two entries would check the wrong medium.
    FakeMedium* all[4] = {&audio, &video, &presentation, &data};
};

// A medium takes one section, so a second audio section goes to nobody. Slides and control go to
// the presentation medium wherever they stand: with control first and video second, video gets
// section 2 and presentation section 1. An alt section is left over even though the video medium
// is free.
TEST(SdpRemoteDescription, SectionsTakeMedia) {
    struct Case {
        const char* label;
        const char* sections;
        int sectionOf[4];  // audio, video, presentation, data
    } cases[] = {
        {"two audio sections",
         "m=audio 5000 RTP/AVP 0\r\nm=audio 5002 RTP/AVP 8\r\n",
         {1, -1, -1, -1}},
        {"main and slides",
         "m=video 5000 RTP/AVP 31\r\nm=video 5002 RTP/AVP 31\r\na=content:slides\r\n",
         {-1, 1, 2, -1}},
        {"control is the presentation",
         "m=control 5000 RTP/AVP 31\r\nm=video 5002 RTP/AVP 31\r\n",
         {-1, 2, 1, -1}},
        {"alt takes none", "m=video 5000 RTP/AVP 31\r\na=content:alt\r\n", {-1, -1, -1, -1}},
        {"data", "m=application 5000 RTP/AVP 96\r\na=rtpmap:96 H224/4800\r\n", {-1, -1, -1, 1}},
        {"rejected section still takes its medium", "m=audio 0 RTP/AVP 0\r\n", {1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        // The fakes keep what they were told, so each case needs a fresh set; otherwise a section
        // number from the previous row could pass as a result.
        Media media;
        auto d = parsed(std::string(kHead) + c.sections);
        media.call.onRemoteDescription(*d, 0x16);
        for (int type = 0; type < 4; ++type) {
            FakeMedium& medium = *media.all[type];
            EXPECT_EQ(medium.sectionIndex, c.sectionOf[type]) << c.label << " medium " << type;
            // A medium without a section must still hear about it: it is marked as not offered,
            // and both its capability set and its direction are rejected.
            if (c.sectionOf[type] < 0) {
                EXPECT_EQ(medium.result, M::RESULT_NOT_OFFERED) << c.label;
                EXPECT_EQ(medium.rejectedMask(), M::ELEMENT_CAPSET | M::ELEMENT_DIRECTION);
            }
        }
    }
    // The rejected section: failed, nothing to send to, no formats.
    Media media;
    auto d = parsed(std::string(kHead) + "m=audio 0 RTP/AVP 0\r\n");
    media.call.onRemoteDescription(*d, 0x16);
    EXPECT_EQ(media.audio.result, M::RESULT_FAILED);
    EXPECT_FALSE(media.audio.addresses[true].set);
    EXPECT_EQ(media.audio.output->getCount(), 0);
    // A rejected section sets both bandwidths to 0. That differs from -1, which stands for a
    // bandwidth the description does not give.
    EXPECT_EQ(media.audio.bandwidths[true], std::make_pair(0, 0));
}

// A port outside 0-65535, in the m= line or its rtcp attribute, makes the
// section malformed: its medium is rejected as for port 0, gets no address to
// send to, and the answer rejects the section. No number wraps into a port.
TEST(SdpRemoteDescription, PortsOutsideTheRangeRejectTheSection) {
    // Several numbers are chosen to look valid after wrapping at 32 bits: 4294972296 would become
    // 5000, and the port count 4294967297 would become 1. With 65535/2 the first port fits but the
    // second pair does not, so the section is malformed. A port of -1 reads as 0, a plain
    // rejection rather than a malformed section. Port 65535 stays usable without an RTCP port,
    // because none follows it.
    struct Case {
        const char* section;
        bool usable;
        int remotePort;  // as the offer names it; -1 for none (a malformed section)
        int rtcpPort;    // of the addresses, when usable
    } cases[] = {
        {"m=audio 70000 RTP/AVP 0\r\n", false, -1, 0},
        {"m=audio 65536 RTP/AVP 0\r\n", false, -1, 0},
        {"m=audio 65535 RTP/AVP 0\r\n", true, 65535, 0},
        {"m=audio 0 RTP/AVP 0\r\n", false, 0, 0},
        {"m=audio -1 RTP/AVP 0\r\n", false, 0, 0},
        {"m=audio 2147483647 RTP/AVP 0\r\n", false, -1, 0},
        {"m=audio 4294967296 RTP/AVP 0\r\n", false, -1, 0},
        {"m=audio 4294972296 RTP/AVP 0\r\n", false, -1, 0},  // 5000 past 2^32
        {"m=audio 12345678901234567890 RTP/AVP 0\r\n", false, -1, 0},
        {"m=audio 5000/2 RTP/AVP 0\r\n", true, 5000, 5001},
        {"m=audio 65535/2 RTP/AVP 0\r\n", false, -1, 0},
        {"m=audio 5000/4294967297 RTP/AVP 0\r\n", false, -1, 0},
        {"m=audio 5000 RTP/AVP 0\r\na=rtcp:5003\r\n", true, 5000, 5003},
        {"m=audio 5000 RTP/AVP 0\r\na=rtcp:70000\r\n", false, -1, 0},
        {"m=audio 5000 RTP/AVP 0\r\na=rtcp:2147483647 IN IP4 192.0.2.1\r\n", false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        Media media;
        // The answer's port is compared with 0 at the end of the case. With a local port set, a 0
        // there comes from the rejection and not from a medium without a port.
        media.audio.localPort = 40000;
        auto d = parsed(std::string(kHead) + c.section);
        media.call.onRemoteDescription(*d, 0x16);
        FakeMedium& audio = media.audio;
        EXPECT_EQ(audio.result, c.usable ? M::RESULT_USABLE : M::RESULT_FAILED);
        EXPECT_EQ(audio.remotePort, c.remotePort);
        EXPECT_EQ(audio.direction, c.usable ? M::DIR_RXTX : 0);
        const FakeMedium::Addresses& to = audio.addresses[true];
        EXPECT_EQ(to.set, c.usable);
        // The ports are compared only when an address was handed over; for a refused section the
        // point is that none was.
        if (to.set) {
            EXPECT_EQ(to.rtp.getPort(), c.remotePort);
            EXPECT_EQ(to.rtcp.getPort(), c.rtcpPort);
            EXPECT_EQ(to.rtcpPort, c.rtcpPort);
        }
        // The answer is built from what onRemoteDescription left in the media. A refused section
        // must stay in it with port 0, since an answer needs as many sections as its offer.
        auto answer = media.call.createLocalDescription(0x19);
        ASSERT_EQ(answer->countMedia(), 1);
        EXPECT_EQ(answer->getMediaPort(1) != 0, c.usable) << str(answer->toString());
    }
}

// The output set keeps the order of the m= line, so H.264 on 96 comes before H.261 on 31. Each
// entry combines the format number with what the rtpmap, rtcp-fb and control lines say about it.
TEST(SdpRemoteDescription, FormatsBecomeTheOutputSet) {
    Media media;
    auto d = parsed(std::string(kHead) +
                    "m=audio 5000 RTP/AVP\r\n"
                    "m=video 5002 RTP/AVP 96 31\r\na=rtpmap:96 H264/90000\r\n"
                    "a=rtcp-fb:96 vrfo\r\na=rtcp-fb:* nack\r\na=control:rtsp://x\r\n"
                    "m=video 5004 RTP/AVP 31\r\na=content:slides\r\n");
    media.call.onRemoteDescription(*d, 0x16);
    // An empty format list reads as payload type 0.
    ASSERT_EQ(media.audio.output->getCount(), 1);
    EXPECT_EQ(media.audio.output->peekAt(0)->getType(), Capability::TYPE_G711U);
    EXPECT_EQ(media.audio.output->peekAt(0)->getPayloadType(), 0);

    ASSERT_EQ(media.video.output->getCount(), 2);
    const Capability* h264 = media.video.output->peekAt(0);
    EXPECT_EQ(h264->getType(), Capability::TYPE_H264);
    EXPECT_EQ(h264->getPayloadType(), 96);
    // The peer lists what it can receive, so the entries of our output set carry the receive
    // direction.
    EXPECT_EQ(h264->getDirection(), Capability::DIR_RECEIVE);
    // Feedback for "96" and for "*" is merged: vrfo comes from the first line, nack from the
    // second.
    EXPECT_EQ(h264->getRtcpFlags(),
              static_cast<uint32_t>(SDPDescSession::FB_VRFO | SDPDescSession::FB_NACK));
    EXPECT_EQ(str(h264->getControlURL()), "rtsp://x");
    // The medium as a whole gets just the wildcard's nack; vrfo was named for format 96 alone and
    // must not spread to 31.
    EXPECT_EQ(media.video.remoteFeedback, SDPDescSession::FB_NACK);
    // The calls must come in this order: a start, one report per format with 1 or 0 for vrfo, and
    // a closing call after the last format.
    EXPECT_EQ(media.video.vrfo,
              std::vector<std::string>({"start", "pt=96:1", "pt=31:0", "achieve"}));

    // The roles exist on video capabilities only. The cast gives null for any other kind, and
    // ASSERT_TRUE stops there before the pointer is used.
    const auto* slides = dynamic_cast<const CapabilityVideo*>(media.presentation.output->peekAt(0));
    ASSERT_TRUE(slides);
    EXPECT_EQ(slides->getH239Roles(), CapabilityVideo::H239_ROLE_PRESENTATION);
    // The media left without a section.
    EXPECT_EQ(media.data.result, M::RESULT_NOT_OFFERED);
    EXPECT_EQ(media.data.direction, 0);
}

// The same line is checked from both ends: direction is ours, written is the peer's own word. When
// the peer writes recvonly, we may only send, so the medium gets DIR_TX. Port 0 gives direction 0
// although the section still reads as sendrecv. For two audio sections the first one counts, even
// if it is inactive and the second is not.
TEST(SdpRemoteDescription, Directions) {
    struct Case {
        const char* section;
        int type;
        int direction;
        int written;
    } cases[] = {
        {"m=audio 5000 RTP/AVP 0\r\na=recvonly\r\n", M::MEDIUM_AUDIO, M::DIR_TX,
         SDPDescSession::DIRECTION_RECVONLY},
        {"m=audio 5000 RTP/AVP 0\r\na=sendonly\r\n", M::MEDIUM_AUDIO, M::DIR_RX,
         SDPDescSession::DIRECTION_SENDONLY},
        {"m=audio 5000 RTP/AVP 0\r\na=inactive\r\n", M::MEDIUM_AUDIO, 0,
         SDPDescSession::DIRECTION_INACTIVE},
        {"m=audio 5000 RTP/AVP 0\r\n", M::MEDIUM_AUDIO, M::DIR_RXTX,
         SDPDescSession::DIRECTION_SENDRECV},
        {"m=audio 0 RTP/AVP 0\r\n", M::MEDIUM_AUDIO, 0, SDPDescSession::DIRECTION_SENDRECV},
        // The presentation token decides when slides flow.
        {"m=video 5000 RTP/AVP 31\r\na=content:slides\r\n", M::MEDIUM_VIDEO_H239, 0,
         SDPDescSession::DIRECTION_SENDRECV},
        {"m=video 5000 RTP/AVP 31\r\na=content:slides\r\na=sendonly\r\n", M::MEDIUM_VIDEO_H239,
         M::DIR_RX, SDPDescSession::DIRECTION_SENDONLY},
        // An inactive section followed by an active one of the same media.
        {"m=audio 5000 RTP/AVP 0\r\na=inactive\r\nm=audio 5002 RTP/AVP 0\r\n", M::MEDIUM_AUDIO, 0,
         SDPDescSession::DIRECTION_INACTIVE},
    };
    for (const Case& c : cases) {
        Media media;
        // The presentation starts out sending, so each slides case is a real change and the call
        // can report the old direction next to the new one.
        media.presentation.direction = M::DIR_TX;
        auto d = parsed(std::string(kHead) + c.section);
        media.call.onRemoteDescription(*d, 0x16);
        FakeMedium& medium = *media.all[c.type];
        EXPECT_EQ(medium.direction, c.direction) << c.section;
        EXPECT_EQ(medium.remoteDirection, c.written) << c.section;
        if (c.type == M::MEDIUM_VIDEO_H239) {
            ASSERT_EQ(media.call.presentationChanges.size(), 1u) << c.section;
            // The pair holds the new direction and then the old one. The unary plus makes a plain
            // integer value of the constant, so make_pair does not bind a reference to it.
            EXPECT_EQ(media.call.presentationChanges[0], std::make_pair(c.direction, +M::DIR_TX));
        }
        // Once a medium may no longer send, the capability it was sending with must be cleared.
        // How often that happens is left open.
        if (!(c.direction & M::DIR_TX)) {
            EXPECT_GT(medium.outputCapabilityCleared, 0) << c.section;
        }
    }

    // The answer to a recvonly offer is sendonly, to a sendonly offer recvonly.
    for (const char* word : {"recvonly", "sendonly"}) {
        Media media;
        auto d = parsed(std::string(kHead) + "m=audio 5000 RTP/AVP 0\r\na=" + word + "\r\n");
        media.call.onRemoteDescription(*d, 0x16);
        auto answer = media.call.createLocalDescription(0x19);
        // The expected value comes from the static helpers: "recvonly" is parsed and mirrored to
        // sendonly.
        EXPECT_EQ(answer->getDirection(1),
                  SDPDescSession::mirrorDirection(SDPDescSession::parseDirection(word)));
    }
}

// For AS the smaller of session and section counts: 384 against 512 gives 384000, 384 against 256
// gives 256000. A session TIAS replaces the section's, as 64000 does for both 32000 and 128000.
// The two kinds are kept apart, so a session TIAS leaves the section's AS in force.
TEST(SdpRemoteDescription, Bandwidths) {
    struct Case {
        const char* session;
        const char* section;
        int tias;
        int bandwidth;
    } cases[] = {
        {"b=AS:384\r\n", "b=AS:512\r\n", -1, 384000},
        {"", "b=AS:512\r\n", -1, 512000},
        {"b=AS:384\r\n", "b=AS:256\r\n", -1, 256000},
        {"b=TIAS:64000\r\n", "b=AS:512\r\nb=TIAS:32000\r\n", 64000, 512000},
        {"", "b=TIAS:32000\r\n", 32000, -1},
        {"b=TIAS:64000\r\n", "b=TIAS:128000\r\n", 64000, -1},
        {"b=CT:1000\r\n", "", -1, 1000000},
        {"", "b=as:512\r\n", -1, -1},  // type names compare exactly
    };
    for (const Case& c : cases) {
        Media media;
        // kHead already ends with t=, and the session's b= line has to stand between c= and t=, so
        // the head is spelled out here.
        auto d =
            parsed(std::string("v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\n") +
                   c.session + "t=0 0\r\nm=audio 5000 RTP/AVP 0\r\n" + c.section);
        media.call.onRemoteDescription(*d, 0x16);
        // The pair is TIAS first, then the other bandwidth, both in bits per second, with -1 for
        // one that is not given.
        EXPECT_EQ(media.audio.bandwidths[true], std::make_pair(c.tias, c.bandwidth))
            << c.session << c.section;
    }
}

// Audio overrides the session address with its own c= line, and its a=rtcp line names just a port,
// so RTCP goes to the section's address on 5009. Video has neither line and uses the session
// address with 6000 + 1.
TEST(SdpRemoteDescription, AddressesAndPorts) {
    Media media;
    // Set on the call before the description is applied, because the value is passed on to the
    // media together with their addresses.
    media.call.sendEmpty = true;
    auto d = parsed(std::string(kHead) +
                    "m=audio 5000 RTP/AVP 0\r\nc=IN IP4 198.51.100.4\r\n"
                    "a=rtcp:5009\r\nm=video 6000 RTP/AVP 31\r\n");
    media.call.onRemoteDescription(*d, 0x1A);
    const FakeMedium::Addresses& audio = media.audio.addresses[true];
    ASSERT_TRUE(audio.set);
    EXPECT_EQ(str(audio.rtp.toString()), "198.51.100.4:5000");
    EXPECT_EQ(str(audio.rtcp.toString()), "198.51.100.4:5009");
    EXPECT_TRUE(audio.sendEmpty);
    EXPECT_EQ(str(media.video.addresses[true].rtcp.toString()), "192.0.2.1:6001");
    EXPECT_EQ(media.audio.resumed, 1);
    // The session bandwidths are reported even when there is no b= line, with -1 for both.
    EXPECT_EQ(media.call.sessionBandwidths[true], std::make_pair(-1, -1));
}

// RFC 5763 section 6.1's offer: RTP/AVP with a potential configuration of
// UDP/TLS/RTP/SAVP and a SHA-1 fingerprint.
TEST(SdpRemoteDescription, PotentialConfigurationChoosesDtls) {
    // The m= line offers plain RTP/AVP and a=pcfg proposes transport capability 1 in its place.
    // With DTLS enabled or required the proposal is taken; with it disabled the m= transport stays
    // and no configuration is left to confirm.
    struct Case {
        int policy;
        int transport;
        // The text the answer will confirm in its a=acfg line; it is empty when the m= transport
        // was kept.
        const char* pending;
        const char* logged;
    } cases[] = {
        {M::POLICY_ENABLED, TP::UDP_TLS_RTP_SAVP, "1 t=1",
         "TCAP \"UDP/TLS/RTP/SAVP\" is SUPPORTED"},
        {M::POLICY_REQUIRED, TP::UDP_TLS_RTP_SAVP, "1 t=1",
         "TCAP \"UDP/TLS/RTP/SAVP\" is SUPPORTED"},
        {M::POLICY_DISABLED, TP::RTP_AVP, "", "TCAP \"UDP/TLS/RTP/SAVP\" is NOT SUPPORTED"},
    };
    for (const Case& c : cases) {
        LogCapture log(kCategory, UniLogger::LEVEL_INFO);
        Media media;
        media.audio.policy = c.policy;
        auto d = parsed(withAddresses(readData("rfc5763_offer.sdp")));
        media.call.onRemoteDescription(*d, 0x16);
        EXPECT_EQ(media.audio.transport, c.transport) << c.policy;
        EXPECT_EQ(media.audio.pendingAnswer, c.pending) << c.policy;
        EXPECT_EQ(media.audio.result, M::RESULT_USABLE) << c.policy;
        EXPECT_EQ(media.audio.direction, M::DIR_RXTX) << c.policy;
        EXPECT_TRUE(log.has(c.logged)) << c.policy;
        // The configuration's numbers are logged under every policy, also when the transport is
        // then turned down.
        EXPECT_TRUE(log.has("acap=\"\" tcap=\"1\"")) << c.policy;
        // With DTLS disabled no DTLS values are taken over, so there is nothing to compare.
        if (c.policy != M::POLICY_DISABLED) {
            // A peer that offers only SHA-1 is taken at its word.
            EXPECT_EQ(media.audio.remoteSetup, M::SETUP_ACTPASS);
            EXPECT_EQ(media.audio.remoteHash, SDPDescSession::HASH_SHA1);
            EXPECT_EQ(media.audio.remoteFingerprint, kSha1);
            EXPECT_FALSE(media.audio.remoteUpdate);
            EXPECT_EQ(media.audio.dtlsEvents,
                      std::vector<std::string>({"init:Processing remote SDP offer"}));
        }
    }
}

// A configuration that needs attribute capabilities is not taken: the m=
// transport is.
TEST(SdpRemoteDescription, ConfigurationWithAttributesIsNotTaken) {
    LogCapture log(kCategory, UniLogger::LEVEL_INFO);
    Media media;
    media.audio.policy = M::POLICY_ENABLED;
    std::string text = withAddresses(readData("rfc5763_offer.sdp"));
    // The 12 characters replaced are exactly "a=pcfg:1 t=1". If the data no longer held that text,
    // find would return npos and replace would throw, so the test could not pass unnoticed on an
    // unchanged offer.
    text.replace(text.find("a=pcfg:1 t=1"), 12, "a=pcfg:1 t=1|2 a=-m:1,2|3");
    auto d = parsed(text);
    media.call.onRemoteDescription(*d, 0x16);
    EXPECT_EQ(media.audio.transport, TP::RTP_AVP);
    EXPECT_EQ(media.audio.pendingAnswer, "");
    // Of the alternatives divided by "|", the first is read: "1,2" and not "3" for the attributes,
    // "1" and not "2" for the transport.
    EXPECT_TRUE(log.has("acap=\"1,2\" tcap=\"1\""));
    // Plain RTP under an enabled policy is marked as unencrypted, with the same code as in
    // TransportsAllowedByPolicy.
    EXPECT_EQ(media.audio.cryptoState[2], 17);
}

// An offer has to say actpass, unless the medium accepts fixed roles, and an answer has to choose
// active or passive. A fingerprint that parses is required as well: 20 pairs under the name
// SHA-256 count as none. Of several, the strongest is used and not the first. A refused section
// leaves the remote hash at -1.
TEST(SdpRemoteDescription, DtlsSetupAndFingerprintRules) {
    struct Case {
        const char* label;
        int flags;
        int options;
        std::string lines;
        bool accepted;
        int hash;
    } cases[] = {
        {"answer active", 0x1A, 0, "a=setup:active\r\na=fingerprint:SHA-256 " + kSha256 + "\r\n",
         true, SDPDescSession::HASH_SHA256},
        {"answer actpass", 0x1A, 0, "a=setup:actpass\r\na=fingerprint:SHA-256 " + kSha256 + "\r\n",
         false, -1},
        {"offer passive", 0x16, 0, "a=setup:passive\r\na=fingerprint:SHA-256 " + kSha256 + "\r\n",
         false, -1},
        {"offer passive allowed", 0x16, M::OPTION_FIXED_DTLS_ROLE,
         "a=setup:passive\r\na=fingerprint:SHA-256 " + kSha256 + "\r\n", true,
         SDPDescSession::HASH_SHA256},
        {"no fingerprint", 0x1A, 0, "a=setup:active\r\n", false, -1},
        {"bad fingerprint", 0x1A, 0, "a=setup:active\r\na=fingerprint:SHA-256 " + kSha1 + "\r\n",
         false, -1},
        {"strongest of several", 0x1A, 0,
         "a=setup:passive\r\na=fingerprint:SHA-1 " + kSha1 + "\r\na=fingerprint:SHA-256 " +
             kSha256 + "\r\n",
         true, SDPDescSession::HASH_SHA256},
    };
    for (const Case& c : cases) {
        Media media;
        media.audio.policy = M::POLICY_ENABLED;
        media.audio.options = c.options;
        // DTLS is named in the m= line itself, so no potential configuration takes part and the
        // outcome rests on the setup and fingerprint lines.
        auto d = parsed(std::string(kHead) + "m=audio 5000 UDP/TLS/RTP/SAVP 0\r\n" + c.lines);
        media.call.onRemoteDescription(*d, c.flags);
        EXPECT_EQ(media.audio.result, c.accepted ? M::RESULT_USABLE : M::RESULT_FAILED) << c.label;
        EXPECT_EQ(media.audio.direction, c.accepted ? M::DIR_RXTX : 0) << c.label;
        EXPECT_EQ(media.audio.remoteHash, c.hash) << c.label;
        // Rejected elements are compared for answers alone; for offers, the result and direction
        // carry the check.
        if (c.flags == 0x1A) {
            EXPECT_EQ(media.audio.rejectedMask() != 0, !c.accepted) << c.label;
        }
    }
}

// The policy is weighed against the transport in the m= line. Enabled accepts both kinds, required
// refuses plain RTP, and disabled refuses RTP/SAVP. A policy value outside the known ones, here 7,
// refuses even plain RTP instead of falling back to it.
TEST(SdpRemoteDescription, TransportsAllowedByPolicy) {
    struct Case {
        int policy;
        const char* transport;
        bool cryptoResult;
        int result;
        int cryptoCode;
    } cases[] = {
        {M::POLICY_DISABLED, "RTP/AVP", false, M::RESULT_USABLE, -1},
        {M::POLICY_DISABLED, "RTP/SAVP", false, M::RESULT_FAILED, -1},
        {M::POLICY_ENABLED, "RTP/AVP", false, M::RESULT_USABLE, 17},  // plain, marked unencrypted
        {M::POLICY_ENABLED, "RTP/SAVP", true, M::RESULT_USABLE, -1},
        {M::POLICY_REQUIRED, "RTP/AVP", false, M::RESULT_FAILED, 17},
        {M::POLICY_REQUIRED, "RTP/SAVP", true, M::RESULT_USABLE, -1},
        {M::POLICY_REQUIRED, "RTP/SAVP", false, M::RESULT_FAILED, 17},
        {7, "RTP/AVP", false, M::RESULT_FAILED, -1},
    };
    for (const Case& c : cases) {
        Media media;
        media.audio.policy = c.policy;
        // What the fake reports for the crypto step. It decides the two required RTP/SAVP rows,
        // which have the same text but opposite results.
        media.audio.cryptoResult = c.cryptoResult;
        auto d = parsed(std::string(kHead) + "m=audio 5000 " + c.transport + " 0\r\n");
        media.call.onRemoteDescription(*d, 0x16);
        const std::string label = std::to_string(c.policy) + " " + c.transport;
        EXPECT_EQ(media.audio.result, c.result) << label;
        EXPECT_EQ(media.audio.cryptoState[2], c.cryptoCode) << label;
        EXPECT_EQ(media.audio.direction, c.result == M::RESULT_USABLE ? M::DIR_RXTX : 0) << label;
    }
}

// Our offer, a peer's answer made by the same code, and the answer applied:
// DTLS is chosen through the potential configuration and each side learns the
// other's role and fingerprint.
TEST(SdpRemoteDescription, OfferAnswerRoundTrip) {
    auto* certificate = new AuthCertificate(
        "round-trip", 7, 30, 2048, AuthCertificate::CERT_ENC_X509_ASN,
        AuthCertificate::KEX_ALGO_RSA, AuthCertificate::CERT_FINGERPRINT_SHA256);
    // str yields a std::string of its own, so the certificate can be released before the
    // fingerprint is used.
    const std::string fingerprint = str(SDPDescSession::fingerprintText(certificate));
    certificate->release();
    // The prefix is 8 characters long, and the comparison with the remote fingerprint further down
    // cuts off exactly that many.
    ASSERT_EQ(fingerprint.substr(0, 8), "SHA-256 ");

    Media alice;
    Media bob;
    for (Media* side : {&alice, &bob}) {
        for (FakeMedium* medium : {&side->audio, &side->video}) {
            medium->policy = M::POLICY_ENABLED;
            medium->fingerprint = fingerprint;
        }
    }
    // The port ranges tell the sides apart: 40000 appears in the offer, 50000 in the answer. The
    // ports are even, which leaves the next one free for RTCP.
    alice.audio.localPort = 40000;
    alice.video.localPort = 40002;
    bob.audio.localPort = 50000;
    bob.video.localPort = 50002;
    // The offer says actpass and leaves the choice to the answerer; with these roles Bob takes the
    // active one.
    bob.audio.setupRole = M::SETUP_ACTIVE;
    bob.video.setupRole = M::SETUP_ACTIVE;
    // Set on both sides before the offer is built; the video section of the answer then has to
    // carry the matching rtcp-fb line.
    alice.video.capsIn->peekAt(0)->setRtcpFlags(SDPDescSession::FB_NACK_PLI);
    bob.video.capsIn->peekAt(0)->setRtcpFlags(SDPDescSession::FB_NACK_PLI);

    auto offer = alice.call.createLocalDescription(0x15);
    const std::string offerText = str(offer->toString());
    EXPECT_NE(offerText.find("a=setup:actpass\r\n"), std::string::npos);
    EXPECT_NE(offerText.find("a=tcap:1 UDP/TLS/RTP/SAVP\r\n"), std::string::npos);
    // The m= line stays at RTP/AVP, and the DTLS transport is reachable only through pcfg and tcap
    // 1. A peer that does not know capability negotiation can therefore still answer the plain
    // offer.
    EXPECT_NE(offerText.find("m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=pcfg:1 t=1\r\n"),
              std::string::npos);
    auto received = parsed(offerText);
    // Bob takes the configuration here and notes "1 t=1"; the answer built afterwards depends on
    // both.
    bob.call.onRemoteDescription(*received, 0x16);
    EXPECT_EQ(bob.audio.transport, TP::UDP_TLS_RTP_SAVP);
    EXPECT_EQ(bob.audio.pendingAnswer, "1 t=1");
    EXPECT_EQ(bob.video.transport, TP::UDP_TLS_RTP_SAVP);
    EXPECT_EQ(bob.video.pendingAnswer, "1 t=1");
    EXPECT_EQ(bob.video.remoteSetup, M::SETUP_ACTPASS);
    EXPECT_EQ(bob.video.remoteFingerprint, fingerprint.substr(8));

    // In the answer the chosen transport moves into the m= line, acfg confirms the configuration,
    // and no pcfg may remain, since nothing is left to choose.
    auto answer = bob.call.createLocalDescription(0x19);
    const std::string answerText = str(answer->toString());
    EXPECT_NE(answerText.find("m=audio 50000 UDP/TLS/RTP/SAVP 0\r\n"), std::string::npos);
    EXPECT_NE(answerText.find("m=video 50002 UDP/TLS/RTP/SAVP 31\r\n"), std::string::npos);
    EXPECT_NE(answerText.find("a=setup:active\r\n"), std::string::npos);
    EXPECT_NE(answerText.find("a=acfg:1 t=1\r\n"), std::string::npos);
    EXPECT_NE(answerText.find("a=rtcp-fb:* nack pli\r\n"), std::string::npos);
    EXPECT_EQ(answerText.find("pcfg"), std::string::npos);
    // The answering side resumes its medium once it has built the answer. The offering side does
    // so when the answer arrives.
    EXPECT_EQ(bob.audio.resumed, 1);

    auto answerReceived = parsed(answerText);
    // Alice must have built her offer first. Her transport changes from the offered plain one to
    // DTLS because of this answer.
    alice.call.onRemoteDescription(*answerReceived, 0x1A);
    for (FakeMedium* medium : {&alice.audio, &alice.video}) {
        EXPECT_EQ(medium->result, M::RESULT_USABLE);
        EXPECT_EQ(medium->direction, M::DIR_RXTX);
        EXPECT_EQ(medium->remoteSetup, M::SETUP_ACTIVE);
        EXPECT_EQ(medium->remoteHash, SDPDescSession::HASH_SHA256);
        EXPECT_EQ(medium->resumed, 1);
        EXPECT_EQ(medium->acceptedMask(), M::ELEMENT_CAPSET);
    }
    EXPECT_EQ(alice.audio.transport, TP::UDP_TLS_RTP_SAVP);
    EXPECT_EQ(alice.video.transport, TP::UDP_TLS_RTP_SAVP);
    // The address comes from Bob's description and the port from his m= line. The video RTCP port
    // is 50002 + 1, as no rtcp attribute names another.
    EXPECT_EQ(str(alice.audio.addresses[true].rtp.toString()), "127.0.0.1:50000");
    EXPECT_EQ(str(alice.video.addresses[true].rtcp.toString()), "127.0.0.1:50003");
    EXPECT_EQ(alice.video.output->peekAt(0)->getType(), Capability::TYPE_H261);
    EXPECT_EQ(alice.presentation.result, M::RESULT_NOT_OFFERED);
}

// RFC 4317 examples as data: the answer keeps the offer's sections in order
// and number, rejects with port 0 what no medium takes, and answers a hold
// (sendonly) with recvonly.
TEST(SdpRemoteDescription, Rfc4317Examples) {
    {
        // Section 2.1: audio PCMU/PCMA/iLBC and video H.261/MPV offered.
        Media bob;
        bob.audio.localPort = 49174;
        bob.video.localPort = 49170;
        auto offer = parsed(withAddresses(readData("rfc4317_2_1_offer.sdp")));
        bob.call.onRemoteDescription(*offer, 0x16);
        // All three offered formats are kept, including one with no capability type of its own:
        // iLBC stays in the set as TYPE_NONE under its name, behind PCMU and PCMA.
        ASSERT_EQ(bob.audio.output->getCount(), 3);
        EXPECT_EQ(bob.audio.output->peekAt(2)->getType(), Capability::TYPE_NONE);
        EXPECT_EQ(str(bob.audio.output->peekAt(2)->getName()), "iLBC");
        auto answer = bob.call.createLocalDescription(0x19);
        EXPECT_EQ(answer->countMedia(), 2);
        EXPECT_EQ(str(answer->getMediaName(1)), "audio");
        EXPECT_EQ(answer->getMediaPort(1), 49174);
        EXPECT_TRUE(answer->mediaHasFormat(1, "0"));
        EXPECT_EQ(answer->getMediaPort(2), 49170);
        EXPECT_TRUE(answer->mediaHasFormat(2, "31"));
    }
    {
        // Section 2.4: a second audio section (telephone events) that no
        // medium takes stays in the answer with port 0.
        Media bob;
        bob.audio.localPort = 49172;
        auto offer = parsed(withAddresses(readData("rfc4317_2_4_offer.sdp")));
        bob.call.onRemoteDescription(*offer, 0x16);
        auto answer = bob.call.createLocalDescription(0x19);
        EXPECT_EQ(answer->countMedia(), 2);
        EXPECT_EQ(answer->getMediaPort(1), 49172);
        EXPECT_EQ(answer->getMediaPort(2), 0);
        // The rejected section still lists the format from the offer, although its port is 0.
        EXPECT_TRUE(answer->mediaHasFormat(2, "98"));
    }
    {
        // Section 3.1: the hold offer is sendonly; the answer is recvonly.
        Media bob;
        bob.audio.localPort = 49172;
        auto offer = parsed(withAddresses(readData("rfc4317_3_1_hold.sdp")));
        bob.call.onRemoteDescription(*offer, 0x26);
        // The peer sends and does not listen, so our side is left with receiving alone.
        EXPECT_EQ(bob.audio.direction, M::DIR_RX);
        auto answer = bob.call.createLocalDescription(0x29);
        EXPECT_EQ(answer->getDirection(1), SDPDescSession::DIRECTION_RECVONLY);
    }
}

// A number is turned into a transport in steps that can each end in 0: the number must not be 0,
// the text must be empty, and the transport found must be in the mask. Number 2 gives RTP_AVP
// under the wide mask and 0 when the mask holds nothing but UDP_TLS_RTP_SAVP.
TEST(SdpRemoteDescription, TransportOfCapabilityNumber) {
    auto d = parsed(withAddresses(readData("rfc5763_offer.sdp")));
    FakeMedium audio(M::MEDIUM_AUDIO);
    audio.policy = M::POLICY_ENABLED;
    struct Case {
        int mask;
        int number;
        const char* text;
        int transport;
    } cases[] = {
        {0x7FF, 1, "", TP::UDP_TLS_RTP_SAVP},
        {0x7FF, 2, "", TP::RTP_AVP},
        {TP::UDP_TLS_RTP_SAVP, 2, "", 0},
        {0x7FF, 9, "", TP::RTP_AVP},  // no tcap holds it: the m= transport
        {0x7FF, 0, "", 0},
        {0x7FF, 1, "x", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d->transportOfCapabilityNumber(1, &audio, 0x16, c.mask, c.number, UniStr(c.text)),
                  c.transport)
            << c.number << " " << c.mask;
    }
    // A DTLS transport needs an acceptable setup role: an offer's "active"
    // is not one unless the medium takes fixed roles.
    std::string active = withAddresses(readData("rfc5763_offer.sdp"));
    // Replaces the first "actpass" in the text; if there were none, replace would throw and the
    // test would fail here.
    active.replace(active.find("actpass"), 7, "active");
    auto fixed = parsed(active);
    EXPECT_EQ(fixed->transportOfCapabilityNumber(1, &audio, 0x16, 0x7FF, 1, UniStr()), 0);
    // The option is set between two otherwise equal calls, so it alone accounts for the change
    // from 0 to the DTLS transport. The refusal must be checked first, since the medium keeps the
    // option.
    audio.options = M::OPTION_FIXED_DTLS_ROLE;
    EXPECT_EQ(fixed->transportOfCapabilityNumber(1, &audio, 0x16, 0x7FF, 1, UniStr()),
              TP::UDP_TLS_RTP_SAVP);
}

// Our own description read back with local flags: directions as written,
// every transport allowed, values stored as local ones.
TEST(SdpRemoteDescription, LocalFlagsReadDirectionsAsWritten) {
    Media media;
    // A remote plain section would fail under this policy. For our own description it is not
    // applied, so RTP/AVP stays and the crypto step is never called.
    media.audio.policy = M::POLICY_REQUIRED;
    auto d = parsed(std::string(kHead) +
                    "m=audio 5000 RTP/AVP 0\r\nb=AS:64\r\na=sendonly\r\n"
                    "m=video 5002 RTP/AVP 31\r\na=recvonly\r\n");
    d->processRemoteDescription(&media.call, 0x05);
    // Here sendonly means that we send. Read as a remote line, the same word would give DIR_RX.
    EXPECT_EQ(media.audio.direction, M::DIR_TX);
    EXPECT_EQ(media.video.direction, M::DIR_RX);
    EXPECT_EQ(media.audio.result, M::RESULT_NOT_OFFERED);  // results belong to remote ones
    EXPECT_EQ(media.audio.transport, TP::RTP_AVP);
    EXPECT_EQ(media.audio.cryptoCalls, 0);
    // The local slot is filled, 64 becoming 64000, and the remote address stays unset. Mixing up
    // the slots would make the medium send to its own address.
    EXPECT_EQ(media.audio.bandwidths[false], std::make_pair(-1, 64000));
    EXPECT_TRUE(media.audio.addresses[false].set);
    EXPECT_FALSE(media.audio.addresses[true].set);
    EXPECT_EQ(media.call.sessionBandwidths.count(false), 1u);
}

// A remote section cannot make the walk read more formats than RTP has
// payload types.
TEST(SdpRemoteDescription, FormatListIsBounded) {
    LogCapture log(kCategory, UniLogger::LEVEL_WARN);
    std::string formats;
    // The remainder keeps each number within 0 to 127, so all 300 entries are valid payload types
    // and the length of the list is what exceeds the limit.
    for (int i = 0; i < 300; ++i) formats += " " + std::to_string(i % 128);
    Media media;
    auto d = parsed(std::string(kHead) + "m=audio 5000 RTP/AVP" + formats + "\r\n");
    media.call.onRemoteDescription(*d, 0x16);
    EXPECT_EQ(media.audio.output->getCount(), 128);
    // The warning is counted because the set size alone proves little: the first 128 entries are
    // the 128 different numbers, so dropping repeats would give the same count. It must come once
    // for the section, not once for each of the 172 formats left out.
    EXPECT_EQ(log.count("lists more than 128 formats", UniLogger::LEVEL_WARN), 1);
}

// A hold offer, its answer, then the next offer: the answer to the hold
// leaves the medium without RX (what it may do now), but the offer that ends
// the hold asks for RX again, also when the resume is asked before the hold's
// answer is in. What the far end refuses without a hold stays refused.
TEST(SdpRemoteDescription, OfferAfterHoldAsksForReceivingAgain) {
    // In the first row a medium with both directions is held and offers sendonly, the peer answers
    // recvonly, and DIR_TX remains. After the hold the next offer is sendrecv, so it cannot be
    // derived from that DIR_TX alone. The last row reaches the same DIR_TX without a hold, and
    // there the next offer is sendonly because the peer itself declined to send.
    const int in = SDPDescSession::DIRECTION_INACTIVE, so = SDPDescSession::DIRECTION_SENDONLY,
              ro = SDPDescSession::DIRECTION_RECVONLY, sr = SDPDescSession::DIRECTION_SENDRECV;
    struct Case {
        const char* label;
        int direction;         // the medium's direction before the first offer
        bool holdFirst;        // hold flag while the first offer is built
        bool holdAtAnswer;     // ... while its answer is processed
        const char* answered;  // the answer's direction attribute
        bool holdNext;         // ... while the next offer is built
        int firstOffer;
        int negotiated;  // the medium's direction after the answer
        int nextOffer;
    } cases[] = {
        {"hold, answer, resume", M::DIR_RXTX, true, true, "a=recvonly\r\n", false, so, M::DIR_TX,
         sr},
        {"resume before the hold's answer", M::DIR_RXTX, true, false, "a=recvonly\r\n", false, so,
         M::DIR_TX, sr},
        {"hold kept", M::DIR_RXTX, true, true, "a=recvonly\r\n", true, so, M::DIR_TX, so},
        {"receive-only medium held and resumed", M::DIR_RX, true, true, "a=inactive\r\n", false, in,
         0, ro},
        {"far end refuses to send, no hold", M::DIR_RXTX, false, false, "a=recvonly\r\n", false, sr,
         M::DIR_TX, so},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A single medium is enough here, so each offer has one section and section 1 is the
        // audio.
        FakeMedium audio(M::MEDIUM_AUDIO);
        audio.add(new CapabilityAudioG711U());
        audio.localPort = 40000;
        audio.direction = c.direction;
        FakeCall call;
        call.media[M::MEDIUM_AUDIO] = &audio;

        // The hold flag is set anew before each of the three steps, because each step reads it as
        // it stands then. That lets a row lift the hold between the offer and its answer.
        audio.remoteHold = c.holdFirst;
        auto first = call.createLocalDescription(0x25);
        // Exactly one merge has taken place by now, and it succeeded; a second entry or a false
        // would stop the case.
        ASSERT_EQ(call.mergeResults, std::vector<bool>{true});
        EXPECT_EQ(first->getDirection(1), c.firstOffer);
        audio.remoteHold = c.holdAtAnswer;
        auto answer = parsed(std::string(kHead) + "m=audio 5000 RTP/AVP 0\r\n" + c.answered);
        call.onRemoteDescription(*answer, 0x2A);
        EXPECT_EQ(audio.direction, c.negotiated);

        audio.remoteHold = c.holdNext;
        // Uses the same medium and call as before, because the offer depends on what the first
        // exchange left in them.
        auto next = call.createLocalDescription(0x25);
        EXPECT_EQ(next->getDirection(1), c.nextOffer) << str(next->toString());
    }
}

// Without a call there are no media to inform. The function must return without using the pointer
// and leave the description's text as it was.
TEST(SdpRemoteDescription, NullCallTouchesNothing) {
    auto d = parsed(std::string(kHead) + "m=audio 5000 RTP/AVP 0\r\n");
    const std::string before = str(d->toString());
    d->processRemoteDescription(nullptr, 0x16);
    EXPECT_EQ(str(d->toString()), before);
}

}  // namespace
