/*
 * Runs the engine frame by frame through its handle and checks delay-line positions and depths,
 * clamped settings, test modes, restarts, overruns and the separation of instances. speaker()
 * queues a far-end frame and yields the played one; mic() queues a microphone frame and processes
 * the oldest one waiting, which uses up a speaker frame too. putMic() only queues. The number and
 * order of these calls therefore decide the depths the tests read, and printed warnings are
 * gathered in a per-thread log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "echocanceller/engine/I_DURAV.h"

namespace {

// Samples per frame: 20 ms at 48 kHz.
constexpr int kFrame = 960;

// A function-local list, because the print function captures nothing and could not reach a member
// of the fixture.
std::vector<std::string>& engineLog() {
    static thread_local std::vector<std::string> texts;
    return texts;
}

class Engine : public ::testing::Test {
protected:
    // The old callback has to be saved before SetPrintFunction replaces it, so that the destructor
    // can put the right one back.
    Engine() {
        previous_ = GetMessageCallback();
        h.SetPrintFunction([](const char* text) { engineLog().push_back(text); });
        engineLog().clear();
    }
    ~Engine() override { SetMessageCallback(previous_); }

    // Joins all texts since the last clearing and does not empty the list. A test that wants only
    // new warnings clears engineLog() itself.
    std::string log() const {
        std::string joined;
        for (const std::string& t : engineLog()) joined += t;
        return joined;
    }
    void speaker(const std::vector<float>& in, std::vector<float>* out = nullptr) {
        std::vector<float> played(kFrame);
        h.ProcessSpkrFrame(in.data(), played.data());
        if (out != nullptr) *out = played;
    }
    // Takes a copy because the engine wants pointers to non-const samples. The output starts at
    // 99, so a frame the engine failed to write would not pass for silence.
    std::vector<float> mic(std::vector<float> in) {
        float* frames[1] = {in.data()};
        std::vector<float> out(kFrame, 99.0f);
        h.ProcessMicFrames(frames, out.data());
        return out;
    }
    // Queues without processing, so the microphone line grows by one and no speaker frame is used.
    void putMic(std::vector<float> in) {
        float* frames[1] = {in.data()};
        h.PutMicFrames(frames);
    }

    I_DURAV h;

private:
    RozerMessageCallback previous_;
};

std::vector<float> constant(float v) {
    return std::vector<float>(kFrame, v);
}

bool silent(const std::vector<float>& y) {
    for (float v : y)
        if (v != 0.0f) return false;
    return true;
}

TEST_F(Engine, IdentityAndFixedFigures) {
    EXPECT_STREQ(h.GetVersion(), "01.26K.2");
    EXPECT_STREQ(h.GetDate(), "05/12/15");
    EXPECT_STREQ(h.GetProduct(), "DURAV_48kHz_20ms");
    EXPECT_STREQ(h.GetPlatform(), "Linux-Float");
    EXPECT_EQ(h.GetSampleFreq(), 48000);
    EXPECT_EQ(h.GetFrameSize(), 960);
    EXPECT_EQ(h.GetMicDelayLineMax(), 31);
    EXPECT_EQ(h.GetSpkrDelayLineMax(), 31);
    // Flags 0 to 10 start on and 11 to 15 off. Index 16 is one past the table: it reads as false,
    // and setting it has no effect.
    const bool defaults[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(h.GetEnable(i), defaults[i]) << i;
    EXPECT_FALSE(h.GetEnable(16));
    h.SetEnable(16, true);  // ignored
    EXPECT_FALSE(h.GetEnable(16));
    EXPECT_EQ(h.GetBandLimit(), 0);
    EXPECT_EQ(h.Engine().chain().HighBand, 800);
    EXPECT_EQ(h.GetNumberOfMics(), 1);
    EXPECT_EQ(h.GetMinDelay(), 0);
}

// While no speaker frame waits, mic() still queues its frame but processes none, so the depth
// grows with each call. ProcessMicFrame() then takes one frame from each line without adding any.
TEST_F(Engine, NoSpeakerFrameGivesSilenceAndKeepsTheMicrophoneQueued) {
    EXPECT_TRUE(silent(mic(constant(1000.0f))));
    EXPECT_EQ(h.GetMicDelayLineDepth(), 1);
    EXPECT_TRUE(silent(mic(constant(500.0f))));
    EXPECT_EQ(h.GetMicDelayLineDepth(), 2);
    speaker(constant(0.0f));
    std::vector<float> out(kFrame);
    h.ProcessMicFrame(out.data());  // the first queued frame now
    EXPECT_EQ(h.GetMicDelayLineDepth(), 1);
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 0);
    // Removes the second queued frame unheard, which empties the line.
    h.DropMicFrame();
    EXPECT_EQ(h.GetMicDelayLineDepth(), 0);
}

TEST_F(Engine, ThirtyThousandSampleDelayAcrossTheRingsEnd) {
    h.SetEnable(kEnableRxLimiter, false);
    // 30000 is 31 frames and 240 samples. As it is no whole number of frames, reads and writes do
    // not start at the same place within a frame, and a frame can be cut by the ring's end.
    h.SetMinDelay(30000);
    h.SetTestMode(4);  // the microphone plus the speaker frame read back
    // A ramp of whole numbers from -10000 to 10010 that repeats every 20011 samples. The values
    // are exact in float, so the check below can ask for equality, and within one period no two
    // samples are alike, so a shifted read is noticed. Before sample 0 the line holds silence.
    auto farEnd = [](long s) { return s < 0 ? 0.0f : static_cast<float>(s % 20011 - 10000); };
    bool split = false;
    for (int j = 0; j < 140; ++j) {
        // Read before the frame is queued, because this is where it will be written. A start plus
        // 960 beyond the ring size means the write is cut in two.
        const int write = h.Engine().GetSpkrWritePosition();
        split = split || write + kFrame > DURAV::kSpkrRingSize;
        std::vector<float> spk(kFrame);
        for (int n = 0; n < kFrame; ++n)
            spk[static_cast<size_t>(n)] = farEnd(static_cast<long>(j) * kFrame + n);
        speaker(spk);
        const std::vector<float> out = mic(constant(0.0f));
        // With a silent microphone the output is the reference alone. Frame 31 starts at sample
        // 29760, so its first 240 values are 0 and the value at n = 240 is farEnd(0) = -10000.
        for (int n = 0; n < kFrame; ++n)
            ASSERT_EQ(out[static_cast<size_t>(n)],
                      farEnd(static_cast<long>(j) * kFrame + n - 30000))
                << "frame " << j << " sample " << n;
    }
    // Proves that at least one write really crossed the end. Without this the test could pass
    // without meeting the case it is for.
    EXPECT_TRUE(split);
    EXPECT_EQ(h.GetInconsistencyCount(), 0);
}

TEST_F(Engine, DelayClampsAndEstimatorSections) {
    h.SetMinDelay(-5);
    EXPECT_EQ(h.GetMinDelay(), 0);
    h.SetMinDelay(40000);
    EXPECT_EQ(h.GetMinDelay(), 30720);
    // With nothing queued the write position runs ahead of the read position by exactly the
    // configured delay.
    EXPECT_EQ(h.Engine().GetSpkrWritePosition(), 30720);
    h.SetMinDelay(0);
    // n is the span in frames. The section count is n / 2 rounded up and at least 1, so 3 gives 2
    // and 16 gives 8, while 17 is held at 16.
    const int n[] = {0, 1, 2, 3, 16, 17};
    const int sections[] = {1, 1, 1, 2, 8, 8};
    const int delayMax[] = {0, 1, 2, 3, 16, 16};
    for (int i = 0; i < 6; ++i) {
        h.SetMaxDelay(n[i] * 960);
        EXPECT_EQ(h.Engine().estimator().GetNumSections(), sections[i]) << n[i];
        EXPECT_EQ(h.Engine().estimator().GetDelayMax(), delayMax[i]) << n[i];
        EXPECT_EQ(h.GetMaxDelay(), delayMax[i] * 960);
    }
    h.SetMinDelay(4800);
    h.SetMaxDelay(4000);  // below the minimum: n raised to 0
    EXPECT_EQ(h.Engine().estimator().GetDelayMax(), 0);
    h.SetMaxDelay(4800 + 10 * 960);
    h.SetInitDelay(4800 + 3 * 960);
    EXPECT_EQ(h.GetRefDelay(), 4800 + 3 * 960);
    // Switching adaptation off makes both the reference delay and the reported maximum fall to the
    // minimum, 4800.
    h.SetEnable(kEnableAdaptDelay, false);
    EXPECT_EQ(h.GetRefDelay(), 4800);
    EXPECT_EQ(h.GetMaxDelay(), 4800);
    h.SetMaxDelay(4800 + 2 * 960);  // ignored without adaptation
    h.SetEnable(kEnableAdaptDelay, true);
    // Still 10 frames, from the setting made before adaptation went off. The 2 frames asked for
    // meanwhile left no trace.
    EXPECT_EQ(h.Engine().estimator().GetDelayMax(), 10);
    h.SetEnable(kEnableAdaptDelay, false);
    h.SetInitDelay(7000);  // the configured delay without adaptation
    EXPECT_EQ(h.GetMinDelay(), 7000);
}

TEST_F(Engine, GainsMicrophonesAndBandLimits) {
    h.SetMicGain_dB(25.0f);
    EXPECT_FLOAT_EQ(h.GetMicGain_dB(), 20.0f);
    h.SetMicGain_dB(-6.0f);
    // The gain does not have to come back bit for bit, as the tolerance shows, unlike the limits
    // above.
    EXPECT_NEAR(h.GetMicGain_dB(), -6.0f, 1e-4f);
    EXPECT_NEAR(h.Engine().stages().GetPostGain_dB(), 0.0f, 1e-6f);
    // The post gain can only amplify: its range is 0 to 20 dB, so -3 reads back as 0.
    h.SetPostGain_dB(-3.0f);
    EXPECT_NEAR(h.GetPostGain_dB(), 0.0f, 1e-6f);
    h.SetPostGain_dB(30.0f);
    EXPECT_NEAR(h.GetPostGain_dB(), 20.0f, 1e-4f);
    h.SetNumberOfMics(3);
    EXPECT_EQ(h.GetNumberOfMics(), 1);
    h.SetNumberOfMics(-1);
    EXPECT_EQ(h.GetNumberOfMics(), 0);
    h.SetNumberOfMics(1);
    // The three arrays go together by index. The unknown modes 9 and -1 are stored as 0 and get
    // the full band of 800.
    const int modes[] = {1, 2, 3, 4, 5, 6, 0, 9, -1};
    const int bands[] = {140, 280, 560, 160, 320, 640, 800, 800, 800};
    const int stored[] = {1, 2, 3, 4, 5, 6, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        h.SetBandLimit(modes[i]);
        EXPECT_EQ(h.GetBandLimit(), stored[i]);
        EXPECT_EQ(h.Engine().chain().HighBand, bands[i]);
    }
    h.SetErleForgetRatio(0);
    EXPECT_EQ(h.GetErleForgetRatio(), 1);
    h.SetErleForgetRatio(41);
    EXPECT_EQ(h.GetErleForgetRatio(), 40);
    h.SetFreeze(true);
    EXPECT_TRUE(h.GetFreeze());
    // The setting must reach the delay estimator too, and not only the flag the handle reports.
    EXPECT_TRUE(h.Engine().estimator().GetFreeze());
    // The range keeps minimum <= maximum, and the bound set last wins: a maximum of 4 frames pulls
    // the minimum of 10 frames down to 4.
    h.SetPingDelayMin(10 * 960);
    EXPECT_EQ(h.GetPingDelayMax(), 32 * 960);
    h.SetPingDelayMax(4 * 960);
    EXPECT_EQ(h.GetPingDelayMin(), 4 * 960);
    h.SetPingDelayMin(-5);
    EXPECT_EQ(h.GetPingDelayMin(), 0);
    h.SetPingDelayMax(100000);
    EXPECT_EQ(h.GetPingDelayMax(), 32 * 960);
}

TEST_F(Engine, RestartKeepsSettingsAndEmptiesBothLines) {
    h.SetEnable(kEnableRxParamEQ, true);
    h.SetEnable(kEnableRescueDetector, false);
    h.SetMicGain_dB(6.0f);
    h.SetVolume_dB(-10.0f);
    ASSERT_TRUE(h.ExecuteCommand("peq 1 pb 1000 2 6"));
    h.SetMinDelay(1920);
    h.SetMaxDelay(1920 + 16 * 960);
    h.SetInitDelay(1920 + 5 * 960);
    // Leaves three speaker frames and, with the next line, one microphone frame waiting, so the
    // zero depths after the restart mean something.
    for (int i = 0; i < 3; ++i) speaker(constant(100.0f));
    putMic(constant(10.0f));
    h.SetTestMode(4);
    h.Restart();
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 0);
    EXPECT_EQ(h.GetMicDelayLineDepth(), 0);
    EXPECT_EQ(h.Engine().GetSpkrReadPosition(), 0);
    // The read position returns to 0 and the write position to the configured delay, so the delay
    // itself outlives the restart.
    EXPECT_EQ(h.Engine().GetSpkrWritePosition(), 1920);
    EXPECT_TRUE(h.GetEnable(kEnableRxParamEQ));
    EXPECT_FALSE(h.GetEnable(kEnableRescueDetector));
    EXPECT_NEAR(h.GetMicGain_dB(), 6.0f, 1e-4f);
    EXPECT_NEAR(h.GetVolume_dB(), -10.0f, 1e-4f);
    EXPECT_EQ(h.Engine().paramEQ().GetStage(1).type, C_ParamEQ::kPeaking);
    EXPECT_EQ(h.GetMinDelay(), 1920);
    EXPECT_EQ(h.GetRefDelay(), 1920 + 5 * 960);
    // The test mode is the exception among the settings checked here: the 4 set before the restart
    // is gone.
    EXPECT_EQ(h.GetTestMode(), 0);
    // A restart asked for by the caller is not counted as an inconsistency. The overrun test below
    // shows the ones that are.
    EXPECT_EQ(h.GetInconsistencyCount(), 0);
}

TEST(EngineTestModes, NamesForLogsAndAnyNumberKept) {
    // Numbers without a name of their own, here 9, -1 and 18, fall back to "mode" and the number.
    const std::pair<int, const char*> names[] = {
        {0, "normal"},     {1, "mic through"}, {5, "ping delay"},
        {6, "clock skew"}, {14, "silent"},     {17, "while double talk"},
        {9, "mode 9"},     {-1, "mode -1"},    {18, "mode 18"}};
    for (const auto& [mode, name] : names) EXPECT_EQ(duravTestModeName(mode), name) << mode;
    // A number the engine does not know processes as normal and reads back
    // as set, as the "test" command prints it.
    DURAV engine;
    engine.SetTestMode(9);
    EXPECT_EQ(engine.GetTestMode(), 9);
}

TEST_F(Engine, LeavingTestSixStopsTheGenerator) {
    h.SetEnable(kEnableRxLimiter, false);
    const std::vector<float> far = constant(0.0f);
    std::vector<float> played;
    h.SetTestMode(6);
    for (int i = 0; i < 3; ++i) {
        speaker(far, &played);
        mic(constant(0.0f));
    }
    EXPECT_FALSE(silent(played));  // the clock-skew tone is playing
    EXPECT_EQ(h.Engine().GetGeneratorDest(), DURAV::kGenSpk);
    h.SetTestMode(0);
    // The frame played right after the mode change is not checked for silence. The generator's
    // destination is read after this pair, and the three frames that follow must be exact zeros.
    speaker(far, &played);
    mic(constant(0.0f));
    EXPECT_EQ(h.Engine().GetGeneratorDest(), DURAV::kGenOff);
    for (int i = 0; i < 3; ++i) {
        speaker(far, &played);
        EXPECT_TRUE(silent(played));
        mic(constant(0.0f));
    }
}

TEST_F(Engine, TestModesCopyMuteAndSilence) {
    h.SetEnable(kEnableRxLimiter, false);
    std::vector<float> played;
    // Mode 1 hands the microphone frame through bit for bit, but it still takes one speaker frame
    // from the line.
    h.SetTestMode(1);
    speaker(constant(7.0f));
    EXPECT_EQ(mic(constant(3.0f)), constant(3.0f));
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 0);
    h.SetTestMode(14);  // the hold flag never rises: always silent
    speaker(constant(7.0f), &played);
    EXPECT_TRUE(silent(played));
    h.SetTestMode(13);  // no far end detected yet
    speaker(constant(7.0f), &played);
    EXPECT_TRUE(silent(played));
    h.SetTestMode(0);
    // The last two speaker frames had no microphone frame to use them up. Without this restart the
    // mute check below would read one of those and not its own.
    h.Restart();
    h.SetEnable(kEnableRxMute, true);
    h.SetTestMode(4);
    speaker(constant(7.0f), &played);
    EXPECT_TRUE(silent(played));
    // Mode 4 adds the reference to the microphone, so a reference queued before the mute would
    // have given 3 + 7 = 10.
    EXPECT_EQ(mic(constant(3.0f)), constant(3.0f));  // the queued reference was muted too
    h.Restart();
    h.SetEnable(kEnableRxMute, false);
    h.SetEnable(kEnableTxMute, true);
    speaker(constant(7.0f));
    EXPECT_TRUE(silent(mic(constant(3000.0f))));
    // The microphone destination writes the generator into the queued frame.
    h.SetEnable(kEnableTxMute, false);
    h.Restart();
    ASSERT_TRUE(h.ExecuteCommand("tone mic -6"));
    // Mode 1 passes the queued microphone frame on unprocessed, which lets the tone be measured
    // directly. -6 dB is a factor of 0.5012, so the peak should be about 16423.
    h.SetTestMode(1);
    speaker(constant(0.0f));
    const std::vector<float> out = mic(constant(0.0f));
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 32768.0f * 0.5012f, 20.0f);
}

TEST_F(Engine, ParamEqShapesThePlayedFrameButNotTheReference) {
    h.SetEnable(kEnableRxLimiter, false);
    h.SetEnable(kEnableRxParamEQ, true);
    ASSERT_TRUE(h.ExecuteCommand("peq 0 lp 1000 0.707 -6"));
    std::vector<float> played;
    // The filter needs time to settle on a constant input, so five frames are played and a sample
    // from the middle of the last one is measured. 1000 * 10^(-6/20) = 501.19.
    for (int i = 0; i < 5; ++i) speaker(constant(1000.0f), &played);
    EXPECT_NEAR(played[500], 1000.0f * 0.501187f, 1.0f);  // DC through a -6 dB low pass
    // The mode is changed only after playing. The frames already queued are then read back and
    // must still be at 1000, without the -6 dB.
    h.SetTestMode(4);
    EXPECT_EQ(mic(constant(0.0f)), constant(1000.0f));  // the reference queued before the equaliser
}

TEST_F(Engine, DelayLineOverrunsWarnRestartAndCount) {
    // Speaker: the configured delay plus the queued frames may not pass the ring.
    h.SetMinDelay(30720);
    // 30720 samples of delay and 32 frames of 960 come to 61440, which still fits. The 33rd frame
    // is the first that does not.
    for (int i = 0; i < 32; ++i) speaker(constant(1.0f));
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 32);
    EXPECT_EQ(h.GetInconsistencyCount(), 0);
    speaker(constant(1.0f));
    EXPECT_EQ(h.GetInconsistencyCount(), 1);
    // The restart throws away all 32 waiting frames, and the new frame is then queued into the
    // empty line, so it is not lost.
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 1);  // restarted, then the frame queued
    EXPECT_EQ(log(), "WARNING: Speaker delay line full: restart\n");
    // Microphone: 32 queued frames fill the ring; a 33rd restarts.
    engineLog().clear();
    // Empties the lines but leaves the count at 1, which is why the microphone overrun below
    // brings it to 2.
    h.Restart();
    for (int i = 0; i < 32; ++i) putMic(constant(1.0f));
    EXPECT_EQ(h.GetInconsistencyCount(), 1);
    putMic(constant(2.0f));
    EXPECT_EQ(h.GetInconsistencyCount(), 2);
    EXPECT_EQ(h.GetMicDelayLineDepth(), 1);
    EXPECT_EQ(log(), "WARNING: Mic delay line full: restart\n");
    // Mode 1 makes the content of the oldest microphone frame visible. The 2.0 was queued after
    // the overrun and the 5.0 behind it, so 2.0 must come out and none of the earlier 1.0 frames.
    h.SetTestMode(1);
    speaker(constant(0.0f));
    EXPECT_EQ(mic(constant(5.0f)),
              constant(2.0f));  // the frame queued after the restart comes first
}

TEST_F(Engine, DropsTakeOneFrameEach) {
    h.DropSpkrFrame();  // nothing queued: nothing happens
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 0);
    speaker(constant(1.0f));
    speaker(constant(2.0f));
    h.DropSpkrFrame();
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 1);
    // Dropping moves the read position on by one frame and leaves the newer frame in place.
    EXPECT_EQ(h.Engine().GetSpkrReadPosition(), 960);
    h.SetEnable(kEnableRxLimiter, false);
    // The temporary vector lives until the call returns. The frame is queued without an output
    // buffer, and the depth grows just as it does with speaker().
    h.PutSpkrFrame(constant(3.0f).data());
    EXPECT_EQ(h.GetSpkrDelayLineDepth(), 2);
}

TEST_F(Engine, NoMicrophoneQueuesSilence) {
    h.SetNumberOfMics(0);
    // With no microphone configured, index 0 must still be accepted as the steered one.
    ASSERT_TRUE(h.ExecuteCommand("steermic 0"));
    EXPECT_EQ(h.Engine().chain().SteeredMic, 0);
    h.SetTestMode(1);
    speaker(constant(100.0f));
    EXPECT_TRUE(
        silent(mic(constant(5000.0f))));  // the frame given is not one of a configured microphone
    h.SetTestMode(0);
    // The normal path runs as well, where the missing microphone must not lead to NaN or infinite
    // samples. Each mic() call also queues and uses up its frame of silence, so the depth ends at
    // 0.
    for (int i = 0; i < 5; ++i) {
        speaker(constant(100.0f));
        for (float v : mic(constant(5000.0f))) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(h.GetMicDelayLineDepth(), 0);
}

TEST(EngineDeathTest, ProcessingAMicrophoneFrameThatWasNeverQueuedStops) {
    // The block runs in a child process, so the engine's exit does not end the test program. The
    // engine is created inside the block and has no frame queued. An exit status keeps 8 bits,
    // hence a code no higher than 255.
    EXPECT_EXIT(
        {
            I_DURAV h;
            std::vector<float> out(kFrame);
            h.ProcessMicFrame(out.data());
        },
        ::testing::ExitedWithCode(255), "");
}

// Two engines side by side give each what it gives alone: no state is shared.
TEST(EngineIsolation, TwoEnginesDoNotShareState) {
    const RozerMessageCallback previous = GetMessageCallback();
    SetMessageCallback(nullptr);
    // The same seed and frame number give the same samples, from -4000 to 3999, without any stored
    // state. The generator relies on unsigned arithmetic wrapping, which the language defines.
    auto signal = [](unsigned seed, int frame) {
        std::vector<float> x(kFrame);
        unsigned s = seed + static_cast<unsigned>(frame) * 7919u;
        for (float& v : x) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<float>(static_cast<int>(s >> 16) % 8000 - 4000);
        }
        return x;
    };
    // The microphone hears 0.3 of the far end as echo plus 0.1 of a second signal from seed + 1 as
    // near-end sound.
    auto step = [&](I_DURAV& e, unsigned seed, int frame) {
        std::vector<float> spk = signal(seed, frame), played(kFrame),
                           micFrame = signal(seed + 1, frame), out(kFrame);
        for (size_t n = 0; n < micFrame.size(); ++n)
            micFrame[n] = 0.3f * spk[n] + 0.1f * micFrame[n];
        e.ProcessSpkrFrame(spk.data(), played.data());
        float* frames[1] = {micFrame.data()};
        e.ProcessMicFrames(frames, out.data());
        return out;
    };
    // The reference run: one engine by itself, destroyed before the pair is created.
    std::vector<std::vector<float>> alone;
    {
        I_DURAV a;
        for (int f = 0; f < 30; ++f) alone.push_back(step(a, 1, f));
    }
    I_DURAV a, b;
    for (int f = 0; f < 30; ++f) {
        // b takes its step first in every round and on a different signal, so any state the two
        // shared would already be changed when a runs. The comparison is exact, sample for sample,
        // over all 30 frames.
        step(b, 100, f);
        EXPECT_EQ(step(a, 1, f), alone[static_cast<size_t>(f)]) << f;
    }
    SetMessageCallback(previous);
}

}  // namespace
