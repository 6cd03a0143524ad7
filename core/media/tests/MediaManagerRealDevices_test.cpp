/*
 * Runs the media manager against a real PulseAudio daemon and a virtual X display, and judges it
 * by device names, by the callbacks the fake core recorded and by the samples heard on a sink's
 * monitor. The PulseAudio tests share one daemon, but each builds its own core and manager and
 * gives them up again. Loudness and pitch are measured on the tail of a recording that a separate
 * process keeps writing. Devices, callbacks and recordings move on threads or processes of their
 * own, so most outcomes are polled with a time limit. Without the daemon or Xvfb installed, the
 * tests that need it are skipped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/aec/AECHandlerHolder.h"
#include "devicemodel/CapturerAudio.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/systemevents/SystemEventsFake.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/WaitFor.h"
#include "video/frame/UniImgBuffer.h"

namespace {

using manager_fakes::FakeCore;
using test_wait::waitFor;

// Correlates the samples with a cosine and a sine of the frequency, at 48 kHz; hypot makes the
// result independent of the tone's phase. It grows with the length: amplitude 6000 over 24000
// samples gives about 6000 * 24000 / 2 = 72 million, so compare magnitudes taken over the same
// samples.
double magnitudeAt(const std::vector<int16_t>& x, double frequency) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(2 * M_PI * frequency * i / 48000.0);
        im -= x[i] * std::sin(2 * M_PI * frequency * i / 48000.0);
    }
    return std::hypot(re, im);
}

// Where the spectrum peaks, on a 25-Hz grid from 100 Hz to 2 kHz.
double peakFrequency(const std::vector<int16_t>& x) {
    // Starting below zero lets the first grid point win even on silence, so an empty or silent
    // input yields 100, not 0. On a tie the lower frequency stays.
    double best = 0, bestMagnitude = -1;
    // Steps of 25 are exact in a double, so a peak can be compared with ==: 700 is reached as 100
    // + 24 * 25.
    for (double f = 100; f <= 2000; f += 25) {
        const double m = magnitudeAt(x, f);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

// parec of a monitor into a file, read back as it grows.
class MonitorRecording {
public:
    MonitorRecording(PulseAudioDaemon& daemon, const std::string& monitor, const std::string& name)
        : path_(daemon.path(name + ".raw")) {
        // The rate, the single channel and the 16-bit samples must match what samples() and
        // magnitudeAt() assume. Recording begins here, but the constructor doesn't wait for the
        // first samples.
        started_ = parec_.start({"parec", "--device=" + monitor, "--rate=48000", "--channels=1",
                                 "--format=s16le", "--raw", "--latency-msec=20", path_},
                                daemon.path(name + ".log"));
    }
    bool started() const { return started_; }
    // Reads the whole file anew at each call, while parec may still be writing it. A file that
    // isn't there yet gives an empty vector.
    std::vector<int16_t> samples() {
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Halving rounds down, so a sample caught half written is left out: 4801 bytes give 2400
        // samples.
        std::vector<int16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    // The last n samples (fewer while the recording is shorter).
    std::vector<int16_t> last(size_t n) {
        std::vector<int16_t> all = samples();
        if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<long>(n));
        return all;
    }
    void stop() { parec_.stop(); }

private:
    std::string path_;
    ChildProcess parec_;
    bool started_ = false;
};

// Summed as double, since the squares of a few loud samples would already overflow an int. A sine
// of amplitude 6000 has an rms of about 4243, the scale for the thresholds below; no samples count
// as silence.
double rms(const std::vector<int16_t>& x) {
    double energy = 0;
    for (int16_t s : x) energy += double(s) * s;
    return x.empty() ? 0 : std::sqrt(energy / x.size());
}

// A call's received audio: a capturer on engine line 1 that pushes a tone
// every 10 ms from a thread of its own.
class CallTone : public CapturerAudioWithAEC {
public:
    explicit CallTone(double frequency)
        : CapturerAudioWithAEC(UniStr("call"), 9), frequency_(frequency) {}
    const char* getClassName() override { return "CallTone"; }
    bool isOpen() override { return true; }
    bool start() override {
        // A second start keeps the running thread; assigning over a joinable std::thread would end
        // the process.
        if (thread_.joinable()) return true;
        // Set before the thread exists, or its loop could find false and end at once.
        running_ = true;
        thread_ = std::thread([this] {
            // Each block is due 10 ms after the previous due time, not after the previous wake-up,
            // so delays don't add up and a late block is followed sooner by the next.
            auto due = std::chrono::steady_clock::now();
            // 480 samples are 10 ms at 48 kHz.
            std::vector<int16_t> block(480);
            while (running_) {
                // n_ runs on from block to block, which keeps the sine free of jumps at the block
                // edges that would spread its spectrum.
                for (int16_t& s : block)
                    s = static_cast<int16_t>(6000 *
                                             std::sin(2 * M_PI * frequency_ * n_++ / 48000.0));
                // The length is passed in bytes: 480 samples make 960.
                dispatchToListeners(block.data(), static_cast<int>(block.size() * 2));
                due += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(due);
            }
        });
        return true;
    }
    bool pause() override { return stop(); }
    // Returns once the loop has left its last dispatch, which can take the rest of a 10 ms sleep.
    // It must not be called from the tone's own thread, which would then join itself. Repeated
    // calls do nothing more.
    bool stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        return true;
    }
    State getState() override { return running_ ? STATE_STARTED : STATE_STOPPED; }
    int getQuery0() override { return 0; }
    int getSupportedAudioFormatCount() override { return 1; }
    AudioFormat getSupportedAudioFormatAt(int) override { return getAudioFormat(); }
    // The loop writes 48 kHz mono whatever is asked, so a change of format is refused.
    bool setAudioFormat(const AudioFormat&) override { return false; }
    AudioFormat getAudioFormat() override { return AudioFormat::pcm48kMono(); }
    bool setMute(bool) override { return true; }
    bool isMuted() override { return false; }

protected:
    // Joins the thread before the members it uses are destroyed. Being protected, it keeps the
    // object off the stack: tests create it with new and give it up with release().
    ~CallTone() override { stop(); }

private:
    double frequency_;
    long n_ = 0;
    // Written by start() and stop() on the caller's thread while the loop reads it on its own.
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// One daemon for the suite; each test has its own manager over it.
class MediaManagerPulse : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (!PulseAudioDaemon::available()) return;
        daemon = new PulseAudioDaemon();
        // A failed start is kept as text here, and SetUp() then reports it in every test of the
        // suite.
        if (!daemon->start()) failure = "the PulseAudio daemon did not start: " + daemon->logText();
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }

protected:
    void SetUp() override {
        // Must come first: without the programs the suite set up no daemon, and the pointer is
        // still null.
        if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
        ASSERT_TRUE(failure.empty()) << failure;
        core = std::make_unique<FakeCore>();
        manager = new MediaManager(core.get());
        core->attach(manager);
        manager->createEngineVideo(1);
        sineName = nameOf(true, PulseAudioDaemon::kSine);
        sinkName = nameOf(false, PulseAudioDaemon::kSink);
        ASSERT_FALSE(sineName.empty());
        ASSERT_FALSE(sinkName.empty());
    }
    void TearDown() override {
        // gtest calls TearDown even after SetUp skipped or failed, when there may be no manager
        // yet.
        if (manager == nullptr) return;
        // The core is detached first, so that it isn't left pointing at a manager that has been
        // released.
        core->attach(nullptr);
        manager->shutdown();
        manager->release();
        // This registry outlives the test, so it is refreshed for the next one, for instance after
        // a test that loaded and unloaded a sink.
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        for (int kind : {1, 3, 6, 7}) registry->refreshClass(kind);
    }

    // The display name the sound server gives a device.
    static std::string nameOf(bool input, const char* uid) {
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
        // An empty name means that no device has this uid; the callers assert on it.
        return "";
    }
    CfgParams settings(const std::string& mic, const std::string& speaker) {
        CfgParams cfg;
        cfg.micDevice = mic.c_str();
        cfg.speakerDevice = speaker.c_str();
        cfg.cameraDevice = "-";
        cfg.enableAEC = false;
        cfg.useDEN = false;
        // The ring goes to the same device as the calls, so one monitor hears both. A speaker "S"
        // gives [{"device":"S","deviceClass":"RendererAudio","resource":"wav/tone.wav"}].
        cfg.ringNotifications =
            ("[{\"device\":\"" + speaker +
             "\",\"deviceClass\":\"RendererAudio\",\"resource\":\"wav/tone.wav\"}]")
                .c_str();
        return cfg;
    }

    static PulseAudioDaemon* daemon;
    static std::string failure;
    std::unique_ptr<FakeCore> core;
    MediaManager* manager = nullptr;
    std::string sineName;
    std::string sinkName;
};

PulseAudioDaemon* MediaManagerPulse::daemon = nullptr;
std::string MediaManagerPulse::failure;

TEST_F(MediaManagerPulse, SettingsBringUpTheNamedDevices) {
    CfgParams cfg = settings(sineName, sinkName);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->applySettings(cfg, false), 0u);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "applySettings on PulseAudio: %.1f ms\n", ms);
    // The settings are passed by reference and may be rewritten on a fallback; a microphone that
    // was found keeps its name.
    EXPECT_EQ(std::string(cfg.micDevice.c_str()), sineName);
    EXPECT_EQ(std::string(manager->getAudioCaptureDeviceName().c_str()), sineName);
    EXPECT_EQ(std::string(manager->getAudioPlaybackDeviceName().c_str()), sinkName);
    EXPECT_TRUE(manager->isAudioCaptureDeviceWorking());
    EXPECT_TRUE(manager->isAudioPlaybackDeviceWorking(UniStr(sinkName.c_str())));
    // The microphone runs while its signal power is wanted: the sine arrives.
    manager->enableMicSignalPowerNotification(true, 100);
    EXPECT_TRUE(waitFor(
        [&] {
            for (const std::string& c : core->callbacks()) {
                // The prefix is 15 characters long, so atoi starts at the number:
                // "micSignalPower=2500" reads as 2500.
                if (c.rfind("micSignalPower=", 0) == 0 && std::atoi(c.c_str() + 15) > 1000)
                    return true;
            }
            return false;
        },
        10000));
    manager->enableMicSignalPowerNotification(false, 0);
}

TEST_F(MediaManagerPulse, AMissingMicrophoneFallsBackAndTheSettingsLearnTheName) {
    CfgParams cfg = settings("Unplugged headset", sinkName);
    // Masks out the capture bit, so an error reported for another device doesn't fail this test.
    EXPECT_EQ(manager->applySettings(cfg, true) & CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE, 0u);
    const std::string used = cfg.micDevice.c_str();
    EXPECT_NE(used, "Unplugged headset");
    EXPECT_NE(used, "-");
    EXPECT_EQ(std::string(manager->getAudioCaptureDeviceName().c_str()), used);
    // The server's first source that opens: the list's first entry.
    MMEnumeratorCapturerAudioCA sources;
    ASSERT_GT(sources.getCount(), 0);
    EXPECT_EQ(used, std::string(sources.getDeviceName(0).c_str()));
}

// A call plays through the speaker; its sink goes away: the manager takes
// the sink left and the call is heard there.
TEST_F(MediaManagerPulse, UnloadingTheSinkDuringACallTakesTheFallBack) {
    // pactl prints the index of the new module, which is needed later to unload it.
    const std::string module =
        daemon->pactlOutput({"load-module", "module-null-sink", "sink_name=call_sink"});
    ASSERT_FALSE(module.empty());
    // Without the refresh the registry could still hold the list from before the sink was loaded,
    // and the settings below name that sink.
    GlobalDeviceEnumerator::getInstance()->refreshClass(MediaManager::DEVICE_PLAYBACK);
    const std::string callSink = nameOf(false, "call_sink");
    ASSERT_FALSE(callSink.empty());
    CfgParams cfg = settings("-", callSink);
    ASSERT_EQ(manager->applySettings(cfg, false), 0u);
    core->setCfgParams(cfg);
    DeviceHandlerOSX hub(std::make_unique<systemevents::SystemEventsFake>());
    hub.addListener(manager);
    auto* call = new CallTone(700);
    ASSERT_TRUE(manager->setLineCapturer(0, call));
    call->start();
    // This is the monitor of the suite's own sink, not of call_sink, so the tone can show up here
    // once the manager has moved the call.
    MonitorRecording recording(*daemon, PulseAudioDaemon::kMonitor, "fallback");
    ASSERT_TRUE(recording.started());
    // Cuts the line end off the index: "23\n" becomes "23". With no line end the whole text is
    // kept.
    ASSERT_EQ(daemon->pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}), 0);
    EXPECT_TRUE(waitFor(
        [&] { return std::string(manager->getAudioPlaybackDeviceName().c_str()) == sinkName; },
        15000));
    EXPECT_EQ(std::string(core->getCfgParams().speakerDevice.c_str()), sinkName);
    EXPECT_TRUE(waitFor(
        [&] {
            // Half a second of sound. The size check rejects a recording that is still too short,
            // and the spectrum, the costly part, is computed last.
            const std::vector<int16_t> tail = recording.last(24000);
            return tail.size() == 24000 && rms(tail) > 1000 && peakFrequency(tail) == 700;
        },
        15000));
    recording.stop();
    // The listener goes first, so no device change reaches the manager during the clean-up. Then
    // the tone's thread is joined, the line lets go of the capturer, and the test releases it
    // last.
    hub.removeListener(manager);
    call->stop();
    manager->setLineCapturer(0, nullptr);
    call->release();
}

// The ring tone on the notification device is heard at its pitch on the
// sink's monitor, and stops with stopAudioPlayback.
TEST_F(MediaManagerPulse, TheRingToneIsHeardAtItsPitchAndStops) {
    CfgParams cfg = settings("-", sinkName);
    ASSERT_EQ(manager->applySettings(cfg, false), 0u);
    core->setCfgParams(cfg);
    MonitorRecording recording(*daemon, PulseAudioDaemon::kMonitor, "ring");
    ASSERT_TRUE(recording.started());
    manager->onLineCallStateChanged(0, false, LINE_STATE_INCOMING);
    // One notification is configured, so one player is expected, and it must be there as soon as
    // the call returns.
    ASSERT_EQ(manager->getPlayingPlayerCount(), 1);
    // wav/tone.wav is 1 s of 425 Hz, then 2 s of silence, over and over.
    EXPECT_TRUE(waitFor(
        [&] {
            // 9600 samples are 0.2 s, short enough to fit well inside the tone's one second. The
            // tolerance accepts the neighbouring grid points 400 and 450.
            const std::vector<int16_t> tail = recording.last(9600);
            return tail.size() == 9600 && rms(tail) > 3000 &&
                   std::fabs(peakFrequency(tail) - 425) <= 25;
        },
        15000));
    EXPECT_TRUE(manager->stopAudioPlayback(UniStr()));
    EXPECT_TRUE(waitFor([&] { return manager->getPlayingPlayerCount() == 0; }, 5000));
    // Silence from then on (after the fragments already on their way).
    test_wait::sleepMs(600);
    const size_t stoppedAt = recording.samples().size();
    // Longer than the 3 s cycle of the sound, so a ring that went on would put a full second of
    // tone into this stretch.
    test_wait::sleepMs(3200);
    const std::vector<int16_t> after = recording.samples();
    recording.stop();
    // Proves that the recording went on: 3.2 s are about 153600 samples, and with none the rms
    // would be 0 and pass.
    ASSERT_GT(after.size(), stoppedAt + 48000);
    EXPECT_LT(rms(std::vector<int16_t>(after.begin() + static_cast<long>(stoppedAt), after.end())),
              50);
}

TEST_F(MediaManagerPulse, PactlVolumeAndMuteReachTheApplication) {
    CfgParams cfg = settings(sineName, sinkName);
    ASSERT_EQ(manager->applySettings(cfg, false), 0u);
    ASSERT_EQ(daemon->pactl({"set-source-volume", PulseAudioDaemon::kSine, "40%"}), 0);
    EXPECT_TRUE(waitFor([&] { return core->count("micLevel=40") >= 1; }, 10000));
    EXPECT_TRUE(waitFor([&] { return manager->getMicLevel() == 40; }, 5000));
    ASSERT_EQ(daemon->pactl({"set-sink-mute", PulseAudioDaemon::kSink, "1"}), 0);
    EXPECT_TRUE(waitFor([&] { return core->count("speakerMuted=1") >= 1; }, 10000));
    // Read without waiting: by the time the callback is heard, the getter has to agree.
    EXPECT_TRUE(manager->isPlaybackMuted());
    ASSERT_EQ(daemon->pactl({"set-sink-mute", PulseAudioDaemon::kSink, "0"}), 0);
    EXPECT_TRUE(waitFor([&] { return core->count("speakerMuted=0") >= 1; }, 10000));
    // The daemon is shared, so the level is put back for the tests that listen to the sine.
    ASSERT_EQ(daemon->pactl({"set-source-volume", PulseAudioDaemon::kSine, "100%"}), 0);
}

// The screen grabber under a virtual display feeds video source 1.
TEST(MediaManagerXvfb, TheScreenGrabberFeedsSourceOne) {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    // Declared before the manager is created, and destroyed after the manager's release at the
    // end.
    XvfbServer display;
    ASSERT_TRUE(display.start("640x360x24"));
    FakeCore core;
    auto* manager = new MediaManager(&core);
    manager->createEngineVideo(1);
    manager->setScreenGrabbing(true, 0, false);
    EngineVideo* engine = manager->getEngineVideo();
    EXPECT_TRUE(waitFor(
        [&] {
            // The grabber's thread resizes the picture under its lock.
            UniRef<UniImgBuffer> picture = engine->getSourceImage(VIDEO_SRC_SCREEN_GRABBER);
            // There may be no picture until the grabber has delivered one; the poll just tries
            // again.
            if (picture == nullptr) return false;
            picture->lock();
            const int width = picture->width;
            picture->unlock();
            picture.reset();
            // 640 is the width of the virtual display, so the picture has taken its size from the
            // screen.
            return width == 640;
        },
        10000));
    manager->setScreenGrabbing(false, 0, false);
    manager->shutdown();
    manager->release();
}

}  // namespace
