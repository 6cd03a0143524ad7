/*
 * Measures how much echo the canceller removes, in dB (ERLE), on synthetic scenes, with speexdsp's
 * canceller as the yardstick. One looped stretch of speech is the far end; each scene convolves it
 * with room responses and adds noise, and the pair goes through a harness in 960-sample frames.
 * Further tests read the canceller's own state: its taps must stand still under Freeze, and its
 * divergence flag must stay clear through pauses. The last test compares concurrent runs with lone
 * ones byte for byte. Tests using the shared speech check that it isn't empty before building a
 * scene.
 */
#include <gtest/gtest.h>
#include <speex/speex_echo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "echocanceller/tests/support/CancellerHarness.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kFrame = 960;
constexpr size_t kSecond = 48000;

// Far-end speech made once per test program.
const std::vector<float>& farEndSpeech() {
    // The samples are returned in memory, so the scratch folder need only live until the lambda
    // ends. An empty result is kept as well: a failed synthesis isn't retried by later tests.
    static const std::vector<float> speech = [] {
        ScratchFolder folder;
        return echoroom::speech(
            folder,
            "The quick brown fox jumps over the lazy dog. Please call me back when you have read "
            "the "
            "report, we should talk about the figures before the meeting on Thursday afternoon.",
            "en-us", -20.0);
    }();
    return speech;
}

// speexdsp's canceller on 960-sample frames with a 200 ms tail, no preprocessor.
std::vector<float> speexCancel(const std::vector<float>& mic, const std::vector<float>& spk) {
    SpeexEchoState* state = speex_echo_state_init(kFrame, 9600);
    int rate = 48000;
    // A new echo state assumes 8 kHz, so the real rate has to be set before the first frame.
    speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<float> out(mic.size(), 0.0f);
    std::vector<spx_int16_t> m(kFrame), s(kFrame), o(kFrame);
    // Samples are floats on the 16-bit scale. Limiting comes before the conversion: 40000 becomes
    // 32767 instead of wrapping to a negative value.
    auto clip = [](float v) {
        return static_cast<spx_int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
    };
    // Whole frames only; a remainder shorter than 960 samples stays zero in the output, which
    // keeps the input's length.
    for (size_t at = 0; at + kFrame <= mic.size(); at += kFrame) {
        for (int n = 0; n < kFrame; ++n) {
            m[n] = clip(mic[at + n]);
            s[n] = clip(spk[at + n]);
        }
        speex_echo_cancellation(state, m.data(), s.data(), o.data());
        for (int n = 0; n < kFrame; ++n) out[at + n] = o[n];
    }
    speex_echo_state_destroy(state);
    return out;
}

// Both signals have the same length and are aligned by sample. There is no near-end talker, so
// whatever a canceller leaves of the echo signal counts as residual.
struct EchoScene {
    std::vector<float> spk;
    std::vector<float> echo;  // what the room returns, noise included
};

EchoScene makeScene(const std::vector<std::vector<float>>& rooms, size_t secondsPerRoom) {
    EchoScene scene;
    const size_t each = secondsPerRoom * kSecond;
    // Two rooms of 4 s give 2 * 192000 = 384000 samples, with the speech looping on across the
    // room change.
    scene.spk = echoroom::loopTo(farEndSpeech(), each * rooms.size());
    scene.echo.assign(scene.spk.size(), 0.0f);
    // Each room's echo of the whole far end, used over that room's stretch (the
    // reverberation of the previous stretch is carried over, as after a real swap).
    for (size_t r = 0; r < rooms.size(); ++r) {
        const std::vector<float> echo = echoroom::convolve(scene.spk, rooms[r]);
        for (size_t n = r * each; n < (r + 1) * each; ++n) scene.echo[n] = echo[n];
    }
    // Added after the convolution, so the noise belongs to the microphone and not to the far end.
    // Scenes of equal length ask for it with the same arguments, which leaves the rooms as their
    // only difference.
    const std::vector<float> noise = echoroom::whiteNoise(scene.spk.size(), -60.0, 11);
    for (size_t n = 0; n < scene.echo.size(); ++n) scene.echo[n] += noise[n];
    return scene;
}

void printCurve(const char* name, const std::vector<float>& reference,
                const std::vector<float>& out, size_t seconds) {
    std::printf("[ curve    ] %-8s", name);
    // Half 3, for example, covers samples 72000 to 96000. The curve is for reading only; no
    // expectation depends on it.
    for (size_t half = 0; half < 2 * seconds; ++half)
        std::printf(" %5.1f",
                    echoroom::erleDb(reference, out, half * kSecond / 2, (half + 1) * kSecond / 2));
    std::printf("  (dB per 0.5 s)\n");
}

struct RoomCase {
    unsigned seed;
    double rt60;
};

class CancellerErle : public ::testing::TestWithParam<RoomCase> {};

TEST_P(CancellerErle, ReachesTenDecibelsAfterThreeSecondsAndComparesWithSpeex) {
    ASSERT_FALSE(farEndSpeech().empty()) << "espeak-ng did not speak";
    const RoomCase room = GetParam();
    // The third argument is capped at 0.4: the rooms with RT60 0.2 and 0.35 keep their own value,
    // the one with 0.5 gets 0.4.
    const EchoScene scene =
        makeScene({echoroom::imageSourceRoom(room.seed, room.rt60, std::min(room.rt60, 0.4))}, 4);
    CancellerHarness harness;
    const std::vector<float> ours = harness.run(scene.echo, scene.spk);
    // Our output is compared with the echo after throughBanks, speexdsp's with the raw echo, so
    // each ERLE has its own reference.
    const std::vector<float> reference = throughBanks(scene.echo);
    const std::vector<float> speex = speexCancel(scene.echo, scene.spk);
    const double oursDb = echoroom::erleDb(reference, ours, 3 * kSecond, 4 * kSecond);
    const double speexDb = echoroom::erleDb(scene.echo, speex, 3 * kSecond, 4 * kSecond);
    std::printf("[ figures  ] RT60 %.2f s: ERLE after 3 s ours %.1f dB, speexdsp %.1f dB\n",
                room.rt60, oursDb, speexDb);
    printCurve("ours", reference, ours, 4);
    printCurve("speexdsp", scene.echo, speex, 4);
    // Two bounds hold together: with speexdsp at 20 dB ours must reach 17, with speexdsp at 11 dB
    // this floor of 10 decides.
    EXPECT_GE(oursDb, 10.0);
    EXPECT_GE(oursDb, speexDb - 3.0);  // steady state within 3 dB of speexdsp's or better
}

INSTANTIATE_TEST_SUITE_P(Rooms, CancellerErle,
                         ::testing::Values(RoomCase{1, 0.2}, RoomCase{2, 0.35}, RoomCase{3, 0.5}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                             // Test names may hold only letters, digits and underscores, so 0.35
                             // becomes Rt60_35. Two cases with the same RT60 would collide.
                             return "Rt60_" +
                                    std::to_string(static_cast<int>(info.param.rt60 * 100));
                         });

// The plateau after the swap is that of a canceller that had the second room
// from the start, on the same stretch of speech (ERLE depends on what is said).
TEST(CancellerErle, RecoversWithinTwoSecondsAfterTheRoomChanges) {
    ASSERT_FALSE(farEndSpeech().empty());
    const std::vector<float> roomA = echoroom::imageSourceRoom(4, 0.3, 0.3),
                             roomB = echoroom::imageSourceRoom(5, 0.3, 0.3);
    const EchoScene swapped = makeScene({roomA, roomB}, 4);
    const EchoScene settled = makeScene({roomB, roomB}, 4);
    // A fresh harness for each run, so the settled canceller inherits nothing from the swapped
    // one.
    const std::vector<float> ours = CancellerHarness().run(swapped.echo, swapped.spk);
    const std::vector<float> reference = throughBanks(swapped.echo);
    const std::vector<float> oursSettled = CancellerHarness().run(settled.echo, settled.spk);
    const std::vector<float> referenceSettled = throughBanks(settled.echo);
    // Samples 264000 to 288000, the half second that ends 2 s after the swap at 192000.
    const size_t from = 4 * kSecond + kSecond * 3 / 2, to = 6 * kSecond;
    const double after = echoroom::erleDb(reference, ours, from, to);
    const double plateau = echoroom::erleDb(referenceSettled, oursSettled, from, to);
    std::printf(
        "[ figures  ] room swap: 1.5-2 s after the swap %.1f dB, settled canceller on the same "
        "speech %.1f dB\n",
        after, plateau);
    printCurve("swap", reference, ours, 8);
    printCurve("settled", referenceSettled, oursSettled, 8);
    EXPECT_GE(after, plateau - 3.0);
}

TEST(CancellerErle, FreezeHoldsTheTaps) {
    ASSERT_FALSE(farEndSpeech().empty());
    const EchoScene scene = makeScene({echoroom::imageSourceRoom(6, 0.2, 0.2)}, 2);
    CancellerHarness harness;
    std::vector<float> out(kFrame);
    // The first second (50 frames) lets the filter adapt; the second one runs frozen.
    const size_t half = scene.spk.size() / 2;
    for (size_t at = 0; at + kFrame <= half; at += kFrame)
        harness.processFrame(&scene.echo[at], &scene.spk[at], out.data());
    C_EchoCanceller& c = harness.canceller();
    c.Freeze = true;
    // A copy, since the live array is what the later frames could change. It reads all bands and
    // partitions as one contiguous block starting at the first tap.
    std::vector<CplxF> taps(&c.Taps[0][0],
                            &c.Taps[0][0] + HIGH_BAND * C_EchoCanceller::kPartitions);
    // Without this check, a filter that had never adapted would pass, as zeros compare equal to
    // zeros.
    bool anyTap = false;
    for (const CplxF& t : taps) anyTap = anyTap || t.re != 0.0f;
    ASSERT_TRUE(anyTap);
    // The echo goes on during the freeze, so an unfrozen filter would have something to adapt to.
    for (size_t at = half; at + kFrame <= scene.spk.size(); at += kFrame)
        harness.processFrame(&scene.echo[at], &scene.spk[at], out.data());
    EXPECT_EQ(0, std::memcmp(taps.data(), &c.Taps[0][0], taps.size() * sizeof(CplxF)));
}

// A sound server's loop returns the loudspeaker signal at full level and adds
// no noise of its own: at every pause of the far end parts of the microphone
// drop to (near) silence while the filter's older partitions still ring. That
// is no divergence: the filter must keep its taps and go on converging.
TEST(CancellerErle, PausesOverASilentMicrophoneAreNoDivergence) {
    ScratchFolder folder;
    const std::vector<float> talk = echoroom::speech(
        folder,
        "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
        "It is easy to tell the depth of a well. These days a chicken leg is a rare dish.",
        "en-us", -18.0);
    ASSERT_FALSE(talk.empty()) << "espeak-ng did not speak";
    struct Case {
        const char* what;
        double noiseDb;  // below -200: no noise at all
    };
    for (const Case& c : {Case{"digital loop", -300.0}, Case{"noise at -65 dB", -65.0}}) {
        const std::vector<float> spk = echoroom::loopTo(talk, 8 * kSecond);
        std::vector<float> mic = spk;  // the 0 dB path, lined up
        if (c.noiseDb > -200.0) {
            const std::vector<float> noise = echoroom::whiteNoise(mic.size(), c.noiseDb, 5);
            for (size_t n = 0; n < mic.size(); ++n) mic[n] += noise[n];
        }
        // A new harness for each case, so the noisy run starts unconverged too.
        CancellerHarness harness;
        std::vector<float> out(mic.size(), 0.0f);
        int resets = 0;
        for (size_t at = 0; at + kFrame <= mic.size(); at += kFrame) {
            harness.processFrame(&mic[at], &spk[at], &out[at]);
            // The first second is left out as start-up. After it, the flag is read once per frame,
            // over 350 frames.
            if (at >= kSecond && harness.canceller().DivergeFlag[0]) ++resets;
        }
        const double erle = echoroom::erleDb(throughBanks(mic), out, 6 * kSecond, 8 * kSecond);
        std::printf(
            "[ figures  ] %s: %d filter resets after the first second, ERLE over 6-8 s %.1f dB\n",
            c.what, resets, erle);
        // EXPECT rather than ASSERT, so a failure in the first case still lets the second run and
        // report.
        EXPECT_EQ(resets, 0) << c.what;
        EXPECT_GT(erle, 25.0) << c.what;
    }
}

// Two chains on two threads give what each gives alone: nothing mutable is shared.
TEST(CancellerThreads, TwoChainsSideBySide) {
    ASSERT_FALSE(farEndSpeech().empty());
    // The chains get different rooms, so state leaking from one to the other would alter the
    // output instead of going unnoticed.
    const EchoScene a = makeScene({echoroom::imageSourceRoom(7, 0.2, 0.2)}, 2);
    const EchoScene b = makeScene({echoroom::imageSourceRoom(8, 0.3, 0.3)}, 2);
    const std::vector<float> aloneA = CancellerHarness().run(a.echo, a.spk);
    const std::vector<float> aloneB = CancellerHarness().run(b.echo, b.spk);
    std::vector<float> sideA, sideB;
    // The threads only read the scenes, and each writes its own result vector, which is read after
    // both joins.
    std::thread first([&] { sideA = CancellerHarness().run(a.echo, a.spk); });
    std::thread second([&] { sideB = CancellerHarness().run(b.echo, b.spk); });
    first.join();
    second.join();
    // Bytes are compared without tolerance, so processing has to be deterministic: one differing
    // bit fails the test.
    EXPECT_EQ(0, std::memcmp(aloneA.data(), sideA.data(), aloneA.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(aloneB.data(), sideB.data(), aloneB.size() * sizeof(float)));
}

}  // namespace
