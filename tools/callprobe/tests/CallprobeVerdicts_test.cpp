// callprobe's verdict is the bars it printed: each run prints every bar with
// its figure and floor ("bar bob tone SNR: 44.0 dB over 3.01 s, at least
// 20.0 dB: held"), and passes exactly when each of them held. Under --loss
// the floors are the lowered ones the run states, never none; keys sent in
// band are read back from the far loudspeaker, unclipped; a --wav file that
// cannot be written and --present without a display fail the run.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testbed/FreePorts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/NetNamespace.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_verdicts_test {

struct ProbeRun {
    int status = -1;
    std::string output;
};

// prefix: a command that runs the probe (one that enters a network
// namespace), none by default.
ProbeRun runProbe(const ScratchFolder& folder, const std::string& name,
                  const std::vector<std::string>& options, bool withoutDisplay = false,
                  const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> command = prefix;
    command.push_back("env");
    if (withoutDisplay) command.insert(command.end(), {"-u", "DISPLAY"});
    command.insert(command.end(), {callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                                   "--quiet", "--data", folder / name});
    command.insert(command.end(), options.begin(), options.end());
    ChildProcess probe;
    ProbeRun run;
    const std::string log = folder / (name + ".log");
    if (!probe.start(command, log)) return run;
    run.status = probe.wait(60000);
    run.output = test_files::readFile(log);
    return run;
}

struct Bars {
    int held = 0;
    int failed = 0;
};

Bars barsOf(const std::string& output) {
    Bars bars;
    const std::regex bar("\n[a-z]+ +bar [^\n]*: (held|FAILED)\n");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), bar);
         it != std::sregex_iterator(); ++it)
        ((*it)[1] == "held" ? bars.held : bars.failed) += 1;
    return bars;
}

// PASS and exit 0 exactly when bars were printed and each held.
void expectVerdictOfBars(const ProbeRun& run) {
    const Bars bars = barsOf(run.output);
    EXPECT_GT(bars.held + bars.failed, 0) << run.output;
    const bool passed = run.output.find("\nPASS\n") != std::string::npos;
    EXPECT_EQ(passed, bars.failed == 0 && bars.held > 0) << run.output;
    EXPECT_EQ(run.status == 0, passed) << run.output;
}

TEST(CallprobeVerdicts, UnderLossTheLoweredFloorsAreStatedAndHeld) {
    ScratchFolder folder;
    const ProbeRun run =
        runProbe(folder, "loss", {"--loss", "5", "--seconds", "2", "--video-kbps", "0"});
    EXPECT_NE(run.output.find("probe  bars (lowered for 5 % loss): tone SNR at least 10.0 dB"),
              std::string::npos)
        << run.output;
    for (const std::string side : {"alice", "bob"}) {
        const std::regex tone(side +
                              " +bar tone SNR: -?[0-9.]+ dB over [0-9.]+ s, at least 10.0 dB");
        EXPECT_TRUE(std::regex_search(run.output, tone)) << side << "\n" << run.output;
        const std::regex heard(side + " +bar tone heard: [0-9.]+ s of 2.00 s, at least 1.60 s");
        EXPECT_TRUE(std::regex_search(run.output, heard)) << side << "\n" << run.output;
    }
    expectVerdictOfBars(run);
}

TEST(CallprobeVerdicts, EachCallOfALoopIsHeldToTheBars) {
    ScratchFolder folder;
    const ProbeRun run =
        runProbe(folder, "loop", {"--loop", "2", "--seconds", "0.3", "--video-kbps", "0"});
    EXPECT_NE(run.output.find("probe  bars: tone SNR at least 20.0 dB over at least 80 %"),
              std::string::npos)
        << run.output;
    const bool passed = run.output.find("\nPASS\n") != std::string::npos;
    EXPECT_EQ(passed, run.output.find("probe  2 of 2 calls good") != std::string::npos)
        << run.output;
    EXPECT_EQ(run.status == 0, passed) << run.output;
}

TEST(CallprobeVerdicts, KeysInBandAreReadBackUnclipped) {
    ScratchFolder folder;
    const ProbeRun run =
        runProbe(folder, "inband",
                 {"--dtmf", "159#", "--dtmf-inband", "--seconds", "1", "--video-kbps", "0"});
    EXPECT_NE(run.output.find("bob    bar keys heard in band: \"159#\", must be \"159#\": held"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("bob    bar clipped samples: 0, none at full scale: held"),
              std::string::npos)
        << run.output;
    expectVerdictOfBars(run);
}

TEST(CallprobeVerdicts, VideoIsHeldToItsRatesAndPsnr) {
    ScratchFolder folder;
    const ProbeRun run = runProbe(folder, "video", {"--seconds", "2"});
    for (const std::string side : {"alice", "bob"}) {
        for (const std::string bar :
             {"video pictures sent by the far end: [0-9.]+ per second of [0-9.]+ frames taken",
              "video pictures decoded: [0-9]+ at [0-9.]+ per second of [0-9.]+ sent per second",
              "video PSNR: [0-9.]+ dB mean over [0-9]+ pictures, at least 30.0 dB"}) {
            EXPECT_TRUE(std::regex_search(run.output, std::regex(side + " +bar " + bar)))
                << side << ": " << bar << "\n"
                << run.output;
        }
    }
    expectVerdictOfBars(run);
}

TEST(CallprobeVerdicts, WhatCannotBeDoneFailsTheRun) {
    ScratchFolder folder;
    const ProbeRun wav = runProbe(
        folder, "wav",
        {"--seconds", "1", "--video-kbps", "0", "--wav", folder / "no-such-folder/played.wav"});
    EXPECT_EQ(wav.status, 1) << wav.output;
    EXPECT_NE(wav.output.find("FAIL: at alice: --wav file not written to " +
                              (folder / "no-such-folder/played.wav")),
              std::string::npos)
        << wav.output;

    // The presentation shares the X screen: no display, no presentation.
    const ProbeRun present = runProbe(folder, "present", {"--seconds", "1", "--present"}, true);
    EXPECT_EQ(present.status, 1) << present.output;
    EXPECT_NE(present.output.find("FAIL: --present: no X display: DISPLAY is not set"),
              std::string::npos)
        << present.output;
    EXPECT_EQ(present.output.find("call event"), std::string::npos) << present.output;
}

// The SIP stack reaches IPv4 only: an IPv6 address to bind or to call is
// refused at once, saying so, instead of a lookup of it as a name and a
// wait for a peer that could not be reached.
TEST(CallprobeVerdicts, AnIpv6AddressIsRefusedAtOnceSayingWhy) {
    ScratchFolder folder;
    const struct {
        std::vector<std::string> options;
        std::string reason;
    } cases[] = {
        {{"--bind", "::1"}, "FAIL: --bind ::1: the SIP stack reaches IPv4 addresses only"},
        {{"--call", "sip:bob@[::1]:5600"},
         "FAIL: --call sip:bob@[::1]:5600: the SIP stack reaches IPv4 addresses only"},
        {{"--call", "sip:bob@::1:5600"},
         "FAIL: --call sip:bob@::1:5600: the SIP stack reaches IPv4 addresses only"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const ProbeRun run = runProbe(folder, "v6-" + std::to_string(n++), c.options);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("call event"), std::string::npos) << run.output;
    }
}

// A dial string that is no SIP address is refused at once, naming it and
// what is wrong with it, instead of a call that "could not be reached".
TEST(CallprobeVerdicts, AMalformedSipAddressIsRefusedAtOnceNamingIt) {
    ScratchFolder folder;
    const struct {
        std::string uri;
        std::string reason;
    } cases[] = {
        {"sip:bob@@:x", "the host \"@\" is not a host name or an IPv4 address"},
        {"sip:bob@127.0.0.1:99999", "the port \"99999\" is not 1 to 65535"},
        {"sip:bob@127.0.0.1:5x", "the port \"5x\" is not 1 to 65535"},
        {"sip:bob@ho_st", "the host \"ho_st\" is not a host name or an IPv4 address"},
        {"sip:bob@", "it names no host"},
        {"h323:bob@127.0.0.1", "the scheme is h323, not sip or sips"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const ProbeRun run = runProbe(folder, "uri-" + std::to_string(n++), {"--call", c.uri});
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("FAIL: --call " + c.uri + " is no SIP address: " + c.reason),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("call event"), std::string::npos) << run.output;
    }
}

// A call that reached nobody says what failed, from the SIP stack's own
// words: the connection that was refused, the port that answered a datagram
// with ICMP port unreachable, the name that does not resolve
// (looked up inside a namespace of the test's own, whose only link is its
// loopback, so that no query leaves it), at once, without a wait for an
// answer.
TEST(CallprobeVerdicts, ACallThatReachedNobodySaysWhatFailed) {
    ScratchFolder folder;
    const std::string closed = "127.0.0.1:" + std::to_string(loopback_test::freeLoopbackPort());
    const ProbeRun refused = runProbe(
        folder, "refused",
        {"--call", "sip:bob@" + closed + ";transport=tcp", "--plain", "--video-kbps", "0"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("did not connect: the peer could not be reached: the "
                                  "connection to " +
                                  closed + " over TCP was refused"),
              std::string::npos)
        << refused.output;
    // Over UDP the port's ICMP error says the same, at once.
    const ProbeRun closedUdp = runProbe(
        folder, "closed-udp",
        {"--call", "sip:bob@" + closed + ";transport=udp", "--plain", "--video-kbps", "0"});
    EXPECT_EQ(closedUdp.status, 1) << closedUdp.output;
    EXPECT_NE(closedUdp.output.find("did not connect: the peer could not be reached: nothing "
                                    "listens at " +
                                    closed + " over UDP (ICMP port unreachable)"),
              std::string::npos)
        << closedUdp.output;
    EXPECT_EQ(closedUdp.output.find("no final answer"), std::string::npos) << closedUdp.output;

    NetNamespace isolated;
    const std::string why = isolated.create();
    if (!why.empty()) GTEST_SKIP() << "the name lookup is not tried: " << why;
    const ProbeRun unknown = runProbe(
        folder, "unknown", {"--call", "sip:bob@nowhere.invalid", "--plain", "--video-kbps", "0"},
        false, isolated.command({}));
    EXPECT_EQ(unknown.status, 1) << unknown.output;
    EXPECT_NE(unknown.output.find("did not connect: the peer could not be reached: the host name "
                                  "\"nowhere.invalid\" does not resolve to an IPv4 address"),
              std::string::npos)
        << unknown.output;
    EXPECT_EQ(unknown.output.find("no final answer"), std::string::npos) << unknown.output;
}

}  // namespace callprobe_verdicts_test
