/*
 * Checks the four-stage equaliser by its frequency response, its refusals and its printed texts.
 * The response tests design stages, feed one impulse through ProcessFrame, and evaluate the
 * collected output at single frequencies against reference tables or simple gains. The text tests
 * route the global message callback into a per-thread list through PeqCapture and compare the
 * joined text exactly. A fresh C_ParamEQ acts as flat, so stages that a test leaves alone do not
 * affect its result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "echocanceller/engine/ParamEQ.h"
#include "echocanceller/tests/support/ParamEQReference.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr int kFrame = 960;

// The callback lambda in PeqCapture captures nothing, so it reaches its storage through this
// function instead. Being thread_local, the list holds only messages sent on the calling thread.
std::vector<std::string>& peqTexts() {
    static thread_local std::vector<std::string> texts;
    return texts;
}

// Collects messages for as long as it lives and then puts the earlier callback back, also when an
// ASSERT leaves the test early. Two live objects on one thread would share a single list, and
// building the second would empty it.
class PeqCapture {
public:
    PeqCapture() {
        peqTexts().clear();
        previous_ = GetMessageCallback();
        SetMessageCallback([](const char* text) { peqTexts().push_back(text); });
    }
    ~PeqCapture() { SetMessageCallback(previous_); }
    std::string all() const {
        std::string joined;
        for (const std::string& t : peqTexts()) joined += t;
        return joined;
    }
    void clear() { peqTexts().clear(); }

private:
    RozerMessageCallback previous_;
};

// The impulse response of the running equaliser over frames frames.
std::vector<double> impulseResponse(C_ParamEQ& eq, int frames) {
    std::vector<double> h;
    std::vector<float> frame(kFrame, 0.0f);
    frame[0] = 1.0f;
    for (int f = 0; f < frames; ++f) {
        eq.ProcessFrame(frame.data());
        h.insert(h.end(), frame.begin(), frame.end());
        // ProcessFrame works in place, so the frame now holds output. It must be zeroed before the
        // next call, or the equaliser would be fed its own response.
        std::fill(frame.begin(), frame.end(), 0.0f);
    }
    return h;
}

double magnitudeDb(const std::vector<double>& h, double hz) {
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * hz / 48000.0;
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> z = 1.0;
    for (double v : h) {
        sum += v * z;
        z *= step;
    }
    // The floor of 1e-15 keeps log10 finite at an exact zero, which then reads -300 dB.
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-15));
}

TEST(ParamEQ, EveryStageTypeMatchesSciPyFreqzWithinATenthOfADecibel) {
    for (const peqref::Case& c : peqref::kCases) {
        C_ParamEQ eq;
        ASSERT_TRUE(eq.DesignStage(c.stage, c.type, c.f, c.Q, c.gain_dB));
        // 64 frames are 61440 samples, or 1.28 s, which gives narrow low-frequency stages time to
        // ring out before the sum is cut off.
        const std::vector<double> h = impulseResponse(eq, 64);
        for (int i = 0; i < peqref::kFrequencyCount; ++i) {
            const double reference = c.magnitude_dB[i];
            const double ours = magnitudeDb(h, peqref::kFrequencies[i]);
            SCOPED_TRACE("type " + std::to_string(c.type) + " f " + std::to_string(c.f) + " at " +
                         std::to_string(peqref::kFrequencies[i]) + " Hz");
            if (reference > -50.0) {
                EXPECT_NEAR(ours, reference, 0.1);
            } else {
                EXPECT_LT(ours,
                          -45.0);  // deep stop band and notch zeros: float rounding sets the floor
            }
        }
    }
}

TEST(ParamEQ, FourStagesInCascadeAddTheirResponses) {
    C_ParamEQ eq;
    for (int i = 0; i < 4; ++i) {
        // Takes table entries 1, 4, 7 and 10 and places them in stages 0 to 3, whatever stage the
        // entry itself names. Cascaded magnitudes multiply, so their decibel values add.
        const peqref::Case& c = peqref::kCases[i * 3 + 1];
        ASSERT_TRUE(eq.DesignStage(i, c.type, c.f, c.Q, c.gain_dB));
    }
    const std::vector<double> h = impulseResponse(eq, 64);
    for (int k = 0; k < peqref::kFrequencyCount; ++k) {
        double reference = 0.0;
        for (int i = 0; i < 4; ++i) reference += peqref::kCases[i * 3 + 1].magnitude_dB[k];
        if (reference > -50.0) {
            EXPECT_NEAR(magnitudeDb(h, peqref::kFrequencies[k]), reference, 0.1)
                << peqref::kFrequencies[k];
        }
    }
}

TEST(ParamEQ, DefaultHighShelfKeepsLowsAndLowersHighsByThreeDecibels) {
    C_ParamEQ eq;
    ASSERT_TRUE(eq.DesignStage(0, C_ParamEQ::kHighShelf, 1600.0f, 0.8f, -3.0f));
    const std::vector<double> h = impulseResponse(eq, 16);
    EXPECT_NEAR(magnitudeDb(h, 50.0), 0.0, 0.05);
    EXPECT_NEAR(magnitudeDb(h, 20000.0), -3.0, 0.05);
}

TEST(ParamEQ, LowPassGainIsALinearFactor) {
    C_ParamEQ eq;
    ASSERT_TRUE(eq.DesignStage(1, C_ParamEQ::kLowPass, 1000.0f, 0.707f, 6.0f));
    const std::vector<double> h = impulseResponse(eq, 16);
    // The sum of the impulse response is the gain at 0 Hz. For 6 dB it should be 10^(6/20), about
    // 1.995.
    double dc = 0.0;
    for (double v : h) dc += v;
    EXPECT_NEAR(dc, std::pow(10.0, 6.0 / 20.0), 1e-3);
}

// The warning is the exact text of the whole design call, empty when it should be silent. It is
// separate from accepted because an unknown type is accepted and still warns.
struct RefusalCase {
    int index;
    int type;
    float f, Q, gain;
    bool accepted;
    const char* warning;
};

TEST(ParamEQ, RefusedDesignsWarnAndKeepTheStage) {
    // The rows probe the limits: Q = 10 and gains of -40 and 20 dB are allowed, while f = 0, f =
    // 24000 (half the sample rate) and Q = 0 are not. Valid stage indices are 0 to 3.
    const RefusalCase cases[] = {
        {0, 5, 24000.0f, 1.0f, 0.0f, false, "WARNING: f out of range\n"},
        {0, 5, 0.0f, 1.0f, 0.0f, false, "WARNING: f out of range\n"},
        {0, 5, 1000.0f, 10.0f, 0.0f, true, ""},
        {0, 5, 1000.0f, 10.5f, 0.0f, false, "WARNING: It must be 0.0 < Q <= 10.0\n"},
        {0, 5, 1000.0f, 0.0f, 0.0f, false, "WARNING: It must be 0.0 < Q <= 10.0\n"},
        {0, 5, 1000.0f, 1.0f, -40.0f, true, ""},
        {0, 5, 1000.0f, 1.0f, 20.0f, true, ""},
        {0, 5, 1000.0f, 1.0f, -40.5f, false, "WARNING: It must be -40.0 <= Gain_dB <= 20.0\n"},
        {4, 5, 1000.0f, 1.0f, 0.0f, false, "WARNING: Biquad index out of range\n"},
        {-1, 5, 1000.0f, 1.0f, 0.0f, false, "WARNING: Biquad index out of range\n"},
        {0, 9, 1000.0f, 1.0f, 3.0f, true,
         "WARNING: Unknow Parametric EQ stage: flat filter is used\n"},
    };
    for (const RefusalCase& c : cases) {
        C_ParamEQ eq;
        ASSERT_TRUE(eq.DesignStage(0, C_ParamEQ::kPeaking, 700.0f, 2.0f, 4.0f));
        std::vector<float> frame(kFrame, 100.0f);
        eq.ProcessFrame(frame.data());  // some state to keep
        // This has to be a copy taken before the design under test, since the reference read
        // afterwards shows the live stage. The filter states w1 and w2 are compared too, so a
        // refused call must not disturb running audio.
        const C_ParamEQ::Stage before = eq.GetStage(0);
        PeqCapture capture;
        EXPECT_EQ(eq.DesignStage(c.index, c.type, c.f, c.Q, c.gain), c.accepted)
            << c.f << " " << c.Q << " " << c.gain;
        EXPECT_EQ(capture.all(), c.warning);
        if (!c.accepted) {
            const C_ParamEQ::Stage& after = eq.GetStage(0);
            EXPECT_EQ(after.type, before.type);
            EXPECT_EQ(after.g0, before.g0);
            EXPECT_EQ(after.c3, before.c3);
            EXPECT_EQ(after.w1, before.w1);
            EXPECT_EQ(after.w2, before.w2);
        }
    }
}

TEST(ParamEQ, StageTextsAndFlatStages) {
    C_ParamEQ eq;
    PeqCapture capture;
    eq.PrintStage(2);
    EXPECT_EQ(capture.all(), "PEQ Stage 2: Flat EQ unit gain \n");
    capture.clear();
    ASSERT_TRUE(eq.DesignStage(2, 9, 1000.0f, 1.0f, 3.0f));
    // Drops the unknown-type warning so that the next comparison sees only the PrintStage text.
    // The stage prints as flat, yet it still stores the requested Q.
    capture.clear();
    eq.PrintStage(2);
    EXPECT_EQ(capture.all(), "PEQ Stage 2: Flat EQ unit gain \n");
    EXPECT_EQ(eq.GetStage(2).Q, 1.0f);
    capture.clear();
    ASSERT_TRUE(eq.DesignStage(0, C_ParamEQ::kHighShelf, 1600.0f, 0.8f, -3.0f));
    ASSERT_TRUE(eq.DesignStage(1, C_ParamEQ::kNotch, 50.0f, 10.0f, 0.0f));
    eq.PrintStage(0);
    eq.PrintStage(1);
    eq.PrintStage(7);
    EXPECT_EQ(capture.all(),
              "PEQ Stage 0: High shelf filter   : f = 1600 Hz, Q = 0.8, Gain = -3.0 dB \n"
              "PEQ Stage 1: Notch filter        : f =   50 Hz, Q = 10.0, Gain = 0.0 dB \n"
              "WARNING: Biquad index out of range\n");
    // A flat equaliser passes samples unchanged, and ClearStates keeps the coefficients.
    C_ParamEQ flat;
    std::vector<float> frame(kFrame);
    // A ramp from -200 to 196 that repeats every 37 samples. The comparison is exact, so a flat
    // stage may not even introduce rounding.
    for (int n = 0; n < kFrame; ++n) frame[n] = static_cast<float>(n % 37) * 11.0f - 200.0f;
    const std::vector<float> original = frame;
    flat.ProcessFrame(frame.data());
    EXPECT_EQ(frame, original);
    eq.ClearStates();
    EXPECT_EQ(eq.GetStage(0).type, C_ParamEQ::kHighShelf);
    EXPECT_EQ(eq.GetStage(0).w1, 0.0f);
}

}  // namespace
