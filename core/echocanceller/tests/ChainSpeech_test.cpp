// The speech detector and the transmit AGC measured inside the whole chain on
// near-end speech spoken by espeak-ng (no far end): the detector against an
// independent time-domain pitch tracker, and the AGC's output level against
// its reference; noise from the test's generators must not count as speech
// nor be raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "echocanceller/tests/support/ChainHarness.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kFrame = 960;
constexpr size_t kSecond = 48000;

struct Voice {
    const char* voice;
    const char* text;
};
constexpr Voice kVoices[] = {
    {"en-us",
     "Could you send me the numbers for the second quarter before lunch? I would like to check "
     "them today."},
    {"en-gb+f3",
     "We have moved the review to Monday morning, and the new room is on the third floor near the "
     "lifts."},
};

const std::vector<float>& spoken(int which) {
    static std::vector<float> cache[2];
    static bool made[2] = {false, false};
    if (!made[which]) {
        ScratchFolder folder;
        cache[which] = echoroom::speech(folder, kVoices[which].text, kVoices[which].voice, -26.0);
        made[which] = true;
    }
    return cache[which];
}

// An independent pitch tracker in the time domain: per 20 ms frame, the
// normalised autocorrelation of a 40 ms window (centred on the frame) at 16
// kHz; voiced when its maximum over lags of 80..400 Hz exceeds 0.6 and the
// frame's level lies within 20 dB of the loudest frame's.
std::vector<bool> pitchTrackerVoiced(const std::vector<float>& x48) {
    const std::vector<float> x = echoroom::resample(x48, 48000, 16000);
    const size_t frames = x48.size() / kFrame;
    std::vector<double> level(frames, 0.0);
    for (size_t f = 0; f < frames; ++f) level[f] = echoroom::rms(x48, f * kFrame, (f + 1) * kFrame);
    const double loudest = *std::max_element(level.begin(), level.end());
    std::vector<bool> voiced(frames, false);
    const int hop = 320, window = 640, minLag = 16000 / 400, maxLag = 16000 / 80;
    for (size_t f = 0; f < frames; ++f) {
        if (level[f] < loudest * 0.1) continue;
        const long start = static_cast<long>(f) * hop - hop / 2;
        if (start < 0 || start + window + maxLag > static_cast<long>(x.size())) continue;
        double best = 0.0;
        for (int lag = minLag; lag <= maxLag; ++lag) {
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (int n = 0; n < window; ++n) {
                const double a = x[static_cast<size_t>(start + n)],
                             b = x[static_cast<size_t>(start + n + lag)];
                xy += a * b;
                xx += a * a;
                yy += b * b;
            }
            if (xx > 0.0 && yy > 0.0) best = std::max(best, xy / std::sqrt(xx * yy));
        }
        voiced[f] = best > 0.6;
    }
    return voiced;
}

struct NearEndRun {
    std::vector<float> out;
    std::vector<bool> speech;  // the detector's flag per frame
    std::vector<float> agcGain;
};

NearEndRun runNearEnd(const std::vector<float>& near, bool noiseReduction = true) {
    ChainHarness harness;
    harness.chain().SetEnable(kEnableNoiseReduction, noiseReduction);
    const std::vector<float> silent(near.size(), 0.0f);
    NearEndRun run;
    run.out = harness.micSide(near, silent, [&](size_t) {
        run.speech.push_back(harness.chain().Speech.SpeechDetect);
        run.agcGain.push_back(harness.chain().AGC.AGC_Gain);
    });
    return run;
}

std::vector<float> withFloor(const std::vector<float>& x, double dbfs, unsigned seed) {
    std::vector<float> y = echoroom::whiteNoise(x.size(), dbfs, seed);
    for (size_t n = 0; n < y.size(); ++n) y[n] += x[n];
    return y;
}

// Pink noise (Paul Kellet's filter over white noise), scaled to the level.
std::vector<float> pinkNoise(size_t length, double dbfs, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<float> y(length);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : y) {
        const double w = white(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }
    echoroom::scaleToDbfs(y, dbfs);
    return y;
}

// The analysis bank's spectrum of frame t describes the input up to the end
// of frame t, centred in the second half of the frame; the tracker's frame t
// (centred on frame t) is compared with the detector's flag of frame t.
TEST(ChainSpeech, DetectorFindsMostVoicedFramesOfTwoVoices) {
    for (int which = 0; which < 2; ++which) {
        const std::vector<float>& speech = spoken(which);
        ASSERT_FALSE(speech.empty()) << "espeak-ng did not speak";
        const std::vector<float> near = withFloor(speech, -70.0, 3);
        const std::vector<bool> voiced = pitchTrackerVoiced(speech);
        const NearEndRun run = runNearEnd(near);
        int counted[4] = {}, voicedFrames = 0;
        for (size_t f = 0; f < voiced.size(); ++f) {
            if (!voiced[f]) continue;
            ++voicedFrames;
            for (int shift = 0; shift < 4; ++shift)
                if (f + shift < run.speech.size() && run.speech[f + shift]) ++counted[shift];
        }
        ASSERT_GT(voicedFrames, 50);
        const double hit = static_cast<double>(counted[0]) / voicedFrames;
        std::printf(
            "[ figures  ] %s: %d voiced frames, detector fires in %.1f %% of them (one frame later "
            "%.1f %%, two %.1f %%)\n",
            kVoices[which].voice, voicedFrames, 100.0 * hit, 100.0 * counted[1] / voicedFrames,
            100.0 * counted[2] / voicedFrames);
        EXPECT_GE(hit, 0.70) << kVoices[which].voice;
    }
}

TEST(ChainSpeech, DetectorIgnoresWhiteAndPinkNoise) {
    struct Case {
        const char* what;
        std::vector<float> noise;
    };
    const Case cases[] = {
        {"white -40 dB", echoroom::whiteNoise(3 * kSecond, -40.0, 21)},
        {"pink -40 dB", pinkNoise(3 * kSecond, -40.0, 22)},
        {"pink -20 dB", pinkNoise(3 * kSecond, -20.0, 23)},
    };
    for (const Case& c : cases) {
        const NearEndRun run = runNearEnd(c.noise);
        const long fired = std::count(run.speech.begin(), run.speech.end(), true);
        const double share = static_cast<double>(fired) / static_cast<double>(run.speech.size());
        std::printf("[ figures  ] %s: detector fires in %.2f %% of %zu frames\n", c.what,
                    100.0 * share, run.speech.size());
        EXPECT_LT(share, 0.01) << c.what;
    }
}

// Levels (dB of the AGC's scale, 0 dB = a full-scale sine) of the output
// frames whose spectrum the detector marked as speech, from the given frame
// on, sorted. The output is one frame behind the flag of its spectrum.
std::vector<double> speechFrameLevels(const NearEndRun& run, const std::vector<float>& out,
                                      size_t fromFrame) {
    std::vector<double> levels;
    for (size_t f = fromFrame; f + 1 < run.speech.size(); ++f) {
        if (!run.speech[f]) continue;
        const double r = echoroom::rms(out, (f + 1) * kFrame, (f + 2) * kFrame);
        levels.push_back(20.0 * std::log10(std::max(r, 1e-3) / echoroom::kFullScaleRms));
    }
    std::sort(levels.begin(), levels.end());
    return levels;
}

double powerMeanDb(const std::vector<double>& levels) {
    double sum = 0.0;
    for (double l : levels) sum += std::pow(10.0, l / 10.0);
    return levels.empty() ? -200.0 : 10.0 * std::log10(sum / static_cast<double>(levels.size()));
}

// The AGC brings the frame power of loud speech (its peak tracker and limiter
// act on single frames at once, its speech gain on the mean with a time
// constant of 10 speech frames) to the reference: the 90th percentile of the
// speech frames' levels is what it regulates. The mean of all speech frames
// lies lower by the speech's own peak-to-mean ratio; it is reported. For
// speech at -30 dB the peak law (output (7/6) T s / (s + T/6) for a peak s,
// held over the louder neighbouring frames) stays about 3 dB short of the
// reference: it is checked to raise the speech and its figure reported. Noise
// reduction is off so that the post filter passes the speech at gain 1 and
// the level is the AGC's alone (with it on, the bins between harmonics lose
// up to 12 dB and the speech about 2.5 dB).
TEST(ChainSpeech, AgcBringsSpeechToTheReferenceLevel) {
    const std::vector<float>& speech = spoken(0);
    ASSERT_FALSE(speech.empty());
    const float reference = TxAGC().GetRefLevel_dB();
    struct Case {
        double level;
        bool nearReference;  // inside the range where the peak law reaches the reference
    };
    for (const Case& c : {Case{-30.0, false}, Case{-25.0, true}, Case{-20.0, true},
                          Case{-10.0, true}, Case{-5.0, true}}) {
        const double level = c.level;
        std::vector<float> near = speech;
        echoroom::scaleToDbfs(near, level);
        near = withFloor(echoroom::loopTo(near, near.size() + 2 * kSecond), -75.0, 4);
        const NearEndRun run = runNearEnd(near, false);
        std::vector<float> delayed(near.size() + kFrame, 0.0f);
        std::copy(near.begin(), near.end(), delayed.begin() + kFrame);
        const std::vector<double> in = speechFrameLevels(run, delayed, 50),
                                  out = speechFrameLevels(run, run.out, 50);
        ASSERT_GT(out.size(), 50u);
        const double in90 = in[in.size() * 9 / 10], out90 = out[out.size() * 9 / 10];
        std::printf(
            "[ figures  ] speech at %.0f dB: speech frames' 90th percentile in %.1f dB -> out %.1f "
            "dB, mean in %.1f dB -> "
            "out %.1f dB (reference %.0f dB)\n",
            level, in90, out90, powerMeanDb(in), powerMeanDb(out), reference);
        if (c.nearReference) {
            EXPECT_NEAR(out90, reference, 3.0) << level;
        } else {
            EXPECT_GT(out90, in90) << level;  // quiet speech is raised towards the reference
        }
    }
}

TEST(ChainSpeech, AgcDoesNotRaiseNoiseAlone) {
    for (double level : {-60.0, -50.0, -30.0}) {
        const std::vector<float> noise = pinkNoise(3 * kSecond, level, 31);
        const NearEndRun run = runNearEnd(noise, false);
        const float most = *std::max_element(run.agcGain.begin(), run.agcGain.end());
        const double in =
            20.0 * std::log10(echoroom::rms(noise, kSecond) / echoroom::kFullScaleRms);
        const double out =
            20.0 * std::log10(echoroom::rms(run.out, kSecond) / echoroom::kFullScaleRms);
        std::printf(
            "[ figures  ] noise alone at %.0f dB: output %.1f dB, largest AGC gain %.2f dB\n", in,
            out, 20.0 * std::log10(most));
        EXPECT_LE(most, 1.0f) << level;
        EXPECT_LE(out, std::max(in, -40.0) + 0.5) << level;
    }
}

}  // namespace
