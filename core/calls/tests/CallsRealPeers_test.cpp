// Real SIP user agents on 127.0.0.1 against the whole calls layer of one of
// our endpoints: the endpoint handler with its lines, the line's call
// handler with its medium handlers, and a media manager on file-driven
// devices. baresip calls us and we call it, under SRTP keyed by RFC 4568
// (over TLS) and by DTLS-SRTP, with hold and resume, hung up by either side;
// linphonec calls us and cancels before the answer. Each call is checked by
// the call events its line reported and by RTP flowing both ways. A missing
// peer program skips its tests. baresip answers our re-INVITE with "actpass"
// when it made a DTLS call, so that hold cannot take: that row checks that
// our re-offers stay bounded and is skipped by name.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/tests/support/EndpointFixture.h"
#include "calls/tests/support/MediaCallCore.h"
#include "capability/Capability.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/tests/support/AudioCallEnds.h"
#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/LinphonePeer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"

namespace {

using endpoint_fixture::countPrefix;
using endpoint_fixture::joined;
using C = Capability;
using Side = endpoint_fixture::BasicEndpointSide<MediaCallCore>;

constexpr int kWaitMs = 15000;
constexpr int kRate = 48000;
constexpr int kMicSeconds = 30;
// Packets each way that count as media flowing (20 ms packets: a second).
constexpr int kPackets = 25;

std::vector<int16_t> tone(double hz, int seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(kRate) * seconds);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * i / kRate));
    return samples;
}

// The call's state events of a side's trace as their numbers, in order (the
// media's own start and end events left out; the line's end of the call
// counts as 8).
std::vector<int> stateEvents(const call_handler_fakes::Trace& trace) {
    std::vector<int> events;
    for (const std::string& line : trace.lines()) {
        const bool core = line.rfind("coreEvent ", 0) == 0;
        if (!core && line.rfind("event ", 0) != 0) continue;
        const int number = std::atoi(line.c_str() + (core ? 10 : 6));
        if (number >= call_event::AUDIO_RX && number <= call_event::DATA_TX_END) continue;
        events.push_back(number);
    }
    return events;
}

// The last hold change the core heard ("hold 0 on" or "hold 0 off").
std::string lastHold(const call_handler_fakes::Trace& trace) {
    std::string last;
    for (const std::string& line : trace.lines())
        if (line.rfind("hold ", 0) == 0) last = line;
    return last;
}

// INVITEs our side sent (each line of the SIP log's message trace).
int invitesSent(const std::string& log) {
    int count = 0;
    for (size_t at = log.find("|INVITE|"); at != std::string::npos;
         at = log.find("|INVITE|", at + 1)) {
        const size_t end = log.find('\n', at);
        if (log.compare(log.rfind('\n', at) + 1, 4, "REQ|") == 0 &&
            log.substr(at, end - at).find(" TX") != std::string::npos)
            ++count;
    }
    return count;
}

// Whether baresip answered an INVITE with "a=setup:actpass" (its trace of a
// 200 that it sent); RFC 5763 section 5 allows only active or passive there.
bool answeredWithActpass(const std::string& output) {
    for (size_t at = output.find("SIP/2.0 200 OK"); at != std::string::npos;
         at = output.find("SIP/2.0 200 OK", at + 1)) {
        const std::string message = output.substr(at, output.find("[;m", at) - at);
        if (message.find(" INVITE\r\n") != std::string::npos ||
            message.find(" INVITE\n") != std::string::npos) {
            if (message.find("a=setup:actpass") != std::string::npos) return true;
        }
    }
    return false;
}

// Our endpoint's RTP counts of the call's audio: received, sent.
std::pair<int, int> audioRtp(CallHandler* handler) {
    const UniRef<MediumHandler> audio = UniRef<MediumHandler>::adopt(handler->getMediumHandlerA());
    if (!audio || audio->getMedium() == nullptr) return {-1, -1};
    const UniRef<RtpSession> session = audio->getMedium()->getSession();
    if (!session) return {-1, -1};
    const RtpStats stats = session->getCurrentStats();
    return {stats.rxRtpPacketsCount.get(), stats.txRtpPacketsCount.get()};
}

int audioDirection(CallHandler* handler) {
    const UniRef<MediumHandler> audio = UniRef<MediumHandler>::adopt(handler->getMediumHandlerA());
    return audio ? audio->getDirection() : -1;
}

// Our TLS client reads the default trust store once: it is pointed at the
// process's test CA before any test.
class RealPeersTestCaEnvironment : public ::testing::Environment {
public:
    void SetUp() override { openssl_tool::processTestPki(); }
};
[[maybe_unused]] ::testing::Environment* const kRealPeersTestCa =
    ::testing::AddGlobalTestEnvironment(new RealPeersTestCaEnvironment);

// Our side: a media manager on file devices (a 600 Hz tone as microphone)
// behind the fake core, G.722 offered, SRTP required, the endpoint started.
class OurEndpoint {
public:
    explicit OurEndpoint(bool tls) : ends_(folder_.path()) {
        end_ = ends_.add("ours", tone(600.0, kMicSeconds), kRate, &why_);
        if (end_ == nullptr || !ends_.open(&why_)) return;
        side.calls.manager = end_->manager();
        CfgParams& cfg = side.calls.cfg;
        cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G722;
        cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
        cfg.SIP_mediaEncryption = 2;
        cfg.SIP_useTLS = tls;
        ready_ = side.handler->init();
        if (!ready_) why_ = "the endpoint did not start";
    }
    ~OurEndpoint() { side.handler->uninit(); }

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    // Where a peer reaches us: UDP, or TLS on the port after it.
    std::string uri(bool tls) const {
        return "sip:alice@127.0.0.1:" + std::to_string(side.port + (tls ? 1 : 0)) +
               (tls ? ";transport=tls" : "");
    }

    ScratchFolder folder_;
    audio_call_ends::CallEnds ends_;
    audio_call_ends::CallEnd* end_ = nullptr;
    Side side{"alice"};
    std::string why_;
    bool ready_ = false;
};

struct PeerCase {
    const char* name;
    bool sdes;      // RFC 4568 keys over TLS; else DTLS-SRTP over UDP
    bool weCall;    // we call baresip; else it calls us
    bool hold;      // we hold the call a moment and resume it
    bool weHangUp;  // we hang up; else baresip does
};
std::string peerCaseName(const ::testing::TestParamInfo<PeerCase>& info) {
    return info.param.name;
}

class CallsRealPeers : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    }
    LogCapture sip_{
        {"libquenbitsip.SIPManager", "EndpointHandlerSIP", "CallTrace", "libquenbittlc.TlcCall"},
        UniLogger::LEVEL_INFO};
};

// A short call with baresip: SRTP on both sides, the call events of our line
// in order, audio both ways (RTP counted by us and by baresip), the hold
// seen on our audio's direction, the end from either side, and afterwards
// no call or medium handler and a free line.
TEST_P(CallsRealPeers, ShortSrtpCallThroughTheCallsLayer) {
    const PeerCase& row = GetParam();
    BaresipPeer::Settings settings;
    settings.audioCodecs = "g722";
    settings.mediaEncryption = row.sdes ? "srtp-mand" : "dtls_srtp";
    std::string bundle;
    if (row.sdes) {
        const openssl_tool::TestPki* pki = openssl_tool::processTestPki();
        ASSERT_NE(pki, nullptr);
        bundle = pki->path("baresip.pem");
        std::ofstream(bundle) << openssl_tool::readFile(pki->path("server.pem"))
                              << openssl_tool::readFile(pki->path("server.key"));
        settings.tlsCertificate = bundle;
    }
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();
    OurEndpoint ours(row.sdes);
    ASSERT_TRUE(ours.ready()) << ours.why();
    Side& alice = ours.side;
    const auto dump = [&] {
        return "--- our line:\n" + joined(alice.trace) + "--- our log:\n" + sip_.text() +
               "--- baresip:\n" + bob.output();
    };

    if (row.weCall) {
        const std::string target = row.sdes ? bob.sipsUri() : bob.uri();
        ASSERT_EQ(alice.handler->makeCall(-1, UniStr(target.c_str()), UniStr(), UniStr(), UniStr()),
                  EndpointDialString::RESULT_READY);
    } else {
        ASSERT_TRUE(bob.dial(ours.uri(row.sdes)));
        ASSERT_TRUE(endpoint_fixture::waitForPrefix(
            alice.trace, "event " + std::to_string(call_event::STATE_INCOMING) + " ", kWaitMs))
            << dump();
        const UniRef<CallHandler> incoming = alice.callHandler();
        ASSERT_TRUE(incoming);
        ASSERT_TRUE(incoming->answer(true));
    }
    UniRef<CallHandler> handler;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            handler = alice.callHandler();
            return handler && handler->isConnected();
        },
        kWaitMs))
        << dump();
    ASSERT_TRUE(bob.waitFor("Call established:", 1, kWaitMs)) << dump();
    alice.calls.setLineAudioConnected(0, true);
    EXPECT_TRUE(test_wait::waitFor([&] { return !bob.srtpSuite().empty(); }, kWaitMs)) << dump();
    EXPECT_EQ(bob.srtpSuite(), "AES_CM_128_HMAC_SHA1_80") << dump();
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            const auto rtp = audioRtp(handler.get());
            return rtp.first > kPackets && rtp.second > kPackets;
        },
        kWaitMs))
        << audioRtp(handler.get()).first << " received, " << audioRtp(handler.get()).second
        << " sent\n"
        << dump();

    if (row.hold) {
        const UniRef<TlcCall> call = handler->getTlcCall();
        ASSERT_TRUE(call);
        handler->setHold(true);
        call->setRemoteOnHold(true);
        EXPECT_TRUE(test_wait::waitFor(
            [&] { return audioDirection(handler.get()) != TlcMedium::DIR_RXTX; }, kWaitMs))
            << dump();
        const int invitesBeforeResume = invitesSent(sip_.text());
        handler->setHold(false);
        call->setRemoteOnHold(false);
        if (answeredWithActpass(bob.output())) {
            // baresip answers a re-INVITE with the "actpass" of its own first
            // offer when it called us; the answer's DTLS section is refused,
            // the audio stays blocked, and the resumption is re-offered a
            // bounded number of times (the resume, the changed offer, then
            // kMaxRepeatedOffers unchanged ones), not without end.
            EXPECT_TRUE(test_wait::waitFor([&] { return sip_.count("Nego not offered again") > 0; },
                                           kWaitMs))
                << invitesSent(sip_.text()) - invitesBeforeResume << " re-INVITEs\n"
                << dump();
            test_wait::sleepMs(500);
            const int reInvites = invitesSent(sip_.text()) - invitesBeforeResume;
            EXPECT_LE(reInvites, 2 + TlcCallSDP::kMaxRepeatedOffers) << dump();
            EXPECT_NE(audioDirection(handler.get()), TlcMedium::DIR_RXTX);
            ASSERT_TRUE(handler->dropCall(0));
            handler.reset();
            ASSERT_TRUE(endpoint_fixture::waitForPrefix(alice.trace, "coreEvent 8 ", kWaitMs))
                << dump();
            alice.calls.setLineAudioConnected(0, false);
            GTEST_SKIP() << "baresip answered a re-INVITE with a=setup:actpass (RFC 5763 "
                            "section 5 allows only active or passive in an answer): the hold "
                            "cannot take over DTLS-SRTP when baresip made the call ("
                         << reInvites << " re-INVITEs after the resumption)";
        }
        EXPECT_TRUE(test_wait::waitFor(
            [&] { return audioDirection(handler.get()) == TlcMedium::DIR_RXTX; }, kWaitMs))
            << dump();
        // The core hears the hold from the command and from the end of each
        // media-session change; once the resumption is through, the last
        // word is "off".
        EXPECT_GE(countPrefix(alice.trace, "hold 0 on"), 1) << joined(alice.trace);
        EXPECT_TRUE(
            test_wait::waitFor([&] { return lastHold(alice.trace) == "hold 0 off"; }, kWaitMs))
            << joined(alice.trace);
        // Media flow again after the resumption.
        const int received = audioRtp(handler.get()).first;
        EXPECT_TRUE(test_wait::waitFor(
            [&] { return audioRtp(handler.get()).first > received + kPackets; }, kWaitMs))
            << dump();
    }

    if (row.weHangUp) {
        ASSERT_TRUE(handler->dropCall(0));
    } else {
        ASSERT_TRUE(bob.hangup());
    }
    handler.reset();
    ASSERT_TRUE(endpoint_fixture::waitForPrefix(alice.trace, "coreEvent 8 ", kWaitMs)) << dump();
    alice.calls.setLineAudioConnected(0, false);
    ASSERT_TRUE(bob.waitFor("errors:", 1, kWaitMs)) << dump();
    const BaresipPeer::RtpCounts rtp = bob.lastCallRtp();
    EXPECT_GT(rtp.sent, kPackets) << dump();
    EXPECT_GT(rtp.received, kPackets) << dump();
    EXPECT_EQ(rtp.receiveErrors, 0) << dump();
    EXPECT_EQ(bob.srtpFailures(), 0) << dump();

    // Our line's events: the call's start (dial tone, or incoming and
    // ringing), connected, disconnected with the side that ended it, and
    // the line's end.
    const std::vector<int> events = stateEvents(alice.trace);
    const std::vector<int> start =
        row.weCall ? std::vector<int>{call_event::STATE_DIALTONE}
                   : std::vector<int>{call_event::STATE_INCOMING, call_event::STATE_LOCAL_RINGING};
    ASSERT_GE(events.size(), start.size() + 3) << joined(alice.trace);
    EXPECT_EQ(std::vector<int>(events.begin(), events.begin() + start.size()), start)
        << joined(alice.trace);
    EXPECT_EQ(std::vector<int>(events.end() - 3, events.end()),
              (std::vector<int>{call_event::STATE_CONNECTED, call_event::STATE_DISCONNECTED,
                                call_event::STATE_TERMINATED}))
        << joined(alice.trace);
    const int detail = row.weHangUp ? call_event_detail::DISCONNECTED_LOCAL
                                    : call_event_detail::DISCONNECTED_NORMAL;
    EXPECT_EQ(countPrefix(alice.trace, "event 7 detail " + std::to_string(detail) + " "), 1)
        << joined(alice.trace);
    EXPECT_TRUE(test_wait::waitFor(
        [] { return CallHandler::liveCount() == 0 && CallHandler::liveMediumHandlers() == 0; },
        kWaitMs));
    EXPECT_FALSE(alice.callHandler());
}

const PeerCase kPeerCases[] = {
    {"BaresipCallsDtlsWeHangUp", false, false, false, true},
    {"WeCallDtlsHoldBaresipHangsUp", false, true, true, false},
    {"BaresipCallsDtlsHoldWeHangUp", false, false, true, true},
    {"WeCallSdesOverTlsWeHangUp", true, true, false, true},
    {"BaresipCallsSdesOverTlsHoldBaresipHangsUp", true, false, true, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, CallsRealPeers, ::testing::ValuesIn(kPeerCases), peerCaseName);

// linphonec calls us and cancels while our line rings: the line reports the
// incoming call, its ringing and the end, and frees itself; the call never
// connected.
TEST(CallsRealPeersLinphone, LinphoneCancelsBeforeTheAnswer) {
    if (!LinphonePeer::available()) GTEST_SKIP() << "linphonec is not installed";
    LogCapture sip({"libquenbitsip.SIPManager"}, UniLogger::LEVEL_INFO);
    LinphonePeer carol({});
    ASSERT_TRUE(carol.start()) << carol.output();
    OurEndpoint ours(false);
    ASSERT_TRUE(ours.ready()) << ours.why();
    Side& alice = ours.side;
    const auto dump = [&] {
        return joined(alice.trace) + sip.text() + "--- linphonec:\n" + carol.output();
    };
    // linphonec offers no SRTP: this call takes it as it comes.
    alice.calls.cfg.SIP_mediaEncryption = 0;
    ASSERT_TRUE(carol.call(ours.uri(false)));
    ASSERT_TRUE(endpoint_fixture::waitForPrefix(
        alice.trace, "event " + std::to_string(call_event::STATE_LOCAL_RINGING) + " ", kWaitMs))
        << dump();
    carol.terminate();
    ASSERT_TRUE(endpoint_fixture::waitForPrefix(alice.trace, "coreEvent 8 ", kWaitMs)) << dump();
    EXPECT_EQ(stateEvents(alice.trace),
              (std::vector<int>{call_event::STATE_INCOMING, call_event::STATE_LOCAL_RINGING,
                                call_event::STATE_DISCONNECTED, call_event::STATE_TERMINATED}))
        << dump();
    EXPECT_TRUE(test_wait::waitFor([&] { return !alice.callHandler(); }, kWaitMs));
    EXPECT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }, kWaitMs));
    EXPECT_TRUE(carol.waitFor(" ended (") || carol.waitFor(" error.")) << dump();
}

}  // namespace
