// The tones as they are heard. The files that scripts/make-resources.sh makes
// decode to the generated dual tones and cadences, and bad files are refused
// with their reason; on the tests' PulseAudio daemon the tone player's ring
// and busy tone, recorded from the null sink's monitor (parec), match the
// generated tone in frequency and level and end with their stop, and a play
// with one repeat is heard twice and ends by itself.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/avfoundation/AudioFilePlayer.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "support/StateFixture.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/WaitFor.h"
#include "ui/state/SoundManager.h"

namespace {

using avfoundation::AudioFilePlayer;
using state::SoundManager;

constexpr int kRate = AudioFilePlayer::SAMPLE_RATE;
constexpr double kComponentAmplitude = 0.25 * 32767;  // each of the two, as generated

// A tone file as scripts/make-resources.sh generates it.
struct ToneFile {
    const char* name;
    double low, high;       // Hz
    double onSeconds;       // the tone, then silence
    double cadenceSeconds;  // the file's length
};
const ToneFile kRing = {"dtmf-ring.mp3", 440, 480, 2.0, 6.0};
const ToneFile kBusy = {"dtmf-busy.mp3", 480, 620, 0.5, 1.0};

QString tonePath(const ToneFile& tone) {
    return QString::fromUtf8(UNI_RESOURCE_BUILD_DIR) + "/" + tone.name;
}

std::vector<int16_t> generated(const ToneFile& tone, size_t length) {
    std::vector<int16_t> out(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        out[i] = static_cast<int16_t>(
            std::lround(kComponentAmplitude *
                        (std::sin(2 * M_PI * tone.low * t) + std::sin(2 * M_PI * tone.high * t))));
    }
    return out;
}

std::vector<int16_t> slice(const std::vector<int16_t>& x, size_t start, size_t length) {
    if (start >= x.size()) return {};
    length = std::min(length, x.size() - start);
    return std::vector<int16_t>(x.begin() + static_cast<long>(start),
                                x.begin() + static_cast<long>(start + length));
}

// The measures of a window of tone against the generated one: each
// component's peak frequency, the share of the power within 15 Hz of the two
// components, and the RMS level against the generated tone's.
struct ToneFigures {
    double lowHz = 0, highHz = 0;
    double toneShare = 0;
    double levelDb = 0;  // heard minus generated
};

ToneFigures measure(const std::vector<int16_t>& heard, const ToneFile& tone) {
    size_t size = 1;
    while (size < heard.size() * 2) size <<= 1;
    std::vector<std::complex<double>> data(size);
    for (size_t i = 0; i < heard.size(); ++i) {
        const double window =
            0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / static_cast<double>(heard.size()));
        data[i] = heard[i] * window;
    }
    complexFft(data, false);
    const double binHz = static_cast<double>(kRate) / static_cast<double>(size);
    std::vector<double> power(size / 2 + 1);
    double total = 0;
    for (size_t k = 0; k < power.size(); ++k) total += power[k] = std::norm(data[k]);
    // The peak between two frequencies, placed by the parabola through the
    // strongest bin and its neighbours.
    auto peak = [&](double fromHz, double toHz) {
        size_t best = static_cast<size_t>(fromHz / binHz);
        for (size_t k = best; k <= static_cast<size_t>(toHz / binHz); ++k) {
            if (power[k] > power[best]) best = k;
        }
        const double a = std::log(power[best - 1] + 1), b = std::log(power[best] + 1),
                     c = std::log(power[best + 1] + 1);
        const double shift = a - 2 * b + c != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
        return (static_cast<double>(best) + shift) * binHz;
    };
    auto near = [&](double hz) {
        double sum = 0;
        for (size_t k = static_cast<size_t>((hz - 15) / binHz);
             k <= static_cast<size_t>((hz + 15) / binHz); ++k) {
            sum += power[k];
        }
        return sum;
    };
    const double middle = (tone.low + tone.high) / 2;
    ToneFigures figures;
    figures.lowHz = peak(tone.low - 30, middle);
    figures.highHz = peak(middle, tone.high + 30);
    figures.toneShare = total > 0 ? (near(tone.low) + near(tone.high)) / total : 0;
    figures.levelDb = rmsLevelDb(heard) - rmsLevelDb(generated(tone, heard.size()));
    return figures;
}

// The floors: each component within 3 Hz, 95 % of the power in the tone,
// the level within 1.5 dB of the generated tone (MP3 coding takes a few
// tenths of a decibel off a dual tone).
void expectTone(const ToneFigures& f, const ToneFile& tone, const char* where) {
    std::printf(
        "%s %s: %.2f Hz and %.2f Hz (generated %.0f and %.0f), %.2f %% of the power in "
        "the tone, level %+.2f dB against the generated tone\n",
        tone.name, where, f.lowHz, f.highHz, tone.low, tone.high, 100 * f.toneShare, f.levelDb);
    EXPECT_NEAR(f.lowHz, tone.low, 3.0) << tone.name << " " << where;
    EXPECT_NEAR(f.highHz, tone.high, 3.0) << tone.name << " " << where;
    EXPECT_GE(f.toneShare, 0.95) << tone.name << " " << where;
    EXPECT_NEAR(f.levelDb, 0.0, 1.5) << tone.name << " " << where;
}

// The bursts of sound: from the first 5-ms block louder than `threshold`
// RMS after at least 50 ms of quieter blocks to the end of the last loud
// block before the next such pause (or before the recording's end).
struct Burst {
    size_t start, end;
};
std::vector<Burst> bursts(const std::vector<int16_t>& x, double threshold) {
    constexpr size_t kBlock = kRate / 200;
    std::vector<Burst> found;
    int quiet = 10;
    for (size_t start = 0; start + kBlock <= x.size(); start += kBlock) {
        double energy = 0;
        for (size_t i = start; i < start + kBlock; ++i) energy += double(x[i]) * x[i];
        const bool loud = std::sqrt(energy / kBlock) > threshold;
        if (loud && quiet >= 10) found.push_back({start, start});
        if (loud) found.back().end = start + kBlock;
        quiet = loud ? 0 : quiet + 1;
    }
    return found;
}

// The bursts that have ended 50 ms before the recording's end.
size_t endedBursts(const std::vector<Burst>& found, size_t length) {
    size_t ended = 0;
    for (const Burst& burst : found) ended += burst.end + kRate / 20 <= length ? 1 : 0;
    return ended;
}

TEST(StateSoundManagerFiles, TheToneFilesDecodeToTheGeneratedCadences) {
    for (const ToneFile& tone : {kRing, kBusy}) {
        SCOPED_TRACE(tone.name);
        std::string error;
        auto player = AudioFilePlayer::withContentsOfFile(tonePath(tone).toStdString(), &error);
        ASSERT_NE(player, nullptr) << error;
        EXPECT_NEAR(player->duration(), tone.cadenceSeconds, 0.03);
        const std::vector<int16_t>& samples = player->samples();
        const std::vector<Burst> found = bursts(samples, 2000);
        const size_t on = static_cast<size_t>(tone.onSeconds * kRate);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_LE(found[0].start, static_cast<size_t>(kRate / 100));
        EXPECT_NEAR(static_cast<double>(found[0].end - found[0].start), on, kRate / 50.0);
        expectTone(measure(slice(samples, on / 5, on * 3 / 5), tone), tone, "decoded");
        // Silence after the tone.
        EXPECT_LT(rmsLevelDb(slice(samples, on + kRate / 50, samples.size())), -60);
    }
}

TEST(StateSoundManagerFiles, FilesThatCannotBePlayedAreRefusedWithTheReason) {
    QTemporaryDir folder;
    const QString text = folder.filePath("notes.mp3");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a sound at all\n");
    file.close();
    // A WAV header with 301 s of 8 kHz silence: longer than a tone may be.
    const QString longWav = folder.filePath("long.wav");
    {
        const uint32_t frames = 301 * 8000, bytes = frames * 2;
        std::ofstream out(longWav.toStdString(), std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(8000);
        u32(16000);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(bytes);
        const std::vector<char> zeros(bytes, 0);
        out.write(zeros.data(), static_cast<long>(zeros.size()));
    }
    const struct {
        QString path;
        const char* reason;
    } rows[] = {
        {folder.filePath("missing.mp3"), "cannot open"},
        {text, "cannot open"},
        {longWav, "longer than 300 s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        std::string error;
        EXPECT_EQ(AudioFilePlayer::withContentsOfFile(row.path.toStdString(), &error), nullptr);
        EXPECT_EQ(error.rfind(row.path.toStdString() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
    EXPECT_EQ(AudioFilePlayer::withSamples({}), nullptr);
    // A colon in the name is part of the path, not a protocol.
    const QString colon = folder.filePath("tone:ring.mp3");
    ASSERT_TRUE(QFile::copy(tonePath(kRing), colon));
    std::string error;
    EXPECT_NE(AudioFilePlayer::withContentsOfFile(colon.toStdString(), &error), nullptr) << error;
}

// parec of the null sink's monitor into a file, read as it grows.
class MonitorRecording {
public:
    MonitorRecording(PulseAudioDaemon& daemon, const std::string& name)
        : path_(daemon.path(name + ".raw")) {
        started_ = parec_.start(
            {"parec", std::string("--device=") + PulseAudioDaemon::kMonitor, "--rate=48000",
             "--channels=1", "--format=s16le", "--raw", "--latency-msec=20", path_},
            daemon.path(name + ".log"));
    }
    // Started, and recording: parec writes nothing until its stream runs.
    bool started() const {
        return started_ && test_wait::waitFor([&] { return samples().size() >= kRate / 10; });
    }
    std::vector<int16_t> samples() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::vector<int16_t> out(bytes.size() / 2);
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }

private:
    std::string path_;
    ChildProcess parec_;
    bool started_ = false;
};

class StateSoundManagerPulse : public testing::Test {
public:
    static void SetUpTestSuite() {
        if (!PulseAudioDaemon::available()) return;
        daemon = new PulseAudioDaemon();
        if (!daemon->start()) failure = "the PulseAudio daemon did not start: " + daemon->logText();
    }
    static void TearDownTestSuite() {
        // The back-end's connection ends before its server does.
        coreaudio::closeServices();
        delete daemon;
        daemon = nullptr;
    }

protected:
    void SetUp() override {
        if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // Runs the main loop until the condition holds (the finished plays' posts).
    static bool waitWithEvents(const std::function<bool()>& done, int ms = 10000) {
        return state_test::runEventsUntil(done, ms);
    }
    static bool silentTail(const MonitorRecording& recording) {
        const std::vector<int16_t> all = recording.samples();
        return all.size() > static_cast<size_t>(kRate) &&
               rmsLevelDb(slice(all, all.size() - kRate / 10, kRate / 10)) < -60;
    }

    static PulseAudioDaemon* daemon;
    static std::string failure;
};

PulseAudioDaemon* StateSoundManagerPulse::daemon = nullptr;
std::string StateSoundManagerPulse::failure;

// Each tone from its start: a window inside the first burst measured, the
// bursts that follow (the busy tone's cadence), then its stop.
TEST_F(StateSoundManagerPulse, TheRingAndTheBusyToneAreHeardAsGenerated) {
    struct Row {
        ToneFile tone;
        void (SoundManager::*start)();
        void (SoundManager::*stop)();
        double windowStart, windowSeconds;  // into the first burst
        int bursts;                         // heard before the stop
    };
    const Row rows[] = {
        {kRing, &SoundManager::ringIncomingStart, &SoundManager::ringIncomingStop, 0.25, 1.0, 1},
        {kBusy, &SoundManager::busyStart, &SoundManager::busyStop, 0.1, 0.3, 3},
    };
    SoundManager manager(QString::fromUtf8(UNI_RESOURCE_BUILD_DIR));
    manager.initialize();
    ASSERT_NE(manager.ringPlayer(), nullptr);
    ASSERT_NE(manager.busyPlayer(), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tone.name);
        MonitorRecording recording(*daemon, row.tone.name);
        ASSERT_TRUE(recording.started());
        (manager.*row.start)();
        std::vector<Burst> found;
        ASSERT_TRUE(waitWithEvents([&] {
            const std::vector<int16_t> all = recording.samples();
            found = bursts(all, 2000);
            return endedBursts(found, all.size()) >= static_cast<size_t>(row.bursts);
        })) << "heard "
            << found.size() << " bursts";
        const std::vector<int16_t> heard = recording.samples();
        // The cadence from the bursts' ends: the server's monitor loses the
        // first 15 ms or so of a new stream (pacat's as ours).
        for (int i = 1; i < row.bursts; ++i) {
            const double gap = static_cast<double>(found[i].end - found[i - 1].end) / kRate;
            std::printf("%s: burst %d ended %.3f s after the one before (cadence %.1f s)\n",
                        row.tone.name, i + 1, gap, row.tone.cadenceSeconds);
            EXPECT_NEAR(gap, row.tone.cadenceSeconds, 0.01);
        }
        const size_t from = found[0].start + static_cast<size_t>(row.windowStart * kRate);
        expectTone(
            measure(slice(heard, from, static_cast<size_t>(row.windowSeconds * kRate)), row.tone),
            row.tone, "heard");
        (manager.*row.stop)();
        EXPECT_TRUE(waitWithEvents([&] { return silentTail(recording); }));
        EXPECT_TRUE(daemon->sinkInputs().empty());
    }
}

TEST_F(StateSoundManagerPulse, TheRingOfOneSecondStopsWithoutItsOwners) {
    SoundManager manager(QString::fromUtf8(UNI_RESOURCE_BUILD_DIR));
    manager.initialize();
    MonitorRecording recording(*daemon, "once");
    ASSERT_TRUE(recording.started());
    manager.ringOutgoingOnceOrStop();
    EXPECT_TRUE(manager.ringPlayer()->isPlaying());
    EXPECT_EQ(daemon->sinkInputs().size(), 1u);
    // The main run loop's timer stops it after one second of the two-second tone.
    ASSERT_TRUE(waitWithEvents([&] { return !manager.ringPlayer()->isPlaying(); }, 5000));
    EXPECT_TRUE(manager.ringOwners().isEmpty());
    ASSERT_TRUE(waitWithEvents([&] { return silentTail(recording); }));
    const std::vector<int16_t> heard = recording.samples();
    const std::vector<Burst> found = bursts(heard, 2000);
    ASSERT_EQ(found.size(), 1u);
    const double seconds = static_cast<double>(found[0].end - found[0].start) / kRate;
    std::printf("the one-second ring sounded for %.3f s\n", seconds);
    EXPECT_NEAR(seconds, SoundManager::RING_ONCE_SECONDS, 0.15);
    EXPECT_TRUE(daemon->sinkInputs().empty());
}

// A play with one repeat: two bursts of a short sound, then the play ends by
// itself (its handler once) and its stream stays until stop() gives it back.
TEST_F(StateSoundManagerPulse, APlayWithOneRepeatIsHeardTwiceAndEndsByItself) {
    std::vector<int16_t> sound(kRate / 2, 0);  // 0.2 s of 1 kHz, 0.3 s of silence
    for (size_t i = 0; i < static_cast<size_t>(kRate / 5); ++i) {
        sound[i] =
            static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * i / kRate)));
    }
    auto player = AudioFilePlayer::withSamples(sound);
    ASSERT_NE(player, nullptr);
    player->setNumberOfLoops(1);
    std::atomic<int> finished{0};
    player->setFinishedHandler([&] { ++finished; });
    MonitorRecording recording(*daemon, "repeat");
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(player->play()) << player->lastStatus();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->play());  // already playing: not restarted
    ASSERT_TRUE(test_wait::waitFor([&] { return finished.load() == 1; }, 5000));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(daemon->sinkInputs().size(), 1u);
    player->stop();
    EXPECT_TRUE(daemon->sinkInputs().empty());
    EXPECT_EQ(finished.load(), 1);
    ASSERT_TRUE(test_wait::waitFor([&] { return silentTail(recording); }, 5000));
    const std::vector<Burst> found = bursts(recording.samples(), 2000);
    ASSERT_EQ(found.size(), 2u);
    const double gap = static_cast<double>(found[1].end - found[0].end) / kRate;
    std::printf("the repeat ended %.3f s after the first play (sound 0.500 s)\n", gap);
    EXPECT_NEAR(gap, 0.5, 0.01);
}

}  // namespace
