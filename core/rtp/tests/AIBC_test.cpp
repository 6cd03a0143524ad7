/*
 * Drives the receive-rate controller AIBC_Connections2 through simulated calls on a hand-moved
 * clock and checks the bitrates it requests, its ramp-up and recover states and its delay drift.
 * The fixture's run() feeds it in small ticks: frames go in through onRtpPacket, call statistics
 * through onInput, and decisions come back through FakeCall, whose list of outputs the helpers
 * poll. Tests shape a scenario by changing input_, delayMs_ or sendFrames_ between runs, then
 * compare rates and elapsed_ with worked-out values. Nothing in the fixture tests sleeps, so times
 * can be asserted to the tick. The last test leaves the fixture and feeds one controller from two
 * real threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"
#include "base/time/MillisecondClock.h"
#include "log/stats/MeasureRepo.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/ratecontrol/AIBC_Connections2.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr int kTickMs = 50;  // one video frame per tick
// Must stay a multiple of kTickMs: run() delivers an input when elapsed_ divides evenly by it, and
// elapsed_ grows in whole ticks.
constexpr int kInputPeriodMs = 500;
// Also the share that lastTarget() adds back, so tests that use that helper keep audio active with
// this maximum.
constexpr int kAudioMax = 64000;
constexpr int kVideo = AIBC_Abstract::MEDIUM_VIDEO;
constexpr int kPresentation = AIBC_Abstract::MEDIUM_PRESENTATION;
constexpr int kRampUp = AIBC_Connections2::STATE_RAMP_UP;
constexpr int kRecover = AIBC_Connections2::STATE_RECOVER;

// Time moves when a test says so. The value is atomic because the two-thread test reads it from
// the packet thread while the main thread advances it; advance() wraps modulo 2^32, which the
// arrival tick case relies on.
class ManualClock : public MillisecondClock {
public:
    explicit ManualClock(uint32_t start) : now_(start) {}
    uint32_t nowMs() const override { return now_.load(); }
    void set(uint32_t ms) { now_.store(ms); }
    void advance(uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<uint32_t> now_;
};

// The call's side: its two video media take each decision as call control
// does (positive: request it; -1: back to the medium's own rate; 0: nothing).
class FakeCall : public AIBC_Listener {
public:
    struct Medium {
        int configured;
        int requested;
        void apply(int value) {
            if (value > 0) {
                requested = value;
            } else if (value == AIBC_Output::NOT_SET) {
                requested = configured;
            }
        }
    };

    // Takes no lock, so the controller has to deliver decisions one at a time even when frames and
    // inputs arrive on different threads. Tests read outputs from their own thread, in the
    // threaded test after the packet thread has been joined.
    void onBitrateChange(const AIBC_Output& output) override {
        outputs.push_back(output);
        video.apply(output.videoBitrate);
        presentation.apply(output.presentationBitrate);
    }

    std::vector<AIBC_Output> outputs;
    Medium video{1500000, 1500000};
    Medium presentation{800000, 800000};
};

// A video call with audio: 2 Mbit/s video maximum, no call maximum, the call
// receiving 1 Mbit/s, no loss.
AIBC_Input videoCall(int callMax = 0) {
    AIBC_Input input;
    input.callMaxBitrate = callMax;
    input.audioMaxBitrate = kAudioMax;
    input.videoMaxBitrate = 2000000;
    input.callCurrentBitrate = 1000000;
    input.audioActive = true;
    input.videoActive = true;
    return input;
}

// Sets the last period's counts after NACK. Received excludes the lost ones, so 30 lost and 70
// received are 30 % loss. The counts stay in the input and are delivered again with each later one
// until a test changes them.
void setLoss(AIBC_MediaStats& medium, int lost, int received) {
    medium.lastPeriod.rxRtpPacketsLostCountAfterNack = lost;
    medium.lastPeriod.rxRtpPacketsCountAfterNack = received;
}

void sendPacket(AIBC_Abstract& aibc, int medium, uint16_t seq, uint32_t timestamp, bool marker,
                uint32_t arrivalMs) {
    // A bare fixed header without payload is enough here; the buffer lives on this stack frame and
    // is gone once the call returns.
    unsigned char buffer[PacketRtp::FIXED_HEADER_SIZE] = {};
    PacketRtp packet(buffer, sizeof(buffer));
    packet.setSequenceNumber(seq);
    packet.setTimestamp(timestamp);
    packet.setMarker(marker);
    aibc.onRtpPacket(medium, packet, arrivalMs);
}

// One-packet frames (marker set) stamped at 90 kHz as if sent delayMs before
// they arrive, on a timestamp base that may sit anywhere in the 32-bit range.
class FrameSource {
public:
    explicit FrameSource(uint32_t timestampBase = 0x12345678u) : base_(timestampBase) {}

    uint32_t timestampAt(uint32_t arrivalMs, int delayMs) const {
        // Unsigned arithmetic throughout, so the result wraps like a real RTP timestamp. When the
        // arrival tick itself wraps from 2^32 - 1 to 0 the timestamp still moves on by 90, because
        // 2^32 times 90 is 0 modulo 2^32.
        return (arrivalMs - static_cast<uint32_t>(delayMs)) * 90u + base_;
    }
    void send(AIBC_Abstract& aibc, int medium, uint32_t arrivalMs, int delayMs) {
        // The number is incremented before use: after seq_ = 1000 the next frame carries 1001, and
        // seq_ is the number last sent. It wraps from 65535 to 0.
        sendPacket(aibc, medium, ++seq_, timestampAt(arrivalMs, delayMs), true, arrivalMs);
    }
    void setBase(uint32_t base) { base_ = base; }

    uint16_t seq_ = 1000;

private:
    uint32_t base_;
};

class AIBCTest : public ::testing::Test {
protected:
    // Keeps ordinary tests away from both wraps: 1000000 x 90 plus the default base 0x12345678 is
    // 395419896, which leaves about 43000 s of 90 kHz time before the timestamp passes 2^32.
    static constexpr uint32_t kStartMs = 1000000;

    void SetUp() override { restart(kStartMs); }
    void TearDown() override { aibc_->release(); }

    // A fresh controller created at startMs.
    void restart(uint32_t startMs) {
        // Replaces the controller and zeroes elapsed_, so the input phase counts from the new
        // creation. Recorded outputs, input_, the delay and the frame numbering carry over; a test
        // that loops over cases has to reset what it depends on.
        if (aibc_) aibc_->release();
        clock_.set(startMs);
        elapsed_ = 0;
        // The controller is given pointers to fixture members, so it has to be released in
        // TearDown, before those members are destroyed.
        aibc_ = new AIBC_Connections2(UniStr("call-1"), &clock_, &repo_);
        aibc_->setListener(&call_);
    }

    // Moves time on in 50 ms ticks; each tick sends a frame of the watched
    // medium when frames are on, and every 500 ms of the controller's life
    // it receives input_.
    void run(int ms) {
        for (int t = 0; t < ms; t += kTickMs) {
            clock_.advance(kTickMs);
            elapsed_ += kTickMs;
            // The frame goes in before the input of the same tick. A drop caused by delay can
            // therefore fall on any 50 ms tick, while one caused by loss falls on a 500 ms input.
            if (sendFrames_) frames_.send(*aibc_, frameMedium_, clock_.nowMs(), delayMs_);
            if (elapsed_ % kInputPeriodMs == 0) aibc_->onInput(input_);
        }
    }
    // Runs until the listener hears a decision; false when none came.
    bool runUntilDecision(int limitMs) {
        const size_t before = call_.outputs.size();
        for (int t = 0; t < limitMs; t += kTickMs) {
            run(kTickMs);
            // Advancing one tick at a time leaves elapsed_ on the tick of the decision itself,
            // which lets callers assert exact times.
            if (call_.outputs.size() > before) return true;
        }
        return false;
    }
    bool runUntilState(int state, int limitMs) {
        // The state is tested before each tick, so no time passes when the controller is already
        // there.
        for (int t = 0; t < limitMs && aibc_->getState() != state; t += kTickMs) run(kTickMs);
        return aibc_->getState() == state;
    }
    // The receive rate the last decision asked for, audio's share added back.
    int lastTarget() const { return call_.outputs.back().videoBitrate + kAudioMax; }
    // Feeds `before` up to the first ramp step (36 s after creation, without
    // frames) and `atStep` on that step; the decision it produced.
    AIBC_Output rampStep(const AIBC_Input& before, const AIBC_Input& atStep) {
        // Frames stay off afterwards as well, so no delay drift can disturb the step in later
        // cases of the same test.
        sendFrames_ = false;
        input_ = before;
        run(35500);
        // The hold ended at 30 s and the first step is due 6 s later, so at 35.5 s the controller
        // is ramping but has requested nothing. The next input is the step, and its values are the
        // ones the decision uses.
        EXPECT_EQ(aibc_->getState(), kRampUp);
        EXPECT_TRUE(call_.outputs.empty());
        input_ = atStep;
        run(kInputPeriodMs);
        EXPECT_EQ(call_.outputs.size(), 1u);
        // The expectation above does not stop the test, so an empty list has to be handled here
        // instead of calling back() on it.
        return call_.outputs.empty() ? AIBC_Output() : call_.outputs.back();
    }

    ManualClock clock_{kStartMs};
    MeasureRepo repo_;  // never started: the drift samples are dropped
    FakeCall call_;
    AIBC_Connections2* aibc_ = nullptr;
    FrameSource frames_;
    AIBC_Input input_ = videoCall();
    int elapsed_ = 0;
    int delayMs_ = 0;
    int frameMedium_ = kVideo;
    bool sendFrames_ = true;
};

// --- descriptions and set-up ------------------------------------------------

TEST_F(AIBCTest, DescriptionsAndInitialState) {
    AIBC_Input input;
    EXPECT_STREQ(input.describe().c_str(),
                 "bitrateCallRX(Max=-1, Cur=0), audio INACTIVE, video INACTIVE, "
                 "videoH239 INACTIVE");
    input = videoCall(1000000);
    input.callCurrentBitrate = 600000;
    input.audio.rxCurrentBitrate = 48000;
    input.video.rxCurrentBitrate = 500000;
    input.presentationActive = true;
    input.presentationMaxBitrate = 700000;
    input.presentation.rxCurrentBitrate = 100000;
    EXPECT_STREQ(input.describe().c_str(),
                 "bitrateCallRX(Max=1000000, Cur=600000), bitrateAudioRX(Max=64000, Cur=48000), "
                 "bitrateVideoRX(Max=2000000, Cur=500000), bitrateVideo(Max=700000, Cur=100000), ");

    AIBC_Output output;
    EXPECT_STREQ(output.describe().c_str(), "bitrateVideoRX=-1, bitrateVideoH239RX=-1");
    output.videoBitrate = 436000;
    EXPECT_STREQ(output.describe().c_str(), "bitrateVideoRX=436000, bitrateVideoH239RX=-1");

    EXPECT_STREQ(aibc_->describe().c_str(), "AIBC_Input[call-1]");
    EXPECT_STREQ(aibc_->getLogger()->getName(), "AIBC");
    EXPECT_STREQ(AIBC_Connections2::stateName(kRampUp), "AIBC_CONNECTIONS2_STATE_RAMP_UP");
    EXPECT_STREQ(AIBC_Connections2::stateName(kRecover), "AIBC_CONNECTIONS2_STATE_RECOVER");
    EXPECT_STREQ(AIBC_Connections2::stateName(2), "?");

    EXPECT_EQ(aibc_->getState(), kRecover);
    EXPECT_EQ(aibc_->getHoldTime(), 30000);
    EXPECT_EQ(aibc_->getLastRequested(), -1);
    EXPECT_EQ(aibc_->getLastKnownGood(), -1);
    EXPECT_EQ(aibc_->getDrift(), 0);
    // The rate the ramp starts from when the call has no maximum: the first step then asks for
    // 384000 + 64000 = 448000.
    EXPECT_EQ(aibc_->getConfiguredRate(), 384000);
    EXPECT_EQ(aibc_->getMainVideoShare(), 30);
}

TEST_F(AIBCTest, MainVideoShareOutsideTenToNinetyBecomesFifty) {
    const struct {
        int given;
        int kept;
    } cases[] = {{5, 50}, {9, 50}, {10, 10}, {45, 45}, {90, 90}, {91, 50}, {95, 50}, {-1, 50}};
    // Both ends of the range are kept as given; 9, 91 and -1 fall outside it and become 50 rather
    // than the nearest limit.
    for (const auto& c : cases) {
        aibc_->setMainVideoShare(c.given);
        EXPECT_EQ(aibc_->getMainVideoShare(), c.kept) << c.given;
    }
}

// --- ramp up ----------------------------------------------------------------

TEST_F(AIBCTest, HoldsThirtySecondsThenRaisesEverySixSeconds) {
    LogCapture log("AIBC", UniLogger::LEVEL_INFO);
    ASSERT_TRUE(runUntilState(kRampUp, 40000));
    EXPECT_EQ(elapsed_, 30000);  // hold - 500 ms passed at the 30 s input
    EXPECT_TRUE(call_.outputs.empty());
    EXPECT_EQ(log.count("Changing status to: AIBC_CONNECTIONS2_STATE_RAMP_UP", 3), 1);

    // Without a call maximum the ramp starts from 384000: +64000 per step.
    const int expected[] = {448000, 512000, 576000};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runUntilDecision(10000));
        // The ramp state begins at 30 s and a step needs 6 s more, giving 36, 42 and 48 s.
        EXPECT_EQ(elapsed_, 36000 + 6000 * i);
        EXPECT_EQ(lastTarget(), expected[i]);
        EXPECT_EQ(call_.outputs.back().presentationBitrate, AIBC_Output::NOT_SET);
        EXPECT_EQ(aibc_->getLastRequested(), expected[i]);
        // The last known good rate trails the request by one step: when 512000 is requested,
        // 448000 has just held for a whole step.
        EXPECT_EQ(aibc_->getLastKnownGood(), i == 0 ? 384000 : expected[i - 1]);
    }
    EXPECT_EQ(log.count("Sending bitrate change request AIBC_Output[bitrateVideoRX=384000, "
                        "bitrateVideoH239RX=-1]",
                        3),
              1);
}

TEST_F(AIBCTest, RampStepSizeDependsOnTheCurrentRate) {
    // Steps are 32000 up to 256000, 64000 up to 768000 and 128000 above, with the limits belonging
    // to the smaller step: 256000 gives 288000, but 256001 gives 320001.
    const struct {
        int from;
        int stepCallMax;
        int to;
    } cases[] =
        {
            {256000, 2000000000, 288000}, {256001, 2000000000, 320001},
            {768000, 2000000000, 832000}, {768001, 2000000000, 896001},
            {INT_MAX - 10, 0, INT_MAX},  // no call maximum: saturates, never wraps
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        restart(kStartMs);
        call_.outputs.clear();
        // The call maximum during the hold sets the rate the ramp starts from. It is then changed
        // on the step's input, so that it does not cap the result.
        AIBC_Input before = videoCall(c.from);
        // Keeps the video maximum from clipping the output, so the whole step shows up in the
        // video rate.
        before.videoMaxBitrate = INT_MAX;
        AIBC_Input atStep = before;
        atStep.callMaxBitrate = c.stepCallMax;
        const AIBC_Output output = rampStep(before, atStep);
        EXPECT_EQ(aibc_->getLastRequested(), c.to);
        EXPECT_EQ(aibc_->getLastKnownGood(), c.from);
        EXPECT_EQ(output.videoBitrate, c.to - kAudioMax);
    }
}

TEST_F(AIBCTest, CallMaximumBoundsTheRampWhenLoweredAndRaised) {
    input_ = videoCall(1000000);
    input_.callCurrentBitrate = 600000;
    run(5000);
    setLoss(input_.video, 50, 50);
    ASSERT_TRUE(runUntilDecision(5000));
    EXPECT_EQ(lastTarget(), 420000);  // 70 % of the call's 600000
    int lastDropAt = elapsed_;
    setLoss(input_.video, 0, 100);

    // Repeated drops while the loss average decays; the ramp starts 30 s
    // after the last one and climbs to the call maximum.
    std::vector<int> targets;
    std::vector<int> times;
    // The 40 s limit has to exceed the 36 s from a drop to the first step, or the loop would stop
    // during a hold. It ends once the call maximum is reached and 40 s bring no further decision.
    for (int i = 0; i < 40 && runUntilDecision(40000); ++i) {
        targets.push_back(lastTarget());
        times.push_back(elapsed_);
    }
    int drops = 0;
    while (drops < static_cast<int>(targets.size()) && targets[drops] == 420000) ++drops;
    // Leading entries of 420000 are repeated drops and are cut off. The climb then adds 64000 per
    // step up to 804000, and 128000 from there: 932000, then 1060000, which the call maximum cuts
    // to 1000000.
    const std::vector<int> ramp(targets.begin() + drops, targets.end());
    EXPECT_EQ(ramp,
              (std::vector<int>{484000, 548000, 612000, 676000, 740000, 804000, 932000, 1000000}));
    // Also guards times[drops] below, which would lie past the end if no ramp step had been
    // recorded.
    ASSERT_FALSE(ramp.empty());
    if (drops > 0) lastDropAt = times[drops - 1];
    EXPECT_EQ(times[drops] - lastDropAt, 30000 + 6000);

    // Lowered below the request: nothing more is asked for.
    input_.callMaxBitrate = 600000;
    EXPECT_FALSE(runUntilDecision(20000));
    // Raised: the ramp resumes from the last request up to the new maximum.
    input_.callMaxBitrate = 1500000;
    targets.clear();
    while (runUntilDecision(10000)) targets.push_back(lastTarget());
    EXPECT_EQ(targets, (std::vector<int>{1128000, 1256000, 1384000, 1500000}));
}

// --- output split --------------------------------------------------------------

TEST_F(AIBCTest, RequestSplitsBetweenAudioVideoAndPresentation) {
    // Audio reserves at most 64000, so an audio maximum of 100000 still leaves 436000 of 500000.
    // Video gets its share of the room up to its maximum, and what one medium cannot use goes to
    // the other: 30 % of 1000000 would be 300000, but a video maximum of 200000 leaves 800000 for
    // the presentation. In the extreme case the room is 2000000000 - INT_MIN = 4147483648, more
    // than an int holds; video stops at INT_MAX and 2000000001 remains.
    const struct {
        const char* name;
        int target;
        bool audio;
        int audioMax;
        bool video;
        int videoMax;
        bool presentation;
        int presentationMax;
        int share;
        int videoOut;
        int presentationOut;
    } cases[] = {
        {"audio reserve", 500000, true, 64000, true, 2000000, false, -1, 30, 436000, -1},
        {"audio maximum lowered", 500000, true, 100000, true, 2000000, false, -1, 30, 436000, -1},
        {"audio inactive", 500000, false, 64000, true, 2000000, false, -1, 30, 500000, -1},
        {"video maximum", 500000, false, -1, true, 300000, false, -1, 30, 300000, -1},
        {"video maximum unset", 500000, false, -1, true, -1, false, -1, 30, -1, -1},
        {"share 30", 1000000, false, -1, true, 2000000, true, 2000000, 30, 300000, 700000},
        {"reserve at video max", 1000000, false, -1, true, 200000, true, 2000000, 30, 200000,
         800000},
        {"presentation maximum", 1000000, false, -1, true, 2000000, true, 500000, 30, 500000,
         500000},
        {"share 5 is 50", 1000000, false, -1, true, 2000000, true, 2000000, 5, 500000, 500000},
        {"share 95 is 50", 1000000, false, -1, true, 2000000, true, 2000000, 95, 500000, 500000},
        {"share 90", 1000000, false, -1, true, 2000000, true, 2000000, 90, 900000, 100000},
        {"presentation only", 1000000, false, -1, false, 2000000, true, 2000000, 30, -1, 1000000},
        {"nothing active", 1000000, false, -1, false, 2000000, false, 2000000, 30, 1000000, -1},
        {"audio fills the call", 60000, true, 64000, true, 2000000, false, -1, 30, 0, -1},
        {"extreme maxima", 2000000000, true, INT_MIN, true, INT_MAX, true, INT_MAX, 90, INT_MAX,
         2000000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(kStartMs);
        call_.outputs.clear();
        aibc_->setMainVideoShare(c.share);
        AIBC_Input atStep;
        atStep.callMaxBitrate = c.target;
        atStep.audioActive = c.audio;
        atStep.audioMaxBitrate = c.audioMax;
        atStep.videoActive = c.video;
        atStep.videoMaxBitrate = c.videoMax;
        atStep.presentationActive = c.presentation;
        atStep.presentationMaxBitrate = c.presentationMax;
        AIBC_Input before = atStep;
        // Starting one below the target makes the step overshoot and be cut to exactly the target,
        // whatever the step size: 59999 + 32000 is cut to 60000.
        before.callMaxBitrate = c.target - 1;
        const AIBC_Output output = rampStep(before, atStep);
        EXPECT_EQ(aibc_->getLastRequested(), c.target);
        EXPECT_EQ(output.videoBitrate, c.videoOut);
        EXPECT_EQ(output.presentationBitrate, c.presentationOut);
    }
}

TEST_F(AIBCTest, ListenerValuesSteerTheCallsMedia) {
    // A marker value that differs from both configured rates, so an untouched request can be told
    // from one that was reset.
    call_.video.requested = 777;
    call_.presentation.requested = 777;
    AIBC_Input before = videoCall(59999);
    AIBC_Input atStep = videoCall(60000);
    const AIBC_Output output = rampStep(before, atStep);
    // Audio leaves no room under the call maximum: video 0 keeps the
    // medium's request, presentation -1 sends it back to its own rate.
    EXPECT_EQ(output.videoBitrate, 0);
    EXPECT_EQ(call_.video.requested, 777);
    EXPECT_EQ(call_.presentation.requested, 800000);
}

TEST_F(AIBCTest, WithoutListenerTheRequestIsStillRemembered) {
    aibc_->setListener(nullptr);
    input_ = videoCall();
    sendFrames_ = false;
    run(36000);
    EXPECT_TRUE(call_.outputs.empty());
    EXPECT_EQ(aibc_->getLastRequested(), 448000);
    // Without a listener the step is still taken as the new base rate, so later steps build on it.
    EXPECT_EQ(aibc_->getConfiguredRate(), 448000);
}

// --- loss -----------------------------------------------------------------

TEST_F(AIBCTest, HighLossDropsToSeventyPercentOfPeakCallRateAndHolds) {
    LogCapture log("AIBC", UniLogger::LEVEL_INFO);
    input_.callCurrentBitrate = 900000;
    run(1000);
    input_.callCurrentBitrate = 500000;
    run(2000);
    setLoss(input_.video, 50, 50);
    ASSERT_TRUE(runUntilDecision(5000));
    // The peak counts, not the current 500000, whose 70 % would be 350000.
    EXPECT_EQ(lastTarget(), 630000);  // 0.7 x 900000, the peak of the last 5 s
    EXPECT_EQ(aibc_->getState(), kRecover);
    EXPECT_EQ(aibc_->getHoldTime(), 30000);
    EXPECT_GE(log.count("Dropping bitrate. packetLossDrift=", 3), 1);

    setLoss(input_.video, 0, 100);
    // The averaged loss outlives the lossy inputs and can cause further drops, which restart the
    // hold. The 30 s are therefore measured from the last decision heard, not from the first.
    int lastDropAt = elapsed_;
    while (runUntilDecision(3000)) lastDropAt = elapsed_;
    ASSERT_TRUE(runUntilState(kRampUp, 40000));
    EXPECT_EQ(elapsed_ - lastDropAt, 30000);
}

TEST_F(AIBCTest, LossDropWithoutCallRateRequestsTheFloor) {
    input_.callCurrentBitrate = -1;  // unknown: not a sample
    run(3000);
    setLoss(input_.video, 50, 50);
    ASSERT_TRUE(runUntilDecision(5000));
    EXPECT_EQ(aibc_->getLastRequested(), 96000);
    // The 96000 floor covers the whole call, so video gets 32000 after audio's 64000.
    EXPECT_EQ(call_.outputs.back().videoBitrate, 96000 - kAudioMax);
}

TEST_F(AIBCTest, LossDropAboveTheCallMaximumIsNotSentButHolds) {
    LogCapture log("AIBC", UniLogger::LEVEL_INFO);
    input_ = videoCall(500000);  // 0.7 x 1000000 lies above it
    run(5000);
    setLoss(input_.video, 50, 50);
    run(3000);
    setLoss(input_.video, 0, 100);
    EXPECT_FALSE(runUntilDecision(27000));  // 35 s: the first hold would have ended
    EXPECT_GE(log.count("Dropping bitrate. packetLossDrift=", 3), 1);
    // This shows that the hold was restarted although nothing was sent: the first hold would have
    // ended at 30 s and the state would now be ramp up. The missing decision alone would not prove
    // it, since a first step is not due before 36 s.
    EXPECT_EQ(aibc_->getState(), kRecover);
    EXPECT_EQ(aibc_->getLastRequested(), -1);
}

TEST_F(AIBCTest, ModerateLossStopsTheRampAtNinetyPercentOfLastKnownGood) {
    LogCapture log("AIBC", UniLogger::LEVEL_INFO);
    // While holding, moderate loss changes nothing.
    run(5000);
    // 6 lost of 100 is 6 %, enough to stop a ramp but not to cause a drop during a hold. The
    // loss-free 5 s before it matter, because loss present from the start would be taken as the
    // baseline.
    setLoss(input_.video, 6, 94);
    run(10000);
    setLoss(input_.video, 0, 100);
    EXPECT_TRUE(call_.outputs.empty());

    ASSERT_TRUE(runUntilDecision(25000));  // first step: 384000 -> 448000
    EXPECT_EQ(aibc_->getLastKnownGood(), 384000);
    setLoss(input_.video, 6, 94);
    ASSERT_TRUE(runUntilDecision(5000));
    EXPECT_EQ(lastTarget(), 345600);  // 0.9 x 384000
    EXPECT_EQ(
        log.count("Dropping bitrate to 90% of last known good [345600]. packetLossDrift = ", 3), 1);
    EXPECT_EQ(aibc_->getState(), kRecover);
    // A drop out of the ramp holds for 60 s, twice the hold that follows a large loss in the
    // recover state.
    EXPECT_EQ(aibc_->getHoldTime(), 60000);

    const int dropAt = elapsed_;
    setLoss(input_.video, 0, 100);
    ASSERT_TRUE(runUntilState(kRampUp, 70000));
    EXPECT_EQ(elapsed_ - dropAt, 60000);
}

TEST_F(AIBCTest, ModerateLossBeforeTheFirstStepUsesEightyPercentOfTheConfiguredRate) {
    run(28000);
    setLoss(input_.video, 6, 94);
    ASSERT_TRUE(runUntilDecision(8000));
    // Earlier than the first step would have come, so no rate has been proven good yet and the
    // fallback from the configured rate applies.
    EXPECT_LT(elapsed_, 36000);
    EXPECT_EQ(lastTarget(), 307200);  // 0.8 x 384000
    EXPECT_EQ(aibc_->getHoldTime(), 60000);
}

TEST_F(AIBCTest, LossPresentFromTheStartIsTheBaseline) {
    LogCapture log("AIBC", UniLogger::LEVEL_INFO);
    setLoss(input_.video, 15, 85);
    run(40000);
    EXPECT_EQ(log.count("Dropping bitrate"), 0);
    // 40 s cover the step at 36 s but not the next one at 42 s.
    ASSERT_EQ(call_.outputs.size(), 1u);  // the first ramp step only
    EXPECT_EQ(lastTarget(), 448000);
}

TEST_F(AIBCTest, LossCountsActiveMediaOnly) {
    LogCapture log("AIBC", UniLogger::LEVEL_DEBUG);
    sendFrames_ = false;
    setLoss(input_.audio, 0, 100);
    setLoss(input_.video, 30, 70);
    // Would dominate if it were counted: 1030 lost of 1200 is about 86 %, against the expected 30
    // of 200, which is 15 %.
    setLoss(input_.presentation, 1000, 0);  // inactive: not counted
    input_.video.lastPeriod.rxRtpPacketsLostPercentageAfterNack = 30.0;
    run(kInputPeriodMs);
    EXPECT_EQ(log.count("Received input AIBC_Input[bitrateCallRX(Max=0, Cur=1000000), ", 4), 1);
    EXPECT_EQ(log.count("cumulative packetLoss=15.000000 % -> audio 0.000000 % (net=0.000000 %), "
                        "video 30.000000 %",
                        4),
              1);
}

TEST_F(AIBCTest, AudioOnlyLossDoesNotDrop) {
    LogCapture log("AIBC", UniLogger::LEVEL_INFO);
    // With video off and no presentation there is no medium whose rate could be lowered, so even
    // 50 % audio loss leads to no request.
    input_.videoActive = false;
    run(3000);
    setLoss(input_.audio, 50, 50);
    run(10000);
    EXPECT_EQ(log.count("Dropping bitrate"), 0);
    EXPECT_TRUE(call_.outputs.empty());
}

// --- delay drift -------------------------------------------------------------

TEST_F(AIBCTest, DriftStaysZeroWithinTheFirstSecondOfHistory) {
    input_.callCurrentBitrate = 0;
    for (int i = 0; i < 18; ++i) {  // 900 ms, 100 ms more delay every frame
        // The delay is raised before the tick, so the frames carry 100 ms up to 1800 ms of delay.
        // Even this steep growth must read as zero while the history is shorter than a second.
        delayMs_ += 100;
        run(kTickMs);
        EXPECT_EQ(aibc_->getDrift(), 0);
    }
    ASSERT_TRUE(runUntilDecision(500));
    EXPECT_GT(aibc_->getDrift(), 300);
    EXPECT_EQ(aibc_->getLastRequested(), 96000);  // no call rate known: the floor
}

// A packet P, whose transit delay is 1000 ms longer, and then a frame start Q
// 100 ms later: P's delay shows in Q's drift only when P was measured.
TEST_F(AIBCTest, OnlyInSequenceFrameStartsAreMeasured) {
    enum Before { MARKER, NO_MARKER };
    const struct {
        const char* name;
        Before before;
        int medium;
        int seqStep;
        bool sameTimestamp;
        uint16_t startSeq;
        bool measured;
    } cases[] = {
        {"after a marker", MARKER, kVideo, 1, false, 1000, true},
        {"new timestamp", NO_MARKER, kVideo, 1, false, 1000, true},
        {"same timestamp", NO_MARKER, kVideo, 1, true, 1000, false},
        {"sequence gap", MARKER, kVideo, 2, false, 1000, false},
        {"sequence wraps", MARKER, kVideo, 1, false, 65535, true},
        {"other medium", MARKER, kPresentation, 1, false, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(kStartMs);
        // Each of the 40 frames increments seq_ first, so the last one carries exactly startSeq.
        // For 65535 the packet P that follows gets number 0.
        frames_.seq_ = c.startSeq - 40;
        run(2000);  // 40 frames at a steady delay
        ASSERT_EQ(frames_.seq_, c.startSeq);
        ASSERT_EQ(aibc_->getDrift(), 0);

        uint16_t seq = frames_.seq_;
        uint32_t lastTimestamp = frames_.timestampAt(clock_.nowMs(), 0);
        if (c.before == NO_MARKER) {  // a frame start without a marker
            clock_.advance(kTickMs);
            lastTimestamp = frames_.timestampAt(clock_.nowMs(), 0);
            sendPacket(*aibc_, kVideo, ++seq, lastTimestamp, false, clock_.nowMs());
        }
        const uint32_t now = clock_.nowMs();
        const uint16_t pSeq = static_cast<uint16_t>(seq + c.seqStep);
        // The extra 90 ticks (1 ms) make P a new frame: its stamp would otherwise equal that of
        // the last packet, which was also stamped at the current time, and P would look like a
        // continuation of it.
        const uint32_t pTimestamp =
            c.sameTimestamp ? lastTimestamp : frames_.timestampAt(now, 0) + 90u;
        // The late arrival is passed as an argument while the clock stays where it is, so the
        // delay belongs to P alone and Q arrives with none.
        sendPacket(*aibc_, c.medium, pSeq, pTimestamp, true, now + 1000);

        clock_.advance(100);
        // Q must itself continue the video sequence in order to be measured. It follows P when P
        // was a video packet, and the packet before P when P went to the other medium.
        const uint16_t qSeq =
            c.medium == kVideo ? static_cast<uint16_t>(pSeq + 1) : static_cast<uint16_t>(seq + 1);
        sendPacket(*aibc_, kVideo, qSeq, frames_.timestampAt(clock_.nowMs(), 0), true,
                   clock_.nowMs());
        if (c.measured) {
            EXPECT_GT(aibc_->getDrift(), 20);
        } else {
            EXPECT_EQ(aibc_->getDrift(), 0);
        }
    }
}

TEST_F(AIBCTest, PresentationIsWatchedWhenItRunsWithoutVideo) {
    input_.videoActive = false;
    input_.presentationActive = true;
    input_.presentationMaxBitrate = 1000000;
    run(2000);
    // If video frames were still watched, this jump would show as drift; the same 400 ms cause a
    // drop in the large delay growth test.
    delayMs_ = 400;
    run(2500);  // video frames (the default) are ignored now
    EXPECT_EQ(aibc_->getDrift(), 0);
    frameMedium_ = kPresentation;
    ASSERT_TRUE(runUntilDecision(2500));
    EXPECT_GT(aibc_->getDrift(), 300);
    // 0.7 x the call's 1000000 less audio, all of it for the presentation.
    EXPECT_EQ(call_.outputs.back().videoBitrate, AIBC_Output::NOT_SET);
    EXPECT_EQ(call_.outputs.back().presentationBitrate, 700000 - kAudioMax);
}

TEST_F(AIBCTest, DelayGrowthWhileRampingDropsToLastKnownGood) {
    const struct {
        const char* name;
        int growFromMs;
        int target;
    } cases[] = {
        {"after a step", 36000, 384000},     // the last known good
        {"before any step", 30000, 307200},  // 0.8 x the configured 384000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(kStartMs);
        call_.outputs.clear();
        delayMs_ = 0;
        // Declared inside the loop so that the count below covers this case alone.
        LogCapture log("AIBC", UniLogger::LEVEL_INFO);
        run(c.growFromMs);
        const size_t stepDecisions = call_.outputs.size();
        delayMs_ = 100;
        // The limit ends before the next ramp step could come: 30 s + 5 s lies before the step at
        // 36 s, and 36 s + 5 s before the one at 42 s. A decision heard here is therefore the
        // drop.
        ASSERT_TRUE(runUntilDecision(5000));
        EXPECT_EQ(call_.outputs.size(), stepDecisions + 1);
        EXPECT_EQ(lastTarget(), c.target);
        EXPECT_GT(aibc_->getDrift(), 50);
        EXPECT_EQ(aibc_->getState(), kRecover);
        EXPECT_EQ(aibc_->getHoldTime(), 60000);
        EXPECT_EQ(log.count("Dropping bitrate to last known good [" + std::to_string(c.target) +
                                "]. drift = ",
                            3),
                  1);
        // The new hold starts with a fresh delay history.
        run(500);
        EXPECT_EQ(aibc_->getDrift(), 0);
    }
}

TEST_F(AIBCTest, LargeDelayGrowthWhileHoldingDropsOnceAndRestartsTheHold) {
    LogCapture log("AIBC", UniLogger::LEVEL_INFO);
    run(5000);
    delayMs_ = 400;
    ASSERT_TRUE(runUntilDecision(3000));
    EXPECT_EQ(lastTarget(), 700000);  // 0.7 x the call's 1000000
    EXPECT_EQ(aibc_->getHoldTime(), 30000);
    const int dropAt = elapsed_;

    // The same growth again asks for the same rate: not requested twice.
    run(3000);
    delayMs_ = 800;
    // The second 400 ms of growth does raise the drift, but 70 % of 1000000 is again 700000, so
    // neither a request nor a second log line follows.
    EXPECT_FALSE(runUntilDecision(3000));
    EXPECT_GT(aibc_->getDrift(), 300);
    EXPECT_EQ(log.count("Dropping bitrate to 700000. drift = ", 3), 1);

    // The drop came with a frame; the hold ends at the first input after 29.5 s.
    ASSERT_TRUE(runUntilState(kRampUp, 40000));
    EXPECT_GT(elapsed_ - dropAt, 29500);
    // Also shows that the second growth did not restart the hold, which would have pushed the ramp
    // several seconds past this limit. As an example of the timing, a drop at 5350 ms passes 29.5
    // s at 34850 ms, and the next input at 35000 ms ends the hold 29650 ms after the drop.
    EXPECT_LE(elapsed_ - dropAt, 30000);
}

TEST_F(AIBCTest, WrapOfTimestampOrArrivalTickIsNoDelay) {
    const struct {
        const char* name;
        uint32_t startMs;
        // In the first case the base cancels the 90 kHz time at start + 5 s, so the timestamp
        // passes zero there. In the second the clock starts 5000 ms short of 2^32 and the arrival
        // tick wraps instead. The ten seconds that follow cover both sides of either wrap.
        uint32_t timestampBase;
    } cases[] = {
        // 20 frames/s at 90 kHz: the timestamp wraps after about 5 s.
        {"timestamp", kStartMs, 0u - 90u * (kStartMs + 5000u)},
        {"arrival tick", 0u - 5000u, 0x12345678u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.startMs);
        call_.outputs.clear();
        frames_.setBase(c.timestampBase);
        for (int i = 0; i < 10; ++i) {
            run(1000);
            EXPECT_EQ(aibc_->getDrift(), 0);
        }
        EXPECT_TRUE(call_.outputs.empty());
    }
}

// --- threads -------------------------------------------------------------------

TEST(AIBCThreads, InputsAndPacketsFromTwoThreads) {
    ManualClock clock(5000);
    MeasureRepo repo;
    FakeCall call;
    AIBC_Connections2* aibc = new AIBC_Connections2(UniStr("threads"), &clock, &repo);
    aibc->setListener(&call);
    std::atomic<bool> done{false};
    std::thread packets([&] {
        FrameSource frames;
        int delay = 0;
        while (!done.load()) {
            frames.send(*aibc, kVideo, clock.nowMs(), delay);
            // Sweeps the delay from 0 to 499 ms in steps of 7, so it both grows and falls back
            // while inputs arrive.
            delay = (delay + 7) % 500;
        }
    });
    AIBC_Input input = videoCall();
    for (int i = 0; i < 400; ++i) {
        // Twenty inputs with 40 % loss alternate with forty without any, so drops and recovery
        // both get their turn during the 200 s of simulated time.
        setLoss(input.video, (i / 20) % 3 == 0 ? 40 : 0, 60);
        clock.advance(kInputPeriodMs);
        aibc->onInput(input);
    }
    done.store(true);
    // The packet thread uses the controller and can cause decisions, so it has to end before
    // outputs is read and the controller is released.
    packets.join();
    EXPECT_FALSE(call.outputs.empty());
    const int state = aibc->getState();
    // How the threads interleave decides which of the two states is reached last, so either is
    // accepted.
    EXPECT_TRUE(state == kRampUp || state == kRecover);
    aibc->release();
}

}  // namespace
