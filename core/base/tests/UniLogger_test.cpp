#include "base/UniLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CapturingAppender.h"
#include "base/UniStr.h"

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

TEST(UniLogger, WithoutAppendersALineGoesToStandardError) {
    UniLogger* logger = UniLogger::getLogger("test.stderr.Cat");
    testing::internal::CaptureStderr();
    logger->error("silent while OFF");
    logger->setLevel(UniLogger::LEVEL_ERROR);
    logger->error("value %d", 42);
    logger->warn("below the level");
    logger->setLevel(UniLogger::LEVEL_OFF);
    const std::string output = testing::internal::GetCapturedStderr();

    EXPECT_THAT(output, HasSubstr("|ERROR|"));
    EXPECT_THAT(output, EndsWith("|test.stderr.Cat|value 42\n"));
    EXPECT_EQ(output.find("silent"), std::string::npos);
    EXPECT_EQ(output.find("below"), std::string::npos);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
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
