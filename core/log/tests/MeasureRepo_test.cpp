#include "log/stats/MeasureRepo.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StatsTestSupport.h"
#include "base/text/UniStr.h"

namespace {

using Columns = MeasureRepo::Columns;
using Rows = std::vector<std::vector<std::string>>;

// Far beyond what the repository's thread needs on a loaded machine; the
// waits end as soon as the awaited thing happens.
constexpr int kWaitMs = 20000;

// Registers a target over new columns; the test's references go at once.
void addTarget(MeasureRepo& repo, const char* name, const std::string& file,
               const std::vector<MeasureTargetColumn*>& list, int intervalMs) {
    Columns columns;
    for (MeasureTargetColumn* column : list) columns.add(column);
    repo.addTarget(UniStr(name), &columns, UniStr(file.c_str()), intervalMs);
    for (MeasureTargetColumn* column : list) column->release();
}

uint32_t rowsOf(MeasureRepo& repo, const char* name) {
    MeasureTarget* target = repo.getTarget(UniStr(name));
    if (!target) return 0;
    const uint32_t rows = target->getRowCount();
    target->release();
    return rows;
}

// Names of this process's threads.
std::multiset<std::string> threadNames() {
    std::multiset<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name)) names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

TEST(MeasureRepo, ProcessInstanceIsOneObjectAndIdleUntilStarted) {
    MeasureRepo* seen[4] = {};
    std::vector<std::thread> threads;
    for (MeasureRepo*& slot : seen) {
        threads.emplace_back([&slot] { slot = MeasureRepo::getInstance(); });
    }
    for (std::thread& t : threads) t.join();
    for (MeasureRepo* repo : seen) EXPECT_EQ(repo, MeasureRepo::getInstance());

    MeasureRepo* repo = MeasureRepo::getInstance();
    EXPECT_FALSE(repo->isEnabled());
    EXPECT_FALSE(repo->isRunning());
    repo->pushValue("ignored", 1.0);
    repo->pushText("ignored", "text");
    EXPECT_EQ(repo->getQueuedBytes(), 0);
}

class MeasureRepoTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.valid()); }

    ScratchFolder folder_;
    ManualClock clock_{100000};
};

TEST_F(MeasureRepoTest, RegistryLooksNamesUpExactlyAndHandsOutReferences) {
    MeasureRepo repo(1, &clock_);
    addTarget(repo, "calls", folder_.file("calls.csv"),
              {new MeasureTargetColumn(UniStr("level"), MEASURE_LAST)}, 1000);
    EXPECT_EQ(repo.getTargetCount(), 1);
    EXPECT_EQ(repo.getTarget(UniStr("Calls")), nullptr);

    MeasureTarget* target = repo.getTarget(UniStr("calls"));
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->isActive());
    EXPECT_EQ(target->getRefCount(), 2);  // the registry's and ours

    repo.setColumnKey("calls", "level", "audio.level");
    EXPECT_EQ(std::string(target->getColumn(0)->getKey().c_str()), "audio.level");

    repo.removeTarget(UniStr("calls"));
    repo.removeTarget(UniStr("calls"));  // not registered: nothing
    EXPECT_EQ(repo.getTargetCount(), 0);
    EXPECT_EQ(target->getRefCount(), 1);  // still alive through our reference
    EXPECT_TRUE(target->isFileOpen());
    target->release();
}

TEST_F(MeasureRepoTest, ReplacingATargetStartsAFreshFile) {
    MeasureRepo repo(1, &clock_);
    const std::string path = folder_.file("stats.csv");
    addTarget(repo, "stats", path, {new MeasureTargetColumn(UniStr("old"), MEASURE_SUM)}, 1000);
    MeasureTarget* first = repo.getTarget(UniStr("stats"));
    addTarget(repo, "stats", path, {new MeasureTargetColumn(UniStr("new"), MEASURE_SUM)}, 1000);
    MeasureTarget* second = repo.getTarget(UniStr("stats"));
    EXPECT_NE(first, second);
    EXPECT_EQ(repo.getTargetCount(), 1);
    EXPECT_EQ(test_files::readLines(path), (std::vector<std::string>{"0, new"}));
    first->release();
    second->release();
}

TEST_F(MeasureRepoTest, PushesBeforeStartAreIgnored) {
    MeasureRepo repo(1, &clock_);
    addTarget(repo, "t", folder_.file("t.csv"),
              {new MeasureTargetColumn(UniStr("x"), MEASURE_COUNT)}, 1000);
    repo.pushValue("x", 1.0);
    repo.pushText("x", "a");
    EXPECT_EQ(repo.getQueuedBytes(), 0);
    MeasureTarget* target = repo.getTarget(UniStr("t"));
    EXPECT_EQ(target->getColumn(0)->getCount(), 0u);
    target->release();
}

class MeasureRepoThreads : public MeasureRepoTest {};

// The process's repository runs like any other; once started it also stops
// itself when the process exits.
TEST(MeasureRepoProcessThreads, ProcessInstanceStartsAndStops) {
    MeasureRepo* repo = MeasureRepo::getInstance();
    repo->start();
    EXPECT_TRUE(repo->isEnabled());
    EXPECT_TRUE(test_wait::waitFor([&] { return repo->isRunning(); }, kWaitMs));
    repo->pushValue("anything", 1.0);  // taken by the thread, wanted by no target
    EXPECT_TRUE(test_wait::waitFor([&] { return repo->getQueuedBytes() == 0; }, kWaitMs));
    repo->stop();
    EXPECT_FALSE(repo->isRunning());
    EXPECT_FALSE(repo->isEnabled());
}

// The whole path: samples queued on the caller's thread, delivered and written
// by the "MeasureRepo" thread, read back by Python's csv module; then the
// thread stops cleanly.
TEST_F(MeasureRepoThreads, SamplesBecomeRowsThatPythonReadsBack) {
    MeasureRepo repo(1, &clock_);
    const std::string path = folder_.file("call stats.csv");
    addTarget(repo, "call", path,
              {new MeasureTargetColumn(UniStr("rtt"), MEASURE_AVERAGE),
               new MeasureTargetColumn(UniStr("rtt max"), UniStr("rtt"), MEASURE_MAX),
               new MeasureTargetColumn(UniStr("codec"), MEASURE_TEXT),
               new MeasureTargetColumn(UniStr("lost"), MEASURE_SUM)},
              1000);
    repo.start();
    EXPECT_TRUE(repo.isEnabled());
    ASSERT_TRUE(test_wait::waitFor([&] { return repo.isRunning(); }, kWaitMs));
    // The thread names itself as it begins.
    EXPECT_TRUE(
        test_wait::waitFor([] { return threadNames().count("MeasureRepo") == 1; }, kWaitMs));
    // The first cycle after registration writes the first row.
    ASSERT_TRUE(test_wait::waitFor([&] { return rowsOf(repo, "call") == 1; }, kWaitMs));

    struct Interval {
        std::vector<double> rtt;
        const char* codec;
        std::vector<double> lost;
    };
    const std::vector<Interval> intervals = {
        {{40, 60}, "G.722, 16 kHz", {1, 2}},
        {{}, "G.722, 16 kHz", {}},  // the same text: an empty cell
        {{10}, "say \"opus\"\nnow", {3}},
    };
    Rows expected = {{"0", "rtt", "rtt max", "codec", "lost"},
                     {"0", "0.000000", "0.000000", "", "0.000000"}};
    uint32_t elapsed = 0;
    for (const Interval& interval : intervals) {
        for (double x : interval.rtt) repo.pushValue("rtt", x);
        repo.pushValue("RTT", 999);  // another name: no column takes it
        repo.pushText("codec", interval.codec);
        for (double x : interval.lost) repo.pushValue("lost", x);
        // Everything queued has been taken; its delivery comes before the rows
        // of that cycle, so the row written after the clock moves holds it.
        ASSERT_TRUE(test_wait::waitFor([&] { return repo.getQueuedBytes() == 0; }, kWaitMs));
        const uint32_t rows = rowsOf(repo, "call");
        clock_.advance(1001);
        elapsed += 1001;
        ASSERT_TRUE(test_wait::waitFor([&] { return rowsOf(repo, "call") == rows + 1; }, kWaitMs));

        double sum = 0, max = 0, lost = 0;
        for (double x : interval.rtt) {
            sum += x;
            if (x > max) max = x;
        }
        for (double x : interval.lost) lost += x;
        const double average = interval.rtt.empty() ? 0 : sum / interval.rtt.size();
        const bool changed = &interval == &intervals[0] || &interval == &intervals[2];
        auto cell = [](double v) {
            char text[64];
            std::snprintf(text, sizeof text, "%f", v);
            return std::string(text);
        };
        expected.push_back({std::to_string(elapsed), cell(average), cell(max),
                            changed ? interval.codec : "", cell(lost)});
    }

    repo.stop();
    EXPECT_FALSE(repo.isRunning());
    EXPECT_FALSE(repo.isEnabled());
    // The system thread lingers for a moment after its body returned.
    EXPECT_TRUE(
        test_wait::waitFor([] { return threadNames().count("MeasureRepo") == 0; }, kWaitMs));
    repo.pushValue("rtt", 1.0);  // stopped: ignored
    EXPECT_EQ(repo.getQueuedBytes(), 0);

    const stats_test::PythonCsv parsed = stats_test::readCsvWithPython(path);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.rows, expected);
}

// Several producers at once; every sample reaches the sum column exactly once
// (the queue has room for all of them), and rows keep coming meanwhile.
TEST_F(MeasureRepoThreads, ConcurrentProducersLoseNothingWhileTheQueueHasRoom) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 500;  // 4 * 500 records of 14 bytes < 64000
    MeasureRepo repo(1, &clock_);
    const std::string path = folder_.file("sum.csv");
    addTarget(repo, "sum", path, {new MeasureTargetColumn(UniStr("n"), MEASURE_SUM)}, 0);
    repo.start();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i) {
                repo.pushValue("n", 1.0);
                if (i % 50 == 0) clock_.advance(1);  // rows now and then
            }
        });
    }
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(test_wait::waitFor([&] { return repo.getQueuedBytes() == 0; }, kWaitMs));
    const uint32_t rows = rowsOf(repo, "sum");
    clock_.advance(1);
    ASSERT_TRUE(test_wait::waitFor([&] { return rowsOf(repo, "sum") > rows; }, kWaitMs));
    repo.stop();

    double total = 0;
    const std::vector<std::string> lines = test_files::readLines(path);
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 1; i < lines.size(); ++i) {
        total += std::stod(lines[i].substr(lines[i].find(", ") + 2));
    }
    EXPECT_EQ(total, kProducers * kPerProducer);
}

// start and stop may follow each other; a stopped repository starts again, and
// destroying a running one stops its thread first.
TEST_F(MeasureRepoThreads, StartStopCyclesAndDestructionEndTheThread) {
    auto repo = std::make_unique<MeasureRepo>(1, &clock_);
    for (int i = 0; i < 3; ++i) {
        repo->start();
        repo->start();  // already starting or running: no second thread
        EXPECT_TRUE(test_wait::waitFor([&] { return repo->isRunning(); }, kWaitMs));
        EXPECT_TRUE(
            test_wait::waitFor([] { return threadNames().count("MeasureRepo") == 1; }, kWaitMs));
        repo->stop();
        EXPECT_FALSE(repo->isRunning());
    }
    repo->start();
    addTarget(*repo, "t", folder_.file("t.csv"),
              {new MeasureTargetColumn(UniStr("x"), MEASURE_LAST)}, 0);
    ASSERT_TRUE(test_wait::waitFor([&] { return rowsOf(*repo, "t") >= 1; }, kWaitMs));
    repo.reset();
    EXPECT_TRUE(
        test_wait::waitFor([] { return threadNames().count("MeasureRepo") == 0; }, kWaitMs));
}

}  // namespace
