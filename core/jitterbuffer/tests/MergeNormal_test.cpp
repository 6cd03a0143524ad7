// Normal playout and merge: the fade back in after concealment from the
// background-noise level, the 32-sample start cross-fade at 48 kHz, playout
// after comfort noise, and merge's bounds on what it keeps and returns.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "jitterbuffer/PlayoutLoop.h"
#include "jitterbuffer/signal/JbSignal.h"

namespace mergeNormalTest {

// A signal instance with the buffers its calls need and a 180 Hz tone as its history. inst->msInfo
// points at the sync member of this very object, so a moved Signal would leave that pointer aimed
// at the old one.
struct Signal {
    std::unique_ptr<SignalInst> inst = std::make_unique<SignalInst>();
    StereoSyncInfo sync{};
    std::vector<int16_t> scratch = std::vector<int16_t>(kJbMergeScratchLen);
    std::vector<int16_t> out = std::vector<int16_t>(8192);

    explicit Signal(int rate) {
        inst->callMs = 10;
        inst->msInfo = &sync;
        // A constructor cannot use ASSERT, which returns from the function, so a failed init is
        // recorded and the test goes on.
        EXPECT_EQ(JbSignalInit(inst.get(), static_cast<uint16_t>(rate)), 0);
        const int f = JbFsMult(rate);
        for (int i = 0; i < inst->bufEnd; ++i) inst->sampleBuf[i] = tone(i, rate, f);
    }
    // The phase depends only on the index n, so samples generated from bufEnd onwards continue the
    // history without a jump. The last parameter has no effect.
    static int16_t tone(int n, int rate, int) {
        return static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 180.0 * n / rate)));
    }
    // Conceals once and returns the number of samples produced. Each call writes from the start of
    // out, so earlier output is lost.
    int expand() {
        int len = 0;
        EXPECT_EQ(WebRtcNetEQ_Expand(inst.get(), scratch.data(), out.data(), &len, 0), 0);
        return len;
    }
};

std::vector<int16_t> decodedTone(int rate, int from, int count) {
    std::vector<int16_t> v(count);
    for (int i = 0; i < count; ++i) v[i] = Signal::tone(from + i, rate, 0);
    return v;
}

TEST(MergeNormal, NormalAfterSilencedConcealmentStartsAtTheNoiseLevel) {
    Signal s(8000);
    s.inst->noise.energy = 90000;  // background noise well below the speech
    while (s.inst->conceal.gain > 0) s.expand();
    s.inst->lastMode = kModeExpand;
    std::vector<int16_t> decoded = decodedTone(8000, 0, 400);
    // JbNormal gets a writable pointer to the decoded samples, so the comparison needs its own
    // copy.
    const std::vector<int16_t> original = decoded;
    int outLen = 0;
    ASSERT_EQ(JbNormal(s.inst.get(), s.scratch.data(), decoded.data(), 400, s.out.data(), &outLen),
              400);
    EXPECT_EQ(outLen, 400);
    EXPECT_EQ(s.inst->lastMode, kModeNormal);
    // Decoded energy per sample is about 9000^2 / 2: the ramp starts near
    // sqrt(90000 / 40500000) of full gain, not at 0, and rises 64 per sample.
    const double start = std::sqrt(90000.0 / (9000.0 * 9000.0 / 2));
    const int16_t at = 20;  // past the start cross-fade
    const double gainAt = static_cast<double>(s.out[at]) / original[at];
    EXPECT_NEAR(gainAt, start + at * 64 / 16384.0, 0.03);
    // Even from zero, steps of 64 reach 16384 after 256 samples; from there on the output must
    // equal the input exactly.
    for (int i = 256; i < 400; ++i) ASSERT_EQ(s.out[i], original[i]) << i;
    EXPECT_EQ(s.inst->muteGain, 16384);
}

TEST(MergeNormal, NormalAt48kHzCrossFadesOverThirtyTwoSamplesOnly) {
    Signal s(48000);
    // This is far above the decoded energy of about 40500000 per sample, so the fade-in starts at
    // full gain. With both gains below also full, only the cross-fade can change samples.
    s.inst->noise.energy = 2000000000u;  // no fade-in floor below full gain
    s.expand();
    s.inst->conceal.gain = 16384;
    s.inst->muteGain = 16384;
    s.inst->lastMode = kModeExpand;
    std::vector<int16_t> decoded = decodedTone(48000, 5000, 480);
    for (int16_t& v : decoded) v = static_cast<int16_t>(-v);  // unlike the concealment
    const std::vector<int16_t> original = decoded;
    int outLen = 0;
    ASSERT_EQ(JbNormal(s.inst.get(), s.scratch.data(), decoded.data(), 480, s.out.data(), &outLen),
              480);
    int changed = 0;
    for (int i = 0; i < 32; ++i) changed += s.out[i] != original[i];
    // Not all 32 samples need to differ, since some mixed values may round to the decoded one.
    EXPECT_GT(changed, 16);
    for (int i = 32; i < 480; ++i) ASSERT_EQ(s.out[i], original[i]) << i;
}

TEST(MergeNormal, NormalAfterComfortNoiseWithoutDecoderIsUnchanged) {
    Signal s(16000);
    s.inst->lastMode = kModeComfortNoise;
    // A reduced gain left over from before must neither scale the output nor survive the call.
    s.inst->muteGain = 9000;
    std::vector<int16_t> decoded = decodedTone(16000, 0, 320);
    const std::vector<int16_t> original = decoded;
    int outLen = 0;
    ASSERT_EQ(JbNormal(s.inst.get(), s.scratch.data(), decoded.data(), 320, s.out.data(), &outLen),
              320);
    EXPECT_EQ(s.inst->muteGain, 16384);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(s.out[i], original[i]);
    // A negative length is refused with -1, while an empty block is valid and yields no output.
    EXPECT_EQ(JbNormal(s.inst.get(), s.scratch.data(), decoded.data(), -1, s.out.data(), &outLen),
              -1);
    EXPECT_EQ(JbNormal(s.inst.get(), s.scratch.data(), decoded.data(), 0, s.out.data(), &outLen),
              0);
    EXPECT_EQ(outLen, 0);
}

TEST(MergeNormal, MergeKeepsAtMost1260UnplayedSamples) {
    Signal s(32000);
    s.expand();
    const int before = s.inst->bufEnd - 1500;
    s.inst->playPos = before;
    std::vector<int16_t> decoded = decodedTone(32000, s.inst->bufEnd, 960);
    int outLen = 0;
    ASSERT_EQ(JbMerge(s.inst.get(), s.scratch.data(), decoded.data(), 960, s.out.data(), &outLen),
              0);
    // Of 1500 unplayed samples the oldest 240 are skipped, which leaves 1260.
    EXPECT_EQ(s.inst->playPos, before + 240);
    EXPECT_EQ(s.inst->lastMode, kModeMerge);
    EXPECT_EQ(s.inst->conceal.consecutiveExpands, 0);
    // outLen counts what comes on top of the unplayed samples, so it may be negative: 960 decoded
    // samples against 1260 kept allow -300.
    EXPECT_GE(outLen, 960 - 1260);
}

TEST(MergeNormal, MergeReturnsAtLeastOneCallPlusOverlapBeyondTheUnplayed) {
    for (int rate : {8000, 16000, 32000, 48000}) {
        for (int unplayedCalls : {0, 1, 3}) {
            for (int decodedCalls : {1, 3}) {
                // A fresh instance for each of the 24 combinations keeps gains and positions from
                // carrying over.
                Signal s(rate);
                s.expand();
                s.inst->lastMode = kModeExpand;
                const int call = s.inst->callSamples;
                const int unplayed =
                    std::min(unplayedCalls * call + s.inst->conceal.overlapLength, 1260);
                s.inst->playPos = s.inst->bufEnd - unplayed;
                const int length = decodedCalls * call;
                std::vector<int16_t> decoded = decodedTone(rate, s.inst->bufEnd, length);
                int outLen = 0;
                ASSERT_EQ(JbMerge(s.inst.get(), s.scratch.data(), decoded.data(), length,
                                  s.out.data(), &outLen),
                          0);
                // Unplayed and new samples together must cover one call and the overlap. At 8 kHz
                // with only the overlap unplayed, merge has to return at least 80 samples.
                EXPECT_GE(outLen, call + s.inst->conceal.overlapLength - unplayed)
                    << rate << " " << unplayedCalls << " " << decodedCalls;
                // Together they must also be no fewer than the decoded samples.
                EXPECT_GE(outLen + unplayed, length) << rate;
                // The decoded samples end the output unchanged (full gain, past the fade).
                const int16_t last =
                    outLen > 0 ? s.out[outLen - 1] : s.inst->sampleBuf[s.inst->bufEnd - 1];
                EXPECT_EQ(last, decoded[length - 1]) << rate;
            }
        }
    }
    Signal s(8000);
    s.inst->msInfo = nullptr;
    int outLen = 0;
    std::vector<int16_t> decoded(80);
    // Without the stereo sync information merge stops with its own error code.
    EXPECT_EQ(JbMerge(s.inst.get(), s.scratch.data(), decoded.data(), 80, s.out.data(), &outLen),
              -1007);
}

}  // namespace mergeNormalTest
