// Calls between two of our own sides on 127.0.0.1: what one side offers the
// other takes, including the DTLS-SRTP transport offered as an RFC 5939
// potential configuration; then two real SIP endpoints over UDP, TCP and TLS
// that call each other (set-up, hang-up from either side, hold, DTLS-SRTP, a
// medium removed and added, DTMF tones as telephone events both ways, RFC 4568
// keys over TLS) and watch each other's presence.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "callcontrol/medium/TlcNegotiableState.h"
#include "callcontrol/sdp/TlcMediumSDP.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioOpus.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH264.h"
#include "net/tls/AuthCertificate.h"
#include "rtp/srtp/SrtpCryptoSuites.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/tests/SIPManagerFakes.h"
#include "support/SdpCallSupport.h"
#include "support/TwoEndpointRig.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"

using namespace sdp_call_test;

namespace {

constexpr int kAudio = TlcMedium::AUDIO;
constexpr int kVideo = TlcMedium::VIDEO;

Capability* h264() {
    auto* cap = new CapabilityVideoH264();
    cap->setPacketizationMode(1);
    return cap;
}

// A calls B with G.711 audio and H.264 video: A's offer, B's answer.
struct OwnCallPair {
    OwnCallPair(TlcMediaEncryptionPolicy policy, int keyingMask)
        : a(policy, false, keyingMask), b(policy, true, keyingMask) {
        for (SdpCallRig* rig : {&a, &b}) {
            rig->setCaps(kAudio, {new CapabilityAudioG711U()});
            rig->setCaps(kVideo, {h264()});
        }
    }
    void exchange() {
        offer = a.local(true);
        b.remote(offer, true);
        answer = b.local(false);
        a.remote(answer, false);
    }
    SdpCallRig a;
    SdpCallRig b;
    std::string offer;
    std::string answer;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Our offer with encryption enabled and capability negotiation keeps plain
// RTP on the m= line and offers DTLS-SRTP as a potential configuration whose
// setup and fingerprint are attribute capabilities; our own answer takes
// that configuration, so two of our sides end up with DTLS-SRTP rather than
// plain RTP.
TEST(OwnOfferAnswerThreads, DtlsOfferedAsAConfigurationIsTakenByOurOwnAnswer) {
    OwnCallPair pair(TlcMediaEncryptionPolicy::ENABLED,
                     TlcCallSDP::KEYING_DEFAULT | SDPMediumHandler::OPTION_CAPABILITY_NEGOTIATION);
    pair.exchange();
    ASSERT_NE(pair.offer.find("a=pcfg:1 t=1 a="), std::string::npos) << pair.offer;
    ASSERT_NE(pair.offer.find("a=acap:"), std::string::npos) << pair.offer;
    ASSERT_NE(pair.offer.find("UDP/TLS/RTP/SAVP"), std::string::npos) << pair.offer;
    EXPECT_EQ(count(pair.answer, "UDP/TLS/RTP/SAVP"), 2u) << pair.offer << "\n----\n"
                                                          << pair.answer;
    EXPECT_EQ(count(pair.answer, "a=acfg:"), 2u) << pair.answer;
    EXPECT_NE(pair.answer.find("a=setup:active"), std::string::npos) << pair.answer;
    EXPECT_NE(pair.answer.find("a=fingerprint:SHA-256 "), std::string::npos) << pair.answer;

    for (int type : {kAudio, kVideo}) {
        SCOPED_TRACE(type);
        UniRef<RtpSession> sa = pair.a.session(type);
        UniRef<RtpSession> sb = pair.b.session(type);
        EXPECT_TRUE(test_wait::waitFor([&] {
            return sa->getEncryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
                   sb->getEncryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
                   sa->getDecryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
                   sb->getDecryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE;
        }));
    }
    EXPECT_EQ(pair.a.send(kAudio, 2, 0), 2);
    EXPECT_EQ(pair.b.send(kAudio, 2, 0), 2);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return pair.a.listeners[kAudio].rtpPackets.load() == 2 &&
               pair.b.listeners[kAudio].rtpPackets.load() == 2;
    }));
    EXPECT_EQ(pair.a.call->getMediaEncryptionFailures(), 0);
    EXPECT_EQ(pair.b.call->getMediaEncryptionFailures(), 0);
}

// --- two SIP endpoints ----------------------------------------------------------------------

namespace {

using calls_loopback::CallAudio;
using calls_loopback::Side;
using calls_loopback::Transport;

// The RTP ports of each side.
constexpr int kRtpPorts = 50;

std::vector<Capability*> audioAndVideo(int type) {
    if (type == TlcMedium::AUDIO) {
        return {new CapabilityAudioOpus(), new CapabilityAudioG722(), new CapabilityAudioG711U(),
                new CapabilityAudioG711A(), new CapabilityUserInputRFC2833()};
    }
    if (type == TlcMedium::VIDEO) return {h264()};
    return {};
}

int outputType(TlcCall* call, int mediumType) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(call->getMedium(mediumType));
    if (!medium) return -1;
    UniRef<CapSet> set = UniRef<CapSet>::adopt(medium->getOutputCapSet());
    return set && set->getCount() > 0 ? set->peekAt(0)->getType() : -1;
}

// The TLS identity both sides present: the process test PKI's certificate
// for 127.0.0.1 (IP and DNS subjectAltName), whose CA the process trusts.
// Null when openssl could not make the files.
AuthCertificate* tlsIdentity() {
    return openssl_tool::processTlsIdentity();
}

class CallsLoopbackThreads : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        const int portA = sip_manager_test::freeSignalingPort();
        const int portB = sip_manager_test::freeSignalingPort();
        // Each side's TLS server takes the port after its SIP port.
        ASSERT_TRUE(portA != 0 && portB != 0 && std::abs(portA - portB) > 1);
        rtpA_ = loopback_test::freeLoopbackRange(kRtpPorts);
        rtpB_ = loopback_test::freeLoopbackRange(kRtpPorts);
        ASSERT_TRUE(rtpA_.found() && rtpB_.found());
        a_ = std::make_unique<Side>("alice", GetParam(), portA, rtpA_.first, rtpA_.last,
                                    audioAndVideo);
        b_ = std::make_unique<Side>("bob", GetParam(), portB, rtpB_.first, rtpB_.last,
                                    audioAndVideo);
        if (GetParam() == Transport::TLS) {
            AuthCertificate* identity = tlsIdentity();
            ASSERT_NE(identity, nullptr) << "openssl could not make the test certificates";
            a_->presentCertificate(identity);
            b_->presentCertificate(identity);
        }
        ASSERT_EQ(a_->start(), 0);
        ASSERT_EQ(b_->start(), 0);
    }
    void TearDown() override {
        if (a_) a_->stop();
        if (b_) b_->stop();
        // The cases that start again from fresh sides take new ranges.
        loopback_test::releaseLoopbackRange(rtpA_);
        loopback_test::releaseLoopbackRange(rtpB_);
    }
    // A dials B; both report the call connected.
    TlcCall* connect() {
        TlcCall* call = a_->dial(*b_);
        if (call == nullptr) return nullptr;
        const bool up = a_->trace.waitFor("connected") && b_->trace.waitFor("connected");
        EXPECT_TRUE(up) << "A:\n" << a_->trace.dump() << "B:\n" << b_->trace.dump();
        return up ? call : nullptr;
    }

    std::unique_ptr<Side> a_;
    std::unique_ptr<Side> b_;
    loopback_test::LoopbackPortRange rtpA_;
    loopback_test::LoopbackPortRange rtpB_;
};

// The state lines of a trace, without media lines.
std::vector<std::string> states(const calls_loopback::TraceLines& trace) {
    std::vector<std::string> out;
    for (const std::string& line : trace.lines()) {
        if (line.rfind("medium ", 0) == 0 || line == "media done") continue;
        out.push_back(line);
    }
    return out;
}

// A calls B, both take the first common codecs, and either side hangs up:
// the listeners of both see the call through every state, the side that
// hung up as a local disconnection, the other as a normal one.
TEST_P(CallsLoopbackThreads, CallConnectsAndEitherSideHangsUp) {
    const std::string local =
        "disconnected " + std::to_string(static_cast<int>(TlcCallStateMode::DISCONNECTED_LOCAL)) +
        " ";
    const std::string normal =
        "disconnected " + std::to_string(static_cast<int>(TlcCallStateMode::DISCONNECTED_NORMAL)) +
        " ";
    for (bool callerHangsUp : {true, false}) {
        SCOPED_TRACE(callerHangsUp ? "caller hangs up" : "callee hangs up");
        TlcCall* call = connect();
        ASSERT_NE(call, nullptr);
        TlcCall* incoming = b_->firstCall();
        ASSERT_NE(incoming, nullptr);
        for (TlcCall* side : {call, incoming}) {
            EXPECT_EQ(outputType(side, TlcMedium::AUDIO), Capability::TYPE_OPUS);
            EXPECT_EQ(outputType(side, TlcMedium::VIDEO), Capability::TYPE_H264);
        }
        (callerHangsUp ? call : incoming)->drop(TlcDropReason::UNDEFINED_REASON);
        EXPECT_TRUE(a_->trace.waitFor("idle")) << a_->trace.dump();
        EXPECT_TRUE(b_->trace.waitFor("idle")) << b_->trace.dump();
        EXPECT_EQ(states(a_->trace),
                  (std::vector<std::string>{"new call outgoing", "proceeding", "connected",
                                            callerHangsUp ? local : normal, "idle"}))
            << a_->trace.dump();
        EXPECT_EQ(states(b_->trace),
                  (std::vector<std::string>{"new call incoming", "offering", "proceeding",
                                            "connected", callerHangsUp ? normal : local, "idle"}))
            << b_->trace.dump();
        // The next case starts from fresh sides.
        TearDown();
        SetUp();
    }
}

// Hold by re-INVITE: the far end's audio section says sendonly; the call
// stays up.
TEST_P(CallsLoopbackThreads, HoldByReinviteMakesTheFarEndSendOnly) {
    TlcCall* call = connect();
    ASSERT_NE(call, nullptr);
    TlcCall* incoming = b_->firstCall();
    ASSERT_NE(incoming, nullptr);
    UniRef<TlcMedium> audio = UniRef<TlcMedium>::adopt(incoming->getMedium(TlcMedium::AUDIO));
    auto* sdpAudio = dynamic_cast<TlcMediumSDP*>(audio.get());
    ASSERT_NE(sdpAudio, nullptr);
    EXPECT_EQ(sdpAudio->getRemoteDirection(), SDPDescSession::DIRECTION_SENDRECV);
    call->setRemoteOnHold(true);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return sdpAudio->getRemoteDirection() == SDPDescSession::DIRECTION_SENDONLY;
    })) << sdpAudio->getRemoteDirection()
        << "\nA:\n"
        << a_->trace.dump() << "B:\n"
        << b_->trace.dump();
    EXPECT_EQ(a_->trace.count("disconnected"), 0) << a_->trace.dump();
    EXPECT_EQ(b_->trace.count("disconnected"), 0) << b_->trace.dump();
    call->drop(TlcDropReason::UNDEFINED_REASON);
    EXPECT_TRUE(b_->trace.waitFor("idle")) << b_->trace.dump();
}

// Resume after hold: the far end's audio says sendrecv again, whether the
// resume is asked after the hold's answer is in or at once (its re-INVITE
// then waits for the hold's transaction and goes out by the retry timer).
TEST_P(CallsLoopbackThreads, ResumeAfterHoldRestoresSendRecv) {
    for (bool waitForHoldAnswer : {true, false}) {
        SCOPED_TRACE(waitForHoldAnswer ? "resume after the hold's answer" : "resume at once");
        TlcCall* call = connect();
        ASSERT_NE(call, nullptr);
        TlcCall* incoming = b_->firstCall();
        ASSERT_NE(incoming, nullptr);
        UniRef<TlcMedium> audio = UniRef<TlcMedium>::adopt(incoming->getMedium(TlcMedium::AUDIO));
        auto* sdpAudio = dynamic_cast<TlcMediumSDP*>(audio.get());
        ASSERT_NE(sdpAudio, nullptr);
        const int changesBefore = b_->trace.count("media done");
        call->setRemoteOnHold(true);
        if (waitForHoldAnswer) {
            EXPECT_TRUE(test_wait::waitFor([&] {
                return sdpAudio->getRemoteDirection() == SDPDescSession::DIRECTION_SENDONLY;
            }));
            EXPECT_TRUE(a_->trace.waitFor("media done", changesBefore + 1)) << a_->trace.dump();
        }
        call->setRemoteOnHold(false);
        // B takes the hold's offer and then the resume's.
        EXPECT_TRUE(b_->trace.waitFor("media done", changesBefore + 2)) << b_->trace.dump();
        EXPECT_TRUE(test_wait::waitFor([&] {
            return sdpAudio->getRemoteDirection() == SDPDescSession::DIRECTION_SENDRECV;
        })) << sdpAudio->getRemoteDirection();
        // The medium takes the new direction after the description is read.
        EXPECT_TRUE(test_wait::waitFor([&] {
            return audio->getDirection() == TlcMedium::DIR_RXTX;
        })) << audio->getDirection();
        call->drop(TlcDropReason::UNDEFINED_REASON);
        EXPECT_TRUE(b_->trace.waitFor("idle")) << b_->trace.dump();
        TearDown();
        SetUp();
    }
}

// A medium removed and added again by re-INVITE: A proposes no video
// formats, then H.264 again; B's video follows the port A writes.
TEST_P(CallsLoopbackThreads, VideoRemovedAndAddedAgain) {
    TlcCall* call = connect();
    ASSERT_NE(call, nullptr);
    TlcCall* incoming = b_->firstCall();
    ASSERT_NE(incoming, nullptr);
    UniRef<TlcMedium> video = UniRef<TlcMedium>::adopt(call->getMedium(TlcMedium::VIDEO));
    UniRef<TlcMedium> farVideo = UniRef<TlcMedium>::adopt(incoming->getMedium(TlcMedium::VIDEO));
    auto* farSdpVideo = dynamic_cast<TlcMediumSDP*>(farVideo.get());
    ASSERT_NE(farSdpVideo, nullptr);
    EXPECT_GT(farSdpVideo->getRemotePort(), 0);

    const int changesBefore = a_->trace.count("media done");
    auto none = UniRef<CapSet>::adopt(new CapSet());
    video->proposeNegotiableState(
        TlcNegotiableState(none.get(), TlcNegotiableState::DIRECTION_UNSET, nullptr));
    call->negotiateProposed();
    EXPECT_TRUE(test_wait::waitFor([&] { return farSdpVideo->getRemotePort() == 0; }))
        << farSdpVideo->getRemotePort() << "\nA:\n"
        << a_->trace.dump() << "B:\n"
        << b_->trace.dump();

    EXPECT_TRUE(a_->trace.waitFor("media done", changesBefore + 1)) << a_->trace.dump();
    auto again = UniRef<CapSet>::adopt(new CapSet());
    Capability* cap = h264();
    again->add(cap);
    cap->release();
    video->proposeNegotiableState(
        TlcNegotiableState(again.get(), TlcNegotiableState::DIRECTION_UNSET, nullptr));
    call->negotiateProposed();
    EXPECT_TRUE(test_wait::waitFor([&] { return farSdpVideo->getRemotePort() > 0; }))
        << farSdpVideo->getRemotePort();
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return outputType(incoming, TlcMedium::VIDEO) == Capability::TYPE_H264; }));
    EXPECT_EQ(a_->trace.count("disconnected"), 0) << a_->trace.dump();
}

// The same two proposals without waiting: the re-add is proposed while the
// removal's re-INVITE is still out, so it waits as a queued negotiation and
// must still go out once the removal's answer is in.
TEST_P(CallsLoopbackThreads, VideoReaddedWhileRemovalStillNegotiates) {
    TlcCall* call = connect();
    ASSERT_NE(call, nullptr);
    TlcCall* incoming = b_->firstCall();
    ASSERT_NE(incoming, nullptr);
    UniRef<TlcMedium> video = UniRef<TlcMedium>::adopt(call->getMedium(TlcMedium::VIDEO));
    UniRef<TlcMedium> farVideo = UniRef<TlcMedium>::adopt(incoming->getMedium(TlcMedium::VIDEO));
    auto* farSdpVideo = dynamic_cast<TlcMediumSDP*>(farVideo.get());
    ASSERT_NE(farSdpVideo, nullptr);
    const int changesBefore = b_->trace.count("media done");
    LogCapture log(TlcCall::LOGGER_CATEGORY, UniLogger::LEVEL_INFO);

    auto none = UniRef<CapSet>::adopt(new CapSet());
    video->proposeNegotiableState(
        TlcNegotiableState(none.get(), TlcNegotiableState::DIRECTION_UNSET, nullptr));
    call->negotiateProposed();
    auto again = UniRef<CapSet>::adopt(new CapSet());
    Capability* cap = h264();
    again->add(cap);
    cap->release();
    video->proposeNegotiableState(
        TlcNegotiableState(again.get(), TlcNegotiableState::DIRECTION_UNSET, nullptr));
    call->negotiateProposed();

    // B answers two re-INVITEs: the removal, then the re-add.
    EXPECT_TRUE(b_->trace.waitFor("media done", changesBefore + 2)) << b_->trace.dump();
    EXPECT_TRUE(test_wait::waitFor([&] {
        return farSdpVideo->getRemotePort() > 0 &&
               outputType(incoming, TlcMedium::VIDEO) == Capability::TYPE_H264;
    })) << farSdpVideo->getRemotePort()
        << "\nA:\n"
        << a_->trace.dump() << "B:\n"
        << b_->trace.dump() << log.text();
    // The re-add really waited behind the removal.
    EXPECT_TRUE(log.has("Nego already in progress")) << log.text();
    EXPECT_EQ(a_->trace.count("disconnected"), 0) << a_->trace.dump();
}

// SRTP both ways. Over plain signalling RFC 4568 keys are never sent, so
// both policies key by DTLS-SRTP: required offers it on the m= line,
// enabled as a potential configuration that our answer takes.
TEST_P(CallsLoopbackThreads, SrtpByDtlsWhetherRequiredOrEnabled) {
    struct Case {
        const char* label;
        TlcMediaEncryptionPolicy policy;
        int keyExchange;
    } cases[] = {
        {"required", TlcMediaEncryptionPolicy::REQUIRED, TlcMedium::KEY_EXCHANGE_DTLS},
        {"enabled", TlcMediaEncryptionPolicy::ENABLED, TlcMedium::KEY_EXCHANGE_DTLS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        a_->encryption = c.policy;
        b_->encryption = c.policy;
        TlcCall* call = connect();
        ASSERT_NE(call, nullptr);
        TlcCall* incoming = b_->firstCall();
        ASSERT_NE(incoming, nullptr);
        for (TlcCall* side : {call, incoming}) {
            UniRef<TlcMedium> audio = UniRef<TlcMedium>::adopt(side->getMedium(TlcMedium::AUDIO));
            UniRef<RtpSession> session = audio->getSession();
            ASSERT_TRUE(session);
            // The medium records the suites and how they were keyed right
            // after the session installed them.
            EXPECT_TRUE(test_wait::waitFor([&] {
                return session->getEncryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
                       session->getDecryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
                       audio->getKeyExchangeKind() == c.keyExchange;
            })) << audio->getKeyExchangeKind();
        }
        call->drop(TlcDropReason::UNDEFINED_REASON);
        EXPECT_TRUE(a_->trace.waitFor("idle")) << a_->trace.dump();
        EXPECT_TRUE(b_->trace.waitFor("idle")) << b_->trace.dump();
        // The next case starts from fresh sides.
        TearDown();
        SetUp();
    }
}

// Sends audio from one side's call, one packet per audio interval at most,
// until the other side's call receives it: both media are up and pointed at
// each other. (Faster sending would only fill the session's send queue while
// the far end is not ready.)
bool audioFlows(CallAudio& from, CallAudio& to) {
    const int before = to.audioReceived();
    for (int attempt = 0; attempt < 250; ++attempt) {
        from.sendAudio(1);  // refused while the medium is not up yet
        if (test_wait::waitFor([&] { return to.audioReceived() > before; }, CallAudio::kPacketMs)) {
            return true;
        }
    }
    return false;
}

// DTMF both ways as telephone events in the call's audio, the way the call
// handler sends them: A's offer carries telephone-event (B may send it) and
// B's answer too (A may send it); a key of 160 ms is 8 event packets and 3
// end packets, and the far listener hears it exactly once.
TEST_P(CallsLoopbackThreads, ToneEachWayReachesTheOtherListenerOnce) {
    TlcCall* call = connect();
    ASSERT_NE(call, nullptr);
    TlcCall* incoming = b_->firstCall();
    ASSERT_NE(incoming, nullptr);
    CallAudio* a = a_->audioOf(call);
    CallAudio* b = b_->audioOf(incoming);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_TRUE(test_wait::waitFor([&] {
        return a->eventPayloadType() != CallAudio::kUnset &&
               b->eventPayloadType() != CallAudio::kUnset;
    })) << "telephone-event not negotiated: A "
        << a->eventPayloadType() << " B " << b->eventPayloadType();
    // Our offer's number for it (the capability's default) is the one both use.
    EXPECT_EQ(a->eventPayloadType(), CapabilityUserInputRFC2833().getDefaultPayloadType());
    EXPECT_EQ(b->eventPayloadType(), a->eventPayloadType());
    ASSERT_TRUE(audioFlows(*a, *b));
    ASSERT_TRUE(audioFlows(*b, *a));

    const struct {
        CallAudio* from;
        CallAudio* to;
        calls_loopback::TraceLines* heard;
        char key;
    } kWays[] = {{a, b, &b_->trace, '1'}, {b, a, &a_->trace, '#'}};
    for (const auto& way : kWays) {
        SCOPED_TRACE(std::string("key ") + way.key);
        const int takenBefore = way.to->eventsTaken();
        const int audioBefore = way.to->audioReceived();
        ASSERT_EQ(way.from->sendTone(way.key), 0);
        // 8 event packets, the end three times, then audio again.
        EXPECT_EQ(way.from->sendAudio(13), 11) << "send error " << way.from->lastSendError();
        EXPECT_TRUE(test_wait::waitFor([&] {
            return way.to->eventsTaken() == takenBefore + 11 &&
                   way.to->audioReceived() == audioBefore + 2;
        })) << way.to->eventsTaken() - takenBefore
            << " events, " << way.to->audioReceived() - audioBefore << " audio";
        EXPECT_EQ(way.heard->count(std::string("tone ") + way.key), 1) << way.heard->dump();
        EXPECT_EQ(way.heard->count("tone "), 1) << way.heard->dump();
    }
    call->drop(TlcDropReason::UNDEFINED_REASON);
    EXPECT_TRUE(b_->trace.waitFor("idle")) << b_->trace.dump();
}

// SRTP keys in the SDP (RFC 4568) only over TLS: with encryption required,
// the offer carries AES_CM_128_HMAC_SHA1_80 keys over TLS and none over UDP
// or TCP, and no key reaches the log in the clear. Either way the sessions
// end up keyed (our answer takes the DTLS-SRTP alternative that every such
// offer carries) and audio flows both ways through SRTP with no decryption
// error.
TEST_P(CallsLoopbackThreads, SdesKeysOnlyOverSecureSignallingAndSrtpBothWays) {
    LogCapture sip({"libquenbitsip.SIPManager"}, UniLogger::LEVEL_DEBUG);
    a_->encryption = TlcMediaEncryptionPolicy::REQUIRED;
    b_->encryption = TlcMediaEncryptionPolicy::REQUIRED;
    TlcCall* call = connect();
    ASSERT_NE(call, nullptr);
    TlcCall* incoming = b_->firstCall();
    ASSERT_NE(incoming, nullptr);
    const int offeredKeys = sip.count("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:");
    if (GetParam() == Transport::TLS) {
        EXPECT_GT(offeredKeys, 0) << sip.text();
    } else {
        EXPECT_EQ(offeredKeys, 0) << sip.text();
    }
    for (const std::string& line : sip.lines()) {
        for (size_t at = line.find("inline:"); at != std::string::npos;
             at = line.find("inline:", at + 1)) {
            EXPECT_EQ(line.compare(at + 7, 3, "***"), 0) << "key in the log: " << line;
        }
    }

    CallAudio* a = a_->audioOf(call);
    CallAudio* b = b_->audioOf(incoming);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    for (TlcCall* side : {call, incoming}) {
        UniRef<TlcMedium> audio = UniRef<TlcMedium>::adopt(side->getMedium(TlcMedium::AUDIO));
        UniRef<RtpSession> session = audio->getSession();
        ASSERT_TRUE(session);
        EXPECT_TRUE(test_wait::waitFor([&] {
            return session->getEncryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
                   session->getDecryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE;
        }));
    }
    ASSERT_TRUE(audioFlows(*a, *b));
    ASSERT_TRUE(audioFlows(*b, *a));
    for (CallAudio* side : {a, b}) {
        const std::pair<int, int> srtp = side->srtpCounts();
        EXPECT_GT(srtp.first, 0);
        EXPECT_EQ(srtp.second, 0);
    }
    call->drop(TlcDropReason::UNDEFINED_REASON);
    EXPECT_TRUE(b_->trace.waitFor("idle")) << b_->trace.dump();
}

// A watches B's presence: SUBSCRIBE, B's notifier answers and notifies
// (open), a presence change on B reaches A, and A's unsubscription ends both.
TEST_P(CallsLoopbackThreads, PresenceSubscriptionBetweenEndpoints) {
    a_->endpoint.subscribe(UniStr(b_->uri().c_str()), UniStr("presence"), 600, true);
    ASSERT_TRUE(a_->trace.waitFor("subscription Subscriber active open"))
        << "A:\n"
        << a_->trace.dump() << "B:\n"
        << b_->trace.dump();
    std::vector<UniRef<TlcSubscription>> notifiers = b_->endpoint.TlcEndpoint::getSubscriptions();
    ASSERT_EQ(notifiers.size(), 1u);
    EXPECT_EQ(notifiers[0]->getRole(), TlcSubscription::ROLE_NOTIFIER);
    EXPECT_EQ(notifiers[0]->getState(), TlcSubscription::STATE_ACTIVE);

    notifiers[0]->setPresence(TlcSubscription::PRESENCE_CLOSED, UniStr("away"));
    EXPECT_TRUE(a_->trace.waitFor("subscription Subscriber active closed")) << a_->trace.dump();

    a_->endpoint.unsubscribe(UniStr(b_->uri().c_str()), UniStr("presence"), 0);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return notifiers[0]->getState() == TlcSubscription::STATE_TERMINATED;
    })) << "B:\n"
        << b_->trace.dump();
    EXPECT_EQ(notifiers[0]->getReason(), TlcSubscription::REASON_TIMEOUT);
    EXPECT_TRUE(a_->trace.waitFor("subscription Subscriber terminated")) << a_->trace.dump();
}

// --- over TLS only ---------------------------------------------------------------------------

class CallsOverTlsThreads : public CallsLoopbackThreads {};

// The caller verifies the server's chain and the address it dialled: B
// without the CA-issued certificate presents only its own self-signed one,
// so A's TLS connection fails and no call reaches B.
TEST_P(CallsOverTlsThreads, ServerWithoutATrustedCertificateIsNotCalled) {
    b_->stop();
    const int port = sip_manager_test::freeSignalingPort();
    ASSERT_NE(port, 0);
    b_ =
        std::make_unique<Side>("bob", Transport::TLS, port, rtpB_.first, rtpB_.last, audioAndVideo);
    ASSERT_EQ(b_->start(), 0);
    TlcCall* call = a_->dial(*b_);
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(a_->trace.waitFor("idle")) << a_->trace.dump();
    EXPECT_EQ(a_->trace.count("connected"), 0) << a_->trace.dump();
    EXPECT_EQ(b_->trace.count("new call"), 0) << b_->trace.dump();
}

INSTANTIATE_TEST_SUITE_P(Secure, CallsOverTlsThreads, ::testing::Values(Transport::TLS),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return std::string(calls_loopback::nameOf(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Transports, CallsLoopbackThreads,
                         ::testing::Values(Transport::UDP, Transport::TCP, Transport::TLS),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return std::string(calls_loopback::nameOf(info.param));
                         });

}  // namespace
