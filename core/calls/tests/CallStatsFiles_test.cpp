// The per-call statistics file and the audio path's analysis file: their
// columns, the client-statistics condition, names that never collide,
// files that cannot be made, rows on a fake clock read back by Python's csv
// module, and the ".done" hand-over that never replaces a file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/stats/CallStatsFiles.h"
#include "calls/tests/support/CsvReadBack.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTarget.h"
#include "log/stats/MeasureTargetColumn.h"
#include "settings/CfgParams.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScopedLogLevel.h"
#include "testsupport/ScratchFolder.h"

namespace {

namespace files = call_stats_files;

// A file that is missing or empty gives an empty string, as the failed read leaves the line
// untouched.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Counts the separators and adds one: "a, b, c" has two and gives 3. An empty line gives 1, so a
// missing file shows up as one cell and not as none.
int cellCount(const std::string& line) {
    int cells = 1;
    for (size_t at = line.find(", "); at != std::string::npos; at = line.find(", ", at + 2))
        ++cells;
    return cells;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Numbers from a list, then the last one again and again.
files::NumberSource numbersFrom(std::vector<uint32_t> list) {
    // The position sits behind a shared pointer, so copies of the returned function go on in one
    // sequence instead of each starting over. The list needs at least one number, as its first
    // entry is read on the first call. With {7, 9, 11} the draws are 7, 9, 11, 11 and so on.
    auto next = std::make_shared<size_t>(0);
    return [list, next] {
        const uint32_t number = list[std::min(*next, list.size() - 1)];
        ++*next;
        return number;
    };
}

TEST(CallStatsFiles, ColumnTablesHoldTheirCountsNamesAndKinds) {
    const files::ColumnDef* columns = files::callStatsColumns();
    struct Case {
        // Counted from 1, so column 28 is columns[27]. In the written file the same number is the
        // index of the cell, because cell 0 holds the time.
        int number;
        const char* header;
        int kind;
    };
    // One or more columns of each of seven kinds, with the first column and the last one, 131,
    // among them.
    const Case cases[] = {
        {1, "audio.rx.curBitrate", MEASURE_LAST},
        {16, "audio.rx.rtp.packetsLostPercentage", MEASURE_AVERAGE},
        {28, "audio.rx.rtp.packetCount", MEASURE_SUM},
        {34, "video.rx.rtp.intra", MEASURE_COUNT},
        {61, "H239.tx.rtp.packetCount", MEASURE_SUM},
        {71, "jb-Mic->Net.jbMin", MEASURE_MIN},
        {88, "jb-Mix-Otherline->Spk.jbMax", MEASURE_MAX},
        {101, "jb-AEC-rOut.jbMin", MEASURE_MIN},
        {114, "numLines", MEASURE_LAST},
        {115, "audio.rx.codec", MEASURE_TEXT},
        {131, "video.rx.line.inPacketsQ.packetNum", MEASURE_AVERAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_STREQ(columns[c.number - 1].header, c.header);
        EXPECT_EQ(columns[c.number - 1].kind, c.kind);
    }
    // Headers are unique: a sample reaches one column per header.
    for (int i = 0; i < files::kCallStatsColumnCount; ++i)
        for (int j = i + 1; j < files::kCallStatsColumnCount; ++j)
            EXPECT_STRNE(columns[i].header, columns[j].header) << i << " " << j;

    // These indexes count from 0, unlike the numbers in the table above. Entry 59 is the last: the
    // file's header has 61 cells, the time and 60 names.
    const files::AudioPipeColumnDef* pipe = files::audioPipeColumns();
    EXPECT_STREQ(pipe[0].name, "AEC.delay");
    EXPECT_STREQ(pipe[11].name, "jb-AEC-rOut.jbRecovering");
    EXPECT_EQ(pipe[11].kind, MEASURE_MAX);
    EXPECT_STREQ(pipe[48].name, "CallCapturer.dispatchDeltaMs");
    EXPECT_EQ(pipe[48].kind, MEASURE_SUM);
    EXPECT_STREQ(pipe[57].name, "rateControl.drift");
    EXPECT_STREQ(pipe[59].name, "video.rx.JitterMS");
}

TEST(CallStatsFiles, LineDependentSourcesFollowTheCallsLine) {
    const files::ColumnDef* columns = files::callStatsColumns();
    struct Case {
        int number;
        int line;
        const char* source;
    };
    const Case cases[] = {
        {69, 0, "jb-Mix-0->1.jbSize"},          {69, 1, "jb-Mix-0->2.jbSize"},
        {69, 5, "jb-Mix-0->2.jbSize"},          {72, 0, "jb-Mix-0->1.mw_jbAvg"},
        {74, 0, "jb-Mix-2->1.jbSize"},          {74, 1, "jb-Mix-1->2.jbSize"},
        {84, 0, "jb-Mix-2->0.jbSize"},          {125, 0, "audio.tx.line.0.frameQueue"},
        {125, 1, "audio.tx.line.1.frameQueue"}, {101, 1, "jb-AEC-rOut.jbSize"},
        {1, 1, "audio.rx.curBitrate"},
    };
    for (const Case& c : cases) {
        // Columns such as 69 occur more than once, so the line is needed to tell which case
        // failed.
        SCOPED_TRACE(std::to_string(c.number) + " on line " + std::to_string(c.line));
        EXPECT_STREQ(files::sourceFor(columns[c.number - 1], c.line), c.source);
    }
}

TEST(CallStatsFiles, ClientStatisticsConditionInBothModes) {
    struct Case {
        bool pellamor;
        bool send;
        bool advanced;
        int level;
        bool enabled;
    };
    // With pellamor false the result follows the log level, whatever the two settings are in these
    // cases. With pellamor true both settings must be on, and the DEBUG level does not make up for
    // one that is off.
    const Case cases[] = {
        {false, false, false, UniLogger::LEVEL_DEBUG, true},
        {false, true, true, UniLogger::LEVEL_INFO, false},
        {true, true, true, UniLogger::LEVEL_INFO, true},
        {true, false, true, UniLogger::LEVEL_DEBUG, false},
        {true, true, false, UniLogger::LEVEL_DEBUG, false},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so each case runs under its own level.
        const ScopedLogLevel level(files::kStatisticsSenderLogger, c.level);
        CfgParams cfg;
        cfg.enableSendClientStats = c.send;
        cfg.enableAdvancedClientStats = c.advanced;
        EXPECT_EQ(files::isClientStatsEnabled(c.pellamor, cfg), c.enabled)
            << c.pellamor << c.send << c.advanced << c.level;
    }
}

// The test framework builds a new fixture for each test, so files, clock time and registered
// targets do not carry over from one test to the next.
class CallStatsFileTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, which would otherwise work on
    // paths without a folder behind them.
    void SetUp() override { ASSERT_TRUE(folder_.valid()); }
    // The fixture only names this subfolder. The tests expect files in it after a define call, so
    // that call has to make it.
    std::string dir() const { return folder_.path() + "/report"; }

    ScratchFolder folder_;
    ManualClock clock_;
    // Must stay declared after clock_, whose address it holds: members are destroyed in reverse
    // order, so the clock outlives the repo.
    MeasureRepo repo_{10, &clock_};
};

TEST_F(CallStatsFileTest, TheFileHasItsHeaderIsPrivateAndItsNameIsDrawnAgainWhileTaken) {
    const UniRef<MeasureTarget> first =
        files::defineCallStatsFile(repo_, UniStr(dir().c_str()), 0, nullptr, "", numbersFrom({7}));
    ASSERT_TRUE(first);
    EXPECT_TRUE(repo_.isEnabled());
    const std::string path = dir() + "/callstats_7.csv";
    EXPECT_STREQ(first->getFileName().c_str(), path.c_str());
    EXPECT_STREQ(first->getName().c_str(), "callstats_7");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string header = firstLine(path);
    // The time cell and 131 columns.
    EXPECT_EQ(cellCount(header), 132);
    // A backward search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(header.rfind("0, audio.rx.curBitrate, video.rx.curBitrate, ", 0), 0u);

    // A second call drawing 7 again, and 9 whose ".done" is left over: 11.
    std::ofstream(dir() + "/callstats_9.csv.done") << "old";
    // A leftover ".done" has to count as taken, because the finished file is going to need that
    // very name.
    const UniRef<MeasureTarget> second = files::defineCallStatsFile(
        repo_, UniStr(dir().c_str()), 1, nullptr, "", numbersFrom({7, 9, 11}));
    ASSERT_TRUE(second);
    EXPECT_STREQ(second->getName().c_str(), "callstats_11");
    EXPECT_EQ(repo_.getTargetCount(), 2);
    // The first call's target is still the registered one.
    const UniRef<MeasureTarget> registered =
        UniRef<MeasureTarget>::adopt(repo_.getTarget(UniStr("callstats_7")));
    EXPECT_EQ(registered.get(), first.get());
    repo_.stop();
}

TEST_F(CallStatsFileTest, AFileThatCannotBeMadeLeavesNothingRegistered) {
    // The "folder" is a file.
    std::ofstream(folder_.path() + "/plain") << "x";
    const std::string notAFolder = folder_.path() + "/plain";
    // The path has a plain file where a folder is needed, so no file can be created below it,
    // whatever number is drawn.
    EXPECT_FALSE(files::defineCallStatsFile(repo_, UniStr(notAFolder.c_str()), 0,
                                            UniLogger::getLogger("CallTrace"), "",
                                            numbersFrom({3})));
    EXPECT_EQ(repo_.getTargetCount(), 0);
    // An empty folder name gives no target either. The number source is left to its default here.
    EXPECT_FALSE(files::defineCallStatsFile(repo_, UniStr(), 0, nullptr, ""));
    EXPECT_EQ(repo_.getTargetCount(), 0);
}

TEST_F(CallStatsFileTest, RowsComeEverySecondForAnHourThenEveryFiveAndTenSecondsUpTo10800) {
    const UniRef<MeasureTarget> target =
        files::defineCallStatsFile(repo_, UniStr(dir().c_str()), 0, nullptr, "", numbersFrom({5}));
    ASSERT_TRUE(target);
    // The test writes the rows itself, on its clock.
    repo_.stop();
    // The normal way out is the break once kMaxRows is reached. The two bounds only end a run in
    // which rows stop coming or go past the limit, so that the check after the loop fails instead
    // of the test hanging.
    for (int i = 0; i < 2000000 && target->getRowCount() < MeasureTarget::kMaxRows + 5; ++i) {
        // A summed column. Were the sum not cleared with each row, or a pass to write no row, a
        // later cell would hold 100 or more instead of 50.
        target->setValue("audio.rx.rtp.packetCount", 50.0);
        target->setValue("audio.rx.curBitrate", static_cast<double>(i));
        target->writeRow();
        // The interval is read after the write because a row can change it: the step following row
        // 3600 is 5001 ms and no longer 1001. The extra millisecond takes the clock just past the
        // interval, so each pass is due for a row.
        clock_.advance(target->getInterval() + 1);
        if (target->getRowCount() == MeasureTarget::kMaxRows) {
            // Nothing after the last row.
            clock_.advance(60000);
            // A minute is far more than the ten-second interval, so only the row limit can hold
            // this row back. If it were written, the count checked below would be one too high.
            target->writeRow();
            break;
        }
    }
    ASSERT_EQ(target->getRowCount(), MeasureTarget::kMaxRows);
    const std::string path = target->getFileName().c_str();
    const UniStr done = files::finishCallStatsFile(repo_, target, nullptr);
    EXPECT_EQ(std::string(done.c_str()), path + ".done");

    const csv_read_back::Table table = csv_read_back::read(path + ".done");
    ASSERT_TRUE(table.error.empty()) << table.error;
    ASSERT_EQ(table.header.size(), 132u);
    EXPECT_EQ(table.header[0], "0");
    EXPECT_EQ(table.header[131], "video.rx.line.inPacketsQ.packetNum");
    // Written out as a number, so a change of kMaxRows shows up here.
    ASSERT_EQ(table.rows.size(), 10800u);
    for (size_t i = 0; i < table.rows.size(); ++i) {
        ASSERT_EQ(table.rows[i].size(), 132u) << i;
        // One sample of each between two rows: the sum is that sample.
        ASSERT_EQ(table.rows[i][28], "50.000000") << i;
    }
    EXPECT_EQ(table.rows[0][0], "0");
    // Milliseconds since the first row. The values are unsigned, so a time running backwards would
    // give a huge difference and fail the checks.
    auto at = [&](size_t row) { return std::stoul(table.rows[row][0]); };
    // Row 3601 (index 3600) comes more than 5 s after row 3600, row 7201
    // more than 10 s after row 7200.
    EXPECT_EQ(at(3599) - at(3598), 1001u);
    EXPECT_EQ(at(3600) - at(3599), 5001u);
    EXPECT_EQ(at(7199) - at(7198), 5001u);
    EXPECT_EQ(at(7200) - at(7199), 10001u);
    EXPECT_EQ(at(10799) - at(10798), 10001u);
}

TEST_F(CallStatsFileTest, DoneNeverReplacesAnExistingFile) {
    const UniRef<MeasureTarget> target =
        files::defineCallStatsFile(repo_, UniStr(dir().c_str()), 0, nullptr, "", numbersFrom({4}));
    ASSERT_TRUE(target);
    const std::string path = dir() + "/callstats_4.csv";
    // Another process left a ".done" of that name meanwhile.
    std::ofstream(path + ".done") << "kept";
    // The plain ".done" name is taken, so the file must get a number put in before the ending.
    const UniStr done =
        files::finishCallStatsFile(repo_, target, UniLogger::getLogger("CallTrace"));
    EXPECT_EQ(std::string(done.c_str()), path + ".1.done");
    EXPECT_EQ(firstLine(path + ".done"), "kept");
    // The full header shows that the statistics themselves are under the new name. With the old
    // path gone as well, the file was moved and not copied.
    EXPECT_EQ(cellCount(firstLine(path + ".1.done")), 132);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(repo_.getTargetCount(), 0);
    repo_.stop();
}

TEST_F(CallStatsFileTest, AnalysisFileOnlyAtDebugResumedAndPaused) {
    {
        // The inner block ends this level before the DEBUG one below is set.
        const ScopedLogLevel level(files::kAudioPipeLogger, UniLogger::LEVEL_INFO);
        files::startAudioPipeFile(repo_, UniStr(dir().c_str()), nullptr);
        EXPECT_EQ(repo_.getTargetCount(), 0);
        EXPECT_FALSE(exists(dir() + "/analysis.csv"));
    }
    const ScopedLogLevel level(files::kAudioPipeLogger, UniLogger::LEVEL_DEBUG);
    files::startAudioPipeFile(repo_, UniStr(dir().c_str()), nullptr);
    const UniRef<MeasureTarget> target =
        UniRef<MeasureTarget>::adopt(repo_.getTarget(UniStr(files::kAudioPipeTarget)));
    ASSERT_TRUE(target);
    EXPECT_TRUE(repo_.isEnabled());
    EXPECT_TRUE(target->isActive());
    const std::string header = firstLine(dir() + "/analysis.csv");
    // The time cell and 60 columns.
    EXPECT_EQ(cellCount(header), 61);
    EXPECT_EQ(header.rfind("0, AEC.delay, AEC.vadFE, ", 0), 0u);

    files::pauseAudioPipeFile(repo_);
    // The target is still held and registered while paused; only its active flag has changed.
    EXPECT_FALSE(target->isActive());
    // The next call resumes the same target and file.
    files::startAudioPipeFile(repo_, UniStr(dir().c_str()), nullptr);
    // Read through the pointer taken before the pause. A new target made in place of the old one
    // would leave this one inactive, and a second one beside it would raise the count.
    EXPECT_TRUE(target->isActive());
    EXPECT_EQ(repo_.getTargetCount(), 1);
    repo_.stop();
}

}  // namespace
