// The SIP call over the real SIP endpoint and stack, against a peer scripted
// on a UDP socket of 127.0.0.1: outgoing and incoming calls, drops with the
// status of their reason, 491 pacing of re-INVITEs, the presentation token
// over INFO and the H.239 emulation mode chosen from the peer's headers.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/endpoint/TlcSubscription.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/sip/TlcCallSIP.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "capability/CapSet.h"
#include "capability/CapabilityAudioG711.h"
#include "sip/dialog/SIPInfoPayload.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/tests/SipTestSupport.h"
#include "sip/tests/support/SIPUdpPeer.h"
#include "support/MediumTestSupport.h"
#include "support/TestProtocol.h"
#include "testbed/FreePorts.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using test_protocol::RecordingCallListener;
using test_protocol::RecordingEndpointListener;
using test_protocol::Trace;

// The endpoint's RTP ports; ports it may take its signalling port from.
constexpr int kRtpPorts = 50;
constexpr int kSipPortTries = 5;
constexpr int kRunId = 1000;

std::string str(const UniStrAbstract& text) {
    return std::string(text.c_str());
}

// A SIP call whose test may run work on its thread and fake H.239 support.
class ProbeCallSIP : public TlcCallSIP {
public:
    ProbeCallSIP(TlcEndpoint* endpoint, SIPManagedDialog* dialog, TlcRetryTimerFactory* timers)
        : TlcCallSIP(endpoint, dialog, nullptr, timers) {}

    // -1: the real answer; 0 or 1: that answer.
    std::atomic<int> h239Supported{-1};
    Trace methods;

    // Runs work on the call thread in posting order and waits for it.
    bool run(std::function<void()> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto* context = new MethodContext(kRunId);
        auto args = std::make_unique<RunArgs>();
        args->work = std::move(work);
        args->done = done;
        context->args = std::move(args);
        postCommand(context);
        return test_wait::waitFor([&] { return done->load(); });
    }

    bool isH239Supported() const override {
        const int knob = h239Supported.load();
        return knob < 0 ? TlcCallSIP::isH239Supported() : knob == 1;
    }
    void executeMethod(MethodContext& context) override {
        if (context.id == kRunId) {
            if (auto* args = context.argsAs<RunArgs>()) {
                args->work();
                args->done->store(true);
            }
            return;
        }
        methods.add(methodName(context.id));
        TlcCallSIP::executeMethod(context);
    }

protected:
    ~ProbeCallSIP() override = default;

private:
    struct RunArgs : MethodArgs {
        std::function<void()> work;
        std::shared_ptr<std::atomic<bool>> done;
    };
};

// The real SIP endpoint whose calls are probes with the test's retry timers.
class TestEndpointSIP : public TlcEndpointSIP {
public:
    explicit TestEndpointSIP(TlcRetryTimerFactory* timers) : timers_(timers) {}

    UniRef<ProbeCallSIP> lastCall() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_.empty() ? UniRef<ProbeCallSIP>() : calls_.back();
    }

protected:
    TlcCallSIP* newCall(void* signalling, TlcCall*, TlcCall*) override {
        auto* call = new ProbeCallSIP(this, static_cast<SIPManagedDialog*>(signalling), timers_);
        std::lock_guard<std::mutex> guard(mutex_);
        // Every call is kept to the end of the test: dropping the previous
        // one here could destroy it, and join its thread, under the
        // endpoint's lock.
        calls_.emplace_back(call);
        return call;
    }

private:
    TlcRetryTimerFactory* timers_;
    mutable std::mutex mutex_;
    std::vector<UniRef<ProbeCallSIP>> calls_;
};

// The application's call handler: records, and gives the audio medium G.711.
class MediaCallListener : public RecordingCallListener {
public:
    void onMediumCreated(TlcMedium* medium) override {
        RecordingCallListener::onMediumCreated(medium);
        if (medium->getMediumType() != TlcMedium::AUDIO) return;
        auto set = UniRef<CapSet>::adopt(new CapSet());
        Capability* cap = new CapabilityAudioG711U();
        set->add(cap);
        cap->release();
        medium->setInputCapSet(set.get());
        medium->setDirection(TlcMedium::DIR_RXTX);
    }
};

// The peer "bob": reads SIP messages, answers them.
class Peer : public sip_test::UdpPeer {
public:
    std::string toTag = "bob1";
    std::string userAgent = "PeerPhone/1.0";

    UniRef<SIPMessage> next(const std::function<bool(SIPMessage*)>& accept, int timeoutMs = 4000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return UniRef<SIPMessage>();
            pollfd waiting{fd(), POLLIN, 0};
            if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[65536];
            const ssize_t got = recv(fd(), buffer, sizeof(buffer), 0);
            if (got <= 0) continue;
            std::string text(buffer, static_cast<size_t>(got));
            UniRef<SIPMessage> message = sip_test::parseMessage(text);
            if (accept(message.get())) {
                last = text;
                return message;
            }
        }
    }
    UniRef<SIPMessage> request(const char* method, int timeoutMs = 4000) {
        return next(
            [method](SIPMessage* m) { return m->isRequest() && m->getMethodName().equals(method); },
            timeoutMs);
    }
    UniRef<SIPMessage> response(int code, const char* method, int timeoutMs = 4000) {
        const int bit = SIPMessage::methodFromName(method);
        return next(
            [code, bit](SIPMessage* m) {
                return !m->isRequest() && m->getCode() == code && m->getMethod() == bit;
            },
            timeoutMs);
    }

    // A response to what the peer received, with the peer's tag on To.
    void answer(SIPMessage* received, int code, const std::string& reason, int toPort,
                const std::string& extra = "", const std::string& body = "") {
        std::string text = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
        UniRef<UniHeaderField> via =
            UniRef<UniHeaderField>::adopt(received->getFieldByType(SIPHeaderField::KIND_VIA, 0));
        text += "Via: " + str(received->getFieldValues(SIPHeaderField::KIND_VIA)) +
                str(via->getParamsText()) + "\r\n";
        text += "From: <" + str(received->getFromURI().toString()) +
                ">;tag=" + str(received->getFromTag()) + "\r\n";
        const std::string tag = received->getToTag().isEmpty() ? toTag : str(received->getToTag());
        text += "To: <" + str(received->getToURI().toString()) + ">";
        if (!tag.empty()) text += ";tag=" + tag;
        text += "\r\n";
        text += "Call-ID: " + str(received->getCallId()) + "\r\n";
        text += "CSeq: " + std::to_string(received->getCSeqNumber()) + " " +
                str(received->getMethodName()) + "\r\n";
        text += "Contact: <sip:bob@127.0.0.1:" + std::to_string(port()) + ">\r\n";
        text += "User-Agent: " + userAgent + "\r\n" + extra;
        if (!body.empty()) text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        send(toPort, text);
    }

    std::string last;
};

// The peer's RTP ports: it reads no media, so destinations nobody binds.
int peerRtpPort(int offset) {
    static const int first = loopback_test::freeLoopbackPorts(6);
    return first > 0 ? first + offset : 0;
}

// The peer's audio at its RTP port rtpOffset (0, 2 or 4).
std::string peerSdp(int rtpOffset = 0) {
    const int rtpPort = peerRtpPort(rtpOffset);
    return sip_test::crlf({"v=0", "o=bob 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1",
                           "t=0 0", ("m=audio " + std::to_string(rtpPort) + " RTP/AVP 0").c_str(),
                           "a=rtpmap:0 PCMU/8000"});
}

// One SIP endpoint of ours on 127.0.0.1 (UDP only) with a recording
// listener, and the peer.
struct SipRig {
    SipRig() {
        endpointListener.callListener.store(&callListener);
        endpoint = std::make_unique<TestEndpointSIP>(&timers);
        endpoint->setListener(&endpointListener);
        TlcEpConfig config;
        config.useRegistrar = false;
        config.useTCP = false;
        config.useTLS = false;
        config.tcpServerSocket = false;
        config.tlsServerSocket = false;
        config.bindAddress.setIPv4(0x7F000001, 0);
        const loopback_test::LoopbackPortRange rtp = loopback_test::freeLoopbackRange(kRtpPorts);
        config.rtpPortMin = rtp.first;
        config.rtpPortMax = rtp.last;
        config.maxCalls = 4;
        config.setSipAlias("alice");
        // A port free when handed out may be taken before the endpoint
        // binds it: then another.
        for (int i = 0; i < kSipPortTries && port == 0 && rtp.found(); ++i) {
            const int candidate = loopback_test::freeSignalingPort();
            if (candidate <= 0) break;
            config.sipLocalPort = candidate;
            if (endpoint->init(nullptr, config, nullptr) == 0) {
                port = candidate;
            } else {
                endpoint->uninit();
            }
        }
    }
    ~SipRig() {
        endpoint->dropAllCalls(TlcDropReason::SHUTTING_DOWN, UniStr());
        endpoint->uninit();
        endpoint.reset();
    }

    std::string peerUri() const { return "sip:bob@127.0.0.1:" + std::to_string(peer.port()); }

    // An outgoing call to the peer; the INVITE the peer received.
    UniRef<SIPMessage> dial(UniRef<TlcCall>& call) {
        call = UniRef<TlcCall>::adopt(endpoint->makeCall(peerUri().c_str(), "Alice", "Bob", nullptr,
                                                         nullptr, nullptr, nullptr, nullptr));
        return peer.request("INVITE");
    }

    // An INVITE from the peer (Contact parameters, User-Agent, Accept as
    // given); the probe call the endpoint made for it.
    UniRef<ProbeCallSIP> invite(const std::string& callId, const std::string& userAgent,
                                const std::string& accept, const std::string& offer = "",
                                bool waitForCall = true) {
        const std::string self = "127.0.0.1:" + std::to_string(peer.port());
        const std::string body = offer.empty() ? peerSdp() : offer;
        std::string text = "INVITE sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n";
        text += "Via: SIP/2.0/UDP " + self + ";branch=z9hG4bK-" + callId + ";rport\r\n";
        text += "From: \"Bob\" <sip:bob@127.0.0.1>;tag=from-" + callId + "\r\n";
        text += "To: <sip:alice@127.0.0.1:" + std::to_string(port) + ">\r\n";
        text += "Call-ID: " + callId + "\r\nCSeq: 1 INVITE\r\n";
        text += "Contact: <sip:bob@" + self + ";x-DeviceId=dev-7;pdsParticipantId=p-9>\r\n";
        text += "User-Agent: " + userAgent + "\r\n";
        if (!accept.empty()) text += "Accept: " + accept + "\r\n";
        text += "Max-Forwards: 70\r\nContent-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        lastInvite = text;
        peer.send(port, text);
        UniRef<ProbeCallSIP> call;
        if (!waitForCall) return call;
        test_wait::waitFor([&] {
            call = endpoint->lastCall();
            return call && call->getDialogId().indexOf(callId.c_str()) == 0;
        });
        return call;
    }

    // A request of the peer inside the dialog of an INVITE it sent (see
    // invite()); ourTag is the To tag of our answer.
    void sendInDialog(const std::string& method, const std::string& callId, int cseq,
                      const std::string& ourTag, const std::string& contentType = "",
                      const std::string& body = "") {
        const std::string self = "127.0.0.1:" + std::to_string(peer.port());
        std::string text = method + " sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n";
        text += "Via: SIP/2.0/UDP " + self + ";branch=z9hG4bK-" + method + std::to_string(cseq) +
                callId + "\r\n";
        text += "From: \"Bob\" <sip:bob@127.0.0.1>;tag=from-" + callId + "\r\n";
        text += "To: <sip:alice@127.0.0.1:" + std::to_string(port) + ">;tag=" + ourTag + "\r\n";
        text += "Call-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
        text += "Max-Forwards: 70\r\n";
        if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        peer.send(port, text);
    }

    ManualClock timerClock;
    medium_test::ManualRetryTimerFactory timers{timerClock};
    MediaCallListener callListener;
    RecordingEndpointListener endpointListener;
    std::unique_ptr<TestEndpointSIP> endpoint;
    Peer peer;
    int port = 0;
    std::string lastInvite;
};

// The texts of a call's aliases: "type:value".
std::vector<std::string> aliasTexts(const TlcAliasList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.getCount(); ++i) {
        out.push_back(std::to_string(list.getAlias(i)->getType()) + ":" +
                      str(list.getAlias(i)->getValue()));
    }
    return out;
}

}  // namespace

// --- drop reasons -----------------------------------------------------------------------

TEST(CallSIPDropStatus, EveryDropReasonMapsToItsStatus) {
    const int expected[] = {488, 603, 404, 603, 505, 401, 503, 480, 603, 480,
                            486, 403, 486, 401, 404, 401, 603, 603, 408, 0,
                            0,   0,   488, 0,   0,   0,   503, 480, 0};
    for (int reason = 0; reason < 29; ++reason) {
        EXPECT_EQ(TlcCallSIP::sipStatusForDropReason(reason), expected[reason]) << reason;
    }
    EXPECT_EQ(TlcCallSIP::sipStatusForDropReason(29), 0);
    EXPECT_EQ(TlcCallSIP::sipStatusForDropReason(-1), 0);
}

// --- token-control bodies and emulation modes ------------------------------------------------

TEST(CallSIPToken, BodiesAreWrittenExactlyAndReadBackByTheStack) {
    auto message = [](int id, std::vector<std::pair<int, int>> parameters) {
        H239Message m(id);
        for (const auto& p : parameters) m.setParameter(p.first, p.second);
        return m;
    };
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<media_control>\n"
        "<presentation_token_control>\n<vc_primitive>\n";
    const std::string tail = "</vc_primitive>\n</presentation_token_control>\n</media_control>";
    struct Case {
        H239Message message;
        std::string element;  // "" for no body
        int parsedKind;
        int parsedParameter;  // checked when not 0
        int parsedValue;
    };
    const Case cases[] = {
        {message(3, {{42, 239}, {43, 57}}),
         "<pres_token_request>\n<symmetryBreaking value=\"57\"/>\n</pres_token_request>\n", 3, 43,
         57},
        {message(3, {}),
         "<pres_token_request>\n<symmetryBreaking value=\"-1\"/>\n</pres_token_request>\n", 3, 0,
         0},
        {message(4, {{126, 1}}),
         "<pres_token_response>\n<accepted status=\"true\"/>\n</pres_token_response>\n", 4, 126, 1},
        {message(4, {{127, 1}}),
         "<pres_token_response>\n<accepted status=\"false\"/>\n</pres_token_response>\n", 4, 127,
         1},
        {message(4, {}),
         "<pres_token_response>\n<accepted status=\"false\"/>\n</pres_token_response>\n", 4, 127,
         1},
        {message(5, {}), "<pres_token_release>\n</pres_token_release>\n", 5, 0, 0},
        {message(6, {}), "<pres_token_owner>\n</pres_token_owner>\n", 6, 0, 0},
        {message(1, {}), "", 0, 0, 0},
        {message(2, {{126, 1}}), "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.message.toString()));
        const std::string body = str(TlcCallSIP::buildTokenControlBody(c.message));
        if (c.element.empty()) {
            EXPECT_EQ(body, "");
            continue;
        }
        EXPECT_EQ(body, head + c.element + tail);
        const SIPTokenMessage parsed = sip_info::parseTokenControl(UniStr(body.c_str()), nullptr);
        EXPECT_EQ(parsed.getKind(), c.parsedKind);
        if (c.parsedParameter != 0) {
            EXPECT_EQ(parsed.getParameter(c.parsedParameter, -99), c.parsedValue);
        }
    }
}

// What peers write, as the call receives it: the value after
// symmetryBreaking with or without quotes and blanks (above 127 kept), no
// value at all, a response's "true", and bodies without a known element.
TEST(CallSIPToken, ReceivedBodiesBecomeH239Messages) {
    struct Case {
        const char* body;
        int id;
        int parameter;  // 0: the message has no parameters
        int value;
    };
    const Case cases[] = {
        {"<pres_token_request symmetryBreaking=\"200\"/>", 3, 43, 200},
        {"<pres_token_request symmetryBreaking = \t 17/>", 3, 43, 17},
        {"<pres_token_request>\n<symmetryBreaking value=\" 5\"/>", 3, 43, 5},
        {"<pres_token_request/>", 3, 0, 0},
        {"<pres_token_response><accepted status=\"true\"/>", 4, 126, 1},
        {"<pres_token_response result=\"no\"/>", 4, 127, 1},
        {"<pres_token_owner/>", 6, 0, 0},
        {"<pres_token_release/>", 5, 0, 0},
        {"<presentation_token_control/>", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const H239Message message =
            TlcCallSIP::tokenMessageFromInfo(sip_info::parseTokenControl(UniStr(c.body), nullptr));
        EXPECT_EQ(message.getSubMessageId(), c.id);
        if (c.parameter == 0) {
            EXPECT_EQ(message.getParameterCount(), 0);
        } else {
            EXPECT_EQ(message.getParameterCount(), 1);
            EXPECT_EQ(message.getParameter(c.parameter), c.value);
        }
    }
}

TEST(CallSIPToken, ModesPrintAsTheirBitNames) {
    const std::pair<int, const char*> texts[] = {
        {0, "H239_EMU_MODE_UNKNOWN"},
        {1, "H239_EMU_MODE_RFC_4796"},
        {2, "H239_EMU_MODE_KV_TOKEN_CONTROL"},
        {3, "H239_EMU_MODE_RFC_4796,H239_EMU_MODE_KV_TOKEN_CONTROL"},
        {4, "H239_EMU_MODE_BFCP"},
        {0x18, "?(0x00000018)"},
        {0x1A, "H239_EMU_MODE_KV_TOKEN_CONTROL,?(0x00000018)"},
    };
    for (const auto& [mode, text] : texts) {
        EXPECT_EQ(str(TlcCallSIP::emulationModeText(mode)), text) << mode;
    }
    const std::pair<int, const char*> names[] = {{0, "H239_EMU_MODE_UNKNOWN"},
                                                 {1, "H239_EMU_MODE_RFC_4796"},
                                                 {2, "H239_EMU_MODE_KV_TOKEN_CONTROL"},
                                                 {3, "?"},
                                                 {4, "H239_EMU_MODE_BFCP"},
                                                 {5, "?"}};
    for (const auto& [mode, name] : names) EXPECT_STREQ(TlcCallSIP::emulationModeName(mode), name);
}

// --- calls on the wire --------------------------------------------------------------------------

// INVITE with our offer -> 180 -> 200 with the answer -> ACK; the call learns
// the peer from the responses; our drop ends the confirmed dialog with a BYE.
TEST(CallSIPThreads, OutgoingCallRingsConnectsAndEndsWithBye) {
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    UniRef<TlcCall> call;
    UniRef<SIPMessage> invite = rig.dial(call);
    ASSERT_TRUE(call);
    ASSERT_TRUE(invite) << "no INVITE";
    EXPECT_NE(rig.peer.last.find("m=audio "), std::string::npos) << rig.peer.last;

    rig.peer.answer(invite.get(), 180, "Ringing", rig.port);
    ASSERT_TRUE(rig.callListener.trace.waitFor("onRingback(0)"));
    rig.peer.userAgent = "PeerPhone/2.0";
    rig.peer.answer(invite.get(), 200, "OK", rig.port, "", peerSdp(2));
    ASSERT_TRUE(rig.peer.request("ACK")) << "200 not acknowledged";
    ASSERT_TRUE(rig.callListener.trace.waitFor("onConnected(2)"));

    auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
    ASSERT_NE(sip, nullptr);
    EXPECT_EQ(str(sip->getRemoteUserAgent()), "PeerPhone/2.0");
    EXPECT_EQ(str(sip->getSignalingTransport()), "UDP");
    EXPECT_EQ(str(sip->getRemoteContactAddress()), "127.0.0.1");
    EXPECT_EQ(sip->getRemoteContactPort(), rig.peer.port());
    EXPECT_EQ(str(sip->getRemoteUri()), rig.peerUri());
    EXPECT_EQ(sip->getDialogId().indexOf(invite->getCallId().c_str()), 0);
    EXPECT_EQ(aliasTexts(call->getRemoteAliasList()),
              std::vector<std::string>{"64:" + rig.peerUri()});
    EXPECT_EQ(str(call->getLocalDisplayName()), "Alice");

    call->drop(TlcDropReason::INCONF);
    UniRef<SIPMessage> bye = rig.peer.request("BYE");
    ASSERT_TRUE(bye);
    rig.peer.answer(bye.get(), 200, "OK", rig.port);
    EXPECT_TRUE(rig.callListener.trace.waitFor("onIdle(0)"));
}

// The peer's INVITE: the call records the party (the Contact's device and
// participant ids as aliases), rings once, is answered, and ends with the
// peer's BYE.
TEST(CallSIPThreads, IncomingCallRingsOnceAndIsAnswered) {
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    UniRef<ProbeCallSIP> call = rig.invite("in-1", "PeerPhone/1.0", "application/sdp");
    ASSERT_TRUE(call);
    ASSERT_TRUE(rig.callListener.trace.waitFor("onProceeding(0)"));
    EXPECT_EQ(aliasTexts(call->getRemoteAliasList()),
              (std::vector<std::string>{"64:sip:bob@127.0.0.1", "128:dev-7", "256:p-9"}));
    EXPECT_EQ(str(call->getRemoteDisplayName()), "Bob");
    EXPECT_EQ(str(call->getRemoteUserAgent()), "PeerPhone/1.0");
    EXPECT_EQ(str(call->getFirstHopHost()), "127.0.0.1");
    EXPECT_EQ(call->getFirstHopPort(), rig.peer.port());

    call->ring();
    ASSERT_TRUE(rig.peer.response(180, "INVITE"));
    ASSERT_TRUE(rig.callListener.trace.waitFor("onRinging(0)"));
    EXPECT_FALSE(call->hasPendingRequest());
    // A second ring finds no pending INVITE: nothing is sent.
    call->ring();
    call->answer();
    int ringing = 0;
    UniRef<SIPMessage> ok = rig.peer.next([&](SIPMessage* m) {
        if (!m->isRequest() && m->getCode() == 180) ++ringing;
        return !m->isRequest() && m->getCode() == 200;
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(ringing, 0);
    EXPECT_NE(rig.peer.last.find("m=audio "), std::string::npos) << rig.peer.last;
    EXPECT_EQ(rig.callListener.trace.count("onRinging(0)"), 1);

    rig.sendInDialog("ACK", "in-1", 1, str(ok->getToTag()));
    ASSERT_TRUE(rig.callListener.trace.waitFor("onConnected(2)"));
    rig.sendInDialog("BYE", "in-1", 2, str(ok->getToTag()));
    ASSERT_TRUE(rig.peer.response(200, "BYE"));
    EXPECT_TRUE(rig.callListener.trace.waitFor("onIdle(0)"));
}

// An offer whose m= lines are the audio line and then lines of a medium we
// do not have, count lines in all.
std::string offerOfLines(int count) {
    std::string sdp = peerSdp();
    for (int i = 1; i < count; ++i) {
        sdp +=
            "m=text " + std::to_string(41000 + 2 * i) + " RTP/AVP 98\r\na=rtpmap:98 t140/1000\r\n";
    }
    return sdp;
}

// The m= lines of a message's body.
std::vector<std::string> mediaLines(const std::string& message) {
    std::vector<std::string> lines;
    for (size_t at = message.find("\r\nm="); at != std::string::npos;
         at = message.find("\r\nm=", at + 2)) {
        lines.push_back(message.substr(at + 2, message.find("\r\n", at + 2) - at - 2));
    }
    return lines;
}

// RFC 3264 section 6: the answer has as many m= lines as the offer. Up to
// what a call answers, every line is answered (the one taken with its port,
// the others with port 0); an offer of more is refused whole with 488 and
// makes no call.
TEST(CallSIPThreads, EveryOfferedMediaLineIsAnsweredOrTheOfferRefused) {
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    UniRef<ProbeCallSIP> call =
        rig.invite("lines-32", "PeerPhone/1.0", "application/sdp", offerOfLines(32));
    ASSERT_TRUE(call);
    ASSERT_TRUE(rig.callListener.trace.waitFor("onProceeding(0)"));
    call->answer();
    UniRef<SIPMessage> ok = rig.peer.response(200, "INVITE");
    ASSERT_TRUE(ok);
    const std::vector<std::string> answered = mediaLines(rig.peer.last);
    ASSERT_EQ(answered.size(), 32u) << rig.peer.last;
    EXPECT_EQ(answered[0].rfind("m=audio ", 0), 0u) << answered[0];
    EXPECT_NE(answered[0].rfind("m=audio 0 ", 0), 0u) << answered[0];
    for (size_t i = 1; i < answered.size(); ++i) {
        EXPECT_EQ(answered[i].rfind("m=text 0 ", 0), 0u) << answered[i];
    }
    rig.sendInDialog("ACK", "lines-32", 1, str(ok->getToTag()));
    rig.sendInDialog("BYE", "lines-32", 2, str(ok->getToTag()));
    ASSERT_TRUE(rig.peer.response(200, "BYE"));

    for (const int count : {33, 200}) {
        SCOPED_TRACE(count);
        const std::string callId = "lines-" + std::to_string(count);
        rig.invite(callId, "PeerPhone/1.0", "application/sdp", offerOfLines(count), false);
        UniRef<SIPMessage> refused = rig.peer.next([&](SIPMessage* m) {
            return !m->isRequest() && m->getCode() >= 200 && str(m->getCallId()) == callId;
        });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->getCode(), 488) << rig.peer.last;
        EXPECT_EQ(rig.endpoint->lastCall()->getDialogId().indexOf(callId.c_str()), -1);
    }
}

// Inside a connected call: in-call text only once CONNECTED, the OPTIONS
// keep-alive, and a token request of the peer reaching the call's handler.
TEST(CallSIPThreads, InDialogRequestsOfAConnectedCall) {
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    UniRef<ProbeCallSIP> call = rig.invite("dlg-1", "PeerPhone/1.0", "");
    ASSERT_TRUE(call);
    call->h239Supported.store(1);
    ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::PROCEEDING; }));
    call->ring();
    ASSERT_TRUE(rig.callListener.trace.waitFor("onRinging(0)"));
    call->sendZIVORequest(UniStr("early"));  // RINGING: nothing is sent
    call->answer();
    UniRef<SIPMessage> ok = rig.peer.response(200, "INVITE");
    ASSERT_TRUE(ok);
    const std::string ourTag = str(ok->getToTag());
    rig.sendInDialog("ACK", "dlg-1", 1, ourTag);
    ASSERT_TRUE(rig.callListener.trace.waitFor("onConnected(2)"));

    call->sendZIVORequest(UniStr("Version"));
    UniRef<SIPMessage> info = rig.peer.request("INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(str(info->getContentType()), TlcCallSIP::kZivoType);
    EXPECT_EQ(str(info->getBodyText()), "Version");
    rig.peer.answer(info.get(), 200, "OK", rig.port);

    call->postCommand(new MethodContext(TlcCall_SendKeepAliveSignaling));
    UniRef<SIPMessage> options = rig.peer.request("OPTIONS");
    ASSERT_TRUE(options);
    EXPECT_EQ(str(options->getToTag()), "from-dlg-1");
    rig.peer.answer(options.get(), 200, "OK", rig.port);

    H239Message request(H239Message::PRESENTATION_TOKEN_REQUEST);
    request.setParameter(H239Message::PARAM_SYMMETRY_BREAKING, 57);
    rig.sendInDialog("INFO", "dlg-1", 2, ourTag, TlcCallSIP::kTokenControlType,
                     str(TlcCallSIP::buildTokenControlBody(request)));
    ASSERT_TRUE(rig.peer.response(200, "INFO"));
    EXPECT_TRUE(rig.callListener.trace.waitFor("onPresentationTokenRequest(57)"));

    // The peer's in-call text is answered by the call's text handler.
    rig.sendInDialog("INFO", "dlg-1", 3, ourTag, TlcCallSIP::kZivoType, "Version: 1.0\r\n");
    UniRef<SIPMessage> reply = rig.peer.response(200, "INFO");
    ASSERT_TRUE(reply);
    EXPECT_EQ(str(reply->getContentType()), TlcCallSIP::kZivoType);
    EXPECT_FALSE(reply->getBodyText().isEmpty());

    // Holding the far end is a re-INVITE whose offer no longer receives.
    call->setRemoteOnHold(true);
    UniRef<SIPMessage> hold = rig.peer.request("INVITE");
    ASSERT_TRUE(hold);
    EXPECT_EQ(str(hold->getCallId()), "dlg-1");
    EXPECT_TRUE(rig.peer.last.find("a=sendonly") != std::string::npos ||
                rig.peer.last.find("a=inactive") != std::string::npos)
        << rig.peer.last;
    rig.peer.answer(hold.get(), 200, "OK", rig.port, "", peerSdp());
    ASSERT_TRUE(rig.peer.request("ACK"));

    rig.sendInDialog("BYE", "dlg-1", 4, ourTag);
    ASSERT_TRUE(rig.peer.response(200, "BYE"));
    EXPECT_TRUE(rig.callListener.trace.waitFor("onIdle(0)"));
}

// Dropping a call that the peer has not answered: the INVITE is cancelled
// (by the transaction before a dialog exists, by the early dialog after a
// tagged 180); the 487 that ends the INVITE is acknowledged also after the
// call went IDLE. A 200 that crossed the CANCEL is followed by a BYE.
TEST(CallSIPThreads, DropBeforeAnswerCancelsTheInvite) {
    enum Provisional { TRYING, RINGING };
    struct Case {
        const char* name;
        Provisional provisional;
        bool answerCrossesCancel;
    };
    const Case cases[] = {{"100 only", TRYING, false},
                          {"tagged 180", RINGING, false},
                          {"200 crossing the CANCEL", TRYING, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipRig rig;
        ASSERT_NE(rig.port, 0);
        UniRef<TlcCall> call;
        UniRef<SIPMessage> invite = rig.dial(call);
        ASSERT_TRUE(invite);
        if (c.provisional == TRYING) {
            // Without a To tag: no dialog yet, only the INVITE transaction.
            rig.peer.toTag.clear();
            rig.peer.answer(invite.get(), 100, "Trying", rig.port);
            rig.peer.toTag = "bob1";
        } else {
            rig.peer.answer(invite.get(), 180, "Ringing", rig.port);
            ASSERT_TRUE(rig.callListener.trace.waitFor("onRingback(0)"));
        }
        call->drop(TlcDropReason::UNANSWERED);
        UniRef<SIPMessage> cancel = rig.peer.request("CANCEL");
        ASSERT_TRUE(cancel);
        rig.peer.answer(cancel.get(), 200, "OK", rig.port);
        if (c.answerCrossesCancel) {
            rig.peer.answer(invite.get(), 200, "OK", rig.port, "", peerSdp(4));
            ASSERT_TRUE(rig.peer.request("ACK"));
            UniRef<SIPMessage> bye = rig.peer.request("BYE");
            ASSERT_TRUE(bye) << "no BYE after the crossing 200";
            rig.peer.answer(bye.get(), 200, "OK", rig.port);
        } else {
            rig.peer.answer(invite.get(), 487, "Request Terminated", rig.port);
            UniRef<SIPMessage> ack = rig.peer.request("ACK");
            ASSERT_TRUE(ack) << "487 not acknowledged";
        }
        EXPECT_TRUE(rig.callListener.trace.waitFor("onIdle(0)"));
        auto* sip = dynamic_cast<TlcCallSIP*>(call.get());
        EXPECT_EQ(sip->isCancelSent(), c.provisional == TRYING);
    }
}

// Dropping an incoming call that was not answered refuses its INVITE with
// the status of the drop reason; redirecting it answers 302.
TEST(CallSIPThreads, UnansweredIncomingCallIsRefusedOrRedirected) {
    const std::pair<TlcDropReason, int> cases[] = {
        {TlcDropReason::INCONF, 486},
        {TlcDropReason::UNANSWERED, 408},
        {TlcDropReason::UNDEFINED_REASON, 403},
        {TlcDropReason::TEMPORARILY_UNAVAILABLE, 480},
        {TlcDropReason::LOCAL_TRANSFER_COMPLETED, 603},  // no status of its own
        {TlcDropReason::SECURITY_DENIED, 403},           // 401 needs a challenge
    };
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    int n = 0;
    for (const auto& [reason, status] : cases) {
        SCOPED_TRACE(status);
        const std::string callId = "drop-" + std::to_string(++n);
        UniRef<ProbeCallSIP> call = rig.invite(callId, "PeerPhone/1.0", "");
        ASSERT_TRUE(call);
        ASSERT_TRUE(
            test_wait::waitFor([&] { return call->getState() == TlcCallState::PROCEEDING; }));
        call->drop(reason);
        UniRef<SIPMessage> final = rig.peer.next([&](SIPMessage* m) {
            return !m->isRequest() && m->getCode() >= 300 && str(m->getCallId()) == callId;
        });
        ASSERT_TRUE(final);
        EXPECT_EQ(final->getCode(), status);
        ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::IDLE; }));
    }
    // A redirect answers 302 with the new target as Contact.
    UniRef<ProbeCallSIP> call = rig.invite("redirect-1", "PeerPhone/1.0", "");
    ASSERT_TRUE(call);
    ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::PROCEEDING; }));
    call->redirect(UniStr("sip:carol@127.0.0.1"));
    UniRef<SIPMessage> moved = rig.peer.response(302, "INVITE");
    ASSERT_TRUE(moved);
    EXPECT_EQ(str(moved->getContactURI().toString()), "sip:carol@127.0.0.1");
}

// The transferee's progress goes to the "refer" notifier subscription of
// the call's remote party: a final status ends it ("noresource").
TEST(CallSIPThreads, LocalTransferStatusEndsTheReferSubscription) {
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    UniRef<ProbeCallSIP> call = rig.invite("xfer-1", "PeerPhone/1.0", "");
    ASSERT_TRUE(call);
    ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::PROCEEDING; }));
    auto subscription = UniRef<TlcSubscription>::adopt(rig.endpoint->createSubscription(
        TlcSubscription::ROLE_NOTIFIER, UniStr("sip:alice@127.0.0.1"), call->getRemoteUri(),
        UniStr("refer")));
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(call->run([&] {
        call->onLocalTransferStatusChanged(nullptr, TlcCallTransferStatus::PROCEEDING, UniStr());
    }));
    EXPECT_NE(subscription->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(call->getLocalTransferStatus(), TlcCallTransferStatus::PROCEEDING);
    ASSERT_TRUE(call->run([&] {
        call->onLocalTransferStatusChanged(nullptr, TlcCallTransferStatus::CONNECTED, UniStr());
    }));
    EXPECT_EQ(subscription->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(subscription->getReason(), TlcSubscription::REASON_NORESOURCE);
}

// A call with neither dialog nor INVITE transaction has nothing to end on
// the wire: a drop ends it at once, unanswered or shutting down told apart.
TEST(CallSIPThreads, DropWithoutSignallingEndsAtOnce) {
    const std::pair<TlcDropReason, const char*> cases[] = {
        {TlcDropReason::UNANSWERED, "onDisconnected(10,)"},
        {TlcDropReason::SHUTTING_DOWN, "onDisconnected(17,)"},
        {TlcDropReason::INCONF, "onDisconnected(0,)"},
    };
    for (const auto& [reason, disconnected] : cases) {
        SCOPED_TRACE(disconnected);
        RecordingCallListener listener;
        auto call = UniRef<ProbeCallSIP>::adopt(new ProbeCallSIP(nullptr, nullptr, nullptr));
        call->setIncoming(true);
        call->setListener(&listener);
        call->start(UniStr("dest"), UniStr(), UniStr(), UniStr());
        call->handleStateChanged(TlcCallState::OFFERING, TlcCallStateMode::NONE, UniStr());
        call->drop(reason);
        EXPECT_TRUE(listener.trace.waitFor("onIdle(0)"));
        EXPECT_TRUE(listener.trace.contains(disconnected));
        call->waitUntilIdle();
    }
}

// A re-INVITE refused with 491 is sent again after 300 to 1000 ms, up to ten
// times in a row; the eleventh 491 gives up.
TEST(CallSIPThreads, ReInviteRefusedWith491IsRetriedTenTimes) {
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    UniRef<ProbeCallSIP> call = rig.invite("glare-1", "PeerPhone/1.0", "");
    ASSERT_TRUE(call);
    ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::PROCEEDING; }));
    call->answer();
    UniRef<SIPMessage> ok = rig.peer.response(200, "INVITE");
    ASSERT_TRUE(ok);
    rig.sendInDialog("ACK", "glare-1", 1, str(ok->getToTag()));
    ASSERT_TRUE(rig.callListener.trace.waitFor("onConnected(2)"));

    call->postCommand(new MethodContext(TlcCall_SendCapabiities));
    for (int attempt = 0; attempt <= TlcCallSIP::kMaxCapabilityRetries; ++attempt) {
        SCOPED_TRACE(attempt);
        UniRef<SIPMessage> reInvite = rig.peer.request("INVITE");
        ASSERT_TRUE(reInvite);
        rig.peer.answer(reInvite.get(), 491, "Request Pending", rig.port);
        ASSERT_TRUE(rig.peer.request("ACK"));
        if (attempt == TlcCallSIP::kMaxCapabilityRetries) break;
        // The call's thread counts the retry, then starts its timer.
        ASSERT_TRUE(test_wait::waitFor([&] {
            if (call->getCapabilityRetryCount() != attempt + 1) return false;
            TlcRetryTimer* paced = call->getRetryTimer();
            return paced != nullptr && paced->isRunning();
        }));
        TlcRetryTimer* timer = call->getRetryTimer();
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(timer->isRunning());
        EXPECT_GE(timer->getPeriod(), TlcCallSIP::kRetryMinMs);
        EXPECT_LE(timer->getPeriod(), TlcCallSIP::kRetryMaxMs);
        auto* manual = static_cast<medium_test::ManualRetryTimer*>(timer);
        rig.timerClock.advance(static_cast<uint32_t>(TlcCallSIP::kRetryMinMs - 1));
        EXPECT_FALSE(manual->fireIfDue());
        rig.timerClock.advance(TlcCallSIP::kRetryMaxMs);
        ASSERT_TRUE(manual->fireIfDue());
    }
    // Given up: no further attempt is paced.
    ASSERT_TRUE(call->run([] {}));
    EXPECT_EQ(call->getCapabilityRetryCount(), TlcCallSIP::kMaxCapabilityRetries);
    EXPECT_FALSE(call->getRetryTimer()->isRunning());
    // A completed negotiation starts the count again.
    ASSERT_TRUE(call->run([&] { call->checkSDPChange(); }));
    EXPECT_EQ(call->getCapabilityRetryCount(), 0);
    EXPECT_EQ(call->getCapabilityRetryIntervalMs(), TlcCallSIP::kRetryMinMs);
}

// The peer's headers choose the emulation mode when the dialog accepts the
// INVITE: a product of ours without the token-control type in Accept goes to
// RFC 4796, the type in Accept keeps token control, another product keeps
// its mode.
TEST(CallSIPThreads, EmulationModeFollowsUserAgentAndAccept) {
    struct Case {
        const char* userAgent;
        const char* accept;
        int mode;
    };
    const Case cases[] = {
        {"Korvanta Desktop/3.1", "application/sdp", TlcCallSIP::H239_EMU_MODE_RFC_4796},
        {"KORVANTA Room", "application/sdp, application/presentation_token_control+xml",
         TlcCallSIP::H239_EMU_MODE_KV_TOKEN_CONTROL},
        {"PeerPhone/1.0", "", TlcCallSIP::H239_EMU_MODE_KV_TOKEN_CONTROL},
    };
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userAgent);
        UniRef<ProbeCallSIP> call =
            rig.invite("mode-" + std::to_string(++n), c.userAgent, c.accept);
        ASSERT_TRUE(call);
        ASSERT_TRUE(
            test_wait::waitFor([&] { return call->getState() == TlcCallState::PROCEEDING; }));
        EXPECT_EQ(call->getH239EmulationMode(), TlcCallSIP::H239_EMU_MODE_KV_TOKEN_CONTROL);
        call->answer();
        ASSERT_TRUE(rig.peer.next([&](SIPMessage* m) {
            return !m->isRequest() && m->getCode() == 200 &&
                   str(m->getCallId()) == "mode-" + std::to_string(n);
        }));
        EXPECT_EQ(call->getH239EmulationMode(), c.mode);
        EXPECT_EQ(call->usesTokenMessages(), c.mode != TlcCallSIP::H239_EMU_MODE_RFC_4796);
        call->drop(TlcDropReason::INCONF);
        ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::IDLE; }));
    }
}

// In token-control mode the token travels in INFO bodies inside the dialog;
// in RFC 4796 mode a token request while the presentation medium already
// sends both ways is refused at once through the call's own queue; in mode
// 0 nothing can be sent.
TEST(CallSIPThreads, TokenMessagesTravelAsInfoOrAreEmulated) {
    SipRig rig;
    ASSERT_NE(rig.port, 0);
    UniRef<ProbeCallSIP> call = rig.invite("token-1", "PeerPhone/1.0", "");
    ASSERT_TRUE(call);
    ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::PROCEEDING; }));
    call->h239Supported.store(1);

    H239Message request(H239Message::PRESENTATION_TOKEN_REQUEST);
    request.setParameter(H239Message::PARAM_SYMMETRY_BREAKING, 57);
    bool sent = false;
    ASSERT_TRUE(call->run([&] { sent = call->sendH239MessageOnSignalling(request); }));
    EXPECT_TRUE(sent);
    UniRef<SIPMessage> info = rig.peer.request("INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(str(info->getContentType()), TlcCallSIP::kTokenControlType);
    EXPECT_EQ(str(info->getBodyText()), str(TlcCallSIP::buildTokenControlBody(request)));
    rig.peer.answer(info.get(), 200, "OK", rig.port);

    // Flow control has no element: nothing goes out, and it is not a failure.
    ASSERT_TRUE(call->run([&] {
        sent = call->sendH239MessageOnSignalling(
            H239Message(H239Message::FLOW_CONTROL_RELEASE_RESPONSE));
    }));
    EXPECT_TRUE(sent);
    ASSERT_TRUE(call->run([&] { sent = call->sendH239MessageOnSignalling(H239Message(9)); }));
    EXPECT_FALSE(sent);

    call->setH239EmulationMode(TlcCallSIP::H239_EMU_MODE_RFC_4796);
    {
        UniRef<TlcMedium> presentation = UniRef<TlcMedium>::adopt(call->getMediumVideoH239());
        ASSERT_TRUE(presentation);
        presentation->setDirection(TlcMedium::DIR_RXTX);
        ASSERT_TRUE(call->run([&] { sent = call->sendH239MessageOnSignalling(request); }));
        EXPECT_TRUE(sent);
        ASSERT_TRUE(call->run([] {}));
        EXPECT_EQ(call->methods.count("SIP_handleEmuIncomingH239Message"), 1);
        // Receive only: the negotiation grants it, nothing is refused.
        presentation->setDirection(TlcMedium::DIR_RX);
        ASSERT_TRUE(call->run([&] { sent = call->sendH239MessageOnSignalling(request); }));
        EXPECT_TRUE(sent);
        ASSERT_TRUE(call->run([] {}));
        EXPECT_EQ(call->methods.count("SIP_handleEmuIncomingH239Message"), 1);
    }
    call->setH239EmulationMode(TlcCallSIP::H239_EMU_MODE_BFCP);
    ASSERT_TRUE(call->run([&] { sent = call->sendH239MessageOnSignalling(request); }));
    EXPECT_FALSE(sent);
    call->h239Supported.store(-1);
    call->setH239EmulationMode(TlcCallSIP::H239_EMU_MODE_UNKNOWN);
    EXPECT_FALSE(call->isH239Supported());
    // No INFO left the call in those modes.
    EXPECT_FALSE(rig.peer.request("INFO", 200));
}
