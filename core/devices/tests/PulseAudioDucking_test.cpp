// The ducking against a PulseAudio daemon of the tests' own, with paplay as
// the other application: every other stream is turned down during a call
// and gets its own channel volumes back when the call ends, when the program
// exits, and (through module-stream-restore's entry) when it ended during
// the call. Then callprobe --devices itself, twenty runs of a call with
// another stream playing: every run exits cleanly under the sanitizers and
// leaves the stream as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/audio/CoreAudioServices.h"
#include "platform/coreaudio/PulseBackend.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;
using SinkInput = PulseAudioDaemon::SinkInput;

constexpr int kStepMs = 30;  // the ramps' step, 500 ms in use
constexpr int kProbeRuns = 20;
constexpr int kProbeTimeoutMs = 60000;

// Channel volumes and mute of one stream.
struct StreamState {
    std::vector<uint32_t> volumes;
    bool muted = false;
    bool operator==(const StreamState&) const = default;
};

std::string describe(const StreamState& state) {
    std::string text;
    for (uint32_t v : state.volumes) text += std::to_string(v) + " ";
    return text + (state.muted ? "muted" : "playing");
}

// One daemon per suite, as the other PulseAudio suites have; paplay plays
// endless silence (the volumes are the server's, whatever is played).
class DuckingDaemon : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (!PulseAudioDaemon::available() || findProgram("paplay").empty()) return;
        daemon = new PulseAudioDaemon();
        if (!daemon->start()) failure = "the PulseAudio daemon did not start: " + daemon->logText();
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
        failure.clear();
    }

protected:
    void SetUp() override {
        if (!PulseAudioDaemon::available() || findProgram("paplay").empty()) {
            GTEST_SKIP() << "pulseaudio, pactl or paplay is not installed";
        }
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(daemon->running());
    }
    void TearDown() override {
        for (auto& player : players) player->stop();
        players.clear();
    }

    // A paplay stream of silence at `volume` (65536 the normal level), named
    // `client`; its sink input's index, -1 when it did not appear.
    int play(const std::string& client, uint32_t volume = 0) {
        std::vector<std::string> args{"paplay",       "--raw",        "--format=s16le",
                                      "--rate=48000", "--channels=2", "--client-name=" + client};
        if (volume > 0) args.push_back("--volume=" + std::to_string(volume));
        args.push_back("/dev/zero");
        players.push_back(std::make_unique<ChildProcess>());
        if (!players.back()->start(args, daemon->path(client + ".log"))) return -1;
        int index = -1;
        desktop_services::waitUntil(
            [&] {
                for (const SinkInput& input : daemon->sinkInputs()) {
                    if (input.applicationName == client) index = input.index;
                }
                return index >= 0;
            },
            10000);
        return index;
    }

    static std::map<int, StreamState> states() {
        std::map<int, StreamState> found;
        for (const SinkInput& input : daemon->sinkInputs())
            found[input.index] = {input.volumes, input.muted};
        return found;
    }
    static bool allDucked(const std::vector<int>& indices) {
        std::map<int, StreamState> now = states();
        return std::all_of(indices.begin(), indices.end(), [&](int index) {
            const StreamState& s = now[index];
            return s.muted && !s.volumes.empty() &&
                   std::all_of(s.volumes.begin(), s.volumes.end(),
                               [](uint32_t v) { return v == 0; });
        });
    }
    static CoreAudioDucking* ducking() { return CoreAudioDucking::getInstance(); }

    static PulseAudioDaemon* daemon;
    static std::string failure;
    std::vector<std::unique_ptr<ChildProcess>> players;
};

PulseAudioDaemon* DuckingDaemon::daemon = nullptr;
std::string DuckingDaemon::failure;

class PulseAudioDucking : public DuckingDaemon {
protected:
    void SetUp() override {
        DuckingDaemon::SetUp();
        ducking()->setStepMs(kStepMs);
    }
    void TearDown() override {
        CoreAudioServices::shutdown();
        ducking()->setStepMs(CoreAudioDucking::kStepMs);
        DuckingDaemon::TearDown();
    }
    // A call: a renderer on the null sink plays until the other streams are
    // ducked, then stops. `atExit`: the services shut down right after the
    // stop, as a program does on its way out.
    void call(const std::vector<int>& others, bool atExit) {
        auto renderer = UniRef<CoreAudioRenderer>::adopt(
            new CoreAudioRenderer(UniStr("Null"), PulseAudioDaemon::kSink));
        ASSERT_TRUE(renderer->setEnabled(true));
        EXPECT_TRUE(desktop_services::waitUntil([&] { return allDucked(others); }, 20000));
        ASSERT_TRUE(renderer->setEnabled(false));
        renderer.reset();
        if (atExit) {
            CoreAudioServices::shutdown();
        } else {
            ASSERT_TRUE(waitFor([] { return ducking()->isIdle(); }, 20000));
        }
    }
};

// Three streams at their own volumes (one with its channels apart), three
// calls and an exit: after each, every stream has its own volumes back.
TEST_F(PulseAudioDucking, EveryStreamGetsItsOwnVolumeBackAfterEachCallAndAtExit) {
    const std::vector<int> others{play("full", 65536), play("quiet", 16384),
                                  play("balanced", 39322)};
    for (int index : others) ASSERT_GE(index, 0);
    ASSERT_EQ(daemon->pactl({"set-sink-input-volume", std::to_string(others[2]), "80%", "30%"}), 0);
    const std::map<int, StreamState> before = states();
    ASSERT_EQ(before.at(others[2]).volumes.size(), 2u);
    ASSERT_GT(before.at(others[2]).volumes[0], 2 * before.at(others[2]).volumes[1]);
    for (int round = 0; round < 4; ++round) {
        const bool atExit = round == 3;
        call(others, atExit);
        const std::map<int, StreamState> after = states();
        for (int index : others) {
            EXPECT_EQ(after.at(index), before.at(index))
                << (atExit ? "at exit" : "after call " + std::to_string(round + 1)) << ": stream "
                << index << " is " << describe(after.at(index)) << ", was "
                << describe(before.at(index));
        }
    }
}

// A stream that ends while ducked: module-stream-restore keeps the ducked,
// muted state for its application's next stream unless it is given back.
TEST_F(PulseAudioDucking, AStreamThatEndsDuringTheCallLeavesItsApplicationItsOwnVolume) {
    const std::string module = daemon->pactlOutput({"load-module", "module-stream-restore"});
    ASSERT_FALSE(module.empty()) << "module-stream-restore did not load";
    const int ending = play("ending", 45875);  // 70 %
    ASSERT_GE(ending, 0);
    ASSERT_TRUE(desktop_services::waitUntil(
        [&] {
            for (const SinkInput& input : daemon->sinkInputs()) {
                if (input.index == ending) return !input.restoreKey.empty();
            }
            return false;
        },
        10000));
    auto renderer = UniRef<CoreAudioRenderer>::adopt(
        new CoreAudioRenderer(UniStr("Null"), PulseAudioDaemon::kSink));
    ASSERT_TRUE(renderer->setEnabled(true));
    ASSERT_TRUE(desktop_services::waitUntil([&] { return allDucked({ending}); }, 20000));
    players.back()->stop();
    ASSERT_TRUE(desktop_services::waitUntil([&] { return states().count(ending) == 0; }, 10000));
    ASSERT_TRUE(renderer->setEnabled(false));
    renderer.reset();
    ASSERT_TRUE(waitFor([] { return ducking()->isIdle(); }, 20000));

    const int next = play("ending");  // no volume of its own: the module's
    ASSERT_GE(next, 0);
    const StreamState state = states().at(next);
    EXPECT_EQ(state, (StreamState{{45875, 45875}, false})) << describe(state);
    daemon->pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))});
}

// callprobe --devices: a self-call on the default devices while paplay
// plays, twenty times. Each run ducks the stream (seen through the server),
// ends by itself with its verdict's status, with no sanitizer report and no
// PulseAudio assertion, and leaves the stream at its own volumes.
class CallprobeDucking : public DuckingDaemon {};

TEST_F(CallprobeDucking, TwentyCallsExitCleanlyAndLeaveTheOtherStreamAsTheyFoundIt) {
    const int other = play("music", 45875);
    ASSERT_GE(other, 0);
    ASSERT_EQ(daemon->pactl({"set-sink-input-volume", std::to_string(other), "70%", "40%"}), 0);
    const StreamState before = states().at(other);
    // Watches the stream without a process per look.
    std::unique_ptr<coreaudio::OtherPlayback> watcher = coreaudio::createPulseOtherPlayback();
    const auto level = [&] {
        std::vector<coreaudio::PlaybackStream> streams;
        watcher->listStreams(&streams);
        for (const coreaudio::PlaybackStream& s : streams) {
            if (static_cast<int>(s.id) == other)
                return s.muted ? 0 : coreaudio::volumeLevel(s.volumes);
        }
        return -1;
    };
    const int full = level();
    ASSERT_GT(full, 0);
    int unclean = 0;
    int passed = 0;
    for (int run = 1; run <= kProbeRuns; ++run) {
        const std::string log = daemon->path("callprobe" + std::to_string(run) + ".log");
        ChildProcess probe;
        // The exit is what is checked: G.711, the cheapest codec, keeps
        // twenty runs short.
        ASSERT_TRUE(probe.start(
            {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--devices",
             "--plain", "--video-kbps", "0", "--seconds", "0.3", "--quiet", "--codec", "PCMU"},
            log));
        std::atomic<bool> ended{false};
        std::atomic<bool> ducked{false};
        std::thread watch([&] {
            while (!ended) {
                const int now = level();
                if (now >= 0 && now < full) ducked = true;
                test_wait::sleepMs(20);
            }
        });
        const int status = probe.wait(kProbeTimeoutMs);
        ended = true;
        watch.join();
        // Clean: the program ended by itself with the status of its verdict
        // (a short call's tone may miss its bar on a loaded machine; that is
        // the call's affair, reported and counted, not the exit's), after the
        // call, with no sanitizer report and no assertion of the sound
        // server's library on the way out.
        const std::string output = test_files::readFile(log);
        const bool verdict = (status == 0 && output.find("\nPASS\n") != std::string::npos) ||
                             (status == 1 && output.find("\nFAIL: ") != std::string::npos);
        const bool clean = verdict && output.find("alice  codec PCMU") != std::string::npos &&
                           output.find("AddressSanitizer") == std::string::npos &&
                           output.find("runtime error") == std::string::npos &&
                           output.find("Assertion") == std::string::npos;
        if (!clean) ++unclean;
        if (status == 0) ++passed;
        EXPECT_TRUE(clean) << "run " << run << ": exit status " << status << "\n" << output;
        EXPECT_TRUE(ducked) << "run " << run << " did not duck the other stream";
        const StreamState after = states().at(other);
        EXPECT_EQ(after, before) << "run " << run << ": " << describe(after);
    }
    EXPECT_EQ(unclean, 0) << unclean << " of " << kProbeRuns << " runs did not exit cleanly";
    std::fprintf(stderr, "%d of %d runs passed their call's checks\n", passed, kProbeRuns);
}

}  // namespace
