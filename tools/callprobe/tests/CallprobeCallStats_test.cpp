// callprobe's live call statistics on the calls layer: the line of one
// medium and direction and of the network judgement's events; a short
// self-call whose every medium loses 30 % of its packets prints a line a
// second per medium and direction and turns both sides' network BAD; and
// --client-stats leaves each side's per-call statistics file as ".done",
// which the statistics sender packs and, without a sign-in, keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "ProbeCallStats.h"
#include "base/object/UniRef.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/NetworkEvaluator.h"
#include "calls/tests/support/CsvReadBack.h"
#include "capability/Capability.h"
#include "media/handler/CallEvents.h"
#include "media/handler/CallStatsSlotData.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_call_stats_test {

// A side's printed lines that match what (after the side's padded name).
std::vector<std::smatch> matchesOf(const std::string& output, const std::string& side,
                                   const std::string& what) {
    std::vector<std::smatch> found;
    const std::regex line("(^|\n)" + side + " +" + what);
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        found.push_back(*it);
    return found;
}

TEST(CallprobeCallStats, OneMediumAndDirectionMakeOneLine) {
    const UniRef<Capability> g722 =
        UniRef<Capability>::adopt(Capability::createByType(Capability::TYPE_G722));
    ASSERT_TRUE(g722);
    // The capability's maximum (G.722's 64k) is left out: the line names the
    // rate in force beside it.
    const std::string codec = CallStats::describeCapability(g722.get(), true, false).c_str();
    EXPECT_EQ(codec.find('@'), std::string::npos) << codec;
    struct Case {
        int medium;
        int direction;
        CallStatsSlotData slot;
        std::string text;
    };
    CallStatsSlotData audioRx;
    audioRx.setCapability(g722.get());
    audioRx.curBitrate = 64400;
    audioRx.rtpNumPackets = 500;
    audioRx.rtpNumPacketsLost = 40;
    audioRx.rtpLostPercentage = 7.96;
    audioRx.rtpNumPacketsLostNACK = 3;
    audioRx.rtpLostPercentageNACK = 0.6;
    audioRx.rtpJitterMs = 4;
    audioRx.rtpRoundtripMs = 2;
    audioRx.maxBitrate = 128000;
    CallStatsSlotData audioTx = audioRx;
    // No report from the far end yet.
    audioTx.rtpRoundtripMs = -1;
    audioTx.rtpNumPacketsLost = -1;
    audioTx.encoderBitrate = 64000;
    CallStatsSlotData videoRx;
    videoRx.curBitrate = 480000;
    videoRx.rtpNumPackets = 900;
    videoRx.videoWidth = 640;
    videoRx.videoHeight = 360;
    videoRx.videoFps = 15;
    videoRx.rtpJitterMs = -1;
    CallStatsSlotData videoTx = videoRx;
    videoTx.videoWidth = -1;     // the size of what is sent is not known
    videoTx.encoderBitrate = 0;  // paused
    CallStatsSlotData rampTx = videoTx;
    rampTx.encoderBitrate = 128000;
    rampTx.maxBitrate = 913800;  // the call's maximum is not the rate in force
    const Case cases[] = {
        {CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, audioRx,
         "stats audio rx " + codec +
             ", at most 128 kbit/s: 64 kbit/s, lost 40 (8.0 %), after repair 3 (0.6 %), jitter "
             "4 ms, rtt 2 ms"},
        {CallStats::MEDIUM_AUDIO, CallStats::DIR_TX, audioTx,
         "stats audio tx " + codec + ", encoder at 64 kbit/s: 64 kbit/s, lost -, rtt -"},
        {CallStats::MEDIUM_VIDEO, CallStats::DIR_RX, videoRx,
         "stats video rx ?: 480 kbit/s, lost 0 (0.0 %), after repair 0 (0.0 %), jitter -, rtt "
         "-, 640x360 15 fps"},
        {CallStats::MEDIUM_VIDEO, CallStats::DIR_TX, videoTx,
         "stats video tx ?, encoder paused: 480 kbit/s, lost 0 (0.0 %), rtt -, 15 fps"},
        {CallStats::MEDIUM_VIDEO, CallStats::DIR_TX, rampTx,
         "stats video tx ?, encoder at 128 kbit/s: 480 kbit/s, lost 0 (0.0 %), rtt -, 15 fps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(callprobe::statsLine(c.medium, c.direction, c.slot), c.text);
        EXPECT_TRUE(callprobe::statsSlotInUse(c.slot));
    }
    // A medium the call lacks keeps its slots as made: no line.
    EXPECT_FALSE(callprobe::statsSlotInUse(CallStatsSlotData()));
}

TEST(CallprobeCallStats, TheJudgementsEventsNameWhatWasDetectedAndTheState) {
    struct Case {
        int event;
        int detail;
        std::string text;
    };
    const Case cases[] = {
        {call_event::BAD_NETWORK_DETECTED,
         (NetworkEvaluator::RX_PLOSS_BAD << 8) | NetworkEvaluator::RX_PLOSS_BAD |
             NetworkEvaluator::TX_PLOSS_GOOD,
         "network BAD (detected " +
             std::string(NetworkEvaluator::assessmentText(NetworkEvaluator::RX_PLOSS_BAD).c_str()) +
             ", now " +
             NetworkEvaluator::assessmentText(NetworkEvaluator::RX_PLOSS_BAD |
                                              NetworkEvaluator::TX_PLOSS_GOOD)
                 .c_str() +
             ")"},
        {call_event::GOOD_NETWORK_DETECTED,
         (NetworkEvaluator::RX_PLOSS_GOOD << 8) | NetworkEvaluator::RX_PLOSS_GOOD,
         "network GOOD (detected " +
             std::string(
                 NetworkEvaluator::assessmentText(NetworkEvaluator::RX_PLOSS_GOOD).c_str()) +
             ", now " + NetworkEvaluator::assessmentText(NetworkEvaluator::RX_PLOSS_GOOD).c_str() +
             ")"},
        {6, 0, ""},  // any other event has no line
    };
    for (const Case& c : cases) EXPECT_EQ(callprobe::networkEventLine(c.event, c.detail), c.text);
}

// The options that need the self-call, refused elsewhere before any
// network.
TEST(CallprobeCallStats, TheStatisticsOptionsGoWithTheSelfCall) {
    struct Case {
        std::vector<std::string> args;
        const char* last;
    };
    const Case cases[] = {
        {{"--loss-seconds", "5"}, "FAIL: --loss-seconds needs --loss"},
        {{"--client-stats", "--wait"},
         "FAIL: --loss-seconds, --client-stats and --network-warm-up go with the self-call\n"},
        {{"--network-warm-up", "31"},
         "FAIL: --network-warm-up takes 1 to 30 evaluations, not \"31\""},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        std::vector<std::string> command = {"env", callprobe_test::dataHomeAssignment(),
                                            UNI_CALLPROBE_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const std::string log = folder / "refused.log";
        ChildProcess probe;
        ASSERT_TRUE(probe.start(command, log));
        EXPECT_EQ(probe.wait(20000), 2) << c.last;
        EXPECT_NE(test_files::readFile(log).find(c.last), std::string::npos)
            << test_files::readFile(log);
    }
}

TEST(CallprobeCallStats, TheHelpListsTheStatisticsOptions) {
    ScratchFolder folder;
    const std::string log = folder / "help.log";
    ChildProcess probe;
    ASSERT_TRUE(probe.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--help"}, log));
    ASSERT_EQ(probe.wait(20000), 0);
    const std::string help = test_files::readFile(log);
    for (const char* option :
         {"--loss-seconds S", "--client-stats", "--network-warm-up N", "\"stats\" line",
          "\"network BAD\"", "\"statistics archive <name>.done.7z uploaded\"", "\"... kept\""})
        EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
}

// Every medium of both sides loses 30 % for the whole call; the judgement
// reports after 3 evaluations instead of 30, so that a call of 8 s shows
// what a minute of 8 % shows with the usual warm-up: its window of 7
// samples turns BAD at the 4th lossy one. The judgement counts the loss
// left after NACK retransmissions, which start once the round trip is
// known (about 3 s in) and repair a 20 % loss wholly: under load that
// left the window a lossy sample short; 30 % stays lossy after repair.
TEST(CallprobeCallStats, ALossyCallPrintsItsStatisticsAndTurnsTheNetworkBad) {
    ScratchFolder folder;
    const std::string log = folder / "callprobe-loss.log";
    ChildProcess probe;
    ASSERT_TRUE(probe.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--data", folder / "data",
         "--quiet", "--loss", "30", "--network-warm-up", "3", "--seconds", "8"},
        log));
    const int status = probe.wait(60000);
    const std::string output = test_files::readFile(log);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;

    for (const std::string side : {"alice", "bob"}) {
        SCOPED_TRACE(side);
        // Audio and video both pass the relay.
        EXPECT_EQ(matchesOf(output, side, "2 media pass a lossy relay").size(), 1u) << output;
        const auto dropped = matchesOf(output, side, "the relay dropped ([0-9]+) packets");
        ASSERT_EQ(dropped.size(), 1u) << output;
        EXPECT_GT(std::stoi(dropped[0][2]), 100) << output;
        // A line a second for each medium and direction, from the start of
        // the monitor to the hang-up.
        const auto audioRx = matchesOf(
            output, side,
            "stats audio rx ([^\n:]+): ([0-9]+) kbit/s, lost ([0-9]+) \\(([0-9.]+) %\\), after "
            "repair ([0-9]+) \\([0-9.]+ %\\), jitter ([0-9]+) ms, rtt ([0-9]+ ms|-)");
        const auto audioTx = matchesOf(output, side, "stats audio tx [^\n]*kbit/s");
        const auto videoRx = matchesOf(output, side,
                                       "stats video rx H264[^\n]*: ([0-9]+) kbit/s, lost ([0-9]+)"
                                       "[^\n]* ([0-9]+) fps");
        const auto videoTx = matchesOf(output, side, "stats video tx H264[^\n]*kbit/s");
        EXPECT_GE(audioRx.size(), 7u) << output;
        EXPECT_LE(audioRx.size(), 12u) << output;
        EXPECT_GE(audioTx.size(), 7u) << output;
        EXPECT_LE(audioTx.size(), 12u) << output;
        EXPECT_GE(videoRx.size(), 6u) << output;
        EXPECT_GE(videoTx.size(), 6u) << output;
        // No presentation nor data in this call. Their sessions are bound all
        // the same, and stray datagrams on their ports (from a peer of a test
        // beside this one) make received lines, but never with a codec.
        for (const std::smatch& line : matchesOf(output, side, "stats (presentation|data) [^\n]*"))
            EXPECT_NE(line.str().find(" rx ?: "), std::string::npos) << output;
        ASSERT_FALSE(audioRx.empty());
        // The lines name the codec and show a bit rate, the loss counted
        // since the start (30 % of 50 packets a second) and the round
        // trip the far end's reports gave. (The call's last second may
        // come after the sending stopped: the figures are the best over
        // the call.)
        int audioKbps = 0;
        double audioLossPercent = 0;
        bool roundTrip = false;
        for (const std::smatch& line : audioRx) {
            EXPECT_NE(line[2].str(), "?");
            audioKbps = std::max(audioKbps, std::stoi(line[3]));
            audioLossPercent = std::max(audioLossPercent, std::stod(line[5]));
            roundTrip = roundTrip || line[8].str() != "-";
        }
        EXPECT_GT(audioKbps, 8) << output;
        EXPECT_GT(std::stoi(audioRx.back()[4]), 20) << output;
        EXPECT_GT(audioLossPercent, 1.0) << output;
        EXPECT_TRUE(roundTrip) << output;
        int videoKbps = 0;
        int videoFps = 0;
        for (const std::smatch& line : videoRx) {
            videoKbps = std::max(videoKbps, std::stoi(line[2]));
            videoFps = std::max(videoFps, std::stoi(line[4]));
        }
        EXPECT_GT(videoKbps, 50) << output;
        // What is sent is labelled with the rate the encoder runs at, never
        // the call's maximum: Opus at the 48 kbit/s ceiling of its variable
        // rate, the video at no more than --video-kbps (500 by default).
        const auto opusRate =
            matchesOf(output, side, "stats audio tx opus PT=[0-9]+ 48kHz, encoder at 48 kbit/s: ");
        EXPECT_EQ(opusRate.size(), audioTx.size()) << output;
        const auto videoRate =
            matchesOf(output, side, "stats video tx H264 [^\n,]*, encoder at ([0-9]+) kbit/s");
        EXPECT_EQ(videoRate.size(), videoTx.size()) << output;
        for (const std::smatch& line : videoRate) EXPECT_LE(std::stoi(line[2]), 500) << output;
        EXPECT_GT(std::stoi(videoRx.back()[3]), 0) << output;
        EXPECT_GT(videoFps, 2) << output;
        // Each side receives through the other's relay: BAD, and no GOOD in
        // so short a call.
        const auto bad = matchesOf(output, side, "network BAD \\(detected [^\n]*RX_PLOSS_BAD");
        EXPECT_FALSE(bad.empty()) << output;
        EXPECT_TRUE(matchesOf(output, side, "network GOOD").empty()) << output;
    }
}

// With client statistics on, each side's call writes its statistics file
// into the data folder's private "reports" from the connection, hands its
// ".info" lines to the statistics sender and ends as "<file>.done", which
// the probe names: a header of 131 measures and a row a second. Without a
// sign-in the sender packs it into "<file>.done.7z" and keeps it.
TEST(CallprobeCallStats, ClientStatisticsLeaveEachSidesFileAsDone) {
    ScratchFolder folder;
    const std::string log = folder / "callprobe-client-stats.log";
    ChildProcess probe;
    ASSERT_TRUE(probe.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--data", folder / "data",
         "--quiet", "--client-stats", "--video-kbps", "0", "--seconds", "2"},
        log));
    const int status = probe.wait(60000);
    const std::string output = test_files::readFile(log);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;
    const std::string reports = folder / "data/reports";
    struct stat info {};
    ASSERT_EQ(stat(reports.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::vector<std::string> names;
    for (const std::string side : {"alice", "bob"}) {
        SCOPED_TRACE(side);
        const auto started = matchesOf(
            output, side, "statistics info (" + reports + "/callstats_[^ \n]+)\\.info for line 0");
        const auto ended = matchesOf(output, side, "statistics end ([^ \n]+)\\.info for line 0");
        const auto done = matchesOf(output, side, "statistics file ([^ \n]+)\n");
        const auto kept = matchesOf(output, side, "statistics archive ([^ \n]+) kept\n");
        ASSERT_EQ(started.size(), 1u) << output;
        ASSERT_EQ(ended.size(), 1u) << output;
        ASSERT_EQ(done.size(), 1u) << output;
        ASSERT_EQ(kept.size(), 1u) << output;
        const std::string file = started[0][2];
        EXPECT_EQ(ended[0][2].str(), file);
        EXPECT_EQ(done[0][2].str(), file + ".done");
        EXPECT_EQ(kept[0][2].str(), file + ".done.7z");
        names.push_back(file);
        // Moved, not copied, then packed in the user's private folder.
        EXPECT_NE(stat(file.c_str(), &info), 0);
        EXPECT_NE(stat((file + ".done").c_str(), &info), 0);
        ASSERT_EQ(stat((file + ".done.7z").c_str(), &info), 0);
        const std::string unpacked = folder / (side + ".csv");
        int status = -1;
        loopback_test::runCommand(
            "xz --format=lzma -dc '" + file + ".done.7z' > '" + unpacked + "'", &status);
        ASSERT_EQ(status, 0);
        const csv_read_back::Table table = csv_read_back::read(unpacked);
        ASSERT_TRUE(table.error.empty()) << table.error;
        ASSERT_EQ(table.header.size(), 132u);
        EXPECT_EQ(table.header[1], "audio.rx.curBitrate");
        // About a row a second of the call's 2 s of tone and its ringing and
        // hang-up, the call's audio counted in it.
        EXPECT_GE(table.rows.size(), 2u);
        EXPECT_LE(table.rows.size(), 12u);
        double received = 0;
        for (const auto& row : table.rows) {
            ASSERT_EQ(row.size(), 132u);
            received += std::stod(row[28]);  // audio.rx.rtp.packetCount
        }
        EXPECT_GT(received, 75.0);
        // No loss: nothing to judge bad.
        EXPECT_TRUE(matchesOf(output, side, "network BAD").empty()) << output;
    }
    EXPECT_NE(names[0], names[1]);
}

}  // namespace callprobe_call_stats_test
