// DTLS-SRTP between two of our negotiators over loopback RTP sessions: the
// handshake, the fingerprint check, the keys and their direction, SRTP both
// ways, retransmission and time-out, the handling of injected alerts and
// oversized datagrams. Most tests run on fake clocks with the retransmit tick
// driven by hand; the Threads suite runs on the endpoint's threads and the
// real retransmit executor.

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DtlsTestSupport.h"
#include "base/container/UniBuffer.h"
#include "base/thread/UniThread.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/shared/RtpDemux.h"
#include "support/LoopbackRtpSession.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"
#include "testsupport/LogCapture.h"

namespace {

using dtls_test::Medium;

constexpr int R_CLIENT = DtlsNegotiator::ROLE_CLIENT;
constexpr int R_SERVER = DtlsNegotiator::ROLE_SERVER;
constexpr const char* kConnectionLog = "libquenbitrtp.DtlsConnection";

bool looksLikeRtp(const std::vector<unsigned char>& datagram) {
    return datagram.size() >= 12 && (datagram[0] & 0xC0) == 0x80;
}

// Key generation is the slow part: three certificates serve every test.
struct Certificates {
    AuthCertificate* a = dtls_test::makeCertificate("dtls-a", 1);
    AuthCertificate* b = dtls_test::makeCertificate("dtls-b", 2);
    AuthCertificate* other = dtls_test::makeCertificate("dtls-other", 3);
    ~Certificates() {
        a->release();
        b->release();
        other->release();
    }
};
const Certificates& certificates() {
    static const Certificates shared;
    return shared;
}

class DtlsSrtpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certA_ = certificates().a;
        certB_ = certificates().b;
        certOther_ = certificates().other;
    }

    void SetUp() override {
        ASSERT_TRUE(certA_->isValid() && certB_->isValid() && certOther_->isValid());
        DtlsConnection::setRetransmitDriverForTesting(DtlsConnection::RetransmitDriver::MANUAL);
        pair_ = std::make_unique<SessionPair>();
        a_ = std::make_unique<Medium>(certA_, pair_->a);
        b_ = std::make_unique<Medium>(certB_, pair_->b);
    }
    void TearDown() override {
        a_.reset();
        b_.reset();
        pair_.reset();
        DtlsConnection::setRetransmitDriverForTesting(DtlsConnection::RetransmitDriver::SHARED);
    }

    uint32_t now() const { return pair_->a->nowMs(); }

    // Fake time in 1 ms steps, the sessions' work at each step and the
    // retransmit tick every 50 ms, until done() or maxMs passed.
    bool runUntil(const std::function<bool()>& done, int maxMs) {
        for (int ms = 0; ms < maxMs; ++ms) {
            if (step(done)) return true;
        }
        return done();
    }
    // As runUntil, for a handshake that must complete: OpenSSL's own DTLS
    // timers (a retransmitted flight) run on the real clock, which the
    // test's clock does not move, so a handshake that needs one on a loaded
    // machine gets up to 3 s of real time for it.
    bool runUntilWithRealTimers(const std::function<bool()>& done, int maxMs) {
        if (runUntil(done, maxMs)) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            if (step(done)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // One millisecond of the test's clock, with the executors' tick on its
    // period; whether done holds.
    bool step(const std::function<bool()>& done) {
        pair_->run(1);
        if (done()) return true;
        if (now() % DtlsConnection::kExecutorPeriodMs == 0) {
            a_->tick();
            b_->tick();
            if (done()) return true;
        }
        return false;
    }
    bool bothCompleted() {
        return a_->state() == DtlsConnection::STATE_COMPLETED &&
               b_->state() == DtlsConnection::STATE_COMPLETED;
    }
    // a is the client, b the server; each knows the other's fingerprint.
    bool handshake() {
        a_->offerAnswer(R_CLIENT, certB_);
        b_->offerAnswer(R_SERVER, certA_);
        return runUntil([this] { return bothCompleted(); }, 2000);
    }

    std::vector<unsigned char> material(Medium& medium) {
        std::vector<unsigned char> bytes(DtlsConnection::kKeyingMaterialLength);
        EXPECT_TRUE(medium.connection()->exportKeyingMaterial(bytes.data(),
                                                              static_cast<int>(bytes.size())));
        return bytes;
    }

    // Sends count RTP packets from one medium's session; answers what the
    // other side delivered.
    void sendRtp(LoopbackRtpSession* from, uint16_t firstSequence, int count, uint32_t ssrc) {
        for (int i = 0; i < count; ++i) {
            const auto sequence = static_cast<uint16_t>(firstSequence + i);
            auto bytes = rtp_test::makeRtp(sequence, sequence * 160u, ssrc, 0, 100);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            ASSERT_EQ(RtpSession::ERROR_NO_ERROR, from->sendRtpPacket(rtp));
        }
        pair_->run(60);
    }

    static AuthCertificate* certA_;
    static AuthCertificate* certB_;
    static AuthCertificate* certOther_;
    std::unique_ptr<SessionPair> pair_;
    std::unique_ptr<Medium> a_;
    std::unique_ptr<Medium> b_;
};

AuthCertificate* DtlsSrtpTest::certA_ = nullptr;
AuthCertificate* DtlsSrtpTest::certB_ = nullptr;
AuthCertificate* DtlsSrtpTest::certOther_ = nullptr;

TEST(DtlsSrtpNames, RolesAndStates) {
    EXPECT_STREQ("SERVER (provisional)", DtlsNegotiator::roleName(0));
    EXPECT_STREQ("SERVER", DtlsNegotiator::roleName(1));
    EXPECT_STREQ("CLIENT", DtlsNegotiator::roleName(2));
    EXPECT_STREQ("unknown", DtlsNegotiator::roleName(3));
    EXPECT_STREQ("unknown", DtlsNegotiator::roleName(-1));
    const char* states[] = {"UNKNOWN", "INPROGRESS", "COMPLETED_FP_PENDING", "COMPLETED", "FAILED"};
    for (int state = 0; state < 5; ++state) {
        EXPECT_STREQ(states[state], DtlsConnection::stateName(state));
    }
    EXPECT_STREQ("???", DtlsConnection::stateName(5));
    EXPECT_STREQ("???", DtlsConnection::stateName(-1));
}

TEST_F(DtlsSrtpTest, HandshakeInstallsKeysAndSrtpRunsBothWays) {
    ASSERT_TRUE(handshake());
    for (Medium* medium : {a_.get(), b_.get()}) {
        // Two of ours agree on DTLS 1.2 and the first offered profile.
        EXPECT_EQ(DTLS1_2_VERSION, medium->connection()->getProtocolVersion());
        EXPECT_STREQ("SRTP_AES128_CM_SHA1_80", medium->connection()->getSrtpProfileName().c_str());
        RtpSession* session = medium->session();
        EXPECT_EQ(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, session->getEncryptSuite());
        EXPECT_EQ(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, session->getDecryptSuite());
        EXPECT_TRUE(session->isSrtpOnTx() && session->isSrtpOnRx());
        EXPECT_TRUE(session->isSrtcpOnTx() && session->isSrtcpOnRx());
        EXPECT_EQ(std::string::npos, medium->connection()->describe().view().find("(old)"));
    }
    EXPECT_EQ((std::vector<std::string>{"started:CLIENT", "keys:CLIENT"}), a_->events());
    EXPECT_EQ((std::vector<std::string>{"started:SERVER", "keys:SERVER"}), b_->events());
    EXPECT_EQ(material(*a_), material(*b_));

    // Later datagrams never take a finished handshake back, so the keys are
    // installed once (a second install would restart the SRTP contexts).
    const std::vector<unsigned char> late = dtls_test::plaintextAlert(50);
    for (Medium* medium : {a_.get(), b_.get()}) {
        medium->onDtlsData(medium->session(), late.data(), static_cast<int>(late.size()), now());
        EXPECT_EQ(DtlsConnection::STATE_COMPLETED, medium->state());
        EXPECT_EQ(1, medium->countEvents("keys"));
    }

    sendRtp(pair_->a, 1, 5, 0xA);
    sendRtp(pair_->b, 1, 5, 0xB);
    ASSERT_EQ(5u, b_->rtp().size());
    ASSERT_EQ(5u, a_->rtp().size());
    for (const auto& packet : b_->rtp()) {
        EXPECT_EQ(
            std::vector<unsigned char>(100, static_cast<unsigned char>(packet.sequenceNumber)),
            packet.payload);
    }
    // On the wire: 10 bytes of tag more, and no clear payload.
    int protectedOnWire = 0;
    for (const auto& datagram : pair_->a->takeRtp()) {
        if (!looksLikeRtp(datagram)) continue;
        ++protectedOnWire;
        EXPECT_EQ(12u + 100u + 10u, datagram.size());
        EXPECT_NE(std::vector<unsigned char>(100, datagram[3]),
                  std::vector<unsigned char>(datagram.begin() + 12, datagram.begin() + 112));
    }
    EXPECT_EQ(5, protectedOnWire);
}

// RTP and RTCP not multiplexed (RFC 5764 section 4.1): the RTCP port runs an
// association of its own, whose keys (not the RTP ones) protect SRTCP; until
// it completes no RTCP goes out or is accepted.
TEST_F(DtlsSrtpTest, RtcpPortRunsItsOwnAssociationForSrtcp) {
    struct Case {
        const char* name;
        bool dropRtcpDtls;
    };
    for (const Case& c : {Case{"completed", false}, Case{"never completed", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.dropRtcpDtls) {
            pair_->a->setRelay([](const unsigned char* data, int length, bool rtp) {
                return !rtp && length >= 13 && rtp_demux::isDtls(data, length);
            });
        }
        a_->setRtcpComponent(true);
        b_->setRtcpComponent(true);
        ASSERT_TRUE(handshake());
        if (!c.dropRtcpDtls) {
            ASSERT_TRUE(runUntil(
                [this] {
                    return a_->rtcpState() == DtlsConnection::STATE_COMPLETED &&
                           b_->rtcpState() == DtlsConnection::STATE_COMPLETED;
                },
                2000));
            // Another handshake, other keys.
            std::vector<unsigned char> rtcpMaterial(DtlsConnection::kKeyingMaterialLength);
            ASSERT_TRUE(a_->negotiator()->getRtcpConnection()->exportKeyingMaterial(
                rtcpMaterial.data(), static_cast<int>(rtcpMaterial.size())));
            EXPECT_NE(rtcpMaterial, material(*a_));
            EXPECT_EQ(RtpSession::PROTO_RTCP,
                      a_->negotiator()->getRtcpConnection()->getComponent());
        } else {
            runUntil([] { return false; }, 300);
            EXPECT_NE(DtlsConnection::STATE_COMPLETED, b_->rtcpState());
        }
        for (Medium* medium : {a_.get(), b_.get()}) {
            EXPECT_TRUE(medium->session()->isSeparateRtcpKeys());
            EXPECT_EQ(1, medium->countEvents("keys"));  // the RTP association's
        }
        const int before = pair_->b->getCurrentStats().rxSrtcpDecryptedCount.get();
        const int result = pair_->a->sendReceiverReport(nullptr, 0);
        pair_->run(20);
        const RtpStats sent = pair_->a->getCurrentStats();
        const RtpStats received = pair_->b->getCurrentStats();
        if (c.dropRtcpDtls) {
            EXPECT_EQ(RtpSession::ERROR_SECURITY_FAILURE, result);
            EXPECT_GE(sent.txSrtcpDroppedEncryptionErrorCount.get(), 1);
            EXPECT_EQ(before, received.rxSrtcpDecryptedCount.get());
        } else {
            EXPECT_EQ(RtpSession::ERROR_NO_ERROR, result);
            EXPECT_EQ(before + 1, received.rxSrtcpDecryptedCount.get());
            EXPECT_EQ(0, received.rxSrtcpDecryptErrors.get());
        }
        // RTP runs on the RTP association's keys either way.
        sendRtp(pair_->a, 1, 3, 0xA);
        EXPECT_EQ(3u, b_->rtp().size());
    }
    // Multiplexed again: SRTCP takes the RTP keys and the RTCP association goes.
    a_->setRtcpComponent(false);
    a_->apply();
    EXPECT_FALSE(pair_->a->isSeparateRtcpKeys());
    EXPECT_EQ(nullptr, a_->negotiator()->getRtcpConnection());
}

// RFC 5764 section 4.2: the client protects with the client write key and
// salt and unprotects with the server's; the server the other way round.
TEST_F(DtlsSrtpTest, EachSideProtectsWithItsOwnWriteKey) {
    ASSERT_TRUE(handshake());
    const dtls_test::SrtpKeys keys = dtls_test::splitKeyingMaterial(material(*a_));
    struct Case {
        RtpSession* sender;
        RtpSession* receiver;
        const std::vector<unsigned char>* senderWriteKey;
    };
    const Case cases[] = {{pair_->a, pair_->b, &keys.client}, {pair_->b, pair_->a, &keys.server}};
    for (const Case& c : cases) {
        // What the sender protects opens with a context keyed by its write key.
        auto bytes = rtp_test::makeRtp(1000, 1, 0x1234, 0, 50);
        bytes.resize(bytes.size() + 32);
        int length = 12 + 50;
        ASSERT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                  c.sender->getSrtpProcessor()->protectRtp(bytes.data(), &length,
                                                           static_cast<int>(bytes.size())));
        SrtpProcessor check(nullptr, nullptr);
        SrtpProfileInfo info{"AES_CM_128_HMAC_SHA1_80", 1};
        check.setDecryptContext(dtls_test::makeContext(*c.senderWriteKey, false), &info);
        std::vector<unsigned char> copy(bytes);
        int copyLength = length;
        EXPECT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                  check.unprotectRtp(copy.data(), &copyLength, static_cast<int>(copy.size())));
        EXPECT_EQ(62, copyLength);
        // And the receiver unprotects what is made with the sender's write key.
        SrtpProcessor forge(nullptr, nullptr);
        forge.setEncryptContext(dtls_test::makeContext(*c.senderWriteKey, true), &info);
        auto forged = rtp_test::makeRtp(2000, 1, 0x5678, 0, 50);
        forged.resize(forged.size() + 32);
        int forgedLength = 62;
        ASSERT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                  forge.protectRtp(forged.data(), &forgedLength, static_cast<int>(forged.size())));
        EXPECT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                  c.receiver->getSrtpProcessor()->unprotectRtp(forged.data(), &forgedLength,
                                                               static_cast<int>(forged.size())));
    }
}

TEST_F(DtlsSrtpTest, FingerprintDecidesWhetherKeysAreInstalled) {
    struct Case {
        const char* name;
        AuthCertificate* fingerprintOf;  // null: none from SDP yet
        bool lowerCase;
        bool matches;
    };
    const Case cases[] = {{"match", certB_, false, true},
                          {"match in lower case", certB_, true, true},
                          {"other certificate", certOther_, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        LogCapture log(kConnectionLog, UniLogger::LEVEL_INFO);
        b_->offerAnswer(R_SERVER, certA_);
        a_->offerAnswer(R_CLIENT, nullptr);
        if (c.fingerprintOf) {
            UniStr text = c.fingerprintOf->getFingerprint();
            if (c.lowerCase) text = text.toLowerCase();
            a_->setFingerprint(AuthCertificate::CERT_FINGERPRINT_SHA256, text);
        }
        const int expected =
            c.matches ? DtlsConnection::STATE_COMPLETED : DtlsConnection::STATE_FAILED;
        ASSERT_TRUE(runUntil([&] { return a_->state() == expected; }, 2000));
        RtpSession* session = pair_->a;
        // SRTP stays required whatever happened.
        EXPECT_TRUE(session->isSrtpOnTx() && session->isSrtpOnRx());
        EXPECT_TRUE(session->isSrtcpOnTx() && session->isSrtcpOnRx());
        if (c.matches) {
            EXPECT_EQ(1, log.count("CLIENT (COMPLETED): Handshake completed (remote certificate "
                                   "matches)."));
            EXPECT_EQ(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80,
                      session->getEncryptSuite());
            continue;
        }
        EXPECT_EQ(1, log.count("Handshake FAILED (remote certificate doesn't match).",
                               UniLogger::LEVEL_ERROR));
        EXPECT_EQ(0, session->getEncryptSuite());
        EXPECT_EQ(0, session->getDecryptSuite());
        EXPECT_EQ(0, a_->countEvents("keys"));
        // Media sent without keys never leaves in clear.
        pair_->a->takeRtp();
        sendRtp(pair_->a, 1, 3, 0xA);
        for (const auto& datagram : pair_->a->takeRtp()) EXPECT_FALSE(looksLikeRtp(datagram));
        EXPECT_TRUE(b_->rtp().empty());
        // The next tick reports the failure and starts again.
        ASSERT_TRUE(runUntil([&] { return a_->countEvents("failed:CLIENT") == 1; }, 100));
        EXPECT_EQ(DtlsConnection::STATE_INPROGRESS, a_->state());
    }
}

// RFC 5763 section 5: the handshake may finish before the answer brings the
// fingerprint. The side without it keeps the peer's certificate, uses no keys
// and sends nothing in clear until the fingerprint comes; then it completes
// on a match and fails (as a mismatch always does) otherwise.
TEST_F(DtlsSrtpTest, HandshakeThatFinishesBeforeTheFingerprintWaitsForIt) {
    struct Case {
        const char* name;
        bool serverWaits;  // else the client lacks the fingerprint
        bool fingerprintFirst;
        bool rtcpComponent;
        AuthCertificate* const* fingerprintOf;
    };
    const Case cases[] = {
        {"server, late, match", true, false, false, &certA_},
        {"client, late, match", false, false, false, &certB_},
        {"server, late, match, RTCP association too", true, false, true, &certA_},
        {"server, late, other certificate", true, false, false, &certOther_},
        {"client, late, other certificate", false, false, false, &certOther_},
        {"server, fingerprint first", true, true, false, &certA_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        LogCapture log(kConnectionLog, UniLogger::LEVEL_INFO);
        Medium& waiting = c.serverWaits ? *b_ : *a_;
        Medium& other = c.serverWaits ? *a_ : *b_;
        LoopbackRtpSession* waitingSession = c.serverWaits ? pair_->b : pair_->a;
        const int waitingRole = c.serverWaits ? R_SERVER : R_CLIENT;
        const char* role = c.serverWaits ? "SERVER" : "CLIENT";
        const bool matches = *c.fingerprintOf != certOther_;
        a_->setRtcpComponent(c.rtcpComponent);
        b_->setRtcpComponent(c.rtcpComponent);
        auto arrive = [&] {
            waiting.setFingerprint(AuthCertificate::CERT_FINGERPRINT_SHA256,
                                   (*c.fingerprintOf)->getFingerprint());
        };
        waiting.offerAnswer(waitingRole, nullptr);
        if (c.fingerprintFirst) arrive();
        other.offerAnswer(waitingRole == R_SERVER ? R_CLIENT : R_SERVER,
                          c.serverWaits ? certB_ : certA_);
        if (!c.fingerprintFirst) {
            ASSERT_TRUE(runUntil(
                [&] {
                    return waiting.state() == DtlsConnection::STATE_COMPLETED_FP_PENDING &&
                           other.state() == DtlsConnection::STATE_COMPLETED &&
                           (!c.rtcpComponent ||
                            waiting.rtcpState() == DtlsConnection::STATE_COMPLETED_FP_PENDING);
                },
                2000));
            // Waiting is no failure: no restart, no report, no keys, nothing in clear.
            runUntil([] { return false; }, 500);
            EXPECT_EQ(DtlsConnection::STATE_COMPLETED_FP_PENDING, waiting.state());
            EXPECT_EQ(0, waiting.countEvents("failed"));
            EXPECT_EQ(0, waiting.countEvents("keys"));
            EXPECT_EQ(0, log.count("Handshake FAILED", UniLogger::LEVEL_ERROR));
            EXPECT_EQ(0, waitingSession->getEncryptSuite());
            EXPECT_EQ(0, waitingSession->getDecryptSuite());
            waitingSession->takeRtp();
            sendRtp(waitingSession, 1, 3, 0xC);
            for (const auto& datagram : waitingSession->takeRtp()) {
                EXPECT_FALSE(looksLikeRtp(datagram));
            }
            EXPECT_TRUE(other.rtp().empty());
            arrive();
        }
        if (!matches) {
            EXPECT_EQ(DtlsConnection::STATE_FAILED, waiting.state());
            EXPECT_EQ(1, log.count(std::string(role) +
                                       " (FAILED): Handshake FAILED (remote certificate doesn't "
                                       "match).",
                                   UniLogger::LEVEL_ERROR));
            EXPECT_EQ(0, waiting.countEvents("keys"));
            EXPECT_EQ(0, waitingSession->getEncryptSuite());
            // The next tick reports the failure.
            ASSERT_TRUE(runUntil([&] { return waiting.countEvents("failed") == 1; }, 100));
            continue;
        }
        ASSERT_TRUE(runUntil([this] { return bothCompleted(); }, 2000));
        if (c.rtcpComponent) {
            ASSERT_TRUE(runUntil(
                [&] { return waiting.rtcpState() == DtlsConnection::STATE_COMPLETED; }, 2000));
        }
        EXPECT_EQ(1, waiting.countEvents("keys"));
        EXPECT_EQ(0, waiting.countEvents("failed"));
        EXPECT_EQ(material(*a_), material(*b_));
        EXPECT_EQ(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80,
                  waitingSession->getEncryptSuite());
        // Media runs both ways on the keys checked late.
        const size_t before = other.rtp().size();
        sendRtp(waitingSession, 10, 3, 0xC);
        EXPECT_EQ(before + 3, other.rtp().size());
        sendRtp(c.serverWaits ? pair_->a : pair_->b, 10, 3, 0xD);
        EXPECT_EQ(3u, waiting.rtp().size());
    }
}

TEST_F(DtlsSrtpTest, ChangedFingerprintReplacesTheConnection) {
    ASSERT_TRUE(handshake());
    a_->setFingerprint(AuthCertificate::CERT_FINGERPRINT_SHA256, certOther_->getFingerprint());
    // The listener hears of the old keys first, then of the new handshake.
    const std::vector<std::string> replaced = {"started:CLIENT", "keys:CLIENT", "keys:CLIENT",
                                               "started:CLIENT"};
    EXPECT_EQ(replaced, a_->events());
    EXPECT_EQ(DtlsConnection::STATE_INPROGRESS, a_->state());
    // The same fingerprint again, in other letter case, changes nothing.
    a_->setFingerprint(AuthCertificate::CERT_FINGERPRINT_SHA256,
                       certOther_->getFingerprint().toLowerCase());
    EXPECT_EQ(replaced, a_->events());
    // The installed keys stay until new ones arrive.
    EXPECT_EQ(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, pair_->a->getEncryptSuite());
}

TEST_F(DtlsSrtpTest, DelayedClientWaitsForResume) {
    b_->offerAnswer(R_SERVER, certA_);
    a_->offerAnswer(R_CLIENT, certB_, false);
    runUntil([] { return false; }, 500);
    EXPECT_EQ(0, pair_->a->getRtpWrites());
    EXPECT_EQ(0, a_->countEvents("started"));
    EXPECT_TRUE(a_->connection()->isDelayed());

    a_->negotiator()->resumeDelayedHandshake();
    EXPECT_EQ((std::vector<std::string>{"started:CLIENT"}), a_->events());
    pair_->run(1);
    const auto sent = pair_->a->takeRtp();
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(dtls_test::isClientHello(sent[0]));
    EXPECT_TRUE(runUntil([this] { return bothCompleted(); }, 2000));
}

// The answerer's hello often overtakes the SIP answer: the offerer, still
// waiting for the answer, keeps it and answers it at resume instead of
// waiting 200 ms for its retransmission.
TEST_F(DtlsSrtpTest, HelloThatCameBeforeTheAnswerIsAnsweredAtResume) {
    b_->offerAnswer(R_SERVER, certA_, false);
    a_->offerAnswer(R_CLIENT, certB_);
    pair_->run(5);
    EXPECT_EQ(1, a_->connection()->getTransmissions());
    EXPECT_EQ(0, pair_->b->getRtpWrites());  // held, not answered yet
    b_->negotiator()->resumeDelayedHandshake();
    pair_->run(1);
    EXPECT_GT(pair_->b->getRtpWrites(), 0);
    // Done within the retransmission time: the client never sent its hello again.
    ASSERT_TRUE(runUntil([this] { return bothCompleted(); },
                         static_cast<int>(DtlsConnection::kRetransmitAfterMs) - 10));
    EXPECT_EQ(2, a_->connection()->getTransmissions());  // hello, then its second flight
}

TEST_F(DtlsSrtpTest, ServerAnswersARepeatedFlightWithItsLastFlight) {
    b_->offerAnswer(R_SERVER, certA_);
    // The client's hello is captured instead of delivered.
    pair_->a->setRelay([](const unsigned char*, int, bool) { return true; });
    a_->offerAnswer(R_CLIENT, certB_);
    pair_->run(1);
    const auto hello = pair_->a->takeRtp();
    ASSERT_EQ(1u, hello.size());

    LogCapture log(kConnectionLog, UniLogger::LEVEL_DEBUG);
    pair_->b->setRelay([](const unsigned char*, int, bool) { return true; });
    auto deliver = [&] {
        b_->onDtlsData(pair_->b, hello[0].data(), static_cast<int>(hello[0].size()), now());
        pair_->run(2);
        return pair_->b->takeRtp();
    };
    const auto first = deliver();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(1, b_->connection()->getTransmissions());
    const auto second = deliver();
    EXPECT_EQ(first, second);
    EXPECT_EQ(2, b_->connection()->getTransmissions());
    EXPECT_EQ(1, log.count("Input packet is retransmitted.", UniLogger::LEVEL_ERROR));
    EXPECT_EQ(1, log.count("Processing packet, size="));
}

TEST_F(DtlsSrtpTest, UnansweredClientRetransmitsTwentyTimesThenFailsAndStartsAgain) {
    std::vector<uint32_t> sendTimes;
    pair_->a->setRelay([&](const unsigned char* data, int length, bool) {
        if (dtls_test::isClientHello(std::vector<unsigned char>(data, data + length))) {
            sendTimes.push_back(now());
        }
        return true;
    });
    LogCapture log(kConnectionLog, UniLogger::LEVEL_ERROR);
    a_->offerAnswer(R_CLIENT, certB_);
    uint32_t failedAt = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            if (failedAt == 0 && log.count("Handshake FAILED (timeout).") == 1) failedAt = now();
            return sendTimes.size() == DtlsConnection::kMaxTransmissions + 1u;
        },
        6000));
    ASSERT_NE(0u, failedAt);
    EXPECT_EQ(21, DtlsConnection::kMaxTransmissions);
    EXPECT_EQ(200u, DtlsConnection::kRetransmitAfterMs);
    EXPECT_EQ(50, DtlsConnection::kExecutorPeriodMs);
    // The first flight and 20 retransmissions, at least 200 ms apart.
    for (int i = 1; i < DtlsConnection::kMaxTransmissions; ++i) {
        const uint32_t gap = sendTimes[i] - sendTimes[i - 1];
        EXPECT_GE(gap, DtlsConnection::kRetransmitAfterMs) << i;
        EXPECT_LE(gap, DtlsConnection::kRetransmitAfterMs + DtlsConnection::kExecutorPeriodMs);
    }
    EXPECT_GE(failedAt - sendTimes[0], 20 * DtlsConnection::kRetransmitAfterMs);
    // One tick later a fresh connection queues a new hello (which leaves with
    // the next millisecond's work, as every datagram here).
    EXPECT_EQ(DtlsConnection::kExecutorPeriodMs + 1u,
              sendTimes[DtlsConnection::kMaxTransmissions] - failedAt);
    EXPECT_EQ(1, a_->countEvents("failed:CLIENT"));
    EXPECT_EQ(DtlsConnection::STATE_INPROGRESS, a_->state());
    EXPECT_EQ(1, a_->connection()->getTransmissions());
}

// An alert or a malformed extension that anyone on the path can inject fails
// the handshake; the retry is a standard one and the keys come from the
// exporter as before.
TEST_F(DtlsSrtpTest, InjectedDecodeErrorsNeverChangeTheSrtpMode) {
    const std::vector<unsigned char> standardUseSrtp = {0, 4, 0, 1, 0, 2, 0};
    struct Case {
        const char* name;
        bool intoClient;
    };
    for (const Case& c : {Case{"decode_error alert to the client", true},
                          Case{"old use_srtp encoding to the server", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        LogCapture log(kConnectionLog, UniLogger::LEVEL_WARN);
        std::vector<std::vector<unsigned char>> hellos;
        pair_->a->setRelay([&](const unsigned char* data, int length, bool) {
            std::vector<unsigned char> datagram(data, data + length);
            if (dtls_test::isClientHello(datagram)) hellos.push_back(datagram);
            return true;
        });
        b_->offerAnswer(R_SERVER, certA_);
        a_->offerAnswer(R_CLIENT, certB_);
        pair_->run(1);
        ASSERT_EQ(1u, hellos.size());
        std::vector<unsigned char> body;
        ASSERT_TRUE(
            dtls_test::findClientHelloExtension(hellos[0], dtls_test::kExtensionUseSrtp, &body));
        EXPECT_EQ(standardUseSrtp, body);

        Medium& target = c.intoClient ? *a_ : *b_;
        const std::vector<unsigned char> injected =
            c.intoClient ? dtls_test::plaintextAlert(50)
                         : dtls_test::replaceClientHelloExtension(
                               hellos[0], dtls_test::kExtensionUseSrtp, {0, 1, 0, 2});
        ASSERT_FALSE(injected.empty());
        target.onDtlsData(target.session(), injected.data(), static_cast<int>(injected.size()),
                          now());
        EXPECT_EQ(DtlsConnection::STATE_FAILED, target.state());
        EXPECT_EQ(1, log.count("Handshake FAILED (", UniLogger::LEVEL_ERROR));
        EXPECT_EQ(
            1, log.count("the legacy DTLS-SRTP encoding is not supported", UniLogger::LEVEL_WARN));

        // Let the rest through: the retries are standard and complete.
        pair_->a->setRelay([&](const unsigned char* data, int length, bool) {
            std::vector<unsigned char> datagram(data, data + length);
            if (dtls_test::isClientHello(datagram)) hellos.push_back(datagram);
            return false;
        });
        ASSERT_TRUE(runUntilWithRealTimers([this] { return bothCompleted(); }, 3000));
        for (size_t i = 1; i < hellos.size(); ++i) {
            ASSERT_TRUE(dtls_test::findClientHelloExtension(hellos[i], dtls_test::kExtensionUseSrtp,
                                                            &body));
            EXPECT_EQ(standardUseSrtp, body);
        }
        EXPECT_EQ(0, log.count("(old)"));
        EXPECT_EQ(material(*a_), material(*b_));
        for (RtpSession* session :
             {static_cast<RtpSession*>(pair_->a), static_cast<RtpSession*>(pair_->b)}) {
            EXPECT_TRUE(session->isSrtcpOnTx() && session->isSrtcpOnRx());
        }
        sendRtp(pair_->a, 1, 3, 0xA);
        EXPECT_EQ(3u, b_->rtp().size());
    }
}

TEST_F(DtlsSrtpTest, OversizedDatagramsAreCutToTheBuffer) {
    b_->offerAnswer(R_SERVER, certA_);
    LogCapture log(kConnectionLog, UniLogger::LEVEL_DEBUG);
    struct Case {
        int length;
        bool truncated;
    };
    const Case cases[] = {{65536, true}, {5000, true}, {4097, true}, {4096, false}, {1, false}};
    unsigned char fill = 0xA0;
    for (const Case& c : cases) {
        std::vector<unsigned char> datagram(static_cast<size_t>(c.length), fill++);
        datagram[0] = dtls_test::kContentHandshake;
        b_->negotiator()->onDatagram(datagram.data(), c.length);
        const std::string line =
            "Truncating input packet from " + std::to_string(c.length) + " to 4096 bytes.";
        EXPECT_EQ(c.truncated ? 1 : 0, log.count(line, UniLogger::LEVEL_ERROR)) << c.length;
        b_->tick();  // a failure restarts the server, so that the next one is read
    }
    EXPECT_EQ(3, log.count("Truncating input packet from "));
    EXPECT_EQ(4, log.count("Processing packet, size=4096."));
    EXPECT_EQ(1, log.count("Processing packet, size=1."));

    // A datagram longer than the buffer whose first 4096 bytes repeat the
    // stored one is not a repetition: the stored copy is the cut one.
    std::vector<unsigned char> again(5000, 0xC0);
    again[0] = dtls_test::kContentHandshake;
    b_->negotiator()->onDatagram(again.data(), 4096);
    b_->negotiator()->onDatagram(again.data(), 5000);
    EXPECT_EQ(2, log.count("Truncating input packet from 5000 to 4096 bytes."));
    EXPECT_EQ(0, log.count("Input packet is retransmitted."));
}

TEST_F(DtlsSrtpTest, KeysNeverReachTheLog) {
    LogCapture connectionLog(kConnectionLog, UniLogger::LEVEL_DEBUG);
    LogCapture negotiatorLog("libquenbitrtp.DtlsNegotiator", UniLogger::LEVEL_DEBUG);
    LogCapture srtpLog("libquenbitrtp.SrtpProcessor", UniLogger::LEVEL_DEBUG);
    LogCapture sessionLog("libquenbitrtp.RtpSession", UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(handshake());
    sendRtp(pair_->a, 1, 2, 0xA);
    const std::vector<unsigned char> bytes = material(*a_);
    ASSERT_GT(connectionLog.total(), 5);
    ASSERT_GT(srtpLog.total(), 0);
    // Any 8 consecutive bytes of the material, in any common hex spelling.
    for (size_t at = 0; at + 8 <= bytes.size(); ++at) {
        for (bool upper : {false, true}) {
            const std::string hex = dtls_test::toHex(bytes.data() + at, 8, upper);
            std::string colons;
            for (size_t i = 0; i < hex.size(); i += 2) {
                colons += (i ? ":" : "") + hex.substr(i, 2);
            }
            for (const LogCapture* log : {&connectionLog, &negotiatorLog, &srtpLog, &sessionLog}) {
                EXPECT_EQ(0, log->count(hex)) << at;
                EXPECT_EQ(0, log->count(colons)) << at;
            }
        }
    }
}

TEST_F(DtlsSrtpTest, CertificateWithoutKeyOrInvalidLeavesDtlsFailedButSrtpRequired) {
    UniBuffer* der = certA_->toDer();
    ASSERT_NE(nullptr, der);
    auto* withoutKey = new AuthCertificate();
    ASSERT_TRUE(withoutKey->loadFromBytes(der->getData(), der->getLength(),
                                          AuthCertificate::CERT_ENC_X509_ASN));
    der->release();
    auto* invalid = new AuthCertificate();
    for (AuthCertificate* certificate : {withoutKey, invalid}) {
        a_.reset();
        a_ = std::make_unique<Medium>(certificate, pair_->a);
        pair_->a->setSrtpOn(false);
        pair_->a->setSrtcpOn(false);
        a_->offerAnswer(R_CLIENT, certB_);
        EXPECT_TRUE(pair_->a->isSrtpOnTx() && pair_->a->isSrtcpOnRx());
        runUntil([] { return false; }, 200);
        EXPECT_EQ(0, pair_->a->getRtpWrites());
        if (certificate == invalid) {
            EXPECT_EQ(nullptr, a_->connection());
            continue;
        }
        EXPECT_EQ(DtlsConnection::STATE_FAILED, a_->state());
        EXPECT_EQ(DtlsConnection::STATE_FAILED, a_->connection()->input(nullptr, 0));
        // Reported once, not on every tick.
        EXPECT_EQ(1, a_->countEvents("failed:CLIENT"));
    }
    a_.reset();
    withoutKey->release();
    invalid->release();
}

// Making a TLS context is most of a connection's cost: an endpoint's
// connections share the one of its certificate, which goes with it.
TEST_F(DtlsSrtpTest, ConnectionsOfOneCertificateShareOneContext) {
    {
        // A self-call: both ends hold the endpoint's certificate, each
        // checks the other's fingerprint, and the keys are installed.
        b_.reset();
        b_ = std::make_unique<Medium>(certA_, pair_->b);
        a_->offerAnswer(R_CLIENT, certA_);
        b_->offerAnswer(R_SERVER, certA_);
        ASSERT_TRUE(runUntilWithRealTimers([this] { return bothCompleted(); }, 2000));
        SSL_CTX* shared = a_->connection()->getContextForTesting();
        ASSERT_NE(nullptr, shared);
        EXPECT_EQ(shared, b_->connection()->getContextForTesting());
        // A context shared by several peers' connections never resumes one
        // peer's session for another: each handshake shows its certificate.
        EXPECT_EQ(SSL_SESS_CACHE_OFF, SSL_CTX_get_session_cache_mode(shared));
        EXPECT_NE(0u, SSL_CTX_get_options(shared) & SSL_OP_NO_TICKET);

        // Another certificate has a context of its own.
        DtlsConnection other(nullptr, certOther_, true, nullptr, true);
        ASSERT_NE(nullptr, other.getContextForTesting());
        EXPECT_NE(shared, other.getContextForTesting());
    }
    // The next call of the endpoint finds its context made.
    SSL_CTX* kept = nullptr;
    size_t alive = 0;
    {
        DtlsConnection first(nullptr, certA_, true, nullptr, true);
        kept = first.getContextForTesting();
        alive = DtlsConnection::sharedContextCountForTesting();
    }
    EXPECT_EQ(alive, DtlsConnection::sharedContextCountForTesting());
    {
        DtlsConnection next(nullptr, certA_, false, nullptr, true);
        EXPECT_EQ(kept, next.getContextForTesting());
        EXPECT_EQ(alive, DtlsConnection::sharedContextCountForTesting());
    }

    // A renewed certificate (the same name, a new key) makes a new context,
    // which goes with the certificate, or with the last connection when that
    // outlives it.
    const size_t before = DtlsConnection::sharedContextCountForTesting();
    AuthCertificate* renewed = dtls_test::makeCertificate("dtls-a", 4);
    auto* onRenewed = new DtlsConnection(nullptr, renewed, false, nullptr, true);
    ASSERT_NE(nullptr, onRenewed->getContextForTesting());
    EXPECT_NE(kept, onRenewed->getContextForTesting());
    EXPECT_EQ(before + 1, DtlsConnection::sharedContextCountForTesting());
    renewed->release();
    EXPECT_EQ(before + 1, DtlsConnection::sharedContextCountForTesting());
    delete onRenewed;
    EXPECT_EQ(before, DtlsConnection::sharedContextCountForTesting());
}

// --- on the endpoint's threads with the real retransmit executor -------------------

TEST(DtlsSrtpThreads, HandshakeWithALostHelloAndSrtpOverEndpointThreads) {
    AuthCertificate* certA = certificates().a;
    AuthCertificate* certB = certificates().b;
    EndpointSessionPair pair(1, "AUDIO");
    LoopbackRtpSession* a = pair.a;
    LoopbackRtpSession* b = pair.b;
    ASSERT_TRUE(a && b);
    // The first hello is lost: the executor's retransmission carries it.
    std::atomic<int> hellos{0};
    a->setRelay([&](const unsigned char* data, int length, bool) {
        return dtls_test::isClientHello(std::vector<unsigned char>(data, data + length)) &&
               hellos.fetch_add(1) == 0;
    });
    {
        Medium mediumA(certA, a);
        Medium mediumB(certB, b);
        mediumB.offerAnswer(R_SERVER, certA);
        mediumA.offerAnswer(R_CLIENT, certB);
        for (int waited = 0; waited < 10000; waited += 10) {
            if (mediumA.state() == DtlsConnection::STATE_COMPLETED &&
                mediumB.state() == DtlsConnection::STATE_COMPLETED) {
                break;
            }
            UniThread::sleepMs(10);
        }
        ASSERT_EQ(DtlsConnection::STATE_COMPLETED, mediumA.state());
        ASSERT_EQ(DtlsConnection::STATE_COMPLETED, mediumB.state());
        EXPECT_GE(hellos.load(), 2);
        for (int i = 0; i < 20; ++i) {
            auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(i + 1), i * 160u, 0xA, 0, 80);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            EXPECT_EQ(RtpSession::ERROR_NO_ERROR, a->sendRtpPacket(rtp));
            auto back = rtp_test::makeRtp(static_cast<uint16_t>(i + 1), i * 160u, 0xB, 0, 80);
            PacketRtp rtpBack(back.data(), static_cast<int>(back.size()));
            rtpBack.decode();
            EXPECT_EQ(RtpSession::ERROR_NO_ERROR, b->sendRtpPacket(rtpBack));
        }
        EXPECT_TRUE(mediumB.waitForRtp(20, 5000));
        EXPECT_TRUE(mediumA.waitForRtp(20, 5000));
        a->close();
        b->close();
    }
}

// Connections replaced again and again while the executor ticks them and
// datagrams keep arriving: no tick runs on a replaced connection.
TEST(DtlsSrtpThreads, ReplacingConnectionsWhileTheExecutorRuns) {
    AuthCertificate* certA = certificates().a;
    AuthCertificate* certB = certificates().b;
    EndpointSessionPair pair(1, "VIDEO");
    LoopbackRtpSession* a = pair.a;
    LoopbackRtpSession* b = pair.b;
    ASSERT_TRUE(a && b);
    {
        Medium mediumA(certA, a);
        Medium mediumB(certB, b);
        mediumB.offerAnswer(R_SERVER, certA);
        for (int round = 0; round < 30; ++round) {
            mediumA.offerAnswer(round % 2 == 0 ? R_CLIENT : R_SERVER, certB);
            mediumB.offerAnswer(round % 2 == 0 ? R_SERVER : R_CLIENT, certA);
            UniThread::sleepMs(7);
        }
        EXPECT_EQ(30, mediumA.countEvents("started"));
        a->close();
        b->close();
    }
}

}  // namespace
