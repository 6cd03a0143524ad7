/*
 * Measures the filter bank against figures worked out from its prototype and filter coefficients.
 * bankGain predicts from the prototype alone what analysis followed by synthesis does to a sample,
 * and the noise test holds the running classes to that prediction. Signals go through frame by
 * frame, with a separate object for each path because the filters carry history between frames.
 * Where both halves are used, the analysis object is built first, since the synthesis constructor
 * asserts when no analysis has existed in the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "echocanceller/filterbank/PPF_Bank.h"
#include "echocanceller/filterbank/PPF_Prototype.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr int kFrame = kPPF_FrameSize;
const float* h = kPPF_PrototypeNatural;

// Gain of analysis then synthesis (slots unchanged, no time-domain filters)
// from input position i to output delay d = 960 + 1920 k.
double bankGain(int i, int d) {
    double g = 0.0;
    for (int u = 0; u < 6; ++u) {
        // For i = 0 and d = 960, u = 0 gives t = 4800 and n = 960, u = 1 gives t = 3840 and n = 0,
        // and later u make n negative, so two products remain. With 960-sample frames t reaches
        // 4800 + 959 = 5759, so the mirrored index needs a prototype of at least 5760 taps.
        const int t = i + kFrame * (5 - u);
        const int n = t + d - 4800;
        if (n >= 0 && n < kPPF_PrototypeLength)
            g += static_cast<double>(h[n]) * h[kPPF_PrototypeLength - 1 - t];
    }
    return g;
}

// Correlates x with a complex tone, starting at sample from to skip the settling. A sine of
// amplitude A averages to A/2, hence the factor 2: amplitude 1000 reads 60 dB. This holds when the
// span covers whole periods, as 24000 samples do at 50 Hz (25 periods).
double toneDb(const std::vector<float>& x, double freq, size_t from) {
    std::complex<double> acc = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        acc += static_cast<double>(x[n]) * std::polar(1.0, -2.0 * M_PI * freq * n / 48000.0);
    return 20.0 * std::log10(2.0 * std::abs(acc) / static_cast<double>(x.size() - from));
}

TEST(FilterBankPrototype, KeepsTheRequiredProperties) {
    double sum = 0.0;
    int peak = 0;
    for (int n = 0; n < kPPF_PrototypeLength; ++n) {
        sum += h[n];
        if (h[n] > h[peak]) peak = n;
    }
    EXPECT_NEAR(sum, 1183.196, 0.01);
    EXPECT_NEAR(peak, 1459, 10);
    // Dividing by the tap sum puts 0 Hz at 0 dB, so the limits below are relative to the DC gain.
    auto response = [&](double f) {
        std::complex<double> acc = 0.0;
        for (int n = 0; n < kPPF_PrototypeLength; ++n)
            acc += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * M_PI * f * n / 48000.0);
        return 20.0 * std::log10(std::abs(acc) / sum);
    };
    EXPECT_LE(response(25.0), -27.0);
    for (double f = 25.0; f <= 2000.0; f += 2.5) EXPECT_LE(response(f), -27.0) << f;
    for (double f = 42.5; f <= 2000.0; f += 2.5) EXPECT_LE(response(f), -39.0) << f;
    EXPECT_GT(response(10.0), 0.0);  // the pass band's hump
}

TEST(FilterBankPrototype, AnalysisThenSynthesisReturnsTheInputOneFrameLater) {
    double lowest = 1e9, highest = 0.0, worstOther = 0.0;
    for (int i = 0; i < kFrame; ++i) {
        const double main = bankGain(i, 960);
        lowest = std::min(lowest, main);
        highest = std::max(highest, main);
        // These delays are 960 + 1920 k for k = 1 to 4. Each leftover is taken relative to the
        // main gain at the same i, and -25 dB allows a ratio of about 0.056.
        for (const int d : {2880, 4800, 6720, 8640})
            worstOther = std::max(worstOther, std::abs(bankGain(i, d)) / main);
    }
    EXPECT_GT(lowest, 0.7);
    EXPECT_LT(highest, 0.85);
    EXPECT_LT(20.0 * std::log10(worstOther), -25.0);
    std::printf(
        "[ figures  ] gain at i=0 %.4f, i=480 %.4f, i=959 %.4f; other components at most %.2f dB\n",
        bankGain(0, 960), bankGain(480, 960), bankGain(959, 960), 20.0 * std::log10(worstOther));
}

TEST(FilterBank, NoiseComesBackOneFrameLaterThroughBothFilters) {
    C_PPF_Analysis analysis;
    C_PPF_Synthesis synthesis;
    C_PPF_Analysis inputOnly;
    C_PPF_Synthesis outputOnly;
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    const int frames = 30;
    std::vector<float> x(static_cast<size_t>(frames * kFrame)), y(x.size()), filtered(x.size()),
        reference(x.size(), 0.0f);
    for (float& v : x) v = noise(rng);
    std::vector<CplxF> spectrum(kFrame);
    for (int f = 0; f < frames; ++f) {
        analysis.Process(spectrum.data(), &x[f * kFrame]);
        synthesis.Process(&y[f * kFrame], spectrum.data());
        inputOnly.InputFilter(&filtered[f * kFrame], &x[f * kFrame]);
    }
    std::vector<float> delayed(x.size(), 0.0f);
    // The reference is the input-filtered noise moved by one frame and scaled by its position in
    // the frame; the first frame stays zero because nothing precedes it. The weaker components at
    // longer delays are not modelled, so they count as error.
    for (size_t n = kFrame; n < x.size(); ++n)
        delayed[n] =
            static_cast<float>(bankGain(static_cast<int>(n % kFrame), 960)) * filtered[n - kFrame];
    for (int f = 0; f < frames; ++f)
        outputOnly.OutputFilter(&reference[f * kFrame], &delayed[f * kFrame]);
    double err = 0.0, ref = 0.0;
    for (size_t n = 8 * kFrame; n < x.size(); ++n) {
        err += (y[n] - reference[n]) * (y[n] - reference[n]);
        ref += reference[n] * reference[n];
    }
    const double snr = 10.0 * std::log10(ref / err);
    EXPECT_GT(snr, 22.0);
    std::printf("[ figures  ] analysis+synthesis against the one-frame delayed input: %.1f dB\n",
                snr);
}

TEST(FilterBank, ASineAtABinCentreGivesTheExpectedLevel) {
    C_PPF_Analysis analysis;
    const double amplitude = 1000.0;
    std::vector<float> x(kFrame);
    std::vector<CplxF> spectrum(kFrame);
    for (int f = 0; f < 10; ++f) {
        for (int n = 0; n < kFrame; ++n)
            x[n] = static_cast<float>(amplitude *
                                      std::sin(2.0 * M_PI * 1000.0 * (f * kFrame + n) / 48000.0));
        analysis.Process(spectrum.data(), x.data());
    }
    // z is a one-sample delay at 1000 Hz, which makes pre about 0.142. A real sine puts half its
    // amplitude in the positive-frequency bin and the prototype multiplies by its tap sum, so want
    // is about 84.2 x amplitude. Bins lie 25 Hz apart, which puts 1000 Hz in bin 40.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * 1000.0 / 48000.0);
    const double pre = std::abs(0.993225 * (1.0 - z) * (1.0 - 0.9329 * z) / (1.0 - 0.98645 * z));
    const double want = amplitude / 2.0 * 1183.196 * pre;
    const double got = std::hypot(spectrum[40].re, spectrum[40].im);
    EXPECT_NEAR(got / want, 1.0, 2e-3);
    std::printf("[ figures  ] |X(1000 Hz)| = %.2f x A\n", got / amplitude);
}

TEST(FilterBank, PreFilterAndOutputFilterTogether) {
    for (const auto& [freq, wantDb] : {std::pair{1000.0, -0.14}, std::pair{50.0, -28.8}}) {
        C_PPF_Analysis in;
        C_PPF_Synthesis out;
        std::vector<float> x(48000), mid(48000), y(48000);
        for (int n = 0; n < 48000; ++n)
            x[n] = static_cast<float>(1000.0 * std::sin(2.0 * M_PI * freq * n / 48000.0));
        for (int f = 0; f < 50; ++f) {
            in.InputFilter(&mid[f * kFrame], &x[f * kFrame]);
            out.OutputFilter(&y[f * kFrame], &mid[f * kFrame]);
        }
        // The input tone reads 60 dB, so the difference is the gain of both filters. The output
        // filter makes up nearly all of the 17 dB or so that the input filter takes at 1000 Hz,
        // while 50 Hz stays attenuated.
        EXPECT_NEAR(toneDb(y, freq, 24000) - 60.0, wantDb, 0.2) << freq;
    }
}

TEST(FilterBank, SilenceStaysSilentAndDcIsRemoved) {
    C_PPF_Analysis analysis;
    C_PPF_Synthesis synthesis;
    std::vector<float> x(kFrame, 0.0f), y(kFrame);
    std::vector<CplxF> spectrum(kFrame);
    analysis.Process(spectrum.data(), x.data());
    for (const CplxF& c : spectrum) EXPECT_EQ(c.re + c.im, 0.0f);
    synthesis.Process(y.data(), spectrum.data());
    for (float v : y) EXPECT_EQ(v, 0.0f);
    std::fill(x.begin(), x.end(), 1000.0f);
    float previous = 1e30f;
    for (int f = 0; f < 40; ++f) {
        analysis.Process(spectrum.data(), x.data());
        // The first frames are skipped while the step from silence to 1000 fills the history.
        // After that the input filter's zero at 0 Hz lets bin 0 only decay; unfiltered it would
        // stay near 1000 x 1183.
        if (f >= 6) {
            EXPECT_LE(std::abs(spectrum[0].re), previous);
            previous = std::abs(spectrum[0].re);
        }
    }
    EXPECT_LT(previous, 1000.0f);
}

TEST(FilterBank, ResetKeepsTheGainAndClearsTheHistory) {
    C_PPF_Analysis analysis;
    analysis.Gain = 2.0f;
    std::vector<float> x(kFrame, 500.0f);
    std::vector<CplxF> spectrum(kFrame);
    analysis.Process(spectrum.data(), x.data());
    analysis.Reset();
    EXPECT_EQ(analysis.Gain, 2.0f);
    std::fill(x.begin(), x.end(), 0.0f);
    analysis.Process(spectrum.data(), x.data());
    for (const CplxF& c : spectrum) EXPECT_EQ(c.re + c.im, 0.0f);
}

// The threadsafe style starts the test program afresh for the child, so analysis objects built by
// other tests cannot satisfy the assertion. The callback writes to stderr because that is where
// EXPECT_EXIT looks for the text.
TEST(FilterBankDeathTest, SynthesisBeforeAnyAnalysisEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            SetMessageCallback([](const char* text) { std::fputs(text, stderr); });
            C_PPF_Synthesis synthesis;
        },
        ::testing::ExitedWithCode(255), "Assertion failed: ReorderFlag, function C_PPF_Synthesis");
}

}  // namespace
