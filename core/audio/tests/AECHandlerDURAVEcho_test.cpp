#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/DuravHostRig.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ReferenceCancellers.h"

// The engine host end to end on files: far-end speech played through the
// host, its echo through a seeded room with a bulk delay, near-end speech and
// low noise captured, all driven through the fake devices the way they call
// the host (20 ms blocks, speaker first). The same signals go through
// webrtc-audio-processing (the bulk delay given) and speexdsp (the reference
// moved by the bulk delay), and the three are compared.
//
// CI runs short phases (2 s far-end single talk, 1.5 s double talk); with
// AEC_HOST_LONG=1 (scripts/aec-host-compare.sh) the phases are long enough for
// the full goals: ERLE after 3 s of single talk, double talk, far-end silence
// and an echo-path change with the time back to the plateau.
namespace duravecho {

constexpr int kFrame = 960;
constexpr size_t kSecond = 48000;
constexpr int kBulkMs = 260;  // within the host's default 200..520 ms search range

struct Phases {
    size_t single, dbl, silence, change;  // lengths in samples
    size_t total() const { return single + dbl + silence + change; }
};

Phases phasesForThisRun() {
    const char* longRun = std::getenv("AEC_HOST_LONG");
    if (longRun != nullptr && longRun[0] == '1') return {8 * kSecond, 4 * kSecond, 2 * kSecond, 6 * kSecond};
    return {2 * kSecond, 3 * kSecond / 2, 0, 0};
}

struct HostRun {
    std::vector<float> played, out;
    int refDelayMs = 0;
    float engineErle = 0.0f;
};

// far goes to the loudspeaker block by block; mic(k) gives the captured block
// k, which may depend on what was played so far.
template <typename MicFn>
HostRun runHost(const std::vector<float>& far, MicFn mic) {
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
        for (int n = 0; n < kFrame; ++n) block[static_cast<size_t>(n)] = refcancel::toPcm(far[at + static_cast<size_t>(n)]);
        rig.speaker->renderInto(block);
        for (int n = 0; n < kFrame; ++n) run.played[at + static_cast<size_t>(n)] = block[static_cast<size_t>(n)];
        const std::vector<float> m = mic(at, run.played);
        for (int n = 0; n < kFrame; ++n) micBlock[static_cast<size_t>(n)] = refcancel::toPcm(m[static_cast<size_t>(n)]);
        rig.mic->capture(micBlock.data(), kFrame);
        for (int n = 0; n < kFrame; ++n) run.out[at + static_cast<size_t>(n)] = micBlock[static_cast<size_t>(n)];
    }
    rig.host->withEngine([&](I_DURAV& e) {
        run.refDelayMs = e.GetRefDelay() * 1000 / e.GetSampleFreq();
        run.engineErle = e.GetERLE_dB();
    });
    return run;
}

std::vector<float> delayed(const std::vector<float>& x, size_t by) {
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = by; n < x.size(); ++n) y[n] = x[n - by];
    return y;
}

// Mean log-spectral distance (dB) between near-end in and out over the
// frames of [from, to) where the near end talks.
double logSpectralDistanceDb(const std::vector<float>& in, const std::vector<float>& out, size_t from, size_t to) {
    constexpr size_t kN = 1024;
    double sum = 0.0;
    int frames = 0;
    const double floorDb = -200.0;
    for (size_t at = from; at + kN <= to; at += kN) {
        if (echoroom::rms(in, at, at + kN) < echoroom::kFullScaleRms * 0.003) continue;  // below -50 dBFS
        std::vector<std::complex<double>> a(kN), b(kN);
        for (size_t n = 0; n < kN; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / kN);
            a[n] = w * in[at + n];
            b[n] = w * out[at + n];
        }
        complexFft(a, false);
        complexFft(b, false);
        double d = 0.0;
        // 100 Hz to 7 kHz, where speech carries its energy.
        const size_t lo = 100 * kN / 48000, hi = 7000 * kN / 48000;
        for (size_t k = lo; k < hi; ++k) {
            const double pa = std::max(floorDb, 10.0 * std::log10(std::norm(a[k]) + 1e-3));
            const double pb = std::max(floorDb, 10.0 * std::log10(std::norm(b[k]) + 1e-3));
            d += (pa - pb) * (pa - pb);
        }
        sum += std::sqrt(d / static_cast<double>(hi - lo));
        ++frames;
    }
    return frames > 0 ? sum / frames : 0.0;
}

struct Figures {
    double erle = 0.0, nearLoss = 0.0, lsd = 0.0, recoverySeconds = -1.0;
};

Figures measure(const char* name, const std::vector<float>& mic, const std::vector<float>& near,
                const std::vector<float>& out, const Phases& p) {
    Figures f;
    const size_t erleFrom = p.single > 4 * kSecond ? 3 * kSecond : p.single - kSecond / 2;
    f.erle = echoroom::erleDb(mic, out, erleFrom, p.single);
    // Double talk from its second half second on: every canceller needs a
    // moment to tell the near end from the echo.
    f.nearLoss = echoroom::nearEndLossDb(near, out, p.single + kSecond / 2, p.single + p.dbl);
    f.lsd = logSpectralDistanceDb(near, out, p.single, p.single + p.dbl + p.silence);
    std::printf("[ figures  ] %-8s ERLE %5.1f dB  near-end loss %5.1f dB  near-end LSD %5.1f dB", name, f.erle,
                f.nearLoss, f.lsd);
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

TEST(DuravHostEcho, FilesThroughTheHostAgainstWebRtcAndSpeexdsp) {
    const Phases p = phasesForThisRun();
    ScratchFolder folder;
    const std::vector<float> farSpeech = echoroom::speech(
        folder,
        "The quick brown fox jumps over the lazy dog. Please call me back when you have read the report, we should "
        "talk about the figures before the meeting on Thursday afternoon.",
        "en-us", -20.0);
    const std::vector<float> nearSpeech =
        echoroom::speech(folder, "Hello, can you hear me now? I think the line is much better than yesterday.",
                         "en-gb", -26.0);
    ASSERT_FALSE(farSpeech.empty()) << "espeak-ng is needed";
    ASSERT_FALSE(nearSpeech.empty());
    const size_t total = p.total();
    std::vector<float> far = echoroom::loopTo(farSpeech, total);
    for (size_t n = p.single + p.dbl; n < p.single + p.dbl + p.silence; ++n) far[n] = 0.0f;  // far-end silence
    std::vector<float> near(total, 0.0f);
    const std::vector<float> nearLoop = echoroom::loopTo(nearSpeech, p.dbl + p.silence);
    for (size_t n = 0; n < nearLoop.size(); ++n) near[p.single + n] = nearLoop[n];
    const std::vector<float> noise = echoroom::whiteNoise(total, -65.0, 23);
    const std::vector<float> roomA = echoroom::imageSourceRoom(4, 0.3, 0.12), roomB = echoroom::imageSourceRoom(9, 0.3, 0.12);
    const size_t bulk = kBulkMs * kSecond / 1000;

    // What the host plays depends on the far end alone (its receive stages
    // take nothing from the microphone with the default settings): one run
    // with a silent microphone gives the loudspeaker signal the room sees.
    const HostRun dry = runHost(far, [](size_t, const std::vector<float>&) { return std::vector<float>(kFrame, 0.0f); });
    const size_t changeAt = p.single + p.dbl + p.silence;
    std::vector<float> echo = delayed(echoroom::convolve(dry.played, roomA), bulk);
    if (p.change > 0) {
        const std::vector<float> echoB = delayed(echoroom::convolve(dry.played, roomB), bulk);
        for (size_t n = changeAt; n < total; ++n) echo[n] = echoB[n];
    }
    std::vector<float> mic(total);
    for (size_t n = 0; n < total; ++n) mic[n] = echo[n] + near[n] + noise[n];
    const HostRun ours = runHost(far, [&](size_t at, const std::vector<float>&) {
        return std::vector<float>(mic.begin() + static_cast<long>(at), mic.begin() + static_cast<long>(at + kFrame));
    });
    ASSERT_EQ(ours.played, dry.played) << "the loudspeaker signal changed with the microphone";

    const std::vector<float> webrtcOut = refcancel::WebRtcApm(kBulkMs).run(mic, dry.played);
    const std::vector<float> speexOut = refcancel::SpeexWithPreprocessor(9600).run(mic, delayed(dry.played, bulk));
    std::printf("[ delay    ] host reference delay %d ms, bulk delay %d ms (frame %d ms)\n", ours.refDelayMs, kBulkMs,
                kFrame * 1000 / 48000);
    const Figures host = measure("host", mic, near, ours.out, p);
    const Figures webrtc = measure("webrtc", mic, near, webrtcOut, p);
    const Figures speex = measure("speexdsp", mic, near, speexOut, p);

    // The estimator places the bulk delay within one frame.
    EXPECT_NEAR(ours.refDelayMs, kBulkMs, 20);
    // Floors from the measured figures of these signals, with margin.
    EXPECT_GT(host.erle, p.change > 0 ? 25.0 : 20.0);
    EXPECT_LT(host.nearLoss, 6.0);
    const double bestErle = std::max(webrtc.erle, speex.erle);
    const double bestLoss = std::min(webrtc.nearLoss, speex.nearLoss);
    EXPECT_GT(host.erle, bestErle - 3.0);
    if (p.change > 0) {
        // The near-end comparison needs every AGC settled (webrtc's adds
        // gain within its first second of near-end talk), so only the long run
        // holds the host to the better reference on it.
        EXPECT_LT(host.nearLoss, bestLoss + 3.0);
        EXPECT_GE(host.recoverySeconds, 0.0);
        EXPECT_LT(host.recoverySeconds, 2.0);
    }
}

}  // namespace duravecho
