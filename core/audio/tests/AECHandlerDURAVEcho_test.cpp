#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "support/DuravHostRig.h"
#include "support/SineFit.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ReferenceCancellers.h"

// The engine host end to end on files: far-end speech played through the
// host, its echo through an echo path with a bulk delay, near-end speech and
// low noise captured, all driven through the fake devices the way they call
// the host (20 ms blocks, speaker first). The same signals go through
// webrtc-audio-processing (the bulk delay given) and speexdsp (the reference
// moved by the bulk delay), and the three are compared on each echo path:
// image-source rooms with RT60 from 0.2 to 0.65 s and their whole
// reverberant tail, and a 0 dB path (the loudspeaker signal back at full
// level, as a sound server's monitor looped into its source returns it), each
// with two far-end talkers: full-band speech, and another voice as a 16 kHz
// call delivers it.
//
// Figures per processor: ERLE over the end of far-end single talk; the
// near-end talker's loss in double talk and the log-spectral distance of his
// frames, both against the same processor's output for the same microphone
// signal without the far end, so that its own noise reduction and gain do not
// count; with an echo-path change, the time back to the plateau.
//
// CI runs short phases (2 s far-end single talk, 3 s double talk); with
// AEC_HOST_LONG=1 (scripts/aec-host-compare.sh) the phases are long enough for
// the full goals: ERLE after 3 s of single talk, double talk, far-end silence
// and an echo-path change with the time back to the plateau.
namespace duravecho {

constexpr int kFrame = 960;
constexpr size_t kSecond = 48000;

struct Phases {
    size_t single, dbl, silence, change;  // lengths in samples
    size_t total() const { return single + dbl + silence + change; }
};

Phases phasesForThisRun() {
    const char* longRun = std::getenv("AEC_HOST_LONG");
    if (longRun != nullptr && longRun[0] == '1')
        return {8 * kSecond, 4 * kSecond, 2 * kSecond, 6 * kSecond};
    return {2 * kSecond, 3 * kSecond, 0, 0};
}

// One echo path: an image-source room (seeded; the change moves to the room of
// changeSeed) or, with rt60 = 0, the loudspeaker signal itself at the gain.
// The bulk delays lie where the sound server's loops do, below the 200 ms
// that notebooks need, and above it.
struct EchoPath {
    const char* name;
    double rt60;
    unsigned seed, changeSeed;
    double gain;  // the room's direct path, or the whole path
    int bulkMs;
};

std::vector<float> responseOf(const EchoPath& path, unsigned seed) {
    if (path.rt60 <= 0.0) return {static_cast<float>(path.gain)};
    return echoroom::imageSourceRoom(seed, path.rt60, path.rt60, path.gain);
}

struct HostRun {
    std::vector<float> played, out;
    int refDelayMs = 0;
    double measuredErleDb = 0.0;  // the host's figure at the end of single talk
};

// far goes to the loudspeaker block by block; mic(at) gives the captured
// block at sample at. reportAt: the sample where the host's measured ERLE is read.
template <typename MicFn>
HostRun runHost(const std::vector<float>& far, MicFn mic, size_t reportAt) {
    DuravHostRig rig;
    // The level control runs on a 100 ms wall-clock timer: a level change it
    // made would restart the adaptation at a point that depends on the
    // machine's speed. These measures are the canceller's, on fixed levels.
    rig.listener.holdLevels = true;
    HostRun run;
    run.played.assign(far.size(), 0.0f);
    run.out.assign(far.size(), 0.0f);
    std::vector<int16_t> block(kFrame), micBlock(kFrame);
    for (size_t at = 0; at + kFrame <= far.size(); at += kFrame) {
        if (at == reportAt) run.measuredErleDb = rig.host->getMeasuredErleDb();
        for (int n = 0; n < kFrame; ++n)
            block[static_cast<size_t>(n)] = refcancel::toPcm(far[at + static_cast<size_t>(n)]);
        rig.speaker->renderInto(block);
        for (int n = 0; n < kFrame; ++n)
            run.played[at + static_cast<size_t>(n)] = block[static_cast<size_t>(n)];
        const std::vector<float> m = mic(at);
        for (int n = 0; n < kFrame; ++n)
            micBlock[static_cast<size_t>(n)] = refcancel::toPcm(m[static_cast<size_t>(n)]);
        rig.mic->capture(micBlock.data(), kFrame);
        for (int n = 0; n < kFrame; ++n)
            run.out[at + static_cast<size_t>(n)] = micBlock[static_cast<size_t>(n)];
    }
    rig.host->withEngine(
        [&](I_DURAV& e) { run.refDelayMs = e.GetRefDelay() * 1000 / e.GetSampleFreq(); });
    return run;
}

HostRun runHostOn(const std::vector<float>& far, const std::vector<float>& mic, size_t reportAt) {
    return runHost(
        far,
        [&](size_t at) {
            return std::vector<float>(mic.begin() + static_cast<long>(at),
                                      mic.begin() + static_cast<long>(at + kFrame));
        },
        reportAt);
}

std::vector<float> delayed(const std::vector<float>& x, size_t by) {
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = by; n < x.size(); ++n) y[n] = x[n - by];
    return y;
}

double powerOf(const std::vector<float>& x, size_t from, size_t to) {
    const double r = echoroom::rms(x, from, to);
    return r * r;
}

std::vector<double> frameSpectrumDb(const std::vector<float>& x, size_t at) {
    std::vector<std::complex<double>> a(2048);
    for (int n = 0; n < kFrame; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / kFrame);
        a[static_cast<size_t>(n)] = w * x[at + static_cast<size_t>(n)];
    }
    complexFft(a, false);
    std::vector<double> db(1024);
    for (size_t k = 0; k < db.size(); ++k) db[k] = 10.0 * std::log10(std::norm(a[k]) + 1.0);
    return db;
}

// What every echo path shares: the phases, the far end and what the host
// plays of it, the near end with the noise, and each processor's output for
// that microphone signal without the far end.
struct Scene {
    Phases p;
    std::vector<float> far, played, near, micAlone, oursAlone, webrtcAlone, speexAlone;
    // Frames of double talk where the near end talks (within 20 dB of his
    // loudest frame), from the second half second on: every canceller needs a
    // moment to tell the near end from the echo.
    std::vector<size_t> nearFrames;
    size_t erleFrom() const {
        return p.single > 4 * kSecond ? 3 * kSecond : p.single - kSecond / 2;
    }
};

struct Figures {
    double erle = 0.0, nearLoss = 0.0, lsd = 0.0, recoverySeconds = -1.0;
};

// mic: the microphone signal; out and alone: one processor's outputs with and
// without the far end.
Figures measure(const char* name, const Scene& s, const std::vector<float>& mic,
                const std::vector<float>& out, const std::vector<float>& alone) {
    Figures f;
    const Phases& p = s.p;
    f.erle = echoroom::erleDb(mic, out, s.erleFrom(), p.single);
    double withFar = 0.0, withoutFar = 0.0, lsd = 0.0;
    for (size_t frame : s.nearFrames) {
        const size_t at = frame * kFrame;
        withFar += powerOf(out, at, at + kFrame);
        withoutFar += powerOf(alone, at, at + kFrame);
        // 117 Hz to 8 kHz, where speech carries its energy.
        const std::vector<double> a = frameSpectrumDb(out, at), b = frameSpectrumDb(alone, at);
        double sum = 0.0;
        for (size_t k = 5; k < 342; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
        lsd += std::sqrt(sum / 337.0);
    }
    f.nearLoss = 10.0 * std::log10(withoutFar / std::max(withFar, 1e-9));
    f.lsd = lsd / static_cast<double>(std::max<size_t>(s.nearFrames.size(), 1));
    std::printf("[ figures  ] %-8s ERLE %5.1f dB  near-end loss %5.1f dB  near-end LSD %5.1f dB",
                name, f.erle, f.nearLoss, f.lsd);
    if (p.change > 0) {
        // The plateau is single talk's ERLE; the change starts at changeAt.
        const size_t changeAt = p.single + p.dbl + p.silence;
        for (size_t at = changeAt; at + kSecond / 4 <= mic.size(); at += kSecond / 10) {
            if (echoroom::erleDb(mic, out, at, at + kSecond / 4) >= f.erle - 3.0) {
                f.recoverySeconds = static_cast<double>(at + kSecond / 4 - changeAt) / kSecond;
                break;
            }
        }
        std::printf("  back to the plateau after %.1f s", f.recoverySeconds);
    }
    std::printf("\n");
    return f;
}

// The far-end talkers: full-band speech, and another voice band-limited to
// 8 kHz as a 16 kHz call delivers it; the same near-end talker for both.
struct FarTalker {
    const char* name;
    const char* text;
    const char* voice;
    double dbfs;
    bool wideband;  // band-limited to 8 kHz
};

constexpr FarTalker kFarTalkers[] = {
    {"FullBand",
     "The quick brown fox jumps over the lazy dog. Please call me back when you have read the "
     "report, we should talk about the figures before the meeting on Thursday afternoon.",
     "en-us", -20.0, false},
    {"Wideband",
     "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. It "
     "is easy to tell the depth of a well. These days a chicken leg is a rare dish.",
     "en-us+m3", -18.0, true},
};
constexpr int kTalkerCount = 2;

std::vector<float> nearTalker() {
    ScratchFolder folder;
    return echoroom::speech(
        folder, "Hello, can you hear me now? I think the line is much better than yesterday.",
        "en-gb", -26.0);
}

std::vector<float> farTalker(int which) {
    const FarTalker& t = kFarTalkers[which];
    ScratchFolder folder;
    std::vector<float> far = echoroom::speech(folder, t.text, t.voice, t.dbfs);
    if (t.wideband && !far.empty()) {
        far = echoroom::resample(echoroom::resample(far, 48000, 16000), 16000, 48000);
    }
    return far;
}

// Made once per far-end talker (empty when espeak-ng is missing).
const Scene& scene(int which) {
    static Scene scenes[kTalkerCount];
    static bool made[kTalkerCount] = {};
    Scene& built = scenes[which];
    if (made[which]) return built;
    made[which] = true;
    const std::vector<float> farSpeech = farTalker(which), nearSpeech = nearTalker();
    if (farSpeech.empty() || nearSpeech.empty()) return built;
    const Phases p = phasesForThisRun();
    built.p = p;
    const size_t total = p.total();
    built.far = echoroom::loopTo(farSpeech, total);
    for (size_t n = p.single + p.dbl; n < p.single + p.dbl + p.silence; ++n)
        built.far[n] = 0.0f;  // far-end silence
    built.near.assign(total, 0.0f);
    const std::vector<float> nearLoop = echoroom::loopTo(nearSpeech, p.dbl + p.silence);
    for (size_t n = 0; n < nearLoop.size(); ++n) built.near[p.single + n] = nearLoop[n];
    const std::vector<float> noise = echoroom::whiteNoise(total, -65.0, 23);
    built.micAlone.resize(total);
    for (size_t n = 0; n < total; ++n) built.micAlone[n] = built.near[n] + noise[n];
    const size_t from = p.single + kSecond / 2;
    std::vector<double> level;
    for (size_t at = from; at + kFrame <= p.single + p.dbl; at += kFrame)
        level.push_back(echoroom::rms(built.near, at, at + kFrame));
    const double loudest = *std::max_element(level.begin(), level.end());
    for (size_t i = 0; i < level.size(); ++i)
        if (level[i] > 0.1 * loudest) built.nearFrames.push_back(from / kFrame + i);
    // What the host plays depends on the far end alone (its receive stages
    // take nothing from the microphone with the default settings): one run
    // with a silent microphone gives the loudspeaker signal the echo paths
    // see. The near end without the far end is the same for every path.
    const std::vector<float> silence(total, 0.0f);
    built.played = runHostOn(built.far, silence, 0).played;
    built.oursAlone = runHostOn(silence, built.micAlone, 0).out;
    built.webrtcAlone = refcancel::WebRtcApm().run(built.micAlone, silence);
    built.speexAlone = refcancel::SpeexWithPreprocessor(9600).run(built.micAlone, silence);
    return built;
}

class DuravHostEcho : public ::testing::TestWithParam<std::tuple<EchoPath, int>> {};

TEST_P(DuravHostEcho, FilesThroughTheHostAgainstWebRtcAndSpeexdsp) {
    const EchoPath path = std::get<0>(GetParam());
    const Scene& s = scene(std::get<1>(GetParam()));
    ASSERT_FALSE(s.far.empty()) << "espeak-ng is needed";
    const Phases& p = s.p;
    const size_t total = p.total();
    const size_t bulk = static_cast<size_t>(path.bulkMs) * kSecond / 1000;
    const size_t changeAt = p.single + p.dbl + p.silence;
    std::vector<float> echo =
        delayed(echoroom::convolve(s.played, responseOf(path, path.seed)), bulk);
    if (p.change > 0) {
        const std::vector<float> echoB =
            delayed(echoroom::convolve(s.played, responseOf(path, path.changeSeed)), bulk);
        for (size_t n = changeAt; n < total; ++n) echo[n] = echoB[n];
    }
    std::vector<float> mic(total);
    for (size_t n = 0; n < total; ++n) mic[n] = echo[n] + s.micAlone[n];
    const HostRun ours = runHostOn(s.far, mic, p.single);
    ASSERT_EQ(ours.played, s.played) << "the loudspeaker signal changed with the microphone";
    const std::vector<float> webrtcOut = refcancel::WebRtcApm(path.bulkMs).run(mic, s.played);
    const std::vector<float> speexOut =
        refcancel::SpeexWithPreprocessor(9600).run(mic, delayed(s.played, bulk));
    std::printf(
        "[ path     ] %s: echo %.1f dBFS, near end %.1f dBFS; host reference delay %d ms, bulk "
        "delay %d ms\n",
        path.name, 20.0 * std::log10(echoroom::rms(echo, 0, p.single) / echoroom::kFullScaleRms),
        20.0 * std::log10(echoroom::rms(s.near, s.p.single, s.p.single + s.p.dbl) /
                          echoroom::kFullScaleRms),
        ours.refDelayMs, path.bulkMs);
    const Figures host = measure("host", s, mic, ours.out, s.oursAlone);
    const Figures webrtc = measure("webrtc", s, mic, webrtcOut, s.webrtcAlone);
    const Figures speex = measure("speexdsp", s, mic, speexOut, s.speexAlone);
    // What the host reports as its ERLE (callprobe prints it): the echo's fall
    // over the far-end talk before double talk, by the test's own measure.
    const double measuredLastSecond = echoroom::erleDb(mic, ours.out, p.single - kSecond, p.single);
    std::printf(
        "[ reported ] host's measured ERLE %.1f dB, the test's over the last second of single talk "
        "%.1f dB\n",
        ours.measuredErleDb, measuredLastSecond);

    // The estimator places the bulk delay within one frame.
    EXPECT_NEAR(ours.refDelayMs, path.bulkMs, 20);
    EXPECT_NEAR(ours.measuredErleDb, measuredLastSecond, 3.0);
    // Floors from the measured figures of these signals, with margin: ERLE
    // well ahead of webrtc-audio-processing's and at most 3 dB behind
    // speexdsp's (beyond 50 dB both measure mostly what each leaves of the
    // noise floor); the near-end talker never muted (that
    // costs him 30 dB and more) and losing no more than with
    // webrtc-audio-processing. After only 2 s of far-end talk (the short
    // phases) the adaptive filter has 10 to 15 dB and its ERLE tracker lags
    // behind it, so the first double talk may cost up to a decibel more there.
    EXPECT_GT(host.erle, p.change > 0 ? 40.0 : 35.0);
    EXPECT_GT(host.erle, webrtc.erle + 3.0);
    EXPECT_GT(host.erle, speex.erle - 3.0);
    EXPECT_LT(host.nearLoss, 15.0);
    EXPECT_LT(host.nearLoss, webrtc.nearLoss + (p.change > 0 ? 0.0 : 1.0));
    if (p.change > 0) {
        EXPECT_GE(host.recoverySeconds, 0.0);
        EXPECT_LT(host.recoverySeconds, 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DuravHostEcho,
    ::testing::Combine(::testing::Values(EchoPath{"Rt60_20", 0.2, 1, 11, 0.5, 260},
                                         EchoPath{"Rt60_35", 0.35, 2, 12, 0.5, 120},
                                         EchoPath{"Rt60_50", 0.5, 3, 13, 0.5, 260},
                                         EchoPath{"Rt60_65", 0.65, 4, 14, 0.5, 170},
                                         EchoPath{"ZeroDb", 0.0, 0, 0, 1.0, 90},
                                         EchoPath{"ZeroDb_60ms", 0.0, 0, 0, 1.0, 60}),
                       ::testing::Range(0, kTalkerCount)),
    [](const ::testing::TestParamInfo<std::tuple<EchoPath, int>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               kFarTalkers[std::get<1>(info.param)].name;
    });

// The far end's steady tone through the host's receive side (its volume and
// limiter bring it to -2 dB of full scale) and back through a 0 dB path, as
// callprobe's tone comes back through a sound server's monitor, with a
// near-end talker on top that makes the microphone clip now and then.
// Against a tone the coherence of output and reference stays up in double
// talk (0.25 to 0.45): a talk state that trusts it takes the talker for echo
// and 29 dB off him, where webrtc-audio-processing takes 16.5 dB. The tone's
// echo stays down meanwhile: the talker's gain is not the echo's.
TEST(DuravHostToneEcho, NearFullScaleEchoKeepsTheNearEndTalker) {
    const std::vector<float> nearSpeech = nearTalker();
    ASSERT_FALSE(nearSpeech.empty()) << "espeak-ng is needed";
    const size_t total = 10 * kSecond, single = 5 * kSecond, bulk = 90 * kSecond / 1000;
    const double amplitude =
        std::sqrt(2.0) * std::pow(10.0, -12.0 / 20.0) * echoroom::kFullScaleRms;
    std::vector<float> far(total);
    for (size_t n = 0; n < total; ++n)
        far[n] = static_cast<float>(
            amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 48000.0));
    const std::vector<float> silence(total, 0.0f);
    const std::vector<float> played = runHostOn(far, silence, 0).played;
    const std::vector<float> echo = delayed(played, bulk);
    const float gain = std::pow(10.0f, -1.0f / 20.0f);  // the talker at -27 dBFS
    const std::vector<float> noise = echoroom::whiteNoise(total, -65.0, 23);
    std::vector<float> near(total, 0.0f), micAlone(total), mic(total);
    for (size_t n = single; n < total; ++n)
        near[n] = gain * nearSpeech[(n - single) % nearSpeech.size()];
    for (size_t n = 0; n < total; ++n) {
        micAlone[n] = near[n] + noise[n];
        mic[n] = echo[n] + micAlone[n];
    }
    const HostRun ours = runHostOn(far, mic, single);
    const HostRun oursAlone = runHostOn(silence, micAlone, 0);
    const std::vector<float> webrtcOut = refcancel::WebRtcApm(90).run(mic, played);
    const std::vector<float> webrtcAlone = refcancel::WebRtcApm(90).run(micAlone, silence);
    // The talker's loss over his frames from the second second of double talk on.
    const auto loss = [&](const std::vector<float>& out, const std::vector<float>& alone) {
        const double quiet = 0.1 * echoroom::rms(near, single, total);
        double withFar = 0.0, withoutFar = 0.0;
        for (size_t at = single + kSecond; at + kFrame <= total; at += kFrame) {
            if (echoroom::rms(near, at, at + kFrame) < quiet) continue;
            withFar += powerOf(out, at, at + kFrame);
            withoutFar += powerOf(alone, at, at + kFrame);
        }
        return 10.0 * std::log10(withoutFar / std::max(withFar, 1e-9));
    };
    const double oursLoss = loss(ours.out, oursAlone.out),
                 webrtcLoss = loss(webrtcOut, webrtcAlone);
    const double oursErle = echoroom::erleDb(mic, ours.out, 3 * kSecond, single);
    const double webrtcErle = echoroom::erleDb(mic, webrtcOut, 3 * kSecond, single);
    std::printf(
        "[ figures  ] tone played at %.1f dBFS, 0 dB path: host ERLE %.1f dB, near-end loss %.1f "
        "dB; "
        "webrtc ERLE %.1f dB, near-end loss %.1f dB\n",
        20.0 * std::log10(echoroom::rms(played, kSecond, single) / echoroom::kFullScaleRms),
        oursErle, oursLoss, webrtcErle, webrtcLoss);
    // The tone's amplitude from the second second of double talk on.
    const auto toneDb = [&](const std::vector<float>& x) {
        std::vector<int16_t> pcm(x.size());
        for (size_t n = 0; n < x.size(); ++n) pcm[n] = refcancel::toPcm(x[n]);
        const SineFit fit =
            SineFit::fit(pcm, 1000.0, 48000, single + kSecond, total - single - kSecond);
        return 20.0 * std::log10(fit.amplitude + 1e-9);
    };
    const double echoTone = toneDb(mic), oursTone = toneDb(ours.out);
    // The tone's onset is broadband and comes back before the reference delay is known.
    const double oursOnsetErle = echoroom::erleDb(mic, ours.out, 0, kSecond / 2);
    std::printf(
        "[ figures  ] the tone's echo in double talk: %.1f dB down (host), %.1f dB (webrtc); "
        "ERLE over its first 500 ms %.1f dB (host)\n",
        echoTone - oursTone, echoTone - toneDb(webrtcOut), oursOnsetErle);
    // webrtc-audio-processing's output falls below the noise floor on a tone
    // where the host keeps its comfort noise: the ERLE floor is the host's own
    // figure with margin, the talker's loss the reference's.
    EXPECT_GE(oursErle, 45.0);
    EXPECT_GE(echoTone - oursTone, 45.0);
    EXPECT_GE(oursOnsetErle, 45.0);
    EXPECT_LE(oursLoss, webrtcLoss);
}

}  // namespace duravecho
