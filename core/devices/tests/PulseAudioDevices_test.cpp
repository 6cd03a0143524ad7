/*
 * Runs the audio device classes against a real PulseAudio daemon that the test suite starts for
 * itself. Commands sent through pactl, and the helper programs parec and pacat, play the part of
 * the outside world. Listeners defined here record what the devices report from their own threads,
 * and the tests poll those records with waitFor until a condition holds or a time limit passes.
 * The daemon is shared by the whole suite, so a test that changes a volume, a module, the default
 * source or the ducking step puts it back before it ends. Listeners live on the test's stack, so
 * each is removed from its device before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "DevicesTestSupport.h"
#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "devices/audio/MixerAudioCA.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "platform/systemevents/SystemEventsFake.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

// The RMS of each captured block, and the last seconds of samples.
class LevelMeter : public ListenerCapturer {
public:
    // Reads the block as 16-bit mono samples, so byteCount / 2 is the sample count. The level is
    // the root of the mean square: a sine of amplitude 8000 gives about 5657. Levels, sizes and
    // samples are appended under one lock, so a reader holding the mutex sees them in step.
    void onCaptured(Capturer*, void* data, int byteCount) override {
        const auto* s = static_cast<const int16_t*>(data);
        double energy = 0;
        std::lock_guard<std::mutex> guard(mutex);
        for (int i = 0; i < byteCount / 2; ++i) {
            energy += double(s[i]) * s[i];
            samples.push_back(s[i]);
        }
        // Keeps the history bounded: above 192000 samples (four seconds at 48 kHz) the oldest
        // second is dropped, so at least the latest three seconds stay. Levels and sizes are not
        // trimmed, so blocks() still counts every block.
        if (samples.size() > 48000 * 4) samples.erase(samples.begin(), samples.begin() + 48000);
        levels.push_back(std::sqrt(energy / (byteCount / 2)));
        sizes.push_back(byteCount);
    }
    // Gives the RMS of the newest block, or -1 before the first one. A test for "loud" therefore
    // fails without data, but a test for "quiet" would pass on -1 and needs a look at blocks()
    // too.
    double lastLevel() {
        std::lock_guard<std::mutex> guard(mutex);
        return levels.empty() ? -1 : levels.back();
    }
    size_t blocks() {
        std::lock_guard<std::mutex> guard(mutex);
        return levels.size();
    }
    std::mutex mutex;
    std::vector<double> levels;
    std::vector<int> sizes;
    std::vector<int16_t> samples;
};

// A continuous tone for the renderer's listeners.
class ToneSource : public ListenerRenderer {
public:
    ToneSource(double frequency, double amplitude) : frequency_(frequency), amplitude_(amplitude) {}
    // Fills the buffer with 16-bit samples. n_ runs on from one call to the next, so the sine's
    // phase continues across block borders; starting it again at 0 in each block would put clicks
    // into the recording.
    bool onRenderedSamples(Renderer*, void* samples, int byteLength, int) override {
        auto* out = static_cast<int16_t*>(samples);
        for (int i = 0; i < byteLength / 2; ++i, ++n_) {
            out[i] =
                static_cast<int16_t>(amplitude_ * std::sin(2 * M_PI * frequency_ * n_ / 48000.0));
        }
        ++blocks;
        return true;
    }
    // Atomic because the test thread polls it while the renderer calls back; n_ needs no such
    // care, as only the callback uses it.
    std::atomic<int> blocks{0};

private:
    double frequency_;
    double amplitude_;
    long n_ = 0;
};

// Correlates the signal with a cosine and a sine at one frequency, which is a single DFT bin. The
// result is not divided by the length: a matching sine of amplitude A over N samples gives about A
// * N / 2, so compare only results for signals of equal length.
double dftMagnitude(const std::vector<int16_t>& x, double frequency, double rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(2 * M_PI * frequency * i / rate);
        im -= x[i] * std::sin(2 * M_PI * frequency * i / rate);
    }
    return std::hypot(re, im);
}

// The frequency (50-Hz grid up to 4 kHz) where the signal's spectrum peaks.
double peakFrequency(const std::vector<int16_t>& x) {
    // Starting below zero lets the first candidate win even when the signal is silent or empty, so
    // the answer is then 100, not 0. On a tie the lower frequency stays.
    double best = 0, bestMagnitude = -1;
    // With the 24000 samples the caller passes, each step of 50 Hz adds 25 whole cycles to the
    // window, so a tone on the grid does not leak into the other candidates.
    for (double f = 100; f <= 4000; f += 50) {
        const double m = dftMagnitude(x, f, 48000);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

// Keeps the address of each control a notice names, in order of arrival. The pointers are not
// owned; tests compare them with the mixer's own controls.
class ChangeCounter : public MixerAudioChangeListener {
public:
    void onMixerChange(MixerLine*, MixerLControl* control) override {
        std::lock_guard<std::mutex> guard(mutex);
        controls.push_back(control);
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return controls.size();
    }
    std::mutex mutex;
    std::vector<MixerLControl*> controls;
};

// One daemon for the whole suite.
class PulseAudioDevices : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // Without the programs the daemon pointer stays null and no failure is recorded; SetUp
        // then skips each test before it touches the pointer.
        if (!PulseAudioDaemon::available()) return;
        daemon = new PulseAudioDaemon();
        if (!daemon->start()) {
            // A start failure is kept as text, log included, so that SetUp can fail each test with
            // the reason.
            failure = "the PulseAudio daemon did not start: " + daemon->logText();
            return;
        }
        std::fprintf(stderr, "PulseAudio daemon answered after %.0f ms\n", daemon->startMs());
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }

protected:
    void SetUp() override {
        // This check has to come first: when the programs are missing, daemon is null and the last
        // line here would dereference it.
        if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(daemon->running());
    }

    // Finds the enumerator's index for a device by its uid, or -1 when it is not listed. Check the
    // result before passing it on, because createDeviceAt(-1) opens the default device instead of
    // failing.
    static int capturerIndex(MMEnumeratorCapturerAudioCA& e, const char* uid) {
        for (int i = 0; i < e.getCount(); ++i) {
            if (std::string(e.getUid(i).c_str()) == uid) return i;
        }
        return -1;
    }

    static UniRef<CoreAudioCapturer> capturerOn(const char* uid) {
        return UniRef<CoreAudioCapturer>::adopt(new CoreAudioCapturer(UniStr(uid), uid));
    }

    static PulseAudioDaemon* daemon;
    static std::string failure;
};

PulseAudioDaemon* PulseAudioDevices::daemon = nullptr;
std::string PulseAudioDevices::failure;

TEST_F(PulseAudioDevices, ASineSourceAt44kArrivesAs48kBlocksPeakingAt1kHz) {
    MMEnumeratorCapturerAudioCA capture;
    const int index = capturerIndex(capture, PulseAudioDaemon::kSine);
    ASSERT_GE(index, 0);
    auto capturer = uniDeviceAs<CoreAudioCapturer>(capture.createDeviceAt(index));
    ASSERT_TRUE(capturer->isOpen());
    EXPECT_EQ(capturer->getAudioFormat(), AudioFormat::pcm48kMono());
    LevelMeter meter;
    capturer->addListener(&meter);
    ASSERT_TRUE(capturer->start());
    // Forty blocks of 960 samples are 38400 samples, enough for the 24000 taken from the end
    // below.
    ASSERT_TRUE(waitFor([&] { return meter.blocks() >= 40; }, 10000));
    // The sine source hands over about 370 ms at once; the back-end paces it,
    // so the capturer's ring never overflows.
    EXPECT_EQ(capturer->diags().overruns.load(), 0u);
    capturer->stop();
    // The meter is declared after the capturer and so is destroyed before it; removing it here
    // keeps the capturer from holding a pointer to a dead listener.
    capturer->removeListener(&meter);
    capturer.reset();
    std::lock_guard<std::mutex> guard(meter.mutex);
    // 1920 bytes are 960 samples of 16 bits, which is 20 ms at 48 kHz.
    for (int size : meter.sizes) ASSERT_EQ(size, 1920);
    const std::vector<int16_t> last(meter.samples.end() - 24000, meter.samples.end());
    EXPECT_EQ(peakFrequency(last), 1000);
    EXPECT_GT(meter.levels.back(), 1000);
}

// The sine source hands over its first seconds in one burst as the record
// stream connects, then nothing until they have played: a start that threw
// that burst away heard silence for about two seconds. Every start of a
// capturer on it hears the tone within a second.
TEST_F(PulseAudioDevices, EveryStartOfTheSineSourceHearsItWithinASecond) {
    for (int start = 0; start < 20; ++start) {
        SCOPED_TRACE(start);
        // A new capturer in each round makes each start connect a new record stream, which is the
        // moment the burst arrives.
        auto capturer = capturerOn(PulseAudioDaemon::kSine);
        ASSERT_TRUE(capturer->isOpen());
        LevelMeter meter;
        capturer->addListener(&meter);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(capturer->start());
        // The result is kept, not asserted at once, so the capturer is stopped and the meter
        // removed even in a round that heard nothing.
        const bool heard = waitFor([&] { return meter.lastLevel() > 1000; }, 1000);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        capturer->stop();
        capturer->removeListener(&meter);
        capturer.reset();
        EXPECT_TRUE(heard) << "nothing heard " << ms << " ms after the start";
    }
}

TEST_F(PulseAudioDevices, ARenderedToneIsRecordedFromTheMonitorWithoutAGap) {
    const std::string recording = daemon->path("monitor.raw");
    ChildProcess parec;
    // The recorder starts before the renderer, so the file holds some silence ahead of the tone
    // and the tone's start can be found in it.
    ASSERT_TRUE(
        parec.start({"parec", "--device=" + std::string(PulseAudioDaemon::kMonitor), "--rate=48000",
                     "--channels=1", "--format=s16le", "--raw", "--latency-msec=20", recording},
                    daemon->path("parec.log")));
    auto renderer = UniRef<CoreAudioRenderer>::adopt(
        new CoreAudioRenderer(UniStr("Null"), PulseAudioDaemon::kSink));
    ASSERT_TRUE(renderer->isOpen());
    ToneSource tone(440, 8000);
    renderer->addListener(&tone);
    ASSERT_TRUE(renderer->setEnabled(true));
    // A few seconds in CI; scripts/audio-devices-long.sh plays 30.
    const int seconds = std::getenv("UNI_AUDIO_SECONDS") != nullptr
                            ? std::atoi(std::getenv("UNI_AUDIO_SECONDS"))
                            : 3;
    // Counts 50 blocks of 20 ms for each second. With the default of 3 seconds that is 150 blocks,
    // and the wait may last 8 seconds.
    ASSERT_TRUE(waitFor([&] { return tone.blocks >= 50 * seconds; }, 5000 + 1000 * seconds));
    ASSERT_TRUE(renderer->setEnabled(false));
    renderer->removeListener(&tone);
    renderer.reset();
    test_wait::sleepMs(300);  // the monitor's last fragments
    // The recorder must have ended before its file is read, or the last samples could still be
    // unwritten.
    parec.stop();
    std::ifstream in(recording, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an odd byte left at the end of the file, and the copy is sized from the
    // samples so that it stays within both buffers.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    size_t first = 0, last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // The tone peaks at 8000, so a threshold of 2000 marks its first and last loud samples and
        // leaves out the silence around it.
        if (std::abs(samples[i]) > 2000) {
            if (first == 0) first = i;
            last = i;
        }
    }
    // Requires more than two seconds of tone. It also guarantees that the slice up to first +
    // 48000 taken further down lies inside the recording.
    ASSERT_GT(last, first + 48000 * 2) << "recorded " << samples.size() << " samples";
    // Every 5-ms window between the tone's start and end carries the tone.
    int quiet = 0;
    // A window is 240 samples, a little over two periods of 440 Hz, so its RMS stays near 5657
    // wherever it starts, and a gap filling the window would pull it below 2000. An incomplete
    // window at the end is not judged.
    for (size_t start = first; start + 240 <= last; start += 240) {
        double energy = 0;
        for (size_t i = start; i < start + 240; ++i) energy += double(samples[i]) * samples[i];
        if (std::sqrt(energy / 240) < 2000) ++quiet;
    }
    EXPECT_EQ(quiet, 0);
    // Half a second of samples, taken half a second after the tone began, to stay clear of its
    // start. All the frequencies compared below fit a whole number of cycles into 24000 samples
    // (440 Hz makes 220), so the tone does not leak into them.
    const std::vector<int16_t> middle(samples.begin() + static_cast<long>(first) + 24000,
                                      samples.begin() + static_cast<long>(first) + 48000);
    // The tone and nothing else: 440 Hz stands 30 dB above its harmonics and neighbours.
    const double at440 = dftMagnitude(middle, 440, 48000);
    for (double other : {300.0, 600.0, 880.0, 1320.0, 2200.0})
        EXPECT_GT(at440, 30 * dftMagnitude(middle, other, 48000));
}

TEST_F(PulseAudioDevices, SinkVolumeAndMuteSetWithPactlReachTheMixerListeners) {
    auto mixer = UniRef<MixerAudioCA>::adopt(new MixerAudioCA(
        UniDevice::CLASS_MIXER_RENDERER_AUDIO, UniStr("Null"), PulseAudioDaemon::kSink, false));
    ASSERT_NE(mixer->getPlayControlLine(), nullptr);
    MixerLControl* volume = mixer->getPlayControlLine()->getVolumeControl();
    MixerLControl* mute = mixer->getPlayControlLine()->getMuteControl();
    ChangeCounter changes;
    ASSERT_TRUE(mixer->addListener(&changes));
    ASSERT_EQ(daemon->pactl({"set-sink-volume", PulseAudioDaemon::kSink, "50%"}), 0);
    // pactl returns before the notice has necessarily arrived, so the test waits for the listener
    // before it reads the control's value.
    ASSERT_TRUE(waitFor([&] { return changes.count() >= 1; }));
    EXPECT_EQ(changes.controls[0], volume);
    EXPECT_EQ(volume->getItem(0)->getValue(), 50);
    ASSERT_EQ(daemon->pactl({"set-sink-mute", PulseAudioDaemon::kSink, "1"}), 0);
    ASSERT_TRUE(waitFor([&] { return mute->getItem(0)->getValue() == 1; }));
    // The new value and the notice are awaited separately: seeing the mute value change does not
    // prove that a listener was told. The search covers the whole list because volume notices may
    // stand before it.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(changes.mutex);
        return std::find(changes.controls.begin(), changes.controls.end(), mute) !=
               changes.controls.end();
    }));
    // And back through the mixer.
    EXPECT_TRUE(mute->getItem(0)->setValue(0, 0));
    EXPECT_TRUE(volume->getItem(0)->setValue(100, 0));
    EXPECT_NE(daemon->pactlOutput({"get-sink-volume", PulseAudioDaemon::kSink}).find("100%"),
              std::string::npos);
    EXPECT_NE(daemon->pactlOutput({"get-sink-mute", PulseAudioDaemon::kSink}).find("no"),
              std::string::npos);
    mixer->removeListener(&changes);
    mixer.reset();
}

TEST_F(PulseAudioDevices, LoadingAndUnloadingANullSinkRaisesMask3OnceEach) {
    DeviceHandlerOSX handler(std::make_unique<systemevents::SystemEventsFake>());
    MaskRecorder recorder;
    handler.addListener(&recorder);
    const std::string module =
        daemon->pactlOutput({"load-module", "module-null-sink", "sink_name=extra"});
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(waitFor([&] { return recorder.count(3) == 1; }));
    // The wait ends with the first notice, so this pause gives a second one time to show up.
    // PulseAudio adds a monitor source along with the null sink, yet the load must be reported
    // once.
    test_wait::sleepMs(300);
    EXPECT_EQ(recorder.count(3), 1);
    // pactl prints the module's index followed by a line end, which has to be cut off before the
    // index can serve as an argument.
    ASSERT_EQ(daemon->pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}), 0);
    ASSERT_TRUE(waitFor([&] { return recorder.count(3) == 2; }));
    test_wait::sleepMs(300);
    EXPECT_EQ(recorder.count(3), 2);
    handler.removeListener(&recorder);
}

// A listener that, as the media manager does on a device change, takes its
// owner's lock; the owner holds that lock while it asks the back-end for its
// devices. The lock is a gate the test holds and releases (ThreadSanitizer
// does not follow std::timed_mutex's timed wait). Only the first notice
// waits; the wait gives up after 8 s, so a lock-order deadlock shows as a
// failure, not as a hung test.
class OwnerLockListener : public coreaudio::DeviceListListener, public coreaudio::PropertyListener {
public:
    static constexpr int kGaveUp = 0, kTookIt = 1, kNotYet = -1;
    void onDeviceListChanged() override { takeOwnerLock(); }
    void onPropertiesChanged(const coreaudio::PropertyAddress*, int) override { takeOwnerLock(); }
    void hold() {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = true;
    }
    void release() {
        {
            // The flag changes under the mutex the waiter uses, so the wake-up cannot fall between
            // the waiter's check and its sleep.
            std::lock_guard<std::mutex> guard(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    std::atomic<bool> entered{false};
    std::atomic<int> outcome{kNotYet};

private:
    void takeOwnerLock() {
        // The exchange lets one caller through; later notices return at once, so they neither
        // block the notifier nor overwrite the outcome. The flag is set before the wait, so it
        // tells the test that a call is in progress.
        if (entered.exchange(true)) return;
        std::unique_lock<std::mutex> guard(mutex_);
        // Returns true as soon as the gate is open, at once if it was never held, and false if it
        // is still closed after 8 seconds.
        const bool taken =
            released_.wait_for(guard, std::chrono::seconds(8), [this] { return !held_; });
        outcome = taken ? kTookIt : kGaveUp;
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

// The notifier thread calls a listener without the back-end's lock: while the
// listener waits for its owner's lock, the owner lists devices (the media
// manager applying settings), and removing the listener waits for the call in
// progress, so its owner may delete it once the removal returns.
TEST_F(PulseAudioDevices, AListenerMayWaitForALockItsOwnerHoldsWhileListingDevices) {
    struct Case {
        const char* name;
        bool deviceList;  // else a sink volume notice
    };
    const Case cases[] = {{"device list", true}, {"sink volume", false}};
    coreaudio::Backend* backend = coreaudio::getBackend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerLockListener listener;
        if (c.deviceList) {
            ASSERT_EQ(backend->addDeviceListListener(&listener), coreaudio::kOk);
        } else {
            ASSERT_EQ(backend->addPropertyListener(PulseAudioDaemon::kSink, false,
                                                   coreaudio::Property::Volume, 0, &listener),
                      coreaudio::kOk);
        }
        // The gate must be closed before the change below is made; otherwise the notice could pass
        // straight through and nothing would be waiting when the devices are listed.
        listener.hold();
        std::string module;
        if (c.deviceList) {
            module =
                daemon->pactlOutput({"load-module", "module-null-sink", "sink_name=lock_order"});
            ASSERT_FALSE(module.empty());
            module = module.substr(0, module.find_first_of("\r\n"));
        } else {
            ASSERT_EQ(daemon->pactl({"set-sink-volume", PulseAudioDaemon::kSink, "70%"}), 0);
        }
        // From here on the notifier is known to be inside the listener, held up at the gate.
        ASSERT_TRUE(waitFor([&] { return listener.entered.load(); }, 10000));
        std::vector<coreaudio::DeviceInfo> sinks;
        EXPECT_EQ(backend->listDevices(false, &sinks), coreaudio::kOk);
        EXPECT_FALSE(sinks.empty());
        // If the notifier called with the back-end's lock held, listDevices would be stuck until
        // the listener gave up, and the outcome would be kGaveUp by now.
        EXPECT_EQ(listener.outcome.load(), OwnerLockListener::kNotYet);

        // -2 is none of the listener's outcomes, so a value that was never written cannot pass for
        // one.
        std::atomic<int> outcomeWhenRemoved{-2};
        // The removal needs a thread of its own: it blocks until the listener returns, and the
        // listener returns once this thread opens the gate.
        std::thread remover([&] {
            if (c.deviceList) {
                backend->removeDeviceListListener(&listener);
            } else {
                backend->removePropertyListener(PulseAudioDaemon::kSink, false,
                                                coreaudio::Property::Volume, 0, &listener);
            }
            outcomeWhenRemoved = listener.outcome.load();
        });
        // Gives the remover time to enter the removal while the listener is still waiting. A
        // removal that did not wait would then read kNotYet.
        test_wait::sleepMs(100);
        listener.release();
        remover.join();
        EXPECT_EQ(outcomeWhenRemoved.load(), OwnerLockListener::kTookIt);
        EXPECT_EQ(listener.outcome.load(), OwnerLockListener::kTookIt)
            << "the notifier called the listener holding the back-end's lock";
        if (c.deviceList) {
            EXPECT_EQ(daemon->pactl({"unload-module", module}), 0);
        } else {
            EXPECT_EQ(daemon->pactl({"set-sink-volume", PulseAudioDaemon::kSink, "100%"}), 0);
        }
    }
}

TEST_F(PulseAudioDevices, TheDefaultCapturerFollowsAChangeOfTheDefaultSource) {
    MMEnumeratorCapturerAudioCA capture;
    // Index -1 asks for the default device rather than a fixed one, so this capturer has to move
    // when the default changes.
    auto capturer = uniDeviceAs<CoreAudioCapturer>(capture.createDeviceAt(-1));
    ASSERT_TRUE(capturer->isOpen());
    LevelMeter meter;
    capturer->addListener(&meter);
    ASSERT_TRUE(capturer->start());
    ASSERT_TRUE(waitFor([&] { return meter.lastLevel() > 1000; }, 10000));  // the sine source
    ASSERT_EQ(daemon->pactl({"set-default-source", PulseAudioDaemon::kMonitor}), 0);
    EXPECT_TRUE(waitFor([&] { return meter.blocks() > 0 && meter.lastLevel() < 50; },
                        10000));  // a silent monitor
    // Shows the way back as well, and leaves the sine source as the default for the tests that
    // follow.
    ASSERT_EQ(daemon->pactl({"set-default-source", PulseAudioDaemon::kSine}), 0);
    EXPECT_TRUE(waitFor([&] { return meter.lastLevel() > 1000; }, 10000));
    capturer->stop();
    capturer->removeListener(&meter);
    capturer.reset();
}

TEST_F(PulseAudioDevices, AnotherApplicationsPlaybackIsDuckedUntilTheLastRendererStops) {
    // The other application: pacat playing a 300 Hz tone for 30 s.
    std::vector<int16_t> tone(48000 * 30);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300 * i / 48000.0));
    const std::string toneFile = daemon->path("tone.raw");
    std::ofstream(toneFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
    ChildProcess pacat;
    // pacat is given no file name, so it plays its standard input, fed here from the tone file.
    ASSERT_TRUE(pacat.start({"pacat", "--rate=48000", "--channels=1", "--format=s16le", "--raw",
                             "--device=" + std::string(PulseAudioDaemon::kSink)},
                            daemon->path("pacat.log"), toneFile));
    auto monitor = capturerOn(PulseAudioDaemon::kMonitor);
    LevelMeter meter;
    monitor->addListener(&meter);
    ASSERT_TRUE(monitor->start());
    // A 300 Hz sine of amplitude 6000 has an RMS near 4243, so 2500 is passed only when the stream
    // is well audible on the monitor.
    ASSERT_TRUE(waitFor([&] { return meter.lastLevel() > 2500; }, 10000));
    // The limits below are relative to this measured level. At 4243, a partly ducked level lies
    // between about 424 and 3607.
    const double full = meter.lastLevel();

    // Sets the ramp's step to 150 ms, about seven blocks of 20 ms, so polling can catch a level in
    // between.
    CoreAudioDucking::getInstance()->setStepMs(150);
    auto first = UniRef<CoreAudioRenderer>::adopt(
        new CoreAudioRenderer(UniStr("Null"), PulseAudioDaemon::kSink));
    auto second = UniRef<CoreAudioRenderer>::adopt(
        new CoreAudioRenderer(UniStr("Null"), PulseAudioDaemon::kSink));
    // Neither renderer has a listener to supply samples, so the level on the monitor follows the
    // other application's stream.
    ASSERT_TRUE(first->setEnabled(true));
    // The ramp: a level between full and silent is seen on the way down.
    bool partial = false;
    ASSERT_TRUE(waitFor(
        [&] {
            const double level = meter.lastLevel();
            // Remembers across polls that a level in between was seen; a stream cut off in one go
            // would leave it false.
            partial = partial || (level > 0.1 * full && level < 0.85 * full);
            return level < 30;
        },
        10000));
    EXPECT_TRUE(partial);
    ASSERT_TRUE(waitFor([] { return CoreAudioDucking::getInstance()->isIdle(); }));
    // The second renderer starts before the first stops, so at no moment is playback without a
    // renderer and the ducking has no reason to end.
    ASSERT_TRUE(second->setEnabled(true));
    ASSERT_TRUE(first->setEnabled(false));
    // More than two steps of 150 ms: had stopping the first renderer begun to restore the stream,
    // the level would have risen by now.
    test_wait::sleepMs(400);
    EXPECT_LT(meter.lastLevel(), 30);  // the other renderer still plays
    ASSERT_TRUE(second->setEnabled(false));
    ASSERT_TRUE(waitFor([&] { return meter.lastLevel() > 0.9 * full; }, 10000));
    // The ramp may still have a step to go at 90 % of the old level, so the final comparison waits
    // until the ducking is idle.
    ASSERT_TRUE(waitFor([] { return CoreAudioDucking::getInstance()->isIdle(); }));
    EXPECT_NEAR(meter.lastLevel(), full, 0.1 * full);
    // The ducking object is a single shared instance, so a shortened step would carry over into
    // later tests.
    CoreAudioDucking::getInstance()->setStepMs(CoreAudioDucking::kStepMs);
    first.reset();
    second.reset();
    monitor->stop();
    monitor->removeListener(&meter);
    monitor.reset();
    pacat.stop();
}

}  // namespace
