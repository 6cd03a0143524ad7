// The SDP call and medium over the real SDP code: two calls exchange offer and
// answer and end with matching media (codecs, directions, ports, SRTP by RFC
// 4568 keys or DTLS-SRTP), the o= version, the remembered far-end lines, the
// step after a negotiation, the encryption-policy change, and keys that fail
// closed.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <string>

#include "callcontrol/config/TlcEpConfig.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityVideoH264.h"
#include "net/tls/AuthCertificate.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpCryptoSuites.h"
#include "support/SdpCallSupport.h"
#include "testsupport/LogCapture.h"

using namespace sdp_call_test;

namespace {

constexpr int kAudio = TlcMedium::AUDIO;
constexpr int kVideo = TlcMedium::VIDEO;
constexpr int kAes80 = SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;

Capability* h264() {
    auto* cap = new CapabilityVideoH264();
    cap->setPacketizationMode(1);
    return cap;
}

// A calls B: A's offer, B's answer. Both have G.711 audio and H.264 video.
struct CallPair {
    explicit CallPair(TlcMediaEncryptionPolicy policy, int keyingMask = TlcCallSDP::KEYING_DEFAULT)
        : a(policy, false, keyingMask), b(policy, true, keyingMask) {
        for (SdpCallRig* rig : {&a, &b}) {
            rig->setCaps(kAudio, {new CapabilityAudioG711U()});
            rig->setCaps(kVideo, {h264()});
        }
    }
    // Offer from A to B (optionally edited on the way), answer back.
    void exchange(const std::function<std::string(std::string)>& editOffer = nullptr,
                  const std::function<std::string(std::string)>& editAnswer = nullptr) {
        offer = a.local(true);
        b.remote(editOffer ? editOffer(offer) : offer, true);
        answer = b.local(false);
        a.remote(editAnswer ? editAnswer(answer) : answer, false);
    }
    SdpCallRig a;
    SdpCallRig b;
    std::string offer;
    std::string answer;
};

int remotePort(TlcMedium& medium, int protocol) {
    UniRef<RtpSession> session = medium.getSession();
    DSocketAddr address;
    static_cast<RtpSessionDSocket*>(session.get())
        ->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, protocol,
                     RtpSession::CTX_SIGNALING, address);
    return address.getPort();
}

int remoteRtpPort(TlcMedium& medium) {
    return remotePort(medium, RtpSession::PROTO_RTP);
}
int remoteRtcpPort(TlcMedium& medium) {
    return remotePort(medium, RtpSession::PROTO_RTCP);
}

int localRtpPort(TlcMedium& medium) {
    UniRef<RtpSession> session = medium.getSession();
    DSocketAddr address;
    static_cast<RtpSessionDSocket*>(session.get())
        ->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTP,
                     RtpSession::CTX_SIGNALING, address);
    return address.getPort();
}

int outputPayloadType(TlcMedium& medium) {
    UniRef<CapSet> set = UniRef<CapSet>::adopt(medium.getOutputCapSet());
    return set && set->getCount() > 0 ? set->peekAt(0)->getPayloadType() : -1;
}

}  // namespace

TEST(CallSDPThreads, PlainOfferAndAnswerEndWithMatchingMediaThatFlow) {
    CallPair pair(TlcMediaEncryptionPolicy::DISABLED);
    pair.exchange();
    EXPECT_NE(pair.offer.find("m=audio "), std::string::npos) << pair.offer;
    EXPECT_NE(pair.offer.find(" RTP/AVP 0"), std::string::npos) << pair.offer;
    EXPECT_EQ(pair.offer.find("a=crypto"), std::string::npos);
    for (int type : {kAudio, kVideo}) {
        ProbeMediumSIP& a = *pair.a.call->probe(type);
        ProbeMediumSIP& b = *pair.b.call->probe(type);
        SCOPED_TRACE(type);
        EXPECT_EQ(a.getDirection(), TlcMedium::DIR_RXTX);
        EXPECT_EQ(b.getDirection(), TlcMedium::DIR_RXTX);
        EXPECT_EQ(remoteRtpPort(a), localRtpPort(b));
        EXPECT_EQ(remoteRtpPort(b), localRtpPort(a));
        EXPECT_GT(a.getSectionIndex(), 0);
        EXPECT_EQ(a.getSectionIndex(), b.getSectionIndex());
    }
    EXPECT_EQ(outputPayloadType(*pair.a.call->probe(kAudio)), 0);
    EXPECT_EQ(outputPayloadType(*pair.b.call->probe(kAudio)), 0);
    EXPECT_GE(outputPayloadType(*pair.a.call->probe(kVideo)), 96);
    // The presentation and data media had no capabilities: no section.
    EXPECT_EQ(pair.a.call->probe(TlcMedium::H224)->getSectionIndex(), -1);

    EXPECT_EQ(pair.a.send(kAudio, 3, 0), 3);
    EXPECT_TRUE(
        test_wait::waitFor([&] { return pair.b.listeners[kAudio].rtpPackets.load() == 3; }));
}

// RFC 5761: an SRTP-capable offer carries a=rtcp-mux, the answer keeps it
// only when the answerer accepts it, and both sides then send RTCP to the
// RTP port; without it RTCP keeps its own port. Plain offers stay as they
// were, and a plain offer with a=rtcp-mux is accepted.
TEST(CallSDPThreads, RtcpMuxIsOfferedAndSettledByTheAnswer) {
    struct Case {
        const char* name;
        TlcMediaEncryptionPolicy policy;
        bool answererAllows;
        bool addMuxToOffer;
        bool offered;
        bool muxed;
    };
    const Case cases[] = {
        {"dtls both allow", TlcMediaEncryptionPolicy::REQUIRED, true, false, true, true},
        {"dtls answerer refuses", TlcMediaEncryptionPolicy::REQUIRED, false, false, true, false},
        {"enabled both allow", TlcMediaEncryptionPolicy::ENABLED, true, false, true, true},
        {"plain", TlcMediaEncryptionPolicy::DISABLED, true, false, false, false},
        {"plain offer with mux", TlcMediaEncryptionPolicy::DISABLED, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallPair pair(c.policy, TlcCallSDP::KEYING_FIXED_DTLS_ROLE);
        pair.b.call->setRtcpMuxAllowed(c.answererAllows);
        // The audio section of a peer's offer gains a=rtcp-mux.
        const auto withMux = [&](std::string offer) {
            if (!c.addMuxToOffer) return offer;
            const size_t line = offer.find("\r\n", offer.find("m=audio "));
            return offer.insert(line + 2, "a=rtcp-mux\r\n");
        };
        pair.exchange(withMux);
        const std::string offer = withMux(pair.offer);
        EXPECT_EQ(offer.find("a=rtcp-mux") != std::string::npos, c.offered) << offer;
        EXPECT_EQ(pair.answer.find("a=rtcp-mux") != std::string::npos, c.muxed) << pair.answer;
        ProbeMediumSIP& a = *pair.a.call->probe(kAudio);
        ProbeMediumSIP& b = *pair.b.call->probe(kAudio);
        // The offerer agrees only to what it offered itself.
        const bool aMuxed = c.muxed && !c.addMuxToOffer;
        EXPECT_EQ(a.isRtcpMux(), aMuxed);
        EXPECT_EQ(b.isRtcpMux(), c.muxed);
        EXPECT_EQ(UniRef<RtpSession>(a.getSession())->isRtcpMuxSending(), aMuxed);
        EXPECT_EQ(UniRef<RtpSession>(b.getSession())->isRtcpMuxSending(), c.muxed);
        EXPECT_EQ(remoteRtcpPort(a), aMuxed ? localRtpPort(b) : localRtpPort(b) + 1);
        EXPECT_EQ(remoteRtcpPort(b), c.muxed ? localRtpPort(a) : localRtpPort(a) + 1);
    }
}

TEST(CallSDPThreads, SdesKeysAgreeAndProtectTheMedia) {
    CallPair pair(TlcMediaEncryptionPolicy::REQUIRED);
    ASSERT_TRUE(pair.a.policyChanged);
    pair.exchange(withoutCapabilityNegotiation);
    EXPECT_NE(pair.offer.find("RTP/SAVP"), std::string::npos) << pair.offer;
    const std::string offered = attribute(pair.offer, "crypto");
    // Tag 1, the 80-bit suite, 30 key bytes in base64 (40 characters), 2^31.
    ASSERT_EQ(offered.rfind("1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u) << offered;
    const size_t key = offered.find("inline:") + 7;
    EXPECT_EQ(offered.substr(key + 40), "|2^31");
    const std::string answered = attribute(pair.answer, "crypto");
    ASSERT_EQ(answered.rfind("1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u)
        << pair.offer << pair.answer;
    EXPECT_NE(answered.substr(key), offered.substr(key)) << "each side keys its own direction";

    for (int type : {kAudio, kVideo}) {
        SCOPED_TRACE(type);
        ProbeMediumSIP& a = *pair.a.call->probe(type);
        ProbeMediumSIP& b = *pair.b.call->probe(type);
        UniRef<RtpSession> sa = a.getSession();
        UniRef<RtpSession> sb = b.getSession();
        EXPECT_EQ(sa->getEncryptSuite(), kAes80);
        EXPECT_EQ(sa->getDecryptSuite(), kAes80);
        EXPECT_EQ(sb->getEncryptSuite(), kAes80);
        EXPECT_FALSE(a.getEncryptionContext().isEmpty());
        EXPECT_STREQ(a.getEncryptionContext().c_str(), b.getDecryptionContext().c_str());
        EXPECT_STREQ(b.getEncryptionContext().c_str(), a.getDecryptionContext().c_str());
        EXPECT_EQ(a.getKeyExchangeKind(), TlcMedium::KEY_EXCHANGE_SDES_PLAIN);
        EXPECT_FALSE(a.isKeyingFailed());
    }
    // Protected both ways with the agreed keys: the far end decrypts them.
    EXPECT_EQ(pair.a.send(kAudio, 2, 0), 2);
    EXPECT_EQ(pair.b.send(kAudio, 2, 0), 2);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return pair.b.listeners[kAudio].rtpPackets.load() == 2 &&
               pair.a.listeners[kAudio].rtpPackets.load() == 2;
    }));
    EXPECT_EQ(pair.a.call->getMediaEncryptionFailures(), 0);
}

TEST(CallSDPThreads, AnswerTakesTheFarEndsSuiteOrder) {
    SdpCallRig b(TlcMediaEncryptionPolicy::REQUIRED, true);
    b.setCaps(kAudio, {new CapabilityAudioG711U()});
    const std::string offer =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
        "a=crypto:5 AES_CM_128_HMAC_SHA1_32 "
        "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^31\r\n"
        "a=crypto:6 AES_CM_128_HMAC_SHA1_80 "
        "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^31\r\n";
    b.remote(offer, true);
    const std::string answer = b.local(false);
    EXPECT_EQ(attribute(answer, "crypto").rfind("5 AES_CM_128_HMAC_SHA1_32 inline:", 0), 0u)
        << answer;
    const std::vector<std::string> candidates = b.call->probe(kAudio)->localCryptoCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    // The chosen local candidate (made second, tag 2) moved to the front.
    EXPECT_EQ(candidates[0].rfind("crypto:2 AES_CM_128_HMAC_SHA1_32", 0), 0u) << candidates[0];
    EXPECT_EQ(candidates[1].rfind("crypto:1 AES_CM_128_HMAC_SHA1_80", 0), 0u) << candidates[1];
}

TEST(CallSDPThreads, FailedSdesInstallSendsNothingInClearAndIsReported) {
    CallPair pair(TlcMediaEncryptionPolicy::REQUIRED);
    // The answer's key is too short for its suite: its keys cannot be
    // installed after SRTP was agreed.
    pair.exchange(withoutCapabilityNegotiation, [](std::string answer) {
        const size_t at = answer.find("inline:") + 7;
        return answer.replace(at, 40, "QUJDREVGR0hJSktMTU5PUFFSU1RV");
    });
    ProbeMediumSIP& a = *pair.a.call->probe(kAudio);
    EXPECT_TRUE(a.isKeyingFailed());
    EXPECT_GE(pair.a.call->getMediaEncryptionFailures(), 1);
    UniRef<RtpSession> session = a.getSession();
    EXPECT_TRUE(session->isSrtpOnTx());
    EXPECT_TRUE(session->isSrtpOnRx());
    pair.a.send(kAudio, 3, 0);
    EXPECT_FALSE(test_wait::waitFor(
        [&] { return session->getCurrentStats().txRtpPacketsCount.get() > 0; }, 300));
    EXPECT_EQ(pair.b.listeners[kAudio].rtpPackets.load(), 0);
}

TEST(CallSDPThreads, ClearMediaOnlyWhenTheFarEndOfferedNoProtection) {
    struct Case {
        const char* label;
        const char* section;
        bool clearAllowed;
    };
    const Case cases[] = {
        {"no keys offered", "m=audio 40002 RTP/AVP 0\r\n", true},
        {"only unusable keys offered",
         "m=audio 40002 RTP/SAVP 0\r\n"
         "a=crypto:1 F8_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^31\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SdpCallRig b(TlcMediaEncryptionPolicy::ENABLED, true);
        b.setCaps(kAudio, {new CapabilityAudioG711U()});
        b.remote(std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                             "t=0 0\r\n") +
                     c.section,
                 true);
        b.local(false);
        ProbeMediumSIP& medium = *b.call->probe(kAudio);
        UniRef<RtpSession> session = medium.getSession();
        EXPECT_EQ(session->isSrtpOnTx(), !c.clearAllowed);
        EXPECT_EQ(medium.isKeyingFailed(), !c.clearAllowed);
        EXPECT_EQ(b.call->getMediaEncryptionFailures() == 0, c.clearAllowed);
    }
}

TEST(CallSDPThreads, DtlsRolesAndFingerprintsKeyBothSides) {
    struct Case {
        const char* label;
        int fingerprintType;  // of A's certificate; 0: the call's own
        const char* hash;
    };
    const Case cases[] = {
        {"own certificate, SHA-256", 0, "SHA-256 "},
        {"far end offering only SHA-1", AuthCertificate::CERT_FINGERPRINT_SHA1, "SHA-1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CallPair pair(TlcMediaEncryptionPolicy::REQUIRED, TlcCallSDP::KEYING_FIXED_DTLS_ROLE);
        if (c.fingerprintType) {
            auto certificate = UniRef<AuthCertificate>::adopt(new AuthCertificate(
                UniStr("sip:sha1@127.0.0.1"), 7, 30, 2048, AuthCertificate::CERT_ENC_X509_ASN,
                AuthCertificate::KEX_ALGO_RSA, c.fingerprintType));
            for (int type : {kAudio, kVideo}) {
                pair.a.call->probe(type)->setExplicitCertificate(certificate.get());
            }
        }
        pair.exchange();
        EXPECT_NE(pair.offer.find("UDP/TLS/RTP/SAVP"), std::string::npos) << pair.offer;
        EXPECT_EQ(attribute(pair.offer, "setup"), "actpass");
        EXPECT_EQ(attribute(pair.offer, "fingerprint").rfind(c.hash, 0), 0u) << pair.offer;
        EXPECT_EQ(attribute(pair.answer, "setup"), "active");
        EXPECT_EQ(attribute(pair.answer, "fingerprint").rfind("SHA-256 ", 0), 0u) << pair.answer;
        EXPECT_EQ(pair.b.call->probe(kAudio)->getLocalSetupRole(), TlcMediumSDP::SETUP_ACTIVE);
        EXPECT_EQ(pair.a.call->probe(kAudio)->getLocalSetupRole(), TlcMediumSDP::SETUP_PASSIVE);

        UniRef<RtpSession> sa = pair.a.session(kAudio);
        UniRef<RtpSession> sb = pair.b.session(kAudio);
        EXPECT_TRUE(test_wait::waitFor([&] {
            return sa->getEncryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
                   sb->getDecryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE;
        }));
        EXPECT_EQ(pair.a.send(kAudio, 2, 0), 2);
        EXPECT_TRUE(
            test_wait::waitFor([&] { return pair.b.listeners[kAudio].rtpPackets.load() == 2; }));
        EXPECT_EQ(pair.b.call->getMediaEncryptionFailures(), 0);
    }
}

// A description settles a medium's DTLS role and the far end's fingerprint
// before the keys are applied: a connection is not built in the role of
// before only to be replaced within the same description (each one a DTLS
// context and a key share on the call's path), and the keys still flow.
TEST(CallSDPThreads, ADescriptionReplacesADtlsConnectionAtMostOnce) {
    CallPair pair(TlcMediaEncryptionPolicy::REQUIRED, TlcCallSDP::KEYING_FIXED_DTLS_ROLE);
    pair.exchange();
    UniRef<RtpSession> sa = pair.a.session(kAudio);
    UniRef<RtpSession> sb = pair.b.session(kAudio);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return sa->getEncryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE &&
               sb->getDecryptSuite() > SrtpCryptoSuites::CRYPTO_SUITE_NONE;
    }));
    for (SdpCallRig* rig : {&pair.a, &pair.b}) {
        for (int type : {kAudio, kVideo}) {
            SCOPED_TRACE(rig == &pair.a ? "offerer" : "answerer");
            SCOPED_TRACE(type);
            EXPECT_TRUE(rig->call->probe(type)->hasDtlsNegotiator());
            EXPECT_LE(rig->call->probe(type)->dtlsReplacements.load(), 1);
        }
    }
    EXPECT_EQ(pair.a.send(kAudio, 2, 0), 2);
    EXPECT_TRUE(
        test_wait::waitFor([&] { return pair.b.listeners[kAudio].rtpPackets.load() == 2; }));
}

TEST(CallSDPThreads, FailedDtlsHandshakeSendsNothingInClearAndIsReported) {
    CallPair pair(TlcMediaEncryptionPolicy::REQUIRED, TlcCallSDP::KEYING_FIXED_DTLS_ROLE);
    // B is told a fingerprint that A's certificate does not have.
    pair.exchange([](std::string offer) {
        const size_t at = offer.find("a=fingerprint:SHA-256 ") + 22;
        offer[at] = offer[at] == '0' ? '1' : '0';
        return offer;
    });
    // Audio and video fail on their own handshakes; wait for the audio one
    // and for its report to the call, which follows the medium's flag.
    EXPECT_TRUE(test_wait::waitFor([&] {
        return pair.b.call->probe(kAudio)->isKeyingFailed() &&
               pair.b.call->getMediaEncryptionFailures() > 0;
    }));
    UniRef<RtpSession> sb = pair.b.session(kAudio);
    EXPECT_TRUE(sb->isSrtpOnTx());
    EXPECT_LE(sb->getEncryptSuite(), SrtpCryptoSuites::CRYPTO_SUITE_NONE);
    pair.b.send(kAudio, 3, 0);
    EXPECT_FALSE(
        test_wait::waitFor([&] { return sb->getCurrentStats().txRtpPacketsCount.get() > 0; }, 300));
    EXPECT_EQ(pair.a.listeners[kAudio].rtpPackets.load(), 0);
}

TEST(CallSDPThreads, SessionVersionMovesOnlyWhenTheDescriptionChanges) {
    CallPair pair(TlcMediaEncryptionPolicy::DISABLED);
    SdpCallRig& a = pair.a;
    EXPECT_EQ(a.call->nextLocalOfferFlags(), 21);
    EXPECT_EQ(a.call->nextLocalAnswerFlags(), 25);
    pair.exchange();
    EXPECT_NE(pair.offer.find("o=- 4242 7 "), std::string::npos) << pair.offer;
    EXPECT_EQ(a.call->getSessionId(), 4242u);
    EXPECT_EQ(a.call->getSessionVersion(), 7u);
    EXPECT_EQ(a.call->nextLocalOfferFlags(), 37);
    EXPECT_EQ(a.call->nextLocalAnswerFlags(), 41);
    a.local(true);
    const uint32_t reoffered = a.call->getSessionVersion();
    const std::string same = a.local(true);
    EXPECT_EQ(a.call->getSessionVersion(), reoffered) << same;
    EXPECT_NE(same.find("o=- 4242 " + std::to_string(reoffered) + " "), std::string::npos) << same;
    a.setCaps(kAudio, {new CapabilityAudioG711U(), new CapabilityAudioG711A()});
    const std::string changed = a.local(true);
    EXPECT_EQ(a.call->getSessionVersion(), reoffered + 1);
    EXPECT_NE(changed.find("o=- 4242 " + std::to_string(reoffered + 1) + " "), std::string::npos)
        << changed;
    EXPECT_EQ(a.call->getLocalOffers(), 4);
    EXPECT_EQ(a.call->getRemoteAnswers(), 1);
    EXPECT_EQ(a.call->getLastSdpFlags(), 37);
    EXPECT_FALSE(a.call->lastWasRemoteOffer());
}

TEST(CallSDPThreads, RememberedLinesKeepTheFarEndsMediaOrder) {
    SdpCallRig b(TlcMediaEncryptionPolicy::DISABLED, true);
    b.setCaps(kAudio, {new CapabilityAudioG711U()});
    const std::string head =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    b.remote(head +
                 "m=video 40010 RTP/AVP 96\r\nm=audio 40012 RTP/AVP 0\r\n"
                 "m=application 40014 RTP/AVP 100\r\n",
             true);
    b.local(false);
    b.remote(head + "m=video 40010 RTP/AVP 96\r\nm=audio 40012 RTP/AVP 0\r\n", true);
    EXPECT_EQ(b.call->getRememberedMediaCount(), 3);
    EXPECT_EQ(b.call->getRemoteOffers(), 2);
    EXPECT_TRUE(b.call->lastWasRemoteOffer());
    const std::string answer = b.local(false);
    const size_t video = answer.find("m=video 0 ");
    const size_t audio = answer.find("m=audio ");
    const size_t data = answer.find("m=application 0 ");
    ASSERT_NE(video, std::string::npos) << answer;
    ASSERT_NE(data, std::string::npos) << answer;
    EXPECT_LT(video, audio);
    EXPECT_LT(audio, data);
    EXPECT_EQ(b.call->probe(kAudio)->getSectionIndex(), 2);
}

TEST(CallSDPThreads, StepAfterNegotiationFollowsTheLastDescription) {
    struct Case {
        const char* label;
        bool change;
        int lastFlags;  // 0: none yet
        int offersSent;
        bool timerStarted;
    };
    const Case cases[] = {
        {"identical", false, 0, 0, false},
        {"after a remote offer", true, 6, 0, false},
        {"after a local offer", true, 21, 0, true},
        {"otherwise", true, 10, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SdpCallRig a;
        a.setCaps(kAudio, {new CapabilityAudioG711U()});
        a.call->handleStateChanged(TlcCallState::CONNECTED, TlcCallStateMode::CONNECTED_CALL,
                                   UniStr());
        ProbeMediumSIP& audio = *a.call->probe(kAudio);
        a.call->runOnCallThread([&] {
            if (c.lastFlags == 6) {
                auto d = UniRef<SDPDescSession>::adopt(new SDPDescSession(
                    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"));
                a.call->processRemoteSDP(d.get(), 6);
            } else if (c.lastFlags) {
                auto d = UniRef<SDPDescSession>::adopt(new SDPDescSession(
                    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"));
                if (c.lastFlags & 1) {
                    a.call->buildLocalSDP(d.get(), c.lastFlags);
                } else {
                    a.call->processRemoteSDP(d.get(), c.lastFlags);
                }
            }
            audio.setDirection(TlcMedium::DIR_RXTX);
            if (c.change) audio.setNegotiableDirection(TlcMedium::DIR_RX);
            a.call->checkSDPChange();
        });
        EXPECT_EQ(audio.hasNegotiableChanges(), c.change);
        EXPECT_EQ(a.call->sentOffers.load(), c.offersSent);
        EXPECT_EQ(a.call->isCapabilityTimerRunning(), c.timerStarted);
    }
}

// A far end whose answers never give a medium its change (an answer whose
// section the media refuse): the unchanged offer goes out again only
// kMaxRepeatedOffers times, then the change ends as rejected; a new change
// is offered again.
TEST(CallSDPThreads, UnmetChangeIsNotOfferedWithoutEnd) {
    SdpCallRig a;
    a.setCaps(kAudio, {new CapabilityAudioG711U()});
    a.call->handleStateChanged(TlcCallState::CONNECTED, TlcCallStateMode::CONNECTED_CALL, UniStr());
    ProbeMediumSIP& audio = *a.call->probe(kAudio);
    const char* bare = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    // Each round: the offer the last step asked for (or the first), its
    // answer, then the step after it.
    auto round = [&] {
        a.call->runOnCallThread([&] {
            auto offer = UniRef<SDPDescSession>::adopt(new SDPDescSession(bare));
            a.call->buildLocalSDP(offer.get(), a.call->nextLocalOfferFlags());
            auto reply = UniRef<SDPDescSession>::adopt(new SDPDescSession(bare));
            a.call->processRemoteSDP(reply.get(), TlcCallSDP::SDP_REMOTE | TlcCallSDP::SDP_ANSWER |
                                                      TlcCallSDP::SDP_LATER);
            // The answer refused the medium, which still wants to send and
            // receive.
            audio.setDirection(TlcMedium::DIR_DISABLED);
            audio.setNegotiableDirection(TlcMedium::DIR_RXTX);
            a.call->checkSDPChange();
        });
    };
    for (int i = 0; i < 5; ++i) round();
    // At most one changed offer (the first description differs from the
    // later ones), then kMaxRepeatedOffers unchanged ones; then none.
    const int sent = a.call->sentOffers.load();
    EXPECT_GE(sent, TlcCallSDP::kMaxRepeatedOffers);
    EXPECT_LE(sent, 1 + TlcCallSDP::kMaxRepeatedOffers);
    for (int i = 0; i < 5; ++i) round();
    EXPECT_EQ(a.call->sentOffers.load(), sent);
    EXPECT_FALSE(audio.hasNegotiableChanges());
    // A new wish starts a negotiation, and its offer goes out.
    audio.proposeNegotiableState(TlcNegotiableState(nullptr, TlcMedium::DIR_RX, nullptr));
    a.call->negotiateProposed();
    a.call->runOnCallThread([] {});
    EXPECT_EQ(a.call->sentOffers.load(), sent + 1);
    EXPECT_EQ(a.call->getRepeatedOffers(), 0);
}

TEST(CallSDPThreads, EncryptionPolicyRisesOnlyFromDisabled) {
    SdpCallRig a;
    // DISABLED to DISABLED: no certificate is made.
    EXPECT_TRUE(a.call->canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy::DISABLED));
    EXPECT_EQ(UniRef<AuthCertificate>::adopt(a.call->getDtlsCertificate()).get(), nullptr);
    EXPECT_TRUE(a.call->setMediaEncryptionPolicy(TlcMediaEncryptionPolicy::ENABLED));
    auto certificate = UniRef<AuthCertificate>::adopt(a.call->getDtlsCertificate());
    ASSERT_TRUE(certificate);
    EXPECT_TRUE(certificate->isValid());
    EXPECT_EQ(certificate->getFingerprintType(), AuthCertificate::CERT_FINGERPRINT_SHA256);
    // ECDSA P-256 by default (a call without an endpoint makes its own).
    EXPECT_EQ(EVP_PKEY_get_base_id(certificate->getPrivateKey()), EVP_PKEY_EC);
    EXPECT_EQ(EVP_PKEY_get_bits(certificate->getPrivateKey()), 256);
    EXPECT_FALSE(a.call->canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy::REQUIRED));
    EXPECT_FALSE(a.call->canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy::ENABLED));
}

TEST(CallSDPThreads, AnswerWithAnUnknownTagUsesTheCandidateOfItsSuite) {
    CallPair pair(TlcMediaEncryptionPolicy::REQUIRED);
    pair.exchange(withoutCapabilityNegotiation, [](std::string answer) {
        return replaceAll(answer, "a=crypto:1 ", "a=crypto:2 ");
    });
    ProbeMediumSIP& a = *pair.a.call->probe(kAudio);
    EXPECT_FALSE(a.isKeyingFailed());
    EXPECT_STREQ(a.getEncryptionContext().c_str(),
                 pair.b.call->probe(kAudio)->getDecryptionContext().c_str());
    EXPECT_EQ(pair.a.send(kAudio, 2, 0), 2);
    EXPECT_TRUE(
        test_wait::waitFor([&] { return pair.b.listeners[kAudio].rtpPackets.load() == 2; }));
}

TEST(SdpMediumTokens, TablesMapBothWays) {
    struct Transport {
        int bit;
        const char* token;
    };
    const Transport transports[] = {
        {TlcMedium::TP_UDP_TLS_RTP_SAVP, "UDP/TLS/RTP/SAVP"},
        {TlcMedium::TP_RTP_AVP, "RTP/AVP"},
        {TlcMedium::TP_TCP, "TCP"},
        {TlcMedium::TP_TCP_RTP_AVP, "TCP/RTP/AVP"},
        {TlcMedium::TP_TCP_RTP_SAVP, "TCP/RTP/SAVP"},
        {TlcMedium::TP_UDP, "UDP"},
        {TlcMedium::TP_RTP_SAVP, "RTP/SAVP"},
        {TlcMedium::TP_RTP_AVPF, "RTP/AVPF"},
        {TlcMedium::TP_RTP_SAVPF, "RTP/SAVPF"},
        {TlcMedium::TP_UDP_TLS_RTP_SAVPF, "UDP/TLS/RTP/SAVPF"},
    };
    for (const Transport& t : transports) {
        EXPECT_STREQ(TlcMediumSDP::transportProtocolToSDP(t.bit), t.token);
        std::string lower = t.token;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(TlcMediumSDP::parseTransportProtocol(lower.c_str()), t.bit) << t.token;
    }
    EXPECT_STREQ(TlcMediumSDP::transportProtocolToSDP(TlcMedium::TP_TS), "UDP");
    EXPECT_STREQ(TlcMediumSDP::transportProtocolToSDP(3), "UNKNOWN");
    EXPECT_EQ(TlcMediumSDP::parseTransportProtocol("RTP/FOO"), 0);
    EXPECT_EQ(TlcMediumSDP::parseTransportProtocol(nullptr), 0);

    const char* setups[] = {"", "active", "passive", "actpass", "holdconn"};
    for (int role = 1; role <= 4; ++role) {
        EXPECT_STREQ(TlcMediumSDP::dtlsSetupName(role), setups[role]);
        std::string upper = setups[role];
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(TlcMediumSDP::parseDtlsSetupRole(upper.c_str()), role);
    }
    EXPECT_STREQ(TlcMediumSDP::dtlsSetupName(0), "");
    EXPECT_STREQ(TlcMediumSDP::dtlsSetupName(5), "");
    EXPECT_EQ(TlcMediumSDP::parseDtlsSetupRole("sometimes"), 0);

    const char* hashes[] = {"SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512", "MD5", "MD2"};
    for (int kind = 2; kind <= 8; ++kind)
        EXPECT_STREQ(TlcMediumSDP::hashName(kind), hashes[kind - 2]);
    EXPECT_STREQ(TlcMediumSDP::hashName(1), "");
    EXPECT_STREQ(TlcMediumSDP::hashName(9), "");
}

// A negotiation asked for while our offer awaits its answer waits for that
// answer (which settles only what the offer carried) and starts once the
// answer is in, or once the offer is known to get none.
TEST(CallSDPThreads, NegotiationWaitsForTheAnswerToOurOffer) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "offer answered" : "offer failed");
        CallPair pair(TlcMediaEncryptionPolicy::DISABLED);
        pair.exchange();
        TlcCall* call = pair.a.call.get();
        call->handleStateChanged(TlcCallState::CONNECTED, TlcCallStateMode::CONNECTED_CALL,
                                 UniStr());
        const std::string offer = pair.a.local(true);
        ProbeMediumSIP& video = *pair.a.call->probe(kVideo);
        auto none = UniRef<CapSet>::adopt(new CapSet());
        video.proposeNegotiableState(
            TlcNegotiableState(none.get(), TlcNegotiableState::DIRECTION_UNSET, nullptr));
        call->negotiateProposed();
        pair.a.call->runOnCallThread([] {});
        EXPECT_TRUE(call->isNegotiationQueued());
        EXPECT_TRUE(video.isNegotiableStateEmpty());
        EXPECT_EQ(pair.a.call->sentOffers.load(), 0);

        if (answered) {
            pair.b.remote(offer, true);
            pair.a.remote(pair.b.local(false), false);
        } else {
            pair.a.call->runOnCallThread([&] { pair.a.call->onOfferSettled(); });
        }
        pair.a.call->runOnCallThread([] {});
        EXPECT_FALSE(call->isNegotiationQueued());
        // The removal is now the running negotiation and goes out in an
        // offer: at once after an answer, by the capability timer after a
        // failed offer (the last description is still our offer).
        ASSERT_NE(video.getNegotiableState().peekCapSetIn(), nullptr);
        EXPECT_EQ(video.getNegotiableState().peekCapSetIn()->getCount(), 0);
        EXPECT_EQ(pair.a.call->sentOffers.load(), answered ? 1 : 0);
        EXPECT_EQ(pair.a.call->isCapabilityTimerRunning(), !answered);
    }
}

TEST(CallSDPThreads, LaterLocalAnswerCarriesTheWaitingProposals) {
    CallPair pair(TlcMediaEncryptionPolicy::DISABLED);
    pair.exchange();
    EXPECT_EQ(pair.answer.find("a=recvonly"), std::string::npos) << pair.answer;
    ProbeMediumSIP& audio = *pair.b.call->probe(kAudio);
    audio.proposeNegotiableState(TlcNegotiableState(nullptr, TlcMedium::DIR_RX, nullptr));
    pair.b.remote(pair.a.local(true), true);
    EXPECT_EQ(pair.b.call->nextLocalAnswerFlags(), 41);
    const std::string answer = pair.b.local(false);
    EXPECT_NE(answer.find("a=recvonly"), std::string::npos) << answer;
}

namespace {

// The m= line of the audio section ("" none).
std::string audioLine(const std::string& sdp) {
    const size_t at = sdp.find("m=audio ");
    if (at == std::string::npos) return "";
    return sdp.substr(at, sdp.find("\r\n", at) - at);
}

}  // namespace

// Our RFC 4568 master key goes only into SDP that TLS carries (RFC 4568
// section 8.3). The signalling tells the call whether its hop is TLS; the
// endpoint may allow the plain form for old peers. Per hop and offer: whether
// our offer and our answer carry a key, whether the medium is taken (a call
// whose media are all refused is answered 488) and with which profile.
TEST(CallSDPThreads, SdesKeysGoOnlyOverTls) {
    using P = TlcMediaEncryptionPolicy;
    enum class Hop { Plain, Tls, PlainAllowedForOldPeers };
    // Keys on RTP/SAVP or RTP/AVP, optionally with a DTLS-SRTP alternative
    // (RFC 5939 capabilities as in RFC 5763 section 6.1).
    const auto offer = [](const char* profile, bool dtlsAlternative) {
        std::string text =
            "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
        if (dtlsAlternative) {
            text += "a=fingerprint:sha-256 ";
            for (int i = 0; i < 32; ++i) text += i == 0 ? "4A" : ":4A";
            text += "\r\na=setup:actpass\r\na=tcap:1 UDP/TLS/RTP/SAVP\r\n";
        }
        text += std::string("m=audio 40000 ") + profile + " 0\r\na=rtpmap:0 PCMU/8000\r\n" +
                "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^31\r\n";
        if (dtlsAlternative) text += "a=pcfg:1 t=1\r\n";
        return text;
    };
    struct Case {
        const char* label;
        Hop hop;
        const char* offered;   // profile of the offer's section
        bool dtlsAlternative;  // the offer holds a DTLS-SRTP configuration
        P answerer;
        const char* profile;  // of the answer's section; null: the medium is refused
        bool keysAnswered;
    };
    const Case cases[] = {
        {"TLS, keys", Hop::Tls, "RTP/SAVP", false, P::REQUIRED, "RTP/SAVP", true},
        {"UDP/TCP, keys only", Hop::Plain, "RTP/SAVP", false, P::REQUIRED, nullptr, false},
        {"UDP/TCP, keys or DTLS-SRTP", Hop::Plain, "RTP/SAVP", true, P::REQUIRED,
         "UDP/TLS/RTP/SAVP", false},
        {"UDP/TCP, keys on RTP/AVP, clear allowed", Hop::Plain, "RTP/AVP", false, P::ENABLED,
         "RTP/AVP", false},
        {"UDP/TCP, keys on RTP/AVP, protection required", Hop::Plain, "RTP/AVP", false, P::REQUIRED,
         nullptr, false},
        {"UDP/TCP, allowed for old peers", Hop::PlainAllowedForOldPeers, "RTP/SAVP", false,
         P::REQUIRED, "RTP/SAVP", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log("libquenbittlc.TlcCall", UniLogger::LEVEL_WARN);
        TlcEpConfig config;
        config.sdesOverPlainSignalling = c.hop == Hop::PlainAllowedForOldPeers;
        SdpCallRig b(c.answerer, true);
        b.setCaps(kAudio, {new CapabilityAudioG711U()});
        b.call->endpointConfig = &config;
        b.call->setSdesAllowed(c.hop == Hop::Tls);
        b.remote(offer(c.offered, c.dtlsAlternative), true);
        const std::string answer = b.local(false);
        ProbeMediumSIP& medium = *b.call->probe(kAudio);
        EXPECT_EQ(attribute(answer, "crypto") != "", c.keysAnswered) << answer;
        EXPECT_EQ(medium.getNegotiationResult() == SDPMediumHandler::RESULT_USABLE,
                  c.profile != nullptr)
            << answer;
        if (c.profile) {
            EXPECT_NE(audioLine(answer).find(std::string(" ") + c.profile + " "), std::string::npos)
                << answer;
        }
        UniRef<RtpSession> session = medium.getSession();
        EXPECT_EQ(session->getEncryptSuite() == kAes80, c.keysAnswered);
        if (c.profile && std::string(c.profile) == "RTP/AVP") {
            EXPECT_FALSE(session->isSrtpOnTx());
            EXPECT_FALSE(session->isSrtpOnRx());
        }
        // Our own offer over the same hop, twice (first and later offer).
        for (int offers = 0; offers < 2; ++offers) {
            EXPECT_EQ(attribute(b.local(true), "crypto") != "", c.hop != Hop::Plain);
        }
        EXPECT_EQ(log.count("travel in SDP over signalling without TLS"),
                  c.hop == Hop::PlainAllowedForOldPeers ? 1 : 0)
            << log.text();
    }
}

// Keys required and offered: packets that reach us before the answer's keys
// are in place (the far end sends as soon as it answers) are held, never
// handed on undecrypted; once the answer is applied they are decrypted and
// handed on with the rest, and the counts add up.
TEST(CallSDPThreads, PacketsBeforeTheAnswersKeysAreHeldUntilTheKeysCome) {
    CallPair pair(TlcMediaEncryptionPolicy::REQUIRED);
    pair.offer = pair.a.local(true);
    pair.b.remote(withoutCapabilityNegotiation(pair.offer), true);
    pair.answer = pair.b.local(false);
    ASSERT_NE(attribute(pair.answer, "crypto"), "") << pair.answer;
    UniRef<RtpSession> session = pair.a.session(kAudio);
    EXPECT_EQ(pair.b.send(kAudio, 3, 0), 3);
    EXPECT_TRUE(test_wait::waitFor([&] { return session->getEarlyHeldCount() == 3; }));
    EXPECT_EQ(pair.a.listeners[kAudio].rtpPackets.load(), 0);
    pair.a.remote(pair.answer, false);
    EXPECT_EQ(pair.b.send(kAudio, 4, 0), 4);
    EXPECT_TRUE(
        test_wait::waitFor([&] { return pair.a.listeners[kAudio].rtpPackets.load() == 7; }));
    const RtpStats stats = session->getCurrentStats();
    EXPECT_EQ(stats.rxSrtpDecryptedCount.get(), 7);
    EXPECT_EQ(stats.rxSrtpDecryptErrors.get(), 0);
    EXPECT_EQ(stats.rxSrtpDroppedUnsecureCount.get(), 0);
    EXPECT_EQ(stats.rxUdpPacketsCount.get(), stats.rxSrtpDecryptedCount.get());
    EXPECT_EQ(pair.a.listeners[kAudio].rtpPackets.load(), 7);
}
