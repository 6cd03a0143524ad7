#include "base/text/UniCmdLineOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

Texts valuesOf(const UniCmdLineOption* option) {
    Texts out;
    if (option == nullptr) return out;
    for (int i = 0; i < option->valueCount(); ++i) out.emplace_back(option->getValue(i).c_str());
    return out;
}

int parseArgs(UniCmdLineOptions& options, std::vector<const char*> args) {
    return options.parse(static_cast<int>(args.size()), const_cast<char**>(args.data()));
}

TEST(UniCmdLineOptions, FlagTakesNoValueAndTheRestIsPositional) {
    UniCmdLineOptions options;
    options.addOption("quiet", 0, "no output");
    EXPECT_EQ(parseArgs(options, {"prog", "--quiet", "file.txt"}), 2);
    const UniCmdLineOption* quiet = options.getOption("quiet");
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(quiet->present);
    EXPECT_TRUE(valuesOf(quiet).empty());
    const UniCmdLineOption* positional = options.getOption("");
    ASSERT_NE(positional, nullptr);
    EXPECT_TRUE(positional->present);
    EXPECT_FALSE(positional->listed);
    EXPECT_EQ(valuesOf(positional), (Texts{"prog", "file.txt"}));
}

TEST(UniCmdLineOptions, AssignsArgumentsByTheValueCounts) {
    struct Case {
        std::vector<const char*> args;
        const char* option;
        Texts optionValues;
        Texts positionalValues;
    };
    const Case cases[] = {
        // A full option hands the next argument to the positional option.
        {{"p", "--size", "1", "2"}, "size", {"1"}, {"p", "2"}},
        // Names ignore case by default.
        {{"--SIZE", "7"}, "size", {"7"}, {}},
        // An option named again keeps collecting up to its limit.
        {{"--size", "--size", "3"}, "size", {"3"}, {}},
        // "--" alone is the positional option and its value.
        {{"--size", "5", "--", "x"}, "size", {"5"}, {"--", "x"}},
        // Null entries are passed over.
        {{"--size", nullptr, "9"}, "size", {"9"}, {}},
        // Unlimited options take everything up to the next "--" argument.
        {{"--list", "a", "b", "--size", "1", "c"}, "list", {"a", "b"}, {"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        UniCmdLineOptions options;
        options.addOption("size", 1, "one value");
        options.addOption("list", -1, "many values");
        parseArgs(options, c.args);
        EXPECT_EQ(valuesOf(options.getOption(c.option)), c.optionValues);
        EXPECT_EQ(valuesOf(options.getOption("")), c.positionalValues);
    }
}

TEST(UniCmdLineOptions, FullPositionalOptionDropsFurtherValues) {
    UniCmdLineOptions options;
    options.addOption("", 1, "<file>");
    options.addOption("v", 0, "verbose");
    parseArgs(options, {"a", "b", "--v", "c"});
    EXPECT_EQ(valuesOf(options.getOption("")), (Texts{"a"}));
    EXPECT_TRUE(options.getOption("v")->present);
}

TEST(UniCmdLineOptions, UnregisteredOptionsAreCreatedUnlisted) {
    UniCmdLineOptions options;
    options.addOption("quiet", 0, "no output");
    EXPECT_EQ(parseArgs(options, {"--level", "3", "4"}), 2);
    const UniCmdLineOption* level = options.getOption("level");
    ASSERT_NE(level, nullptr);
    EXPECT_FALSE(level->listed);
    EXPECT_EQ(level->maxValues, -1);
    EXPECT_TRUE(level->description.isEmpty());
    EXPECT_EQ(valuesOf(level), (Texts{"3", "4"}));
    EXPECT_EQ(options.usageText("prog").indexOf("--level"), -1);
}

TEST(UniCmdLineOptions, CommandLineTextSplitsAtQuotesAndWhiteSpace) {
    UniCmdLineOptions options;
    options.addOption("name", -1, "names");
    EXPECT_EQ(options.parse(UniStr("--name \"a b\"\t\r\n")), 1);
    EXPECT_EQ(valuesOf(options.getOption("name")), (Texts{"a", "b"}));
    EXPECT_EQ(options.getOption(""), nullptr);
}

TEST(UniCmdLineOptions, RegisteringANameAgainReplacesItAtTheEnd) {
    UniCmdLineOptions options;
    options.addOption("a", 0, "first");
    options.addOption("b", 0, "b");
    UniCmdLineOption* second = options.addOption("A", 2, "second");
    EXPECT_EQ(options.getCount(), 2);
    EXPECT_EQ(options.getOptionAt(0), options.getOption("b"));
    EXPECT_EQ(options.getOptionAt(1), second);
    EXPECT_EQ(options.getOption("a"), second);
    EXPECT_STREQ(second->description.c_str(), "second");
    EXPECT_EQ(options.getOptionAt(2), nullptr);
    EXPECT_EQ(options.getOptionAt(-1), nullptr);
}

TEST(UniCmdLineOptions, NullTextsCountAsEmptyAndNoArgumentsCreateNothing) {
    UniCmdLineOptions options;
    options.addOption("x", 0, nullptr);
    options.addOption(nullptr, 1, "<input>");
    EXPECT_TRUE(options.getOption("x")->description.isEmpty());
    EXPECT_NE(options.getOption(nullptr), nullptr);
    EXPECT_EQ(options.getOption(nullptr), options.getOption(""));
    EXPECT_EQ(options.parse(0, nullptr), 2);
    EXPECT_EQ(options.parse(UniStr("  \t ")), 2);
    EXPECT_FALSE(options.getOption("x")->present);
}

TEST(UniCmdLineOptions, CaseSensitiveNamesWhenAsked) {
    UniCmdLineOptions options;
    options.setCaseSensitive(true);
    options.addOption("quiet", 0, "no output");
    parseArgs(options, {"--QUIET"});
    EXPECT_FALSE(options.getOption("quiet")->present);
    ASSERT_NE(options.getOption("QUIET"), nullptr);
    EXPECT_EQ(options.getCount(), 2);
}

TEST(UniCmdLineOptions, UsageListsRegisteredOptionsInAlignedColumns) {
    UniCmdLineOptions options;
    options.addOption("", -1, "<files>");
    options.addOption("quiet", 0, "no output");
    options.addOption("level", 1, "log level 0..4");
    options.addOption("hidden", 0, "internal", false);
    EXPECT_STREQ(options.usageText("prog").c_str(),
                 "Usage:\nprog [ OPTIONS ] <files>\n"
                 "\nAvailable Options:\n\n"
                 "--quiet  no output     \n"
                 "--level  log level 0..4\n"
                 "\n");
}

TEST(UniCmdLineOptions, PrintUsageWritesTheUsageToStandardOutput) {
    UniCmdLineOptions options;
    options.addOption("x", 1, "an x");
    testing::internal::CaptureStdout();
    options.printUsage("tool");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), options.usageText("tool").c_str());
    EXPECT_STREQ(options.usageText("tool").c_str(),
                 "Usage:\ntool [ OPTIONS ] \n\nAvailable Options:\n\n--x an x\n\n");
}

TEST(UniCmdLineOptions, UsageWidthsComeFromOptionsNotPresent) {
    UniCmdLineOptions options;
    options.addOption("", 0, "ignored");
    options.addOption("verbose", 0, "chatty");
    options.addOption("q", 0, "quiet");
    parseArgs(options, {"--verbose"});
    // Only "" and "q" are not present: one of them is the positional option, so
    // the count 2 still earns "[ OPTIONS ] "; a flag positional prints no text.
    EXPECT_STREQ(options.usageText(nullptr).c_str(),
                 "Usage:\n [ OPTIONS ] \n"
                 "\nAvailable Options:\n\n"
                 "--verbose chatty \n"
                 "--q quiet  \n"
                 "\n");
    parseArgs(options, {"--q"});
    // Now only the positional option is not present: no "[ OPTIONS ] ", the
    // name column has width 0 and the description column that of "ignored".
    EXPECT_STREQ(options.usageText("p").c_str(),
                 "Usage:\np \n"
                 "--verbose chatty \n"
                 "--q quiet  \n"
                 "\n");
}

TEST(UniCmdLineOptions, PresentOptionsRenderBackAsText) {
    UniCmdLineOptions options;
    options.addOption("quiet", 0, "");
    options.addOption("title", 1, "");
    options.addOption("unused", 1, "");
    options.parse(UniStr("--quiet in.txt --title x --level 3"));
    EXPECT_STREQ(options.toCommandLineText().c_str(), "quiet title x in.txt level 3");

    UniCmdLineOptions spaced;
    spaced.addOption("title", 1, "");
    const char* args[] = {"--title", "a b"};
    spaced.parse(2, const_cast<char**>(args));
    EXPECT_STREQ(spaced.toCommandLineText().c_str(), "title \"a b\"");
}

}  // namespace
