// The registration recovery against two kamailio registrars on loopback,
// started once for the suite, whose REGISTER answers each test switches:
// a redirect that the carrier server did not announce is not followed; an
// announced one is followed once, to the second registrar, and the way back
// is a loop; a connection reset after a success reinitialises the endpoint;
// an unreachable carrier server asks for the tunnel; 503 answers and a
// stopped registrar are retried with the growing back-off (timers on a
// manual clock) until the registrar is back. The test plays the core's event
// thread: it takes the core events the handler posts and runs uninit, the
// provisioning exchange and init as the core would.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/EndpointHandlerSIP.h"
#include "calls/endpoint/EndpointRecovery.h"
#include "calls/host/EndpointCore.h"
#include "calls/line/LinesManager.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/EndpointFixture.h"
#include "sip/api/SIPRegistrationClient.h"
#include "testbed/FreePorts.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ManualRetryTimers.h"

namespace {

using namespace endpoint_fixture;
using Answer = KamailioServer::RegisterAnswer;

constexpr int kRegisterWaitMs = 10000;
constexpr const char* kRetryTimer = "SIP Ep Retry Timer";

std::string portText(int port) {
    return std::to_string(port);
}

// The core as the recovery sees it, and its configuration store: registration
// reports as "reg <event> <detail> <protocol> '<text>'", core events as
// "post <kind> '<parameter>'" (also queued for the test), exchanges as
// "exchange redirect|configured". Every exchange succeeds and ends with the
// server it was sent to.
class RecoveringCore : public EndpointCore, public EndpointProvisioning {
public:
    void onChangeRegStatus(int event, int detail, int protocolCode, const DSocketAddr*,
                           const UniStr& verbose) override {
        trace.add("reg " + std::to_string(event) + " " + std::to_string(detail) + " " +
                  std::to_string(protocolCode) + " '" + verbose.c_str() + "'");
    }
    void postCoreEvent(int kind, const UniStr& parameter) override {
        trace.add("post " + std::to_string(kind) + " '" + parameter.c_str() + "'");
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back({kind, parameter.c_str()});
        posted_.notify_all();
    }
    void requestCredentials(CredentialsRequester*, const UniStr& realm, const UniStr&,
                            const UniStr&) override {
        trace.add(std::string("credentials ") + realm.c_str());
    }
    CfgParams getCfgParams() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return cfg_;
    }
    bool isPellamorMode() const override { return false; }
    bool isCarrierServerMode() const override { return carrierServer; }
    int getNumLines() const override { return 1; }
    UniStr getVersion() const override { return UniStr("1.0.0"); }
    EndpointProvisioning* getProvisioning() override { return this; }

    int performProvisioning(bool towardRedirectServer, bool) override {
        trace.add(towardRedirectServer ? "exchange redirect" : "exchange configured");
        std::lock_guard<std::mutex> guard(mutex_);
        currentServer_ = towardRedirectServer ? redirectHost_ : cfg_.SIP_registrar;
        return RESULT_OK;
    }
    void setRedirectServer(const UniStr& host, int port) override {
        std::lock_guard<std::mutex> guard(mutex_);
        redirectHost_ = host;
        redirectPort_ = port;
    }
    UniStr getRedirectServerHost() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return redirectHost_;
    }
    int getRedirectServerPort() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return redirectPort_;
    }
    UniStr getCurrentCarrierServer() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return currentServer_;
    }
    void guessLocalAddress() override {}
    UniStr getErrorReasonCode() const override { return UniStr(); }
    void notifyCredentialsNotValid() override { trace.add("credentialNotValid"); }
    void notifyServerConnectionFailure() override { trace.add("serverConnectionFailure"); }
    UniStr getCarrierToken() const override { return UniStr(carrierServer ? "tcs-token" : ""); }

    void setCfg(const CfgParams& cfg) {
        std::lock_guard<std::mutex> guard(mutex_);
        cfg_ = cfg;
    }
    // The next core event, waited for; kind 0 when none came in time.
    std::pair<int, std::string> takeEvent(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return !events_.empty(); }))
            return {0, ""};
        auto event = events_.front();
        events_.pop_front();
        return event;
    }
    bool noEventPending() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_.empty();
    }

    Trace trace;
    bool carrierServer = false;  // fixed before the handler is made

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::pair<int, std::string>> events_;
    CfgParams cfg_;
    UniStr redirectHost_;
    int redirectPort_ = 0;
    UniStr currentServer_;
};

// One endpoint over TCP on loopback with the recovery's timers on a manual
// clock and the lower bound as every random draw.
struct RecoveringSide {
    explicit RecoveringSide(bool carrierServer, int registrarPort) {
        core.carrierServer = carrierServer;
        cfg.IPlocal = "127.0.0.1";
        cfg.SIP_localport = UniStr(portText(loopback_test::freeLoopbackPort()).c_str());
        cfg.SIP_alias = "alice";
        cfg.SIP_useUDP = false;
        cfg.SIP_useTCP = true;
        cfg.SIP_useTLS = false;
        cfg.SIP_useRegistrar = true;
        cfg.SIP_registrar = "127.0.0.1";
        cfg.SIP_customportRegistrar = UniStr(portText(registrarPort).c_str());
        // A standalone account in the "lcs:" form: its registration is in
        // LCS mode; a carrier-server account's name is taken as it is.
        cfg.SIP_authUsername = carrierServer ? "alice" : "lcs:alice";
        cfg.SIP_authPassword = "secret";
        core.setCfg(cfg);
        handler = UniRef<EndpointHandlerSIP>::adopt(new EndpointHandlerSIP(
            &core, &lines, nullptr, &timers, [](int low, int) { return low; }));
    }
    ~RecoveringSide() { handler->uninit(); }

    // Whether the endpoint's registration client is in LCS mode, its Contact
    // asking the proxy to replace it (1), or neither (0); -1 without one.
    int registrationInLcsMode() const {
        const auto sip = std::dynamic_pointer_cast<TlcEndpointSIP>(handler->getEndpoint());
        if (!sip || sip->getRegClientCount() == 0) return -1;
        const UniRef<SIPRegistrationClient> client = sip->getRegClient(0);
        if (!client) return -1;
        if (client->isLcsMode() && client->isProxyReplace()) return 1;
        return !client->isLcsMode() && !client->isProxyReplace() ? 0 : -1;
    }

    // The core's event thread: one posted event handled as the core does.
    // The event as "<kind> '<parameter>'", or "none".
    std::string handleEvent(int timeoutMs = kRegisterWaitMs) {
        const auto [kind, parameter] = core.takeEvent(timeoutMs);
        if (kind == 0) return "none";
        if (kind == EndpointRecovery::CORE_EVENT_INIT_ENDPOINT) {
            handler->uninit();
            if (parameter.empty() && core.carrierServer) core.performProvisioning(false, false);
            // A tunnel the test does not have: the attempt is only noted.
            if (parameter != "needTunnel") handler->init();
        } else if (kind == EndpointRecovery::CORE_EVENT_REINIT_ENDPOINT) {
            handler->uninit();
            handler->recovery().startReinitialization(1000);
        } else if (kind == EndpointRecovery::CORE_EVENT_INIT_AFTER_RANDOM_DELAY) {
            handler->uninit();
            handler->recovery().startRandomReinitialization();
        }
        return std::to_string(kind) + " '" + parameter + "'";
    }
    bool waitForReport(const std::string& prefix) {
        return test_wait::waitFor([&] { return core.trace.count(prefix) > 0; }, kRegisterWaitMs);
    }
    int registrarPort() const { return handler->getConfiguration().registrarPort; }

    CfgParams cfg;
    RecoveringCore core;
    call_handler_fakes::Trace callTrace;
    call_handler_fakes::FakeCallCore calls{callTrace};
    LinesManager lines{&calls, 1};
    ManualClock clock;
    ManualRetryTimers timers{clock};
    UniRef<EndpointHandlerSIP> handler;
};

class EndpointRecoveryKamailio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!KamailioServer::available()) return;
        const int portA = loopback_test::freeLoopbackPort();
        const int portB = loopback_test::freeLoopbackPort();
        first_ = std::make_unique<KamailioServer>(settingsFor(portA, portB));
        second_ = std::make_unique<KamailioServer>(settingsFor(portB, portA));
        started_ = first_->start() && second_->start();
    }
    static void TearDownTestSuite() {
        first_.reset();
        second_.reset();
    }
    void SetUp() override {
        if (!KamailioServer::available()) {
            GTEST_SKIP() << "kamailio is not installed";
        }
        ASSERT_TRUE(started_) << first_->log() << second_->log();
        // A test that stopped it left it so.
        if (!first_->running()) {
            ASSERT_TRUE(first_->start()) << first_->log();
        }
        ASSERT_TRUE(first_->setRegisterAnswer(Answer::NORMAL));
        ASSERT_TRUE(second_->setRegisterAnswer(Answer::NORMAL));
    }

    // Registers alice; moves her to the other registrar when asked to.
    static KamailioServer::Settings settingsFor(int port, int other) {
        KamailioServer::Settings settings;
        settings.port = port;
        settings.users = {{"alice", "127.0.0.1", "secret"}};
        settings.switchableAnswers = true;
        settings.movedContact = "<sip:alice@127.0.0.1:" + portText(other) + ";transport=tcp>";
        return settings;
    }
    static int port(const KamailioServer& server) { return server.settings().port; }

    static std::unique_ptr<KamailioServer> first_;
    static std::unique_ptr<KamailioServer> second_;
    static bool started_;
};

std::unique_ptr<KamailioServer> EndpointRecoveryKamailio::first_;
std::unique_ptr<KamailioServer> EndpointRecoveryKamailio::second_;
bool EndpointRecoveryKamailio::started_ = false;

// A registrar that answers our REGISTER with 302 and a Contact elsewhere,
// without the carrier server's announcement, is not followed; the failure
// is a final one with a retry.
TEST_F(EndpointRecoveryKamailio, UnannouncedRedirectIsIgnoredAndRetried) {
    ASSERT_TRUE(first_->setRegisterAnswer(Answer::MOVED, "Moved Temporarily"));
    const int elsewhere = port(*second_);

    LogCapture log({"libquenbitsip.SIPManager", "EndpointHandlerSIP"}, UniLogger::LEVEL_INFO);
    EndpointSide alice("alice");
    CfgParams& cfg = alice.calls.cfg;
    cfg.SIP_useRegistrar = true;
    cfg.SIP_registrar = "127.0.0.1";
    cfg.SIP_customportRegistrar = UniStr(portText(port(*first_)).c_str());
    cfg.SIP_authUsername = "alice";
    cfg.SIP_authPassword = "secret";
    ASSERT_TRUE(alice.handler->init());
    ASSERT_TRUE(waitForPrefix(alice.trace, "reg 5 0 1", kRegisterWaitMs))
        << joined(alice.trace) << log.text() << first_->log();
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return log.has("Asked to redirect registration to: 127.0.0.1:"); }, kRegisterWaitMs))
        << log.text();
    EXPECT_EQ(log.count("Asked to redirect registration to: 127.0.0.1:" + portText(elsewhere)), 1);
    // Not announced: neither followed nor a loop nor a bad target.
    EXPECT_FALSE(alice.handler->recovery().isRedirected());
    EXPECT_EQ(log.count("Redirection loop"), 0);
    EXPECT_EQ(log.count("Invalid redirectHost"), 0);
    EXPECT_EQ(countPrefix(alice.trace, "postCoreEvent"), 0) << joined(alice.trace);
    // The failure counts: the first retry is scheduled in [5000, 10000] ms.
    EXPECT_EQ(alice.handler->recovery().getFinalFailureCount(), 1);
    EXPECT_TRUE(alice.handler->recovery().isRetryTimerRunning());
    EXPECT_GE(alice.handler->recovery().getRetryPeriod(), 5000);
    EXPECT_LE(alice.handler->recovery().getRetryPeriod(), 10000);
    EXPECT_EQ(alice.trace.lines().front(), "reg 2 0 1 ''");
    ASSERT_TRUE(alice.handler->uninit());
    EXPECT_FALSE(alice.handler->recovery().isRetryTimerRunning());
}

// Carrier-server mode. The first registrar announces a redirect to the
// second: followed after an exchange toward the redirect server, and the
// next configuration registers there. The second redirects back, announced
// too: a loop, ignored, and the endpoint still recovers later. Registered
// there, a connection reset reinitialises the endpoint one second later,
// back at the configured registrar, and a shut-down after a random delay;
// an unreachable registrar asks for the tunnel.
TEST_F(EndpointRecoveryKamailio, CarrierRedirectLoopResetAndTunnel) {
    ASSERT_TRUE(first_->setRegisterAnswer(Answer::MOVED, "#TCS_REDIRECT# to the second"));
    ASSERT_TRUE(second_->setRegisterAnswer(Answer::MOVED, "#TCS_REDIRECT# back to the first"));
    LogCapture log({"EndpointHandlerSIP"}, UniLogger::LEVEL_INFO);
    RecoveringSide alice(true, port(*first_));
    ASSERT_TRUE(alice.handler->recovery().hasReinitializationTimer());

    ASSERT_TRUE(alice.handler->init());
    EXPECT_EQ(alice.handleEvent(), "1 'alreadyProvisioned'")
        << alice.core.trace.dump() << log.text() << first_->log();
    EXPECT_TRUE(alice.handler->recovery().isRedirected());
    EXPECT_EQ(alice.core.trace.count("exchange redirect"), 1);
    EXPECT_EQ(log.count("Redirect TCS server cannot be contacted"), 0);
    // The announced redirect's failure is no registration failure.
    EXPECT_EQ(alice.core.trace.count("reg 5"), 0) << alice.core.trace.dump();
    EXPECT_EQ(alice.registrarPort(), port(*second_));
    EXPECT_EQ(log.count("TCS redirect server \"127.0.0.1:" + portText(port(*second_)) + "\""), 1);
    // The endpoint registering there keeps to it and carries the token.
    {
        const auto sip = std::dynamic_pointer_cast<TlcEndpointSIP>(alice.handler->getEndpoint());
        ASSERT_TRUE(sip);
        EXPECT_TRUE(sip->getKeepRegistrar());
        EXPECT_EQ(std::string(sip->getToken().c_str()), "tcs-token");
    }

    // The second registrar's redirect back: a loop.
    ASSERT_TRUE(
        test_wait::waitFor([&] { return log.has("Redirection loop detected."); }, kRegisterWaitMs))
        << log.text() << second_->log();
    EXPECT_EQ(log.count("Redirection loop detected. Ignoring this registration redirection.",
                        UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(alice.handleEvent(300), "none");
    EXPECT_EQ(alice.core.trace.count("exchange"), 1);
    EXPECT_FALSE(alice.handler->recovery().isRedirectDetected());

    // Registered with the second registrar.
    ASSERT_TRUE(second_->setRegisterAnswer(Answer::NORMAL));
    alice.handler->forceRegistration();
    ASSERT_TRUE(alice.waitForReport("reg 3 0 1")) << alice.core.trace.dump();
    EXPECT_EQ(alice.handler->getSuccessfulRegistrations(), 1u);
    EXPECT_EQ(alice.registrationInLcsMode(), 0);

    // Its connection reset: reinitialisation in 1000 ms, after an exchange
    // with the configured servers, back at the first registrar.
    ASSERT_TRUE(second_->setRegisterAnswer(Answer::UNAVAILABLE, "#TCS_CONNECTION_RESET# gone"));
    alice.handler->forceRegistration();
    EXPECT_EQ(alice.handleEvent(), "13 ''") << alice.core.trace.dump() << log.text();
    EXPECT_TRUE(alice.handler->recovery().isReinitializationTimerRunning());
    EXPECT_EQ(alice.handler->recovery().getReinitializationPeriod(), 1000);
    ASSERT_TRUE(first_->setRegisterAnswer(Answer::NORMAL));
    alice.timers.advance(999);
    EXPECT_TRUE(alice.core.noEventPending());
    alice.timers.advance(1);
    EXPECT_EQ(alice.handleEvent(), "1 ''");
    EXPECT_FALSE(alice.handler->recovery().isRedirected());
    EXPECT_EQ(alice.registrarPort(), port(*first_));
    ASSERT_TRUE(test_wait::waitFor([&] { return alice.core.trace.count("reg 3 0 1") == 2; },
                                   kRegisterWaitMs))
        << alice.core.trace.dump();
    // The reinitialisation's exchange and the core's before init.
    EXPECT_EQ(alice.core.trace.count("exchange configured"), 2);

    // The carrier server shuts down while there is no call: a random
    // reinitialisation (the draw is the lower bound, 50 ms).
    ASSERT_TRUE(first_->setRegisterAnswer(Answer::UNAVAILABLE, "#TCS_SERVER_SHUTDOWN# bye"));
    alice.handler->forceRegistration();
    EXPECT_EQ(alice.handleEvent(), "11 ''") << alice.core.trace.dump();
    EXPECT_EQ(alice.handler->recovery().getReinitializationPeriod(), 50);
    ASSERT_TRUE(first_->setRegisterAnswer(Answer::NORMAL));
    alice.timers.advance(50);
    EXPECT_EQ(alice.handleEvent(), "1 ''");
    ASSERT_TRUE(test_wait::waitFor([&] { return alice.core.trace.count("reg 3 0 1") == 3; },
                                   kRegisterWaitMs))
        << alice.core.trace.dump();
    EXPECT_EQ(alice.core.trace.count("exchange configured"), 4);

    // The configured registrar cannot be reached over TCP: one attempt
    // through the tunnel.
    alice.handler->uninit();
    CfgParams closed = alice.cfg;
    closed.SIP_customportRegistrar = UniStr(portText(loopback_test::freeLoopbackPort()).c_str());
    alice.core.setCfg(closed);
    ASSERT_TRUE(alice.handler->init());
    EXPECT_EQ(alice.handleEvent(), "1 'needTunnel'") << alice.core.trace.dump();
    EXPECT_EQ(alice.handler->recovery().getFinalFailureCount(), 0);
    EXPECT_FALSE(alice.handler->recovery().isRetryTimerRunning());
}

// Standalone mode: 503 answers, then a stopped registrar, each a final
// failure whose retry waits 5000, 20000, then 45000 ms (the draws are the
// lower bounds); each retry initialises the endpoint again. With the
// registrar back the next retry registers, and the retries stop. A call
// the registrar refuses as not registered asks for the recovery.
TEST_F(EndpointRecoveryKamailio, RetriesWithBackOffUntilTheRegistrarIsBack) {
    ASSERT_TRUE(first_->setRegisterAnswer(Answer::UNAVAILABLE, "Service Unavailable"));
    LogCapture log({"EndpointHandlerSIP"}, UniLogger::LEVEL_INFO);
    RecoveringSide alice(false, port(*first_));
    EndpointRecovery& recovery = alice.handler->recovery();
    EXPECT_FALSE(recovery.hasReinitializationTimer());

    ASSERT_TRUE(alice.handler->init());
    ASSERT_TRUE(alice.waitForReport("reg 5 0 1")) << alice.core.trace.dump() << log.text();
    EXPECT_EQ(recovery.getFinalFailureCount(), 1);
    EXPECT_EQ(recovery.getRetryPeriod(), 5000);
    EXPECT_TRUE(alice.timers.isRunning(kRetryTimer));
    EXPECT_EQ(log.count("Final registration failure #1. Will retry in RAND [ 5000, 10000] = 5000"),
              1)
        << log.text();

    alice.timers.advance(4999);
    EXPECT_TRUE(alice.core.noEventPending());
    alice.timers.advance(1);
    EXPECT_EQ(alice.handleEvent(), "1 ''");
    ASSERT_TRUE(test_wait::waitFor([&] { return alice.core.trace.count("reg 5 0 1") == 2; },
                                   kRegisterWaitMs))
        << alice.core.trace.dump();
    EXPECT_EQ(recovery.getFinalFailureCount(), 2);
    EXPECT_EQ(recovery.getRetryPeriod(), 20000);

    // The registrar stops: our connection is refused.
    first_->stop();
    alice.timers.advance(20000);
    EXPECT_EQ(alice.handleEvent(), "1 ''");
    ASSERT_TRUE(test_wait::waitFor([&] { return alice.core.trace.count("reg 5 0 1") == 3; },
                                   kRegisterWaitMs))
        << alice.core.trace.dump();
    EXPECT_EQ(recovery.getFinalFailureCount(), 3);
    EXPECT_EQ(recovery.getRetryPeriod(), 45000);
    EXPECT_EQ(alice.core.trace.count("reg 5 0 1 '#TCP_CONNECT_FAILURE# [Code: -100]'"), 1)
        << alice.core.trace.dump();

    // Back: the next retry registers and stops the retries.
    ASSERT_TRUE(first_->start()) << first_->log();
    alice.timers.advance(45000);
    EXPECT_EQ(alice.handleEvent(), "1 ''");
    ASSERT_TRUE(alice.waitForReport("reg 3 0 1")) << alice.core.trace.dump() << first_->log();
    EXPECT_EQ(alice.registrationInLcsMode(), 1);
    EXPECT_EQ(recovery.getFinalFailureCount(), 0);
    EXPECT_FALSE(recovery.isRetryTimerRunning());
    EXPECT_EQ(log.count("Stopping auto-registration timer: status is REGISTERED."), 1);
    // Standalone: no exchange ever.
    EXPECT_EQ(alice.core.trace.count("exchange"), 0);
    EXPECT_TRUE(alice.core.noEventPending());

    // The registrar refuses a call, saying the account is not registered:
    // the core is asked to recover the registration, and the call ends as
    // "not registered" (detail 21).
    ASSERT_TRUE(first_->setRefusalReason("#TCS_NOTREG# unknown here"));
    const UniStr dial(("sip:bob@127.0.0.1:" + portText(port(*first_)) + ";transport=tcp").c_str());
    ASSERT_EQ(alice.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr()),
              EndpointDialString::RESULT_READY);
    EXPECT_EQ(alice.handleEvent(), "7 ''") << alice.core.trace.dump() << first_->log();
    EXPECT_TRUE(alice.callTrace.waitFor("event 7 detail 21 line 0 text ''"))
        << alice.callTrace.dump();
    ASSERT_TRUE(first_->setRefusalReason("Not Here"));
}

}  // namespace
