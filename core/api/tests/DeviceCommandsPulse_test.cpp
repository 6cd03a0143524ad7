// The device, playback and level commands over a real media manager on the
// tests' PulseAudio daemon: the device lists as the sound server names them,
// a sound played on the null sink and measured on its monitor (parec), stops
// and failures, the speaker level read back with pactl, and the formats with
// no camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/DeviceCommands.h"
#include "api/commands/DeviceCommandsMediaHost.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "log/json/JSON_array.h"
#include "media/tests/support/ManagerFakes.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/WaitFor.h"

namespace {

using manager_fakes::FakeCore;
using test_wait::waitFor;

constexpr double kToneHz = 425;  // wav/tone.wav: 1 s of 425 Hz, then 2 s of silence

// Correlates the samples with a cosine and a sine of the given frequency, at the recording's 48000
// samples a second. The sum is not divided by the length, so only magnitudes taken from the same
// samples can be compared.
double magnitudeAt(const std::vector<int16_t>& x, double frequency) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(2 * M_PI * frequency * static_cast<double>(i) / 48000.0);
        im -= x[i] * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 48000.0);
    }
    return std::hypot(re, im);
}

// Where the spectrum peaks, on a 25-Hz grid from 100 Hz to 2 kHz.
double peakHz(const std::vector<int16_t>& x) {
    // Starting at -1 means the first frequency is always taken, so pure silence yields 100 rather
    // than 0. On a tie the lower frequency stays. The tone sought lies on the grid: 100 + 13 * 25
    // = 425.
    double best = 0, bestMagnitude = -1;
    for (double f = 100; f <= 2000; f += 25) {
        const double m = magnitudeAt(x, f);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

// Squares are summed as doubles, which a long recording cannot overflow as it would an int. No
// samples give 0 instead of a division by zero.
double rmsOf(const std::vector<int16_t>& x) {
    double energy = 0;
    for (int16_t s : x) energy += double(s) * s;
    return x.empty() ? 0 : std::sqrt(energy / static_cast<double>(x.size()));
}

// parec of the null sink's monitor into a file, read as it grows.
class SinkRecording {
public:
    // The rate, the single channel and the 16-bit format must match what samples() and
    // magnitudeAt() assume; changing one here shifts the measured pitch or garbles the samples.
    SinkRecording(PulseAudioDaemon& daemon, const std::string& name)
        : path_(daemon.path(name + ".raw")) {
        started_ = parec_.start(
            {"parec", std::string("--device=") + PulseAudioDaemon::kMonitor, "--rate=48000",
             "--channels=1", "--format=s16le", "--raw", "--latency-msec=20", path_},
            daemon.path(name + ".log"));
    }
    bool started() const { return started_; }
    // Reads the whole file again on each call, while parec may still be writing. Halving the size
    // drops an odd last byte, half a sample. The bytes are copied unswapped, so this counts on a
    // little-endian machine.
    std::vector<int16_t> samples() {
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::vector<int16_t> out(bytes.size() / 2);
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    // Returns fewer than n samples while the recording is still short; callers that need a full
    // window must check the size.
    std::vector<int16_t> last(size_t n) {
        std::vector<int16_t> all = samples();
        if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<long>(n));
        return all;
    }

private:
    std::string path_;
    ChildProcess parec_;
    bool started_ = false;
};

class DeviceCommandsPulse : public testing::Test {
public:
    // One daemon serves the whole suite. A failed start is kept as text, and SetUp then fails each
    // test with it. Where PulseAudio is not installed the pointer stays null, and SetUp skips
    // before using it.
    static void SetUpTestSuite() {
        if (!PulseAudioDaemon::available()) return;
        daemon = new PulseAudioDaemon();
        if (!daemon->start()) failure = "the PulseAudio daemon did not start: " + daemon->logText();
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }

protected:
    // The order counts: the manager is attached to the core first, then the devices are looked up
    // by the server's identifiers, and the settings are applied with the names found. The host
    // comes last, as it works on the configured manager.
    void SetUp() override {
        if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
        ASSERT_TRUE(failure.empty()) << failure;
        core = std::make_unique<FakeCore>(UNI_RESOURCE_BUILD_DIR);
        manager = new MediaManager(core.get());
        core->attach(manager);
        sinkName = deviceName(false, PulseAudioDaemon::kSink);
        sineName = deviceName(true, PulseAudioDaemon::kSine);
        ASSERT_FALSE(sinkName.empty());
        ASSERT_FALSE(sineName.empty());
        // "-" stands for no device. Only the speaker is real, so what the tests hear and measure
        // goes through the null sink.
        cfg.micDevice = "-";
        cfg.speakerDevice = sinkName.c_str();
        cfg.cameraDevice = "-";
        cfg.enableAEC = false;
        cfg.useDEN = false;
        ASSERT_EQ(manager->applySettings(cfg, false), 0u);
        core->setCfgParams(cfg);
        // The host gets the settings through a callback that reads the fixture's cfg at the time
        // of the call, so the host must not outlive the fixture.
        host = std::make_unique<DeviceCommandsMediaHost>(
            UniRef<MediaManager>(manager), UniRef<ArcHandler>(), [this] { return cfg; }, [] {});
    }
    // Undoes SetUp in reverse: the host goes before the manager it uses, and the core lets go of
    // the manager before that is shut down and released.
    void TearDown() override {
        host.reset();
        // TearDown also runs after a skipped or failed SetUp, when there may be no manager yet.
        if (manager == nullptr) return;
        core->attach(nullptr);
        manager->shutdown();
        manager->release();
        // The registry is one instance for the whole process and survives this test, so these
        // classes are refreshed once the manager is gone.
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        for (int kind : {1, 3, 6, 7}) registry->refreshClass(kind);
    }

    // Translates the server's identifier into the display name the commands work with. An empty
    // string means not found, which SetUp treats as a failure.
    static std::string deviceName(bool input, const char* uid) {
        if (input) {
            MMEnumeratorCapturerAudioCA e;
            for (int i = 0; i < e.getCount(); ++i) {
                if (std::string(e.getUid(i).c_str()) == uid) return e.getDeviceName(i).c_str();
            }
        } else {
            MMEnumeratorRendererAudioCA e;
            for (int i = 0; i < e.getCount(); ++i) {
                if (std::string(e.getUid(i).c_str()) == uid) return e.getDeviceName(i).c_str();
            }
        }
        return "";
    }

    // Runs one command; its response text ("" for none) and its events.
    std::string run(const char* name, const std::string& params,
                    std::vector<RecordingChannel::Posted>* events = nullptr) {
        // Each call uses a fresh command with its own channel, so the events handed back replace
        // those of the call before and hold this command's alone.
        TestCommand command(name, params.c_str());
        CommandContext context = command.context();
        EXPECT_TRUE(DeviceCommands::run(context, *host));
        if (events != nullptr) *events = command.channel.events;
        return command.result.getCount() > 0 ? command.resultText() : std::string();
    }
    std::string quoted(const std::string& text) { return "\"" + text + "\""; }

    static PulseAudioDaemon* daemon;
    static std::string failure;
    std::unique_ptr<FakeCore> core;
    MediaManager* manager = nullptr;
    CfgParams cfg;
    std::unique_ptr<DeviceCommandsMediaHost> host;
    std::string sinkName;
    std::string sineName;
};

PulseAudioDaemon* DeviceCommandsPulse::daemon = nullptr;
std::string DeviceCommandsPulse::failure;

TEST_F(DeviceCommandsPulse, ListsTheServersDevices) {
    const std::string playback = run("getAudioPlaybackDevices", "{}");
    // rfind with position 0 matches only at the very start, so "-" must be the first entry of the
    // list.
    EXPECT_EQ(playback.rfind("{\"list\":[\"-\",", 0), 0u) << playback;
    EXPECT_NE(playback.find(quoted(sinkName)), std::string::npos) << playback;
    // The sine source is an input and must not turn up among the playback devices; the capture
    // list below must hold it.
    EXPECT_EQ(playback.find(quoted(sineName)), std::string::npos) << playback;
    const std::string capture = run("getAudioCaptureDevices", "{}");
    EXPECT_NE(capture.find(quoted(sineName)), std::string::npos) << capture;
    // The camera is "-" and stopped: the formats answer "modes" alone.
    EXPECT_EQ(run("getVideoCaptureDeviceFormats", "{}"), R"({"modes":[]})");
}

TEST_F(DeviceCommandsPulse, APlayedSoundIsHeardOnTheSinkAndStops) {
    // Recording begins before the sound does, so the start of the tone cannot be missed.
    SinkRecording recording(*daemon, "played");
    ASSERT_TRUE(recording.started());
    std::vector<RecordingChannel::Posted> events;
    EXPECT_EQ(
        run("startAudioPlayback",
            R"({"device":")" + sinkName + R"(","resource":"wav/tone.wav","loop":true})", &events),
        "");
    EXPECT_TRUE(events.empty());
    double heardHz = 0, heardRms = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            // 9600 samples are 0.2 seconds. The file loops with 2 seconds of silence in every 3,
            // so a poll may well hear nothing; the wait goes on until a window falls within the
            // tone.
            const std::vector<int16_t> tail = recording.last(9600);
            heardRms = rmsOf(tail);
            // A shorter tail is not analysed. Its pitch stays 0, which can never meet the
            // condition below.
            heardHz = tail.size() == 9600 ? peakHz(tail) : 0;
            // The tolerance is one step of the grid, so 400, 425 and 450 Hz pass. The loudness
            // floor keeps faint noise with a lucky peak from counting.
            return heardRms > 3000 && std::fabs(heardHz - kToneHz) <= 25;
        },
        15000))
        << "heard " << heardHz << " Hz at RMS " << heardRms;
    std::printf(
        "played tone on the null sink: %.0f Hz (wanted %.0f +- 25), RMS %.0f (floor 3000)\n",
        heardHz, kToneHz, heardRms);
    // Looped playback does not end by itself, so exactly one player must still be there for the
    // stop to act on.
    EXPECT_EQ(manager->getPlayingPlayerCount(), 1);
    // Stop without parameters: every sound, no event.
    EXPECT_EQ(run("stopAudioPlayback", "{}", &events), "");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(waitFor([&] { return manager->getPlayingPlayerCount() == 0; }, 5000));
    // A resource that does not play: the failure event.
    EXPECT_EQ(run("stopAudioPlayback", R"({"resource":"wav/tone.wav"})", &events), "");
    ASSERT_EQ(events.size(), 1u);
    // The text is compared to the letter, with its odd quote and the escaped slash. No device was
    // given, so that field is empty.
    EXPECT_EQ(events[0].text,
              R"({"error":"Couldn't' stop playing audio [device=, resource=wav\/tone.wav]",)"
              R"("failedCommand":"stopAudioPlayback"})");
}

TEST_F(DeviceCommandsPulse, LoopAsTextPlaysOnce) {
    // "loop" must be a real boolean. The string "yes" does not switch looping on; if it did, the
    // player count would never fall to 0.
    run("startAudioPlayback",
        R"({"device":")" + sinkName + R"(","resource":"wav/tone.wav","loop":"yes"})");
    ASSERT_EQ(manager->getPlayingPlayerCount(), 1);
    // 3 s of sound, once: the player finishes by itself.
    EXPECT_TRUE(waitFor([&] { return manager->getPlayingPlayerCount() == 0; }, 15000));
}

TEST_F(DeviceCommandsPulse, RefusalsPlayNothing) {
    std::vector<RecordingChannel::Posted> events;
    // A capture device, even with "resource" missing.
    EXPECT_EQ(run("startAudioPlayback", R"({"device":")" + sineName + R"("})", &events),
              R"({"error":"WrongParameter","paramName":"device","paramContent":"\")" + sineName +
                  R"(\""})");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(manager->getPlayingPlayerCount(), 0);
    // A resource the archive does not hold.
    EXPECT_EQ(run("startAudioPlayback",
                  R"({"device":")" + sinkName + R"(","resource":"wav/absent.wav"})", &events),
              "");
    // A resource that cannot be played is reported as an event with an empty response, whereas a
    // wrong parameter is answered in the response with no event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, R"({"error":"Could not play audio [device=)" + sinkName +
                                  R"(, resource=wav\/absent.wav, loop=0]",)"
                                  R"("failedCommand":"startAudioPlayback"})");
    EXPECT_EQ(manager->getPlayingPlayerCount(), 0);
}

TEST_F(DeviceCommandsPulse, SpeakerLevelReachesTheServer) {
    const std::string before = run("getSpeakerLevel", "{}");
    ASSERT_EQ(before.rfind(R"({"device":")" + sinkName + R"(","level":)", 0), 0u) << before;
    // A level of -1 means there is no volume control to test, so the test ends here with that
    // reason.
    ASSERT_EQ(before.find("\"level\":-1"), std::string::npos) << "no speaker mixer control";
    EXPECT_EQ(run("setSpeakerLevel", R"({"level":40})"), "");
    EXPECT_EQ(run("getSpeakerLevel", "{}"), R"({"device":")" + sinkName + R"(","level":40})");
    std::string volume;
    EXPECT_TRUE(waitFor(
        [&] {
            // Asks the server itself, so the level is not merely a number the manager remembers.
            // The leading space keeps " 40%" from matching 140%.
            volume = daemon->pactlOutput({"get-sink-volume", PulseAudioDaemon::kSink});
            return volume.find(" 40%") != std::string::npos;
        },
        5000))
        << volume;
    // A level as a string changes nothing.
    EXPECT_EQ(run("setSpeakerLevel", R"({"level":"50"})"),
              R"({"error":"WrongParameter","paramName":"level","paramContent":"\"50\""})");
    // Still 40: the refused string "50" was not converted and applied.
    EXPECT_EQ(run("getSpeakerLevel", "{}"), R"({"device":")" + sinkName + R"(","level":40})");
}

}  // namespace
