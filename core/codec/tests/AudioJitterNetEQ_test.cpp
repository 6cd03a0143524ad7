// The NetEQ jitter class over the adaptive jitter-buffer engine: its names,
// initialisation and its failure lines, refused adds, reads of every size
// (gapless, never past the count asked for), and speech streams at every rate
// that come out unchanged after a constant delay.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/stream/Writer.h"
#include "base/time/MillisecondClock.h"
#include "codec/jitter/AudioJitterNetEQ.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/LogCapture.h"

namespace {

// Time stands still here until a test stores a new value, so what depends on the clock follows the
// test's own steps.
class NetEqHandClock : public MillisecondClock {
public:
    uint32_t nowMs() const override { return now.load(); }
    std::atomic<uint32_t> now{50000};
};

class NetEqCountingWriter : public Writer {
public:
    int writeBytes(const void*, int size) override {
        bytes += size;
        return size;
    }
    int bytes = 0;
};

// Builds the facts of an on-time stream: packet 3 of 160 samples at 8000 Hz gets sequence number
// 3, timestamp 480 and arrival 1060 ms. The arrival is worked out in int, so packet *
// samplesPerPacket has to stay below about 2.1 million.
RtpInfo rtpFor(int packet, int samplesPerPacket, int rate) {
    RtpInfo rtp;
    rtp.sequenceNumber = static_cast<uint16_t>(packet);
    rtp.timestamp = static_cast<uint32_t>(packet * samplesPerPacket);
    rtp.ssrc = 0x5151;
    rtp.clockRate = static_cast<uint32_t>(rate);
    rtp.arrivalMs = static_cast<uint32_t>(1000 + packet * samplesPerPacket * 1000 / rate);
    return rtp;
}

TEST(AudioJitterNetEQ, NamesAndCodecIds) {
    NetEqHandClock clock;
    AudioJitterNetEQ jitter(8000, -1, -1, "rx", nullptr, &clock);
    EXPECT_TRUE(AudioJitterNetEQ::isAvailable());
    EXPECT_TRUE(jitter.isInitialised());
    EXPECT_STREQ(jitter.getName().c_str(), "NetEQ-rx");
    // The last three rates have no id of their own; 0 must take the fallback id like any other
    // unlisted rate.
    const std::pair<int, int> ids[] = {{8000, 9},   {16000, 10}, {32000, 11}, {48000, 12},
                                       {44100, 21}, {11025, 21}, {0, 21}};
    for (const auto& [rate, id] : ids)
        EXPECT_EQ(id, AudioJitterNetEQ::codecIdForRate(rate)) << rate;
}

TEST(AudioJitterNetEQ, InitialisationLines) {
    NetEqHandClock clock;
    // The capture has to exist before the buffer does, because the constructor itself writes these
    // lines.
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_DEBUG);
    AudioJitterNetEQ jitter(16000, 100, 500, "rx", nullptr, &clock);
    EXPECT_TRUE(capture.has(
        "NetEQ recommended buffers size: max number of packets 60, recommended size 28320, "
        "overhead bytes 24."));
    EXPECT_TRUE(capture.has("NetEQ configured with min delay 100 ms."));
    EXPECT_TRUE(capture.has("NetEQ configured with max delay 500 ms."));
    EXPECT_TRUE(capture.has("NetEQ initialized."));
    // A second capture, begun after construction, so the "initialized" line found below comes from
    // the reset.
    LogCapture again(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_DEBUG);
    jitter.reset();
    EXPECT_TRUE(again.has("NetEQ uninitialized."));
    EXPECT_TRUE(again.has("NetEQ initialized."));
    EXPECT_TRUE(jitter.isInitialised());
}

TEST(AudioJitterNetEQ, RefusedDelaysLogTheFailureLine) {
    NetEqHandClock clock;
    struct Case {
        int minMs;
        int maxMs;
        bool minRefused;
        bool maxRefused;
    };
    // A negative delay is not set at all, while 0 is a real value the engine accepts. In the third
    // case the minimum of 500 is already in place, so a maximum of 400 falls below it and is the
    // one refused.
    const Case cases[] = {{20000, -1, true, false},
                          {-1, 10001, false, true},
                          {500, 400, false, true},
                          {0, 0, false, false}};
    for (const Case& c : cases) {
        LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_INFO);
        AudioJitterNetEQ jitter(8000, c.minMs, c.maxMs, "rx", nullptr, &clock);
        EXPECT_EQ(c.minRefused,
                  capture.has("Failed NetEQ initialization, reason: failed to set min delay."));
        EXPECT_EQ(c.maxRefused,
                  capture.has("Failed NetEQ initialization, reason: failed to set max delay."));
        // The "configured" line must appear exactly when a delay was both given and accepted; {-1,
        // 10001} yields neither of the two.
        EXPECT_EQ(!c.minRefused && c.minMs >= 0, capture.has("NetEQ configured with min delay"));
        EXPECT_EQ(!c.maxRefused && c.maxMs >= 0, capture.has("NetEQ configured with max delay"));
        EXPECT_TRUE(jitter.isInitialised()) << "a refused delay leaves the buffer usable";
    }
}

TEST(AudioJitterNetEQ, UnsupportedRateStaysUninitialised) {
    NetEqHandClock clock;
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_INFO);
    AudioJitterNetEQ jitter(44100, -1, -1, "rx", nullptr, &clock);
    EXPECT_FALSE(jitter.isInitialised());
    EXPECT_TRUE(capture.has("Failed NetEQ initialization, reason: failed init."));
    std::vector<int16_t> block(441, 5);
    // Real RTP facts are passed so that the -1 below can come from the uninitialised engine and
    // not be confused with the -2 for missing facts.
    const RtpInfo rtp = rtpFor(0, 441, 44100);
    EXPECT_EQ(-1, jitter.addSamples(block.data(), 441, &rtp));
    EXPECT_TRUE(capture.has("Adding samples (441) in an invalid jitter. Skipping add samples."));
    std::vector<int16_t> out(441, -3);
    EXPECT_EQ(0, jitter.readSamples(out.data(), 441));
}

TEST(AudioJitterNetEQ, RefusedAdds) {
    NetEqHandClock clock;
    AudioJitterNetEQ jitter(8000, -1, -1, "rx", nullptr, &clock);
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_INFO);
    // Larger than the biggest count tried below (32768), so a block wrongly accepted would still
    // be read from inside this vector.
    std::vector<int16_t> block(40000, 5);
    EXPECT_EQ(-2, jitter.addSamples(block.data(), 160, nullptr));
    EXPECT_TRUE(capture.has("Adding samples (160) without RTP header. NetEQ needs the RTP header"));
    const RtpInfo rtp = rtpFor(0, 160, 8000);
    const int largest = jitter.getMaxBlockSamples();
    EXPECT_EQ(1680, largest) << "the store's largest 8 kHz payload: 3360 bytes";
    struct Case {
        int count;
        int result;
    };
    // 16385 samples would be 32770 bytes, 32768 samples 65536 bytes: neither is cut to 16 bits.
    const Case cases[] = {{largest + 1, -1}, {16385, -1}, {32768, -1}, {0, -1}, {largest, largest}};
    for (const Case& c : cases) {
        // Calls putSamples directly, so the result is that of this class's own checks. One sample
        // over the limit, 1681 or 3362 bytes, is already refused, and so is an empty block.
        EXPECT_EQ(c.result, jitter.putSamples(block.data(), c.count, &rtp)) << c.count;
        // One capture serves all the cases, so the count in the text ties each refusal line to its
        // own case; the accepted block must leave no such line.
        EXPECT_EQ(c.result < 0,
                  capture.has("refusing a block of " + std::to_string(c.count) + " samples"))
            << c.count;
    }
    // Differs from the accepted facts in the clock rate alone, and 160 samples fit easily, so the
    // rate is what gets this block refused.
    RtpInfo noClock = rtp;
    noClock.clockRate = 999;
    EXPECT_EQ(-1, jitter.putSamples(block.data(), 160, &noClock));
    EXPECT_TRUE(capture.has("refusing a block with an RTP clock rate of 999 Hz"));
}

// The engine counts payload durations in samples: five 20 ms blocks are
// 100 ms of buffer.
TEST(AudioJitterNetEQ, BlocksCountTheirDurationInSamples) {
    NetEqHandClock clock;
    AudioJitterNetEQ jitter(16000, -1, -1, "rx", nullptr, &clock);
    std::vector<int16_t> block(320, 7);
    for (int k = 0; k < 5; ++k) {
        const RtpInfo rtp = rtpFor(k, 320, 16000);
        ASSERT_EQ(320, jitter.addSamples(block.data(), 320, &rtp));
    }
    NetworkStatsRecord stats;
    ASSERT_TRUE(jitter.readNetworkStatistics(&stats));
    // Nothing has been read, so all 5 x 320 samples are still held: 1600 / 16000 s = 100 ms, give
    // or take one packet.
    EXPECT_NEAR(100, stats.bufferMs, 20);
    ReceptionReport report;
    ASSERT_TRUE(jitter.peekReceptionStatistics(&report));
    // Sequence numbers ran from 0 to 4 with no wrap, so the extended number equals the plain one.
    EXPECT_EQ(4u, report.extendedHighestSeq);
}

TEST(AudioJitterNetEQ, TapsTakeTheRequestedCount) {
    NetEqHandClock clock;
    AudioJitterNetEQ jitter(44100, -1, -1, "rx", nullptr,
                            &clock);  // uninitialised: every call fails
    auto* in = new NetEqCountingWriter;
    auto* out = new NetEqCountingWriter;
    jitter.setInputTap(in);
    jitter.setOutputTap(out);
    std::vector<int16_t> block(100, 1);
    const RtpInfo rtp = rtpFor(0, 100, 44100);
    EXPECT_EQ(-1, jitter.addSamples(block.data(), 100, &rtp));
    EXPECT_EQ(0, jitter.readSamples(block.data(), 70));
    // The taps are fed by the count asked for, not by the result: 100 samples make 200 bytes
    // although the add failed, and 70 make 140 although the read delivered nothing.
    EXPECT_EQ(200, in->bytes);
    EXPECT_EQ(140, out->bytes);
    // The buffer outlives these lines, so the writers are detached before the test gives them up.
    jitter.setInputTap(nullptr);
    jitter.setOutputTap(nullptr);
    in->release();
    out->release();
}

// Reads of every size from 1 to 2000 samples give what reads of one 10 ms
// block give for the same engine calls: the engine's blocks, in order, with
// nothing lost, repeated or written past the count (AddressSanitizer checks
// each read's exact-size buffer).
TEST(AudioJitterNetEQ, ReadsOfEverySizeAreGapless) {
    constexpr int kRate = 8000;
    constexpr int kPacket = 160;
    constexpr int kBlock = 80;
    constexpr int kMaxRead = 2000;
    const std::vector<int16_t> speech = makeSpeechLikeSignal(kRate, 8.0);
    const int packets = static_cast<int>(speech.size()) / kPacket;
    NetEqHandClock clock;

    // Any read size: packets go in before a read while they are less than
    // 60 ms ahead of what the engine has played; remember at which engine
    // pull each went in.
    AudioJitterNetEQ jitter(kRate, -1, -1, "rx", nullptr, &clock);
    std::vector<int16_t> anySize;
    std::vector<int> insertedAtPull;
    long long read = 0;
    int next = 0;
    // The sizes add up to 2,001,000 samples, about 250 s, far more than the speech. The later,
    // larger reads therefore run with no new packets and cover what the engine makes up by itself.
    for (int size = 1; size <= kMaxRead; ++size) {
        // Rounded up, since a partly read block has already been pulled: after 81 samples the
        // engine has given 2 blocks and 79 samples wait for the next read.
        const int pulls = static_cast<int>((read + kBlock - 1) / kBlock);
        // Before the first pull the limit is 480 samples, so packets 0, 1 and 2 go in; after one
        // pull it is 560 and packet 3 follows.
        while (next < packets && static_cast<long long>(next) * kPacket <
                                     static_cast<long long>(pulls) * kBlock + 480) {
            const RtpInfo rtp = rtpFor(next, kPacket, kRate);
            ASSERT_EQ(kPacket, jitter.addSamples(speech.data() + next * kPacket, kPacket, &rtp));
            insertedAtPull.push_back(pulls);
            ++next;
        }
        std::vector<int16_t> out(static_cast<size_t>(size));
        ASSERT_EQ(size, jitter.readSamples(out.data(), size)) << size;
        anySize.insert(anySize.end(), out.begin(), out.end());
        read += size;
    }

    // 10 ms reads with the same inserts at the same pulls.
    AudioJitterNetEQ reference(kRate, -1, -1, "ref", nullptr, &clock);
    std::vector<int16_t> blocks;
    size_t k = 0;
    for (int pull = 0; static_cast<long long>(blocks.size()) < read; ++pull) {
        // Replays each packet just before the pull that followed it in the first run, so both
        // engines see the same calls in the same order. The equality test works because the
        // recorded pulls never decrease and this loop visits every pull number.
        while (k < insertedAtPull.size() && insertedAtPull[k] == pull) {
            const RtpInfo rtp = rtpFor(static_cast<int>(k), kPacket, kRate);
            ASSERT_EQ(kPacket, reference.addSamples(speech.data() + k * kPacket, kPacket, &rtp));
            ++k;
        }
        std::vector<int16_t> out(kBlock);
        ASSERT_EQ(kBlock, reference.readSamples(out.data(), kBlock));
        blocks.insert(blocks.end(), out.begin(), out.end());
    }
    ASSERT_EQ(anySize.size(), static_cast<size_t>(read));
    // The full size stands for "no difference". The loop runs over anySize because blocks ends on
    // a whole block and is longer: 25013 blocks hold 2,001,040 samples, 40 more than were read.
    size_t firstDifference = anySize.size();
    for (size_t i = 0; i < anySize.size(); ++i) {
        if (anySize[i] != blocks[i]) {
            firstDifference = i;
            break;
        }
    }
    EXPECT_EQ(anySize.size(), firstDifference)
        << "the two readings part at sample " << firstDifference;
    long long nonZero = 0;
    for (int16_t v : anySize) nonZero += v != 0;
    // Two silent outputs would also match each other, so this proves that speech came through.
    EXPECT_GT(nonZero, static_cast<long long>(speech.size()) / 2)
        << "the speech was played, not only silence";
}

// With 20 ms packets arriving on time, no jitter and no loss, what comes out
// once the buffer has settled is the input after one constant delay.
class AudioJitterNetEQStream : public ::testing::TestWithParam<int> {};

TEST_P(AudioJitterNetEQStream, NoJitterNoLossIsTheInputAfterAConstantDelay) {
    const int rate = GetParam();
    const int packet = rate / 50;
    const int block = rate / 100;
    const std::vector<int16_t> in = makeSpeechLikeSignal(rate, 3.0);
    const int packets = static_cast<int>(in.size()) / packet;
    NetEqHandClock clock;
    LogCapture capture(AudioJitterAbstract::kLoggerName, UniLogger::LEVEL_WARN);
    AudioJitterNetEQ jitter(rate, 0, 400, "rx", nullptr, &clock);
    std::vector<int16_t> out;
    // Two 10 ms pulls go with each 20 ms packet, which is added just before the first of them, so
    // the buffer is fed exactly as fast as it is drained.
    for (int pull = 0; pull < 2 * packets; ++pull) {
        clock.now = static_cast<uint32_t>(1000 + pull * 10);
        if (pull % 2 == 0) {
            const int k = pull / 2;
            RtpInfo rtp = rtpFor(k, packet, rate);
            rtp.arrivalMs = 0;  // now
            ASSERT_EQ(packet, jitter.addSamples(in.data() + k * packet, packet, &rtp));
        }
        std::vector<int16_t> chunk(static_cast<size_t>(block));
        ASSERT_EQ(block, jitter.readSamples(chunk.data(), block));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(0, capture.total()) << capture.text();
    // The first half second of output is left out while the buffer settles, and the last 100 ms of
    // input is not compared.
    const size_t settled = static_cast<size_t>(rate / 2);
    const size_t tail = static_cast<size_t>(rate / 10);
    int found = -1;
    // Tries each delay up to 200 ms and keeps the smallest that fits. The index i - d cannot go
    // below zero, as i starts at 500 ms: at 8000 Hz it is at least 4000 - 1600 = 2400.
    for (int d = 0; d <= rate / 5 && found < 0; ++d) {
        bool same = true;
        for (size_t i = settled; i < out.size() && same; ++i) {
            if (i - d + tail >= in.size()) break;
            same = out[i] == in[i - d];
        }
        if (same) found = d;
    }
    EXPECT_GE(found, 0) << "not a delayed copy of the input at " << rate;
    // The search goes to twice this limit, so a delay that is merely too long fails here and not
    // as "not a delayed copy".
    EXPECT_LE(found, rate / 10);
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioJitterNetEQStream,
                         ::testing::Values(8000, 16000, 32000, 48000));

}  // namespace

namespace {

// The network thread adds while the playing thread reads; the mutex
// serialises every engine call.
TEST(AudioJitterNetEQThreads, AddAndReadOnTwoThreads) {
    constexpr int kRate = 16000;
    constexpr int kPacket = 320;
    constexpr int kPackets = 300;
    const std::vector<int16_t> speech = makeSpeechLikeSignal(kRate, 6.0);
    AudioJitterNetEQ jitter(kRate, 0, 400, "rx", nullptr, nullptr);
    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (int k = 0; k < kPackets; ++k) {
            RtpInfo rtp = rtpFor(k, kPacket, kRate);
            rtp.arrivalMs = 0;
            // EXPECT and not ASSERT: a failed ASSERT would leave the lambda before done is set,
            // and the reading loop would never end.
            EXPECT_EQ(kPacket, jitter.addSamples(speech.data() + k * kPacket, kPacket, &rtp));
        }
        done = true;
    });
    int reads = 0;
    // 357 is no multiple of the 160-sample block, so reads keep leaving a rest: the first takes
    // two blocks and 37 samples of a third, and 123 stay for the next.
    std::vector<int16_t> out(357);
    // Reads until the adder has finished, and at least 100 times even if it finishes early. The
    // check inside is an EXPECT too, since returning here would destroy a thread that has not been
    // joined.
    while (!done || reads < 100) {
        EXPECT_EQ(357, jitter.readSamples(out.data(), 357));
        ++reads;
    }
    // Joined before the report is taken, so all 300 packets are in and the highest sequence number
    // is 299.
    adder.join();
    ReceptionReport report;
    ASSERT_TRUE(jitter.peekReceptionStatistics(&report));
    EXPECT_EQ(static_cast<uint32_t>(kPackets - 1), report.extendedHighestSeq);
}

}  // namespace
