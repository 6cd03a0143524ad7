#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/math/ToneFit.h"
#include "base/stream/Writer.h"
#include "base/time/MillisecondClock.h"
#include "codec/jitter/AudioJitterBuffer.h"
#include "testsupport/LogCapture.h"

namespace {

class HandClock : public MillisecondClock {
public:
    uint32_t nowMs() const override { return now.load(); }
    std::atomic<uint32_t> now{50000};
};

// Counts what a tap receives.
class CountingWriter : public Writer {
public:
    int writeBytes(const void*, int size) override {
        bytes += size;
        return size;
    }
    int bytes = 0;
};

constexpr int kRate = 8000;
constexpr int kSamplesPer20Ms = 160;

std::vector<int16_t> ramp(int count, int start = 1) {
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(start + i);
    return samples;
}

TEST(AudioJitterBuffer, RecoversBeforeDelivering) {
    HandClock clock;
    AudioJitterBuffer buffer(kRate, 60, 500, 60, 60, false, "rx", nullptr, &clock);
    EXPECT_STREQ(buffer.getName().c_str(), "Buffer-rx");
    std::vector<int16_t> out(kSamplesPer20Ms, -1);
    const std::vector<int16_t> block = ramp(kSamplesPer20Ms);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(buffer.addSamples(block.data(), kSamplesPer20Ms, nullptr), kSamplesPer20Ms);
        EXPECT_EQ(buffer.readSamples(out.data(), kSamplesPer20Ms), 0);
        EXPECT_EQ(out[0], -1);
        EXPECT_EQ(buffer.getAvailableSamples(), 0);
    }
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_INFO);
    buffer.addSamples(block.data(), kSamplesPer20Ms, nullptr);  // 60 ms now
    EXPECT_TRUE(capture.has("rx: recovery complete! 60ms"));
    EXPECT_EQ(buffer.getAvailableSamples(), 3 * kSamplesPer20Ms);
    EXPECT_EQ(buffer.readSamples(out.data(), kSamplesPer20Ms), kSamplesPer20Ms);
    EXPECT_EQ(out[0], 1);
    buffer.onStarving();
    EXPECT_TRUE(capture.has("rx: Starving. Start recovering..."));
    EXPECT_EQ(buffer.readSamples(out.data(), kSamplesPer20Ms), 0);
    EXPECT_EQ(buffer.getAvailableSamples(), 0);
}

TEST(AudioJitterBuffer, DropsTheExcessWhenTheMinimumStaysTooBig) {
    HandClock clock;
    AudioJitterBuffer buffer(kRate, 60, 500, 200, 20, false, "big", nullptr, &clock);
    const std::vector<int16_t> block = ramp(kSamplesPer20Ms);
    std::vector<int16_t> out(kSamplesPer20Ms);
    // Filled to 250 ms in 20 ms steps, then steady: one block in, one out.
    for (int i = 0; i < 12; ++i) buffer.addSamples(block.data(), kSamplesPer20Ms, nullptr);
    buffer.addSamples(block.data(), 80, nullptr);
    ASSERT_EQ(buffer.getFifoMs(), 250);
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_WARN);
    const uint32_t start = clock.now.load();
    while (!capture.has("Delay too big")) {
        clock.now += 20;
        ASSERT_LT(clock.now.load() - start, 7000u);
        buffer.addSamples(block.data(), kSamplesPer20Ms, nullptr);
        buffer.readSamples(out.data(), kSamplesPer20Ms);
    }
    EXPECT_GE(clock.now.load() - start, 5980u);
    EXPECT_TRUE(capture.has("big: Delay too big. Dropping 190ms."));
    EXPECT_EQ(buffer.getFifoMs(), 60);
}

TEST(AudioJitterBuffer, AdaptiveTrimmingOneSamplePerLongRead) {
    HandClock clock;
    AudioJitterBuffer buffer(kRate, 60, 500, 1000, 0, true, "adapt", nullptr, &clock);
    const std::vector<int16_t> block = ramp(1000);
    buffer.addSamples(block.data(), 1000, nullptr);  // 125 ms
    std::vector<int16_t> out(200);
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_INFO);
    EXPECT_EQ(buffer.readSamples(out.data(), 100), 100);
    EXPECT_TRUE(buffer.isRemovingDelay());
    EXPECT_TRUE(
        capture.has("adapt: fifoSizeMinMs(112ms) is signicantly higher than target delay "
                    "(60ms). Start removing delay."));
    EXPECT_EQ(buffer.getAvailableSamples(), 900);
    // A read of 100 samples removes none; one of 101 or more removes one.
    EXPECT_EQ(buffer.readSamples(out.data(), 100), 100);
    EXPECT_EQ(buffer.getAvailableSamples(), 800);
    EXPECT_EQ(buffer.readSamples(out.data(), 101), 101);
    EXPECT_EQ(buffer.getAvailableSamples(), 698);
    EXPECT_EQ(out[0], 202);  // sample 201 was skipped
}

TEST(AudioJitterBuffer, AddingDelayNeverWritesBeforeTheOutput) {
    HandClock clock;
    AudioJitterBuffer buffer(kRate, 100, 500, 1000, 0, true, "add", nullptr, &clock);
    const std::vector<int16_t> block = ramp(10);
    buffer.addSamples(block.data(), 10, nullptr);
    std::vector<int16_t> guarded(1 + 200, 77);
    int16_t* out = guarded.data() + 1;
    EXPECT_EQ(buffer.readSamples(out, 160), 10);
    EXPECT_TRUE(buffer.isAddingDelay());
    // Empty FIFO while adding delay: nothing read, nothing repeated.
    EXPECT_EQ(buffer.readSamples(out, 160), 0);
    EXPECT_EQ(guarded[0], 77);
    // With samples, the last one read is repeated once.
    buffer.addSamples(block.data(), 10, nullptr);
    EXPECT_EQ(buffer.readSamples(out, 160), 11);
    EXPECT_EQ(out[9], 10);
    EXPECT_EQ(out[10], 10);
    EXPECT_EQ(guarded[0], 77);
}

TEST(AudioJitterBuffer, FullFifoTakesWhatFits) {
    HandClock clock;
    // 100 ms at 8 kHz: a ring of 1600 bytes holds 799 samples.
    AudioJitterBuffer buffer(kRate, 60, 100, 1000, 0, false, "full", nullptr, &clock);
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_INFO);
    const std::vector<int16_t> block = ramp(1000);
    EXPECT_EQ(buffer.addSamples(block.data(), 1000, nullptr), 799);
    EXPECT_TRUE(
        capture.has("full: AudioJitterBuffer: FIFO reached maxDelay. Discarding 201 samples."));
}

TEST(AudioJitterBuffer, TapsAndLatencyProbe) {
    HandClock clock;
    AudioJitterBuffer buffer(kRate, 60, 500, 1000, 0, false, "probe", nullptr, &clock);
    CountingWriter* in = new CountingWriter;
    CountingWriter* out = new CountingWriter;
    buffer.setInputTap(in);
    buffer.setOutputTap(out);
    buffer.setProbeEnabled(true);
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_DEBUG);
    RtpInfo rtp;
    rtp.arrivalMs = clock.now.load() - 5;
    const std::vector<int16_t> block = ramp(160, 300);
    buffer.addSamples(block.data(), 160, &rtp);
    clock.now += 80;
    std::vector<int16_t> pcm(400);
    EXPECT_EQ(buffer.readSamples(pcm.data(), 400), 160);
    EXPECT_EQ(buffer.getLatencyMs(), 80);
    EXPECT_EQ(buffer.getArrivalDeltaMs(), 5);
    EXPECT_TRUE(capture.has("Buffer-probe;80;5"));
    // The taps get exactly count x 2 bytes, whatever was delivered.
    EXPECT_EQ(in->bytes, 320);
    EXPECT_EQ(out->bytes, 800);
    EXPECT_EQ(buffer.getSamplesAdded(), 160);
    buffer.setInputTap(nullptr);
    in->release();
    out->release();
}

}  // namespace

namespace {

// After a starvation, a buffer told to resume plays again once kResumeMs
// are in it, stretching what it plays (no step beyond the signal's own) until
// the threshold is back; one not told to waits for the threshold in silence.
TEST(AudioJitterBuffer, ResumesAfterAStarvationWhenAsked) {
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumes" : "waits for the threshold");
        HandClock clock;
        AudioJitterBuffer buffer(kRate, 60, 500, 60, 60, false, "rx", nullptr, &clock);
        buffer.setResumeAfterStarving(resume);
        std::vector<int16_t> out(kSamplesPer20Ms, -1);
        int next = 1;
        const auto put = [&] {
            const std::vector<int16_t> block = ramp(kSamplesPer20Ms, next);
            next += kSamplesPer20Ms;
            buffer.addSamples(block.data(), kSamplesPer20Ms, nullptr);
        };
        // The first fill waits for the threshold, either way.
        put();
        EXPECT_EQ(buffer.readSamples(out.data(), kSamplesPer20Ms), 0);
        put();
        put();
        while (buffer.readSamples(out.data(), kSamplesPer20Ms) == kSamplesPer20Ms) {
        }
        buffer.onStarving();
        put();  // 20 ms after the gap
        const int got = buffer.readSamples(out.data(), kSamplesPer20Ms);
        if (!resume) {
            EXPECT_EQ(got, 0);
            EXPECT_FALSE(buffer.isRebuilding());
            continue;
        }
        ASSERT_EQ(got, kSamplesPer20Ms);
        EXPECT_TRUE(buffer.isRebuilding());
        // One put per read: the stretch builds the threshold back up.
        int reads = 1, largestStep = 0, previous = out.back();
        for (; buffer.isRebuilding() && reads < 200; ++reads) {
            put();
            ASSERT_EQ(buffer.readSamples(out.data(), kSamplesPer20Ms), kSamplesPer20Ms);
            largestStep = std::max(largestStep, std::abs(out[0] - previous));
            for (int i = 1; i < kSamplesPer20Ms; ++i)
                largestStep = std::max(largestStep, std::abs(out[size_t(i)] - out[size_t(i - 1)]));
            previous = out.back();
        }
        EXPECT_FALSE(buffer.isRebuilding());
        EXPECT_GE(buffer.getFifoMs(), 40);
        EXPECT_LE(largestStep, 2);  // the ramp's step is 1
        // Past the rebuild every sample plays as it came.
        put();
        ASSERT_EQ(buffer.readSamples(out.data(), kSamplesPer20Ms), kSamplesPer20Ms);
        for (int i = 1; i < kSamplesPer20Ms; ++i) ASSERT_EQ(out[size_t(i)], out[size_t(i - 1)] + 1);
        EXPECT_LT(reads, 200);
    }
}

}  // namespace

namespace {

// The rebuild after a starvation keeps a tone a tone: a 1 kHz tone at 48 kHz
// plays on at its pitch and phase while the buffer builds its threshold back
// up (stretching by resampling shifted its pitch by 2 %, which a fresh fit
// in every 20 ms window put some 25 dB under the tone), with no sample step
// beyond the tone's own, and the threshold is back within a second.
TEST(AudioJitterBuffer, TheRebuildKeepsAToneAtItsPitch) {
    constexpr int kToneRate = 48000;
    constexpr int kBlock = 960;  // 20 ms
    constexpr double kHz = 1000.0;
    HandClock clock;
    AudioJitterBuffer buffer(kToneRate, 140, 500, 140, 140, false, "rx", nullptr, &clock);
    buffer.setResumeAfterStarving(true);
    long long phase = 0;
    const auto put = [&] {
        std::vector<int16_t> block(kBlock);
        for (int i = 0; i < kBlock; ++i, ++phase)
            block[size_t(i)] = static_cast<int16_t>(
                std::lround(16000.0 * std::sin(2.0 * M_PI * kHz * double(phase) / kToneRate)));
        buffer.addSamples(block.data(), kBlock, nullptr);
    };
    std::vector<int16_t> out(kBlock);
    for (int i = 0; i < 8; ++i) put();
    while (buffer.readSamples(out.data(), kBlock) == kBlock) {
    }
    buffer.onStarving();
    put();
    std::vector<int16_t> played;
    int reads = 0;
    for (; reads < 50; ++reads) {
        ASSERT_EQ(buffer.readSamples(out.data(), kBlock), kBlock);
        played.insert(played.end(), out.begin(), out.end());
        if (!buffer.isRebuilding()) break;
        put();
    }
    EXPECT_LT(reads, 50) << "the threshold did not come back";
    EXPECT_GE(buffer.getFifoMs(), 140 - 20);
    ASSERT_GE(played.size(), size_t(5 * kBlock));
    EXPECT_GT(toneSnrDbWindowed(played.data(), played.size(), kHz, kToneRate, kBlock), 30.0);
    // The tone's own largest step: 16000 x 2 pi x 1000 / 48000.
    const int toneStep = int(std::ceil(16000.0 * 2.0 * M_PI * kHz / kToneRate));
    int largestStep = 0;
    for (size_t i = 1; i < played.size(); ++i)
        largestStep = std::max(largestStep, std::abs(played[i] - played[i - 1]));
    EXPECT_LE(largestStep, toneStep + 2);
}

}  // namespace

namespace {

// The depth the blocks of a network stream want (the receiver's reckoning of
// their transit): the first fill waits for it; once playing, the buffer owes
// what it holds short of it and plays it in by stretching, a tone staying a
// tone at its level and with no step beyond its own, and never deeper than
// asked. A buffer of no network source plays at its threshold whatever the
// blocks say.
TEST(AudioJitterBuffer, ANetworkBufferDeepensToWhatItsBlocksWant) {
    constexpr int kToneRate = 48000;
    constexpr int kBlock = 960;  // 20 ms
    constexpr int kRead = 480;   // the engine's 10 ms
    constexpr double kHz = 1000.0;
    for (bool network : {true, false}) {
        SCOPED_TRACE(network ? "network" : "capture");
        HandClock clock;
        AudioJitterBuffer buffer(kToneRate, 140, 500, 140, 140, false, "rx", nullptr, &clock);
        buffer.setResumeAfterStarving(network);
        long long phase = 0;
        const auto put = [&](int wantedMs) {
            std::vector<int16_t> block(kBlock);
            for (int i = 0; i < kBlock; ++i, ++phase)
                block[size_t(i)] = static_cast<int16_t>(
                    std::lround(16000.0 * std::sin(2.0 * M_PI * kHz * double(phase) / kToneRate)));
            RtpInfo rtp;
            rtp.clockRate = kToneRate;
            rtp.wantedDepthMs = wantedMs;
            buffer.addSamples(block.data(), kBlock, &rtp);
        };
        std::vector<int16_t> out(kRead);
        // The first fill: 200 ms wanted, against the threshold's 140.
        int puts = 0;
        while (buffer.readSamples(out.data(), kRead) == 0 && puts < 20) {
            put(200);
            ++puts;
        }
        EXPECT_EQ(puts, network ? 10 : 7);
        // Playing, one block a 20 ms and two reads: 320 ms wanted after each.
        std::vector<int16_t> played;
        for (int i = 0; i < 100; ++i) {
            put(320);
            for (int r = 0; r < 2; ++r) {
                ASSERT_EQ(buffer.readSamples(out.data(), kRead), kRead);
                played.insert(played.end(), out.begin(), out.end());
            }
        }
        if (!network) {
            EXPECT_LE(buffer.getFifoMs(), 160);
            continue;
        }
        // Just after a block it holds what was wanted, to the dead band.
        put(320);
        EXPECT_GE(buffer.getFifoMs(), 320 - AudioJitterBuffer::kDeepenDeadBandMs);
        EXPECT_LE(buffer.getFifoMs(), 320 + 20);
        EXPECT_EQ(buffer.getDeepenOwedMs(), 0);
        EXPECT_GT(toneSnrDbWindowed(played.data(), played.size(), kHz, kToneRate, kBlock), 30.0);
        const int toneStep = int(std::ceil(16000.0 * 2.0 * M_PI * kHz / kToneRate));
        int largestStep = 0;
        for (size_t i = 1; i < played.size(); ++i)
            largestStep = std::max(largestStep, std::abs(played[i] - played[i - 1]));
        EXPECT_LE(largestStep, toneStep + 2);
    }
}

}  // namespace
