// The endpoint handler keeps the contacts' presence subscriptions fresh: a
// refresh at init and at each registration, and one every five minutes of
// the clock seam's time (tested without waiting for it); at uninit every
// contact's presence becomes unknown.

#include "calls/endpoint/PresenceRefresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "calls/tests/support/EndpointFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using namespace endpoint_fixture;

constexpr int kWaitMs = 10000;
// Long enough for the timer thread to have looked at the clock many times.
constexpr int kQuietMs = 5 * PresenceRefresh::TIMER_SLICE_MS;

// Contacts in state 2 or 3, or without an address, are left out; the others
// keep their table order.
TEST(PresenceRefresh, TargetsAreTheFollowedContactsInTableOrder) {
    const std::vector<PresenceContact> contacts = {
        {UniStr("sip:a@x"), 0}, {UniStr("sip:b@x"), 2}, {UniStr("sip:c@x"), 3},
        {UniStr(""), 1},        {UniStr("sip:d@x"), 4}, {UniStr("sip:e@x"), 1},
    };
    std::vector<std::string> targets;
    for (const UniStr& target : PresenceRefresh::targets(contacts))
        targets.push_back(target.c_str());
    EXPECT_EQ(targets, (std::vector<std::string>{"sip:a@x", "sip:d@x", "sip:e@x"}));
}

// The timer refreshes once the period passed on the clock, not before; a
// refresh on request restarts the period; stopped, nothing runs.
TEST(PresenceRefresh, PeriodOnTheClockRestartedByEachRefresh) {
    ManualClock clock;
    PresenceRefresh refresh(&clock);
    std::atomic<int> runs{0};
    refresh.refreshNow();  // not started: nothing
    refresh.start([&] { runs.fetch_add(1); });
    clock.advance(PresenceRefresh::REFRESH_PERIOD_MS - 1);
    test_wait::sleepMs(kQuietMs);
    EXPECT_EQ(runs.load(), 0);
    clock.advance(1);
    ASSERT_TRUE(test_wait::waitFor([&] { return runs.load() == 1; }, kWaitMs));

    // A refresh on request half-way: the next timed one is a whole period
    // after it.
    clock.advance(PresenceRefresh::REFRESH_PERIOD_MS / 2);
    refresh.refreshNow();
    EXPECT_EQ(runs.load(), 2);
    clock.advance(PresenceRefresh::REFRESH_PERIOD_MS - 1);
    test_wait::sleepMs(kQuietMs);
    EXPECT_EQ(runs.load(), 2);
    clock.advance(1);
    ASSERT_TRUE(test_wait::waitFor([&] { return runs.load() == 3; }, kWaitMs));
    EXPECT_EQ(refresh.refreshes(), 3);

    const auto before = std::chrono::steady_clock::now();
    refresh.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    clock.advance(2 * PresenceRefresh::REFRESH_PERIOD_MS);
    refresh.refreshNow();
    test_wait::sleepMs(kQuietMs);
    EXPECT_EQ(runs.load(), 3);
}

// The SUBSCRIBEs alice sends to bob's endpoint, as the SIP log shows them.
int subscribesTo(const LogCapture& log, const EndpointSide& bob) {
    int count = 0;
    const std::string to = "--> " + bob.address() + " TX";
    for (const std::string& line : log.lines())
        if (line.find("|SUBSCRIBE|") != std::string::npos && line.find(to) != std::string::npos)
            ++count;
    return count;
}

// Two of the five contacts are followed (bob and carol, both at bob's
// endpoint): subscribed at init and again when the period passed on the
// handler's clock. Without presence enabled, or with a registrar the
// account is not registered at, nothing is subscribed. uninit makes every
// contact's presence unknown.
TEST(EndpointPresence, SubscriptionsAtInitAndEveryPeriod) {
    struct Case {
        const char* name;
        bool enabled;
        bool registrar;
        int subscribes;
    };
    const Case cases[] = {
        {"presence on", true, false, 2},
        {"presence off", false, false, 0},
        {"registrar, not registered", true, true, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LogCapture log({"libquenbitsip.SIPManager"}, UniLogger::LEVEL_INFO);
        ManualClock clock;
        EndpointSide alice("alice", 2, &clock);
        EndpointSide bob("bob");
        ASSERT_TRUE(bob.handler->init());
        alice.calls.cfg.SIP_enablePresence = row.enabled;
        if (row.registrar) {
            // Nobody answers there: the account stays unregistered.
            alice.calls.cfg.SIP_useRegistrar = true;
            alice.calls.cfg.SIP_registrar = "127.0.0.1";
            alice.calls.cfg.SIP_customportRegistrar =
                UniStr(std::to_string(loopback_test::freeLoopbackPort()).c_str());
        }
        const std::string at = "@" + bob.address();
        alice.core.setContacts({{UniStr(("sip:bob" + at).c_str()), 1},
                                {UniStr(("sip:dave" + at).c_str()), 2},
                                {UniStr(("sip:erin" + at).c_str()), 3},
                                {UniStr(""), 0},
                                {UniStr(("sip:carol" + at).c_str()), 4}});
        ASSERT_TRUE(alice.handler->init());
        if (row.subscribes > 0) {
            ASSERT_TRUE(test_wait::waitFor([&] { return subscribesTo(log, bob) == row.subscribes; },
                                           kWaitMs))
                << subscribesTo(log, bob);
        }
        clock.advance(PresenceRefresh::REFRESH_PERIOD_MS);
        ASSERT_TRUE(test_wait::waitFor([&] { return alice.handler->getPresenceRefreshes() >= 2; },
                                       kWaitMs));
        if (row.subscribes > 0) {
            ASSERT_TRUE(test_wait::waitFor(
                [&] { return subscribesTo(log, bob) == 2 * row.subscribes; }, kWaitMs))
                << subscribesTo(log, bob);
        }
        test_wait::sleepMs(kQuietMs);
        EXPECT_EQ(subscribesTo(log, bob), 2 * row.subscribes);
        // Only the followed contacts were asked for.
        int dave = 0;
        for (const std::string& line : log.lines())
            if (line.find("|SUBSCRIBE|") != std::string::npos &&
                line.find("sip:dave") != std::string::npos)
                ++dave;
        EXPECT_EQ(dave, 0);

        alice.handler->uninit();
        EXPECT_EQ(alice.core.presenceUnknownCalls.load(), 1);
        for (const PresenceContact& contact : alice.core.getPresenceContacts())
            EXPECT_EQ(contact.presenceState, PresenceRefresh::STATE_UNKNOWN);
        // Stopped with the endpoint: the clock no longer refreshes.
        const int refreshes = alice.handler->getPresenceRefreshes();
        clock.advance(PresenceRefresh::REFRESH_PERIOD_MS);
        test_wait::sleepMs(kQuietMs);
        EXPECT_EQ(alice.handler->getPresenceRefreshes(), refreshes);
    }
}

}  // namespace
