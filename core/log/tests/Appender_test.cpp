#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "log/appender/UniAndroidLogCatAppender.h"
#include "log/appender/UniConsoleAppender.h"
#include "log/appender/UniDailyRollingFileAppender.h"
#include "log/appender/UniFileAppender.h"
#include "log/appender/UniPeriodicRollingFileAppender.h"
#include "log/config/UniConfig.h"

namespace {

using log_test::NowEvent;
using test_files::readFile;

// Two zones 26 hours apart: the local day always differs between them.
constexpr const char* kZoneFarEast = "AAA-14";
constexpr const char* kZoneFarWest = "BBB+12";

// A logger configuration (case-insensitive keys) holding the given pairs.
UniConfig configWith(const std::vector<std::pair<std::string, std::string>>& pairs) {
    UniConfig config(nullptr, false, 0);
    for (const auto& pair : pairs) config.setStringC(pair.first.c_str(), pair.second.c_str());
    return config;
}

void writeLine(UniAppender& appender, const char* line) {
    NowEvent now;
    appender.write(now.event, line);
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

private:
    mode_t old_;
};

TEST(UniFileAppender, PathIsRootAndFileUnlessTheFileNamesAFolder) {
    struct Case {
        const char* file;
        const char* root;
        const char* path;
    };
    const Case cases[] = {
        {"sub/log.txt", "/var/x/", "sub/log.txt"},
        {"log.txt", "/var/x", "/var/xlog.txt"},
        {"log.txt", "/var/x/", "/var/x/log.txt"},
        {"  log.txt ", " /r/ ", "/r/log.txt"},
        {"a\\b.txt", "/r/", "a/b.txt"},
        {"log.txt", "C:\\logs\\", "C:/logs/log.txt"},
        {"log.txt", "", "log.txt"},
    };
    for (const Case& c : cases) {
        UniConfig config = configWith({{"appender.f.File", c.file}, {"APPENDER.F.ROOT", c.root}});
        auto* appender = new UniFileAppender(UniStr("f"), &config);
        EXPECT_STREQ(appender->getFileName().c_str(), c.path) << c.file << " + " << c.root;
        EXPECT_STREQ(appender->getPattern().c_str(), UniAppender::kDefaultPattern);
        EXPECT_FALSE(appender->isOpen());  // nothing opened before the first line
        appender->release();
    }
}

TEST(UniFileAppender, CreatesPrivateFoldersAndFileAtTheFirstLine) {
    ScopedUmask permissive(0);
    ScratchFolder scratch;
    UniConfig config = configWith({{"appender.f.File", "app.log"},
                                   {"appender.f.Root", scratch / "logs/deep/"},
                                   {"appender.f.Pattern", "%p:%m%n"}});
    auto* appender = new UniFileAppender(UniStr("f"), &config);
    const std::string path = scratch / "logs/deep/app.log";
    EXPECT_FALSE(pathExists(scratch / "logs"));

    NowEvent now;
    appender->format(now.event, "first");
    EXPECT_TRUE(appender->isOpen());
    EXPECT_EQ(permissionsOf(scratch / "logs"), 0700);
    EXPECT_EQ(permissionsOf(scratch / "logs/deep"), 0700);
    EXPECT_EQ(permissionsOf(path), 0600);
    EXPECT_EQ(readFile(path), "INFO :first\n");  // flushed at once

    now.event.level = UniLogger::LEVEL_ERROR;
    appender->format(now.event, "second");
    EXPECT_EQ(readFile(path), "INFO :first\nERROR:second\n");
    EXPECT_TRUE(appender->close());
    EXPECT_FALSE(appender->close());
    appender->release();

    // A new appender on the same file appends.
    appender = new UniFileAppender(UniStr("f"), &config);
    writeLine(*appender, "third\n");
    appender->release();
    EXPECT_EQ(readFile(path), "INFO :first\nERROR:second\nthird\n");
}

TEST(UniFileAppender, FileThatCannotBeOpenedIsTriedAgainAtTheNextLine) {
    ScratchFolder scratch;
    const std::string blocker = scratch / "blocker";
    ASSERT_TRUE(test_files::writeFile(blocker, "a file where a folder should be"));
    UniConfig config = configWith({{"appender.f.File", "blocker/app.log"}});
    config.setStringC("appender.f.File", (blocker + "/app.log").c_str());
    auto* appender = new UniFileAppender(UniStr("f"), &config);

    writeLine(*appender, "lost\n");
    EXPECT_FALSE(appender->isOpen());
    ASSERT_EQ(std::remove(blocker.c_str()), 0);
    writeLine(*appender, "kept\n");
    EXPECT_TRUE(appender->isOpen());
    appender->release();
    EXPECT_EQ(readFile(blocker + "/app.log"), "kept\n");
}

TEST(UniDailyRollingFileAppender, FileWithoutDatePatternIsOpenedAtOnceAndNeverRolls) {
    ScopedUmask permissive(0);
    ScratchFolder scratch;
    ScopedTimeZone zone(kZoneFarEast);
    const std::string path = scratch / "daily/fixed.log";
    UniConfig config = configWith({{"appender.d.File", " " + path + " "},
                                   {"appender.d.Root", "/ignored/"},
                                   {"appender.d.Pattern", "%m"}});
    auto* appender = new UniDailyRollingFileAppender(UniStr("d"), &config);
    EXPECT_TRUE(appender->isOpen());
    EXPECT_TRUE(pathExists(path));
    EXPECT_EQ(permissionsOf(scratch / "daily"), 0700);
    EXPECT_EQ(permissionsOf(path), 0600);
    EXPECT_STREQ(appender->getFileName().c_str(), path.c_str());

    writeLine(*appender, "a\n");
    ScopedTimeZone::set(kZoneFarWest);  // another local day
    writeLine(*appender, "b\n");
    EXPECT_STREQ(appender->getFileName().c_str(), path.c_str());
    appender->release();
    EXPECT_EQ(readFile(path), "a\nb\n");
}

std::string localName(const char* pattern) {
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[128];
    std::strftime(name, sizeof(name), pattern, &local);
    return name;
}

TEST(UniDailyRollingFileAppender, DatePatternRollsAtTheFirstLineOfANewDay) {
    ScratchFolder scratch;
    ScopedTimeZone zone(kZoneFarEast);
    const std::string pattern = scratch / "app_%Y-%m-%d_%j.log";
    UniConfig config = configWith({{"appender.d.File", pattern}});
    auto* appender = new UniDailyRollingFileAppender(UniStr("d"), &config);
    const std::string first = localName(pattern.c_str());
    EXPECT_STREQ(appender->getFileName().c_str(), first.c_str());
    writeLine(*appender, "east\n");

    ScopedTimeZone::set(kZoneFarWest);
    const std::string second = localName(pattern.c_str());
    ASSERT_NE(first, second);
    EXPECT_STREQ(appender->getFileName().c_str(), first.c_str());  // not before a line
    writeLine(*appender, "west\n");
    EXPECT_STREQ(appender->getFileName().c_str(), second.c_str());
    writeLine(*appender, "west again\n");
    appender->release();

    EXPECT_EQ(readFile(first), "east\n");
    EXPECT_EQ(readFile(second), "west\nwest again\n");
}

TEST(UniDailyRollingFileAppender, NameLongerThan98CharactersLeavesNoFile) {
    ScratchFolder scratch;
    const std::string pattern = scratch / (std::string(100, 'n') + "%Y.log");
    UniConfig config = configWith({{"appender.d.File", pattern}});
    auto* appender = new UniDailyRollingFileAppender(UniStr("d"), &config);
    EXPECT_FALSE(appender->isOpen());
    writeLine(*appender, "dropped\n");  // no file, no crash
    appender->release();
}

TEST(UniPeriodicRollingFileAppender, SettingsAreClamped) {
    struct Case {
        const char* freqMins;  // null: no key
        const char* forceCreate;
        int period;
        bool force;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, false}, {"-5", "false", 0, false},  {"0", "FALSE", 0, false},
        {"1", "1", 1, false},         {"15", "yes", 15, false},   {"1440", "", 1440, false},
        {"5000", "no", 1440, false},  {"abc", "maybe", 0, false},
    };
    for (const Case& c : cases) {
        UniConfig config = configWith({{"appender.p.File", "unused.log"}});
        if (c.freqMins) config.setStringC("appender.p.FreqMins", c.freqMins);
        if (c.forceCreate) config.setStringC("appender.p.ForceCreate", c.forceCreate);
        auto* appender = new UniPeriodicRollingFileAppender(UniStr("p"), &config);
        EXPECT_EQ(appender->getPeriodMinutes(), c.period) << (c.freqMins ? c.freqMins : "-");
        EXPECT_EQ(appender->isForceCreate(), c.force);
        EXPECT_EQ(appender->getHelper(), nullptr);
        appender->release();
    }
}

// The name the appender should pick now: the local time cut down to the period.
std::string periodName(const std::string& pattern, int period) {
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int minute = local.tm_hour * 60 + local.tm_min;
    minute -= minute % period;
    local.tm_hour = minute / 60;
    local.tm_min = minute % 60;
    char name[128];
    std::strftime(name, sizeof(name), pattern.c_str(), &local);
    return name;
}

TEST(UniPeriodicRollingFileAppender, NameFollowsThePeriodAndRollsWhenItChanges) {
    ScopedUmask permissive(0);
    ScratchFolder scratch;
    ScopedTimeZone zone("AAA-1");
    UniConfig config = configWith({{"appender.p.File", "p/app_%H%M.log"},
                                   {"appender.p.Root", "/ignored/"},
                                   {"appender.p.FreqMins", "7"},
                                   {"appender.p.Pattern", "%m%n"}});
    const std::string pattern = scratch / "p/app_%H%M.log";
    config.setStringC("appender.p.File", pattern.c_str());
    auto* appender = new UniPeriodicRollingFileAppender(UniStr("p"), &config);
    EXPECT_STREQ(appender->getCurrentName().c_str(), "");

    const std::string before = periodName(pattern, 7);
    NowEvent now;
    appender->format(now.event, "one");
    const std::string after = periodName(pattern, 7);
    const std::string first = appender->getCurrentName().c_str();
    EXPECT_TRUE(first == before || first == after) << first;
    EXPECT_EQ(permissionsOf(scratch / "p"), 0700);
    EXPECT_EQ(permissionsOf(first), 0600);

    ScopedTimeZone::set("AAA-3");  // two hours later: another period
    appender->format(now.event, "two");
    const std::string second = appender->getCurrentName().c_str();
    EXPECT_NE(second, first);
    appender->release();
    EXPECT_EQ(readFile(first), "one\n");
    EXPECT_EQ(readFile(second), "two\n");
}

TEST(UniPeriodicRollingFileAppender, WithoutAPeriodTheFirstLineFixesTheName) {
    ScratchFolder scratch;
    ScopedTimeZone zone("AAA-1");
    const std::string pattern = scratch / "fixed_%H.log";
    UniConfig config = configWith({{"appender.p.File", pattern}, {"appender.p.Pattern", "%m"}});
    auto* appender = new UniPeriodicRollingFileAppender(UniStr("p"), &config);
    writeLine(*appender, "a\n");
    const std::string name = appender->getCurrentName().c_str();
    ScopedTimeZone::set("AAA-5");
    writeLine(*appender, "b\n");
    EXPECT_STREQ(appender->getCurrentName().c_str(), name.c_str());
    appender->release();
    EXPECT_EQ(readFile(name), "a\nb\n");
}

TEST(UniPeriodicRollingFileAppender, ForceCreateThreadEndsAtOnceWithoutAPeriod) {
    UniConfig config = configWith({{"appender.p.File", "never.log"},
                                   {"appender.p.FreqMins", "0"},
                                   {"appender.p.ForceCreate", "TRUE"}});
    auto* appender = new UniPeriodicRollingFileAppender(UniStr("p"), &config);
    ASSERT_NE(appender->getHelper(), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (appender->getHelper()->isRunning() && std::chrono::steady_clock::now() < deadline) {
        UniThread::sleepMs(1);
    }
    EXPECT_FALSE(appender->getHelper()->isRunning());
    EXPECT_FALSE(pathExists("never.log"));
    appender->release();
}

TEST(UniPeriodicRollingFileAppender, ForceCreateMakesTheFileWithoutLines) {
    ScratchFolder scratch;
    const std::string pattern = scratch / "forced_%H%M.log";
    UniConfig config = configWith({{"appender.p.File", pattern},
                                   {"appender.p.FreqMins", "5"},
                                   {"appender.p.ForceCreate", "true"}});
    auto* appender = new UniPeriodicRollingFileAppender(UniStr("p"), &config);
    ASSERT_NE(appender->getHelper(), nullptr);
    // The thread starts and stays: it checks once a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!appender->getHelper()->isRunning() && std::chrono::steady_clock::now() < deadline) {
        UniThread::sleepMs(1);
    }
    EXPECT_TRUE(appender->getHelper()->isRunning());
    EXPECT_FALSE(appender->isOpen());
    // What the thread does at each check.
    appender->rollIfNeeded();
    EXPECT_TRUE(appender->isOpen());
    EXPECT_TRUE(pathExists(appender->getCurrentName().c_str()));
    // Releasing stops the thread within one 100 ms slice.
    appender->release();
}

TEST(UniConsoleAppender, PrintsEachLineToStandardOutput) {
    UniConfig config = configWith({{"appender.c.Pattern", "[%p] %m%n"}});
    auto* appender = new UniConsoleAppender(UniStr("c"), &config);
    testing::internal::CaptureStdout();
    NowEvent now;
    appender->format(now.event, "hello");
    appender->format(now.event, "world");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO ] hello\n[INFO ] world\n");
    appender->release();
}

TEST(UniAndroidLogCatAppender, KeepsItsTagAndWritesNothing) {
    UniConfig plain(nullptr, false, 0);
    auto* appender = new UniAndroidLogCatAppender(UniStr("a"), &plain);
    EXPECT_STREQ(appender->getTag().c_str(), "libquenbitlog");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    writeLine(*appender, "nowhere\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    appender->release();

    UniConfig tagged = configWith({{"appender.a.Tag", "mytag"}});
    appender = new UniAndroidLogCatAppender(UniStr("a"), &tagged);
    EXPECT_STREQ(appender->getTag().c_str(), "mytag");
    appender->release();
}

// Eight threads, through two loggers that share one file appender: every line
// arrives once and whole.
TEST(UniFileAppenderThreads, SharedFileKeepsEveryLineWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    const std::string payload(64, 'x');
    ScratchFolder scratch;
    UniConfig config =
        configWith({{"appender.f.File", "shared.log"}, {"appender.f.Root", scratch.path() + "/"}});
    auto* appender = new UniFileAppender(UniStr("f"), &config);
    UniLogger first("test.threads.First");
    UniLogger second("test.threads.Second");
    for (UniLogger* logger : {&first, &second}) {
        logger->setLevel(UniLogger::LEVEL_INFO);
        logger->addAppender(appender);
    }

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            UniLogger& logger = t % 2 == 0 ? first : second;
            for (int i = 0; i < kLines; ++i) logger.info("T%d L%d %s", t, i, payload.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    first.releaseAppenders();
    second.releaseAppenders();
    appender->release();

    const std::vector<std::string> lines = test_files::readLines(scratch / "shared.log");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<char> seen(kThreads * kLines, 0);
    int malformed = 0;
    for (const std::string& line : lines) {
        // date|process|level|thread|category TAB|message
        const size_t message = line.find("\t|T");
        int t = -1;
        int i = -1;
        char rest[80] = {};
        const bool whole =
            message != std::string::npos && line.find("|INFO |") != std::string::npos &&
            std::sscanf(line.c_str() + message + 3, "%d L%d %79s", &t, &i, rest) == 3 &&
            rest == payload;
        const char* category = t % 2 == 0 ? "|test.threads.First\t|" : "|test.threads.Second\t|";
        const bool inRange = t >= 0 && t < kThreads && i >= 0 && i < kLines;
        if (!whole || !inRange || line.find(category) == std::string::npos ||
            seen[t * kLines + i]++ != 0) {
            ++malformed;
        }
    }
    EXPECT_EQ(malformed, 0);  // with the count above, every line arrived once
}

}  // namespace
