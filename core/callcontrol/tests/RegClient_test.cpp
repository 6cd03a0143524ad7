/*
 * Checks the registration client that the protocols share, by way of a fake client on a fake
 * endpoint with a manual clock. Registering stores the granted time and restarts the timer with
 * it, unregistering stops the timer and records a reason that the printed text then shows. The
 * last test lets a timer run out for real, so there the expiry arrives on another thread and has
 * to be waited for.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "EndpointFakes.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "testsupport/ManualClock.h"

namespace {

using endpoint_fakes::FakeEndpoint;
using endpoint_fakes::FakeRegClient;

TEST(RegClientNames, StatesAndReasons) {
    // The states run from 0 to 4; 5 and -1 lie just outside and must give a name instead of
    // reading past a table.
    const std::pair<int, const char*> states[] = {
        {0, "CREATED"},      {1, "REGISTERING"}, {2, "REGISTERED"}, {3, "UNREGISTERING"},
        {4, "UNREGISTERED"}, {5, "UNKNOWN"},     {-1, "UNKNOWN"}};
    for (const auto& [state, name] : states) EXPECT_STREQ(TlcRegClient::stateName(state), name);
    const std::pair<int, const char*> reasons[] = {
        {1, "UNREGISTRATION_REASON_EXPIRED"},
        {2, "UNREGISTRATION_REASON_REQUESTTIMEOUT"},
        {3, "UNREGISTRATION_REASON_LOCAL"},
        {4, "UNREGISTRATION_REASON_REMOTE"},
        {5, "UNREGISTRATION_REASON_WRONGCREDENTIALS"},
        {6, "UNREGISTRATION_REASON_CONNECTION_LOST"},
        {0, "UNREGISTRATION_REASON_UNKNOWN"},
        {7, "UNREGISTRATION_REASON_UNKNOWN"},
    };
    for (const auto& [reason, name] : reasons) EXPECT_STREQ(TlcRegClient::reasonName(reason), name);
}

TEST(RegClientState, PrintsStateAndReasonWhenUnregistered) {
    ManualClock clock;
    FakeEndpoint endpoint(clock);
    auto* client = new FakeRegClient(&endpoint);
    char prefix[64];
    // The printed text contains the client's address, so the expected prefix is built from the
    // pointer at run time.
    std::snprintf(prefix, sizeof prefix, "TlcRegClient[%p]", static_cast<void*>(client));
    EXPECT_EQ(std::string(client->toString().c_str()), std::string(prefix) + ", status[CREATED]");
    EXPECT_EQ(client->getExpirySeconds(), -1);

    struct Case {
        int reason;
        const char* name;
    };
    for (const Case c :
         {Case{5, "UNREGISTRATION_REASON_WRONGCREDENTIALS"},
          Case{0, "UNREGISTRATION_REASON_UNKNOWN"}, Case{7, "UNREGISTRATION_REASON_UNKNOWN"}}) {
        client->setUnregistered(c.reason);
        EXPECT_EQ(std::string(client->toString().c_str()),
                  std::string(prefix) + ", status[UNREGISTERED], reason[" + c.name + "]");
    }
    client->release();
}

TEST(RegClientTimer, RegistrationRestartsTheTimerWithTheGrant) {
    // A start other than 0 lets the registration time be told from a field that was never set.
    ManualClock clock(7000);
    FakeEndpoint endpoint(clock);
    auto* client = new FakeRegClient(&endpoint);
    EXPECT_TRUE(client->isTimerStopped());
    EXPECT_EQ(client->getTimerPeriodMs(), 60000);

    client->setRegistered(3600);
    EXPECT_EQ(client->getState(), TlcRegClient::REGISTERED);
    EXPECT_EQ(client->getExpirySeconds(), 3600);
    EXPECT_EQ(client->getRegisteredAtMs(), 7000u);
    EXPECT_TRUE(client->isTimerRunning());
    // The grant is in seconds and the period in milliseconds: 3600 * 1000 = 3600000.
    EXPECT_EQ(client->getTimerPeriodMs(), 3600000);
    client->setRegistered(60);
    EXPECT_EQ(client->getTimerPeriodMs(), 60000);
    EXPECT_TRUE(client->isTimerRunning());

    client->setUnregistered(TlcRegClient::UNREGISTRATION_REASON_LOCAL);
    EXPECT_TRUE(client->isTimerStopped());
    client->restartTimer(2);
    EXPECT_EQ(client->getTimerPeriodMs(), 2000);
    client->stopTimer();
    EXPECT_TRUE(client->isTimerStopped());
    client->deleteTimer();
    // Being stopped is a state of an existing timer, so after deletion the answer is false, and
    // the period reads -1.
    EXPECT_FALSE(client->isTimerStopped());  // no timer any more
    EXPECT_EQ(client->getTimerPeriodMs(), -1);
    client->restartTimer(5);  // harmless without a timer
    client->release();
}

TEST(RegClientTimer, ExpiryReachesTheClient) {
    ManualClock clock;
    FakeEndpoint endpoint(clock);
    auto* client = new FakeRegClient(&endpoint);
    client->restartTimer(0);  // due at once on the timer manager's thread
    // Polls in steps of 1 ms, at most 5000 times, and leaves the loop at the first expiry; the
    // check after it also catches a wait that ran out.
    for (int i = 0; i < 5000 && client->expiries.load() == 0; ++i) UniThread::sleepMs(1);
    EXPECT_EQ(client->expiries.load(), 1);
    client->release();
}

}  // namespace
