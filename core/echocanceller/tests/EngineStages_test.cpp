/*
 * Replaces the engine's later stages with a double that records its arguments and returns preset
 * answers, then checks what the engine passes to those stages and how it uses what they report.
 * Rig hands the double to the engine and keeps a plain pointer to it. Its speaker() and mic() each
 * run one frame, and speaker() has to come first because a microphone frame needs a queued speaker
 * frame. The last test uses ordinary engines and checks where probe reports go and how often they
 * are printed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "echocanceller/engine/I_DURAV.h"
#include "support/PassThroughStages.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kFrame = 960;

// Later stages that report what the engine hands them and answer as told.
class RecordingStages : public DURAVPassThroughStages {
public:
    // Records the loss and the keep flag, then leaves the signal itself to the pass-through base.
    void RxProcess(const float* in, float* out, float lossDb, bool keep) override {
        ++rxCalls;
        lastLoss = lossDb;
        lastKeep = keep;
        DURAVPassThroughStages::RxProcess(in, out, lossDb, keep);
    }
    void RxApplyVolumeRamp(float* frame) override {
        ++rampCalls;
        for (int n = 0; n < kFrame; ++n) frame[n] *= 0.5f;
    }
    // The method is const, which is why flagDelay is mutable. It starts at -1, so a test can tell
    // "never asked" from a delay of 0.
    bool RxDelayedFlag(int delaySamples) const override {
        flagDelay = delaySamples;
        return delayedFlag;
    }
    bool RxSpeechActive() const override { return speechActive; }
    // Neither spectrum is touched. Only the call and the flag are of interest.
    void PostFilter(CplxF*, const CplxF*, bool rxLossFlag) override {
        ++postCalls;
        lastFarEnd = rxLossFlag;
    }
    int TalkState() const override { return talkState; }
    bool SignalDetect() const override { return signalDetect; }
    float GetTxAgcGain_dB() const override { return agcGain; }
    float MicLevel() const override { return micLevel; }

    int rxCalls = 0, rampCalls = 0, postCalls = 0;
    float lastLoss = 0.0f;
    bool lastKeep = false, lastFarEnd = false;
    mutable int flagDelay = -1;
    // These and the values below are the answers given to the engine. A test sets them before the
    // frame that should see them.
    bool delayedFlag = false, speechActive = false, signalDetect = false;
    int talkState = 0;
    float agcGain = 0.0f;
    float micLevel = 0.0f;
};

struct Rig {
    Rig() {
        auto owned = std::make_unique<RecordingStages>();
        // The pointer is taken before the move, because the unique_ptr is null afterwards. It
        // stays valid only while the engine keeps the stages alive.
        stages = owned.get();
        h = std::make_unique<I_DURAV>(std::move(owned));
    }
    std::vector<float> speaker(float value) {
        std::vector<float> in(kFrame, value), out(kFrame);
        h->ProcessSpkrFrame(in.data(), out.data());
        return out;
    }
    // 0.05 rad per sample at 48 kHz is about 382 Hz, so a frame holds more than seven periods and
    // its peak comes close to value. The phase starts again at 0 in every frame.
    std::vector<float> mic(float value) {
        std::vector<float> in(kFrame), out(kFrame);
        for (int n = 0; n < kFrame; ++n)
            in[static_cast<size_t>(n)] = value * std::sin(0.05f * static_cast<float>(n));
        float* frames[1] = {in.data()};
        h->ProcessMicFrames(frames, out.data());
        return out;
    }
    RecordingStages* stages;
    std::unique_ptr<I_DURAV> h;
};

// Compares with exact zero, so even the smallest residue counts as sound.
bool silent(const std::vector<float>& y) {
    for (float v : y)
        if (v != 0.0f) return false;
    return true;
}

TEST(EngineStages, ReceiveLossFollowsTheLawAndTheNearEndKeepFlag) {
    Rig r;
    r.speaker(100.0f);
    EXPECT_EQ(r.stages->rxCalls, 1);
    EXPECT_EQ(r.stages->lastLoss, 0.0f);  // RxLoss off
    EXPECT_EQ(r.stages->rampCalls, 1);
    r.h->SetEnable(kEnableRxLoss, true);
    r.stages->SetHowlingMargin_dB(-10.0f);
    r.h->SetVolume_dB(-5.0f);
    r.stages->agcGain = 3.0f;
    r.speaker(100.0f);
    // The law is margin - volume - (ERL + ERLE) - AGC gain. With -10, -5 and 3 that gives -8 dB
    // less the two echo figures. They are read after the speaker frame, with no microphone frame
    // in between.
    const float expected = -10.0f - (-5.0f) - (r.h->GetERL_dB() + r.h->GetERLE_dB()) - 3.0f;
    EXPECT_FLOAT_EQ(r.stages->lastLoss, expected);
    r.stages->agcGain = -4.0f;  // a negative AGC gain counts as 0
    r.speaker(100.0f);
    EXPECT_FLOAT_EQ(r.stages->lastLoss, -10.0f + 5.0f - (r.h->GetERL_dB() + r.h->GetERLE_dB()));
    EXPECT_FALSE(r.stages->lastKeep);
    // The talk state alone does not raise the keep flag. It takes effect once the echo canceller
    // has been switched off as well.
    r.stages->talkState = 3;
    r.speaker(100.0f);
    EXPECT_FALSE(r.stages->lastKeep);  // the canceller is on
    r.h->SetEnable(kEnableEchoCanceller, false);
    r.speaker(100.0f);
    EXPECT_TRUE(r.stages->lastKeep);
    r.h->SetTestMode(2);  // tests 2 and 3 bypass the receive processor
    // The count is taken after the mode change, so an unchanged value proves that the next speaker
    // frame went round RxProcess.
    const int calls = r.stages->rxCalls;
    r.speaker(100.0f);
    EXPECT_EQ(r.stages->rxCalls, calls);
}

TEST(EngineStages, PostFilterGetsTheFarEndFlagOfTheRightDelay) {
    Rig r;
    r.speaker(100.0f);
    r.mic(1000.0f);
    EXPECT_EQ(r.stages->postCalls, 1);
    // The double still answers false for the delayed flag, so the true seen here comes from the
    // canceller being on and not from the detector.
    EXPECT_TRUE(r.stages->lastFarEnd);  // canceller on
    r.h->SetEnable(kEnableEchoCanceller, false);
    r.h->SetEnable(kEnableRxLoss, true);
    r.h->SetMinDelay(1920);
    // The initial delay is 1920 + 1920 = 3840 samples, two frames above the minimum. Asking the
    // detector about the minimum instead of the reference delay would therefore show up in
    // flagDelay.
    r.h->SetInitDelay(1920 + 2 * 960);
    r.stages->delayedFlag = false;
    r.speaker(100.0f);
    r.mic(1000.0f);
    EXPECT_FALSE(r.stages->lastFarEnd);
    EXPECT_EQ(r.stages->flagDelay, r.h->GetRefDelay());
    r.stages->delayedFlag = true;
    r.speaker(100.0f);
    r.mic(1000.0f);
    EXPECT_TRUE(r.stages->lastFarEnd);
}

TEST(EngineStages, TestModesReadTheStagesDetectors) {
    Rig r;
    r.h->SetTestMode(7);
    // This extra frame keeps the speaker line one ahead: after the loop four speaker frames face
    // three microphone frames. The lone mic() call that follows the loop uses it up and so is not
    // silent merely for want of a speaker frame.
    r.speaker(100.0f);
    r.stages->signalDetect = false;
    for (int i = 0; i < 3; ++i) {
        r.speaker(0.0f);
        r.mic(3000.0f);
    }
    EXPECT_TRUE(silent(r.mic(3000.0f)));  // every spectrum so far was cleared
    r.stages->signalDetect = true;
    std::vector<float> out;
    for (int i = 0; i < 3; ++i) {
        r.speaker(0.0f);
        out = r.mic(3000.0f);
    }
    EXPECT_FALSE(silent(out));
    // Mode 12 gates the speaker side instead: the frame is played only while the stages report
    // receive speech.
    r.h->SetTestMode(12);
    r.stages->speechActive = false;
    EXPECT_TRUE(silent(r.speaker(100.0f)));
    r.stages->speechActive = true;
    EXPECT_FALSE(silent(r.speaker(100.0f)));
}

TEST(EngineStages, MuteDetectionUsesTheMicrophoneLevel) {
    Rig r;
    ASSERT_TRUE(r.h->ExecuteCommand("mutethr -100"));  // 0.328 on the sample scale
    // 0.1 lies below the threshold and the later 10.0 above it. The microphone signal is the same
    // both times, so the decision must come from the reported level.
    r.stages->micLevel = 0.1f;
    r.speaker(0.0f);
    r.mic(1.0f);
    EXPECT_TRUE(r.h->Engine().chain().MicMuteDetect);
    r.stages->micLevel = 10.0f;
    r.speaker(0.0f);
    r.mic(1.0f);
    EXPECT_FALSE(r.h->Engine().chain().MicMuteDetect);
    // The clip flag from the peak: -0.5 dB of full scale.
    r.speaker(0.0f);
    // 0.5 dB below 32768 is about 30935. A peak of 32000, at -0.21 dB, sets the flag, and 30000
    // clears it on the very next frame.
    r.mic(32000.0f);
    EXPECT_TRUE(r.h->Engine().chain().MicClipDetect);
    EXPECT_NEAR(r.h->GetMicPeakLevel_dB(), 20.0f * std::log10(32000.0f / 32768.0f), 0.05f);
    r.speaker(0.0f);
    r.mic(30000.0f);
    EXPECT_FALSE(r.h->Engine().chain().MicClipDetect);
}

TEST(EngineProbes, FilesOnlyIntoTheReportsFolderAndConsoleReportsEveryPeriod) {
    const RozerMessageCallback previous = GetMessageCallback();
    // Static, so that the lambda below can reach it without a capture.
    static thread_local std::string printed;
    printed.clear();
    SetMessageCallback([](const char* text) { printed += text; });
    ScratchFolder reports;
    ScratchFolder elsewhere;
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The working directory becomes an empty scratch folder, so a file written to a relative path
    // by mistake would be found there.
    std::filesystem::current_path(elsewhere.path());
    {
        // No reports folder given: the file formats write nothing.
        I_DURAV h;
        ASSERT_TRUE(h.ExecuteCommand("probe txt"));
        std::vector<float> in(kFrame, 100.0f), out(kFrame);
        for (int i = 0; i < 3; ++i) {
            h.ProcessSpkrFrame(in.data(), out.data());
            float* frames[1] = {in.data()};
            h.ProcessMicFrames(frames, out.data());
        }
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
        h.SetProbeFolder(reports.path());
        h.ProcessSpkrFrame(in.data(), out.data());
        float* frames[1] = {in.data()};
        h.ProcessMicFrames(frames, out.data());
    }
    // Put back only after the engine's block has ended, so files written while it is destroyed
    // fall under the checks as well.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_FALSE(std::filesystem::is_empty(reports.path()));
    // Console: one report block per probe period (50 frames by default, here 100 ms = 5 frames).
    I_DURAV h;
    ASSERT_TRUE(h.ExecuteCommand("probe 1"));
    h.SetProbePeriod(100);
    // Drops the reply to "probe 1", which would otherwise be searched along with the reports.
    printed.clear();
    std::vector<float> in(kFrame, 100.0f), out(kFrame);
    for (int i = 0; i < 10; ++i) {
        h.ProcessSpkrFrame(in.data(), out.data());
        float* frames[1] = {in.data()};
        h.ProcessMicFrames(frames, out.data());
    }
    EXPECT_NE(printed.find(" = ["), std::string::npos);  // report lines: name = [min mean max]
    // A blank line ends a block, and the search goes on two characters further so that no line
    // feed is used twice. Ten frames at one report every five give 2 blocks.
    size_t blocks = 0;
    for (size_t at = printed.find("\n\n"); at != std::string::npos;
         at = printed.find("\n\n", at + 2))
        ++blocks;
    EXPECT_EQ(blocks, 2u);
    SetMessageCallback(previous);
}

}  // namespace
