// Registration recovery on fakes: the carrier server's "#WORD#" events, the
// announced redirect and its loop, the tunnel fall-back, the growing random
// retries, the reinitialisation timer of carrier-server mode and the core
// events each path posts; timers on a manual clock, the random draw chosen
// by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "calls/endpoint/EndpointHandlerSIP.h"
#include "calls/endpoint/EndpointRecovery.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/host/EndpointCore.h"
#include "calls/line/LinesManager.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ManualRetryTimers.h"

namespace {

using RS = RegistrationStatus;
using ER = EndpointRecovery;

// One captured log line per text line. It is only streamed into expectation messages, which gtest
// evaluates when the expectation fails, so passing checks never build it.
std::string joinedLines(const CapturingLogger& log) {
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return text;
}

class FakeProvisioning : public EndpointProvisioning {
public:
    int performProvisioning(bool towardRedirectServer, bool throughTunnel) override {
        calls.push_back(std::string(towardRedirectServer ? "redirect" : "configured") +
                        (throughTunnel ? "+tunnel" : ""));
        // Runs after the call is recorded and before its result is taken, so a test can change the
        // recovery's state in the middle of an exchange. The check is needed because calling an
        // empty std::function throws.
        if (during) during();
        // Once the script has run out, exchanges succeed: with results = {9} the first exchange
        // returns 9 and a second one would return RESULT_OK.
        if (results.empty()) return RESULT_OK;
        const int result = results.front();
        results.pop_front();
        return result;
    }
    void setRedirectServer(const UniStr& host, int port) override {
        redirectHost = host.c_str();
        redirectPort = port;
    }
    UniStr getRedirectServerHost() const override { return UniStr(redirectHost.c_str()); }
    int getRedirectServerPort() const override { return redirectPort; }
    UniStr getCurrentCarrierServer() const override { return UniStr(currentServer.c_str()); }
    void guessLocalAddress() override { ++guesses; }
    UniStr getErrorReasonCode() const override { return UniStr(errorReason.c_str()); }
    void notifyCredentialsNotValid() override { notices.push_back("credentialNotValid"); }
    void notifyServerConnectionFailure() override { notices.push_back("serverConnectionFailure"); }

    std::deque<int> results;       // empty: success
    std::function<void()> during;  // runs inside each exchange
    std::vector<std::string> calls;
    std::string redirectHost;
    int redirectPort = 0;
    // Read after an exchange to learn where it ended. With this default, a redirect to
    // tcs2.example.com counts as having ended at the original server, which gives the "cannot be
    // contacted" warning.
    std::string currentServer = "tcs1.example.com";
    // Tells apart failures that share one result number: result 3 with
    // "HTTP_PROXY_INVALID_CREDENTIALS" leads to a notice, while result 3 with "TIMEOUT" leads to a
    // final failure with a retry.
    std::string errorReason;
    int guesses = 0;
    // Kept apart from the core's `told`, so a test can check that a notice came instead of a core
    // event. The order between the two lists is not recorded.
    std::vector<std::string> notices;
};

// Core events as "<kind> <parameter>", registration reports as "reg <event> <detail>".
class FakeCore : public EndpointCore {
public:
    void onChangeRegStatus(int event, int detail, int protocolCode, const DSocketAddr*,
                           const UniStr&) override {
        // The protocol code is appended as a third number and the verbose text is dropped: "reg 5
        // 0 1" is event 5, detail 0, protocol code 1.
        told.push_back("reg " + std::to_string(event) + " " + std::to_string(detail) + " " +
                       std::to_string(protocolCode));
        // Samples the retry timer at the moment of the report. Looking after the call has returned
        // could not show whether the retry was armed before or after the core was told.
        if (retryRunning) retryRunningWhenTold.push_back(retryRunning());
    }
    void postCoreEvent(int kind, const UniStr& parameter) override {
        // An empty parameter leaves the separating space in place, so "1 " means kind 1 without a
        // parameter and differs from "1 alreadyProvisioned".
        told.push_back(std::to_string(kind) + " " + parameter.c_str());
    }
    void requestCredentials(CredentialsRequester*, const UniStr&, const UniStr&,
                            const UniStr&) override {}
    CfgParams getCfgParams() const override { return CfgParams(); }
    bool isPellamorMode() const override { return false; }
    bool isCarrierServerMode() const override { return carrierServer; }
    int getNumLines() const override { return 1; }
    UniStr getVersion() const override { return UniStr("1.0.0"); }
    EndpointProvisioning* getProvisioning() override { return &provisioning; }

    bool carrierServer = true;
    FakeProvisioning provisioning;
    std::vector<std::string> told;
    std::function<bool()> retryRunning;  // asked as each report arrives
    std::vector<bool> retryRunningWhenTold;
};

// One recovery over the fakes. The random draw gives low + offset (clamped
// to high) and keeps the bounds it was asked for.
struct Rig {
    // The callbacks capture `this` and read the fields at each query, so a test may change
    // `calls`, `tunnel`, `status` or `offset` later and the recovery sees the new value. For the
    // same reason a Rig has to stay at the address where it was built.
    explicit Rig(bool carrierServer) {
        // Set before the recovery is constructed, because the mode decides whether it has a
        // reinitialisation timer at all.
        core.carrierServer = carrierServer;
        ER::Endpoint endpoint;
        endpoint.callCount = [this] { return calls; };
        endpoint.dropAllCalls = [this] { ++drops; };
        endpoint.tunnelMode = [this] { return tunnel; };
        endpoint.applicationStatus = [this] { return status; };
        // The constant 3 reappears in the retry log line as "num global successes 3".
        endpoint.successfulRegistrationsTotal = [] { return 3; };
        endpoint.lastVerboseMessage = [] { return UniStr("last"); };
        recovery = std::make_unique<ER>(&core, log.logger(), std::move(endpoint), &timers,
                                        [this](int low, int high) {
                                            // Recording the bounds lets a test check the range
                                            // that was asked for, and an empty list proves that
                                            // nothing was drawn. With bounds 50 and 5000, offset
                                            // 1184 gives 1234, while offset 6000 would be cut to
                                            // 5000.
                                            bounds.emplace_back(low, high);
                                            return low + offset < high ? low + offset : high;
                                        });
        // Installed last because the lambda dereferences `recovery`, which is null until the line
        // above has run.
        core.retryRunning = [this] { return recovery->isRetryTimerRunning(); };
    }
    void announceRedirect() {
        // The success count of 0 matters: after a registration has succeeded, the same word is not
        // taken as a redirect. The parse alone is enough to make the next redirect request count
        // as announced, so afterRegistrationChange() is not called here.
        recovery->parseRegistrationEvent(RS::STATE_UNREGISTERED, UniStr("#TCS_REDIRECT#"), true, 0);
    }

    // Declaration order matters. `timers` is built from `clock`, and `recovery` comes last so that
    // it is destroyed first, while the logger, timers and core it was given still exist.
    CapturingLogger log{"EndpointRecoveryTest"};
    ManualClock clock;
    ManualRetryTimers timers{clock};
    FakeCore core;
    int calls = 0;
    int drops = 0;
    bool tunnel = false;
    int status = RS::STATE_UNREGISTERED;
    int offset = 0;
    std::vector<std::pair<int, int>> bounds;
    std::unique_ptr<ER> recovery;
};

// ---- the "#WORD#" table --------------------------------------------------------------------

TEST(EndpointRecoveryWords, EachWordItsReasonLogAndEffect) {
    // One registration change and what it must lead to. `reason` is the value
    // parseRegistrationEvent() returns, the same numbering that onRegistrationFailure(),
    // onUnregistration() and onFinalRegistrationFailure() take: negative values end the
    // registration for good, 1 is a shut-down, 2 a reset, 3 an unreachable server and 0 nothing
    // special.
    struct Case {
        bool carrier;
        const char* text;
        int state;
        unsigned successes;
        int reason;
        const char* log;  // "" none expected
        bool redirectDetected;
        bool retryRunning;  // the retry armed before the change still runs
        int drops;
    };
    const int U = RS::STATE_UNREGISTERED;
    const Case cases[] = {
        {true, "#TCS_REDIRECT#", U, 0, 0, "Detected redirect from TCS.", true, true, 0},
        // After a success since init the word is an unknown one.
        {true, "#TCS_REDIRECT#", U, 1, 0, "", false, true, 0},
        {true, "#TCS_DROP#", U, 1, -1, "Detected TCS_DROP event.", false, false, 0},
        {true, "#TCS_REGISTRATION_SEIZED#by another client", U, 1, -2,
         "Detected TCS_REGISTRATION_SEIZED event: registration seized by another client.", false,
         false, 0},
        {true, "#TCS_SERVER_SHUTDOWN#", U, 1, 1, "Detected TCS_SERVER_SHUTDOWN event.", false, true,
         0},
        {true, "#REGSOCKET_CLOSED#", U, 1, 1, "Detected TCS_SERVER_SHUTDOWN event (socket closed).",
         false, true, 1},
        {false, "#REGSOCKET_CLOSED#", U, 1, 0, "", false, true, 0},
        {true, "#TCS_CONNECTION_RESET#", U, 1, 2,
         "Detected TCS_CONNECTION_RESET event (socket closed).", false, true, 0},
        {true, "#TCP_CONNECT_FAILURE#", U, 0, 3, "Detected TCS_UNREACHABLE.", false, true, 0},
        {false, "#TCP_CONNECT_FAILURE#", U, 0, 0, "", false, true, 0},
        {true, "Service Unavailable #SOMETHING# else", U, 0, 0, "", false, true, 0},
        {true, "no word # here", U, 0, 0, "", false, true, 0},
        // The status check: registered stops the retries.
        {true, "", RS::STATE_REGISTERED, 1, 0,
         "Stopping auto-registration timer: status is REGISTERED.", false, false, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.carrier ? "carrier " : "standalone ") + row.text);
        Rig rig(row.carrier);
        // Arms a retry before the change. Without it the timer would be idle in each row, and a
        // word that stops the retries would look the same as one that leaves them alone. It also
        // raises the failure count to 1, which the last check of the loop relies on.
        rig.recovery->onFinalRegistrationFailure(0);
        ASSERT_TRUE(rig.recovery->isRetryTimerRunning());
        // Drops the line logged by the failure above; otherwise the rows that expect an empty log
        // could not pass.
        rig.log.appender()->clear();
        EXPECT_EQ(
            rig.recovery->parseRegistrationEvent(row.state, UniStr(row.text), true, row.successes),
            row.reason);
        // Decided under the handler's lock, done once it is let go.
        EXPECT_TRUE(rig.recovery->isRetryTimerRunning());
        EXPECT_EQ(rig.drops, 0);
        // Carries out what the parse decided. For "#REGSOCKET_CLOSED#" in carrier-server mode the
        // drop count goes from 0 to 1 here, and for "#TCS_DROP#" the running retry stops here.
        rig.recovery->afterRegistrationChange();
        if (*row.log != '\0') {
            // The log is checked after both steps, so this does not pin down which of the two
            // wrote the line. A row with an empty `log` and reason 0 demands that neither step
            // logged anything.
            EXPECT_EQ(rig.log.count(row.log), 1) << joinedLines(rig.log);
        } else if (row.reason == 0) {
            EXPECT_EQ(rig.log.total(), 0) << joinedLines(rig.log);
        }
        EXPECT_EQ(rig.recovery->isRedirectDetected(), row.redirectDetected);
        EXPECT_EQ(rig.recovery->isRetryTimerRunning(), row.retryRunning);
        // Covers the drop and the seizure, which stop the timer with the plain message. The
        // registered row also stops it, but with reason 0 and its own wording, already checked
        // through `row.log`.
        if (!row.retryRunning && row.reason != 0) {
            EXPECT_EQ(rig.log.count("Stopping auto-registration timer."), 1);
        }
        EXPECT_EQ(rig.drops, row.drops);
        // Stopping the timer and resetting the back-off are separate: after a drop or a seizure
        // the count is still 1, and only the registered row brings it back to 0.
        EXPECT_EQ(rig.recovery->getFinalFailureCount(), row.state == RS::STATE_REGISTERED ? 0 : 1);
    }
}

// The third argument decides here. The table's rows pass true, and an unregistered state without a
// known word keeps their retry going; with false the same state stops the retry, although the
// returned reason is 0 in both cases.
TEST(EndpointRecoveryWords, UnregisteredWithoutRegistrarStopsRetries) {
    Rig rig(false);
    rig.recovery->onFinalRegistrationFailure(0);
    EXPECT_EQ(rig.recovery->parseRegistrationEvent(RS::STATE_UNREGISTERED, UniStr(), false, 0), 0);
    rig.recovery->afterRegistrationChange();
    EXPECT_FALSE(rig.recovery->isRetryTimerRunning());
    EXPECT_EQ(rig.log.count("Stopping auto-registration timer: status is UNREGISTERED."), 1);
}

// ---- redirects -------------------------------------------------------------------------------

TEST(EndpointRecoveryRedirect, NotAnnouncedIsIgnored) {
    Rig rig(true);
    rig.recovery->onRegistrationRedirectRequest(UniStr("tcs2.example.com"), 5061);
    // Comparing the whole list shows that the request itself is logged even when it is ignored,
    // and that neither a loop warning nor an invalid-target error follows.
    EXPECT_EQ(rig.log.lines(),
              std::vector<std::string>{"Asked to redirect registration to: tcs2.example.com:5061"});
    EXPECT_TRUE(rig.core.told.empty());
    EXPECT_TRUE(rig.core.provisioning.calls.empty());
    EXPECT_FALSE(rig.recovery->isRedirected());
}

// Walks one recovery through the full redirect: announcement, exchange, the configuration built
// from the stored target, then a second announced redirect that must be refused because the
// recovery is already redirected.
TEST(EndpointRecoveryRedirect, AnnouncedIsFollowedOnceThenALoop) {
    Rig rig(true);
    // Makes the exchange appear to end at the redirect target, so that the "cannot be contacted"
    // warning stays out of the log.
    rig.core.provisioning.currentServer = "tcs2.example.com";
    rig.announceRedirect();
    rig.recovery->onRegistrationRedirectRequest(UniStr("tcs2.example.com"), 5061);
    EXPECT_EQ(rig.core.provisioning.calls, std::vector<std::string>{"redirect"});
    EXPECT_EQ(rig.core.provisioning.redirectHost, "tcs2.example.com");
    EXPECT_EQ(rig.core.provisioning.redirectPort, 5061);
    // The parameter tells the core that the exchange has already taken place, so it can initialise
    // without running another one.
    EXPECT_EQ(rig.core.told, std::vector<std::string>{"1 alreadyProvisioned"});
    EXPECT_TRUE(rig.recovery->isRedirected());
    EXPECT_TRUE(rig.recovery->stickToRedirectedServer());
    // Following the redirect uses up the announcement, so a later request does not profit from
    // this one.
    EXPECT_FALSE(rig.recovery->isRedirectDetected());
    EXPECT_EQ(rig.log.count("cannot be contacted"), 0);

    // The next configuration registers with the redirect server, the proxy too.
    TlcEpConfig config;
    // Registrar and proxy start with different hosts and ports, 5060 and 5070, so the checks below
    // show that both pairs are replaced by tcs2.example.com:5061 and not just one of them.
    config.setRegistrarHost("tcs1.example.com");
    config.registrarPort = 5060;
    config.useOutboundProxy = true;
    config.setOutboundProxyHost("proxy.example.com");
    config.outboundProxyPort = 5070;
    rig.recovery->applyRedirectServer(config);
    EXPECT_STREQ(config.getRegistrarHost(), "tcs2.example.com");
    EXPECT_EQ(config.registrarPort, 5061);
    EXPECT_STREQ(config.getOutboundProxyHost(), "tcs2.example.com");
    EXPECT_EQ(config.outboundProxyPort, 5061);
    EXPECT_EQ(rig.log.count("TCS redirect server \"tcs2.example.com:5061\""), 1);

    // The redirect server redirects again (even announced): a loop.
    rig.announceRedirect();
    // Leaves only what the second request logs, so the count of 1 belongs to the loop.
    rig.log.appender()->clear();
    rig.recovery->onRegistrationRedirectRequest(UniStr("tcs1.example.com"), 5060);
    EXPECT_EQ(rig.log.count("Redirection loop detected. Ignoring this registration redirection.",
                            UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(rig.core.provisioning.calls.size(), 1u);
    EXPECT_EQ(rig.core.told.size(), 1u);
    // The refused request must not overwrite the stored target, because applyRedirectServer()
    // reads it again for the next configuration.
    EXPECT_EQ(rig.core.provisioning.redirectHost, "tcs2.example.com");
    // The ignored announcement spares no later failure: the next one counts.
    EXPECT_FALSE(rig.recovery->isRedirectDetected());
}

// Three ways a followed redirect can go. An exchange that succeeds but ends at the original server
// only warns and still asks for an initialisation; one that fails becomes a final failure with a
// retry; standalone mode skips the exchange.
TEST(EndpointRecoveryRedirect, ExchangeEndingElsewhereOrFailing) {
    {
        Rig rig(true);  // the exchange ended with the original server
        rig.announceRedirect();
        rig.recovery->onRegistrationRedirectRequest(UniStr("tcs2.example.com"), 5061);
        EXPECT_EQ(rig.log.count("Redirect TCS server cannot be contacted. Sticking to original "
                                "TCS server.",
                                UniLogger::LEVEL_WARN),
                  1);
        EXPECT_EQ(rig.core.told, std::vector<std::string>{"1 alreadyProvisioned"});
    }
    {
        Rig rig(true);
        // A result other than RESULT_OK. The redirect then takes the ordinary failure path: the
        // count becomes 1, the retry is armed and no initialisation is asked for.
        rig.core.provisioning.results = {7};
        rig.announceRedirect();
        rig.recovery->onRegistrationRedirectRequest(UniStr("tcs2.example.com"), 5061);
        EXPECT_EQ(rig.core.told, std::vector<std::string>{"reg 5 0 1"});
        EXPECT_TRUE(rig.recovery->isRetryTimerRunning());
        EXPECT_EQ(rig.recovery->getFinalFailureCount(), 1);
    }
    {
        Rig rig(false);  // standalone: no exchange, the core initialises again
        rig.announceRedirect();
        rig.recovery->onRegistrationRedirectRequest(UniStr("192.0.2.7"), 5060);
        EXPECT_TRUE(rig.core.provisioning.calls.empty());
        // Without an exchange the local address is guessed anew for the new target, and the posted
        // event carries no "alreadyProvisioned", since nothing was provisioned.
        EXPECT_EQ(rig.core.provisioning.guesses, 1);
        EXPECT_EQ(rig.core.told, std::vector<std::string>{"1 "});
        EXPECT_TRUE(rig.recovery->isRedirected());
    }
}

// The account's credentials go to the redirect target: only a well-formed
// host and a port in 1..65535 reach the exchange.
TEST(EndpointRecoveryRedirect, OnlyWellFormedTargetsReachProvisioning) {
    struct Case {
        const char* host;
        int port;
        bool valid;
    };
    const Case cases[] = {
        {"tcs2.example.com", 5061, true},
        {"localhost", 1, true},
        {"tcs-2.example.com.", 65535, true},
        {"192.0.2.7", 5060, true},
        {"::1", 5060, true},
        {"[2001:db8::1]", 5060, true},
        {"", 5060, false},
        {"tcs2.example.com", 0, false},
        {"tcs2.example.com", -1, false},
        {"tcs2.example.com", 65536, false},
        {"tcs2.example.com", 70000, false},
        {"evil.example.com/steal", 443, false},
        {"user@evil.example.com", 443, false},
        {"evil.example.com:8443", 443, false},
        {"two words", 443, false},
        {"-bad.example.com", 443, false},
        {"bad..example.com", 443, false},
        {"999.1.2.3", 443, false},
        {"[2001:db8::1", 443, false},
        {"tcs2.example.com\r\nX: y", 443, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.host) + ":" + std::to_string(row.port));
        // The predicate is checked first and then the whole request path, because a correct
        // predicate would not show that onRegistrationRedirectRequest() consults it before the
        // exchange.
        EXPECT_EQ(ER::isValidRedirectTarget(UniStr(row.host), row.port), row.valid);
        Rig rig(true);
        rig.announceRedirect();
        rig.recovery->onRegistrationRedirectRequest(UniStr(row.host), row.port);
        EXPECT_EQ(rig.core.provisioning.calls.size(), row.valid ? 1u : 0u);
        // True for valid rows even though `currentServer` stays at tcs1.example.com: a followed
        // redirect counts as redirected wherever its exchange ended.
        EXPECT_EQ(rig.recovery->isRedirected(), row.valid);
        EXPECT_EQ(rig.log.count("Invalid redirectHost or redirectPort.", UniLogger::LEVEL_ERROR),
                  row.valid ? 0 : 1);
    }
}

// The target is read back from the provisioning store when a configuration is built, so the check
// made when the redirect arrived does not cover it. An invalid stored target is reported as a
// warning and leaves host and port untouched.
TEST(EndpointRecoveryRedirect, StoredTargetThatIsNotValidKeepsTheConfiguredRegistrar) {
    Rig rig(true);
    rig.announceRedirect();
    rig.recovery->onRegistrationRedirectRequest(UniStr("tcs2.example.com"), 5061);
    rig.core.provisioning.redirectPort = 0;  // the store lost the port
    TlcEpConfig config;
    config.setRegistrarHost("tcs1.example.com");
    config.registrarPort = 5060;
    rig.recovery->applyRedirectServer(config);
    EXPECT_STREQ(config.getRegistrarHost(), "tcs1.example.com");
    EXPECT_EQ(config.registrarPort, 5060);
    EXPECT_EQ(
        rig.log.count("Invalid TCS redirect server \"tcs2.example.com:0\"", UniLogger::LEVEL_WARN),
        1);
}

// ---- retries ---------------------------------------------------------------------------------

TEST(EndpointRecoveryRetry, BackOffSeriesAndResetOnSuccess) {
    // The lower bounds fit 5000 * n * n for failure n: 5000, 20000, 45000, 80000, 125000, 180000.
    // The upper bound is twice the lower for the first failure and one and a half times it
    // afterwards, for example 45000 and 67500. From the sixth failure on the range no longer
    // grows.
    Rig rig(false);
    // A draw that differs from the lower bound, so that the period check below proves the drawn
    // value is used: 5007, not 5000.
    rig.offset = 7;
    const std::pair<int, int> schedule[] = {{5000, 10000},   {20000, 30000},   {45000, 67500},
                                            {80000, 120000}, {125000, 187500}, {180000, 270000},
                                            {180000, 270000}};
    int failure = 0;
    for (const auto& [lower, upper] : schedule) {
        ++failure;
        SCOPED_TRACE(failure);
        // The sixth and seventh failures log the same line, so without clearing the seventh would
        // count 2.
        rig.log.appender()->clear();
        rig.recovery->onFinalRegistrationFailure(0);
        ASSERT_EQ(rig.bounds.back(), std::make_pair(lower, upper));
        // The counter itself stops at 6, so the seventh failure is again reported as "#6 or
        // greater".
        const int count = failure < 6 ? failure : 6;
        EXPECT_EQ(rig.recovery->getFinalFailureCount(), count);
        EXPECT_EQ(rig.recovery->getRetryPeriod(), lower + 7);
        EXPECT_TRUE(rig.recovery->isRetryTimerRunning());
        char line[200];
        // The %5d fields pad four-digit bounds, so the first line reads "RAND [ 5000, 10000] =
        // 5007" with a space after the bracket. The text must match the recovery's own format
        // exactly.
        std::snprintf(line, sizeof line,
                      "Final registration failure #%d%s. Will retry in RAND [%5d, %5d] = %d "
                      "millis (num global successes 3).",
                      count, failure >= 6 ? " or greater" : "", lower, upper, lower + 7);
        EXPECT_EQ(rig.log.count(line, UniLogger::LEVEL_ERROR), 1) << joinedLines(rig.log);
    }
    EXPECT_EQ(rig.core.told, std::vector<std::string>(7, "reg 5 0 1"));
    // Whoever reacts to a final failure finds its retry already running.
    EXPECT_EQ(rig.core.retryRunningWhenTold, std::vector<bool>(7, true));
    // A success, parsed and then carried out, resets the series: the next failure is number 1
    // again and draws from 5000 to 10000 instead of staying at the top range.
    rig.recovery->parseRegistrationEvent(RS::STATE_REGISTERED, UniStr(), true, 1);
    rig.recovery->afterRegistrationChange();
    EXPECT_FALSE(rig.recovery->isRetryTimerRunning());
    rig.recovery->onFinalRegistrationFailure(0);
    EXPECT_EQ(rig.bounds.back(), std::make_pair(5000, 10000));
    EXPECT_EQ(rig.recovery->getFinalFailureCount(), 1);
}

// The core still gets its final failure report, but no retry follows. The empty `bounds` shows
// that not even a delay was drawn, which is stronger than finding the timer idle.
TEST(EndpointRecoveryRetry, ForcedLogoutAndSeizureAreFinal) {
    for (const auto& [reason, why] :
         {std::make_pair(-1, "forced logout"), std::make_pair(-2, "registration seizure")}) {
        SCOPED_TRACE(why);
        Rig rig(true);
        rig.recovery->onFinalRegistrationFailure(reason);
        EXPECT_EQ(
            rig.log.count(std::string("Final registration failure due to ") + why + ". Exiting.",
                          UniLogger::LEVEL_ERROR),
            1);
        EXPECT_EQ(rig.core.told, std::vector<std::string>{"reg 5 0 1"});
        EXPECT_FALSE(rig.recovery->isRetryTimerRunning());
        EXPECT_TRUE(rig.bounds.empty());
    }
}

// The retry timer fires at its period: standalone asks the core to
// initialise again; carrier-server mode provisions first.
TEST(EndpointRecoveryRetry, TimerFiresIntoCoreEvents) {
    // `countAfter` tells the outcomes apart: it stays 1 when the retry leads to an initialisation
    // and becomes 2 when the exchange of the retry fails and counts as a further final failure.
    struct Case {
        bool carrier;
        std::deque<int> results;
        std::vector<std::string> told;  // after the first "reg 5 0 1"
        int countAfter;
    };
    const Case cases[] = {
        {false, {}, {"1 "}, 1},
        {true, {}, {"1 alreadyProvisioned"}, 1},
        {true, {9}, {"reg 5 0 1"}, 2},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.carrier ? "carrier" : "standalone");
        Rig rig(row.carrier);
        rig.core.provisioning.results = row.results;
        // A registration still in progress does not hold the retry back; it only adds the debug
        // line about overlapping registrations checked below.
        rig.status = RS::STATE_REGISTERING;
        rig.recovery->onFinalRegistrationFailure(0);
        rig.core.told.clear();
        // The offset is 0, so the period is exactly 5000: nothing may happen at 4999, and the next
        // millisecond fires the timer.
        rig.timers.advance(4999);
        EXPECT_TRUE(rig.core.told.empty());
        rig.timers.advance(1);
        EXPECT_EQ(rig.core.told, row.told);
        EXPECT_EQ(rig.log.count("Auto registration Timer fired.", UniLogger::LEVEL_INFO), 1);
        EXPECT_EQ(rig.log.count("Overlapping registrations: status is REGISTERING.",
                                UniLogger::LEVEL_DEBUG),
                  1);
        EXPECT_EQ(rig.recovery->getFinalFailureCount(), row.countAfter);
        // A failed exchange schedules the next retry with the grown back-off.
        EXPECT_EQ(rig.recovery->isRetryTimerRunning(), row.countAfter == 2);
        if (row.countAfter == 2) {
            EXPECT_EQ(rig.bounds.back(), std::make_pair(20000, 30000));
        }
    }
}

// The registration succeeds while a retry's exchange runs (the exchange
// blocks its thread for seconds): the failed exchange neither reports a
// final failure nor arms another retry.
TEST(EndpointRecoveryRetry, SuccessDuringARetryCancelsIt) {
    Rig rig(true);
    rig.core.provisioning.results = {9};
    // Runs on the thread that fires the timer, inside performProvisioning(). The recovery
    // therefore must not hold, while an exchange runs, a lock that these two calls need. The
    // exchange then still returns 9, so its failure arrives after the success.
    rig.core.provisioning.during = [&rig] {
        rig.recovery->parseRegistrationEvent(RS::STATE_REGISTERED, UniStr(), true, 1);
        rig.recovery->afterRegistrationChange();
    };
    rig.recovery->onFinalRegistrationFailure(0);
    rig.core.told.clear();
    rig.timers.advance(5000);
    EXPECT_EQ(rig.core.provisioning.calls.size(), 1u);
    EXPECT_TRUE(rig.core.told.empty());
    EXPECT_FALSE(rig.recovery->isRetryTimerRunning());
    EXPECT_EQ(rig.recovery->getFinalFailureCount(), 0);
    // Longer than 270000, the highest bound of the back-off, so a retry left armed by mistake
    // would have fired by now.
    rig.timers.advance(300000);
    EXPECT_EQ(rig.core.provisioning.calls.size(), 1u);
}

// ---- failures and unregistrations -----------------------------------------------------------

TEST(EndpointRecoveryFailure, RegistrationFailureRows) {
    {
        Rig rig(false);  // standalone: reset, then a final failure
        rig.recovery->onRegistrationFailure(0);
        EXPECT_EQ(rig.log.count("Redirect procedure reset."), 1);
        EXPECT_EQ(rig.core.told, std::vector<std::string>{"reg 5 0 1"});
        EXPECT_TRUE(rig.recovery->isRetryTimerRunning());
    }
    {
        Rig rig(true);  // unreachable over TCP: once through the tunnel
        // Reason 3 without a tunnel asks the core for one attempt through it, and this is not
        // counted as a final failure. Once `tunnel` is true the same reason falls through to a
        // final failure with a retry, which keeps the tunnel attempt from repeating forever.
        rig.recovery->onRegistrationFailure(3);
        EXPECT_EQ(rig.core.told, std::vector<std::string>{"1 needTunnel"});
        EXPECT_FALSE(rig.recovery->isRetryTimerRunning());
        rig.tunnel = true;
        rig.recovery->onRegistrationFailure(3);
        EXPECT_EQ(rig.core.told, (std::vector<std::string>{"1 needTunnel", "reg 5 0 1"}));
        EXPECT_TRUE(rig.recovery->isRetryTimerRunning());
    }
    {
        Rig rig(true);  // failing at the redirect server: back to the configured ones
        rig.core.provisioning.currentServer = "tcs2.example.com";
        rig.announceRedirect();
        rig.recovery->onRegistrationRedirectRequest(UniStr("tcs2.example.com"), 5061);
        rig.core.told.clear();
        // At the redirect server a failure first undoes the redirect: the stored target is
        // cleared, an exchange runs with the configured servers, and the core is asked to
        // initialise. No final failure is reported at this point.
        rig.recovery->onRegistrationFailure(0);
        EXPECT_EQ(rig.log.count("Redirected registration failure.", UniLogger::LEVEL_ERROR), 1);
        EXPECT_EQ(rig.core.provisioning.calls,
                  (std::vector<std::string>{"redirect", "configured"}));
        EXPECT_EQ(rig.core.told, std::vector<std::string>{"1 "});
        EXPECT_FALSE(rig.recovery->isRedirected());
        // The two flags part here: isRedirected() describes the present target and is false again,
        // while stickToRedirectedServer() stays true after the fall-back.
        EXPECT_TRUE(rig.recovery->stickToRedirectedServer());
        EXPECT_EQ(rig.core.provisioning.redirectHost, "");
        EXPECT_EQ(rig.core.provisioning.redirectPort, 0);
    }
}

// What the end of a registration leads to, by reason. A drop and a seizure cause neither an event
// nor an exchange. A shut-down waits for a random delay (event 11) only when there is no call;
// with one, the exchange runs at once. An unreachable server is treated here like reason 0,
// without asking for the tunnel.
TEST(EndpointRecoveryFailure, UnregistrationRows) {
    struct Case {
        const char* name;
        bool carrier;
        int reason;
        int calls;
        std::deque<int> results;
        std::vector<std::string> told;
        size_t exchanges;
    };
    const Case cases[] = {
        {"standalone", false, 1, 0, {}, {"1 "}, 0},
        {"dropped", true, -1, 0, {}, {}, 0},
        {"seized", true, -2, 0, {}, {}, 0},
        {"shutdown without calls", true, 1, 0, {}, {"11 "}, 0},
        {"shutdown with a call", true, 1, 1, {}, {"1 alreadyProvisioned"}, 1},
        {"connection reset", true, 2, 0, {}, {"13 "}, 0},
        {"nothing special", true, 0, 0, {}, {"1 alreadyProvisioned"}, 1},
        {"unreachable", true, 3, 0, {}, {"1 alreadyProvisioned"}, 1},
        {"exchange fails", true, 0, 0, {5}, {"reg 5 0 1"}, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Rig rig(row.carrier);
        rig.calls = row.calls;
        rig.core.provisioning.results = row.results;
        rig.recovery->onUnregistration(row.reason);
        EXPECT_EQ(rig.core.told, row.told);
        EXPECT_EQ(rig.core.provisioning.calls.size(), row.exchanges);
    }
}

// ---- reinitialisation ------------------------------------------------------------------------

TEST(EndpointRecoveryReinit, OnlyInCarrierServerMode) {
    Rig rig(false);
    EXPECT_FALSE(rig.recovery->hasReinitializationTimer());
    rig.recovery->startRandomReinitialization();
    rig.recovery->startReinitialization(1000);
    // Beyond both the fixed 1000 ms and the longest random delay of 5000 ms, so a timer started by
    // either call would have fired. The empty `bounds` shows that the random variant returned
    // before drawing.
    rig.timers.advance(6000);
    EXPECT_TRUE(rig.core.told.empty());
    EXPECT_TRUE(rig.bounds.empty());
}

TEST(EndpointRecoveryReinit, RandomDelayThenProvisioningOutcomes) {
    // One exchange outcome per row. Rejected credentials, whether the account's or the proxy's,
    // end in a notice without a retry, since repeating the same exchange would not help; another
    // failure is reported as final and retried.
    struct Case {
        const char* name;
        std::deque<int> results;
        const char* errorReason;
        std::vector<std::string> told;
        std::vector<std::string> notices;
        bool retry;
    };
    const Case cases[] = {
        {"success", {}, "", {"1 "}, {}, false},
        {"credentials",
         {EndpointProvisioning::RESULT_AUTH_REQUIRED},
         "",
         {},
         {"credentialNotValid"},
         false},
        {"proxy credentials",
         {3},
         "HTTP_PROXY_INVALID_CREDENTIALS",
         {},
         {"serverConnectionFailure"},
         false},
        {"other failure", {3}, "TIMEOUT", {"reg 5 0 1"}, {}, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Rig rig(true);
        // 50 + 1184 gives the 1234 ms found in the log line and in the two timer steps below.
        rig.offset = 1184;
        rig.core.provisioning.results = row.results;
        rig.core.provisioning.errorReason = row.errorReason;
        // Raises the failure count so that the 0 checked below shows what
        // startRandomReinitialization() resets. The retry is stopped again, or it would still be
        // running at the end and spoil the last check; clearing `told` removes its report.
        rig.recovery->onFinalRegistrationFailure(0);
        rig.recovery->stopRetryTimer();
        rig.core.told.clear();
        rig.recovery->startRandomReinitialization();
        EXPECT_EQ(rig.recovery->getFinalFailureCount(), 0);
        EXPECT_EQ(rig.bounds.back(), std::make_pair(50, 5000));
        EXPECT_EQ(rig.log.count("Starting reinitialization timer: Endpoint will be reinitialized "
                                "in RAND [50, 5000] = 1234 millis."),
                  1);
        rig.timers.advance(1233);
        EXPECT_TRUE(rig.core.told.empty());
        rig.timers.advance(1);
        EXPECT_EQ(rig.log.count("Reinitialization Timer fired."), 1);
        EXPECT_EQ(rig.core.provisioning.calls, std::vector<std::string>{"configured"});
        EXPECT_EQ(rig.core.told, row.told);
        EXPECT_EQ(rig.core.provisioning.notices, row.notices);
        EXPECT_EQ(rig.recovery->isRetryTimerRunning(), row.retry);
    }
}

TEST(EndpointRecoveryReinit, FixedDelayAndStop) {
    Rig rig(true);
    rig.recovery->startReinitialization(1000);
    EXPECT_EQ(
        rig.log.count(
            "Starting reinitialization timer: Endpoint will be reinitialized in 1000 millis."),
        1);
    rig.timers.advance(1000);
    EXPECT_EQ(rig.core.told, std::vector<std::string>{"1 "});
    // The timer can be started again after it has fired. Stopped before its 1000 ms are over, it
    // must stay silent for the 2000 ms that follow, so the single event is still the one from the
    // first run.
    rig.recovery->startReinitialization(1000);
    rig.recovery->stopReinitializationTimer();
    rig.timers.advance(2000);
    EXPECT_EQ(rig.core.told.size(), 1u);
}

// ---- through the endpoint handler ----------------------------------------------------------

// The handler reads the words of each registration change, spares the
// failure that announces a redirect, follows the stack's redirect and turns
// a plain first failure into a scheduled retry.
TEST(EndpointRecoveryHandler, RegistrationChangesReachTheRecovery) {
    // Here the changes enter through the handler's callbacks rather than through the recovery, so
    // `told` also shows the handler's own status reports, and their order relative to the events
    // the recovery posts.
    call_handler_fakes::Trace trace;
    call_handler_fakes::FakeCallCore calls(trace);
    LinesManager lines(&calls, 1);
    FakeCore core;
    core.carrierServer = true;
    core.provisioning.currentServer = "tcs2.example.com";
    ManualClock clock;
    ManualRetryTimers timers(clock);
    auto handler = UniRef<EndpointHandlerSIP>::adopt(
        new EndpointHandlerSIP(&core, &lines, &clock, &timers, [](int low, int) { return low; }));

    handler->onChangeRegStatus(nullptr, RS::STATE_UNREGISTERED, nullptr,
                               UniStr("#TCS_REDIRECT#moved"));
    EXPECT_EQ(core.told, std::vector<std::string>{"reg 1 0 1"});  // no final failure
    EXPECT_TRUE(handler->recovery().isRedirectDetected());
    handler->onRegistrationRedirect(UniStr("tcs2.example.com"), 5061);
    EXPECT_EQ(core.told, (std::vector<std::string>{"reg 1 0 1", "1 alreadyProvisioned"}));
    // The handler is already redirected and nothing was announced again, so the request adds
    // neither an event nor a report.
    handler->onRegistrationRedirect(UniStr("tcs1.example.com"), 5060);
    EXPECT_EQ(core.told.size(), 2u);

    // A first failure at the redirect server goes back to the configured servers.
    core.told.clear();
    // The connect failure would ask for the tunnel on a configured server. While redirected, the
    // way back to the configured servers comes first, so the event is "1 " and not "1 needTunnel".
    handler->onChangeRegStatus(nullptr, RS::STATE_UNREGISTERED, nullptr,
                               UniStr("#TCP_CONNECT_FAILURE#"));
    EXPECT_EQ(core.told, (std::vector<std::string>{"reg 1 0 1", "1 "}));

    // Registered, then dropped by the carrier server: detail 1, nothing more.
    core.told.clear();
    handler->onChangeRegStatus(nullptr, RS::STATE_REGISTERED, nullptr, UniStr());
    // The earlier success makes this an unregistration and not a registration failure, so no "reg
    // 5" follows. The drop shows up as detail 1 of the status report.
    handler->onChangeRegStatus(nullptr, RS::STATE_UNREGISTERED, nullptr, UniStr("#TCS_DROP#"));
    EXPECT_EQ(core.told, (std::vector<std::string>{"reg 3 0 1", "reg 1 1 1"}));

    // A shut-down while registered asks for the random reinitialisation.
    core.told.clear();
    handler->onChangeRegStatus(nullptr, RS::STATE_REGISTERED, nullptr, UniStr());
    handler->onChangeRegStatus(nullptr, RS::STATE_UNREGISTERED, nullptr,
                               UniStr("#TCS_SERVER_SHUTDOWN#"));
    EXPECT_EQ(core.told, (std::vector<std::string>{"reg 3 0 1", "reg 1 4 1", "11 "}));
    // Event 11 only asks for the delay; nothing is scheduled until the core answers it. The test
    // does so in the core's place, and the draw of the lower bound makes the timer fire after 50
    // ms.
    handler->recovery().startRandomReinitialization();
    timers.advance(50);
    EXPECT_EQ(core.told.back(), "1 ");
    // The handler holds pointers to the core, the lines and the timers, so it is shut down while
    // these locals still exist.
    handler->uninit();
}

}  // namespace

// ---- threads ---------------------------------------------------------------------------------

// Counts what the core is told from any thread; every exchange fails, so a
// retry that fires schedules the next one.
class CountingCore : public EndpointCore, public EndpointProvisioning {
public:
    // Reached from the timer thread as well as from the test's thread, hence the atomic counters.
    // Reports other than the final failure are ignored, so the status changes that the test itself
    // causes do not inflate the count.
    void onChangeRegStatus(int event, int, int, const DSocketAddr*, const UniStr&) override {
        if (event == RS::EVENT_FINAL_REGISTRATION_FAILURE) finalFailures.fetch_add(1);
    }
    void postCoreEvent(int, const UniStr&) override { events.fetch_add(1); }
    void requestCredentials(CredentialsRequester*, const UniStr&, const UniStr&,
                            const UniStr&) override {}
    CfgParams getCfgParams() const override { return CfgParams(); }
    bool isPellamorMode() const override { return false; }
    bool isCarrierServerMode() const override { return true; }
    int getNumLines() const override { return 1; }
    UniStr getVersion() const override { return UniStr("1.0.0"); }
    EndpointProvisioning* getProvisioning() override { return this; }

    int performProvisioning(bool, bool) override {
        // Counted on entry, before the result is handled. A test that sees the second exchange
        // therefore knows that the first one has failed and armed its successor, but not that the
        // second has finished.
        exchanges.fetch_add(1);
        return 5;
    }
    void setRedirectServer(const UniStr&, int) override {}
    UniStr getRedirectServerHost() const override { return UniStr(); }
    int getRedirectServerPort() const override { return 0; }
    UniStr getCurrentCarrierServer() const override { return UniStr("tcs1.example.com"); }
    void guessLocalAddress() override {}
    UniStr getErrorReasonCode() const override { return UniStr(); }
    void notifyCredentialsNotValid() override {}
    void notifyServerConnectionFailure() override {}

    std::atomic<int> finalFailures{0};
    std::atomic<int> events{0};
    std::atomic<int> exchanges{0};
};

// Retries fire on the process's timer thread every few milliseconds (the
// draw is the test's) and read the handler's status while registration
// changes arrive and stop them: neither side waits for the other, and no
// retry outlives uninit.
TEST(EndpointRecoveryThreads, RetriesFiringWhileRegistrationChanges) {
    call_handler_fakes::Trace trace;
    call_handler_fakes::FakeCallCore calls(trace);
    LinesManager lines(&calls, 1);
    CountingCore core;
    // The draw ignores its bounds and returns 2 ms, so the chained retries stay fast however far
    // the back-off has grown.
    auto handler = UniRef<EndpointHandlerSIP>::adopt(
        new EndpointHandlerSIP(&core, &lines, nullptr, nullptr, [](int, int) { return 2; }));
    for (int round = 0; round < 100; ++round) {
        // Taken before the retry is armed; read afterwards, it could already include an exchange
        // and the wait below would ask for more than two.
        const int before = core.exchanges.load();
        handler->recovery().onFinalRegistrationFailure(0);
        // Two retries fire, fail their exchange and schedule the next.
        while (core.exchanges.load() < before + 2) std::this_thread::yield();
        // May arrive while a retry is blocked in its exchange on the timer thread. The success has
        // to win: the timer is idle once this returns, and the exchange that then fails must not
        // arm it again.
        handler->onChangeRegStatus(nullptr, RS::STATE_REGISTERED, nullptr, UniStr());
        EXPECT_FALSE(handler->recovery().isRetryTimerRunning());
        handler->onChangeRegStatus(nullptr, RS::STATE_UNREGISTERED, nullptr,
                                   UniStr("#TCS_CONNECTION_RESET#"));
    }
    // The number is exact because failing exchanges lead to reports and never to an initialisation
    // event, so the resets are the only source of core events.
    EXPECT_EQ(core.events.load(), 100);  // each reset asks for a reinitialisation
    // A lower bound, because a third exchange may start before the success stops the series. The
    // same holds for the final failures: each round has at least the one the test makes and the
    // one from its first failed exchange, 2 * 100 = 200.
    EXPECT_GE(core.exchanges.load(), 200);
    EXPECT_GE(core.finalFailures.load(), 200);
    handler->uninit();
    EXPECT_FALSE(handler->recovery().isRetryTimerRunning());
}
