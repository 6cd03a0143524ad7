// The endpoint handler on real SIP over loopback: two of our endpoints,
// each with its lines, call each other by dial string; and kamailio as the
// registrar over UDP, TCP and TLS.

#include "calls/endpoint/EndpointHandler.h"
#include "media/handler/MediumHandlerOwner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/endpoint/TlcEndpoint.h"
#include "calls/endpoint/CallApplicationParameters.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/tests/support/EndpointFixture.h"
#include "calls/tests/support/SentMessages.h"
#include "capability/Capability.h"
#include "media/handler/CallEvents.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/OpensslTool.h"

namespace {

using namespace endpoint_fixture;

constexpr int kCallWaitMs = 10000;

std::string event(int number) {
    return "event " + std::to_string(number) + " ";
}

// ---- configuration, call placing and credentials on one endpoint ------------------------

// configure builds the endpoint's configuration from the core's values and
// modes; the endpoint gets it at init.
TEST(EndpointHandlerConfigure, EndpointConfigurationFromTheCoresValues) {
    struct Case {
        bool carrierServer;
        const char* product;
    };
    for (const Case& row : {Case{false, "Korvanta Softphone"}, Case{true, "Quenbit Tavesh"}}) {
        SCOPED_TRACE(row.product);
        EndpointSide side("alice", 2);
        side.core.carrierServer = row.carrierServer;
        CfgParams& cfg = side.calls.cfg;
        cfg.RateUL = 512000;
        cfg.maxRateUL = 256000;
        cfg.RateDL = 128000;
        cfg.maxRateDL = 1280000;
        cfg.CallControlPortLow = "5100";
        cfg.CallControlPortHigh = "5200";
        cfg.Diffserv = "46";
        ASSERT_TRUE(side.handler->init());
        const std::shared_ptr<TlcEndpoint> endpoint = side.handler->getEndpoint();
        ASSERT_TRUE(endpoint);
        const TlcEpConfig* config = endpoint->getConfig();
        ASSERT_NE(config, nullptr);
        EXPECT_STREQ(config->getProductName(), row.product);
        EXPECT_STREQ(config->getProductVersion(), "1.0.0 (Linux)");
        EXPECT_EQ(config->maxCalls, 2);
        EXPECT_EQ(config->maxRateTx, 256000);
        EXPECT_EQ(config->maxRateRx, 128000);
        EXPECT_EQ(config->rtpPortMin, std::atoi(cfg.RTPportLow.c_str()));
        EXPECT_EQ(config->rtpPortMax, std::atoi(cfg.RTPportHigh.c_str()));
        EXPECT_EQ(config->callControlPortMin, 5100);
        EXPECT_EQ(config->callControlPortMax, 5200);
        EXPECT_EQ(config->diffServ, 46);
        EXPECT_EQ(config->sipLocalPort, side.port);
        EXPECT_STREQ(config->getSipAlias(), "alice");
        EXPECT_FALSE(config->useRegistrar);
        // "0.0.0.0" is no NAT address.
        EXPECT_TRUE(config->natAddress.isNull());
        // The rate setters write the endpoint's copy.
        EXPECT_TRUE(side.handler->setCallRateUL(64000));
        EXPECT_TRUE(side.handler->setCallRateDL(96000));
        EXPECT_EQ(endpoint->getMaxRateTx(), 64000);
        EXPECT_EQ(endpoint->getMaxRateRx(), 96000);
        side.handler->uninit();
        EXPECT_FALSE(side.handler->setCallRateUL(64000));
        EXPECT_FALSE(side.handler->getEndpoint());
    }
}

// makeCall's refusals: nothing is dialled and no line is taken.
TEST(EndpointHandlerMakeCall, RefusalsLeaveTheLinesFree) {
    struct Case {
        const char* dial;
        bool init;
        bool enableCallIP;
        int result;
    };
    const Case cases[] = {
        {"sip:bob@127.0.0.1", false, true, EndpointDialString::RESULT_NO_ENDPOINT},
        {"", true, true, EndpointDialString::RESULT_EMPTY_DIAL_STRING},
        {"10.1.2.3", true, false, EndpointDialString::RESULT_IPV4_REFUSED},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.dial);
        EndpointSide side("alice");
        side.calls.cfg.enableCallIP = row.enableCallIP;
        if (row.init) {
            ASSERT_TRUE(side.handler->init());
        }
        EXPECT_EQ(side.handler->makeCall(-1, UniStr(row.dial), UniStr(), UniStr(), UniStr()),
                  row.result);
        EXPECT_FALSE(side.callHandler(0));
        EXPECT_FALSE(side.callHandler(1));
    }
}

// Every new call goes on a line: an ordinary one on the lowest free line (or
// none: refused), a transfer or a replacing call on its parent's line even
// when every line is busy. An outgoing call's parameters give the line's
// handler the user's dial string and lower the call's bandwidth caps.
TEST(EndpointHandlerNewCall, EveryNewCallOnALine) {
    using S = TlcCallState;
    using M = TlcCallStateMode;
    using call_handler_fakes::FakeHandlerCall;
    EndpointSide side("alice", 1);
    std::vector<UniRef<FakeHandlerCall>> calls;
    // Started as incoming calls, which dial nothing (the fakes have no
    // endpoint); the outgoing one is outgoing only while the handler takes
    // it.
    auto newCall = [&](std::unique_ptr<TlcCallAppParams> parameters,
                       const std::function<void(FakeHandlerCall*)>& prepare = {}) {
        auto call = UniRef<FakeHandlerCall>::adopt(
            new FakeHandlerCall(side.trace, &side.calls.clock, true));
        if (prepare) prepare(call.get());
        const bool taken = side.handler->onNewCall(call.get(), std::move(parameters));
        call->setIncoming(true);
        if (taken) call->start(UniStr(), UniStr(), UniStr(), UniStr());
        calls.push_back(call);
        return taken;
    };

    auto parameters =
        std::make_unique<CallApplicationParameters>(-1, UniStr("bob%40corp"), UniStr("bob@corp"));
    parameters->mediaLimits[0] = 64000;
    parameters->mediaLimits[1] = 32000;
    ASSERT_TRUE(newCall(std::move(parameters), [](FakeHandlerCall* call) {
        call->setIncoming(false);
        call->setMaxCallInput(128000);
        call->setMaxCallOutput(16000);
    }));
    const UniRef<CallHandler> primary = side.callHandler();
    ASSERT_TRUE(primary);
    EXPECT_EQ(std::string(primary->getRemoteAlias().c_str()), "bob@corp");
    EXPECT_EQ(calls[0]->getMaxCallInput(), 64000);
    // The application's cap only lowers the call's own.
    EXPECT_EQ(calls[0]->getMaxCallOutput(), 16000);
    // Every media value goes to the line's handler, for the call's local
    // capabilities.
    EXPECT_EQ(primary->getRequestedCapabilityMask(0), 64000);
    EXPECT_EQ(primary->getRequestedCapabilityMask(1), 32000);
    for (int i = 2; i < CallHandler::REQUESTED_MASK_COUNT; ++i)
        EXPECT_EQ(primary->getRequestedCapabilityMask(i), -1) << i;

    // The one line is busy.
    EXPECT_FALSE(newCall(nullptr));
    const UniRef<LineController> line = side.lines.getLineController(0);
    ASSERT_TRUE(
        newCall(nullptr, [&](FakeHandlerCall* call) { call->setParentCall(calls[0].get()); }));
    EXPECT_TRUE(line->getTransferCallHandler());
    ASSERT_TRUE(
        newCall(nullptr, [&](FakeHandlerCall* call) { call->setReplacedCall(calls[0].get()); }));
    EXPECT_TRUE(line->getReplacingCallHandler());
    EXPECT_EQ(line->getCallHandler().get(), primary.get());

    for (const UniRef<FakeHandlerCall>& call : calls) {
        if (call->getState() == S::IDLE) continue;
        call->handleStateChanged(S::DISCONNECTED, M::DISCONNECTED_NORMAL, UniStr());
        call->handleStateChanged(S::IDLE, M::DISCONNECTED_NORMAL, UniStr());
    }
    for (const UniRef<FakeHandlerCall>& call : calls) call->waitUntilIdle();
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return !line->getCallHandler() && !line->getTransferCallHandler() &&
                   !line->getReplacingCallHandler();
        },
        kCallWaitMs));
}

// A publication the service sends reaches the core unchanged through the
// endpoint (its package, content type, body), and the core's answer is the
// endpoint's.
TEST(EndpointHandlerPublish, TheServicesPublicationGoesToTheCoreWhoseAnswerCounts) {
    EndpointSide side("alice");
    ASSERT_TRUE(side.handler->init());
    const std::shared_ptr<TlcEndpoint> endpoint = side.handler->getEndpoint();
    ASSERT_TRUE(endpoint);
    const UniBody json("application/json; charset=utf-8", "{\"seqN\":1}");
    EXPECT_TRUE(endpoint->forwardServerMessage(UniStr("x-tavesh-conferencing"),
                                               json.getContentType(), json, nullptr));
    side.core.takePublications = false;
    const UniBody text("text/plain", "busy");
    EXPECT_FALSE(
        endpoint->forwardServerMessage(UniStr("presence"), text.getContentType(), text, nullptr));
    std::vector<std::string> publications;
    for (const std::string& line : side.trace.lines())
        if (line.rfind("publish ", 0) == 0) publications.push_back(line);
    EXPECT_EQ(publications,
              (std::vector<std::string>{
                  "publish x-tavesh-conferencing application/json; charset=utf-8 '{\"seqN\":1}'",
                  "publish presence text/plain 'busy'"}));
}

// A credentials request nobody answers holds the stack's authentication
// thread only until uninit, which ends it at once without credentials.
TEST(EndpointHandlerCredentials, UninitEndsAnUnansweredRequestAtOnce) {
    EndpointSide side("alice");
    ASSERT_TRUE(side.handler->init());
    std::atomic<bool> done{false};
    bool answered = true;
    std::thread stack([&] {
        UniStr user, password, domain;
        answered = side.handler->onCredentialsRequest(UniStr("realm-1"), user, password, domain);
        done = true;
    });
    ASSERT_TRUE(waitForPrefix(side.trace, "credentials realm-1 alice", kCallWaitMs));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(side.handler->credentials().isWaiting());
    const auto start = std::chrono::steady_clock::now();
    side.handler->uninit();
    stack.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(answered);
    EXPECT_EQ(side.handler->credentials().table().size(), 0);
    EXPECT_EQ(countPrefix(side.trace, "reg 6 0 1 ''"), 1);
}

// A request the application leaves unanswered is answered without
// credentials once EndpointCredentials::kAnswerTimeoutMs passed, so the
// stack's later challenges are not held; the entry goes and the next request
// asks again.
TEST(EndpointHandlerCredentials, UnansweredRequestTimesOut) {
    ManualClock clock;
    EndpointSide side("alice", 2, &clock);
    ASSERT_TRUE(side.handler->init());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> done{false};
        bool answered = true;
        std::thread stack([&] {
            UniStr user, password, domain;
            answered =
                side.handler->onCredentialsRequest(UniStr("realm-1"), user, password, domain);
            done = true;
        });
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return countPrefix(side.trace, "credentials realm-1") == round; }, kCallWaitMs));
        clock.advance(EndpointCredentials::kAnswerTimeoutMs - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
        clock.advance(1);
        stack.join();
        EXPECT_FALSE(answered);
        EXPECT_EQ(side.handler->credentials().table().size(), 0);
    }
}

// ---- two endpoints on loopback -------------------------------------------------------------

// The call's state events in a trace, as "event <n>", in order. The media's
// own start and end events (the medium handlers') are left out: they come
// whenever a stream starts, which the call's state does not order.
std::vector<std::string> eventsOf(const Trace& trace) {
    std::vector<std::string> events;
    for (const std::string& line : trace.lines()) {
        // The line's own end of the call comes without the media step.
        const std::string text =
            line.rfind("coreEvent ", 0) == 0 ? "event " + line.substr(10) : line;
        if (text.rfind("event ", 0) != 0) continue;
        const int number = std::atoi(text.c_str() + 6);
        if (number >= call_event::AUDIO_RX && number <= call_event::DATA_TX_END) continue;
        events.push_back(text.substr(0, text.find(" detail")));
    }
    return events;
}

std::string detailOf(const Trace& trace, int number) {
    for (const std::string& line : trace.lines()) {
        if (line.rfind(event(number), 0) == 0) return line.substr(0, line.find(" line"));
    }
    return "";
}

// The caller dials "127.0.0.1:port##bob" (the standalone marker puts bob in
// front of the host); the callee's line takes the call and rings; then the
// caller gives up or the callee rejects. Both traces follow the call, every
// call handler is released and the lines are free again. (The answer waits
// for the medium handlers: without local capabilities a call does not
// connect.)
TEST(EndpointHandlerLoopback, CallByDialStringRingsAndEndsFromEitherSide) {
    struct Case {
        const char* name;
        bool callerEnds;
        // The caller's disconnection as its core hears it.
        std::string callerDisconnect;
    };
    const Case cases[] = {
        {"caller gives up", true,
         "event 7 detail " + std::to_string(call_event_detail::DISCONNECTED_LOCAL)},
        {"callee rejects", false,
         "event 7 detail " + std::to_string(call_event_detail::DISCONNECTED_REJECT)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EndpointSide alice("alice");
        EndpointSide bob("bob");
        ASSERT_TRUE(alice.handler->init());
        ASSERT_TRUE(bob.handler->init());

        const std::string dial = bob.address() + "##bob";
        ASSERT_EQ(
            alice.handler->makeCall(-1, UniStr(dial.c_str()), UniStr("Alice"), UniStr(), UniStr()),
            EndpointDialString::RESULT_READY);
        ASSERT_TRUE(waitForPrefix(bob.trace, event(call_event::STATE_LOCAL_RINGING), kCallWaitMs))
            << joined(bob.trace) << "---\n"
            << joined(alice.trace);
        ASSERT_TRUE(
            waitForPrefix(alice.trace, event(call_event::STATE_REMOTE_RINGING), kCallWaitMs))
            << joined(alice.trace);
        const UniRef<CallHandler> callee = bob.callHandler();
        ASSERT_TRUE(callee);
        const UniRef<CallHandler> caller = alice.callHandler();
        ASSERT_TRUE(caller);
        // The line's handler got the dial string as the user gave it; the
        // stack dialled bob at the host.
        EXPECT_EQ(std::string(caller->getRemoteAlias().c_str()), dial);
        EXPECT_EQ(std::string(callee->getCalledId().c_str()).find("bob@127.0.0.1"), 4u)
            << callee->getCalledId().c_str();

        ASSERT_TRUE((row.callerEnds ? caller : callee)->dropCall(row.callerEnds ? 0 : 2));
        for (EndpointSide* side : {&alice, &bob}) {
            EXPECT_TRUE(waitForPrefix(side->trace, "coreEvent 8 ", kCallWaitMs))
                << joined(side->trace);
        }
        EXPECT_EQ(eventsOf(alice.trace),
                  (std::vector<std::string>{"event 1", "event 4", "event 7", "event 8"}))
            << joined(alice.trace);
        EXPECT_EQ(eventsOf(bob.trace),
                  (std::vector<std::string>{"event 2", "event 3", "event 7", "event 8"}))
            << joined(bob.trace);
        EXPECT_EQ(detailOf(alice.trace, call_event::STATE_DISCONNECTED), row.callerDisconnect);
        EXPECT_TRUE(test_wait::waitFor([&] { return !alice.callHandler() && !bob.callHandler(); },
                                       kCallWaitMs));
        // Nothing the far party wrote touched the registration.
        EXPECT_EQ(countPrefix(alice.trace, "postCoreEvent"), 0);
    }
    EXPECT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }, kCallWaitMs));
    EXPECT_EQ(EndpointHandler::liveCount(), 0);
}

// The application's media values of an outgoing call narrow what the call
// offers: with the codec masks of the request at G.722 alone, the caller's
// local codec classes lose G.711, which the configuration offers too.
TEST(EndpointHandlerLoopback, MediaValuesNarrowTheCallsCapabilities) {
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "G.722 requested" : "no request");
        EndpointSide alice("alice");
        EndpointSide bob("bob");
        CfgParams& cfg = alice.calls.cfg;
        cfg.capClassesRxPreference = cfg.capClassesTxPreference =
            Capability::TYPE_G711U | Capability::TYPE_G722;
        cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
        ASSERT_TRUE(alice.handler->init());
        ASSERT_TRUE(bob.handler->init());
        int32_t limits[CallApplicationParameters::kMediaLimitCount];
        for (int32_t& limit : limits) limit = -1;
        limits[2] = limits[3] = Capability::TYPE_G722;
        const UniStr dial(("sip:bob@" + bob.address()).c_str());
        ASSERT_EQ(alice.handler->makeCall(-1, dial, UniStr(), UniStr(), UniStr(),
                                          limited ? limits : nullptr),
                  EndpointDialString::RESULT_READY);
        ASSERT_TRUE(waitForPrefix(bob.trace, event(call_event::STATE_LOCAL_RINGING), kCallWaitMs))
            << joined(alice.trace);
        const UniRef<CallHandler> caller = alice.callHandler();
        ASSERT_TRUE(caller);
        for (const int classes : {caller->getInputMediaTypes(), caller->getOutputMediaTypes()}) {
            EXPECT_NE(classes & Capability::TYPE_G722, 0);
            EXPECT_EQ((classes & Capability::TYPE_G711U) != 0, !limited) << classes;
        }
        ASSERT_TRUE(caller->dropCall(0));
        EXPECT_TRUE(waitForPrefix(bob.trace, "coreEvent 8 ", kCallWaitMs));
    }
}

// A call that asks for a busy line gets none: the endpoint handler refuses
// it and the stack drops it before it leaves; the first call keeps its line.
TEST(EndpointHandlerLoopback, CallOnABusyLineIsRefused) {
    LogCapture log("EndpointHandlerSIP", UniLogger::LEVEL_INFO);
    EndpointSide alice("alice");
    EndpointSide bob("bob");
    ASSERT_TRUE(alice.handler->init());
    ASSERT_TRUE(bob.handler->init());
    const UniStr dial(("sip:bob@" + bob.address()).c_str());
    ASSERT_EQ(alice.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr()), 0);
    ASSERT_TRUE(waitForPrefix(bob.trace, event(call_event::STATE_LOCAL_RINGING), kCallWaitMs));
    alice.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr());
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return log.has("Rejecting call because line allocation failed for the current call.");
        },
        kCallWaitMs));
    // The refused call never rang at bob; the first one still rings there,
    // and alice's second line stayed free.
    EXPECT_EQ(countPrefix(bob.trace, event(call_event::STATE_INCOMING)), 1) << joined(bob.trace);
    EXPECT_TRUE(bob.callHandler());
    EXPECT_TRUE(alice.callHandler(0));
    EXPECT_FALSE(alice.callHandler(1));
}

// ---- the disconnect text ------------------------------------------------------------------

// A disconnection's text reaches the endpoint handler through the call
// handler of the line: the not-registered marker turns the detail into 21 and
// asks for the registration's recovery only when the service wrote it (an
// outgoing call that never connected, sent through the outbound proxy);
// from the far party, after a connection, on an incoming call, or without
// the leading "#", the detail passes unchanged.
TEST(EndpointHandlerDisconnect, MarkerCountsOnlyFromTheService) {
    using S = TlcCallState;
    using M = TlcCallStateMode;
    const int normal = CallHandler::toDisconnectDetail(static_cast<int>(M::DISCONNECTED_NORMAL));
    struct Case {
        const char* name;
        bool viaProxy;
        bool incoming;
        bool connected;
        const char* text;
        int detail;
        bool recovers;
    };
    const Case cases[] = {
        {"service refuses the INVITE", true, false, false, "#TCS_NOTREG#", 21, true},
        {"the other service word", true, false, false, "#PELLAMOR_NOTREG#later", 21, true},
        {"far party hangs up with it", true, false, true, "#TCS_NOTREG#", normal, false},
        {"incoming call", true, true, false, "#TCS_NOTREG#", normal, false},
        {"straight to the far party", false, false, false, "#TCS_NOTREG#", normal, false},
        {"no leading marker", true, false, false, "TCS_NOTREG#", normal, false},
        {"another word", true, false, false, "#TCS_DROP#", normal, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EndpointSide side("alice");
        side.calls.cfg.SIP_useOutboundProxy = row.viaProxy;
        side.calls.cfg.SIP_outboundProxy = "127.0.0.1";
        side.calls.cfg.SIP_customportProxy =
            UniStr(std::to_string(loopback_test::freeLoopbackPort()).c_str());
        ASSERT_TRUE(side.handler->init());
        // Started as an incoming call, which dials nothing (the fake has no
        // endpoint), then given its direction.
        auto call = UniRef<call_handler_fakes::FakeHandlerCall>::adopt(
            new call_handler_fakes::FakeHandlerCall(side.trace, &side.calls.clock, true));
        ASSERT_EQ(side.lines.allocateLine(call.get(), -1, false), 0);
        call->start(UniStr(), UniStr(), UniStr(), UniStr());
        call->setIncoming(row.incoming);
        if (row.connected) call->handleStateChanged(S::CONNECTED, M::CONNECTED_CALL, UniStr());
        call->handleStateChanged(S::DISCONNECTED, M::DISCONNECTED_NORMAL, UniStr(row.text));
        call->handleStateChanged(S::IDLE, M::DISCONNECTED_NORMAL, UniStr());
        call->waitUntilIdle();
        EXPECT_TRUE(waitForPrefix(side.trace, "event 7 detail " + std::to_string(row.detail) + " ",
                                  kCallWaitMs))
            << joined(side.trace);
        EXPECT_EQ(countPrefix(side.trace, "postCoreEvent 7"), row.recovers ? 1 : 0);
        EXPECT_EQ(std::string(side.handler->getLastDisconnectText().c_str()), row.text);
        EXPECT_TRUE(test_wait::waitFor([&] { return !side.callHandler(); }, kCallWaitMs));
    }
}

// ---- kamailio as the registrar -------------------------------------------------------------

constexpr const char* kPassword = "endpoint-Pw-7";
constexpr int kRegisterWaitMs = 15000;

enum class Transport { UDP, TCP, TLS };

// Our TLS client reads the default trust store once, at the first TLS
// context: it is pointed at the process's test CA before any test.
class EndpointTestCaEnvironment : public ::testing::Environment {
public:
    void SetUp() override { openssl_tool::processTestPki(); }
};
[[maybe_unused]] ::testing::Environment* const kEndpointTestCa =
    ::testing::AddGlobalTestEnvironment(new EndpointTestCaEnvironment);

class EndpointHandlerKamailio : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
        if (GetParam() == Transport::TLS && !KamailioServer::tlsAvailable())
            GTEST_SKIP() << "kamailio's TLS module is not installed";
        ASSERT_NE(openssl_tool::processTestPki(), nullptr);
        KamailioServer::Settings settings;
        settings.port = loopback_test::freeLoopbackPort();
        settings.tlsPort = loopback_test::freeLoopbackPort();
        settings.certificateFile = openssl_tool::processTestPki()->path("server.pem");
        settings.keyFile = openssl_tool::processTestPki()->path("server.key");
        settings.users = {{"alice", "127.0.0.1", kPassword}, {"bob", "127.0.0.1", kPassword}};
        settings.proxy = true;
        port_ = GetParam() == Transport::TLS ? settings.tlsPort : settings.port;
        kamailio_ = std::make_unique<KamailioServer>(settings);
        ASSERT_TRUE(kamailio_->start()) << kamailio_->log();
    }

    // The account of name at kamailio over the run's transport only.
    void account(EndpointSide& side, const char* name, const char* password = kPassword) {
        CfgParams& cfg = side.calls.cfg;
        cfg.SIP_useRegistrar = true;
        cfg.SIP_registrar = "127.0.0.1";
        cfg.SIP_customportRegistrar = UniStr(std::to_string(port_).c_str());
        cfg.SIP_registrar_useTLS = GetParam() == Transport::TLS;
        cfg.SIP_useUDP = GetParam() == Transport::UDP;
        cfg.SIP_useTCP = GetParam() == Transport::TCP;
        cfg.SIP_useTLS = GetParam() == Transport::TLS;
        cfg.SIP_alias = name;
        cfg.SIP_authUsername = name;
        cfg.SIP_authPassword = password;
    }
    // The address of a user at kamailio, in the run's scheme and transport.
    std::string uriOf(const char* user) const {
        const std::string host = "@127.0.0.1:" + std::to_string(port_);
        switch (GetParam()) {
            case Transport::UDP:
                return std::string("sip:") + user + host;
            case Transport::TCP:
                return std::string("sip:") + user + host + ";transport=tcp";
            default:
                return std::string("sips:") + user + host;
        }
    }
    std::string logs(const EndpointSide& side) {
        return joined(side.trace) + "--- SIP ---\n" + log_.text() + "--- kamailio ---\n" +
               kamailio_->log();
    }

    LogCapture log_{{"libquenbitsip.SIPManager", "EndpointHandlerSIP"}, UniLogger::LEVEL_INFO};
    std::unique_ptr<KamailioServer> kamailio_;
    int port_ = 0;
};

// Register (the statuses 2 then 3), re-register (a refresh: event 3 with
// detail 5, the counters kept), a call through kamailio to another of our
// endpoints, and the unregistration at uninit (4, 1, then 6) that leaves no
// binding at the registrar.
TEST_P(EndpointHandlerKamailio, RegistersCallsThroughTheRegistrarAndUnregistersAtUninit) {
    sent_messages::SentMessages aliceSent;  // outlives alice's endpoints
    EndpointSide alice("alice");
    EndpointSide bob("bob");
    account(alice, "alice");
    account(bob, "bob");
    alice.handler->setSipMessageListener(&aliceSent);
    ASSERT_TRUE(alice.handler->init()) << logs(alice);
    ASSERT_TRUE(bob.handler->init()) << logs(bob);
    for (EndpointSide* side : {&alice, &bob}) {
        ASSERT_TRUE(waitForPrefix(side->trace, "reg 3 0 1 ''", kRegisterWaitMs)) << logs(*side);
    }
    // The trace set before init has the endpoint's very first message.
    EXPECT_EQ(aliceSent.first("").rfind("REGISTER sip", 0), 0u) << aliceSent.first("");
    EXPECT_EQ(alice.trace.lines(), (std::vector<std::string>{"reg 2 0 1 ''", "reg 3 0 1 ''"}));
    EXPECT_EQ(alice.handler->getApplicationStatus(), RegistrationStatus::STATE_REGISTERED);
    EXPECT_EQ(alice.handler->getSuccessfulRegistrations(), 1u);
    EXPECT_NE(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos);

    alice.handler->forceRegistration();
    ASSERT_TRUE(waitForPrefix(alice.trace, "reg 3 5 1 ''", kRegisterWaitMs)) << logs(alice);
    // The refresh's REGISTERING is not reported.
    EXPECT_EQ(alice.trace.lines(),
              (std::vector<std::string>{"reg 2 0 1 ''", "reg 3 0 1 ''", "reg 3 5 1 ''"}));
    EXPECT_EQ(alice.handler->getSuccessfulRegistrations(), 1u);
    EXPECT_EQ(alice.handler->getSuccessfulRegistrationsTotal(), 1);
    EXPECT_EQ(alice.handler->getApplicationStatus(), RegistrationStatus::STATE_REGISTERED);

    alice.trace.clear();
    ASSERT_EQ(alice.handler->makeCall(-1, UniStr(uriOf("bob").c_str()), UniStr("Alice"), UniStr(),
                                      UniStr()),
              EndpointDialString::RESULT_READY);
    ASSERT_TRUE(waitForPrefix(bob.trace, event(call_event::STATE_LOCAL_RINGING), kCallWaitMs))
        << logs(bob) << joined(alice.trace);
    ASSERT_TRUE(waitForPrefix(alice.trace, event(call_event::STATE_REMOTE_RINGING), kCallWaitMs))
        << logs(alice);
    const UniRef<CallHandler> caller = alice.callHandler();
    ASSERT_TRUE(caller);
    ASSERT_TRUE(caller->dropCall(0));
    for (EndpointSide* side : {&alice, &bob}) {
        EXPECT_TRUE(waitForPrefix(side->trace, "coreEvent 8 ", kCallWaitMs)) << logs(*side);
    }

    alice.trace.clear();
    ASSERT_TRUE(alice.handler->uninit());
    EXPECT_EQ(alice.trace.lines(),
              (std::vector<std::string>{"reg 4 0 1 ''", "reg 1 0 1 ''", "reg 6 0 1 ''"}))
        << logs(alice);
    EXPECT_FALSE(alice.handler->getEndpoint());
    EXPECT_EQ(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos)
        << kamailio_->control("ul.dump") << log_.text();
    EXPECT_NE(kamailio_->control("ul.dump").find("AoR: bob"), std::string::npos);
}

// A password the registrar refuses: the application is asked once, declines,
// and the registration ends with the final failure; no REGISTER follows.
TEST_P(EndpointHandlerKamailio, WrongCredentialsGiveTheFailureEventAndNoLoop) {
    EndpointSide alice("alice");
    account(alice, "alice", "not-the-password");
    alice.core.answer = [](CredentialsRequester* handler) {
        handler->setUSernameAndPassword(false, UniStr(), UniStr());
    };
    ASSERT_TRUE(alice.handler->init()) << logs(alice);
    ASSERT_TRUE(waitForPrefix(alice.trace, "reg 5 ", kRegisterWaitMs)) << logs(alice);
    // Long enough for another round of challenges, were there one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(countPrefix(alice.trace, "credentials "), 1) << logs(alice);
    EXPECT_EQ(countPrefix(alice.trace, "reg 2 "), 1) << logs(alice);
    EXPECT_EQ(countPrefix(alice.trace, "reg 5 "), 1) << logs(alice);
    EXPECT_EQ(alice.handler->getApplicationStatus(), RegistrationStatus::STATE_UNREGISTERED);
    EXPECT_EQ(alice.handler->getSuccessfulRegistrations(), 0u);
    EXPECT_EQ(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos);
}

// Credentials the application gave (none configured) also answer the
// unregistration's challenge at uninit, when the endpoint is already being
// destroyed: no binding is left at the registrar and nobody is asked again.
TEST_P(EndpointHandlerKamailio, CredentialsTheApplicationGaveUnregisterAtUninit) {
    EndpointSide alice("alice");
    account(alice, "alice");
    alice.calls.cfg.SIP_authUsername = "";
    alice.calls.cfg.SIP_authPassword = "";
    alice.core.answer = [](CredentialsRequester* handler) {
        handler->setUSernameAndPassword(true, UniStr("alice"), UniStr(kPassword));
    };
    ASSERT_TRUE(alice.handler->init()) << logs(alice);
    ASSERT_TRUE(waitForPrefix(alice.trace, "reg 3 0 1 ''", kRegisterWaitMs)) << logs(alice);
    EXPECT_EQ(countPrefix(alice.trace, "credentials "), 1) << logs(alice);
    EXPECT_NE(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos);

    alice.trace.clear();
    ASSERT_TRUE(alice.handler->uninit());
    EXPECT_EQ(alice.trace.lines(),
              (std::vector<std::string>{"reg 4 0 1 ''", "reg 1 0 1 ''", "reg 6 0 1 ''"}))
        << logs(alice);
    EXPECT_EQ(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos)
        << kamailio_->control("ul.dump") << logs(alice);
}

INSTANTIATE_TEST_SUITE_P(Transports, EndpointHandlerKamailio,
                         ::testing::Values(Transport::UDP, Transport::TCP, Transport::TLS),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return info.param == Transport::UDP   ? std::string("UDP")
                                    : info.param == Transport::TCP ? std::string("TCP")
                                                                   : std::string("TLS");
                         });
}  // namespace
