/*
 * Checks the test-signal generator by requesting one 20 ms frame at a time and measuring what
 * comes back. A small wrapper creates the generator at 48 kHz and hands out frames, a test selects
 * a signal through one of the Set calls, and the helpers reduce a frame to silence, peak or
 * strongest frequency. Phase, cadence and sweep position carry over from frame to frame, so the
 * number and order of frame() calls is part of the expectations. Levels are in dB relative to an
 * amplitude of 32768.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "echocanceller/generator/SignalGenerator.h"

namespace {

constexpr int kFrame = 960;

struct Gen {
    Gen() { g.Create(48000, kFrame); }
    std::vector<float> frame() {
        // The non-zero fill means an OFF frame passes silent() only if Generate writes zeros to
        // the whole buffer; a sample left alone would still read 123.
        std::vector<float> y(kFrame, 123.0f);  // overwritten
        g.Generate(y.data());
        return y;
    }
    SignalGenerator g;
};

bool silent(const std::vector<float>& y) {
    for (float v : y)
        if (v != 0.0f) return false;
    return true;
}

// The largest sample can miss the crest of a wave. At 1000 Hz there are 48 samples per cycle and
// the twelfth step is exactly a quarter cycle, so the level test can compare this with the full
// amplitude.
double peak(const std::vector<float>& y) {
    double p = 0.0;
    for (float v : y) p = std::max(p, static_cast<double>(std::abs(v)));
    return p;
}

// The frequency (Hz) of the strongest DFT bin of a frame, at 1 Hz resolution near a guess.
double dominantHz(const std::vector<float>& y, double from, double to, double step) {
    double best = from, bestPower = -1.0;
    // The transform is summed directly at each candidate, so f need not be a multiple of 48000 /
    // 960 = 50 Hz. The result is a point of the grid set by step, and a tie keeps the lower one.
    for (double f = from; f <= to; f += step) {
        std::complex<double> sum = 0.0;
        for (size_t n = 0; n < y.size(); ++n)
            sum += static_cast<double>(y[n]) *
                   std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n) / 48000.0);
        if (std::norm(sum) > bestPower) {
            bestPower = std::norm(sum);
            best = f;
        }
    }
    return best;
}

TEST(SignalGenerator, CadenceOnAndOffInWholeFrames) {
    struct Case {
        float on, off;
        std::vector<bool> pattern;  // frames with signal, repeating
    };
    const Case cases[] = {
        {100.0f,
         200.0f,
         {true, true, true, true, true, false, false, false, false, false, false, false, false,
          false, false}},
        {5.0f, 20.0f, {true, false}},         // 5 ms rounds to 0 frames, held at 1
        {30.0f, 20.0f, {true, true, false}},  // 30 ms gives 2 frames
        {100.0f, 0.0f, {true}},               // OFF 0: never stops
    };
    for (const Case& c : cases) {
        Gen gen;
        gen.g.SetTone(-6.0f, 1000.0f, c.on, c.off);
        // 45 frames run the longest pattern, 5 on and 10 off, three times, so the return from OFF
        // to ON is covered too.
        for (int f = 0; f < 45; ++f) {
            const bool on = c.pattern[static_cast<size_t>(f) % c.pattern.size()];
            EXPECT_EQ(!silent(gen.frame()), on)
                << "on " << c.on << " off " << c.off << " frame " << f;
        }
    }
}

TEST(SignalGenerator, LevelsAndClamps) {
    Gen gen;
    gen.g.SetTone(0.0f, 1000.0f, 100.0f, 0.0f);
    EXPECT_NEAR(peak(gen.frame()), 32768.0, 1.0);
    gen.g.SetTone(6.0f, 1000.0f, 100.0f, 0.0f);  // +6 dB held at 0 dB
    EXPECT_NEAR(peak(gen.frame()), 32768.0, 1.0);
    gen.g.SetTone(-200.0f, 1000.0f, 100.0f, 0.0f);  // held at -120 dB
    EXPECT_NEAR(peak(gen.frame()), 32768.0 * 1e-6, 1e-4);
    // The frames before this one hold 20 whole cycles each, so the carried phase enters at a zero
    // crossing. The amplitude is about 3277, far above the limit of 1.
    gen.g.SetTone(-20.0f, 30000.0f, 100.0f, 0.0f);  // held at 24000 Hz: alternating samples
    const std::vector<float> y = gen.frame();
    EXPECT_LT(std::abs(y[10]), 1.0f);  // sin(k * pi) is zero at every sample
}

TEST(SignalGenerator, ToneFrequencyAndContinuousPhase) {
    Gen gen;
    gen.g.SetTone(-6.0f, 1000.0f, 100.0f, 0.0f);
    std::vector<float> a = gen.frame();
    EXPECT_NEAR(dominantHz(a, 900, 1100, 5), 1000.0, 5.0);
    // A second SetTone keeps the phase: no jump across the frame edge.
    gen.g.SetTone(-6.0f, 1000.0f, 100.0f, 0.0f);
    std::vector<float> b = gen.frame();
    const double amplitude = 32768.0 * std::pow(10.0, -6.0 / 20.0);
    // The first sample of a signal is already one step in, so b[0] is step 961: 20 full cycles
    // plus 7.5 degrees, about 2144.
    const double expected = amplitude * std::sin(961.0 * 2.0 * M_PI * 1000.0 / 48000.0);
    EXPECT_NEAR(b[0], expected, 2.0);
}

TEST(SignalGenerator, WhiteNoiseRestartsFromZeroStateWhenSelectedAgain) {
    Gen gen;
    gen.g.SetWhite(0.0f, 100.0f, 0.0f);
    const std::vector<float> first = gen.frame();
    // The congruential sequence: s = s * 31321 + 15467 (mod 2^16), signed.
    int16_t s = 0;
    for (int n = 0; n < 5; ++n) {
        // The arithmetic is unsigned so that the wrap is well defined; the product stays below
        // 2^32. From 0 the first value is 15467, which scales to about 18962.
        s = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(s) * 31321u + 15467u));
        EXPECT_FLOAT_EQ(first[static_cast<size_t>(n)], static_cast<float>(s) * 1.226f);
    }
    gen.g.SetTone(0.0f, 1000.0f, 100.0f, 0.0f);
    gen.frame();
    gen.g.SetWhite(0.0f, 100.0f, 0.0f);
    EXPECT_EQ(gen.frame(), first);
    // The RMS is about a full-scale sine's (23170).
    double sum = 0.0;
    for (float v : first) sum += static_cast<double>(v) * v;
    // Uniform 16-bit values have an RMS of 32768 / sqrt(3), about 18919; times 1.226 that is about
    // 23194.
    EXPECT_NEAR(std::sqrt(sum / kFrame), 23170.0, 2500.0);
}

TEST(SignalGenerator, PinkNoiseFallsTowardsHighFrequencies) {
    Gen gen;
    gen.g.SetPink(-10.0f, 100.0f, 0.0f);
    std::vector<float> y;
    for (int f = 0; f < 50; ++f) {
        const std::vector<float> x = gen.frame();
        y.insert(y.end(), x.begin(), x.end());
    }
    // Octave band powers from a first difference trick: power of the signal vs its difference.
    auto bandPower = [&](double lo, double hi) {
        double total = 0.0;
        // Blocks of 4800 samples put the bins exactly 10 Hz apart, matching the step of f. The
        // number of blocks is not divided out, as it cancels in the ratio of the two bands.
        for (size_t at = 0; at + 4800 <= y.size(); at += 4800) {
            for (double f = lo; f < hi; f += 10.0) {
                std::complex<double> sum = 0.0;
                for (size_t n = 0; n < 4800; ++n)
                    sum += static_cast<double>(y[at + n]) *
                           std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n) / 48000.0);
                total += std::norm(sum);
            }
        }
        return total / ((hi - lo) / 10.0);
    };
    const double low = bandPower(200.0, 400.0), high = bandPower(3200.0, 3400.0);
    // About -3 dB per octave: 3.5 octaves apart, about 10.4 dB.
    EXPECT_NEAR(10.0 * std::log10(low / high), 10.4, 3.0);
}

TEST(SignalGenerator, SweepsAndTheSweepThatCannotStart) {
    Gen lin;
    lin.g.SetSweep(false, -10.0f, 100.0f, 8000.0f, 5.0f, 100.0f, 0.0f);
    const std::vector<float> first = lin.frame();
    for (int f = 0; f < 124; ++f) lin.frame();  // 2.5 s later
    // This frame covers 2.50 to 2.52 s. The sweep moves 1580 Hz per second, about 32 Hz within the
    // frame, hence the wide tolerance.
    const std::vector<float> middle = lin.frame();
    EXPECT_NEAR(dominantHz(first, 50, 300, 10), 100.0, 30.0);
    EXPECT_NEAR(dominantHz(middle, 3800, 4300, 10), 4050.0, 60.0);  // linear: half way
    Gen log;
    log.g.SetSweep(true, -10.0f, 100.0f, 8000.0f, 5.0f, 100.0f, 0.0f);
    for (int f = 0; f < 125; ++f) log.frame();
    // Logarithmic: half way in time is the geometric mean, about 894 Hz.
    EXPECT_NEAR(dominantHz(log.frame(), 700, 1100, 10), 894.0, 40.0);
    Gen backwards;
    backwards.g.SetSweep(false, -10.0f, 1000.0f, 500.0f, 5.0f, 100.0f, 0.0f);
    // An end below the start leaves a steady tone at the start frequency. Sweeping down would have
    // reached about 980 Hz after these 10 frames, outside the tolerance of 5 Hz.
    for (int f = 0; f < 10; ++f) backwards.frame();
    EXPECT_NEAR(dominantHz(backwards.frame(), 900, 1100, 5), 1000.0, 5.0);
}

TEST(SignalGenerator, PulsesAlternateEveryPeriod) {
    Gen gen;
    gen.g.SetPulse(-6.0206f, 500.0f);  // 25 frames
    const float amplitude = 32768.0f * 0.5f;
    // Frames count from 1 because the first pulse comes after a full period: positive in frames 25
    // and 75, negative in 50 and 100, and one sample long.
    for (int f = 1; f <= 100; ++f) {
        const std::vector<float> y = gen.frame();
        float expected = 0.0f;
        if (f % 50 == 25) expected = amplitude;
        if (f % 50 == 0) expected = -amplitude;
        EXPECT_NEAR(y[0], expected, 1.0f) << f;
        for (int n = 1; n < kFrame; ++n) ASSERT_EQ(y[static_cast<size_t>(n)], 0.0f);
    }
}

TEST(SignalGenerator, DualToneAndReset) {
    Gen gen;
    gen.g.SetDualTone(-6.0206f, -6.0206f, 500.0f, 2000.0f, 100.0f, 0.0f);
    const std::vector<float> y = gen.frame();
    EXPECT_NEAR(dominantHz(y, 400, 600, 10), 500.0, 10.0);
    EXPECT_NEAR(dominantHz(y, 1900, 2100, 10), 2000.0, 10.0);
    // Each tone has half of full scale, so their sum cannot exceed 32768.
    EXPECT_LE(peak(y), 32768.0 + 1.0);
    // Reset drops the signal but keeps the sample rate and frame size, so Generate may be called
    // again without another Create.
    gen.g.Reset();
    EXPECT_TRUE(silent(gen.frame()));
    EXPECT_TRUE(gen.g.GetCadence());
    EXPECT_EQ(gen.g.GetSampleFreq(), 48000);
    EXPECT_EQ(gen.g.GetFrameSize(), kFrame);
}

TEST(SignalGeneratorDeathTest, OperationsWithoutAGeneratorAreProgrammingErrors) {
    EXPECT_EXIT(
        {
            SignalGenerator g;
            std::vector<float> y(kFrame);
            g.Generate(y.data());
        },
        ::testing::ExitedWithCode(255), "");
}

}  // namespace
