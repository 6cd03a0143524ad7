// Our video receiver against baresip's under the same network emulator: the
// same sender (ours), the same jitter. Our figure is the self-call's decoded
// picture rate at that jitter; baresip's is what it decoded of our stream
// through the emulator, sent back to us as it decoded it (its video echo)
// over a clean path and counted by our decoder there. Each is also taken as
// a share of its own figure on a clean path, since the echo also counts
// what baresip's re-encoding misses at the call's start. Ours must be at
// least baresip's: the rate itself, and the share within the 5 points two
// 6 s calls of one receiver differ by (both decode nearly every picture at
// 40 ms: 99-102 % of their clean figure). The fast updates baresip asked of
// our sender are printed beside (ours asks none at 40 ms, as the network
// matrix's floors hold). scripts/network-matrix.sh --baresip runs every
// jitter setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/BaresipPeer.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_baresip_video_jitter_test {

constexpr int kProbeTimeoutMs = 90000;
constexpr const char* kSeconds = "6";
constexpr double kShareNoise = 0.05;

// The first match's group of pattern in output, or "".
std::string figure(const std::string& output, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(pattern))) return "";
    return match[1];
}

struct VideoFigures {
    double decodedPerSecond = -1;
    int fastUpdatesServed = -1;
    std::string output;
};

// One callprobe run (the self-call without a target) with jitter ms of
// normal delay on what it sends (0: none).
VideoFigures runProbe(const std::string& target, int jitterMs) {
    ScratchFolder folder;
    const std::string log = folder / "callprobe.log";
    std::vector<std::string> command = {
        "env",    callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--seconds", kSeconds,
        "--plain"};
    if (!target.empty()) command.insert(command.end(), {"--call", target});
    if (jitterMs > 0) command.insert(command.end(), {"--jitter", std::to_string(jitterMs)});
    ChildProcess probe;
    VideoFigures figures;
    if (!probe.start(command, log)) return figures;
    probe.wait(kProbeTimeoutMs);
    figures.output = test_files::readFile(log);
    const std::string decoded = figure(
        figures.output, R"(alice +video rates: [^\n]*pictures decoded ([0-9.]+) per second)");
    const std::string served = figure(
        figures.output, R"(alice +video H\w+ pt [^\n]*fast updates asked [0-9]+, served ([0-9]+))");
    if (!decoded.empty()) figures.decodedPerSecond = std::stod(decoded);
    if (!served.empty()) figures.fastUpdatesServed = std::stoi(served);
    return figures;
}

VideoFigures runAgainstBaresipEcho(int jitterMs, std::string* baresipLog) {
    BaresipPeer::Settings settings;
    settings.sipTrace = false;
    settings.videoEcho = true;
    BaresipPeer peer(settings);
    if (!peer.start()) {
        *baresipLog = peer.output();
        return {};
    }
    VideoFigures figures = runProbe(peer.uri(), jitterMs);
    *baresipLog = peer.output();
    return figures;
}

class CallprobeBaresipVideoJitter : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!BaresipPeer::available() || !BaresipPeer::videoEchoAvailable()) {
            GTEST_SKIP() << "baresip with baresip-ffmpeg (avcodec, vidbridge) is not installed";
        }
    }
};

TEST_P(CallprobeBaresipVideoJitter, OurDecodedRateIsAtLeastBaresips) {
    const int jitterMs = GetParam();
    std::string baresipLog;
    const VideoFigures baresipClean = runAgainstBaresipEcho(0, &baresipLog);
    ASSERT_GT(baresipClean.decodedPerSecond, 0) << baresipClean.output << baresipLog;
    const VideoFigures baresipJitter = runAgainstBaresipEcho(jitterMs, &baresipLog);
    ASSERT_GT(baresipJitter.decodedPerSecond, 0) << baresipJitter.output << baresipLog;
    const VideoFigures oursClean = runProbe("", 0);
    ASSERT_GT(oursClean.decodedPerSecond, 0) << oursClean.output;
    const VideoFigures oursJitter = runProbe("", jitterMs);
    ASSERT_GT(oursJitter.decodedPerSecond, 0) << oursJitter.output;

    const double oursShare = oursJitter.decodedPerSecond / oursClean.decodedPerSecond;
    const double baresipShare = baresipJitter.decodedPerSecond / baresipClean.decodedPerSecond;
    std::printf(
        "jitter %d ms: ours %.1f pictures decoded a second (clean %.1f, %.0f %%), baresip %.1f "
        "(clean %.1f, %.0f %%), fast updates baresip asked %d (clean %d)\n",
        jitterMs, oursJitter.decodedPerSecond, oursClean.decodedPerSecond, 100 * oursShare,
        baresipJitter.decodedPerSecond, baresipClean.decodedPerSecond, 100 * baresipShare,
        baresipJitter.fastUpdatesServed, baresipClean.fastUpdatesServed);
    EXPECT_GE(oursJitter.decodedPerSecond, baresipJitter.decodedPerSecond)
        << oursJitter.output << baresipJitter.output;
    // Jitter costs a receiver pictures, it never gains any: a share over
    // 100 % is its clean call's own shortfall (baresip's echo misses more
    // of the call's start on a loaded machine, 108-120 % seen on two
    // cores), so each share counts as at most its clean figure.
    EXPECT_GE(std::min(oursShare, 1.0), std::min(baresipShare, 1.0) - kShareNoise)
        << oursJitter.output << baresipJitter.output;
}

// 40 ms in CI; CALLPROBE_BARESIP_JITTERS ("10 20 40 60") for the script.
std::vector<int> jitterSettings() {
    std::vector<int> settings;
    if (const char* listed = std::getenv("CALLPROBE_BARESIP_JITTERS")) {
        std::istringstream words(listed);
        for (int ms = 0; words >> ms;) {
            if (ms > 0 && ms <= 500) settings.push_back(ms);
        }
    }
    if (settings.empty()) settings.push_back(40);
    return settings;
}

INSTANTIATE_TEST_SUITE_P(Jitter, CallprobeBaresipVideoJitter, ::testing::ValuesIn(jitterSettings()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "jitter" + std::to_string(info.param);
                         });

}  // namespace callprobe_baresip_video_jitter_test
