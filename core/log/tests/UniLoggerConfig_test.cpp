#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniThread.h"

// The process-wide logging configuration: "unilog.cfg" files, the category
// fallback rule, the shared appender table, reconfiguration and watching.
// Loggers live for the whole process, so every test names its own categories.

namespace {

using test_files::readFile;
using test_files::writeFile;
using testing::ElementsAre;
using testing::HasSubstr;

// Writes a configuration file into a scratch folder, applies it, and shuts the
// configuration down again at the end of the test.
class LoggerConfig : public testing::Test {
protected:
    void TearDown() override {
        UniLogger::setConfigWatch(false);
        UniLogger::shutdown();
    }

    std::string file(const std::string& name) const { return scratch_ / name; }

    // The text with every "$DIR" replaced by the scratch folder.
    std::string expand(std::string text) const {
        for (size_t at; (at = text.find("$DIR")) != std::string::npos;) {
            text.replace(at, 4, scratch_.path());
        }
        return text;
    }

    bool apply(const std::string& text) {
        configPath_ = file("unilog.cfg");
        if (!writeFile(configPath_, expand(text))) return false;
        UniStrList candidates;
        candidates.addCString(configPath_.c_str());
        return UniLogger::initFromFiles(candidates);
    }

    ScratchFolder scratch_;
    std::string configPath_;
};

TEST_F(LoggerConfig, WithoutAConfigurationEveryCategoryIsOff) {
    UniLogger::shutdown();
    UniLogger* logger = UniLogger::getLogger("cfgtest.none.Class");
    EXPECT_EQ(logger->getLevel(), UniLogger::LEVEL_OFF);
    EXPECT_STREQ(UniLogger::getConfigFileName().c_str(), "");
    EXPECT_TRUE(UniLogger::getCategoryNames("cfgtest").isEmpty());

    UniStrList missing;
    missing.addCString(file("absent.cfg").c_str());
    EXPECT_FALSE(UniLogger::initFromFiles(missing));
    EXPECT_FALSE(UniLogger::reconfigureAll());  // no file to read
    EXPECT_EQ(UniLogger::getLogger("cfgtest.none.Other")->getLevel(), UniLogger::LEVEL_OFF);
}

TEST_F(LoggerConfig, CategoryFallsBackToParentsThenBareCategoryThenRoot) {
    ASSERT_TRUE(
        apply("category.fb.a = DEBUG\n"
              "category.fb.a.b.deep = ERROR\n"
              "category.fb.lower = info\n"
              "category.fb.mixed = XINFOX\n"
              "category.fb.blank =   \n"
              "category.fb.appendersOnly = f2, f3\n"
              "category = WARN\n"
              "rootCategory = INFO\n"));
    struct Case {
        const char* name;
        int level;
    };
    const Case cases[] = {
        {"fb.a", UniLogger::LEVEL_DEBUG},
        {"fb.a.b.c", UniLogger::LEVEL_DEBUG},  // parent "fb.a"
        {"fb.a.b.deep", UniLogger::LEVEL_ERROR},
        {"fb.a.b.deep.x", UniLogger::LEVEL_ERROR},
        {"fb.lower", UniLogger::LEVEL_DEBUG},  // level names are case-sensitive
        {"fb.mixed", UniLogger::LEVEL_INFO},
        {"fb.blank", UniLogger::LEVEL_WARN},  // empty value: falls back
        {"fb.other", UniLogger::LEVEL_WARN},  // the bare key "category"
        {"fbx", UniLogger::LEVEL_WARN},
        {"fb.appendersOnly", UniLogger::LEVEL_DEBUG},  // first item is no level name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UniLogger::getLogger(c.name)->getLevel(), c.level) << c.name;
    }

    // Without the bare key the root decides; without the root, OFF.
    ASSERT_TRUE(apply("category.fb.a = DEBUG\nrootCategory = ERROR\n"));
    EXPECT_EQ(UniLogger::getLogger("fb.other")->getLevel(), UniLogger::LEVEL_ERROR);
    EXPECT_EQ(UniLogger::getLogger("fb.a.b.c")->getLevel(), UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(apply("category.fb.a = FATAL\n"));
    EXPECT_EQ(UniLogger::getLogger("fb.other")->getLevel(), UniLogger::LEVEL_OFF);
    EXPECT_EQ(UniLogger::getLogger("fb.a.b.c")->getLevel(), UniLogger::LEVEL_FATAL);
}

TEST_F(LoggerConfig, RootCategoryWithConsoleAppender) {
    ASSERT_TRUE(
        apply("rootCategory = INFO, c\n"
              "appender.c = ConsoleAppender\n"
              "appender.c.Pattern = %p|%c|%m%n\n"
              "category.con.a = DEBUG\n"));
    UniLogger* plain = UniLogger::getLogger("con.plain");
    UniLogger* quiet = UniLogger::getLogger("con.a.b.c");
    EXPECT_EQ(plain->getLevel(), UniLogger::LEVEL_INFO);
    EXPECT_EQ(plain->getAppenderCount(), 1);
    EXPECT_EQ(quiet->getLevel(), UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(quiet->getAppenderCount(), 0);

    testing::internal::CaptureStdout();
    plain->debug("not written");
    plain->info("written %d", 1);
    plain->error("written %d", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "INFO |con.plain\t|written 1\nERROR|con.plain\t|written 2\n");
}

TEST_F(LoggerConfig, AppendersAreSharedByNameAndAListedTwiceAppenderWritesTwice) {
    ASSERT_TRUE(
        apply("category.share.x = WARN, f, f\n"
              "category.share.y = INFO, f, other\n"
              "appender.f = DailyRollingFileAppender\n"
              "appender.f.File = $DIR/shared.log\n"
              "appender.f.Pattern = %c%m%n\n"
              "appender.other = AndroidLogCatAppender\n"));
    UniLogger* x = UniLogger::getLogger("share.x");
    UniLogger* y = UniLogger::getLogger("share.y");
    EXPECT_EQ(x->getAppenderCount(), 2);
    EXPECT_EQ(y->getAppenderCount(), 2);
    x->warn("from x");
    y->info("from y");
    x->info("below x's level");
    EXPECT_EQ(readFile(file("shared.log")), "share.x\tfrom x\nshare.x\tfrom x\nshare.y\tfrom y\n");
}

TEST_F(LoggerConfig, FullConfigurationWithEveryFileKindAndTheDefaultPattern) {
    UniLogger::setLogRoot(UniPath((scratch_ / "logroot").c_str()));
    ASSERT_TRUE(
        apply("# the application's logging\n"
              "rootCategory = OFF\n"
              "category.full = INFO, file, daily, periodic, console\n"
              "appender.file = FileAppender\n"
              "appender.file.File = app.log\n"
              "appender.file.Root = /somewhere/else/\n"
              "appender.daily = DailyRollingFileAppender\n"
              "appender.daily.File = $DIR/daily/app_%Y%m%d.log\n"
              "appender.periodic = PeriodicRollingFileAppender\n"
              "appender.periodic.File = $DIR/periodic/app_%H%M.log\n"
              "appender.periodic.FreqMins = 15\n"
              "appender.periodic.ForceCreate = false\n"
              "appender.console = consoleappender\n"));
    EXPECT_STREQ(UniLogger::getConfigFileName().c_str(), configPath_.c_str());
    UniLogger* logger = UniLogger::getLogger("full.Client");
    ASSERT_EQ(logger->getAppenderCount(), 4);

    testing::internal::CaptureStdout();
    logger->info("hello %s", "world");
    logger->debug("not written");
    const std::string console = testing::internal::GetCapturedStdout();

    // 2026-03-05 14:03:09,045||INFO |0x...|full.Client<TAB>|hello world
    EXPECT_THAT(console,
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},"
                                      "[0-9]{3}\\|\\|INFO \\| *0x[0-9a-f]+\\|"
                                      "full\\.Client\t\\|hello world\n"));

    const std::string plainFile = scratch_ / "logroot/app.log";  // the log root wins
    EXPECT_EQ(permissionsOf(scratch_ / "logroot"), 0700);
    EXPECT_EQ(permissionsOf(plainFile), 0600);
    EXPECT_EQ(readFile(plainFile), console);

    std::vector<std::string> files;
    for (const char* folder : {"daily", "periodic"}) {
        const UniStrList names =
            UniPath::listFiles(UniPath((scratch_ / folder).c_str()), nullptr, false);
        ASSERT_EQ(names.size(), 1) << folder;
        files.push_back(names.get(0).c_str());
        EXPECT_EQ(permissionsOf(files.back()), 0600);
        EXPECT_EQ(readFile(files.back()), console) << folder;
    }
    EXPECT_THAT(files[0], testing::MatchesRegex(".*/daily/app_[0-9]{8}\\.log"));
    EXPECT_THAT(files[1], testing::MatchesRegex(".*/periodic/app_[0-9]{2}(00|15|30|45)\\.log"));
}

TEST_F(LoggerConfig, ReconfigureAppliesChangesToExistingLoggersAndReopensFiles) {
    ASSERT_TRUE(
        apply("category.re.a = INFO, f\n"
              "appender.f = DailyRollingFileAppender\n"
              "appender.f.File = $DIR/one.log\n"
              "appender.f.Pattern = %m%n\n"));
    UniLogger* logger = UniLogger::getLogger("re.a");
    logger->info("first");

    writeFile(configPath_, expand("category.re.a = ERROR, f\n"
                                  "appender.f = DailyRollingFileAppender\n"
                                  "appender.f.File = $DIR/two.log\n"
                                  "appender.f.Pattern = %m%n\n"));
    EXPECT_TRUE(UniLogger::reconfigureAll());
    EXPECT_EQ(logger->getLevel(), UniLogger::LEVEL_ERROR);
    logger->info("filtered");
    logger->error("second");
    EXPECT_EQ(readFile(file("one.log")), "first\n");
    EXPECT_EQ(readFile(file("two.log")), "second\n");
}

TEST_F(LoggerConfig, VanishedFileKeepsTheRunningConfiguration) {
    ASSERT_TRUE(
        apply("category.van = INFO, f\n"
              "appender.f = DailyRollingFileAppender\n"
              "appender.f.File = $DIR/kept.log\n"
              "appender.f.Pattern = %c%m%n\n"));
    UniLogger* logger = UniLogger::getLogger("van.a");
    logger->info("before");
    ASSERT_EQ(std::remove(configPath_.c_str()), 0);

    EXPECT_FALSE(UniLogger::reconfigureAll());
    EXPECT_EQ(logger->getLevel(), UniLogger::LEVEL_INFO);
    logger->info("after");
    // Loggers created now still get the configuration that is in force.
    UniLogger::getLogger("van.b")->info("newcomer");

    writeFile(configPath_, "");  // an empty file is no configuration either
    EXPECT_FALSE(UniLogger::reconfigureAll());
    logger->warn("still");
    EXPECT_EQ(readFile(file("kept.log")),
              "van.a\tbefore\nvan.a\tafter\nvan.b\tnewcomer\nvan.a\tstill\n");
}

TEST_F(LoggerConfig, FirstCandidateThatOpensIsLoaded) {
    writeFile(file("second.cfg"), "category.cand = DEBUG\n");
    writeFile(file("third.cfg"), "category.cand = ERROR\n");
    UniStrList candidates;
    candidates.addCString(file("missing.cfg").c_str());
    candidates.addCString(file("second.cfg").c_str());
    candidates.addCString(file("third.cfg").c_str());
    EXPECT_TRUE(UniLogger::initFromFiles(candidates));
    EXPECT_STREQ(UniLogger::getConfigFileName().c_str(), file("second.cfg").c_str());
    EXPECT_EQ(UniLogger::getLogger("cand.X")->getLevel(), UniLogger::LEVEL_DEBUG);

    // None opens: nothing changes.
    UniStrList none;
    none.addCString(file("missing.cfg").c_str());
    EXPECT_FALSE(UniLogger::initFromFiles(none));
    EXPECT_STREQ(UniLogger::getConfigFileName().c_str(), file("second.cfg").c_str());
    EXPECT_EQ(UniLogger::getLogger("cand.Y")->getLevel(), UniLogger::LEVEL_DEBUG);
}

TEST_F(LoggerConfig, CategoryNamesBelowAPrefix) {
    ASSERT_TRUE(
        apply("category.names.DNSClient = DEBUG\n"
              "category.names.Http.Engine = INFO\n"
              "category.other.X = INFO\n"
              "category.names = WARN\n"
              "category.names. Spaced  = INFO\n"
              "rootCategory = OFF\n"));
    const UniStrList names = UniLogger::getCategoryNames("names");
    std::vector<std::string> found;
    for (int i = 0; i < names.size(); ++i) found.push_back(names.get(i).c_str());
    EXPECT_THAT(found, ElementsAre("DNSClient", "Http.Engine", "Spaced"));
}

TEST_F(LoggerConfig, ReleaseAndShutdown) {
    ASSERT_TRUE(
        apply("category.rel = INFO, f\n"
              "appender.f = DailyRollingFileAppender\n"
              "appender.f.File = $DIR/rel.log\n"));
    UniLogger* logger = UniLogger::getLogger("rel.a");
    ASSERT_EQ(logger->getAppenderCount(), 1);

    UniLogger::releaseAllAppenders();
    EXPECT_EQ(logger->getLevel(), UniLogger::LEVEL_INFO);
    EXPECT_EQ(logger->getAppenderCount(), 0);

    ASSERT_TRUE(UniLogger::reconfigureAll());
    EXPECT_EQ(logger->getAppenderCount(), 1);

    UniLogger::shutdown();
    EXPECT_EQ(logger->getAppenderCount(), 0);
    EXPECT_EQ(logger->getLevel(), UniLogger::LEVEL_INFO);
    EXPECT_EQ(UniLogger::getLogger("rel.b")->getLevel(), UniLogger::LEVEL_OFF);
    EXPECT_STREQ(UniLogger::getConfigFileName().c_str(), "");
}

using LoggerConfigThreads = LoggerConfig;

// Rewrites the file until the logger shows the level (the watcher takes in the
// file as it stands when its thread starts, so a rewrite made before that is
// no change to it); false when that does not happen within a generous time.
bool rewriteUntilLevel(const std::string& path, const std::string& text, UniLogger* logger,
                       int level) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
        if (!test_files::replaceFile(path, text + "# version " + std::to_string(attempt) + "\n")) {
            return false;
        }
        for (int i = 0; i < 75 && logger->getLevel() != level; ++i) UniThread::sleepMs(20);
        if (logger->getLevel() == level) return true;
    }
    return false;
}

// The observer's thread re-applies a changed file while loggers are in use.
TEST_F(LoggerConfigThreads, WatchedFileChangesTheLevelsWithoutARestart) {
    UniLogger::setConfigWatch(true);
    ASSERT_TRUE(apply("category.watch = INFO\n"));
    UniLogger* logger = UniLogger::getLogger("watch.Client");
    ASSERT_EQ(logger->getLevel(), UniLogger::LEVEL_INFO);

    EXPECT_TRUE(
        rewriteUntilLevel(configPath_, "category.watch = ERROR\n", logger, UniLogger::LEVEL_ERROR));

    // Switched off, changes are not followed.
    UniLogger::setConfigWatch(false);
    ASSERT_TRUE(test_files::replaceFile(configPath_, "category.watch = DEBUG\n"));
    UniThread::sleepMs(800);  // more than one poll interval
    EXPECT_EQ(logger->getLevel(), UniLogger::LEVEL_ERROR);

    // Switched on again, the observer resumes and follows the next change.
    UniLogger::setConfigWatch(true);
    EXPECT_TRUE(
        rewriteUntilLevel(configPath_, "category.watch = FATAL\n", logger, UniLogger::LEVEL_FATAL));
}

// Loggers write and are created while the configuration is re-applied.
TEST_F(LoggerConfigThreads, ReconfigureWhileLogging) {
    ASSERT_TRUE(
        apply("category.busy = INFO, f\n"
              "appender.f = DailyRollingFileAppender\n"
              "appender.f.File = $DIR/busy.log\n"
              "appender.f.Pattern = %m%n\n"));
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; !done; ++i) {
                UniLogger::getIndexedLogger("busy.w", t * 100000 + i % 50)->info("line %d", i);
            }
        });
    }
    for (int round = 0; round < 20; ++round) EXPECT_TRUE(UniLogger::reconfigureAll());
    done = true;
    for (auto& writer : writers) writer.join();

    for (const std::string& line : test_files::readLines(file("busy.log"))) {
        EXPECT_THAT(line, testing::MatchesRegex("line [0-9]+"));
    }
}

}  // namespace
