#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"
#include "base/thread/UniThread.h"
#include "log/appender/ContextLogger.h"
#include "log/appender/UniLoggerTrace.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

// A logger of its own whose lines (bare messages) the test reads.
class Captured : public testing::Test {
protected:
    std::vector<std::string> lines() const { return log_.lines(); }

    CapturingLogger log_{"test.trace"};
    UniLogger& logger_ = *log_.logger();
};

TEST_F(Captured, TraceWritesEntryAndExitWhenTheLevelAdmitsThem) {
    logger_.setLevel(UniLogger::LEVEL_DEBUG);
    { UniLogger::Trace trace(&logger_, UniLogger::LEVEL_INFO, "x"); }
    logger_.setLevel(UniLogger::LEVEL_WARN);
    { UniLogger::Trace trace(&logger_, UniLogger::LEVEL_INFO, "quiet"); }
    {
        UniLogger::Trace trace(&logger_, UniLogger::LEVEL_INFO, "half");
        logger_.setLevel(UniLogger::LEVEL_INFO);  // admitted by the time it ends
    }
    { UniLogger::Trace trace(nullptr, UniLogger::LEVEL_INFO, "no logger"); }
    EXPECT_THAT(lines(), ElementsAre("Entering x", "Leaving  x", "Leaving  half"));
}

TEST_F(Captured, ProfilerMeasuresItsLifeAtDebug) {
    logger_.setLevel(UniLogger::LEVEL_DEBUG);
    {
        UniLogger::Profiler profiler(&logger_, UniStr("load"), UniStr(""));
        EXPECT_TRUE(profiler.isEnabled());
        UniThread::sleepMs(20);
    }
    { UniLogger::Profiler profiler(&logger_, UniStr("save"), UniStr("[db]")); }
    const std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0], "[PROFILER] load: IN");
    EXPECT_THAT(written[1], MatchesRegex("\\[PROFILER\\] load: OUT in [0-9]+ ms"));
    const int elapsed = std::stoi(written[1].substr(written[1].find(" in ") + 4));
    EXPECT_GE(elapsed, 19);  // the monotonic clock never runs short
    EXPECT_EQ(written[2], "[db] [PROFILER] save: IN");
    EXPECT_THAT(written[3], MatchesRegex("\\[db\\] \\[PROFILER\\] save: OUT  in [0-9]+ ms"));
}

TEST_F(Captured, ProfilerCreatedBelowDebugStaysSilent) {
    logger_.setLevel(UniLogger::LEVEL_INFO);
    {
        UniLogger::Profiler profiler(&logger_, UniStr("p"), UniStr("x"));
        EXPECT_FALSE(profiler.isEnabled());
        logger_.setLevel(UniLogger::LEVEL_DEBUG);
    }
    EXPECT_THAT(lines(), IsEmpty());
}

class DnsErrors : public ContextLogger::Context {
public:
    UniStr getPrefix() override { return UniStr("[DNS]"); }
    UniStr getSummary(int level) override {
        return level == UniLogger::LEVEL_WARN ? UniStr("3 failures") : UniStr("");
    }
};

TEST_F(Captured, ContextLoggerWritesOneLinePerIntervalWithTheRunningCount) {
    logger_.setLevel(UniLogger::LEVEL_DEBUG);
    DnsErrors context;
    EXPECT_EQ(context.intervalMs, 5000u);
    EXPECT_TRUE(context.rateLimiting);
    ManualClock clock;
    ContextLogger log(&logger_, &context, &clock);

    for (int i = 0; i < 10; ++i) log.error(UniStr("lookup failed"));
    EXPECT_THAT(lines(), ElementsAre("[DNS] lookup failed Total occurences = 1. Event will not be "
                                     "logged for 5000 ms"));
    EXPECT_EQ(context.occurrences, 10u);

    // One millisecond short of the interval: still only counted.
    clock.advance(4999);
    log.warn(UniStr("lookup failed"));
    EXPECT_EQ(lines().size(), 1u);

    // The interval has passed.
    clock.advance(1);
    log.warn(UniStr("lookup failed"));
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1],
              "[DNS] lookup failed Total occurences = 12. Event will not be logged for 5000 ms");

    // Without rate limiting every message is written, without the notice.
    context.reset();
    context.rateLimiting = false;
    log.info(UniStr("a"));
    log.debug(UniStr("b"));
    EXPECT_EQ(lines()[2], "[DNS] a ");
    EXPECT_EQ(lines()[3], "[DNS] b ");
    EXPECT_EQ(context.occurrences, 2u);
}

TEST_F(Captured, ContextLoggerLevelsSummaryAndDirectLines) {
    logger_.setLevel(UniLogger::LEVEL_DEBUG);
    DnsErrors context;
    ContextLogger log(&logger_, &context);
    log.logLimited(UniStr("fatal is no context level"), UniLogger::LEVEL_FATAL);
    log.logDirect(UniStr("also not"), 5);
    log.logDirect(UniStr("as it stands %s"), UniLogger::LEVEL_INFO);
    log.log(UniLogger::LEVEL_WARN);
    log.log(UniLogger::LEVEL_INFO);  // empty summary: nothing
    EXPECT_THAT(lines(), ElementsAre("as it stands %s", "[DNS] [Summary] 3 failures"));
    EXPECT_STREQ(ContextLogger::formatInterval(250).c_str(), "250 ms");

    ContextLogger orphan(nullptr, &context);
    orphan.error(UniStr("nowhere"));
    orphan.log(UniLogger::LEVEL_WARN);
    EXPECT_EQ(lines().size(), 2u);
}

}  // namespace
