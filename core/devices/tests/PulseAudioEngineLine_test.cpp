#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "audio/aec/AECHandlerDURAV.h"
#include "audio/aec/AECHandlerHolder.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "base/file/WavFile.h"
#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "echocanceller/engine/I_DURAV.h"
#include "rtp/packet/RtpHeader.h"
#include "testbed/FreePorts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/SpeechSignal.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

double lineDft(const std::vector<int16_t>& x, double frequency, double rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(2 * M_PI * frequency * i / rate);
        im -= x[i] * std::sin(2 * M_PI * frequency * i / rate);
    }
    return std::hypot(re, im);
}

// The call line's sender: pulls what the engine sends to the far end.
class CallLineSender : public RendererAudioWithAEC {
public:
    explicit CallLineSender(int rate) : RendererAudioWithAEC(UniStr("call line"), 3), rate_(rate) {}
    const char* getClassName() override { return "CallLineSender"; }
    bool isOpen() override { return true; }
    bool isEnabled() override { return enabled_; }
    bool setEnabled(bool enabled) override {
        enabled_ = enabled;
        if (enabled) notifyRendererEnabled();
        return true;
    }
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(rate_); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool) override { return false; }
    bool isMuted() override { return false; }
    void pull(int samples) {
        std::vector<int16_t> block(static_cast<size_t>(samples));
        notifyRenderedSamples(block.data(), samples * 2, 0);
        sent.insert(sent.end(), block.begin(), block.end());
    }
    std::vector<int16_t> sent;

private:
    int rate_;
    std::atomic<bool> enabled_{false};
};

class MonitorRecorder : public ListenerCapturer {
public:
    void onCaptured(Capturer*, void* data, int byteCount) override {
        const auto* s = static_cast<const int16_t*>(data);
        std::lock_guard<std::mutex> guard(mutex);
        samples.insert(samples.end(), s, s + byteCount / 2);
    }
    std::vector<int16_t> take() {
        std::lock_guard<std::mutex> guard(mutex);
        return samples;
    }
    std::mutex mutex;
    std::vector<int16_t> samples;
};

// Line 0 on the real devices of a daemon of the test's own, line 1 a call
// line driven by the test.
class PulseAudioEngineLine : public ::testing::Test {
public:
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
    void SetUp() override {
        if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static PulseAudioDaemon* daemon;
    static std::string failure;
};

PulseAudioDaemon* PulseAudioEngineLine::daemon = nullptr;
std::string PulseAudioEngineLine::failure;

// Line 0 on the daemon's pipe source and null sink, the null sink's monitor,
// and line 1 a call line at 16 kHz driven by the test; the echo canceller's
// settings folder when one is given. All released with the object.
struct LineDevices {
    UniRef<EngineAudio> engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    UniRef<CoreAudioCapturer> mic = UniRef<CoreAudioCapturer>::adopt(
        new CoreAudioCapturer(UniStr("Pipe"), PulseAudioDaemon::kPipe));
    UniRef<CoreAudioRenderer> speaker = UniRef<CoreAudioRenderer>::adopt(
        new CoreAudioRenderer(UniStr("Null"), PulseAudioDaemon::kSink));
    UniRef<CoreAudioCapturer> monitor = UniRef<CoreAudioCapturer>::adopt(
        new CoreAudioCapturer(UniStr("Monitor"), PulseAudioDaemon::kMonitor));
    UniRef<CapturerEngineAudioLine> far =
        UniRef<CapturerEngineAudioLine>::adopt(new CapturerEngineAudioLine(UniStr("line1"), 16000));
    UniRef<CallLineSender> sender = UniRef<CallLineSender>::adopt(new CallLineSender(16000));

    explicit LineDevices(const std::string& aecFolder = "") {
        if (!aecFolder.empty())
            engine->setAECConfigFile(UniStr(aecFolder.c_str()), UniStr("aec.ini"));
        engine->setCapturer(0, mic.get());
        engine->setRenderer(0, speaker.get());
        engine->setCapturer(1, far.get());
        engine->setRenderer(1, sender.get());
    }
    ~LineDevices() {
        for (int i = 0; i < 2; ++i) {
            engine->setCapturer(i, nullptr);
            engine->setRenderer(i, nullptr);
        }
        // The engine goes before the devices it ran.
        engine.reset();
    }
    // One 10 ms packet of the far end (160 samples) into the call line.
    void feedFar(int16_t* block, int period) {
        const RtpHeader rtp{.payloadType = 9,
                            .sequenceNumber = static_cast<uint16_t>(period),
                            .timestamp = static_cast<uint32_t>(period * 160),
                            .ssrc = 0x01020304};
        far->feed(block, 160, rtp, 0, 0);
    }
};

TEST_F(PulseAudioEngineLine, ThePipeSourceReachesTheCallLineAndTheCallLineIsHeardOnTheMonitor) {
    LineDevices lines;
    CoreAudioCapturer* mic = lines.mic.get();
    CoreAudioRenderer* speaker = lines.speaker.get();
    CoreAudioCapturer* monitor = lines.monitor.get();
    CallLineSender* sender = lines.sender.get();
    ASSERT_TRUE(mic->isOpen());
    ASSERT_TRUE(speaker->isOpen());
    MonitorRecorder heard;
    monitor->addListener(&heard);
    ASSERT_TRUE(monitor->start());
    ASSERT_TRUE(mic->start());
    ASSERT_TRUE(speaker->setEnabled(true));
    sender->setEnabled(true);

    // The "file": a 600 Hz tone written into the pipe source in real time;
    // the far end: a 700 Hz tone fed into the call line as 10-ms packets.
    std::atomic<bool> running{true};
    std::thread pipeWriter([&] {
        const int fd = open(daemon->pipePath().c_str(), O_WRONLY | O_CLOEXEC);
        std::vector<int16_t> block(960);
        long n = 0;
        auto next = std::chrono::steady_clock::now();
        while (running && fd >= 0) {
            for (int16_t& s : block)
                s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 600 * n++ / 48000.0));
            if (write(fd, block.data(), block.size() * 2) < 0) break;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        if (fd >= 0) close(fd);
    });
    std::vector<int16_t> farBlock(160);
    long farN = 0;
    auto next = std::chrono::steady_clock::now();
    for (int period = 0; period < 300; ++period) {  // 3 s
        for (int16_t& s : farBlock)
            s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 700 * farN++ / 16000.0));
        lines.feedFar(farBlock.data(), period);
        sender->pull(160);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    running = false;
    pipeWriter.join();
    speaker->setEnabled(false);
    mic->stop();
    monitor->stop();

    // The call line carries the pipe's tone; the monitor carries the call line's.
    const std::vector<int16_t> sent(sender->sent.end() - 16000, sender->sent.end());
    EXPECT_GT(lineDft(sent, 600, 16000), 10 * lineDft(sent, 700, 16000));
    EXPECT_GT(lineDft(sent, 600, 16000), 10 * lineDft(sent, 1000, 16000));
    const std::vector<int16_t> all = heard.take();
    // The monitor's stream can start late on a busy machine: half a second of
    // it still holds several windows of the one-second call.
    ASSERT_GT(all.size(), 24000u) << "monitor samples";
    const std::vector<int16_t> tail(all.end() - 24000, all.end() - 4800);
    EXPECT_GT(lineDft(tail, 700, 48000), 10 * lineDft(tail, 600, 48000));
    EXPECT_GT(lineDft(tail, 700, 48000), 10 * lineDft(tail, 1000, 48000));

    monitor->removeListener(&heard);
}

// The room between the null sink and the pipe source: what the monitor hears
// comes back through a direct path and three early reflections, in the
// monitor's own callback (so in real time, with the server's latency as the
// bulk delay), and is written into the pipe source that line 0 records.
class MonitorRoom : public ListenerCapturer {
public:
    explicit MonitorRoom(int pipe) : pipe_(pipe), history_(kTaps[3].delay + 1, 0.0f) {}
    void onCaptured(Capturer*, void* data, int byteCount) override {
        const auto* s = static_cast<const int16_t*>(data);
        const int n = byteCount / 2;
        std::vector<int16_t> out(static_cast<size_t>(n));
        std::lock_guard<std::mutex> guard(mutex_);
        for (int i = 0; i < n; ++i) {
            history_[at_] = s[i];
            float acc = 0.0f;
            for (const Tap& t : kTaps)
                acc += t.gain * history_[(at_ + history_.size() - t.delay) % history_.size()];
            at_ = (at_ + 1) % history_.size();
            out[static_cast<size_t>(i)] =
                static_cast<int16_t>(std::clamp(acc, -32768.0f, 32767.0f));
            echo_.push_back(out[static_cast<size_t>(i)]);
        }
        if (pipe_ >= 0 && write(pipe_, out.data(), out.size() * 2) < 0 && errno != EAGAIN)
            pipe_ = -1;
    }
    std::vector<int16_t> echo() {
        std::lock_guard<std::mutex> guard(mutex_);
        return echo_;
    }

private:
    struct Tap {
        size_t delay;
        float gain;
    };
    static constexpr Tap kTaps[4] = {{0, 0.5f}, {173, -0.2f}, {419, 0.12f}, {1021, -0.06f}};
    int pipe_;
    std::mutex mutex_;
    std::vector<float> history_;
    size_t at_ = 0;
    std::vector<int16_t> echo_;
};

double linePower(const std::vector<int16_t>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(std::max<size_t>(1, to - from));
}

// Line 0 echo-cancelled by the engine host on the real devices: far-end
// speech from the call line plays on the null sink, its echo returns through
// the pipe source, and the call line sends the cancelled microphone.
TEST_F(PulseAudioEngineLine, LineZeroCancelsTheEchoOfTheNullSink) {
    ScratchFolder config;
    // The sound server's loop is shorter than a notebook's: search from 0 ms.
    config.write("aec.ini",
                 "[AEC_DURAV]\r\ncfgRevision = 0.29\r\naecDelayMin = 0\r\naecDelayMax = 15360\r\n");
    LineDevices lines(config.path());
    EngineAudio* engine = lines.engine.get();
    CoreAudioCapturer* mic = lines.mic.get();
    CoreAudioRenderer* speaker = lines.speaker.get();
    CoreAudioCapturer* monitor = lines.monitor.get();
    CallLineSender* sender = lines.sender.get();
    ASSERT_TRUE(mic->isOpen());
    ASSERT_TRUE(speaker->isOpen());
    const int pipe = open(daemon->pipePath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    MonitorRoom room(pipe);
    monitor->addListener(&room);
    ASSERT_TRUE(monitor->start());
    ASSERT_TRUE(mic->start());
    ASSERT_TRUE(speaker->setEnabled(true));
    sender->setEnabled(true);
    ASSERT_TRUE(engine->setAEC(0, true, UniStr("durav")));
    const UniRef<AECHandler> handler = engine->getLine(0, false)->getAECHandler();
    auto* host = dynamic_cast<AECHandlerDURAV*>(handler.get());
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->hasEngine()) << "the null sink runs at 48 kHz";

    const std::vector<int16_t> speech = speech_signal::makeSpeech(16000, 8.0);
    auto next = std::chrono::steady_clock::now();
    for (int period = 0; period < 800; ++period) {  // 8 s
        std::vector<int16_t> block(speech.begin() + period * 160,
                                   speech.begin() + (period + 1) * 160);
        lines.feedFar(block.data(), period);
        sender->pull(160);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    int refDelayMs = -1;
    float engineErle = 0.0f;
    host->withEngine([&](I_DURAV& e) {
        refDelayMs = e.GetRefDelay() * 1000 / e.GetSampleFreq();
        engineErle = e.GetERLE_dB();
    });
    const AECHandlerDURAV::Totals totals = host->getTotals();
    speaker->setEnabled(false);
    mic->stop();
    monitor->stop();
    monitor->removeListener(&room);
    close(pipe);

    // ERLE over the last 3 s: the echo's power (48 kHz, what the pipe got)
    // over the power the call line sent (16 kHz).
    const std::vector<int16_t> echo = room.echo();
    const std::vector<int16_t>& sent = sender->sent;
    ASSERT_GT(echo.size(), 5u * 48000u);
    ASSERT_GE(sent.size(), 128000u);
    const double echoPower = linePower(echo, echo.size() - 3 * 48000, echo.size());
    const double sentPower = linePower(sent, sent.size() - 3 * 16000, sent.size());
    const double erle = 10.0 * std::log10(echoPower / std::max(sentPower, 1e-3));
    std::printf(
        "[ figures  ] real devices: ERLE %.1f dB (engine's own estimate %.1f dB), reference delay "
        "%d ms, "
        "restarts %u, silence frames %u\n",
        erle, static_cast<double>(engineErle), refDelayMs, totals.fullRestarts,
        totals.silenceFrames);
    EXPECT_GT(echoPower, 1e5) << "the far end was heard on the monitor";
    // Measured 50 dB with one restart (loop latency 60 ms), and 16 to 19 dB
    // on a machine at load 19, where the loop's latency moved between 100 and
    // 160 ms from run to run and device timing restarted the engine two or
    // three times: a floor under both.
    EXPECT_GT(erle, 12.0);
    EXPECT_GE(refDelayMs, 0);
    EXPECT_LE(refDelayMs, 320);

    engine->setAEC(0, false, UniStr());
}

std::string callprobeOutput(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tone SNR a side of callprobe reports ("bob    codec ... SNR 18.4 dB"); NaN when missing.
double reportedSnr(const std::string& output, const std::string& side) {
    const std::regex line("(^|\n)" + side + " +codec [^\n]* SNR (-?[0-9.]+) dB");
    std::smatch match;
    return std::regex_search(output, match, line) ? std::stod(match[2]) : std::nan("");
}

// The main job with --devices: alice's microphone is the default source (the
// daemon's 1 kHz sine) and what she receives, bob's 1 kHz tone, plays on the
// default sink, where the monitor hears it.
TEST_F(PulseAudioEngineLine,
       CallprobeWithDevicesTakesTheDefaultSourceAndPlaysTheCallOnTheDefaultSink) {
    auto monitor = UniRef<CoreAudioCapturer>::adopt(
        new CoreAudioCapturer(UniStr("Monitor"), PulseAudioDaemon::kMonitor));
    MonitorRecorder heard;
    monitor->addListener(&heard);
    ASSERT_TRUE(monitor->start());
    // On a busy machine the monitor's stream can take seconds to deliver its
    // first block: the call must not have played out before it listens, and
    // what it heard may arrive after the call has ended.
    const auto heardSamples = [&heard] { return heard.take().size(); };
    waitFor([&] { return heardSamples() > 0; }, 10000);
    const std::string log = daemon->path("callprobe.log");
    ChildProcess probe;
    ASSERT_TRUE(probe.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                             "--devices", "--seconds", "1", "--quiet", "--video-kbps", "0"},
                            log));
    const int status = probe.wait(60000);
    waitFor([&] { return heardSamples() > 24000; }, 5000);
    monitor->stop();
    monitor->removeListener(&heard);
    monitor.reset();
    const std::string output = callprobeOutput(log);
    ASSERT_EQ(status, 0) << output;

    for (const char* expected :
         {"microphone: the default source at 48000 Hz\n",
          "loudspeaker: the default sink at 48000 Hz\n", "[null_sink.monitor]", "[sine]", "[pipe]",
          "playback devices: Null Output [null_sink]\n", "used by alice\n"}) {
        EXPECT_NE(output.find(expected), std::string::npos) << expected << " in\n" << output;
    }
    // bob hears the microphone: the sine, resampled twice, against the probe's own 1 kHz fit.
    EXPECT_GT(reportedSnr(output, "bob"), 6.0) << output;
    EXPECT_GE(reportedSnr(output, "alice"), 20.0) << output;

    const std::vector<int16_t> all = heard.take();
    // The monitor's stream can start late on a busy machine: half a second of
    // it still holds several windows of the one-second call.
    ASSERT_GT(all.size(), 24000u) << "monitor samples";
    double peak = 0;
    size_t loudest = 0;
    for (size_t at = 0; at + 4800 <= all.size(); at += 4800) {  // the loudest 100 ms is the call
        const double level =
            lineDft(std::vector<int16_t>(all.begin() + at, all.begin() + at + 4800), 1000, 48000);
        if (level > peak) {
            peak = level;
            loudest = at;
        }
    }
    const std::vector<int16_t> window(all.begin() + loudest, all.begin() + loudest + 4800);
    EXPECT_GT(lineDft(window, 1000, 48000), 10 * lineDft(window, 700, 48000));
    EXPECT_GT(lineDft(window, 1000, 48000), 10 * lineDft(window, 1300, 48000));
    EXPECT_GT(lineDft(window, 1000, 48000), 4800 * 1000 / 2.0) << "amplitude below 1000";
}

// The sink's monitor looped into the source at 0 dB, as a sound server's
// loopback returns the loudspeaker, and a near-end talker who joins once the
// echo has played alone for kSingleTalkSeconds; written into the pipe
// source from the monitor's callback, in real time.
class ZeroDbLoop : public ListenerCapturer {
public:
    static constexpr int kRate = 48000;
    static constexpr int kSingleTalkSeconds = 6;

    // The pipe is written without blocking: once the sound server stops
    // draining it (as the call ends, or late on a loaded machine) a blocking
    // write would hold the monitor's capture thread, and with it the
    // capturer's stop, for ever; a block the pipe cannot take is dropped.
    ZeroDbLoop(int pipe, std::vector<int16_t> talker) : pipe_(pipe), talker_(std::move(talker)) {
        if (pipe_ >= 0) fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) | O_NONBLOCK);
    }
    void onCaptured(Capturer*, void* data, int byteCount) override {
        const auto* s = static_cast<const int16_t*>(data);
        const int n = byteCount / 2;
        std::vector<int16_t> out(static_cast<size_t>(n));
        std::lock_guard<std::mutex> guard(mutex_);
        for (int i = 0; i < n; ++i) {
            // The echo's time starts with the far end's first sound.
            if (echo_.empty() && std::abs(s[i]) < kOnset) continue;
            if (echo_.size() == kTalkerFrom) talkerOnset_ = std::chrono::steady_clock::now();
            const size_t talkerAt = echo_.size() - std::min(echo_.size(), kTalkerFrom);
            const int near =
                echo_.size() >= kTalkerFrom && talkerAt < talker_.size() ? talker_[talkerAt] : 0;
            echo_.push_back(s[i]);
            out[static_cast<size_t>(i)] =
                static_cast<int16_t>(std::clamp(s[i] + near, -32768, 32767));
        }
        if (pipe_ >= 0 && write(pipe_, out.data(), out.size() * 2) < 0 && errno != EAGAIN)
            pipe_ = -1;
    }
    std::vector<int16_t> echo() {
        std::lock_guard<std::mutex> guard(mutex_);
        return echo_;
    }
    // When the talker joined; empty while the echo plays alone.
    std::optional<std::chrono::steady_clock::time_point> talkerOnset() {
        std::lock_guard<std::mutex> guard(mutex_);
        return talkerOnset_;
    }

private:
    static constexpr int kOnset = 300;
    static constexpr size_t kTalkerFrom = static_cast<size_t>(kSingleTalkSeconds) * kRate;
    int pipe_;
    const std::vector<int16_t> talker_;
    std::mutex mutex_;
    std::vector<int16_t> echo_;  // the monitor from the echo's onset
    std::optional<std::chrono::steady_clock::time_point> talkerOnset_;
};

// x at rate without its sine at frequency: the sine fitted and taken out of
// each 20 ms block (whole periods of it; the far end's tone, whose phase
// drifts through the jitter buffers and the devices).
std::vector<int16_t> withoutTone(const std::vector<int16_t>& x, double frequency, int rate) {
    const size_t block = static_cast<size_t>(rate / 50);
    std::vector<int16_t> out(x);
    for (size_t from = 0; from + block <= x.size(); from += block) {
        double c = 0, s = 0;
        for (size_t i = 0; i < block; ++i) {
            const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
            c += x[from + i] * std::cos(phase);
            s += x[from + i] * std::sin(phase);
        }
        c *= 2.0 / static_cast<double>(block);
        s *= 2.0 / static_cast<double>(block);
        for (size_t i = 0; i < block; ++i) {
            const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
            const double rest = x[from + i] - c * std::cos(phase) - s * std::sin(phase);
            out[from + i] = static_cast<int16_t>(std::clamp(std::lround(rest), -32768L, 32767L));
        }
    }
    return out;
}

double dbOf(double power) {
    return 10.0 * std::log10(std::max(power, 1e-9) / (32768.0 * 32768.0));
}

// What one call through the 0 dB loop showed.
struct ZeroDbLoopCall {
    double echoDbfs = 0;        // the far end's tone on the monitor, far end alone
    double singleTalkDbfs = 0;  // what the far end heard of it
    double erleDb = 0;          // the two apart: the echo's fall as the test measures it
    double talkerDbfs = 0;      // the near-end talker in the call's band, tone bin aside
    double doubleTalkDbfs = 0;  // what the far end heard of the talker in double talk
    // callprobe's ERLE figures (the text after "ERLE"), each with the
    // seconds from the talker's onset to when it was printed (negative:
    // before).
    std::vector<std::pair<double, std::string>> printed;
    std::string nearOutput;
};

// callprobe --devices --aec answers a call on the daemon's pipe source and
// null sink, with the 0 dB loop between them and a near-end talker at
// -27 dBFS; the caller, another callprobe without devices, sends its tone as
// the far end and records what it receives. The talker joins after
// kSingleTalkSeconds of echo and talks to the end of the call.
void callThroughTheZeroDbLoop(PulseAudioDaemon& daemon, ZeroDbLoopCall& call) {
    constexpr int kCallSeconds = 12;
    constexpr double kTalkerDbfs = -27.0;
    bool spoken = false;
    std::vector<int16_t> talker =
        speech_signal::makeSpeech(ZeroDbLoop::kRate, kCallSeconds, &spoken);
    // The same speech in the call's band, for the level the caller can hear.
    std::vector<int16_t> talkerInBand = speech_signal::makeSpeech(8000, kCallSeconds);
    ASSERT_TRUE(spoken) << "espeak-ng did not speak";
    const double gain = std::pow(10.0, kTalkerDbfs / 20.0) * 32768.0 /
                        std::sqrt(linePower(talker, 0, talker.size()));
    for (auto* signal : {&talker, &talkerInBand}) {
        for (int16_t& x : *signal) x = static_cast<int16_t>(std::lround(x * gain));
    }

    ASSERT_EQ(daemon.pactl({"set-default-source", PulseAudioDaemon::kPipe}), 0);
    struct DefaultSourceBack {
        PulseAudioDaemon& daemon;
        ~DefaultSourceBack() { daemon.pactl({"set-default-source", PulseAudioDaemon::kSine}); }
    } sourceBack{daemon};
    const int pipe = open(daemon.pipePath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    auto monitor = UniRef<CoreAudioCapturer>::adopt(
        new CoreAudioCapturer(UniStr("Monitor"), PulseAudioDaemon::kMonitor));
    ZeroDbLoop loop(pipe, talker);
    monitor->addListener(&loop);
    ASSERT_TRUE(monitor->start());

    ScratchFolder folder;
    const std::string nearLog = folder / "near.log";
    const int port = loopback_test::freeLoopbackPorts(2);
    ASSERT_GT(port, 0);
    // The answering side's preferences (the canceller's settings) in the
    // scratch folder.
    ChildProcess near;
    ASSERT_TRUE(
        near.start({"env", callprobe_test::dataHomeAssignment(), "XDG_CONFIG_HOME=" + folder.path(),
                    UNI_CALLPROBE_PATH, "--devices", "--aec", "--wait", "--plain", "--port",
                    std::to_string(port), "--video-kbps", "0"},
                   nearLog));
    ASSERT_TRUE(waitFor(
        [&] { return callprobeOutput(nearLog).find("waiting for a call") != std::string::npos; },
        30000))
        << callprobeOutput(nearLog);
    const std::string recording = folder / "far.wav";
    // The far end is the talker only (no video).
    ChildProcess far;
    ASSERT_TRUE(far.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                           "--call", "sip:bob@127.0.0.1:" + std::to_string(port), "--plain",
                           "--seconds", std::to_string(kCallSeconds), "--video-kbps", "0",
                           "--quiet", "--codec", "PCMU", "--wav", recording},
                          folder / "far.log"));
    // The figures every 5 s, each timed against the talker's onset.
    const std::regex statistics("AEC ERL [^\n]* ERLE ([^ ]+) dB");
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> lines;
    const auto readFigures = [&] {
        const std::string output = callprobeOutput(nearLog);
        size_t count = 0;
        for (std::sregex_iterator it(output.begin(), output.end(), statistics), end; it != end;
             ++it, ++count) {
            if (count >= lines.size())
                lines.emplace_back(std::chrono::steady_clock::now(), (*it)[1]);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (far.running() && std::chrono::steady_clock::now() < deadline) {
        readFigures();
        test_wait::sleepMs(50);
    }
    far.wait(10000);  // its own tone bar fails: it hears a microphone
    const int nearStatus = near.wait(60000);
    readFigures();
    monitor->stop();
    monitor->removeListener(&loop);
    monitor.reset();
    close(pipe);
    call.nearOutput = callprobeOutput(nearLog);
    ASSERT_EQ(nearStatus, 0) << call.nearOutput;
    const auto onset = loop.talkerOnset();
    ASSERT_TRUE(onset.has_value())
        << "the echo never played for " << ZeroDbLoop::kSingleTalkSeconds << " s";
    for (const auto& [when, text] : lines)
        call.printed.emplace_back(std::chrono::duration<double>(when - *onset).count(), text);

    std::vector<int16_t> heard;
    int rate = 0;
    ASSERT_TRUE(wav_file::read(recording, heard, rate)) << callprobeOutput(folder / "far.log");
    // What the caller's file loudspeaker played, of a G.711 call.
    ASSERT_EQ(rate, 48000);
    const std::vector<int16_t> echo = loop.echo();
    ASSERT_GT(heard.size(), static_cast<size_t>(kCallSeconds - 1) * rate);
    ASSERT_GT(echo.size(), static_cast<size_t>(kCallSeconds - 2) * ZeroDbLoop::kRate);

    // The caller's recording starts within a fraction of a second of the
    // echo: the windows keep a second from each change.
    const auto at = [](double seconds, int perSecond) {
        return static_cast<size_t>(seconds * perSecond);
    };
    call.echoDbfs = dbOf(linePower(echo, at(2, ZeroDbLoop::kRate), at(5, ZeroDbLoop::kRate)));
    call.singleTalkDbfs = dbOf(linePower(heard, at(2, rate), at(5, rate)));
    call.erleDb = call.echoDbfs - call.singleTalkDbfs;
    // The talker without the far end's tone (and what is left of its echo).
    const double talkFrom = ZeroDbLoop::kSingleTalkSeconds + 1.5;
    call.doubleTalkDbfs = dbOf(
        linePower(withoutTone(heard, 1000, rate), at(talkFrom, rate), at(kCallSeconds - 1, rate)));
    call.talkerDbfs = dbOf(linePower(withoutTone(talkerInBand, 1000, 8000), 0,
                                     at(kCallSeconds - 1 - ZeroDbLoop::kSingleTalkSeconds, 8000)));
    std::string printed;
    for (const auto& [seconds, text] : call.printed) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "%s%s dB at %+.1f s", printed.empty() ? "" : ", ",
                      text.c_str(), seconds);
        printed += entry;
    }
    std::printf(
        "[ figures  ] 0 dB loop: echo %.1f dBFS, heard while the far end talks alone %.1f dBFS: "
        "ERLE %.1f dB; printed ERLE %s (from the talker's onset); near-end talker %.1f dBFS in "
        "the call's band, heard in double talk %.1f dBFS\n",
        call.echoDbfs, call.singleTalkDbfs, call.erleDb, printed.c_str(), call.talkerDbfs,
        call.doubleTalkDbfs);
}

// The call through the 0 dB loop, a suite of its own that runs alone: the
// figure callprobe prints while the canceller converges is compared with the
// echo's fall over the whole stretch, and beside busy processes the last
// figure before the talker fell short of it (36.8 dB against 54.1).
// Both tests read the figures of one call, made by whichever runs first; a
// call that failed fails the other test too, naming the first.
class PulseAudioEngineLineAec : public PulseAudioEngineLine {
protected:
    // The suite's call, null (with the test failed) when it was not made.
    const ZeroDbLoopCall* theCall() {
        if (!callMade) {
            callMade = true;
            ZeroDbLoopCall call;
            callThroughTheZeroDbLoop(*daemon, call);
            if (HasFatalFailure()) {
                callFailure = std::string("the suite's call failed in ") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
                return nullptr;
            }
            sharedCall = call;
        }
        if (!callFailure.empty()) {
            ADD_FAILURE() << callFailure;
            return nullptr;
        }
        return &sharedCall;
    }

private:
    static bool callMade;
    static std::string callFailure;
    static ZeroDbLoopCall sharedCall;
};

bool PulseAudioEngineLineAec::callMade = false;
std::string PulseAudioEngineLineAec::callFailure;
ZeroDbLoopCall PulseAudioEngineLineAec::sharedCall;

// The echo's fall above which the residual is the loop's floor.
constexpr double kErleAtTheFloorDb = 40.0;

// While the far end talks alone, the ERLE callprobe prints is the echo's
// fall the test measures (it printed -0.0 dB whatever the echo did).
TEST_F(PulseAudioEngineLineAec, CallprobeAecPrintsTheEchosMeasuredFall) {
    const ZeroDbLoopCall* made = theCall();
    if (made == nullptr) return;
    const ZeroDbLoopCall& call = *made;
    EXPECT_GT(call.echoDbfs, -20.0) << "the far end's tone came back through the loop";
    std::string alone;
    for (const auto& [seconds, text] : call.printed) {
        if (seconds < 0) alone = text;
    }
    // A figure not measured yet is no number and is not taken.
    ASSERT_FALSE(alone.empty()) << "no ERLE printed while the far end talked alone\n"
                                << call.nearOutput;
    const double printed = std::stod(alone);
    EXPECT_GT(printed, 20.0) << call.nearOutput;
    // Beyond 40 dB the residual echo lies near the loop's own floor (-59
    // dBFS against an echo of -5 dBFS), where a dB of the ratio is a trace of
    // noise: the two figures then agree in that both are there (49.5 printed
    // against 53.9 measured beside busy processes). Below, within 3 dB.
    if (printed > kErleAtTheFloorDb && call.erleDb > kErleAtTheFloorDb) return;
    EXPECT_NEAR(printed, call.erleDb, 3.0) << call.nearOutput;
}

// In double talk the far end hears the near-end talker near the level the
// talker had (-28 dBFS; -28.1 dBFS without --aec). The host plays the far
// end's tone 10 dB up to its limiter (-2 dB of full scale), so the loop
// returns it near full scale and the talker on top of it clips the
// microphone now and then; a talk state that trusts the coherence against
// the tone takes the talker for echo and 21 to 36 dB off him
// (DuravHostToneEcho in core/audio plays the same offline).
TEST_F(PulseAudioEngineLineAec, CallprobeAecKeepsTheNearEndTalkerInDoubleTalk) {
    const ZeroDbLoopCall* made = theCall();
    if (made == nullptr) return;
    const ZeroDbLoopCall& call = *made;
    EXPECT_GT(call.doubleTalkDbfs, call.talkerDbfs - 10.0) << call.nearOutput;
}

TEST_F(PulseAudioEngineLine, CallprobeWithDevicesFailsWithoutASoundServer) {
    const std::string log = daemon->path("callprobe-no-server.log");
    ChildProcess probe;
    ASSERT_TRUE(probe.start({"env", callprobe_test::dataHomeAssignment(),
                             "PULSE_SERVER=unix:" + daemon->path("no-such-socket"),
                             UNI_CALLPROBE_PATH, "--devices", "--seconds", "1", "--quiet"},
                            log));
    EXPECT_EQ(probe.wait(30000), 1);
    EXPECT_NE(callprobeOutput(log).find("callprobe --devices: no sound server is reachable"),
              std::string::npos)
        << callprobeOutput(log);
}

}  // namespace
