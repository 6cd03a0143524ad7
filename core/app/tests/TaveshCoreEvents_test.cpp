/*
 * Drives the core's event actions one event at a time and checks what each event kind does to the
 * SIP endpoint, the provisioning exchange, the cluster probe and the log. The fixture passes an
 * event straight to the dispatcher on the test's own thread, so its direct effects can be checked
 * when the call returns. Two recorders catch the results: the events host notes the core services
 * it is asked for, and the endpoint core notes what real SIP handlers post, ask and count as
 * stops. Both read one shared configuration, which tests change between events to switch
 * carrier-server mode or SIP itself. Delayed restarts run on a manual clock and come out as posted
 * events, which are recorded but not delivered.
 */
#include "app/core/TaveshCoreEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/core/CoreEndpoints.h"
#include "app/core/CoreEventsHost.h"
#include "app/core/CoreSipEndpointFactory.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/host/CallCore.h"
#include "calls/host/EndpointCore.h"
#include "calls/line/LinesManager.h"
#include "services/host/CoreResult.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ManualRetryTimers.h"
#include "testsupport/WaitFor.h"

namespace {

// The lines' side of the calls: nothing happens on them here.
class QuietCallCore : public CallCore {
public:
    void notifyCallEvent(int, TlcCall*, int, int, const UniStr&) override {}
    void onCallEvent(int, int, int) override {}
    void onCallHoldChanged(int, bool) override {}
    void onCallTransferRequest(int, TlcCall*, const UniStr&, const UniStr&) override {}
    void onCallRedirectRequest(int, const UniStr&, const TlcAliasList&) override {}
    void setLineAudioConnected(int, bool) override {}
    CfgParams getCfgParams() const override { return CfgParams(); }
    bool isPellamorMode() const override { return false; }
    DataStoreHost* getDataStoreHost() override { return nullptr; }
    CallsLog* getCallsLog() override { return nullptr; }
    MillisecondClock* getClock() override { return &clock; }
    UniDate getLocalTime() override { return UniDate(); }
    // Counts up before returning, so the first call handler gets number 1 and no two share one.
    int nextCallHandlerNumber() override { return ++numbers; }
    ManualClock clock;
    int numbers = 0;
};

// Every exchange of the recovery's re-initialisation succeeds.
class AcceptingProvisioning : public EndpointProvisioning {
public:
    int performProvisioning(bool, bool) override { return RESULT_OK; }
    void setRedirectServer(const UniStr&, int) override {}
    UniStr getRedirectServerHost() const override { return UniStr(); }
    int getRedirectServerPort() const override { return 0; }
    UniStr getCurrentCarrierServer() const override { return UniStr(); }
    void guessLocalAddress() override {}
    UniStr getErrorReasonCode() const override { return UniStr(); }
    void notifyCredentialsNotValid() override {}
    void notifyServerConnectionFailure() override {}
};

// The endpoint handlers' core: a loopback account without a registrar; what
// the handlers post and ask is recorded.
class RecordingEndpointCore : public EndpointCore {
public:
    RecordingEndpointCore() {
        // Binds the account to loopback on ports found free at construction. The RTP range takes
        // in both ends: a base of 40000 gives 40000 to 40015, the 16 ports asked for.
        cfg.IPlocal = "127.0.0.1";
        cfg.SIP_localport = UniStr(std::to_string(loopback_test::freeLoopbackPort()).c_str());
        const int rtp = loopback_test::freeLoopbackPorts(16);
        cfg.RTPportLow = UniStr(std::to_string(rtp).c_str());
        cfg.RTPportHigh = UniStr(std::to_string(rtp + 15).c_str());
        cfg.SIP_alias = "alice";
        cfg.SIP_useTCP = false;
        cfg.SIP_useTLS = false;
    }
    // Counts stops only; the other registration events are ignored. Tests compare the count before
    // and after an event to tell whether the handler was stopped.
    void onChangeRegStatus(int event, int, int, const DSocketAddr*, const UniStr&) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (event == RegistrationStatus::EVENT_UNINIT) ++uninits;
    }
    // Joins kind and parameter with one space, so kind 1 with an empty parameter is stored as "1
    // ", trailing space included.
    void postCoreEvent(int kind, const UniStr& parameter) override {
        std::lock_guard<std::mutex> guard(mutex);
        posted.push_back(std::to_string(kind) + " " + parameter.c_str());
    }
    // Notes that the question was asked and returns without answering. The request then stays open
    // until a test sends the credentials event.
    void requestCredentials(CredentialsRequester*, const UniStr& realm, const UniStr&,
                            const UniStr&) override {
        asked.store(true);
        (void)realm;
    }
    // Returns a copy of the current settings, so a field a test changes is seen from the next call
    // on, not in copies already handed out.
    CfgParams getCfgParams() const override { return cfg; }
    bool isPellamorMode() const override { return false; }
    bool isCarrierServerMode() const override { return carrier; }
    int getNumLines() const override { return 1; }
    UniStr getVersion() const override { return UniStr("9.15.375"); }
    EndpointProvisioning* getProvisioning() override { return &provisioning; }

    // Empties the list under the same lock that reads it, so each posted event is reported once.
    // Tests also call it just to discard earlier posts before a check.
    std::vector<std::string> takePosted() {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(posted, {});
    }
    int uninitCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return uninits;
    }

    CfgParams cfg;
    bool carrier = false;
    AcceptingProvisioning provisioning;
    // Atomic because the thread making the credentials request causes it to be set while the test
    // thread polls it.
    std::atomic<bool> asked{false};
    std::mutex mutex;
    std::vector<std::string> posted;
    int uninits = 0;
};

// The rest of the core as the event actions see it: real SIP endpoint
// handlers over real lines, the provisioning exchange and the application's
// reports recorded.
class FakeEventsHost : public CoreEventsHost {
public:
    // The line manager gets a pointer to the call core, so the call core has to stay declared
    // before it: members are built in that order and destroyed in reverse.
    explicit FakeEventsHost(RecordingEndpointCore& endpointCore)
        : endpointCore_(endpointCore), lines_(&calls_, 1) {}

    CfgParams getCfgParams() override { return endpointCore_.cfg; }
    bool isShuttingDown() const override { return shuttingDown; }
    bool isCarrierServerMode() const override { return endpointCore_.carrier; }
    // Records whether the tunnel was asked for, then returns the result the test has set
    // beforehand. No exchange takes place.
    uint64_t performProvisioning(bool needTunnel) override {
        told.push_back(needTunnel ? "provision tunnel" : "provision");
        return provisioningResult;
    }
    void reportCredentialsNotValid() override { told.push_back("credentialNotValid"); }
    void reportServerConnectionFailure() override { told.push_back("serverConnectionFailure"); }
    // The leading :: is needed, since this method has the same name as the free function and would
    // otherwise hide it. The seams are passed at this moment, so a test has to set them before the
    // event that makes the handler.
    UniRef<EndpointHandlerSIP> makeSipEndpointHandler() override {
        told.push_back("make");
        return ::makeSipEndpointHandler(endpointCore_, lines_, seams);
    }
    bool refreshCarrierToken() override {
        told.push_back("token");
        return true;
    }
    void releaseFinishedNotificationPlayers() override { told.push_back("players"); }
    void createClusterProbe() override { told.push_back("probe created"); }
    void deleteClusterProbe() override { told.push_back("probe deleted"); }

    bool shuttingDown = false;
    uint64_t provisioningResult = 0;
    CoreEndpointSeams seams;
    // The requests made of the host, in call order. Tests compare the whole list, so an extra or
    // misplaced request fails as surely as a missing one.
    std::vector<std::string> told;

private:
    RecordingEndpointCore& endpointCore_;
    QuietCallCore calls_;
    LinesManager lines_;
};

// Holds one set of endpoints and the dispatcher under test, with no handler at the start; a test
// gets one by sending kind 1.
class CoreEventsTest : public ::testing::Test {
protected:
    CoreEventsTest()
        : host(endpointCore), events(host, endpoints, UniLogger::getLogger("TaveshCore")) {
        // Filling the seams after the dispatcher is built is early enough, because a handler is
        // made only when an event asks for one.
        host.seams.clock = &clock;
        host.seams.timers = &timers;
    }
    ~CoreEventsTest() override {
        // Takes the handler out and stops it while the clock, timers and cores it was made with
        // still exist; the members are destroyed only after this body.
        if (const UniRef<EndpointHandler> sip = endpoints.takeSip()) sip->uninit();
    }

    // Builds one event and runs it to the end on the calling thread. The last three arguments
    // matter to the credentials kind; with the defaults the event names no handler and carries
    // empty credentials.
    void handle(int kind, const char* params = "", EndpointHandler* credentialsFor = nullptr,
                const char* user = "", const char* password = "") {
        auto event = UniRef<TaveshCoreEv>::adopt(
            new TaveshCoreEv(nullptr, &descriptor, kind, UniStr(params)));
        event->endpointHandler = credentialsFor;
        event->username = user;
        event->password = password;
        events.onCoreEvent(*event);
    }
    // Null has two meanings here: there is no handler, or there is one whose endpoint is stopped.
    // Tests that need to tell them apart also look at endpoints.getSip().
    std::shared_ptr<TlcEndpoint> endpoint() {
        const UniRef<EndpointHandler> sip = endpoints.getSip();
        return sip ? sip->getEndpoint() : nullptr;
    }

    // The order of these members matters: the timers are built on the clock, the host on the
    // endpoint core, and the dispatcher on the host and the endpoints.
    ManualClock clock;
    ManualRetryTimers timers{clock};
    RecordingEndpointCore endpointCore;
    FakeEventsHost host;
    CoreEndpoints endpoints;
    TaveshCoreEvDesc descriptor;
    TaveshCoreEvents events;
};

// ---- the kind table --------------------------------------------------------------------------

TEST(CoreEventKinds, NamesAndKindsFollowTheTable) {
    // The index is the kind. Kinds 0, 9, 10 and 16 have no name and read "?"; 16 is the first
    // number past the last named kind, 15.
    const char* names[] = {"?",
                           "init_endpoint_sip",
                           "init_endpoint_emu",
                           "init_realtunnelclient",
                           "uninit_endpoint_sip",
                           "uninit_endpoint_emu",
                           "uninit_realtunnelclient",
                           "tcs_recover_registration",
                           "notification_stopped",
                           "?",
                           "?",
                           "init_endpoint_sip_after_random_delay",
                           "set_endpoint_username_and_password",
                           "reinit_endpoint_sip",
                           "init_clusterprobe_dns",
                           "uninit_clusterprobe_dns",
                           "?"};
    for (int kind = 0; kind <= 16; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_STREQ(TaveshCore::getCoreEventName(kind), names[kind]);
        // The way back is checked for named kinds only. "?" stands for several kinds and looks up
        // as 0, so kind 9 could not return to itself.
        if (std::strcmp(names[kind], "?") != 0) {
            EXPECT_EQ(TaveshCore::getCoreEventKind(names[kind]), kind);
        }
    }
    EXPECT_STREQ(TaveshCore::getCoreEventName(-1), "?");
    EXPECT_EQ(TaveshCore::getCoreEventKind("INIT_ENDPOINT_SIP"), 0);  // case-sensitive
    EXPECT_EQ(TaveshCore::getCoreEventKind("?"), 0);
    EXPECT_EQ(TaveshCore::getCoreEventKind(""), 0);
    EXPECT_EQ(TaveshCore::getCoreEventKind(nullptr), 0);

    TaveshCoreEvDesc descriptor;
    // The same id in hexadecimal and in decimal: 0x36C47852 is 918845522.
    EXPECT_EQ(descriptor.getId(), 0x36C47852u);
    EXPECT_EQ(descriptor.getId(), 918845522u);
    EXPECT_STREQ(descriptor.getName(), "TaveshCoreEvent");
    EXPECT_EQ(descriptor.getParamCount(), 0);
}

// ---- kind 1 ----------------------------------------------------------------------------------

// The first kind 1 makes and starts the handler; the next ones stop and
// start the same handler, provisioning first in carrier-server mode unless
// the poster already did ("alreadyProvisioned", in any case), through the
// tunnel when asked ("needTunnel", in any case).
TEST_F(CoreEventsTest, InitEndpointSipMakesThenRestartsWithProvisioningByParameter) {
    handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
    EXPECT_EQ(host.told, std::vector<std::string>{"make"});
    // Keeping this reference holds the first handler alive, so the pointer comparison in the loop
    // can't be fooled by a new handler at a reused address.
    const UniRef<EndpointHandler> first = endpoints.getSip();
    ASSERT_TRUE(first);
    ASSERT_NE(endpoint(), nullptr);

    const struct {
        bool carrier;
        const char* params;
        std::vector<std::string> told;
    } cases[] = {
        {false, "", {}},  // standalone: restart without provisioning
        {false, "needTunnel", {}},
        {true, "", {"provision"}},
        {true, "ALREADYPROVISIONED", {}},
        {true, "alreadyprovisioned", {}},
        {true, "needtunnel", {"provision tunnel"}},
        {true, "NEEDTUNNEL", {"provision tunnel"}},
        {true, "something", {"provision"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.params) + (c.carrier ? " carrier" : " standalone"));
        endpointCore.carrier = c.carrier;
        host.told.clear();
        const int uninits = endpointCore.uninitCount();
        // Held across the restart on purpose: while this pointer keeps the old endpoint alive, the
        // new one can't be placed at the same address, so the comparison below does tell them
        // apart.
        const std::shared_ptr<TlcEndpoint> before = endpoint();
        handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, c.params);
        EXPECT_EQ(host.told, c.told);
        EXPECT_EQ(endpoints.getSip().get(), first.get());  // the same handler
        // One more stop, together with no "make" in the list, shows a restart of the existing
        // handler and not a replacement.
        EXPECT_EQ(endpointCore.uninitCount(), uninits + 1);
        const std::shared_ptr<TlcEndpoint> after = endpoint();
        EXPECT_NE(after, nullptr);
        EXPECT_NE(after, before);  // stopped and started again
    }
}

// Only the two named results of the exchange reach the application; the
// handler starts again whatever the exchange gave.
TEST_F(CoreEventsTest, ProvisioningFailuresOfKindOneReachTheApplication) {
    // The handler is made before carrier-server mode is switched on, so every row below goes
    // through the restart path.
    handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
    endpointCore.carrier = true;
    const struct {
        uint64_t result;
        const char* report;  // null: none
    } cases[] = {
        {0, nullptr},
        {CoreResult::ERR_PROV_AUTH_REQUIRED, "credentialNotValid"},
        {CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY, "serverConnectionFailure"},
        {CoreResult::ERR_PROV_UNSUPPORTED, nullptr},
        {CoreResult::ERR_PROV_AUTH_REQUIRED | CoreResult::ERR_PROV_UNSUPPORTED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        host.told.clear();
        host.provisioningResult = c.result;
        handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
        // The exchange comes first and its report second, and the list comparison checks that
        // order too.
        std::vector<std::string> expected = {"provision"};
        if (c.report != nullptr) expected.push_back(c.report);
        EXPECT_EQ(host.told, expected);
        EXPECT_NE(endpoint(), nullptr);
    }
}

// Without "curUseSIP" (or "enableSIP") kind 1 does nothing at all, not even
// a stop.
TEST_F(CoreEventsTest, InitEndpointSipWithoutSipDoesNothing) {
    handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
    const std::shared_ptr<TlcEndpoint> running = endpoint();
    ASSERT_NE(running, nullptr);
    // Each pass turns off just one of the two settings: first enableSIP is false with UseSIP true,
    // then the reverse. Either one alone has to be enough to make kind 1 do nothing.
    for (bool enableSIP : {false, true}) {
        endpointCore.cfg.enableSIP = enableSIP;
        endpointCore.cfg.UseSIP = !enableSIP;
        host.told.clear();
        const int uninits = endpointCore.uninitCount();
        handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
        EXPECT_TRUE(host.told.empty());
        EXPECT_EQ(endpointCore.uninitCount(), uninits);
        // The same endpoint object, not just some endpoint: an unnoticed restart would have put
        // another in its place.
        EXPECT_EQ(endpoint(), running);
    }
}

// Once the shut-down has begun, kind 1 makes no handler (before, the
// missing handler made it take the create path and start a new one the
// shut-down had already passed), and no kind stops or restarts the one
// that exists: the shut-down does.
TEST_F(CoreEventsTest, NothingStartsOrStopsTheEndpointOnceShuttingDown) {
    host.shuttingDown = true;
    for (int kind : {TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, TaveshCoreEv::KIND_INIT_ENDPOINT_EMU})
        handle(kind);
    EXPECT_TRUE(host.told.empty());
    EXPECT_FALSE(endpoints.getSip());

    // The flag is lowered just long enough to get a running handler, as kind 1 would make none
    // while it is up.
    host.shuttingDown = false;
    handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
    const std::shared_ptr<TlcEndpoint> running = endpoint();
    ASSERT_NE(running, nullptr);
    host.shuttingDown = true;
    // In carrier-server mode a kind 1 that got past the shut-down check would also leave
    // "provision" in the list, so the empty list below says more.
    endpointCore.carrier = true;
    host.told.clear();
    const int uninits = endpointCore.uninitCount();
    for (int kind : {TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP,
                     TaveshCoreEv::KIND_TCS_RECOVER_REGISTRATION,
                     TaveshCoreEv::KIND_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY,
                     TaveshCoreEv::KIND_REINIT_ENDPOINT_SIP})
        handle(kind);
    EXPECT_TRUE(host.told.empty());
    EXPECT_EQ(endpointCore.uninitCount(), uninits);
    EXPECT_EQ(endpoint(), running);
    // Longer than both the fixed 1000 ms delay and the 5000 ms upper end of the random one, so a
    // restart timer armed by mistake would have fired and posted its event by now.
    timers.advance(6000);
    EXPECT_TRUE(endpointCore.takePosted().empty());
}

// ---- the other kinds -------------------------------------------------------------------------

// The emulated endpoint is not built: its kinds only log; the tunnel kinds
// and numbers outside the table do nothing; the others reach their part.
TEST_F(CoreEventsTest, TheOtherKindsReachTheirPart) {
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    const struct {
        int kind;
        std::vector<std::string> told;
    } cases[] = {
        {TaveshCoreEv::KIND_INIT_ENDPOINT_EMU, {}},
        {TaveshCoreEv::KIND_UNINIT_ENDPOINT_EMU, {}},
        {TaveshCoreEv::KIND_INIT_REALTUNNELCLIENT, {}},
        {TaveshCoreEv::KIND_UNINIT_REALTUNNELCLIENT, {}},
        {TaveshCoreEv::KIND_NOTIFICATION_STOPPED, {"players"}},
        {TaveshCoreEv::KIND_INIT_CLUSTERPROBE_DNS, {"probe created"}},
        {TaveshCoreEv::KIND_UNINIT_CLUSTERPROBE_DNS, {"probe deleted"}},
        {TaveshCoreEv::KIND_TCS_RECOVER_REGISTRATION, {}},  // no handler yet
        {TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP, {}},
        {0, {}},
        {9, {}},
        {16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        host.told.clear();
        const std::string line = "TAVESH CORE EVENT: \"" +
                                 std::string(TaveshCore::getCoreEventName(c.kind)) +
                                 "\" params: \"p\"";
        // Counts are compared as a difference because kinds 0, 9 and 16 all log the same text,
        // with "?" as the name. By the last row that line is already there twice.
        const int before = log.count(line);
        handle(c.kind, "p");
        EXPECT_EQ(host.told, c.told);
        EXPECT_EQ(log.count(line), before + 1);
    }
    // No row may have made a handler as a side effect, the recovery and stop kinds included.
    EXPECT_FALSE(endpoints.getSip());
    // One line for each of the two emulated endpoint kinds, start and stop.
    EXPECT_EQ(log.count("ignored: no emulated endpoint"), 2);

    // With a handler: kind 4 stops it, kind 7 recovers with a fresh token.
    handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
    ASSERT_NE(endpoint(), nullptr);
    host.told.clear();
    handle(TaveshCoreEv::KIND_TCS_RECOVER_REGISTRATION);
    // "token" alone: recovery asks for a fresh token but neither makes a new handler nor goes
    // through the host's provisioning.
    EXPECT_EQ(host.told, std::vector<std::string>{"token"});
    handle(TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP);
    EXPECT_EQ(endpoint(), nullptr);
    EXPECT_TRUE(endpoints.getSip());  // stopped, not released
}

// Kind 12 answers a waiting credentials request of the handler it names,
// "failed" declining it; an event for a handler the core no longer holds is
// dropped and the request keeps waiting. The password never reaches the log.
TEST_F(CoreEventsTest, CredentialsReachOnlyTheCurrentHandler) {
    // Captures both the dispatcher's and the handler's logger at debug level, since a password
    // could be written by either.
    LogCapture log({"TaveshCore", "EndpointHandlerSIP"}, UniLogger::LEVEL_DEBUG);
    handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
    const UniRef<EndpointHandler> sip = endpoints.getSip();
    ASSERT_TRUE(sip);
    // A second handler on its own core and lines, never put into the endpoints the dispatcher
    // uses. Its core and lines are declared first so that they outlive it.
    RecordingEndpointCore otherCore;
    QuietCallCore otherCalls;
    LinesManager otherLines(&otherCalls, 1);
    const UniRef<EndpointHandler> stale = makeSipEndpointHandler(otherCore, otherLines, {});

    const struct {
        const char* params;
        bool given;
        const char* realm;
    } cases[] = {{"", true, "example.com"}, {"failed", false, "example.org"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // Cleared for each round; otherwise the second round's wait would pass at once on the flag
        // left by the first.
        endpointCore.asked.store(false);
        std::atomic<bool> answered{false};
        bool result = false;
        UniStr user, password, domain;
        // The request blocks its caller until it is answered, so it needs a thread of its own
        // while the test thread sends the events.
        std::thread stack([&] {
            result = sip->onCredentialsRequest(UniStr(c.realm), user, password, domain);
            answered.store(true);
        });
        // The events must not be sent before the request is open, or they would meet no waiting
        // request and prove nothing.
        ASSERT_TRUE(test_wait::waitFor([&] { return endpointCore.asked.load(); }));
        handle(TaveshCoreEv::KIND_SET_ENDPOINT_USERNAME_AND_PASSWORD, c.params, stale.get(), "eve",
               "stale-secret");
        // The second wrong target: an event naming no handler at all is dropped like one naming a
        // foreign handler.
        handle(TaveshCoreEv::KIND_SET_ENDPOINT_USERNAME_AND_PASSWORD, c.params, nullptr, "eve",
               "stale-secret");
        // That nothing happens can't be waited for, so the other thread gets 50 ms in which a
        // wrongly accepted answer would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(answered.load());
        handle(TaveshCoreEv::KIND_SET_ENDPOINT_USERNAME_AND_PASSWORD, c.params, sip.get(), "bob",
               "s3cret-pw");
        // The result and the strings are plain variables written by the other thread. They may be
        // read only after the join.
        stack.join();
        EXPECT_EQ(result, c.given);
        if (c.given) {
            EXPECT_STREQ(user.c_str(), "bob");
        }
    }
    // Two dropped events in each of the two rounds.
    EXPECT_EQ(log.count("no longer holds"), 4);
    EXPECT_EQ(log.count("s3cret-pw"), 0);
    EXPECT_EQ(log.count("stale-secret"), 0);
}

// Kind 13 stops the endpoint and starts it again 1000 ms later, not before;
// kind 11 after a random 50 to 5000 ms, both ends included (carrier-server
// mode, where the re-initialisation timer exists).
TEST_F(CoreEventsTest, ReinitialisationWaitsItsDelayOnTheClock) {
    endpointCore.carrier = true;
    // Two generators with the same seed: one feeds the handler, the other predicts its draws. They
    // stay in step only while the handler draws once per kind 11 and not at all for kind 13.
    std::mt19937 draw(20261229);
    std::mt19937 expectedDraw(20261229);
    // Has to be set before the first kind 1, which passes the seams to the handler it makes.
    host.seams.random = [&draw](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(draw);
    };
    handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
    ASSERT_TRUE(endpoints.getSip());
    // Discards whatever the start itself posted, so the checks below see only what the timers
    // post.
    endpointCore.takePosted();

    // Checks a delay to the millisecond. For 1000 ms the clock moves 999 and nothing may be
    // posted; one more and exactly one kind 1 event with an empty parameter appears. That event is
    // only recorded, so the endpoint stays stopped and the next call begins with a stopped
    // handler.
    const auto waitsFor = [&](int kind, int delayMs) {
        SCOPED_TRACE(kind);
        handle(kind);
        EXPECT_EQ(endpoint(), nullptr);  // stopped at once
        timers.advance(static_cast<uint32_t>(delayMs - 1));
        EXPECT_TRUE(endpointCore.takePosted().empty());
        timers.advance(1);
        EXPECT_EQ(endpointCore.takePosted(), std::vector<std::string>{"1 "});
    };
    waitsFor(TaveshCoreEv::KIND_REINIT_ENDPOINT_SIP, TaveshCoreEvents::REINIT_DELAY_MS);
    for (int round = 0; round < 3; ++round) {
        // The same bounds and the same distribution as the handler's draw are needed to predict
        // its value.
        const int expected = std::uniform_int_distribution<int>(
            EndpointRecovery::REINIT_MIN_MS, EndpointRecovery::REINIT_MAX_MS)(expectedDraw);
        ASSERT_GE(expected, 50);
        ASSERT_LE(expected, 5000);
        waitsFor(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY, expected);
    }
    // Both ends of the range are drawn as they come.
    for (bool low : {true, false}) {
        endpointCore.takePosted();
        host.seams.random = [low](int a, int b) { return low ? a : b; };
        // The existing handler was made with the earlier random source. It is taken out and
        // stopped so that the next kind 1 makes a new one with the source just set.
        if (const UniRef<EndpointHandler> sip = endpoints.takeSip()) sip->uninit();
        handle(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP);
        // The source returns one of its two bounds, so the wait has to be exactly 50 or 5000 ms; a
        // range that left out either end would fail here.
        waitsFor(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY, low ? 50 : 5000);
    }
}

}  // namespace
