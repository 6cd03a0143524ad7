#include "log/stats/MeasureTarget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "StatsTestSupport.h"
#include "base/text/UniStr.h"
#include "log/stats/MeasureTargetColumn.h"

namespace {

using Columns = MeasureTarget::Columns;
using Rows = std::vector<std::vector<std::string>>;

// --- columns -------------------------------------------------------------

struct KindCase {
    int kind;
    std::vector<double> firstInterval;
    double firstCell;
    std::vector<double> secondInterval;
    double secondCell;
};

// clang-format off
const std::vector<KindCase> kKindCases = {
    {MEASURE_LAST,    {3, 7},        7,  {},  7},  // kept across rows
    {MEASURE_SUM,     {3, 7},        10, {},  0},
    {MEASURE_MAX,     {-5, -2, -9},  -2, {},  0},
    {MEASURE_MIN,     {4, 2, 8},     2,  {6}, 6},
    {MEASURE_COUNT,   {1, 1, 1},     3,  {},  0},
    {MEASURE_AVERAGE, {2, 4, 9},     5,  {},  0},
    {MEASURE_SEEN,    {0.0},         1,  {},  0},
    {MEASURE_TEXT,    {5},           0,  {},  0},
    {9,               {5},           0,  {},  0},  // unknown kinds print 0
};
// clang-format on

TEST(MeasureTargetColumn, EachKindFoldsAnIntervalIntoItsCell) {
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.kind);
        MeasureTargetColumn* column = new MeasureTargetColumn(UniStr("x"), c.kind);
        for (double x : c.firstInterval) column->addValue(x);
        EXPECT_EQ(column->getCount(), c.firstInterval.size());
        EXPECT_DOUBLE_EQ(column->takeValue(), c.firstCell);
        EXPECT_EQ(column->getCount(), 0u);
        for (double x : c.secondInterval) column->addValue(x);
        EXPECT_DOUBLE_EQ(column->takeValue(), c.secondCell);
        column->release();
    }
}

TEST(MeasureTargetColumn, TextSamplesCountEverywhereAndChangeOnlyTextColumns) {
    MeasureTargetColumn* count = new MeasureTargetColumn(UniStr("n"), MEASURE_COUNT);
    MeasureTargetColumn* last = new MeasureTargetColumn(UniStr("n"), MEASURE_LAST);
    last->addValue(4);
    count->setText("hello");
    last->setText("hello");
    EXPECT_EQ(count->takeValue(), 1.0);
    EXPECT_EQ(last->takeValue(), 4.0);
    EXPECT_EQ(count->getText().length(), 0);
    count->release();
    last->release();

    MeasureTargetColumn* text =
        new MeasureTargetColumn(UniStr("Codec"), UniStr("rx.codec"), MEASURE_TEXT);
    EXPECT_EQ(std::string(text->getTitle().c_str()), "Codec");
    EXPECT_EQ(std::string(text->getKey().c_str()), "rx.codec");
    UniStrBuf out;
    EXPECT_FALSE(text->takeChangedText(out));
    text->setText("opus");
    EXPECT_TRUE(text->isTextChanged());
    ASSERT_TRUE(text->takeChangedText(out));
    EXPECT_EQ(std::string(out.c_str()), "opus");
    text->setText(UniStr("opus"));  // the same text: no change
    EXPECT_FALSE(text->takeChangedText(out));
    text->setText("opu");  // shorter: a change
    EXPECT_TRUE(text->isTextChanged());
    text->setTextChanged(false);
    EXPECT_FALSE(text->takeChangedText(out));
    EXPECT_EQ(std::string(text->getText().c_str()), "opu");
    text->release();
}

// --- targets -------------------------------------------------------------

// Builds a target over new columns; the test's references go at once, so the
// target holds the only ones.
MeasureTarget* makeTarget(const std::string& file, const std::vector<MeasureTargetColumn*>& list,
                          int intervalMs, ManualClock* clock) {
    Columns columns;
    for (MeasureTargetColumn* column : list) columns.add(column);
    MeasureTarget* target =
        new MeasureTarget(UniStr("target"), &columns, UniStr(file.c_str()), intervalMs, clock);
    for (MeasureTargetColumn* column : list) column->release();
    return target;
}

class MeasureTargetTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.valid()); }

    ScratchFolder folder_;
    ManualClock clock_{200000};
};

TEST_F(MeasureTargetTest, HeaderAndRowsFollowTheFileFormat) {
    const std::string path = folder_.file("call.csv");
    MeasureTarget* target =
        makeTarget(path,
                   {new MeasureTargetColumn(UniStr("rate"), MEASURE_AVERAGE),
                    new MeasureTargetColumn(UniStr("peak"), UniStr("rate"), MEASURE_MAX),
                    new MeasureTargetColumn(UniStr("codec"), MEASURE_TEXT),
                    new MeasureTargetColumn(UniStr("frames"), MEASURE_COUNT),
                    new MeasureTargetColumn(UniStr("level"), MEASURE_LAST)},
                   1000, &clock_);
    ASSERT_TRUE(target->isFileOpen());
    EXPECT_EQ(test_files::readLines(path),
              (std::vector<std::string>{"0, rate, peak, codec, frames, level"}));

    target->writeRow();  // not started: no row
    target->start();
    target->writeRow();  // the first call after start writes at once
    target->writeRow();  // no time has passed

    for (double x : {10.0, 20.0, 30.0}) target->setValue("rate", x);
    target->setValue("Rate", 1000.0);  // the key differs in case: ignored
    target->setText("codec", "opus");
    for (int i = 0; i < 3; ++i) target->setValue("frames", 1);
    target->setValue("level", -3.5);
    clock_.advance(1000);
    target->writeRow();  // exactly the interval: not yet
    clock_.advance(1);
    target->writeRow();

    target->setText("codec", "opus");  // the same text again: an empty cell
    clock_.advance(1001);
    target->writeRow();

    EXPECT_EQ(test_files::readLines(path),
              (std::vector<std::string>{
                  "0, rate, peak, codec, frames, level",
                  "0, 0.000000, 0.000000, , 0.000000, 0.000000",
                  "1001, 20.000000, 30.000000, opus, 3.000000, -3.500000",
                  "2002, 0.000000, 0.000000, , 0.000000, -3.500000",
              }));
    EXPECT_EQ(target->getRowCount(), 3u);
    target->release();
}

// Texts that would shift the columns of a plain comma-separated line are
// quoted; Python's csv module reads every cell back as it was sent.
TEST_F(MeasureTargetTest, PythonCsvReadsQuotedCellsBackUnchanged) {
    const std::string path = folder_.file("texts.csv");
    MeasureTarget* target = makeTarget(
        path,
        {new MeasureTargetColumn(UniStr("note, free \"text\""), UniStr("note"), MEASURE_TEXT),
         new MeasureTargetColumn(UniStr("value"), MEASURE_LAST)},
        0, &clock_);
    target->start();
    const std::vector<std::string> texts = {
        "plain",
        "a, b",
        "say \"hi\"",
        "line one\nline two",
        "carriage\rreturn",
        "\"",
        " leading blank",
        "mixed, \"all\"\r\nof it,",
        "",  // a change too: an empty cell
    };
    Rows expected = {{"0", "note, free \"text\"", "value"}};
    for (size_t i = 0; i < texts.size(); ++i) {
        target->setText("note", texts[i].c_str());
        target->setValue("value", static_cast<double>(i));
        clock_.advance(1);
        target->writeRow();
        expected.push_back({std::to_string(i + 1), texts[i], std::to_string(i) + ".000000"});
    }
    EXPECT_EQ(target->getRowCount(), texts.size());
    target->release();

    const stats_test::PythonCsv parsed = stats_test::readCsvWithPython(path);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.rows, expected);
}

TEST_F(MeasureTargetTest, TwoColumnsOnOneKeyAndKeysSetByTitle) {
    const std::string path = folder_.file("keys.csv");
    MeasureTarget* target =
        makeTarget(path,
                   {new MeasureTargetColumn(UniStr("min"), UniStr("size"), MEASURE_MIN),
                    new MeasureTargetColumn(UniStr("avg"), UniStr("size"), MEASURE_AVERAGE),
                    new MeasureTargetColumn(UniStr("other"), MEASURE_SUM)},
                   0, &clock_);
    target->start();
    target->setColumnKey("other", "size");
    target->setColumnKey("missing", "size");  // no such title: nothing
    for (double x : {8.0, 2.0, 5.0}) target->setValue("size", x);
    target->setValue("other", 100.0);  // its key is "size" now
    clock_.advance(1);
    target->writeRow();
    EXPECT_EQ(test_files::readLines(path).back(), "1, 2.000000, 5.000000, 15.000000");
    target->release();
}

TEST_F(MeasureTargetTest, IntervalStretchesAndRowsStopAt10800) {
    const std::string path = folder_.file("long.csv");
    MeasureTarget* target =
        makeTarget(path, {new MeasureTargetColumn(UniStr("n"), MEASURE_COUNT)}, 1000, &clock_);
    target->start();
    target->writeRow();
    // Writes rows until the count reaches `rows`, each just after the interval.
    auto writeUpTo = [&](uint32_t rows, uint32_t intervalMs) {
        while (target->getRowCount() < rows) {
            ASSERT_EQ(target->getInterval(), intervalMs);
            clock_.advance(intervalMs);
            target->writeRow();  // exactly the interval: nothing
            clock_.advance(1);
            target->writeRow();
        }
    };
    writeUpTo(MeasureTarget::kSlowRows, 1000);
    EXPECT_EQ(target->getInterval(), 5000u);
    writeUpTo(MeasureTarget::kSlowerRows, 5000);
    EXPECT_EQ(target->getInterval(), 10000u);
    writeUpTo(MeasureTarget::kMaxRows, 10000);

    // Full: no more rows and no more samples.
    target->setValue("n", 1);
    EXPECT_EQ(target->getColumn(0)->getCount(), 0u);
    clock_.advance(60000);
    target->writeRow();
    EXPECT_EQ(target->getRowCount(), 10800u);
    EXPECT_EQ(test_files::readLines(path).size(), 10801u);
    target->release();
}

TEST_F(MeasureTargetTest, NewTargetReplacesAnOldFileThroughAPrivateTemporary) {
    const std::string path = folder_.file("replace.csv");
    {
        FILE* old = std::fopen(path.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("old content\nmore\n", old);
        std::fclose(old);
    }
    MeasureTarget* target =
        makeTarget(path, {new MeasureTargetColumn(UniStr("a"), MEASURE_SUM)}, 0, &clock_);
    EXPECT_EQ(test_files::readFile(path), "0, a\n");
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"replace.csv"}));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    target->start();
    clock_.advance(1);
    target->writeRow();
    EXPECT_EQ(test_files::readFile(path), "0, a\n1, 0.000000\n");
    target->release();
}

TEST_F(MeasureTargetTest, WithoutAFileSamplesArriveButNothingIsWritten) {
    const std::string path = folder_.file("missing-folder/x.csv");
    MeasureTarget* target =
        makeTarget(path, {new MeasureTargetColumn(UniStr("a"), MEASURE_COUNT)}, 0, &clock_);
    EXPECT_FALSE(target->isFileOpen());
    target->start();
    target->setValue("a", 1);
    EXPECT_EQ(target->getColumn(0)->getCount(), 1u);
    clock_.advance(1);
    target->writeRow();
    EXPECT_EQ(target->getRowCount(), 0u);
    EXPECT_TRUE(folder_.names().empty());
    target->release();
}

// The monotonic clock counts from boot: on a machine up for less than an
// interval the first row still comes at once, and the next one an interval on.
TEST_F(MeasureTargetTest, TheFirstRowComesAtOnceWhenTheClockIsYoungerThanTheInterval) {
    ManualClock justBooted{500};
    const std::string path = folder_.file("young.csv");
    MeasureTarget* target = makeTarget(path, {}, 3600000, &justBooted);
    target->start();
    target->writeRow();
    EXPECT_EQ(target->getRowCount(), 1u);
    justBooted.advance(3600000);
    target->writeRow();  // exactly the interval: not yet
    justBooted.advance(1);
    target->writeRow();
    EXPECT_EQ(test_files::readLines(path), (std::vector<std::string>{"0", "0", "3600001"}));
    target->release();
}

TEST_F(MeasureTargetTest, StopPausesRowsAndRestartKeepsTheFirstStartTime) {
    const std::string path = folder_.file("pause.csv");
    MeasureTarget* target = makeTarget(path, {}, 0, &clock_);
    EXPECT_EQ(target->getColumnCount(), 0);
    target->start();
    clock_.advance(5);
    target->writeRow();
    target->stop();
    EXPECT_FALSE(target->isActive());
    clock_.advance(5);
    target->writeRow();
    target->start();
    clock_.advance(5);
    target->writeRow();
    EXPECT_EQ(test_files::readLines(path), (std::vector<std::string>{"0", "5", "15"}));
    target->release();
}

}  // namespace
