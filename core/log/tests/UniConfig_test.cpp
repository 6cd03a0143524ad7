#include "log/config/UniConfig.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

using test_files::readFile;
using test_files::writeFile;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const UniConfig& config) {
    Pairs pairs;
    UniStr key;
    UniStr value;
    for (int i = 0; i < config.getCount(); ++i) {
        config.getEntryAt(i, key, value);
        pairs.emplace_back(key.c_str(), value.c_str());
    }
    return pairs;
}

UniStr text(const std::string& bytes) {
    UniStr result;
    result.assign(bytes.data(), static_cast<int>(bytes.size()));
    return result;
}

// The text of the settings file example: comments, every kind of line end,
// a repeated key in another case and an empty key.
const std::string kMixedText = "# c\r\na = 1\n\rb=x=y\r!z\n  = q\nA=2\n=";

}  // namespace

// ---- parsing -------------------------------------------------------------

TEST(UniConfigParse, MixedTextCaseInsensitive) {
    CapturingLogger log;
    UniConfig config(log.logger(), false, 0);
    EXPECT_TRUE(config.parse(text(kMixedText)));
    EXPECT_EQ(pairsOf(config), (Pairs{{"a", "1"}, {"b", "x"}, {"q", ""}}));
    EXPECT_EQ(log.count("skipping a duplicated key", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(log.count("key = \"A\"", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(log.count("skipping an empty key", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(log.count("", UniLogger::LEVEL_WARN), 2);
}

TEST(UniConfigParse, MixedTextCaseSensitive) {
    UniConfig config(nullptr, true, 0);
    config.parse(text(kMixedText));
    EXPECT_EQ(pairsOf(config), (Pairs{{"a", "1"}, {"b", "x"}, {"q", ""}, {"A", "2"}}));
}

TEST(UniConfigParse, OneLineTable) {
    struct Case {
        std::string line;
        bool stored;
        std::string key;
        std::string value;
        int warnings;
    };
    const Case cases[] = {
        {"k=v", true, "k", "v", 0},
        {"  k  =  v  ", true, "k", "v", 0},
        {"k\t=\tv\t", true, "k", "v", 0},
        {"a = b = c", true, "a", "b", 0},
        {"k==v", true, "k", "v", 0},
        {"k=", true, "k", "", 0},
        {"=v", true, "v", "", 0},
        {" = v", true, "v", "", 0},
        {"key with space = value with space", true, "key with space", "value with space", 0},
        {"# k=1", false, "", "", 0},
        {"!k=1", false, "", "", 0},
        {";k=1", false, "", "", 0},
        {"  #k=1", false, "", "", 0},
        {"justtext", false, "", "", 0},
        {"   ", false, "", "", 0},
        {"=", false, "", "", 1},
        {"==", false, "", "", 1},
        {"\t= v", false, "", "", 1},
        {std::string("a\0b=1", 5), false, "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("line: " + c.line);
        CapturingLogger log;
        UniConfig config(log.logger(), false, 0);
        config.parse(text(c.line));
        if (c.stored) {
            EXPECT_EQ(pairsOf(config), (Pairs{{c.key, c.value}}));
        } else {
            EXPECT_TRUE(config.isEmpty());
        }
        EXPECT_EQ(log.count("", UniLogger::LEVEL_WARN), c.warnings);
    }
}

TEST(UniConfigParse, LineWithoutEqualsIsSkippedWithADebugLineOnly) {
    CapturingLogger log;
    UniConfig config(log.logger(), false, 0);
    config.parse(UniStr("justtext\nk=v"));
    EXPECT_EQ(pairsOf(config), (Pairs{{"k", "v"}}));
    EXPECT_EQ(log.count("", UniLogger::LEVEL_WARN), 0);
    EXPECT_EQ(log.count("without '='", UniLogger::LEVEL_DEBUG), 1);
}

TEST(UniConfigParse, EveryLineEndAndBlankLines) {
    UniConfig config(nullptr, true, 0);
    config.parse(UniStr("a=1\r\nb=2\nc=3\rd=4\n\n\r\n\r\re=5"));
    EXPECT_EQ(pairsOf(config), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}));
}

TEST(UniConfigParse, KeysAlreadyPresentKeepTheirValue) {
    CapturingLogger log;
    UniConfig config(log.logger(), false, 0);
    config.setStringC("Level", "1");
    config.parse(UniStr("level = 2\nother = 3"));
    EXPECT_EQ(pairsOf(config), (Pairs{{"Level", "1"}, {"other", "3"}}));
    EXPECT_EQ(log.count("duplicated key", UniLogger::LEVEL_WARN), 1);
}

TEST(UniConfigParse, WarningsNameTheFile) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string path = folder.file("dup.cfg");
    ASSERT_TRUE(writeFile(path, "a=1\na=2\n"));
    CapturingLogger log;
    UniConfig config(UniStr(path.c_str()), log.logger(), true, 0);
    EXPECT_EQ(log.count("[filename = \"" + path + "\"; key = \"a\"]", UniLogger::LEVEL_WARN), 1);
}

// ---- getters -------------------------------------------------------------

TEST(UniConfigGetters, StringAndNumbers) {
    UniConfig config(nullptr, false, 0);
    config.parse(UniStr("empty=\nnum=42\nlead=12abc\nword=abc\nbig=99999999999\nneg=-7\nd=2.5"));

    EXPECT_STREQ(config.getStringC("empty", "d").c_str(), "");
    EXPECT_STREQ(config.getStringC("missing", "d").c_str(), "d");
    EXPECT_STREQ(config.getStringC("NUM", nullptr).c_str(), "42");
    EXPECT_STREQ(config.getStringC("missing", nullptr).c_str(), "");

    EXPECT_EQ(config.getIntC("num", 5), 42);
    EXPECT_EQ(config.getIntC("empty", 5), 0);
    EXPECT_EQ(config.getIntC("lead", 5), 12);
    EXPECT_EQ(config.getIntC("word", 5), 0);
    EXPECT_EQ(config.getIntC("neg", 5), -7);
    EXPECT_EQ(config.getIntC("big", 5), INT_MAX);
    EXPECT_EQ(config.getIntC("missing", 5), 5);
    EXPECT_EQ(config.getIntC("missing", INT_MIN), INT_MIN);

    EXPECT_DOUBLE_EQ(config.getDoubleC("d", 1.0), 2.5);
    EXPECT_DOUBLE_EQ(config.getDoubleC("missing", 1.25), 1.25);
    // A missing key's default goes through its "%f" text.
    EXPECT_DOUBLE_EQ(config.getDoubleC("missing", 0.0000004), 0.0);
}

TEST(UniConfigGetters, BoolStyles) {
    struct Case {
        int style;
        const char* stored;  // null: key missing
        bool def;
        bool expected;
    };
    const Case cases[] = {
        {0, "true", false, true}, {0, "TRUE", false, true},   {0, "False", true, false},
        {0, "1", false, false},   {0, "1", true, true},       {0, "yes", false, false},
        {0, nullptr, true, true}, {0, nullptr, false, false}, {1, "1", false, true},
        {1, "0", true, false},    {1, "true", false, false},  {1, "true", true, true},
        {1, nullptr, true, true}, {1, nullptr, false, false}, {7, "true", false, true},
        {7, "0", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("style ") + std::to_string(c.style) + " value " +
                     (c.stored ? c.stored : "(missing)") + " def " + (c.def ? "1" : "0"));
        UniConfig config(nullptr, false, c.style);
        if (c.stored) config.setStringC("flag", c.stored);
        EXPECT_EQ(config.getBoolC("flag", c.def), c.expected);
    }
}

TEST(UniConfigGetters, SetBoolWritesTheStyle) {
    UniConfig words(nullptr, false, 0);
    words.setBoolC("on", true);
    words.setBoolC("off", false);
    EXPECT_EQ(pairsOf(words), (Pairs{{"on", "true"}, {"off", "false"}}));
    EXPECT_TRUE(words.getBoolC("on", false));

    UniConfig digits(nullptr, false, 1);
    digits.setBoolC("on", true);
    digits.setBoolC("off", false);
    EXPECT_EQ(pairsOf(digits), (Pairs{{"on", "1"}, {"off", "0"}}));
    EXPECT_FALSE(digits.getBoolC("off", true));
}

TEST(UniConfigGetters, IndexAccessAndLookups) {
    UniConfig config(nullptr, false, 0);
    config.parse(UniStr("Alpha = One\nbeta = two"));
    EXPECT_STREQ(config.getKeyAt(1).c_str(), "beta");
    EXPECT_STREQ(config.getKeyAt(2).c_str(), "");
    EXPECT_STREQ(config.getKeyAt(-1).c_str(), "");
    UniStr key("x");
    UniStr value("y");
    config.getEntryAt(5, key, value);
    EXPECT_TRUE(key.isEmpty());
    EXPECT_TRUE(value.isEmpty());

    EXPECT_TRUE(config.hasKey("ALPHA"));
    EXPECT_TRUE(config.findKey(UniStr("alpha")));
    EXPECT_FALSE(config.hasKey("alph"));
    EXPECT_TRUE(config.hasValueText("ONE"));
    EXPECT_FALSE(config.hasValueText("three"));

    UniConfig exact(nullptr, true, 0);
    exact.parse(UniStr("Alpha = One"));
    EXPECT_FALSE(exact.hasKey("alpha"));
    EXPECT_FALSE(exact.hasValueText("one"));
    EXPECT_TRUE(exact.hasValue(UniStr("One")));
}

// ---- changes and text form -----------------------------------------------

TEST(UniConfigChanges, SetMovesTheKeyToTheEnd) {
    UniConfig config(nullptr, false, 0);
    config.setStringC("a", "1");
    config.setIntC("b", 2);
    config.setStringC("A", "3");
    EXPECT_STREQ(config.toString().c_str(), "b = 2\r\nA = 3\r\n");
    config.setStringC("", "ignored");
    config.setStringC(nullptr, "ignored");
    EXPECT_EQ(config.getCount(), 2);
}

TEST(UniConfigChanges, RemoveClearAndEmptyText) {
    UniConfig config(nullptr, false, 0);
    EXPECT_STREQ(config.toString().c_str(), "");
    config.parse(UniStr("a=1\nb=\nc=3"));
    EXPECT_STREQ(config.toString().c_str(), "a = 1\r\nb = \r\nc = 3\r\n");
    config.removeC("B");
    config.remove(UniStr("missing"));
    EXPECT_EQ(pairsOf(config), (Pairs{{"a", "1"}, {"c", "3"}}));
    config.clear();
    EXPECT_TRUE(config.isEmpty());
    EXPECT_EQ(config.getCount(), 0);
}

TEST(UniConfigChanges, CopiesKeepPairsAndCaseRules) {
    UniConfig original(nullptr, false, 1);
    original.parse(UniStr("Key = v"));
    original.reload();  // no file name: last error -1
    ASSERT_EQ(original.getLastError(), UniConfig::ERROR_UNSUPPORTED);

    UniConfig copy(original);
    EXPECT_EQ(copy.getLastError(), 0);
    EXPECT_TRUE(copy.hasKey("KEY"));
    copy.setBoolC("b", true);
    EXPECT_STREQ(copy.getStringC("b", "").c_str(), "1");
    EXPECT_EQ(original.getCount(), 1);

    UniConfig assigned(nullptr, true, 0);
    assigned = original;
    EXPECT_EQ(assigned.getLastError(), UniConfig::ERROR_UNSUPPORTED);
    EXPECT_TRUE(assigned.hasKey("key"));
}

// ---- files ---------------------------------------------------------------

class UniConfigFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.valid()); }

    std::string path(const char* name) const { return folder_.file(name); }

    ScratchFolder folder_;
    CapturingLogger log_;
};

TEST_F(UniConfigFile, SaveRoundTripIsPrivateAndLeavesNoTemporaryFile) {
    const std::string file = path("settings.cfg");
    UniConfig config(log_.logger(), true, 0);
    config.setFileName(file.c_str());
    config.setStringC("name", "value with spaces");
    config.setIntC("count", -3);
    config.setBoolC("flag", true);
    config.setStringC("empty", "");
    ASSERT_TRUE(config.save());

    EXPECT_EQ(readFile(file),
              "name = value with spaces\r\ncount = -3\r\nflag = true\r\nempty = \r\n");
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"settings.cfg"});

    UniConfig loaded(UniStr(file.c_str()), nullptr, true, 0);
    EXPECT_EQ(loaded.getLastError(), 0);
    EXPECT_EQ(pairsOf(loaded), pairsOf(config));
    EXPECT_EQ(loaded.getIntC("count", 0), -3);
    EXPECT_TRUE(loaded.getBoolC("flag", false));
}

TEST_F(UniConfigFile, SaveReplacesAnExistingFileAndFollowsALink) {
    const std::string file = path("real.cfg");
    const std::string link = path("link.cfg");
    ASSERT_TRUE(writeFile(file, "old = 1\r\n"));
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

    UniConfig config(UniStr(link.c_str()), nullptr, true, 0);
    config.setStringC("new", "2");
    ASSERT_TRUE(config.save());

    EXPECT_EQ(readFile(file), "old = 1\r\nnew = 2\r\n");
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(folder_.names().size(), 2u);
}

TEST_F(UniConfigFile, WithoutFileNameReloadAndSaveFail) {
    UniConfig config(log_.logger(), false, 0);
    config.setStringC("kept", "1");
    EXPECT_FALSE(config.reload());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_UNSUPPORTED);
    EXPECT_EQ(config.getCount(), 1);
    EXPECT_FALSE(config.save());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_UNSUPPORTED);
    EXPECT_EQ(log_.count("UniConfig::reload() ERROR_UNSUPPORTED: filename not specified "
                         "in constructor",
                         UniLogger::LEVEL_ERROR),
              1);
    EXPECT_EQ(log_.count("UniConfig::save() ERROR_UNSUPPORTED", UniLogger::LEVEL_ERROR), 1);
}

TEST_F(UniConfigFile, MissingFileIsAnEmptyConfiguration) {
    const std::string file = path("missing.cfg");
    UniConfig config(UniStr(file.c_str()), log_.logger(), false, 0);
    EXPECT_TRUE(config.isEmpty());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_READ);
    EXPECT_EQ(log_.count("ERROR_READ: cannot open file", UniLogger::LEVEL_ERROR), 1);

    config.setStringC("a", "1");
    EXPECT_FALSE(config.reload());
    EXPECT_TRUE(config.isEmpty());
}

TEST_F(UniConfigFile, EmptyFileGivesFalseWithoutError) {
    const std::string file = path("empty.cfg");
    ASSERT_TRUE(writeFile(file, ""));
    UniConfig config(nullptr, false, 0);
    config.setFileName(file.c_str());
    config.setStringC("a", "1");
    EXPECT_FALSE(config.reload());
    EXPECT_EQ(config.getLastError(), 0);
    EXPECT_TRUE(config.isEmpty());
}

TEST_F(UniConfigFile, FailedReadKeepsTheOldSettings) {
    // A folder opens for reading but yields no bytes: a real read failure.
    const std::string unreadable = path("folder.cfg");
    ASSERT_EQ(mkdir(unreadable.c_str(), 0700), 0);
    UniConfig config(log_.logger(), false, 0);
    config.setStringC("a", "1");
    config.setFileName(unreadable.c_str());
    EXPECT_FALSE(config.reload());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_READ);
    EXPECT_EQ(pairsOf(config), (Pairs{{"a", "1"}}));
    EXPECT_EQ(log_.count("", UniLogger::LEVEL_ERROR), 1);
}

TEST_F(UniConfigFile, OversizedFileIsRefusedAndTheOldSettingsStay) {
    const std::string file = path("huge.cfg");
    ASSERT_TRUE(writeFile(file, "a=1\n"));
    ASSERT_EQ(truncate(file.c_str(), 17L * 1024 * 1024), 0);  // sparse, costs no disk
    UniConfig config(log_.logger(), false, 0);
    config.setStringC("kept", "1");
    config.setFileName(file.c_str());
    EXPECT_FALSE(config.reload());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(pairsOf(config), (Pairs{{"kept", "1"}}));
}

TEST_F(UniConfigFile, ReloadReplacesTheEntries) {
    const std::string file = path("r.cfg");
    ASSERT_TRUE(writeFile(file, "a=1\nb=2\n"));
    UniConfig config(UniStr(file.c_str()), nullptr, false, 0);
    config.setStringC("local", "x");
    ASSERT_TRUE(writeFile(file, "b=3\n"));
    EXPECT_TRUE(config.reload());
    EXPECT_EQ(pairsOf(config), (Pairs{{"b", "3"}}));
}

TEST_F(UniConfigFile, ReloadFromForgetsTheFileName) {
    const std::string file = path("other.cfg");
    ASSERT_TRUE(writeFile(file, "a=1\n"));
    UniConfig config(UniStr(path("first.cfg").c_str()), nullptr, false, 0);
    EXPECT_TRUE(config.reloadFrom(file.c_str()));
    EXPECT_EQ(pairsOf(config), (Pairs{{"a", "1"}}));
    EXPECT_STREQ(config.getFileName(), "");
    EXPECT_FALSE(config.save());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_UNSUPPORTED);

    EXPECT_FALSE(config.reloadFrom(nullptr));
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_UNSUPPORTED);
    EXPECT_EQ(config.getCount(), 1);
}

TEST_F(UniConfigFile, SaveWhereTheFolderIsAFileFails) {
    const std::string notAFolder = path("plain");
    ASSERT_TRUE(writeFile(notAFolder, "x"));
    UniConfig config(log_.logger(), false, 0);
    config.setFileName((notAFolder + "/settings.cfg").c_str());
    config.setStringC("a", "1");
    EXPECT_FALSE(config.save());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_WRITE);
    EXPECT_EQ(log_.count("UniConfig::save() ERROR_WRITE", UniLogger::LEVEL_ERROR), 1);
    EXPECT_EQ(readFile(notAFolder), "x");
}

TEST_F(UniConfigFile, SaveOverAFolderFailsAndLeavesNoTemporaryFile) {
    const std::string target = path("taken.cfg");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    UniConfig config(nullptr, false, 0);
    config.setFileName(target.c_str());
    config.setStringC("a", "1");
    EXPECT_FALSE(config.save());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_WRITE);
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"taken.cfg"});
}

// A write that the system refuses half way (here: the process's file size
// limit, which binds root as well) must leave the old file whole.
TEST_F(UniConfigFile, FailedWriteKeepsTheOldFileWhole) {
    const std::string file = path("keep.cfg");
    const std::string oldText = "old = 1\r\n";
    ASSERT_TRUE(writeFile(file, oldText));
    UniConfig config(UniStr(file.c_str()), log_.logger(), false, 0);
    config.setStringC("long", std::string(4096, 'x').c_str());

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 512;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ok = config.save();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_WRITE);
    EXPECT_EQ(readFile(file), oldText);
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"keep.cfg"});
    EXPECT_EQ(log_.count("writeBytes() returned unexpected value", UniLogger::LEVEL_ERROR), 1);
}

TEST_F(UniConfigFile, SaveIntoReadOnlyFolderKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root; see FailedWrite...";
    const std::string sub = path("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string file = sub + "/settings.cfg";
    ASSERT_TRUE(writeFile(file, "old = 1\r\n"));
    ASSERT_EQ(chmod(sub.c_str(), 0500), 0);
    UniConfig config(UniStr(file.c_str()), nullptr, false, 0);
    config.setStringC("new", "2");
    EXPECT_FALSE(config.save());
    EXPECT_EQ(config.getLastError(), UniConfig::ERROR_WRITE);
    chmod(sub.c_str(), 0700);
    EXPECT_EQ(readFile(file), "old = 1\r\n");
}
