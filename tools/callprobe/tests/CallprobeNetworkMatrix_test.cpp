// The main program's self-call on each setting of the network emulator, one
// row each (normal jitter of 10 to 60 ms, random loss, bursts of loss, the two
// recorded traces), audio and video both ways for 3 s, each row with its
// floors on what alice received from bob: the tone's SNR, the longest run of
// digital silence on her loudspeaker after the tone's first 500 ms, "never
// arrived", the decoded share of the pictures sent, the fast updates asked,
// the video loss the statistics printed, and the audio-video offset printed.
// scripts/network-matrix.sh runs the whole matrix (jitter by loss) and prints
// one table.
//
// Floors: the bars of the emulator's settings where they hold, otherwise the
// measured figures with a margin (each row says which), so that the table
// holds what the program does now and a regression fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/file/WavFile.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_network_matrix_test {

constexpr int kLoudSample = 3277;

struct Row {
    const char* name;
    std::vector<std::string> args;
    bool passes;       // the program's own bars all hold
    double snrDb;      // the tone's SNR at least
    double silenceMs;  // no longer run of digital silence
    bool nothingLost;  // "0.0% never arrived", the video statistics' loss 0.0 %
    // (in every second's figure unless the row says otherwise; otherwise
    // only the end of the call's count)
    double decodedShare;  // pictures decoded per second over pictures sent
    int fastUpdates;      // fast updates asked at most
    bool everySecondLossless = true;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::string dataFile(const char* name) {
    return std::string(UNI_TESTSUPPORT_DIR) + "/data/" + name;
}

std::vector<Row> rows() {
    // Measured (3 s calls, the test build, a loaded machine): clean, 10 and
    // 20 ms 43.5-44.1 dB (20 ms once 39.0 dB under a load of 7: the clean
    // call's 3 dB do not always hold), 94-96 % decoded, no fast update; 40 ms 17.7 dB
    // (the bar of 20 dB and the clean call's 3 dB are not met: open), 95 %;
    // 60 ms 15.6 dB, 83 %, 10 fast updates (the bar asks none: open); 5 %
    // loss 40.8 dB, 92 %; 10 % loss 18.8 dB, 67 %; bursts 5 % 17.1 dB, 74 %;
    // the Wi-Fi trace 18.3 dB, 87 %; the congested uplink 44.0 dB, 89 %. No
    // row played more than 20 ms of digital silence. Open beside busy
    // processes (load above 10): 20 ms once left bob's tone at 18.8 dB, under
    // the program's bar. 60 ms once printed a second of video with 6.7 %
    // lost, a packet later than the reordering window that came after all,
    // and 40 ms under a load of 12 one with 4.3 %; since each second's loss
    // counts a gap only once a repair could no longer come, 40 and 60 ms
    // print 0.0 % in every second (8 runs of each beside busy processes,
    // load 5-10).
    // Since the audio ordering stage waits while the line plays on (up to
    // twice the lateness seen), 20 ms holds the program's bars: 42.3-43.4 dB
    // in the test build beside busy processes (load 7-11), 1-3 frames
    // concealed; 40 ms 19.1-22.6 dB and 60 ms 11.2-14.0 dB stay open: callprobe
    // points the media at the emulator once the call runs, so the first
    // packets come undelayed and the next 3 deviations later at once, which
    // the line's 140 ms do not cover (the dips are in the first 1.5 s).
    // Since the audio passes the emulator from the call's first packet on
    // and the ordering stage's timer ends a silence one engine read after
    // the line ran dry: 40 ms 43.5-44.0 dB in 5 runs beside busy processes
    // (load 8-15), no silence, the program's bars held; 60 ms 12.1-22.2 dB
    // with 20 ms of silence (open); the congested uplink 21.9-29.9 dB: its
    // trace's first 3 s are its idle 6 ms, which the calls once measured
    // alone, and its 320 ms step of delay now falls inside the measured
    // time (open: the bar of 20 dB holds, by little). 60 ms decoded 78.6 %
    // of its pictures in the clean two-core run beside the other suites
    // (85-103 % on fifteen cores): its floor is 75 %.
    // Since the receiver reckons every arrival's transit and the line waits
    // and deepens for the depth it asks (and an Opus gap is rebuilt from the
    // next packet's redundancy only), 60 ms holds the program's bars:
    // 38.2-42.6 dB in 8 runs, no silence, 94-100 % decoded, one fast update
    // a run (its floor asks at most 3; the bar asks none caused by
    // reordering: open); loss 10 % 36.0-38.5 dB (was 18.5), bursts 5 %
    // 40.9-43.7 dB (was 18.6), the Wi-Fi trace 41.0-42.7 dB (was 15.3-16.8).
    // The one fast update a run at 60 ms was a reordered packet given up:
    // the video session held a gap to the playout time of the decoder
    // queue's anchor and for the reorder wait from the packet before it, and
    // a packet came later than either. Since it holds a gap as long as a
    // packet sent before the one behind it may still come (the stream's
    // transit spread) and at least the reorder wait from that packet's
    // arrival, 60 ms asks none (its floor: none, as the 40 ms row).
    return {
        {"clean", {}, true, 40.0, 20, true, 0.90, 0},
        {"jitter10", {"--jitter", "10"}, true, 35.0, 20, true, 0.90, 0},
        {"jitter20", {"--jitter", "20"}, true, 35.0, 20, true, 0.90, 0},
        {"jitter40", {"--jitter", "40"}, true, 35.0, 20, true, 0.90, 0},
        {"jitter60", {"--jitter", "60"}, true, 35.0, 20, true, 0.80, 0},
        {"loss5", {"--loss", "5"}, false, 12.0, 20, false, 0.60, 40},
        {"loss10", {"--loss", "10"}, false, 10.0, 20, false, 0.35, 50},
        {"bursts5", {"--loss", "5", "--loss-bursts"}, false, 10.0, 20, false, 0.50, 40},
        {"wifiTrace", {"--net-trace", dataFile("wifi.trace")}, false, 12.0, 20, false, 0.70, 40},
        {"congestedUplinkTrace",
         {"--net-trace", dataFile("congested-uplink.trace")},
         false,
         16.0,
         20,
         true,
         0.80,
         0},
    };
}

// The first match's group of pattern in output, or "".
std::string figure(const std::string& output, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(pattern))) return "";
    return match[1];
}

// The longest run of exact zeros after the first loud sample and 500 ms, up
// to the last loud sample (the call's start and end are not gaps), in ms.
double longestSilenceMs(const std::vector<int16_t>& samples, int rate) {
    const auto loud = [](int16_t v) { return std::abs(int(v)) >= kLoudSample; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    if (first == samples.end() || rate <= 0) return -1;
    const size_t from = size_t(first - samples.begin()) + size_t(rate / 2);
    const size_t to = samples.size() - size_t(last - samples.rbegin());
    size_t longest = 0, run = 0;
    for (size_t i = from; i < to; ++i) {
        run = samples[i] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return 1000.0 * double(longest) / rate;
}

class CallprobeNetworkMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(CallprobeNetworkMatrix, EachSettingHoldsItsFloors) {
    const Row& row = GetParam();
    ScratchFolder folder;
    const std::string log = folder / "callprobe.log";
    const std::string wav = folder / "alice.wav";
    std::vector<std::string> command = {
        "env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--seconds", "3", "--wav",
        wav};
    command.insert(command.end(), row.args.begin(), row.args.end());
    ChildProcess probe;
    ASSERT_TRUE(probe.start(command, log));
    const int status = probe.wait(90000);
    const std::string output = test_files::readFile(log);
    SCOPED_TRACE(output);
    if (row.passes) {
        EXPECT_EQ(status, 0);
    }

    const std::string snr = figure(output, R"(alice +codec [^\n]* SNR (-?[0-9.]+) dB)");
    ASSERT_FALSE(snr.empty()) << "no audio report";
    EXPECT_GE(std::stod(snr), row.snrDb);
    std::vector<int16_t> played;
    int rate = 0;
    ASSERT_TRUE(wav_file::read(wav, played, rate));
    const double silence = longestSilenceMs(played, rate);
    EXPECT_GE(silence, 0) << "the tone was never heard";
    EXPECT_LE(silence, row.silenceMs);

    const std::string sent =
        figure(output, R"(alice +video rates: [^\n]*pictures sent ([0-9.]+) per second)");
    const std::string decoded =
        figure(output, R"(alice +video rates: [^\n]*pictures decoded ([0-9.]+) per second)");
    ASSERT_FALSE(sent.empty() || decoded.empty()) << "no video report";
    ASSERT_GT(std::stod(sent), 0.0);
    EXPECT_GE(std::stod(decoded) / std::stod(sent), row.decodedShare);
    const std::string updates =
        figure(output, R"(alice +video H\w+ pt [^\n]*fast updates asked ([0-9]+))");
    ASSERT_FALSE(updates.empty());
    std::printf(
        "%-20s exit %d, tone %s dB (floor %.1f), silence %.1f ms, decoded %.0f %% of %s "
        "pictures a second (floor %.0f %%), %s fast updates (at most %d), %s %% never "
        "arrived\n",
        row.name, status, snr.c_str(), row.snrDb, silence,
        100.0 * std::stod(decoded) / std::stod(sent), sent.c_str(), 100.0 * row.decodedShare,
        updates.c_str(), row.fastUpdates,
        figure(output, R"(alice +audio path: [^\n]*; ([0-9.]+)% never arrived)").c_str());
    EXPECT_LE(std::stoi(updates), row.fastUpdates);

    if (row.nothingLost) {
        EXPECT_EQ(figure(output, R"(alice +audio path: [^\n]*; ([0-9.]+)% never arrived)"), "0.0");
        // Every video statistics line of what alice received says 0.0 %.
        const std::regex lost(R"(alice +stats video rx [^\n]*?lost [0-9]+ \(([0-9.]+) %\))");
        int lines = 0;
        for (auto it = std::sregex_iterator(output.begin(), output.end(), lost);
             it != std::sregex_iterator(); ++it, ++lines) {
            if (row.everySecondLossless) {
                EXPECT_EQ((*it)[1].str(), "0.0");
            }
        }
        EXPECT_GT(lines, 0);
    }
    // The share concealed as the loudspeaker's line counted it, which holds
    // every frame the decoder concealed (20 ms each).
    const std::string playout =
        R"(alice +audio path: [^\n]*; ([0-9]+) frames concealed; the )"
        R"(loudspeaker's line played ([0-9.]+) s of it: ([0-9.]+) % concealed)";
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex(playout))) << "no concealed share";
    const double concealedFramesShare = 100.0 * std::stoi(match[1]) * 0.020 / std::stod(match[2]);
    EXPECT_GE(std::stod(match[3]) + 0.2, concealedFramesShare);
    if (!row.nothingLost) {
        EXPECT_GT(std::stod(match[3]), 0.0);
    }
    // Each side's offset of its audio behind its picture, where the row's
    // audio holds its bars (an open row's dips may hide the tone's onset).
    for (const char* side : {"alice", "bob"}) {
        if (!row.passes) continue;
        EXPECT_FALSE(
            figure(output, std::string(side) + R"( +audio-video offset ([+-][0-9]+) ms)").empty())
            << side;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, CallprobeNetworkMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace callprobe_network_matrix_test
