// Fuzz target of the SDP answer built from a received offer: the input is the
// offer. It is applied to a call of four media (audio, video, presentation and
// data, each with capabilities) the way call control applies a remote offer,
// and the answer is laid out and filled the way call control builds it (the
// call and media of the offer/answer tests, which play call control's part).
// Two callee set-ups answer every offer: plain RTP, and SRTP with RFC 4568
// keys, DTLS-SRTP, AVPF and RFC 5939 alternatives.
// What must hold: nothing reads outside the offer or loops; the answer has one
// m= line per m= line of the offer (RFC 3264 6); a section the offer rejected
// stays rejected, and so does a section whose port is outside 0-65535; no
// medium is given a remote port outside that range; an accepted section
// answers a direction the offer allows
// (sendonly with recvonly or inactive, and so on); every medium's section is
// an m= line of its kind in the answer; the answer's text reads back without a
// skipped line and its print settles within a few rounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH264.h"
#include "net/socket/NetUtils.h"
#include "sdp/line/SDPField.h"
#include "sdp/line/SDPFieldC.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/line/SDPFieldO.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/session/SDPDescSession.h"
#include "sdp/tests/support/FakeSdpCall.h"

namespace {

using M = SDPMediumHandler;
using sdp_test::FakeCall;
using sdp_test::FakeMedium;

constexpr size_t kMaxInput = 32 * 1024;
constexpr int kMaxRounds = 4;
// As many m= lines as call control remembers of a far end's description.
constexpr int kRememberedMedia = 32;
constexpr int kRemoteOfferFirst =
    SDPDescSession::FLAG_REMOTE | SDPDescSession::FLAG_OFFER | SDPDescSession::FLAG_FIRST;
constexpr int kLocalAnswerFirst =
    SDPDescSession::FLAG_LOCAL | SDPDescSession::FLAG_ANSWER | SDPDescSession::FLAG_FIRST;
constexpr const char* kFingerprint =
    "SHA-256 "
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
    "89";

std::string text(const SDPDescSession& description) {
    const UniStr printed = description.toString();
    return std::string(printed.c_str(), static_cast<size_t>(printed.length()));
}

CapabilityVideoH264* h264() {
    auto* cap = new CapabilityVideoH264();
    cap->setPacketizationMode(1);
    cap->setRtcpFlags(
        static_cast<uint32_t>(SDPDescSession::FB_NACK_PLI | SDPDescSession::FB_CCM_FIR));
    return cap;
}

struct Callee {
    FakeMedium audio{M::MEDIUM_AUDIO};
    FakeMedium video{M::MEDIUM_VIDEO};
    FakeMedium presentation{M::MEDIUM_VIDEO_H239};
    FakeMedium data{M::MEDIUM_H224};
    FakeMedium* all[4] = {&audio, &video, &presentation, &data};
    FakeCall call;

    explicit Callee(bool secure) {
        call.media[M::MEDIUM_AUDIO] = &audio;
        call.media[M::MEDIUM_VIDEO] = &video;
        call.media[M::MEDIUM_VIDEO_H239] = &presentation;
        call.media[M::MEDIUM_H224] = &data;
        int port = 40000;
        for (FakeMedium* medium : all) {
            medium->localPort = port;
            port += 2;
            if (!secure) continue;
            medium->policy = M::POLICY_ENABLED;
            medium->options = M::OPTION_AVPF | M::OPTION_CAPABILITY_NEGOTIATION | M::OPTION_SDES |
                              M::OPTION_FIXED_DTLS_ROLE;
            medium->sdesAllowed = true;
            medium->cryptoResult = true;
            medium->fingerprint = kFingerprint;
            medium->reducedSize = true;
        }
        audio.add(new CapabilityAudioOpus());
        audio.add(new CapabilityAudioG722());
        audio.add(new CapabilityAudioG711U());
        audio.add(new CapabilityAudioG711A());
        audio.add(new CapabilityUserInputRFC2833());
        video.add(h264());
        auto* h261 = new CapabilityVideoH261();
        h261->setQcifMPI(1);
        h261->setCifMPI(1);
        video.add(h261);
        presentation.add(h264());
        presentation.direction = M::DIR_TX;
        data.add(new CapabilityDataH224());
    }
};

// Addresses that are no IP literal would be resolved by the system's
// resolver: every such address becomes a documentation address, so that the
// run stays on this host and takes the same path every time.
void literalAddresses(SDPDescSession& offer) {
    for (int i = 0; i < offer.getFieldCount(); ++i) {
        UniRef<SDPField> line = offer.getFieldAt(i);
        if (auto* c = dynamic_cast<SDPFieldC*>(line.get())) {
            const UniStr& address = c->getAddress();
            if (!NetUtils::isIPv4Address(address.c_str()) && address.indexOf(':') < 0)
                c->setAddress("192.0.2.7");
        } else if (auto* o = dynamic_cast<SDPFieldO*>(line.get())) {
            const UniStr& address = o->getAddress();
            if (!NetUtils::isIPv4Address(address.c_str()) && address.indexOf(':') < 0)
                o->setAddress("192.0.2.7");
        }
    }
}

// Whether an answered direction fits the offered one (RFC 3264 6.1).
bool directionAllowed(int offered, int answered) {
    switch (offered) {
        case SDPDescSession::DIRECTION_SENDONLY:
            return answered == SDPDescSession::DIRECTION_RECVONLY ||
                   answered == SDPDescSession::DIRECTION_INACTIVE;
        case SDPDescSession::DIRECTION_RECVONLY:
            return answered == SDPDescSession::DIRECTION_SENDONLY ||
                   answered == SDPDescSession::DIRECTION_INACTIVE;
        case SDPDescSession::DIRECTION_INACTIVE:
            return answered == SDPDescSession::DIRECTION_INACTIVE;
        default:
            return true;
    }
}

void answer(const std::string& offerText, bool secure) {
    auto offer = UniRef<SDPDescSession>::adopt(
        new SDPDescSession(UniStr(offerText.data(), static_cast<int>(offerText.size()))));
    literalAddresses(*offer);
    Callee callee(secure);
    callee.call.onRemoteDescription(*offer, kRemoteOfferFirst);
    UniRef<SDPDescSession> built = callee.call.createLocalDescription(kLocalAnswerFirst);
    const SDPDescSession& answer = *built;

    const int offered = offer->countMedia();
    if (offered <= kRememberedMedia) FUZZ_CHECK(answer.countMedia() == offered);
    for (int section = 1; section <= offered && section <= answer.countMedia(); ++section) {
        if (offer->getMediaPort(section) == 0 || !offer->hasPortsInRange(section)) {
            FUZZ_CHECK(answer.getMediaPort(section) == 0);
        }
        if (answer.getMediaPort(section) == 0) continue;
        FUZZ_CHECK(directionAllowed(offer->getDirection(section), answer.getDirection(section)));
    }
    for (FakeMedium* medium : callee.all) {
        FUZZ_CHECK(medium->remotePort >= -1 && medium->remotePort <= SDPFieldM::kMaxPort);
        const FakeMedium::Addresses& to = medium->addresses[true];
        FUZZ_CHECK(to.rtcpPort >= -1 && to.rtcpPort <= SDPFieldM::kMaxPort);
        if (medium->sectionIndex < 0) continue;
        FUZZ_CHECK(answer.hasMediaIndex(medium->sectionIndex));
        const UniStr name = answer.getMediaName(medium->sectionIndex);
        const bool presentationAsControl =
            medium->type == M::MEDIUM_VIDEO_H239 && name.equalsIgnoreCase("control");
        FUZZ_CHECK(presentationAsControl ||
                   name.equalsIgnoreCase(SDPDescSession::mediumTypeSdpName(medium->type)));
    }

    // Lines copied from the offer print what they read, so a round may still
    // settle them; the answer's text never loses a line to the parser.
    std::string previous = text(answer);
    bool settled = false;
    for (int round = 0; round < kMaxRounds && !settled; ++round) {
        auto again = UniRef<SDPDescSession>::adopt(new SDPDescSession());
        FUZZ_CHECK(again->parse(UniStr(previous.data(), static_cast<int>(previous.size()))));
        const std::string next = text(*again);
        settled = next == previous;
        previous = next;
    }
    FUZZ_CHECK(settled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string offer = fuzz_support::asText(data, size);
    answer(offer, false);
    answer(offer, true);
    return 0;
}
