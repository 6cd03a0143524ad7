// The receive (speaker) side measured: the high-pass modes' corner and stop
// band from their impulse responses, the look-ahead limiter on full-scale
// speech and square waves with the volume raised, and the receive loss
// following its law as volume and echo coupling change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "echocanceller/canceller/RxLimiter.h"
#include "echocanceller/tests/support/ChainHarness.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kFrame = 960;
constexpr size_t kSecond = 48000;

// Magnitude response (dB, 65536-point grid) of a mode from its impulse
// response: a small impulse leaves the limiter, loss and volume at 1, so the
// output is the high-pass's response 192 samples late.
std::vector<double> highPassResponseDb(int mode) {
    RxLimiter rx;
    rx.SetHighPassMode(mode);
    const int frames = 40;
    std::vector<float> in(static_cast<size_t>(frames) * kFrame, 0.0f), out(in.size());
    in[0] = 1000.0f;
    for (int f = 0; f < frames; ++f) rx.Process(&in[f * kFrame], &out[f * kFrame], false);
    std::vector<std::complex<double>> a(65536);
    for (size_t n = RxLimiter::kLookAhead; n < out.size() && n - RxLimiter::kLookAhead < a.size();
         ++n)
        a[n - RxLimiter::kLookAhead] = out[n] / 1000.0;
    complexFft(a, false);
    std::vector<double> db(a.size() / 2);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10(std::max(std::abs(a[k]), 1e-12));
    return db;
}

double binHz(size_t k) {
    return static_cast<double>(k) * 48000.0 / 65536.0;
}

TEST(ReceiveChain, HighPassCornersAndStopBand) {
    struct Case {
        int mode;
        double corner;  // the -3 dB point of the coefficient table
    };
    for (const Case& c : {Case{1, 68.0}, Case{2, 93.0}, Case{3, 187.0}, Case{4, 280.0}}) {
        const std::vector<double> db = highPassResponseDb(c.mode);
        const double ref = db[static_cast<size_t>(1000.0 / binHz(1))];
        size_t k = 1;
        while (k < db.size() && db[k] - ref < -3.0) ++k;
        // Linear interpolation between the last bin below -3 dB and the first above.
        const double f0 = binHz(k - 1), f1 = binHz(k), d0 = db[k - 1] - ref, d1 = db[k] - ref;
        const double corner = f0 + (f1 - f0) * (-3.0 - d0) / (d1 - d0);
        // Stop band: the loudest response below a third of the corner.
        double stop = -300.0;
        for (size_t j = 1; binHz(j) < c.corner / 3.0; ++j) stop = std::max(stop, db[j] - ref);
        double ripple = 0.0;  // pass band from twice the corner to 20 kHz
        for (size_t j = static_cast<size_t>(2.0 * c.corner / binHz(1)); binHz(j) < 20000.0; ++j)
            ripple = std::max(ripple, std::abs(db[j] - ref));
        std::printf(
            "[ figures  ] high-pass mode %d (named %.0f Hz): -3 dB at %.1f Hz, stop band below "
            "%.0f Hz at most %.1f dB, "
            "pass band within %.2f dB\n",
            c.mode,
            RxLimiter().GetHighPassCutoff() * 0 + (c.mode == 1   ? 80.0
                                                   : c.mode == 2 ? 100.0
                                                   : c.mode == 3 ? 200.0
                                                                 : 300.0),
            corner, c.corner / 3.0, stop, ripple);
        EXPECT_NEAR(corner, c.corner, 0.05 * c.corner) << c.mode;
        EXPECT_LE(stop, -35.0) << c.mode;
        EXPECT_LE(ripple, 0.6) << c.mode;
    }
}

struct LimitedRun {
    float peak = 0.0f;         // largest |sample| after the first 0.5 s
    float settledPeak = 0.0f;  // largest |sample| of the last second
    bool inRange = true;
};

LimitedRun limit(const std::vector<float>& x, float volumeDb) {
    RxLimiter rx;
    rx.SetVolume_dB(volumeDb);
    std::vector<float> out(x.size(), 0.0f);
    for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
        rx.SetRxLoss(0.0f);
        rx.Process(&x[at], &out[at], false);
        rx.ApplyVolumeRamp(&out[at]);
    }
    LimitedRun run;
    for (size_t n = 0; n < out.size(); ++n) {
        const float v = out[n];
        if (!(v >= -32768.0f && v <= 32767.0f)) run.inRange = false;
        if (n >= kSecond / 2) run.peak = std::max(run.peak, std::fabs(v));
        if (n + kSecond >= out.size()) run.settledPeak = std::max(run.settledPeak, std::fabs(v));
    }
    return run;
}

TEST(ReceiveChain, LimiterKeepsPeaksAtMinusTwoDecibelsFullScale) {
    ScratchFolder folder;
    std::vector<float> speech = echoroom::speech(
        folder, "Hello, this is the far end speaking loudly into a hot microphone.", "en-us",
        -10.0);
    ASSERT_FALSE(speech.empty()) << "espeak-ng did not speak";
    float most = 0.0f;
    for (float v : speech) most = std::max(most, std::fabs(v));
    for (float& v : speech) v = std::clamp(v * 32767.0f / most, -32768.0f, 32767.0f);  // full scale
    std::vector<float> square(4 * kSecond);
    for (size_t n = 0; n < square.size(); ++n)
        square[n] = (n / 48) % 2 ? 32767.0f : -32768.0f;  // 500 Hz
    const float threshold = 26028.547f;
    struct Case {
        const char* what;
        const std::vector<float>* signal;
        float volume;
    };
    for (const Case& c :
         {Case{"speech, 0 dB", &speech, 0.0f}, Case{"speech, +6 dB", &speech, 6.0f},
          Case{"square, 0 dB", &square, 0.0f}, Case{"square, +6 dB", &square, 6.0f}}) {
        const LimitedRun run = limit(*c.signal, c.volume);
        std::printf("[ figures  ] %s: peak after 0.5 s %.0f (%.2f dBFS), settled peak %.0f\n",
                    c.what, run.peak, 20.0 * std::log10(run.peak / 32768.0), run.settledPeak);
        EXPECT_TRUE(run.inRange) << c.what;
        // The gain moves with a time constant of 96 samples inside a look-ahead
        // of 192, so a sudden loud onset may pass up to a few tenths of a dB.
        EXPECT_LE(run.peak, threshold * 1.03f) << c.what;
        if (c.signal == &square) {
            EXPECT_NEAR(run.settledPeak, threshold, 0.005f * threshold) << c.what;
        }
    }
}

TEST(ReceiveChain, LossFollowsItsLaw) {
    struct Case {
        float volume, margin, erl, erle, agc;
        float loss;  // dB after the clamp to -40..0
    };
    const Case cases[] = {
        {0, 0, -10, -20, 0, 0},    // well below the margin: no loss
        {6, 0, 0, 0, 6, -12},      // volume and AGC gain both count
        {-10, -9, 5, -3, -3, -1},  // a negative AGC gain does not lower the loss
        {20, 0, 10, 0, 12, -40},   // clamped at -40 dB
    };
    for (const Case& c : cases) {
        RxLimiter rx;
        rx.SetVolume_dB(c.volume);
        rx.SetHowlingMargin_dB(c.margin);
        const float law = rx.LossLaw_dB(c.erl, c.erle, c.agc);
        std::vector<float> quiet(kFrame, 0.0f);
        for (int f = 0; f < 60; ++f) {
            rx.SetRxLoss(law);
            rx.Process(quiet.data(), quiet.data(), false);
        }
        EXPECT_NEAR(rx.GetRxLoss_dB(), c.loss, 1e-3) << c.volume << " " << c.erl;
        // Without receive speech the loss is applied (W = 0: the run minimum is the request).
        const float vp = std::pow(10.0f, std::max(c.volume, 0.0f) / 20.0f);
        EXPECT_NEAR(rx.Gain, vp * std::pow(10.0f, c.loss / 20.0f), 1e-3f * vp)
            << c.volume << " " << c.erl;
    }
}

// Through the whole chain with flag 11 on (howling margin -20 dB, so that
// the law asks for loss in these rooms): a room that couples 20 dB more echo
// asks for more than 10 dB more loss, and raising the volume asks for more too.
TEST(ReceiveChain, LossGrowsWithVolumeAndEchoCoupling) {
    ScratchFolder folder;
    const std::vector<float> far = echoroom::speech(
        folder, "Testing the loss against howling with a loud and a quiet room.", "en-us", -20.0);
    ASSERT_FALSE(far.empty());
    const std::vector<float> signal = echoroom::loopTo(far, 3 * kSecond);
    struct Case {
        double coupling;
        float volume;
        float meanLoss = 0.0f;
    };
    Case cases[] = {{0.5, 0.0f}, {5.0, 0.0f}, {5.0, 6.0f}};
    for (Case& c : cases) {
        ChainHarness harness;
        harness.chain().SetEnable(kEnableRxLoss, true);
        harness.rx().SetVolume_dB(c.volume);
        harness.rx().SetHowlingMargin_dB(-20.0f);
        const std::vector<float> room = echoroom::imageSourceRoom(9, 0.2, 0.03, c.coupling);
        std::vector<float> reference(kFrame), played(kFrame), out(kFrame);
        std::vector<float> echo(signal.size() + room.size() + kFrame, 0.0f);
        double sum = 0.0;
        int count = 0;
        for (size_t at = 0; at + kFrame <= signal.size(); at += kFrame) {
            harness.speakerFrame(&signal[at], reference.data(), played.data());
            // What this frame adds to the echo of this and the coming frames.
            std::vector<float> padded(kFrame + room.size(), 0.0f);
            std::copy(played.begin(), played.end(), padded.begin());
            const std::vector<float> part = echoroom::convolve(padded, room);
            for (size_t n = 0; n < part.size(); ++n) echo[at + n] += part[n];
            const float* mic = &echo[at];
            harness.micFrame(mic, reference.data(), out.data());
            if (at >= 2 * kSecond) {
                sum += harness.rx().GetRxLoss_dB();
                ++count;
            }
        }
        c.meanLoss = static_cast<float>(sum / count);
        std::printf(
            "[ figures  ] echo coupling %.2f, volume %+.0f dB: mean receive loss in the last "
            "second %.1f dB (ERL %.1f dB, ERLE %.1f dB)\n",
            c.coupling, c.volume, c.meanLoss, harness.chain().GetERL_dB(0),
            harness.chain().GetERLE_dB(0));
        EXPECT_LT(c.meanLoss, -1.0f) << c.coupling;
        EXPECT_GT(c.meanLoss, -39.0f) << c.coupling;
    }
    EXPECT_LT(cases[1].meanLoss, cases[0].meanLoss - 10.0f);
    EXPECT_LT(cases[2].meanLoss, cases[1].meanLoss - 3.0f);
}

}  // namespace
