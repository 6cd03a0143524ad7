// The engine functions the audio codec layer does not call: shared
// master/slave playout, sync packets, the voice-detector hooks, network
// statistics, playout modes, tones, buffer clearing and the playout queries.

#include <gtest/gtest.h>

#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/records/EngineRecords.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"

#include <cmath>
#include <vector>

namespace {

using netEqTest::Engine;

// Opens the opaque handle so that the tests can check internal state the public calls do not
// report.
EngineInst* records(Engine& e) {
    return static_cast<EngineInst*>(e.inst);
}

// A steady tone-like signal without zeros, so inserted zeros stand out.
std::vector<int16_t> steadySignal(int count, int rate) {
    // The values run from 1000 to 7000: the offset of 4000 is larger than the amplitude of 3000,
    // so no input sample can be 0.
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        s[static_cast<size_t>(i)] =
            static_cast<int16_t>(4000 + 3000 * std::sin(2 * 3.14159265 * 300.0 * i / rate));
    }
    return s;
}

// Feeds 20 ms packets on time and pulls; `skip` decides which packets are lost.
template <typename Skip>
std::vector<int16_t> runStream(Engine& engine, const std::vector<int16_t>& in, Skip skip,
                               int* errors = nullptr) {
    // At 8000 Hz a packet is 160 samples and a pull gives 80, so there are two pulls per packet.
    // An incomplete packet at the end of the input is left out.
    const int packet = engine.rate / 50;
    const int block = engine.rate / 100;
    const int packets = static_cast<int>(in.size()) / packet;
    std::vector<int16_t> out;
    for (int pull = 0; pull < 2 * packets; ++pull) {
        if (pull % 2 == 0 && !skip(pull / 2)) {
            const int k = pull / 2;
            // A skipped packet still uses up its sequence number and timestamp, so the engine sees
            // a real gap. The arrival time equals the timestamp, which means no jitter.
            engine.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * packet),
                          in.data() + k * packet, packet, static_cast<uint32_t>(pull * block));
        }
        if (engine.pull(out) != 0 && errors != nullptr) ++*errors;
    }
    return out;
}

TEST(NetEqFurtherTest, SharedPlayoutRoles) {
    Engine master(8000);
    Engine slave(8000);
    int16_t out[480];
    int16_t count = 0;
    // Without the shared record there is nothing to pass between the two engines, so the call is
    // refused before any playout.
    EXPECT_EQ(-1, WebRtcNetEQ_PlayOutShared(master.inst, out, &count, nullptr, 1));
    EXPECT_EQ(-1000, WebRtcNetEQ_LastErrorCode(master.inst));
    const std::vector<int16_t> in = steadySignal(8000, 8000);
    StereoSyncInfo shared{};
    std::vector<int16_t> a, b;
    int errors = 0;
    for (int pull = 0; pull < 90; ++pull) {
        if (pull % 2 == 0) {
            const int k = pull / 2;
            master.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * 160),
                          in.data() + k * 160, 160, pull * 80);
            slave.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * 160),
                         in.data() + k * 160, 160, pull * 80);
        }
        // The master has to play first in each round: it fills in `shared`, and the slave follows
        // what it finds there. Reusing one record for all rounds is fine because the master
        // rewrites it each time.
        errors += WebRtcNetEQ_PlayOutShared(master.inst, out, &count, &shared, 1) != 0;
        a.insert(a.end(), out, out + count);
        EXPECT_EQ(1, shared.role);
        errors += WebRtcNetEQ_PlayOutShared(slave.inst, out, &count, &shared, 0) != 0;
        b.insert(b.end(), out, out + count);
        EXPECT_EQ(2, shared.role);
    }
    EXPECT_EQ(0, errors);
    EXPECT_EQ(a, b) << "a slave fed the same packets plays what its master plays";
    // Each engine has played in one role by now. Asking it for the other one is an error, in both
    // directions.
    EXPECT_EQ(-1, WebRtcNetEQ_PlayOutShared(master.inst, out, &count, &shared, 0));
    EXPECT_EQ(-1006, WebRtcNetEQ_LastErrorCode(master.inst));
    EXPECT_EQ(-1, WebRtcNetEQ_PlayOutShared(slave.inst, out, &count, &shared, 1));
    EXPECT_EQ(-1006, WebRtcNetEQ_LastErrorCode(slave.inst));
}

TEST(NetEqFurtherTest, SyncPacketsPlayAsZeros) {
    Engine engine(8000);
    RtpHeaderInfo header;
    header.payloadType = 1;
    header.ssrc = 0x1234;
    // The same header is accepted later on, so the mode is the only reason for this refusal.
    EXPECT_EQ(-1, WebRtcNetEQ_InsertSyncPacket(engine.inst, &header, 0))
        << "only in sync-packet mode";
    WebRtcNetEQ_EnableSyncPackets(engine.inst, 5);
    EXPECT_EQ(1, records(engine)->control.syncMode);
    const std::vector<int16_t> in = steadySignal(8000, 8000);
    std::vector<int16_t> out;
    int errors = 0;
    for (int pull = 0; pull < 60; ++pull) {
        if (pull % 2 == 0) {
            const int k = pull / 2;
            // The sync packet takes the place of packet 20, with the sequence number and timestamp
            // that packet would have had, so the stream has no gap to conceal.
            if (k == 20) {
                header.sequenceNumber = static_cast<uint16_t>(k);
                header.timestamp = static_cast<uint32_t>(k * 160);
                // A successful insert returns 7 and not 0. That is the length of the sync payload
                // which JbIsSyncPayload recognises.
                EXPECT_EQ(7, WebRtcNetEQ_InsertSyncPacket(engine.inst, &header,
                                                          static_cast<uint32_t>(pull * 80)));
            } else {
                engine.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * 160),
                              in.data() + k * 160, 160, static_cast<uint32_t>(pull * 80));
            }
        }
        errors += engine.pull(out) != 0;
    }
    EXPECT_EQ(0, errors);
    int longestZeroRun = 0, run = 0;
    for (int16_t v : out) {
        run = v == 0 ? run + 1 : 0;
        longestZeroRun = std::max(longestZeroRun, run);
    }
    // The packet covers 160 samples. The bound of 150 leaves room for a few samples at the edges
    // that are blended with the speech around them.
    EXPECT_GE(longestZeroRun, 150) << "the sync packet's 20 ms play as zeros";
    int32_t seq = -1;
    uint32_t ts = 0;
    ASSERT_EQ(0, WebRtcNetEQ_LastHandedRtp(engine.inst, &seq, &ts));
    // 60 pulls take in packets 0 to 29, so the last packet handed over is number 29 with timestamp
    // 4640.
    EXPECT_EQ(29, seq);
    EXPECT_EQ(29u * 160u, ts);
}

int vadInitOk(void*) {
    return 0;
}
int vadInitFails(void*) {
    return -1;
}
int vadSetMode(void*, int) {
    return 0;
}
// Reports no voice whatever the input is, so the output kind in the tests depends on the engine's
// handling and not on the signal.
int vadSilent(void*, int, const int16_t*, int) {
    return 0;
}

int decodeAsCodecNoise(void*, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
                       int16_t* speechType) {
    // pcmDecode also gets the speech type pointer, so the value 2 has to be written after it
    // returns or the decoder could replace it.
    const int n = netEqTest::pcmDecode(nullptr, encoded, lengthBytes, output, speechType);
    *speechType = 2;
    return n;
}

TEST(NetEqFurtherTest, VoiceDetectorHooks) {
    Engine engine(8000);
    int state = 0;
    // A failed attach must not leave a half-installed detector: the state pointer is null
    // afterwards, and the same engine accepts a working detector next.
    EXPECT_EQ(-1, WebRtcNetEQ_AttachVoiceDetector(engine.inst, &state, vadInitFails, vadSetMode,
                                                  vadSilent));
    EXPECT_EQ(nullptr, records(engine)->signal.vad.state)
        << "a failed init switches the detector off";
    ASSERT_EQ(
        0, WebRtcNetEQ_AttachVoiceDetector(engine.inst, &state, vadInitOk, vadSetMode, vadSilent));
    EXPECT_EQ(1, records(engine)->signal.vad.enabled);
    EXPECT_EQ(0, WebRtcNetEQ_SetVoiceDetectorMode(engine.inst, 3));
    EXPECT_EQ(3, records(engine)->signal.vad.mode);
    const std::vector<int16_t> in = steadySignal(8000, 8000);
    // 3200 samples are 20 packets without loss, so neither concealment nor comfort noise gets in
    // the way of the kind reported below.
    runStream(engine, std::vector<int16_t>(in.begin(), in.begin() + 3200),
              [](int) { return false; });
    int kind = -1;
    ASSERT_EQ(0, WebRtcNetEQ_OutputKind(engine.inst, &kind));
    EXPECT_EQ(4, kind) << "the detector hears no voice";
}

TEST(NetEqFurtherTest, DetectorComesBackAfter3000Calls) {
    Engine engine(8000, false);
    DecoderDefinition def;
    def.id = 9;
    def.payloadType = 1;
    // This decoder marks its output as codec noise, which is what makes the engine switch the
    // detector off.
    def.decode = decodeAsCodecNoise;
    def.duration = netEqTest::pcmDuration;
    def.sampleRate = 8000;
    ASSERT_EQ(0, WebRtcNetEQ_AddCodec(engine.inst, &def));
    int state = 0;
    ASSERT_EQ(
        0, WebRtcNetEQ_AttachVoiceDetector(engine.inst, &state, vadInitOk, vadSetMode, vadSilent));
    const std::vector<int16_t> in = steadySignal(800, 8000);
    std::vector<int16_t> out;
    // One packet of 160 samples is played by the two pulls that follow. After that the engine runs
    // without input, and the calls still have to count towards the detector's return.
    engine.insert(0, 0, in.data(), 160, 0);
    engine.pull(out);
    engine.pull(out);
    ASSERT_EQ(0, records(engine)->signal.vad.enabled) << "decoder noise switches the detector off";
    int pulls = 0;
    // The bound of 4000 ends the loop if the detector never comes back, so the test fails instead
    // of hanging.
    while (records(engine)->signal.vad.enabled == 0 && pulls < 4000) {
        engine.pull(out);
        ++pulls;
    }
    EXPECT_EQ(1, records(engine)->signal.vad.enabled);
    // The two pulls before the loop are not in `pulls`, so the count is compared with 2999 and a
    // small tolerance instead of exactly 3000.
    EXPECT_NEAR(2999, pulls, 2);
}

TEST(NetEqFurtherTest, NetworkStatisticsFollowLoss) {
    const std::vector<int16_t> in = steadySignal(8000 * 4, 8000);
    Engine clean(8000);
    runStream(clean, in, [](int) { return false; });
    NetworkStatsRecord stats;
    ASSERT_EQ(0, WebRtcNetEQ_ReadNetworkStats(clean.inst, &stats));
    EXPECT_EQ(0, stats.lossRateQ14);
    EXPECT_EQ(0, stats.discardRateQ14);
    EXPECT_GT(stats.bufferMs, 0);
    EXPECT_GT(stats.targetBufferMs, 0);

    Engine lossy(8000);
    int errors = 0;
    // Drops packets 5, 15, 25 and so on, one in ten. In Q14 that is 16384 / 10 = 1638, the value
    // expected below.
    runStream(
        lossy, in, [](int k) { return k % 10 == 5; }, &errors);
    EXPECT_EQ(0, errors);
    ASSERT_EQ(0, WebRtcNetEQ_ReadNetworkStats(lossy.inst, &stats));
    EXPECT_NEAR(1638, stats.lossRateQ14, 500) << "10 % of the packets lost";
    EXPECT_GT(stats.expandRateQ14, 800);
    // Read again with no playout in between: the rates have to be 0, since the first read closed
    // the interval.
    ASSERT_EQ(0, WebRtcNetEQ_ReadNetworkStats(lossy.inst, &stats));
    EXPECT_EQ(0, stats.lossRateQ14) << "a read starts a new interval";
    EXPECT_EQ(0, stats.expandRateQ14);
    uint32_t counters[8] = {};
    WebRtcNetEQ_ReadActivityCounts(lossy.inst, counters);
    // Concealment is spread over counters 2 and 3, so they are checked as a sum. Reading clears
    // them, as the second read shows.
    EXPECT_GT(counters[2] + counters[3], 0u) << "concealment was counted";
    WebRtcNetEQ_ReadActivityCounts(lossy.inst, counters);
    EXPECT_EQ(0u, counters[2] + counters[3]);
    EXPECT_GT(WebRtcNetEQ_NeededDelayMs(lossy.inst), 0);
}

TEST(NetEqFurtherTest, ConcealmentQueries) {
    Engine engine(8000);
    const std::vector<int16_t> in = steadySignal(1600, 8000);
    // Ten packets are played by exactly 20 pulls, so the two pulls after this find nothing stored.
    runStream(engine, in, [](int) { return false; });
    std::vector<int16_t> out;
    engine.pull(out);  // nothing more stored: concealment
    engine.pull(out);
    int kind = -1;
    ASSERT_EQ(0, WebRtcNetEQ_OutputKind(engine.inst, &kind));
    EXPECT_EQ(1, kind);
    int valid = -1, concealed = -1, flag = -1;
    ASSERT_EQ(0, WebRtcNetEQ_VoiceQualityPlayout(engine.inst, &valid, &concealed, &flag));
    // The two parts share out one 10 ms call. Only their sum is fixed; how much of it is concealed
    // depends on what was left to play.
    EXPECT_EQ(10, valid + concealed);
    EXPECT_GT(concealed, 0);
    EXPECT_EQ(1, flag);
    uint32_t played = 0;
    ASSERT_EQ(0, WebRtcNetEQ_PlayedTimestamp(engine.inst, &played));
    // The play position may trail the end of the input by up to 480 samples, 60 ms, because of
    // what the engine holds back.
    EXPECT_GE(played, 1600u - 480u);
    int average = -1, maximum = -1;
    EXPECT_EQ(0, WebRtcNetEQ_VoiceQualityDelay(engine.inst, &average, &maximum));
    EXPECT_GE(maximum, 0);
}

TEST(NetEqFurtherTest, PlayoutModesWithoutAdaptation) {
    struct Case {
        int mode;
        bool zeroFill;
    };
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        Engine engine(8000);
        // Mode 4 is out of range. The refused call must leave the engine usable, as the valid mode
        // is set on the same instance.
        EXPECT_EQ(-1, WebRtcNetEQ_SetPlayMode(engine.inst, 4));
        EXPECT_EQ(1004, WebRtcNetEQ_LastErrorCode(engine.inst));
        ASSERT_EQ(0, WebRtcNetEQ_SetPlayMode(engine.inst, c.mode));
        const std::vector<int16_t> in = steadySignal(1600, 8000);
        int errors = 0;
        runStream(
            engine, in, [](int k) { return k == 4; }, &errors);
        EXPECT_EQ(0, errors);
        NetworkStatsRecord stats;
        ASSERT_EQ(0, WebRtcNetEQ_ReadNetworkStats(engine.inst, &stats));
        // Compares two booleans, so the test works both ways: mode 1 must have filled with zeros,
        // and mode 2 must not have.
        EXPECT_EQ(c.zeroFill, stats.zeroFillSamples > 0) << c.mode;
    }
}

TEST(NetEqFurtherTest, TonesPlayWithoutSpeech) {
    Engine engine(8000);
    // The definition has no decode function: tones are generated from the event data, so there is
    // nothing to decode.
    DecoderDefinition tone;
    tone.id = 19;
    tone.payloadType = 101;
    tone.sampleRate = 8000;
    ASSERT_EQ(0, WebRtcNetEQ_AddCodec(engine.inst, &tone));
    ASSERT_EQ(0, WebRtcNetEQ_EnableTonePlayout(engine.inst, 1));
    std::vector<int16_t> out;
    const std::vector<int16_t> in = steadySignal(160, 8000);
    engine.insert(0, 0, in.data(), 160, 0);
    engine.pull(out);
    engine.pull(out);
    // Event 5, volume 10, 400 ms, starting where the speech ended.
    RtpHeaderInfo header;
    header.payloadType = 101;
    header.ssrc = 0x1234;
    for (int i = 0; i < 8; ++i) {
        // The duration is the total so far and grows by 400 samples per update, up to 3200, which
        // is 400 ms at 8000 Hz.
        const uint16_t duration = static_cast<uint16_t>(400 * (i + 1));
        // An event is 4 bytes: event number, end bit with volume, and the duration with its high
        // byte first. The end bit 0x80 is set on the eighth update only.
        const uint8_t event[4] = {5, static_cast<uint8_t>(10 | (i == 7 ? 0x80 : 0)),
                                  static_cast<uint8_t>(duration >> 8),
                                  static_cast<uint8_t>(duration & 0xFF)};
        header.sequenceNumber = static_cast<uint16_t>(1 + i);
        // The timestamp marks the start of the event and stays the same in all eight packets.
        // Advancing it would make each update a new event.
        header.timestamp = 160;
        ASSERT_EQ(0, WebRtcNetEQ_InsertPayload(engine.inst, &header, event, 4,
                                               static_cast<uint32_t>(160 + i * 400)));
        // Five pulls of 80 samples play the 400 samples by which the next update extends the
        // event, so the tone neither runs dry nor piles up.
        for (int p = 0; p < 5; ++p) engine.pull(out);
    }
    double energy = 0;
    // Leaves out the first 320 samples, the 160 of speech and as many again, so that speech energy
    // cannot pass for the tone.
    for (size_t i = 320; i < out.size(); ++i) energy += static_cast<double>(out[i]) * out[i];
    const double rms = std::sqrt(energy / static_cast<double>(out.size() - 320));
    EXPECT_GT(rms, 1000.0) << "the tone plays where no speech is stored";
    // Three bytes are one short of an event, and the packet is refused at insertion instead of
    // being stored.
    const uint8_t shortEvent[3] = {1, 2, 3};
    EXPECT_EQ(-1, WebRtcNetEQ_InsertPayload(engine.inst, &header, shortEvent, 3, 4000));
    EXPECT_EQ(6002, WebRtcNetEQ_LastErrorCode(engine.inst));
}

TEST(NetEqFurtherTest, ClearBuffersAndCodecs) {
    Engine engine(8000);
    const std::vector<int16_t> in = steadySignal(800, 8000);
    // Nothing is pulled between the inserts, so all four packets are still in the store when it is
    // cleared.
    for (int k = 0; k < 4; ++k)
        engine.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * 160), in.data(), 160, 0);
    EXPECT_EQ(4, records(engine)->control.store.count);
    ASSERT_EQ(0, WebRtcNetEQ_ClearBuffers(engine.inst));
    EXPECT_EQ(0, records(engine)->control.store.count);
    // With firstPacket set again, the next packet starts a new stream and is not compared with the
    // sequence numbers from before.
    EXPECT_EQ(1, records(engine)->control.firstPacket);
    ASSERT_EQ(0, WebRtcNetEQ_ClearCodecs(engine.inst));
    int count = -1, capacity = 0;
    WebRtcNetEQ_CodecCount(engine.inst, &count, &capacity);
    EXPECT_EQ(0, count);
    // With the codecs gone, payload type 1 has no decoder and the packet is refused, with the
    // number the decoder table uses for an unknown payload type.
    EXPECT_EQ(-1, engine.insert(9, 0, in.data(), 160, 0));
    EXPECT_EQ(5004, WebRtcNetEQ_LastErrorCode(engine.inst));
    int mode = -1;
    EXPECT_EQ(0, WebRtcNetEQ_SetNoiseMode(engine.inst, 2));
    EXPECT_EQ(0, WebRtcNetEQ_NoiseMode(engine.inst, &mode));
    EXPECT_EQ(2, mode);
}

TEST(NetEqFurtherTest, PlayOutWithoutDecodingGivesNoiseOnly) {
    Engine engine(8000);
    const std::vector<int16_t> in = steadySignal(1600, 8000);
    runStream(engine, in, [](int) { return false; });
    int16_t out[480];
    int16_t count = 0;
    ASSERT_EQ(0, WebRtcNetEQ_PlayOutWithoutDecoding(engine.inst, out, &count));
    // The call still delivers a full 10 ms block, 80 samples, although it decodes nothing. Its
    // output has a kind of its own, 3.
    EXPECT_EQ(80, count);
    int kind = -1;
    WebRtcNetEQ_OutputKind(engine.inst, &kind);
    EXPECT_EQ(3, kind);
}

TEST(NetEqFurtherTest, DuplicatesAndLatePacketsAreDiscarded) {
    Engine engine(8000);
    const std::vector<int16_t> in = steadySignal(8000, 8000);
    std::vector<int16_t> out;
    int errors = 0;
    for (int pull = 0; pull < 80; ++pull) {
        if (pull % 2 == 0) {
            const int k = pull / 2;
            engine.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * 160),
                          in.data() + k * 160, 160, pull * 80);
            // From k = 5 on, each round also brings packet k - 4, 80 ms behind the newest. That
            // makes 35 repeats by k = 39, of which more than 20 must be counted as discarded.
            if (k > 4) {
                // A duplicate of an earlier packet, already played out.
                engine.insert(static_cast<uint16_t>(k - 4), static_cast<uint32_t>((k - 4) * 160),
                              in.data(), 160, pull * 80);
            }
        }
        errors += engine.pull(out) != 0;
    }
    EXPECT_EQ(0, errors);
    EXPECT_GT(records(engine)->control.store.discardedPackets, 20);
    NetworkStatsRecord stats;
    ASSERT_EQ(0, WebRtcNetEQ_ReadNetworkStats(engine.inst, &stats));
    EXPECT_GT(stats.discardRateQ14, 0);
}

TEST(NetEqFurtherTest, RedundantPacketsThroughTheWholePacketPath) {
    Engine engine(8000);
    DecoderDefinition red;
    // Registers the payload type of the wrapper alone. The blocks inside carry payload type 1 and
    // are decoded by the engine's ordinary codec.
    red.id = 18;
    red.payloadType = 99;
    red.sampleRate = 8000;
    ASSERT_EQ(0, WebRtcNetEQ_AddCodec(engine.inst, &red));
    const std::vector<int16_t> in = steadySignal(8000, 8000);
    std::vector<int16_t> out;
    int errors = 0;
    for (int pull = 0; pull < 80; ++pull) {
        if (pull % 2 == 0) {
            const int k = pull / 2;
            if (k % 4 != 3) {  // every fourth packet lost; the next one carries it again
                // The RTP header is built by hand because this test goes through the raw packet
                // call. Two timestamp bytes are enough: the largest value is 39 * 160 = 6240.
                std::vector<uint8_t> p = {0x80,
                                          99,
                                          static_cast<uint8_t>(k >> 8),
                                          static_cast<uint8_t>(k),
                                          0,
                                          0,
                                          static_cast<uint8_t>((k * 160) >> 8),
                                          static_cast<uint8_t>(k * 160),
                                          0,
                                          0,
                                          0x12,
                                          0x34};
                // Packet 0 has no predecessor, so it carries its own samples twice, to keep the
                // packet layout the same.
                const int16_t* previous = in.data() + (k > 0 ? k - 1 : 0) * 160;
                const uint16_t offset = 160;
                // 0x81 is the "more blocks" bit with payload type 1. Offset 160 splits into 2 and
                // 32 << 2. The low bit of the third byte is the top of the length: 256 + 0x40 =
                // 320 bytes. The closing 0x01 is the primary's header.
                p.insert(p.end(), {0x81, static_cast<uint8_t>(offset >> 6),
                                   static_cast<uint8_t>(((offset & 0x3F) << 2) | 1), 0x40, 0x01});
                const auto* prevBytes = reinterpret_cast<const uint8_t*>(previous);
                p.insert(p.end(), prevBytes, prevBytes + 320);
                const auto* bytes = reinterpret_cast<const uint8_t*>(in.data() + k * 160);
                p.insert(p.end(), bytes, bytes + 320);
                ASSERT_EQ(
                    0, WebRtcNetEQ_InsertPacket(engine.inst, p.data(), static_cast<int>(p.size()),
                                                static_cast<uint32_t>(pull * 80)))
                    << WebRtcNetEQ_LastErrorCode(engine.inst);
            }
        }
        errors += engine.pull(out) != 0;
    }
    EXPECT_EQ(0, errors);
    NetworkStatsRecord stats;
    ASSERT_EQ(0, WebRtcNetEQ_ReadNetworkStats(engine.inst, &stats));
    // A quarter of the packets never arrive, yet less than 400 / 16384, about 2.4 %, of the output
    // may be expanded. That is possible only if the copies are split off, stored and played.
    EXPECT_LT(stats.expandRateQ14, 400) << "the redundant copies fill the lost packets";
}

}  // namespace

namespace {

TEST(NetEqFurtherTest, RepeatedConcealmentKeepsThePlayPositionInRange) {
    Engine engine(16000);
    const std::vector<int16_t> in = steadySignal(3200, 16000);
    runStream(engine, in, [](int) { return false; });
    std::vector<int16_t> out;
    // 300 pulls without input make 3 seconds of pure concealment, enough for a small drift of the
    // play position per call to show.
    for (int i = 0; i < 300; ++i) {
        engine.pull(out);
        const SignalInst& s = records(engine)->signal;
        // The position may go below zero by at most one call's samples. Beyond either bound it
        // would point outside the speech buffer.
        ASSERT_GE(s.playPos, -s.callSamples) << i;
        ASSERT_LE(s.playPos, s.bufEnd) << i;
    }
    EXPECT_EQ(kModeExpand, records(engine)->signal.lastMode & kModeValueMask);
}

TEST(NetEqFurtherTest, ComfortNoiseAndStaleDescriptors) {
    Engine engine(8000);
    JbCngDecoder* cng = nullptr;
    ASSERT_EQ(0, JbCngDecoderCreate(&cng));
    DecoderDefinition def;
    def.id = 20;
    def.payloadType = 13;
    def.sampleRate = 8000;
    // The engine works on this decoder state through the pointer, so the test can watch
    // targetEnergy change, or stay as it is, from outside.
    def.state = cng;
    ASSERT_EQ(0, WebRtcNetEQ_AddCodec(engine.inst, &def));
    const std::vector<int16_t> in = steadySignal(1600, 8000);
    runStream(engine, in, [](int) { return false; });
    RtpHeaderInfo header;
    header.payloadType = 13;
    header.ssrc = 0x1234;
    header.sequenceNumber = 10;
    // 1600 is the first timestamp after the ten speech packets, so the noise takes over where the
    // speech ends, without a gap.
    header.timestamp = 1600;
    const uint8_t sid[] = {40, 127, 127, 127};
    ASSERT_EQ(0, WebRtcNetEQ_InsertPayload(engine.inst, &header, sid, sizeof(sid), 1600));
    std::vector<int16_t> out;
    int errors = 0;
    // Twenty pulls play another 1600 samples from a single descriptor. This also moves the play
    // position well past 1600, which the stale descriptor below depends on.
    for (int i = 0; i < 20; ++i) errors += engine.pull(out) != 0;
    EXPECT_EQ(0, errors);
    EXPECT_EQ(kModeComfortNoise, records(engine)->signal.lastMode & kModeValueMask);
    int kind = -1;
    WebRtcNetEQ_OutputKind(engine.inst, &kind);
    EXPECT_EQ(2, kind);
    // A descriptor for a time comfort noise has already played past is dropped.
    const int32_t energy = cng->targetEnergy;
    header.sequenceNumber = 11;
    header.timestamp = 1600;
    const uint8_t loud[] = {5, 127, 127, 127};
    ASSERT_EQ(0, WebRtcNetEQ_InsertPayload(engine.inst, &header, loud, sizeof(loud), 3000));
    // Insertion accepts the late descriptor. It is the next pull, which knows how far the noise
    // has played, that drops it.
    EXPECT_EQ(1, records(engine)->control.store.count);
    errors += engine.pull(out) != 0;
    EXPECT_EQ(0, errors);
    EXPECT_EQ(0, records(engine)->control.store.count);
    EXPECT_EQ(energy, cng->targetEnergy) << "the stale descriptor was not played";
    // Dropping a stale descriptor empties the store but is not counted as a discarded packet, so
    // it does not raise the discard rate.
    EXPECT_EQ(0, records(engine)->control.store.discardedPackets);
    EXPECT_EQ(kModeComfortNoise, records(engine)->signal.lastMode & kModeValueMask);
    JbCngDecoderFree(cng);
}

}  // namespace

namespace {

// The delay settings move the level the buffer settles at on a steady
// stream: a minimum delay and an extra delay each raise it.
TEST(NetEqFurtherTest, DelaySettingsRaiseTheSettledBuffer) {
    struct Case {
        int minimumMs;
        int addedMs;
        int lowMs;
        int highMs;
    };
    const Case cases[] = {
        {0, 0, 10, 40}, {100, 0, 60, 130}, {0, 100, 90, 160}, {100, 100, 150, 230}};
    const std::vector<int16_t> in = steadySignal(8000 * 6, 8000);
    for (const Case& c : cases) {
        Engine engine(8000);
        // Both settings are made before the first packet, so the buffer builds up to the new level
        // from the start. A new engine for each case keeps the levels apart.
        ASSERT_EQ(0, WebRtcNetEQ_SetLowestDelay(engine.inst, c.minimumMs));
        ASSERT_EQ(0, WebRtcNetEQ_SetAddedDelay(engine.inst, c.addedMs));
        std::vector<int16_t> out;
        int errors = 0;
        double sum = 0;
        int n = 0;
        for (int pull = 0; pull < 600; ++pull) {
            if (pull % 2 == 0) {
                const int k = pull / 2;
                engine.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * 160),
                              in.data() + k * 160, 160, static_cast<uint32_t>(pull * 80));
            }
            errors += engine.pull(out) != 0;
            // The first 301 of 600 pulls are left for the level to settle, and the remaining 299
            // are averaged. Including the build-up would pull the mean down.
            if (pull > 300) {
                NetworkStatsRecord stats;
                WebRtcNetEQ_ReadNetworkStats(engine.inst, &stats);
                sum += stats.bufferMs;
                ++n;
            }
        }
        EXPECT_EQ(0, errors);
        // The bounds are ranges because the level swings with each packet and pull. The added
        // delay comes on top of the minimum: 100 and 100 settle between 150 and 230 ms, above what
        // either gives alone.
        EXPECT_GE(sum / n, c.lowMs) << c.minimumMs << "/" << c.addedMs;
        EXPECT_LE(sum / n, c.highMs) << c.minimumMs << "/" << c.addedMs;
    }
}

}  // namespace
