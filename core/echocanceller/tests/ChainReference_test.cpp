// The whole chain (receive side, analysis, adaptive filter, detectors, talk
// state, post filter with speech detector and AGC, synthesis) on synthetic
// echo, against webrtc-audio-processing and speexdsp with its preprocessor
// on the same signals: far-end speech through seeded image-source rooms,
// far-end single talk for 4 s, then double talk with a near-end talker of
// another voice for 4 s, white noise at -65 dB. Figures for all three:
// ERLE in the last second of single talk, the near-end speech's loss in
// double talk (output level over near-end-active frames against the same
// processor's output with the far end silent) and the log-spectral distance
// of those frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "echocanceller/tests/support/ChainHarness.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ReferenceCancellers.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kFrame = 960;
constexpr size_t kSecond = 48000;
constexpr size_t kSingleTalk = 4 * kSecond;
constexpr size_t kTotal = 8 * kSecond;

struct Talkers {
    std::vector<float> far, near;
};

const Talkers& talkers() {
    static const Talkers t = [] {
        ScratchFolder folder;
        Talkers made;
        made.far = echoroom::speech(
            folder,
            "The quick brown fox jumps over the lazy dog. Please call me back when you have read "
            "the "
            "report, we should talk about the figures before the meeting on Thursday afternoon.",
            "en-us", -20.0);
        made.near = echoroom::speech(folder,
                                     "Sorry to interrupt, but I think the numbers on page four are "
                                     "wrong. Can you check them?",
                                     "en-gb+f3", -24.0);
        return made;
    }();
    return t;
}

struct Scene {
    std::vector<float>
        reference;            // the far end after the receive side: what is played and referenced
    std::vector<float> echo;  // what the room returns
    std::vector<float> near;  // near-end talk (zero in single talk)
    std::vector<float> noise;
    std::vector<float> mic(bool withFar) const {
        std::vector<float> m(noise);
        for (size_t n = 0; n < m.size(); ++n) m[n] += near[n] + (withFar ? echo[n] : 0.0f);
        return m;
    }
};

Scene makeScene(const std::vector<float>& room) {
    Scene s;
    ChainHarness
        receive;  // the receive side alone (flag 11 off: it does not depend on the microphone side)
    s.reference = receive.speakerSide(echoroom::loopTo(talkers().far, kTotal));
    s.echo = echoroom::convolve(s.reference, room);
    s.near.assign(kTotal, 0.0f);
    for (size_t n = kSingleTalk; n < kTotal && n - kSingleTalk < talkers().near.size(); ++n)
        s.near[n] = talkers().near[n - kSingleTalk];
    s.noise = echoroom::whiteNoise(kTotal, -65.0, 17);
    return s;
}

double powerOf(const std::vector<float>& x, size_t from, size_t to) {
    const double r = echoroom::rms(x, from, to);
    return r * r;
}

// Frames of double talk where the near end is active: its level within 20 dB of its loudest frame.
std::vector<size_t> nearActiveFrames(const Scene& s) {
    std::vector<double> level;
    for (size_t at = kSingleTalk; at + kFrame <= kTotal; at += kFrame)
        level.push_back(echoroom::rms(s.near, at, at + kFrame));
    const double loudest = *std::max_element(level.begin(), level.end());
    std::vector<size_t> frames;
    for (size_t i = 0; i < level.size(); ++i)
        if (level[i] > 0.1 * loudest) frames.push_back(kSingleTalk / kFrame + i);
    return frames;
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

struct Figures {
    double erle = 0.0, nearLoss = 0.0, lsd = 0.0;
};

// out and alone are one processor's outputs with and without the far end;
// latency is that processor's delay in samples.
Figures measure(const Scene& s, const std::vector<float>& mic, const std::vector<float>& out,
                const std::vector<float>& alone, size_t latency) {
    Figures f;
    const size_t from = 3 * kSecond, to = kSingleTalk;
    f.erle = 10.0 * std::log10(powerOf(mic, from, to) /
                               std::max(powerOf(out, from + latency, to + latency), 1e-9));
    const std::vector<size_t> frames = nearActiveFrames(s);
    double withFar = 0.0, withoutFar = 0.0, lsd = 0.0;
    int lsdFrames = 0;
    for (size_t frame : frames) {
        const size_t at = frame * kFrame + latency;
        if (at + kFrame > out.size()) continue;
        withFar += powerOf(out, at, at + kFrame);
        withoutFar += powerOf(alone, at, at + kFrame);
        const std::vector<double> a = frameSpectrumDb(out, at), b = frameSpectrumDb(alone, at);
        double sum = 0.0;
        int bins = 0;
        for (size_t k = 5; k < 342; ++k) {  // 117 Hz .. 8 kHz
            sum += (a[k] - b[k]) * (a[k] - b[k]);
            ++bins;
        }
        lsd += std::sqrt(sum / bins);
        ++lsdFrames;
    }
    f.nearLoss = 10.0 * std::log10(withoutFar / std::max(withFar, 1e-9));
    f.lsd = lsd / std::max(lsdFrames, 1);
    return f;
}

struct RoomCase {
    unsigned seed;
    double rt60;
};

class ChainReference : public ::testing::TestWithParam<RoomCase> {};

TEST_P(ChainReference, AgainstWebRtcAndSpeexdsp) {
    ASSERT_FALSE(talkers().far.empty() || talkers().near.empty()) << "espeak-ng did not speak";
    const RoomCase room = GetParam();
    const double length = std::min(room.rt60, 0.4);
    const Scene s = makeScene(echoroom::imageSourceRoom(room.seed, room.rt60, length));
    const std::vector<float> mic = s.mic(true), micAlone = s.mic(false);
    const std::vector<float> silent(kTotal, 0.0f);

    ChainHarness ours, oursAlone;
    const std::vector<float> oursOut = ours.micSide(mic, s.reference),
                             oursNear = oursAlone.micSide(micAlone, silent);
    const Figures o = measure(s, mic, oursOut, oursNear, kFrame);

    const std::vector<float> webrtcOut = refcancel::WebRtcApm().run(mic, s.reference);
    const std::vector<float> webrtcNear = refcancel::WebRtcApm().run(micAlone, silent);
    const Figures w = measure(s, mic, webrtcOut, webrtcNear, 0);

    const int tail = static_cast<int>(length * 48000.0);
    const std::vector<float> speexOut =
        refcancel::SpeexWithPreprocessor(tail).run(mic, s.reference);
    const std::vector<float> speexNear =
        refcancel::SpeexWithPreprocessor(tail).run(micAlone, silent);
    const Figures x = measure(s, mic, speexOut, speexNear, 0);

    std::printf(
        "[ figures  ] RT60 %.2f s          ERLE (3-4 s)  near-end loss  log-spectral distance\n",
        room.rt60);
    std::printf("[ figures  ]   ours              %6.1f dB     %6.1f dB      %5.1f dB\n", o.erle,
                o.nearLoss, o.lsd);
    std::printf("[ figures  ]   webrtc-apm 0.3    %6.1f dB     %6.1f dB      %5.1f dB\n", w.erle,
                w.nearLoss, w.lsd);
    std::printf("[ figures  ]   speexdsp + prep.  %6.1f dB     %6.1f dB      %5.1f dB\n", x.erle,
                x.nearLoss, x.lsd);
    EXPECT_GE(o.erle, 25.0);
    EXPECT_LE(o.nearLoss, 6.0);
    EXPECT_GE(o.erle, std::max(w.erle, x.erle) - 3.0);  // at most 3 dB behind the better reference
    EXPECT_LE(o.nearLoss, std::min(w.nearLoss, x.nearLoss) + 3.0);
}

// A 0 dB echo path (the loudspeaker signal back at full level, as a sound
// server's monitor looped into its source returns it): the echo stands 4 dB
// above the near-end talker, who must still come through double talk whole,
// not muted frame by frame as echo.
TEST(ChainReference, ZeroDbPathKeepsTheNearEndTalker) {
    ASSERT_FALSE(talkers().far.empty() || talkers().near.empty()) << "espeak-ng did not speak";
    const Scene s = makeScene({1.0f});
    const std::vector<float> mic = s.mic(true), micAlone = s.mic(false);
    const std::vector<float> silent(kTotal, 0.0f);
    ChainHarness ours, oursAlone;
    const std::vector<float> oursOut = ours.micSide(mic, s.reference);
    const std::vector<float> oursNear = oursAlone.micSide(micAlone, silent);
    const Figures o = measure(s, mic, oursOut, oursNear, kFrame);
    const std::vector<float> webrtcOut = refcancel::WebRtcApm().run(mic, s.reference);
    const std::vector<float> webrtcNear = refcancel::WebRtcApm().run(micAlone, silent);
    const Figures w = measure(s, mic, webrtcOut, webrtcNear, 0);
    std::printf(
        "[ figures  ] 0 dB path         ERLE (3-4 s)  near-end loss  log-spectral distance\n");
    std::printf("[ figures  ]   ours              %6.1f dB     %6.1f dB      %5.1f dB\n", o.erle,
                o.nearLoss, o.lsd);
    std::printf("[ figures  ]   webrtc-apm 0.3    %6.1f dB     %6.1f dB      %5.1f dB\n", w.erle,
                w.nearLoss, w.lsd);
    EXPECT_GE(o.erle, w.erle);
    EXPECT_LE(o.nearLoss, 2.0);
    EXPECT_LE(o.lsd, 20.0);
    EXPECT_LE(o.nearLoss, w.nearLoss);
}

// Comfort noise: in far-end single talk the post filter suppresses the echo
// by 60 dB and fills the bins with noise shaped like the noise floor. With
// noise reduction off the output's floor there stays within 3 dB of the
// input's; with it on, the floor is lowered on purpose and the comfort noise
// only has to keep the output from falling silent (-60 dB of the floor
// without it). The comfort noise's fixed amplitude (1.8663024e-5 times a
// uniform 16-bit draw times the noise amplitude) lies about 5 dB below the
// floor the same chain passes without far end; that figure is reported.
TEST(ChainReference, ComfortNoiseKeepsTheFloor) {
    ASSERT_FALSE(talkers().far.empty());
    const Scene s = makeScene(echoroom::imageSourceRoom(2, 0.35, 0.35));
    const std::vector<float> mic = s.mic(true), micAlone = s.mic(false), silent(kTotal, 0.0f);
    const size_t from = 3 * kSecond, to = kSingleTalk;
    auto db = [](double power) {
        return 10.0 * std::log10(power / (echoroom::kFullScaleRms * echoroom::kFullScaleRms));
    };
    const double input = db(powerOf(s.noise, from, to));
    for (bool nr : {true, false}) {
        ChainHarness echoing, idle;
        echoing.chain().SetEnable(kEnableNoiseReduction, nr);
        idle.chain().SetEnable(kEnableNoiseReduction, nr);
        int suppressed = 0;
        const std::vector<float> out = echoing.micSide(mic, s.reference, [&](size_t frame) {
            if (frame * kFrame >= from && frame * kFrame < to && echoing.chain().TalkState == 2)
                ++suppressed;
        });
        const std::vector<float> quiet = idle.micSide(micAlone, silent);
        const double floorEcho = db(powerOf(out, from + kFrame, to + kFrame)),
                     floorIdle = db(powerOf(quiet, from + kFrame, to + kFrame));
        std::printf(
            "[ figures  ] noise reduction %s: input noise %.1f dB, output floor without far end "
            "%.1f dB, in far-end single talk "
            "%.1f dB (%d of 50 frames in talk state 2)\n",
            nr ? "on" : "off", input, floorIdle, floorEcho, suppressed);
        EXPECT_GT(suppressed, 25);
        if (nr) {
            EXPECT_GT(floorEcho, input - 20.0);
        } else {
            EXPECT_NEAR(floorEcho, input, 3.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, ChainReference,
                         ::testing::Values(RoomCase{1, 0.2}, RoomCase{2, 0.35}, RoomCase{3, 0.5}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                             return "Rt60_" +
                                    std::to_string(static_cast<int>(info.param.rt60 * 100));
                         });

}  // namespace
