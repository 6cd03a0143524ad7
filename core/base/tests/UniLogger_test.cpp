#include "base/logging/UniLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLoggingEvent.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "testsupport/LogCapture.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;

TEST(UniLogger, LevelFromStringTakesTheFirstNameInSearchOrder) {
    struct Case {
        const char* text;
        int level;
    };
    const Case cases[] = {
        {"DEBUG", 4},       {"INFO", 3},         {"WARN", 2},      {"ERROR", 1},
        {"FATAL", 0},       {"OFF", -1},         {"XINFOX", 3},    {"WARN,DEBUG", 4},
        {"ERROR, file", 1}, {"info", 4},         {"", 4},          {"nothing", 4},
        {"OFFICE", -1},     {" WARN , f, f", 2}, {"FATAL OFF", 0}, {nullptr, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UniLogger::levelFromString(c.text), c.level) << (c.text ? c.text : "(null)");
    }
}

TEST(UniLogger, LevelNamesAreFiveCharacters) {
    const char* expected[] = {"OFF  ", "FATAL", "ERROR", "WARN ", "INFO ", "DEBUG"};
    for (int level = -1; level <= 4; ++level) {
        EXPECT_STREQ(UniLogger::levelName(level), expected[level + 1]);
    }
    EXPECT_STREQ(UniLogger::levelName(5), "UNKNOWN");
    EXPECT_STREQ(UniLogger::levelName(-2), "UNKNOWN");
}

TEST(UniLogger, RegistryGivesOneSilentLoggerPerName) {
    UniLogger* logger = UniLogger::getLogger("test.registry.One");
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->getLevel(), UniLogger::LEVEL_OFF);  // no configuration
    EXPECT_STREQ(logger->getName(), "test.registry.One");
    EXPECT_EQ(UniLogger::getLogger("test.registry.One"), logger);
    EXPECT_NE(UniLogger::getLogger("test.registry.one"), logger);  // case-sensitive
    EXPECT_EQ(UniLogger::getSubLogger("test.registry", "One"), logger);
    EXPECT_EQ(UniLogger::getLoggerByName(UniStr("test.registry.One")), logger);
    EXPECT_EQ(UniLogger::getSubLoggerByName(UniStr("test.registry"), UniStr("One")), logger);
    EXPECT_EQ(UniLogger::getIndexedLogger("test.registry", -7),
              UniLogger::getLogger("test.registry.-7"));
}

TEST(UniLogger, NewLoggerStartsAtWarn) {
    UniLogger logger("test.standalone");
    EXPECT_EQ(logger.getLevel(), UniLogger::LEVEL_WARN);
    EXPECT_EQ(logger.getAppenderCount(), 0);
}

class LoggerWithAppender : public testing::Test {
protected:
    void SetUp() override { logger_.addAppender(appender_); }
    void TearDown() override { appender_->release(); }

    UniLogger logger_{"test.fixture"};
    CapturingAppender* appender_ = new CapturingAppender();
};

TEST_F(LoggerWithAppender, WritesMessagesAtOrBelowItsLevel) {
    logger_.setLevel(UniLogger::LEVEL_WARN);
    logger_.debug("d");
    logger_.info("i");
    logger_.warn("w %d", 2);
    logger_.error("e %s", "x");
    logger_.fatal("f");
    logger_.logText(UniLogger::LEVEL_INFO, "i2");
    logger_.warnText(UniStr("w2"));

    logger_.setLevel(UniLogger::LEVEL_OFF);
    logger_.fatal("silenced");

    const auto lines = appender_->lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "w 2");
    EXPECT_EQ(lines[1].text, "e x");
    EXPECT_EQ(lines[2].text, "f");
    EXPECT_EQ(lines[3].text, "w2");
    EXPECT_EQ(lines[1].level, UniLogger::LEVEL_ERROR);
    EXPECT_EQ(lines[1].category, "test.fixture");
}

TEST_F(LoggerWithAppender, PrintfMessagesAreCutAt3995Characters) {
    logger_.setLevel(UniLogger::LEVEL_DEBUG);
    struct Case {
        size_t length;
        bool cut;
    };
    const Case cases[] = {{3994, false}, {3995, false}, {3996, true}, {5000, true}};
    for (const Case& c : cases) {
        const std::string message(c.length, 'x');
        logger_.debug("%s", message.c_str());
    }
    // A ready text is taken whole.
    logger_.debugText(std::string(5000, 'y').c_str());

    const auto lines = appender_->lines();
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        const std::string& text = lines[i].text;
        if (cases[i].cut) {
            EXPECT_EQ(text, std::string(3995, 'x') + " [...!TRUNCATED!...]") << cases[i].length;
        } else {
            EXPECT_EQ(text, std::string(cases[i].length, 'x'));
        }
    }
    EXPECT_EQ(lines[4].text.size(), 5000u);
}

TEST_F(LoggerWithAppender, AppenderReferencesFollowTheList) {
    EXPECT_EQ(appender_->getRefCount(), 2);  // ours and the logger's
    logger_.addAppender(appender_);          // listed twice: every line twice
    logger_.addAppender(nullptr);
    EXPECT_EQ(logger_.getAppenderCount(), 2);
    EXPECT_EQ(appender_->getRefCount(), 3);

    logger_.setLevel(UniLogger::LEVEL_INFO);
    logger_.info("twice");
    EXPECT_EQ(appender_->count(), 2u);

    EXPECT_TRUE(logger_.removeAppender(appender_));
    EXPECT_EQ(appender_->getRefCount(), 2);
    CapturingAppender other;
    EXPECT_FALSE(logger_.removeAppender(&other));
    logger_.releaseAppenders();
    EXPECT_EQ(logger_.getAppenderCount(), 0);
    EXPECT_EQ(appender_->getRefCount(), 1);
}

TEST(UniLogger, DestructorReleasesAppenders) {
    auto* appender = new CapturingAppender();
    {
        UniLogger logger("test.destructor");
        logger.addAppender(appender);
        logger.addAppender(appender);
        EXPECT_EQ(appender->getRefCount(), 3);
    }
    EXPECT_EQ(appender->getRefCount(), 1);
    appender->release();
}

TEST(UniLogger, WithoutAppendersNothingIsWritten) {
    UniLogger* logger = UniLogger::getLogger("test.silent.Cat");
    logger->setLevel(UniLogger::LEVEL_DEBUG);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    logger->error("value %d", 42);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    logger->setLevel(UniLogger::LEVEL_OFF);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

class PrefixConfigurator : public UniLoggerConfigurator {
public:
    void configure(UniLogger& logger) override {
        const bool ours = std::strncmp(logger.getName(), "test.configured.", 16) == 0;
        logger.setLevel(ours ? UniLogger::LEVEL_DEBUG : UniLogger::LEVEL_OFF);
        ++calls;
    }
    int calls = 0;
};

TEST(UniLogger, InstalledConfiguratorDecidesNewLoggers) {
    PrefixConfigurator configurator;
    UniLogger::setConfigurator(&configurator);
    UniLogger* configured = UniLogger::getLogger("test.configured.A");
    UniLogger* other = UniLogger::getLogger("test.unconfigured.A");
    UniLogger::getLogger("test.configured.A");  // existing: not configured again
    UniLogger::setConfigurator(nullptr);

    EXPECT_EQ(configured->getLevel(), UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(other->getLevel(), UniLogger::LEVEL_OFF);
    EXPECT_EQ(configurator.calls, 2);
    EXPECT_EQ(UniLogger::getLogger("test.configured.B")->getLevel(), UniLogger::LEVEL_OFF);

    int seen = 0;
    bool inCreationOrder = false;
    int configuredIndex = -1;
    UniLogger::forEachLogger([&](UniLogger& logger) {
        if (&logger == configured) configuredIndex = seen;
        if (&logger == other) inCreationOrder = configuredIndex >= 0;
        ++seen;
    });
    EXPECT_TRUE(inCreationOrder);
}

// 2026-03-05 14:03:09,045 local time, one hour east of UTC.
struct FixedEvent {
    FixedEvent() {
        time.tm_year = 126;
        time.tm_mon = 2;
        time.tm_mday = 5;
        time.tm_hour = 14;
        time.tm_min = 3;
        time.tm_sec = 9;
        event.localTime = &time;
        event.milliseconds = 45;
        event.utcOffset = 3600;
        event.level = UniLogger::LEVEL_WARN;
        event.category = "dedizezuvozav.DNSClient";
        std::snprintf(event.threadText, sizeof(event.threadText), "0x7f00");
    }
    std::tm time{};
    UniLoggingEvent event;
};

std::string layout(const char* pattern, const UniLoggingEvent& event, const char* message) {
    CapturingAppender appender(pattern);
    appender.format(event, message);
    return appender.count() == 0 ? std::string("(none)") : appender.texts().front();
}

TEST(UniAppenderLayout, ConversionsInTheirOrder) {
    FixedEvent fixed;
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {UniAppender::kDefaultPattern,
         "2026-03-05 14:03:09,045||WARN |0x7f00|dedizezuvozav.DNSClient\t|text\n"},
        {"%m%n", "text\n"},
        {"%m", "text"},
        {"a%20b", "a b"},
        {"%d", "%d"},
        {"%d{ISO8601}", "2026-03-05 14:03:09,045"},
        {"%d{RFC3164}", "Mar  5 14:03:09"},
        {"%d{Z}", "+0100"},
        {"%d{MILLIS}", " 45"},
        {"[%p][%s][%c]", "[WARN ][][dedizezuvozav.DNSClient\t]"},
        {"%t %t", "0x7f00 0x7f00"},
        {"%x %q 100%", "%x %q 100%"},
        // "%20" goes first: "%2%20n" becomes "%2 n", and "%%20n" leaves "% n".
        {"%%20n|%2%20n", "% n|%2 n"},
        {"%%n", "%\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout(c.pattern, fixed.event, "text"), c.expected) << c.pattern;
    }
}

TEST(UniAppenderLayout, ZonesDatesAndLevels) {
    FixedEvent fixed;
    struct Zone {
        int offset;
        const char* text;
    };
    const Zone zones[] = {{0, "+0000"},     {3600, "+0100"},   {-12600, "-0330"},
                          {20700, "+0545"}, {-36000, "-1000"}, {50400, "+1400"}};
    for (const Zone& zone : zones) {
        fixed.event.utcOffset = zone.offset;
        EXPECT_EQ(layout("%d{Z}", fixed.event, ""), zone.text) << zone.offset;
    }

    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    fixed.time.tm_mday = 25;
    fixed.time.tm_hour = 0;
    for (int month = 0; month < 12; ++month) {
        fixed.time.tm_mon = month;
        EXPECT_EQ(layout("%d{RFC3164}", fixed.event, ""),
                  std::string(months[month]) + " 25 00:03:09");
    }

    fixed.event.milliseconds = 999;
    EXPECT_EQ(layout("%d{MILLIS}|%d{ISO8601}", fixed.event, ""), "999|2026-12-25 00:03:09,999");
    fixed.event.milliseconds = 0;
    EXPECT_EQ(layout("%d{MILLIS}", fixed.event, ""), "  0");

    for (int level = -1; level <= 4; ++level) {
        fixed.event.level = level;
        EXPECT_EQ(layout("%p", fixed.event, ""), UniLogger::levelName(level));
    }
    fixed.event.level = 9;
    EXPECT_EQ(layout("<%p>", fixed.event, ""), "<UNKNOWN>");
}

TEST(UniAppenderLayout, MessageIsNeverExpandedButTheCategoryIs) {
    FixedEvent fixed;
    EXPECT_EQ(layout("%c|%m", fixed.event, "100% %p %m %n %d{Z}"),
              "dedizezuvozav.DNSClient\t|100% %p %m %n %d{Z}");
    fixed.event.category = "odd.%p.%m";
    EXPECT_EQ(layout("%c|%m", fixed.event, "msg"), "odd.WARN .msg\t|msg");
    // A literal '%' before an inserted text can form a later conversion.
    fixed.event.category = "my.Cat";
    EXPECT_EQ(layout("%%c|", fixed.event, "text"), "texty.Cat\t|");
    // Without a pattern the line is the message as it stands.
    CapturingAppender plain;
    plain.format(fixed.event, "%p %n");
    ASSERT_EQ(plain.count(), 1u);
    EXPECT_EQ(plain.lines()[0].text, "%p %n");
    EXPECT_STREQ(plain.getPattern().c_str(), "%m");
}

// The layout as the plain sequence of replacements over the whole text.
std::string referenceLayout(const char* pattern, const UniLoggingEvent& event, const char* message,
                            const char* iso, const char* rfc, const char* zone,
                            const char* millis) {
    UniStrBuf line(pattern);
    line.replaceAll("%20", " ");
    line.replaceAll("%n", "\n");
    line.replaceAll("%t", event.threadText);
    line.replaceAll("%d{Z}", zone);
    line.replaceAll("%d{ISO8601}", iso);
    line.replaceAll("%d{RFC3164}", rfc);
    line.replaceAll("%d{MILLIS}", millis);
    line.replaceAll("%c", (std::string(event.category) + "\t").c_str());
    line.replaceAll("%p", UniLogger::levelName(event.level));
    line.replaceAll("%s", event.processText);
    line.replaceAll("%m", message);
    return line.c_str();
}

TEST(UniAppenderLayout, AgreesWithTheReplacementSequenceOnRandomPatterns) {
    const char* pieces[] = {"%",          "%%", "%20", "%2",    "0",   "n",           "%n",
                            "%t",         "t",  "%d",  "%d{Z}", "{Z}", "%d{ISO8601}", "%d{RFC3164}",
                            "%d{MILLIS}", "%c", "c",   "%p",    "p",   "%s",          "s",
                            "%m",         "m",  "|",   " ",     "x"};
    const char* categories[] = {"dedizezuvozav.DNSClient", "my.Cat", "odd.%p.%m", "%t", "s%"};
    const char* messages[] = {"text", "%p %m", "%"};
    FixedEvent fixed;
    std::mt19937 random(20260305);
    for (int round = 0; round < 3000; ++round) {
        std::string pattern;
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) pattern += pieces[random() % std::size(pieces)];
        fixed.event.category = categories[random() % std::size(categories)];
        fixed.event.level = static_cast<int>(random() % 7) - 1;
        const char* message = messages[random() % std::size(messages)];
        EXPECT_EQ(layout(pattern.c_str(), fixed.event, message),
                  referenceLayout(pattern.c_str(), fixed.event, message, "2026-03-05 14:03:09,045",
                                  "Mar  5 14:03:09", "+0100", " 45"))
            << "pattern '" << pattern << "' category '" << fixed.event.category << "'";
    }
}

// The event a logger hands its appenders carries the clock, the zone and the
// calling thread.
TEST(UniAppenderLayout, LoggerFillsTheEvent) {
    class EventCapture : public UniAppender {
    public:
        void write(const UniLoggingEvent& event, const char* line) override {
            ++calls;
            ASSERT_NE(event.localTime, nullptr);
            time = *event.localTime;
            milliseconds = event.milliseconds;
            offset = event.utcOffset;
            thread = event.threadText;
            category = event.category;
            process = event.processText;
            text = line;
        }
        int calls = 0;
        std::tm time{};
        int milliseconds = -1;
        int offset = 0;
        std::string thread, category, process, text;
    };
    auto* appender = new EventCapture();
    UniLogger logger("test.event.Fill");
    logger.addAppender(appender);
    const time_t before = time(nullptr);
    logger.warn("hello %d", 7);
    const time_t after = time(nullptr);

    ASSERT_EQ(appender->calls, 1);
    std::tm copy = appender->time;
    const time_t logged = mktime(&copy);
    EXPECT_GE(logged, before);
    EXPECT_LE(logged, after);
    EXPECT_GE(appender->milliseconds, 0);
    EXPECT_LE(appender->milliseconds, 999);
    std::tm local{};
    localtime_r(&logged, &local);
    EXPECT_EQ(appender->offset, local.tm_gmtoff);
    char expectedThread[64];
    std::snprintf(expectedThread, sizeof(expectedThread), "%5p",
                  reinterpret_cast<void*>(pthread_self()));
    EXPECT_EQ(appender->thread, expectedThread);
    EXPECT_EQ(appender->category, "test.event.Fill");
    EXPECT_EQ(appender->process, "");
    EXPECT_EQ(appender->text, "hello 7");
    logger.releaseAppenders();
    appender->release();
}

TEST(UniLoggerThreads, ConcurrentLookupsAgreeOnOneLogger) {
    constexpr int kThreads = 8;
    std::vector<UniLogger*> found(kThreads * 50, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Shared names and fresh ones, so lookups race with insertions.
                UniLogger::getIndexedLogger("test.threads.fresh", t * 1000 + i);
                found[t * 50 + i] = UniLogger::getIndexedLogger("test.threads.shared", i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(found[t * 50 + i], UniLogger::getIndexedLogger("test.threads.shared", i));
        }
    }
}

TEST(UniLoggerThreads, ConcurrentLoggingWhileTheListChanges) {
    UniLogger* logger = UniLogger::getLogger("test.threads.logging");
    auto* appender = new CapturingAppender();
    logger->addAppender(appender);
    logger->setLevel(UniLogger::LEVEL_INFO);

    std::atomic<bool> done{false};
    std::thread changer([&] {
        auto* spare = new CapturingAppender();
        while (!done) {
            logger->addAppender(spare);
            logger->removeAppender(spare);
        }
        spare->release();
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) logger->info("writer %d line %d", t, i);
        });
    }
    for (auto& writer : writers) writer.join();
    done = true;
    changer.join();

    logger->setLevel(UniLogger::LEVEL_OFF);
    logger->releaseAppenders();
    EXPECT_EQ(appender->count(), 800u);
    appender->release();
}

}  // namespace
