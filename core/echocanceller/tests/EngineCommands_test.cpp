/*
 * Feeds text command lines to the engine and compares the printed replies with exact strings, then
 * reads getters to see that the state behind the replies changed too. The fixture installs a print
 * function that appends every printed text to a per-thread list; run() empties the list, executes
 * one line and returns the texts joined. Lines run inside one test share one engine, so a reply
 * can depend on settings left by earlier lines. Several tests also generate or play signal frames
 * to check what a command has set up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "echocanceller/engine/I_DURAV.h"

namespace {

// The print function below captures nothing, so it has no fixture to write to and reaches the list
// through this function instead. Being thread_local, the list holds just the texts printed on the
// calling thread.
std::vector<std::string>& engineTexts() {
    static thread_local std::vector<std::string> texts;
    return texts;
}

class Commands : public ::testing::Test {
protected:
    // The callback is read before SetPrintFunction replaces it. In the other order the destructor
    // would put back this test's own lambda.
    Commands() {
        previous_ = GetMessageCallback();
        handle_.SetPrintFunction([](const char* text) { engineTexts().push_back(text); });
        engineTexts().clear();
    }
    // This body runs before handle_ is destroyed, so the earlier callback is already back in place
    // while the engine is torn down.
    ~Commands() override { SetMessageCallback(previous_); }

    // Runs one line; the reply as one text.
    std::string run(const std::string& line, bool expected = true) {
        // Emptied first, so the reply holds this line's texts and nothing printed by an earlier
        // command or a direct call.
        engineTexts().clear();
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a string.
        EXPECT_EQ(handle_.ExecuteCommand(line.c_str()), expected) << line;
        std::string joined;
        for (const std::string& t : engineTexts()) joined += t;
        return joined;
    }

    I_DURAV handle_;
    // Gives the tests the inner engine for state they read past the handle, such as the estimator,
    // the generator and the probe.
    DURAV& engine() { return handle_.Engine(); }

private:
    RozerMessageCallback previous_;
};

// One engine runs the whole table from top to bottom, so the order of the entries is part of the
// test. "peq 0" reads back the high shelf set three entries earlier, and the bare "clockskew"
// shows 6000 Hz from the line before it together with the 10.0 s and 20.0 dB of the line before
// that. Moving or removing an entry can change later replies.
TEST_F(Commands, RepliesAreByteExact) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Many entries step past a limit and expect the held value: "volume 25" gives 20.0 and "volume
    // -50" gives -40.0, while "mutethr -60" gives -80.0 and -90 is kept. Delays are in samples at
    // 48 kHz, so 9600 prints as 9600 / 48 = 200 ms and 24960 as 520 ms.
    const Case cases[] = {
        {"ver",
         "\nProduct: DURAV_48kHz_20ms\nPlatform: Linux-Float\nVersion: 01.26K.2             Date:  "
         "  05/12/15\n"
         "ROZER Tools Ver: 01.16K     Date:    01/10/15\n\n"},
        {"restart", ""},
        {"enable 20", "Enable[20] = 0 \n"},
        {"enable 3", "Enable[ 3] = 1 \n"},
        {"enable 11 1", ""},
        {"enable 11", "Enable[11] = 1 \n"},
        {"nmic 3", "NumberOfMics = 1\n"},
        {"nmic -1", "NumberOfMics = 0\n"},
        {"nmic 1", "NumberOfMics = 1\n"},
        {"volume", "Volume = 0.0 dB\n"},
        {"volume 25", "Volume = 20.0 dB\n"},
        {"volume -50", "Volume = -40.0 dB\n"},
        {"volume -6.5", "Volume = -6.5 dB\n"},
        {"highpass", "High pass cutoff frequency =  80 Hz\n"},
        {"highpass 3", "High pass cutoff frequency = 200 Hz\n"},
        {"highpass 7", "High pass cutoff frequency =   0 Hz\n"},
        {"peq 0 hs 1600 0.8 -3",
         "PEQ Stage 0: High shelf filter   : f = 1600 Hz, Q = 0.8, Gain = -3.0 dB \n"},
        {"peq 1 xx 1000 1 0",
         "WARNING: Invalid PEQ type: unit gain stage is used\nPEQ Stage 1: Flat EQ unit gain \n"},
        {"peq 2 lp 24000 1 0",
         "WARNING: f out of range\nWARNING: peq command ignored\n\nPEQ Stage 2: Flat EQ unit gain "
         "\n"},
        {"peq 5 lp 1000 1 0",
         "WARNING: Biquad index out of range\nWARNING: peq command ignored\n\nWARNING: Biquad "
         "index out of range\n"},
        {"peq 0", "PEQ Stage 0: High shelf filter   : f = 1600 Hz, Q = 0.8, Gain = -3.0 dB \n"},
        {"peq",
         "\nPEQ parameters:\nPEQ Stage 0: High shelf filter   : f = 1600 Hz, Q = 0.8, Gain = -3.0 "
         "dB \n"
         "PEQ Stage 1: Flat EQ unit gain \nPEQ Stage 2: Flat EQ unit gain \nPEQ Stage 3: Flat EQ "
         "unit gain \n\n"},
        {"micgain 25", "MicGain = 20.0 dB\n"},
        {"micgain -3", "MicGain = -3.0 dB\n"},
        {"postgain -3", "PostGain = 0.0 dB\n"},
        {"postgain 6", "PostGain = 6.0 dB\n"},
        {"freeze 1", "Freeze = 1\n"},
        {"freeze 0", "Freeze = 0\n"},
        {"bandlimit pots", "Bandwidth = POTS\n"},
        {"bandlimit 4k", "Bandwidth = 4 kHz\n"},
        {"bandlimit 7k", "Bandwidth = 7 kHz\n"},
        {"bandlimit 14k", "Bandwidth = 14 kHz\n"},
        {"bandlimit Full", "Full Bandwidth\n"},
        {"bandlimit 7k", "Bandwidth = 7 kHz\n"},
        {"bandlimit whatever", "Full Bandwidth\n"},
        {"delay 9600 24960",
         "Audio Delay Min = 9600 samples = 200.00 ms\nAudio Delay Max = 24960 samples = 520.00 ms\n"
         "Audio Delay = 9600 samples = 200.0 ms\n\n"},
        {"delay 9600 24960 14400",
         "Audio Delay Min = 9600 samples = 200.00 ms\nAudio Delay Max = 24960 samples = 520.00 ms\n"
         "Audio Delay = 14400 samples = 300.0 ms\n\n"},
        {"test 6", "TestMode = 6\n"},
        {"test 0", "TestMode = 0\n"},
        {"steermic 3", "SteeredMic = 0\n"},
        {"steermic -2", "SteeredMic = 0\n"},
        {"txagc", "TX AGC Reference Level = -20.0 dB\n"},
        {"txagc -5", "TX AGC Reference Level = -10.0 dB\n"},
        {"txagc -45", "TX AGC Reference Level = -30.0 dB\n"},
        {"txagcnoise", "TX AGC Noise Upper Limit = -40.0 dB\n"},
        {"txagcnoise -90 50",
         "TX AGC Noise Upper Limit = -80.0 dB\nTX AGC Upper Limit for Speech Gain / Noise Gain = "
         "32.0 dB\n"},
        {"txagcnoise -60 0",
         "TX AGC Noise Upper Limit = -60.0 dB\nTX AGC Upper Limit for Speech Gain / Noise Gain = "
         "12.0 dB\n"},
        {"eqgain 24 3", "Band index must be in the 0 .. 23 range"},
        {"eqgain -1 3", "Band index must be in the 0 .. 23 range"},
        {"eqgain 11 20", ""},
        {"eqgain 11", ""},
        {"rxloss -50", "RX loss howling margin = -40.0 dB\n"},
        {"rxloss 5", "RX loss howling margin = 0.0 dB\n"},
        {"rxloss -12", "RX loss howling margin = -12.0 dB\n"},
        {"rxsad 70", "RX SAD hold time =  60 ms\n"},
        {"rxsad 500", "RX SAD hold time = 100 ms\n"},
        {"rxsad 0", "RX SAD hold time =  40 ms\n"},
        {"clockskew 100 1 70",
         "Clock skew frequency =  4000 Hz\nClock skew averaging time = 1.0 s\nClock skew peak "
         "ratio threshold = 60.0 dB\n"},
        {"clockskew 10000 20 10",
         "Clock skew frequency = 10000 Hz\nClock skew averaging time = 10.0 s\nClock skew peak "
         "ratio threshold = 20.0 dB\n"},
        {"clockskew 6000", "Clock skew frequency =  6000 Hz\n"},
        {"clockskew",
         "Clock skew frequency =  6000 Hz\nClock skew averaging time = 10.0 s\nClock skew peak "
         "ratio threshold = 20.0 dB\n"},
        {"erleforget 50", "ERLE forgetting ramp decimation ratio = 40 \n"},
        {"erleforget 0", "ERLE forgetting ramp decimation ratio = 1 \n"},
        {"mutethr -60", "Mic MUTE detection threshold = -80.0 dB\n"},
        {"mutethr -90", "Mic MUTE detection threshold = -90.0 dB\n"},
        {"# any comment at all", ""},
        {"white spk", ""},
        {"white off", ""},
        {"tone nowhere", "WARNING: Invalid argument\n"},
    };
    // run() also expects ExecuteCommand to return true here. A known command with bad arguments,
    // such as "peq 5 lp 1000 1 0", therefore counts as executed although it answers with warnings.
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
    // "mutethr -90" was the last write to the threshold. It is held as a linear level on the
    // sample scale, 32768 * 10^(-90/20) = about 1.036, and not in dB.
    EXPECT_NEAR(engine().GetMicMuteThreshold(), 32768.0f * std::pow(10.0f, -90.0f / 20.0f), 1e-6f);
    // An unknown name warns and returns false. An empty line and a line of white space also return
    // false, but print nothing.
    EXPECT_EQ(run("bogus 1 2", false), "WARNING: Unknown command !\n");
    EXPECT_EQ(run("", false), "");
    EXPECT_EQ(run(" \t\r\n", false), "");
}

TEST_F(Commands, HelpListsThirtyTwoEntriesHelpAndHashFirst) {
    const std::string reply = run("help");
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    ASSERT_EQ(reply.rfind("\nCommands:\n", 0), 0u);
    // Each entry takes one line, so counting line feeds counts entries: 2 from the heading plus 32
    // makes 34. A description with a line feed inside it would break the count.
    size_t lines = 0;
    for (char ch : reply) lines += ch == '\n';
    EXPECT_EQ(lines, 2u + 32u);  // "\nCommands:\n" holds two line feeds
    // The expected text runs across three entries, which pins their order as well as their words.
    // It stops in the middle of the "ver" line, so the rest of that description is left open.
    EXPECT_NE(reply.find("\nCommands:\nhelp: \tGive help on all available commands\n#: \tto be "
                         "used to comment command scripts\nver: Read DURAV"),
              std::string::npos);
    EXPECT_NE(reply.find("mutethr: [thr dB] read/write the mic MUTE detection threshold\n"),
              std::string::npos);
    EXPECT_EQ(engine().commands().GetNumCommands(), 32);
    // A 33rd name that exists is refused; the table takes 8 more, then warns.
    engineTexts().clear();
    // AddCommand is called directly and not through run(), hence the clearing by hand just above.
    // The refused "ver" uses up no place: with 32 entries present, x0 to x7 still fit, which makes
    // 40, and x8 is the one too many.
    EXPECT_FALSE(handle_.AddCommand("ver", 0, "again", nullptr));
    for (const char* name : {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7"})
        EXPECT_TRUE(handle_.AddCommand(name, 0, "", nullptr));
    EXPECT_FALSE(handle_.AddCommand("x8", 0, "", nullptr));
    // Joined in printing order, the texts must be exactly the two warnings, so the eight accepted
    // names print nothing.
    std::string joined;
    for (const std::string& t : engineTexts()) joined += t;
    EXPECT_EQ(joined,
              "WARNING: Command 'ver' redefinition\nWARNING: Max number of command exceeded\n");
}

// A single hexadecimal argument is taken as a mask for the whole table, unlike "enable 3", which
// reads one flag. 0x5 is binary 101, so flags 0 and 2 go on and all others go off, including those
// that are on by default.
TEST_F(Commands, EnableMaskAndTable) {
    EXPECT_EQ(run("enable 0x5"), "");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(handle_.GetEnable(i), i == 0 || i == 2) << i;
    EXPECT_EQ(run("enable 0x10005"), "");  // bits above 15 ignored
    EXPECT_FALSE(handle_.GetEnable(16));
    // 0x7ff sets bits 0 to 10, so row 9 of the table prints 1 and row 15 prints 0.
    run("enable 0x7ff");
    const std::string table = run("enable");
    EXPECT_EQ(table.substr(0, 1), "\n");
    EXPECT_NE(table.find("Enable[ 0] : EchoCanceller        = 1 \n"), std::string::npos);
    EXPECT_NE(table.find("Enable[ 9] : AdaptDelay           = 1 \n"), std::string::npos);
    EXPECT_NE(table.find("Enable[15] : UserTest             = 0 \n\n"), std::string::npos);
    // 16 rows, one line feed at the start and one extra at the end make 18.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 18);
}

// The estimator works in frames of 960 samples above the minimum delay. (24960 - 9600) / 960 = 16
// frames need 8 sections; (12480 - 9600) / 960 = 3 frames need 2, so an odd frame count takes one
// more section.
TEST_F(Commands, DelayWithoutAdaptationAndTheEstimatorSections) {
    run("delay 9600 24960");
    EXPECT_EQ(engine().estimator().GetNumSections(), 8);
    EXPECT_EQ(engine().estimator().GetDelayMax(), 16);
    run("delay 9600 12480");  // n = 3
    EXPECT_EQ(engine().estimator().GetNumSections(), 2);
    EXPECT_EQ(engine().estimator().GetDelayMax(), 3);
    handle_.SetEnable(kEnableAdaptDelay, false);
    // Without adaptation there is one fixed delay: the reply drops the Min and Max lines, and the
    // third number, 1920, decides over the first, 960. 1920 / 48 = 40 ms.
    EXPECT_EQ(run("delay 960 5000 1920"), "Audio Delay = 1920 samples = 40.0 ms\n\n");
    EXPECT_EQ(engine().estimator().GetDelayMax(), 3);  // max ignored while not adapting
    // 40000 is held at 30720 samples, which is 32 frames or 640 ms.
    EXPECT_EQ(run("delay 40000"), "Audio Delay = 30720 samples = 640.0 ms\n\n");
    // Numbers at and beyond the ends of int, infinities and "nan" are held, never overflow.
    handle_.SetEnable(kEnableAdaptDelay, true);
    // The second number does not fit a 32-bit int and the third is the lowest one that does. Both
    // end below the minimum delay, so the maximum and the delay itself are raised to 30720.
    EXPECT_EQ(
        run("delay 30720 -99999999999 -2147483648"),
        "Audio Delay Min = 30720 samples = 640.00 ms\nAudio Delay Max = 30720 samples = 640.00 ms\n"
        "Audio Delay = 30720 samples = 640.0 ms\n\n");
    // With a minimum of 0, the largest int is held at 16 frames, 16 * 960 = 15360 samples, and the
    // initial delay is held at that same maximum.
    EXPECT_EQ(run("delay 0 2147483647 2147483647"),
              "Audio Delay Min = 0 samples = 0.00 ms\nAudio Delay Max = 15360 samples = 320.00 ms\n"
              "Audio Delay = 15360 samples = 320.0 ms\n\n");
    // An infinite number goes to the nearer end of the range, here 20.0 dB, while "nan" has no
    // nearer end and reads back as 0.0 dB.
    EXPECT_EQ(run("volume inf"), "Volume = 20.0 dB\n");
    EXPECT_EQ(run("volume nan"), "Volume = 0.0 dB\n");
    EXPECT_EQ(run("rxsad -inf"), "RX SAD hold time =  40 ms\n");
    EXPECT_EQ(run("clockskew inf inf inf"),
              "Clock skew frequency = 16000 Hz\nClock skew averaging time = 10.0 s\nClock skew "
              "peak ratio threshold = 60.0 dB\n");
    // A frequency out of range is not clamped as the numbers above are: the command is refused and
    // the stage is reported as flat.
    EXPECT_EQ(run("peq 0 pb inf 1 0"),
              "WARNING: f out of range\nWARNING: peq command ignored\n\nPEQ Stage 0: Flat EQ unit "
              "gain \n");
    EXPECT_EQ(run("white spk 0 inf 1e30"), "");
    // Generate() gets a bare pointer and no length, so the buffer must hold a full frame of 960
    // samples.
    std::vector<float> frame(960);
    engine().generator().Generate(frame.data());
    EXPECT_EQ(run("sweep tx 0 100 -inf inf log 1e30 -1e30"), "");
    engine().generator().Generate(frame.data());
    EXPECT_EQ(run("sweep tx 0 100 8000 inf"), "");
    engine().generator().Generate(frame.data());
    // The bound covers the last sweep, since each Generate() call writes into the same buffer. A
    // NaN sample fails too, because a comparison with NaN is false.
    for (float v : frame) EXPECT_LE(std::abs(v), 32768.0f);
    EXPECT_EQ(run("pulse spk 0 inf"), "");
    engine().generator().Generate(frame.data());
}

TEST_F(Commands, PingDelayStartsTestFiveWithTheDualTone) {
    // The last two numbers are the range in ms. The maximum, 40, lies below the minimum, 100, and
    // pulls it down, so the range reads [40 .. 40] and the minimum becomes 40 * 48 = 1920 samples,
    // or 2 frames. In the next call -100 and 2000 are held at 0 and 640 ms.
    EXPECT_EQ(run("pingdelay 600 1400 100 40"),
              "Ping Audio Delay Frequencies = 600, 1400 [Hz]\nPing Audio Delay Range = [40 .. 40] "
              "[ms]\nPing Audio Delay = 0 [ms]\n");
    EXPECT_EQ(handle_.GetTestMode(), 5);
    EXPECT_EQ(engine().GetGeneratorKind(), DURAV::kKindDualTone);
    EXPECT_EQ(engine().GetGeneratorDest(), DURAV::kGenSpk);
    EXPECT_EQ(handle_.GetPingDelayMin(), 2 * 960);
    EXPECT_EQ(run("pingdelay 600 1400 -100 2000"),
              "Ping Audio Delay Frequencies = 600, 1400 [Hz]\nPing Audio Delay Range = [0 .. 640] "
              "[ms]\nPing Audio Delay = 0 [ms]\n");
    EXPECT_EQ(run("pingdelay 600"), "");
    // Leaving the ping test by command must also turn off the dual tone that the test started.
    EXPECT_EQ(run("test 0"), "TestMode = 0\n");
    EXPECT_EQ(engine().GetGeneratorDest(), DURAV::kGenOff);
}

TEST_F(Commands, ProbeFormatModeAndConfinedPrefix) {
    EXPECT_EQ(run("probe"), "ProbeMode = 0\n");
    // No prefix has been set yet, so there is none to print and the reply is empty.
    EXPECT_EQ(run("probe pwd"), "");
    EXPECT_EQ(run("probe pwd runs/a"),
              "Probe working directory pathname (or file name prefix) :runs/a\n");
    // Each refusal prints its warning and then the prefix in force. Seeing runs/a again shows that
    // the refused text did not replace the earlier one.
    EXPECT_EQ(run("probe pwd /etc/x"),
              "WARNING: Probe prefix must be a relative path without \"..\": /etc/x\n"
              "Probe working directory pathname (or file name prefix) :runs/a\n");
    EXPECT_EQ(run("probe pwd ../up"),
              "WARNING: Probe prefix must be a relative path without \"..\": ../up\n"
              "Probe working directory pathname (or file name prefix) :runs/a\n");
    // 300 characters pass the limit of 255. The word is refused as a whole, not cut to fit.
    const std::string longWord(300, 'a');
    EXPECT_EQ(run("probe pwd " + longWord),
              "WARNING: Probe prefix longer than 255 characters refused\n"
              "Probe working directory pathname (or file name prefix) :runs/a\n");
    // A mode number given before any format also settles the format as console. The "probe txt"
    // that follows prints its usual reply, yet the getter shows that nothing changed.
    EXPECT_EQ(run("probe 2"), "ProbeMode = 2\n");
    EXPECT_EQ(engine().probe().GetProbeFormat(), Probe::kFormatCon);
    EXPECT_EQ(run("probe txt"), "Probe Format = ASCII\n");  // the first choice holds
    EXPECT_EQ(engine().probe().GetProbeFormat(), Probe::kFormatCon);
    // Since the format can be chosen once per engine, each one needs a fresh engine. run() cannot
    // serve here because it talks to handle_.
    for (const char* format : {"bin", "pkb", "con"}) {
        I_DURAV other;
        // No print function is given to the new engine. Its texts still reach the list, because
        // the callback installed by the fixture is shared between engines.
        engineTexts().clear();
        ASSERT_TRUE(other.ExecuteCommand((std::string("probe ") + format).c_str()));
        const std::string expected = std::string(format) == "bin" ? "Probe Format = BINARY\n"
                                     : std::string(format) == "pkb"
                                         ? "Probe Format = PACKED BINARY\n"
                                         : "Probe Format = CONSOLE\n";
        // Calling back() on an empty vector is undefined, so an empty list is compared as an empty
        // text and fails the check cleanly.
        EXPECT_EQ(engineTexts().empty() ? "" : engineTexts().back(), expected);
    }
}

// The kind chosen last is remembered apart from what is running. "tone off" leaves the kind at
// tone while the destination is off and the generator's type is none.
TEST_F(Commands, SignalCommandsChooseKindDestinationAndDefaults) {
    struct Case {
        const char* line;
        int kind;
        int dest;
        int generatorType;
    };
    // The bare "pulse" comes straight after "pulse spk" and still ends with the destination off,
    // so a missing destination means off and not "as before".
    const Case cases[] = {
        {"white tx", DURAV::kKindWhite, DURAV::kGenTx, SignalGenerator::kWhite},
        {"pink rx -20 40 40", DURAV::kKindPink, DURAV::kGenRx, SignalGenerator::kPink},
        {"tone mic", DURAV::kKindTone, DURAV::kGenMic, SignalGenerator::kTone},
        {"dualtone spk", DURAV::kKindDualTone, DURAV::kGenSpk, SignalGenerator::kDualTone},
        {"sweep tx -10 100 8000 5 lin", DURAV::kKindSweep, DURAV::kGenTx, SignalGenerator::kSweep},
        {"pulse spk", DURAV::kKindPulse, DURAV::kGenSpk, SignalGenerator::kPulse},
        {"pulse", DURAV::kKindPulse, DURAV::kGenOff, SignalGenerator::kNone},
        {"tone off", DURAV::kKindTone, DURAV::kGenOff, SignalGenerator::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), "") << c.line;
        EXPECT_EQ(engine().GetGeneratorKind(), c.kind) << c.line;
        EXPECT_EQ(engine().GetGeneratorDest(), c.dest) << c.line;
        EXPECT_EQ(engine().generator().GetType(), c.generatorType) << c.line;
    }
}

// Checks the defaults of "tone", since no level or frequency is given. The limiter is switched off
// so that the peak measured is the generator's own.
TEST_F(Commands, ToneIntoTheSpeakerPlaysAThousandHertzAtFullScale) {
    handle_.SetEnable(kEnableRxLimiter, false);
    run("tone spk");
    // The far-end input is all zeros, so whatever is played comes from the generator.
    std::vector<float> in(960, 0.0f), out(960);
    handle_.ProcessSpkrFrame(in.data(), out.data());
    float peak = 0.0f;
    int crossings = 0;
    for (int n = 0; n < 960; ++n) {
        peak = std::max(peak, std::abs(out[static_cast<size_t>(n)]));
        if (n > 0 &&
            (out[static_cast<size_t>(n - 1)] < 0.0f) != (out[static_cast<size_t>(n)] < 0.0f))
            ++crossings;
    }
    EXPECT_NEAR(peak, 32768.0f, 2.0f);
    // At 1000 Hz a period is 48 samples, so 960 samples hold 20 periods with two sign changes
    // each. The start and end of the frame can hide or add one, hence the tolerance of 1.
    EXPECT_NEAR(crossings, 40, 1);  // 20 periods in 20 ms
    // No microphone frame has been processed, so the speaker frame is still waiting in its delay
    // line.
    EXPECT_EQ(handle_.GetSpkrDelayLineDepth(), 1);
}

TEST_F(Commands, SweepSixthWordChoosesLogarithmic) {
    // The same start and end: after 2.5 s a linear sweep is half way in frequency, a logarithmic
    // one at the geometric mean.
    auto frequencyAfter = [&](const char* line) {
        run(line);
        std::vector<float> frame(960, 0.0f);
        // Each pass overwrites the frame, so only the last one is measured. 126 frames of 20 ms
        // last 2.52 s, and the last of them starts at 2.5 s, the middle of the 5 s sweep.
        for (int f = 0; f < 126; ++f) engine().generator().Generate(frame.data());
        int crossings = 0;
        for (int n = 1; n < 960; ++n)
            crossings += (frame[static_cast<size_t>(n - 1)] < 0.0f) !=
                         (frame[static_cast<size_t>(n)] < 0.0f);
        // Two crossings make one period, so the frequency is crossings / 2 / 0.02 s = crossings *
        // 25. The result moves in steps of 25 Hz, which the tolerances below must allow for.
        return crossings * 25.0;  // Hz from zero crossings in 20 ms
    };
    // The linear middle is (100 + 8000) / 2 = 4050 Hz; the logarithmic one is the square root of
    // 100 * 8000, about 894 Hz. The two lie far enough apart that neither tolerance could accept
    // the other law.
    EXPECT_NEAR(frequencyAfter("sweep tx -10 100 8000 5 linear"), 4050.0, 100.0);
    EXPECT_NEAR(frequencyAfter("sweep off"), 0.0, 0.1);
    EXPECT_NEAR(frequencyAfter("sweep tx -10 100 8000 5 log"), 894.0, 60.0);
}

TEST_F(Commands, EqualiserTableAfterASetting) {
    // The 20 dB asked for is held at 12.00 on band 11. Bands 22 and 23 read 6.00 although this
    // test never sets them, so the table does not start flat at every band.
    run("eqgain 11 20");
    const std::string table = run("eqgain");
    EXPECT_EQ(
        table.rfind(
            "\nGraphic Equalizer Gain Table: \n\nFrequency[0]=    75 Hz, EQ Gain = 0.00 dB \n", 0),
        0u);
    EXPECT_NE(table.find("Frequency[11]=  1000 Hz, EQ Gain = 12.00 dB \n"), std::string::npos);
    EXPECT_NE(table.find("Frequency[22]= 12700 Hz, EQ Gain = 6.00 dB \n"), std::string::npos);
    EXPECT_NE(table.find("Frequency[23]= 20000 Hz, EQ Gain = 6.00 dB \n\n"), std::string::npos);
    EXPECT_NE(table.find("Frequency[21]= 10100 Hz"), std::string::npos);
}

}  // namespace
