#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/math/ToneFit.h"

namespace {

constexpr int kRate = 8000;
constexpr double kHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;

// A 1 kHz tone whose phase jumps by a quarter turn every jumpSamples, as a
// jitter buffer's stretching shifts it, with a square wave of noiseAmplitude
// at 170 Hz beside it.
std::vector<int16_t> tone(size_t count, size_t jumpSamples, double noiseAmplitude) {
    std::vector<int16_t> x(count);
    for (size_t i = 0; i < count; ++i) {
        const double phase = static_cast<double>(i / jumpSamples) * kPi / 2;
        const double noise = (i / 24) % 2 ? noiseAmplitude : -noiseAmplitude;
        x[i] = static_cast<int16_t>(
            std::lround(8000.0 * std::sin(2 * kPi * kHz * i / kRate + phase) + noise));
    }
    return x;
}

TEST(ToneFit, TheFitExplainsTheToneAndLeavesTheRest) {
    // A tone of amplitude 8000 beside a square wave of 80: 40 dB apart by
    // power, less what of the square wave's harmonics the fit takes.
    const std::vector<int16_t> x = tone(8000, 8000, 80.0);
    double signal = 0, noise = 0;
    ASSERT_TRUE(fitTone(x.data(), x.size(), kHz, kRate, &signal, &noise));
    EXPECT_NEAR(powerRatioDb(signal, noise), 37.0, 1.5);
    // Less than one period cannot be fitted.
    EXPECT_FALSE(fitTone(x.data(), 7, kHz, kRate, &signal, &noise));
    EXPECT_EQ(signal, 0.0);
}

TEST(ToneFit, WindowsFollowAToneWhosePhaseJumps) {
    const std::vector<int16_t> x = tone(8000, 800, 0.0);
    double signal = 0, noise = 0;
    ASSERT_TRUE(fitTone(x.data(), x.size(), kHz, kRate, &signal, &noise));
    // One fit over the jumps reads them as noise; windows that start at each
    // jump do not, a last short window included.
    EXPECT_LT(powerRatioDb(signal, noise), 10.0);
    EXPECT_GT(toneSnrDbWindowed(x.data(), x.size(), kHz, kRate, 800), 60.0);
    EXPECT_GT(toneSnrDbWindowed(x.data(), x.size() - 300, kHz, kRate, 800), 60.0);
    EXPECT_EQ(toneSnrDbWindowed(x.data(), 0, kHz, kRate, 800), -100.0);
    EXPECT_EQ(toneSnrDbWindowed(x.data(), x.size(), kHz, kRate, 0), -100.0);
}

TEST(ToneFit, ASteadyToneIsFoundAfterWhatCameBefore) {
    // 150 ms of a fading 425 Hz ringing, then the 1 kHz tone.
    constexpr size_t kBefore = 1200;
    std::vector<int16_t> x = tone(8000, 8000, 0.0);
    for (size_t i = 0; i < kBefore; ++i) {
        const double fade = 1.0 - static_cast<double>(i) / kBefore;
        x[i] = static_cast<int16_t>(
            std::lround(12000.0 * fade * std::sin(2 * kPi * 425.0 * i / kRate)));
    }
    const size_t window = 800;  // 100 ms
    // The window that holds the change is not steady; the next one is.
    EXPECT_EQ(steadyToneStart(x.data(), x.size(), kHz, kRate, window, 30.0, 4000), 1600u);
    // A tone from the start is steady at once.
    const std::vector<int16_t> clean = tone(8000, 8000, 0.0);
    EXPECT_EQ(steadyToneStart(clean.data(), clean.size(), kHz, kRate, window, 30.0, 4000), 0u);
    // Never steady (every 10 ms a quarter-turn jump): measured from the limit.
    const std::vector<int16_t> jumpy = tone(8000, 80, 0.0);
    EXPECT_EQ(steadyToneStart(jumpy.data(), jumpy.size(), kHz, kRate, window, 30.0, 4000), 4000u);
    EXPECT_EQ(steadyToneStart(jumpy.data(), 1000, kHz, kRate, window, 30.0, 4000), 1000u);
    EXPECT_EQ(steadyToneStart(clean.data(), clean.size(), kHz, kRate, 0, 30.0, 4000), 4000u);
}

}  // namespace
