#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "echocanceller/tools/CommandTable.h"
#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"
#include "echocanceller/tools/SwitchTable.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

using test_files::readFile;

// Collects every text handed to the output routine, for one test.
std::vector<std::string>& captured() {
    static thread_local std::vector<std::string> texts;
    return texts;
}

class MessageCapture {
public:
    MessageCapture() {
        captured().clear();
        previous_ = GetMessageCallback();
        SetMessageCallback([](const char* text) { captured().push_back(text); });
    }
    ~MessageCapture() { SetMessageCallback(previous_); }
    std::string all() const {
        std::string joined;
        for (const std::string& t : captured()) joined += t;
        return joined;
    }

private:
    RozerMessageCallback previous_;
};

TEST(RozerMessages, WarningIsThreeTextsAndSilenceStillCounts) {
    {
        MessageCapture capture;
        EXPECT_EQ(PrintWarning("Unknown command !"), 17);
        ASSERT_EQ(captured().size(), 3u);
        EXPECT_EQ(captured()[0], "WARNING: ");
        EXPECT_EQ(captured()[1], "Unknown command !");
        EXPECT_EQ(captured()[2], "\n");
    }
    const RozerMessageCallback previous = GetMessageCallback();
    SetMessageCallback(nullptr);
    EXPECT_EQ(PrintWarning("quiet %d", 42), 8);
    SetMessageCallback(previous);
}

TEST(RozerMessages, LongMessagesAreCutWithAVisibleMarker) {
    MessageCapture capture;
    const std::string longText(600, 'x');
    EXPECT_EQ(PrintMessage("%s", longText.c_str()), 600);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].size(), static_cast<size_t>(kRozerMessageBufferSize - 1));
    EXPECT_EQ(captured()[0].substr(captured()[0].size() - 5), kRozerCutMarker);
}

TEST(RozerMessagesThreads, TwoThreadsFormatIntoBuffersOfTheirOwn) {
    static std::mutex mutex;
    static std::vector<std::string> texts;
    texts.clear();
    const RozerMessageCallback previous = GetMessageCallback();
    SetMessageCallback([](const char* text) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    });
    auto talk = [](char letter) {
        const std::string line(200, letter);
        for (int i = 0; i < 500; ++i) PrintMessage("%s", line.c_str());
    };
    std::thread a(talk, 'a'), b(talk, 'b');
    a.join();
    b.join();
    SetMessageCallback(previous);
    ASSERT_EQ(texts.size(), 1000u);
    for (const std::string& t : texts)
        EXPECT_TRUE(t == std::string(200, 'a') || t == std::string(200, 'b'));
}

TEST(RozerTables, KnownEntries) {
    EXPECT_EQ(Log2Table()[0], 0.0f);
    EXPECT_NEAR(Log2Table()[128], 0.5849625f, 1e-6f);
    EXPECT_NEAR(Exp2Table()[128], 1.4142135f, 1e-6f);
    EXPECT_NEAR(SineTable()[16], 1.0f, 1e-6f);
    EXPECT_NEAR(FastLog2(6.0f), std::log2(6.0f), 0.01f);
    EXPECT_STREQ(GetToolsVersion(), "01.16K");
    EXPECT_STREQ(GetToolsDate(), "01/10/15");
}

TEST(RozerMessagesDeathTest, FatalAndAssertionEndWithMinusOne) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            SetMessageCallback([](const char* text) { std::fputs(text, stderr); });
            PrintFatal("bad %d", 3);
        },
        ::testing::ExitedWithCode(255), "FATAL ERROR: bad 3");
    EXPECT_EXIT(
        {
            SetMessageCallback(nullptr);
            PrintFatal("silent");
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            SetMessageCallback([](const char* text) { std::fputs(text, stderr); });
            RozerAssertFailed("R[0] > 0", "f", "unit", 12);
        },
        ::testing::ExitedWithCode(255),
        "Assertion failed: R\\[0\\] > 0, function f, file unit, line 12");
}

// Command interpreter.
struct CommandCall {
    int argc = -1;
    std::vector<std::string> args;
};

void recordCommand(int argc, char** argv, void* context) {
    auto* call = static_cast<CommandCall*>(context);
    call->argc = argc;
    call->args.assign(argv, argv + argc);
}

TEST(CommandTable, ExecutesLinesAsTheTableSays) {
    CommandTable table;
    table.Init(40);
    ASSERT_TRUE(table.AddCommand("volume", 1, "[dB] read/write the volume", recordCommand));
    ASSERT_TRUE(table.AddCommand("many", 25, "many arguments", recordCommand));
    struct Case {
        const char* line;
        int result;
        int argc;
        std::vector<std::string> args;
        bool warns;
    };
    const Case cases[] = {
        {"volume", 1, 0, {}, false},
        {"volume -6 7", 1, 1, {"-6"}, false},
        {"  volume\t-3\r\n", 1, 1, {"-3"}, false},
        {"# volume 3", 1, -1, {}, false},
        {"", 0, -1, {}, false},
        {" \t  ", 0, -1, {}, false},
        {"VOLUME 3", 0, -1, {}, true},
        {"unknown", 0, -1, {}, true},
        {"many 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25",
         1,
         20,
         {},
         false},
    };
    for (const Case& c : cases) {
        MessageCapture capture;
        CommandCall call;
        std::string line = c.line;
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        EXPECT_EQ(table.Execute(buffer.data(), &call), c.result) << c.line;
        EXPECT_EQ(call.argc, c.argc) << c.line;
        if (!c.args.empty()) {
            EXPECT_EQ(call.args, c.args) << c.line;
        }
        EXPECT_EQ(capture.all().find("WARNING: Unknown command !") != std::string::npos, c.warns)
            << c.line;
        if (c.result == 1 || c.warns) {
            EXPECT_EQ(buffer[0], '\0');
        }
    }
}

TEST(CommandTable, HelpRedefinitionAndCapacity) {
    CommandTable table;
    table.Init(3);
    MessageCapture capture;
    EXPECT_TRUE(table.AddCommand("volume", 1, "\tvolume", recordCommand));
    EXPECT_FALSE(table.AddCommand("volume", 1, "\tagain", recordCommand));
    EXPECT_NE(capture.all().find("WARNING: Command 'volume' redefinition"), std::string::npos);
    EXPECT_FALSE(table.AddCommand("other", 0, "\tfull", recordCommand));
    EXPECT_NE(capture.all().find("Max number of command exceeded"), std::string::npos);
    captured().clear();
    char line[] = "help extra";
    EXPECT_EQ(table.Execute(line, nullptr), 1);
    EXPECT_EQ(capture.all(),
              "\nCommands:\nhelp: \tGive help on all available commands\n#: \tto be used to "
              "comment command scripts\n"
              "volume: \tvolume\n");
    CommandTable full;
    full.Init(40);
    for (int i = 0; i < 38; ++i) {
        static std::vector<std::string> names(38);
        names[i] = "c" + std::to_string(i);
        EXPECT_TRUE(full.AddCommand(names[i].c_str(), 0, "", recordCommand));
    }
    EXPECT_FALSE(full.AddCommand("the41st", 0, "", recordCommand));
    CommandTable tiny;
    tiny.Init(1);
    EXPECT_EQ(tiny.GetNumCommands(), 1);
}

// Switch table.
TEST(SwitchTable, SplitPathAndBoundedCopies) {
    std::string dir, name, ext;
    EXPECT_TRUE(SwitchTable::SplitPath("/name.ext", dir, name, ext));
    EXPECT_EQ(dir, "/");
    EXPECT_EQ(name, "name");
    EXPECT_EQ(ext, "ext");
    EXPECT_TRUE(SwitchTable::SplitPath("bare", dir, name, ext));
    EXPECT_EQ(dir, "");
    EXPECT_EQ(name, "bare");
    EXPECT_EQ(ext, " ");
    EXPECT_TRUE(SwitchTable::SplitPath("c:\\dir/sub:prog.tar.gz", dir, name, ext));
    EXPECT_EQ(dir, "c:\\dir/sub:");
    EXPECT_EQ(name, "prog");
    EXPECT_EQ(ext, "tar.gz");
    MessageCapture capture;
    const std::string longDir = std::string(300, 'd') + "/x.y";
    EXPECT_FALSE(SwitchTable::SplitPath(longDir.c_str(), dir, name, ext));
    EXPECT_TRUE(dir.empty() && name.empty() && ext.empty());
    EXPECT_NE(capture.all().find("WARNING: "), std::string::npos);

    SwitchTable table;
    std::string longName = std::string(100, 'p') + ".exe";
    std::vector<char*> argv = {longName.data(), nullptr};
    table.ParseArgs(1, argv.data());
    EXPECT_STREQ(table.GetProgramName(), "");
    std::string exactly79 = "/bin/" + std::string(79, 'q');
    argv = {exactly79.data(), nullptr};
    table.ParseArgs(1, argv.data());
    EXPECT_EQ(std::string(table.GetProgramName()), std::string(79, 'q'));
}

TEST(SwitchTable, LastMatchWinsAndTheProbeSwitchSetsTheFormat) {
    SwitchTable table;
    std::string a0 = "/usr/bin/tool.bin", a1 = "-probe:txt", a2 = "-probe:bin", a3 = "-verbose",
                a4 = "file.pcm";
    std::vector<char*> argv = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    table.ParseArgs(5, argv.data());
    EXPECT_STREQ(table.GetProgramName(), "tool");
    EXPECT_EQ(table.GetNumSwitchArgs(), 3);
    EXPECT_EQ(table.GetNumArgs(), 1);
    EXPECT_STREQ(table.GetArg(0), "file.pcm");
    table.AddSwitch("verbose", "", "talk more");
    EXPECT_NE(table.GetSwitch("verbose"), nullptr);
    Probe probe;
    ReadProbeFormatSwitch(table, probe);
    EXPECT_STREQ(table.GetSwitch("probe"), "bin");
    EXPECT_EQ(probe.GetProbeFormat(), Probe::kFormatBin);
    EXPECT_TRUE(table.IsSwitchDefined("probe"));
    EXPECT_FALSE(table.IsSwitchDefined("other"));
    MessageCapture capture;
    table.PrintUsage();  // plain arguments present: nothing
    EXPECT_EQ(capture.all(), "");
}

TEST(SwitchTable, AnUnknownProbeFormatDisablesTheProbes) {
    SwitchTable table;
    std::string a0 = "prog", a1 = "-probe:xyz";
    std::vector<char*> argv = {a0.data(), a1.data(), nullptr};
    table.ParseArgs(2, argv.data());
    Probe probe;
    MessageCapture capture;
    ReadProbeFormatSwitch(table, probe);
    EXPECT_EQ(probe.GetProbeFormat(), Probe::kFormatOff);
    EXPECT_NE(capture.all().find("Invalid Probe Format: probe disabled"), std::string::npos);
    EXPECT_NE(capture.all().find("Unknown probe file format : probe disabled"), std::string::npos);
}

TEST(SwitchTableDeathTest, DeclarationMistakesAreFatal) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto toStderr = [](const char* text) { std::fputs(text, stderr); };
    EXPECT_EXIT(
        {
            SetMessageCallback(toStderr);
            SwitchTable t;
            t.AddSwitch("a", "", "");
            t.AddSwitch("a", "", "");
        },
        ::testing::ExitedWithCode(255), "Option switch 'a' redefinition");
    EXPECT_EXIT(
        {
            SetMessageCallback(toStderr);
            SwitchTable t;
            t.GetSwitch("nope");
        },
        ::testing::ExitedWithCode(255), "An unknown switch 'nope' is checked");
}

// Probes in all four formats.
void onePass(Probe& probe, float value, bool flag) {
    probe.StartPass();
    probe.Flt(value, "RxLoss.dB1");
    probe.Flag(flag, "Flag");
    std::vector<float> spectrum(960, 2.0f);
    probe.Scaled(spectrum.data(), 960, "Spectrum", 0.5f);
    probe.Int(7, "Count");
}

TEST(Probe, TextAndBinaryFilesPerProbe) {
    ScratchFolder folder;
    for (const int format : {Probe::kFormatTxt, Probe::kFormatBin}) {
        Probe probe;
        probe.SetProbeRoot(folder.path());
        ASSERT_TRUE(probe.SetProbeDir(format == Probe::kFormatTxt ? "t_" : "b_"));
        probe.SetProbeFormat(format);
        probe.SetProbeFormat(format == Probe::kFormatTxt ? Probe::kFormatBin
                                                         : Probe::kFormatTxt);  // the first holds
        EXPECT_EQ(probe.GetProbeFormat(), format);
        onePass(probe, 1.5f, true);
        onePass(probe, 2.5f, false);
    }
    EXPECT_EQ(readFile(folder / "t_RxLoss.txt"), "1.500000\n2.500000\n");
    EXPECT_EQ(readFile(folder / "t_Flag.txt"), "1\n0\n");
    EXPECT_EQ(readFile(folder / "t_Count.txt"), "7\n7\n");
    const std::string spectrum = readFile(folder / "t_Spectrum.txt");
    EXPECT_EQ(std::count(spectrum.begin(), spectrum.end(), '\n'), 1920);
    EXPECT_EQ(spectrum.substr(0, 9), "1.000000\n");
    const std::string loss = readFile(folder / "b_RxLoss.flt");
    ASSERT_EQ(loss.size(), 8u);
    float values[2];
    std::memcpy(values, loss.data(), 8);
    EXPECT_EQ(values[0], 1.5f);
    EXPECT_EQ(values[1], 2.5f);
    EXPECT_EQ(readFile(folder / "b_Flag.chr"), std::string("\x01\x00", 2));
    EXPECT_EQ(readFile(folder / "b_Spectrum.flt").size(), 2u * 960 * 4);
    EXPECT_EQ(readFile(folder / "b_Count.int").size(), 8u);
}

TEST(Probe, PackedFilesHoldTheLayoutAndTheRecords) {
    ScratchFolder folder;
    {
        Probe probe;
        probe.SetProbeRoot(folder.path());
        probe.SetProbeFormat(Probe::kFormatPkb);
        onePass(probe, 1.0f, true);
        onePass(probe, 2.0f, false);
        probe.StartPass();
        const float none = 0.0f;
        probe.RecordArray(4, &none, 0, "Empty");
    }
    EXPECT_EQ(readFile(folder / "ProbePacked.txt"),
              "RxLoss.flt 1\nFlag.chr 1\nSpectrum.flt 960\nCount.int 1\nEmpty.flt 0\n");
    EXPECT_EQ(readFile(folder / "ProbePacked.bin").size(), 2u * (4 + 1 + 3840 + 4));
}

TEST(Probe, ConsoleReportsStatistics) {
    Probe probe;
    probe.SetProbeFormat(Probe::kFormatCon);
    for (int frame = 0; frame < 50; ++frame) {
        probe.StartPass();
        probe.Flag(frame < 30, "Flag");
        probe.Flt(frame < 25 ? 0.01f : 1.0f, "RxLoss.dB1");
        probe.Array(static_cast<const float*>(nullptr), 0, "Empty");
    }
    EXPECT_EQ(probe.GetCounter(0), 50);
    EXPECT_STREQ(probe.GetProbeName(2),
                 "");  // a count of 0 leaves the slot unbound in console format
    MessageCapture capture;
    probe.PrintReport(0);
    probe.PrintReport(1);
    EXPECT_EQ(capture.all(), "Flag = [0.0 60.0 100.0]\nRxLoss [dB] = [-40.0 -5.9 0.0]\n");
    probe.ResetCounts();
    EXPECT_EQ(probe.GetCounter(0), 0);
    probe.ResetProbes();
    EXPECT_STREQ(probe.GetProbeName(0), "");
}

TEST(Probe, PrefixesAndFilesOutsideTheFolderAreRefused) {
    ScratchFolder folder;
    Probe probe;
    probe.SetProbeRoot(folder.path());
    MessageCapture capture;
    EXPECT_FALSE(probe.SetProbeDir("/etc/"));
    EXPECT_FALSE(probe.SetProbeDir("../x"));
    EXPECT_FALSE(probe.SetProbeDir("a/../../x"));
    EXPECT_FALSE(probe.SetProbeDir(std::string(256, 'a').c_str()));
    EXPECT_TRUE(probe.SetProbeDir(
        std::string(255, 'a').c_str()));  // allowed, yet every file name is then too long
    probe.SetProbeFormat(Probe::kFormatTxt);
    probe.StartPass();
    probe.Flt(1.0f, "Value");
    EXPECT_EQ(probe.GetProbeFormat(), Probe::kFormatOff);  // switched off, the process goes on
    EXPECT_NE(capture.all().find("WARNING: "), std::string::npos);
    EXPECT_TRUE(folder.names().empty());
}

TEST(Probe, AFileThatCannotBeOpenedSwitchesTheProbesOff) {
    ScratchFolder folder;
    Probe probe;
    probe.SetProbeRoot(folder / "missing-subfolder");
    probe.SetProbeFormat(Probe::kFormatBin);
    MessageCapture capture;
    probe.StartPass();
    probe.Flt(1.0f, "Value");
    probe.Flt(2.0f, "Other");
    EXPECT_EQ(probe.GetProbeFormat(), Probe::kFormatOff);
    EXPECT_NE(capture.all().find("Can't open Output file Value.flt"), std::string::npos);
}

TEST(ProbeDeathTest, AnIndexOutsideTheSlotsEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            SetMessageCallback([](const char* text) { std::fputs(text, stderr); });
            Probe probe;
            probe.SetProbeFormat(Probe::kFormatCon);
            probe.RecordFlt(128, 1.0f, "x");
        },
        ::testing::ExitedWithCode(255),
        "Assertion failed: index >=0 && index < MaxProbeNum, function Probe");
}

}  // namespace
