// The service's packages that the core does not read itself, on a started
// core: a conferencing package reaches the interface as "onRawEvent"; an
// unknown package is handed on, refused and logged; instant messages are
// taken and never handed on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/core/TaveshCore.h"
#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
#include "support/FakeApplicationChannel.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr const char* kPassed = "no pre processing required for eventType. Passing to application.";
constexpr const char* kRefused = "error processing publish, event.";

TEST(TaveshCorePublish, OtherPackagesGoToTheInterfaceAsRawPackages) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    started.channel().clearEvents();

    const struct {
        const char* eventType;
        const char* contentType;
        const char* body;
        int rawEvents;  // "onRawEvent" posted
        bool passed;    // handed to the interface
        bool refused;   // the interface handled nothing
    } cases[] = {
        {"x-tavesh-conferencing", "application/json", R"({"event":"moved","details":{"a":1}})", 1,
         true, false},
        // Whatever the content type, as the service sends it.
        {"x-tavesh-conferencing", "text/plain",
         R"([{"event":"e1","details":{}},{"event":"e2","details":[]}])", 2, true, false},
        {"x-tavesh-conferencing", "application/json", "not json", 0, true, true},
        {"x-vendor-other", "application/json", R"({"event":"x"})", 0, true, true},
        {"x-tavesh-im", "application/json", R"({"event":"onInstantMsgReceived","details":[]})", 0,
         false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.eventType) + " " + row.body);
        started.channel().clearEvents();
        const int passedBefore = log.count(kPassed);
        const int refusedBefore = log.count(kRefused);
        EXPECT_TRUE(
            core.onPublishReceived(UniStr(row.eventType), UniBody(row.contentType, row.body)));
        const std::vector<std::string>& events = started.channel().events;
        EXPECT_EQ(std::count(events.begin(), events.end(), "onRawEvent"), row.rawEvents);
        EXPECT_EQ(log.count(kPassed) - passedBefore, row.passed ? 1 : 0);
        EXPECT_EQ(log.count(kRefused) - refusedBefore, row.refused ? 1 : 0);
    }
}

}  // namespace
