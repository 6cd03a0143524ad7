// The control half's pieces on their own: decoder table, reception
// statistics, delay estimator, RTP parse and redundancy split, packet store,
// waiting times and the control step's instruction blocks.

#include <gtest/gtest.h>

#include "jitterbuffer/control/ControlStep.h"
#include "jitterbuffer/control/DecoderTable.h"
#include "jitterbuffer/control/DelayEstimator.h"
#include "jitterbuffer/control/PacketInsert.h"
#include "jitterbuffer/control/PacketStore.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Narrows the id, payload type and rate without checking them, so a test can pass an id the table
// must refuse, such as 42. The largest rate used, 48000, still fits uint16_t.
DecoderDefinition decoder(int id, int payloadType, int rate) {
    DecoderDefinition d;
    d.id = id;
    d.payloadType = static_cast<int16_t>(payloadType);
    d.sampleRate = static_cast<uint16_t>(rate);
    d.decode = netEqTest::pcmDecode;
    d.duration = netEqTest::pcmDuration;
    return d;
}

// ---- decoder table ----------------------------------------------------------

TEST(NetEqDecoderTableTest, RegistrationRules) {
    DecoderTableInst t;
    JbDecoderTableReset(&t);
    EXPECT_EQ(0, JbDecoderTableAdd(&t, decoder(10, 1, 16000)));
    // The same id with the same payload type is a conflict. The same id with a new payload type is
    // accepted further down, so the order of these two calls matters.
    EXPECT_EQ(-5007, JbDecoderTableAdd(&t, decoder(10, 1, 16000)));
    // The three refused ids come with a free payload type and a rate that is accepted elsewhere,
    // so only the id can be the cause. The next call turns this round: a usable id with a rate the
    // table does not take.
    EXPECT_EQ(-5008, JbDecoderTableAdd(&t, decoder(0, 5, 8000)));
    EXPECT_EQ(-5008, JbDecoderTableAdd(&t, decoder(42, 5, 8000)));
    EXPECT_EQ(-5008, JbDecoderTableAdd(&t, decoder(8, 5, 8000)));
    EXPECT_EQ(-5009, JbDecoderTableAdd(&t, decoder(9, 5, 11025)));
    // Re-registration with a new payload type replaces the entry.
    EXPECT_EQ(0, JbDecoderTableAdd(&t, decoder(10, 7, 16000)));
    // Neither the refused calls nor the replacement add an entry. Payload type 1 has to stop
    // resolving too, or packets of the old type would still find decoder 10.
    EXPECT_EQ(1, t.count);
    EXPECT_EQ(7, JbPayloadOfDecoder(&t, 10));
    EXPECT_EQ(-5004, JbDecoderOfPayload(&t, 1));
    EXPECT_EQ(-5003, JbPayloadOfDecoder(&t, 9));
    DecoderFuncs f;
    EXPECT_EQ(-5002, JbDecoderFuncsOf(&t, 9, &f));
    // A failed lookup leaves a null function pointer behind, so a caller that misses the error
    // code has no stale decoder to call.
    EXPECT_EQ(nullptr, f.decode);
    EXPECT_EQ(0, JbDecoderFuncsOf(&t, 10, &f));
    EXPECT_EQ(16000, f.sampleRate);
}

TEST(NetEqDecoderTableTest, ComfortNoiseOnePayloadTypePerRate) {
    DecoderTableInst t;
    JbDecoderTableReset(&t);
    ASSERT_EQ(0, JbDecoderTableAdd(&t, decoder(20, 13, 8000)));
    // The count is of decoder ids, not payload types: id 20 takes one payload type per sample rate
    // and still fills a single entry.
    EXPECT_EQ(1, t.count);
    ASSERT_EQ(0, JbDecoderTableAdd(&t, decoder(20, 98, 16000)));
    EXPECT_EQ(1, t.count);
    EXPECT_EQ(20, JbDecoderOfPayload(&t, 13));
    EXPECT_EQ(20, JbDecoderOfPayload(&t, 98));
    EXPECT_EQ(8000, JbPayloadRate(&t, 13));
    EXPECT_EQ(16000, JbPayloadRate(&t, 98));
    EXPECT_EQ(1, JbIsNoisePayload(&t, 98));
    // Payload type 98 belongs to comfort noise at 16000 Hz, so another decoder cannot claim it,
    // even though noise keeps its types outside the entry count.
    EXPECT_EQ(-5007, JbDecoderTableAdd(&t, decoder(9, 98, 8000)));
    // One removal by id has to release the payload types of both rates. Otherwise a later packet
    // of type 13 or 98 would still be taken for noise.
    ASSERT_EQ(0, JbDecoderTableRemove(&t, 20));
    EXPECT_EQ(0, JbIsNoisePayload(&t, 13));
    EXPECT_EQ(0, JbIsNoisePayload(&t, 98));
}

TEST(NetEqDecoderTableTest, RemovalMovesLaterEntriesDown) {
    DecoderTableInst t;
    JbDecoderTableReset(&t);
    ASSERT_EQ(0, JbDecoderTableAdd(&t, decoder(9, 0, 8000)));
    ASSERT_EQ(0, JbDecoderTableAdd(&t, decoder(10, 1, 16000)));
    ASSERT_EQ(0, JbDecoderTableAdd(&t, decoder(12, 2, 48000)));
    // Two different refusals: id 0 can never be registered, while id 11 is a usable id that just
    // is not in the table.
    EXPECT_EQ(-5008, JbDecoderTableRemove(&t, 0));
    EXPECT_EQ(-5005, JbDecoderTableRemove(&t, 11));
    ASSERT_EQ(0, JbDecoderTableRemove(&t, 9));
    EXPECT_EQ(2, t.count);
    // position[] maps an id to its index in the dense arrays. Ids 9, 10 and 12 start at 0, 1 and
    // 2; removing 9 moves 10 to index 0 and 12 to index 1, and the freed last index reads -1.
    EXPECT_EQ(0, t.position[10]);
    EXPECT_EQ(1, t.position[12]);
    EXPECT_EQ(-1, t.position[9]);
    EXPECT_EQ(1, t.payloadType[0]);
    EXPECT_EQ(2, t.payloadType[1]);
    EXPECT_EQ(-1, t.payloadType[2]);
    // A lookup by payload type has to follow the entry to its new index and return the rate that
    // moved with it.
    EXPECT_EQ(48000, JbPayloadRate(&t, 2));
}

TEST(NetEqDecoderTableTest, FullTable) {
    DecoderTableInst t;
    JbDecoderTableReset(&t);
    int added = 0;
    for (int id = 1; id <= 41; ++id) {
        // Id 8 is the one gap in the range, as the registration test shows, so the loop makes 40
        // entries. Using the id as payload type keeps the types distinct.
        if (id == 8) continue;
        ASSERT_EQ(0, JbDecoderTableAdd(&t, decoder(id, id, 8000))) << id;
        ++added;
    }
    EXPECT_EQ(added, t.count);
    // Id 20 already got its 8000 Hz entry in the loop. The table is at its largest here, yet this
    // call succeeds because it needs no new entry.
    EXPECT_EQ(0, JbDecoderTableAdd(&t, decoder(20, 100, 16000)))
        << "a second comfort-noise rate adds no entry";
    EXPECT_EQ(added, t.count);
}

// ---- reception statistics ---------------------------------------------------------

TEST(NetEqReceptionStatsTest, SequenceWrapRaisesTheExtendedSequence) {
    RtcpStatsInst s;
    JbRtcpInit(&s, 65534);
    // The first packet goes through both calls: init sets the base sequence number, and the update
    // counts the packet as received.
    JbRtcpUpdate(&s, 65534, 0, 0);
    JbRtcpUpdate(&s, 65535, 160, 160);
    uint16_t fraction;
    uint32_t lost, extended, jitter;
    JbRtcpRead(&s, &fraction, &lost, &extended, &jitter, 1);
    EXPECT_EQ(65535u, extended);
    JbRtcpUpdate(&s, 0, 320, 320);
    JbRtcpRead(&s, &fraction, &lost, &extended, &jitter, 1);
    // The extended number is the wrap count times 65536 plus the highest sequence number, here 1 *
    // 65536 + 0.
    EXPECT_EQ(65536u, extended);
    EXPECT_EQ(1, s.wrapCount);
    JbRtcpUpdate(&s, 65535, 160, 400);  // late, before the highest: no second wrap
    JbRtcpRead(&s, &fraction, &lost, &extended, &jitter, 1);
    EXPECT_EQ(65536u, extended);
    // Three packets are expected, 65534 to 65536 extended, but four updates were counted because
    // 65535 came twice. The loss is held at 0 rather than going to -1 and turning into a huge
    // unsigned number.
    EXPECT_EQ(0u, lost);
}

TEST(NetEqReceptionStatsTest, FractionAndCumulativeLost) {
    struct Case {
        std::vector<uint16_t> seqs;
        uint16_t fraction;
        uint32_t cumulative;
    };
    // Expected is the last sequence number minus the first plus one, and the fraction is (lost <<
    // 8) / expected, rounded down. One lost of 10 gives 256 / 10 = 25, and 100 to 200 with three
    // received gives 98 lost of 101.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 9}, 25, 1},  // 10 expected, 9 received
        {{0, 1, 2, 3, 4, 5, 6, 9}, 51, 2},     // (2 << 8) / 10
        {{0, 1, 2, 2, 3, 3, 4}, 0, 0},         // duplicates: more received than expected
        {{100, 101, 200}, 248, 98},            // (98 << 8) / 101
    };
    for (const Case& c : cases) {
        RtcpStatsInst s;
        JbRtcpInit(&s, c.seqs.front());
        uint32_t t = 0;
        for (uint16_t q : c.seqs) {
            // Arrival time equals the timestamp, so the transit time is constant and the loss
            // figures are the only thing that varies.
            JbRtcpUpdate(&s, q, t, t);
            t += 160;
        }
        uint16_t fraction;
        uint32_t lost, extended, jitter;
        JbRtcpRead(&s, &fraction, &lost, &extended, &jitter, 0);
        EXPECT_EQ(c.fraction, fraction);
        EXPECT_EQ(c.cumulative, lost);
    }
}

TEST(NetEqReceptionStatsTest, InterarrivalJitter) {
    RtcpStatsInst s;
    JbRtcpInit(&s, 0);
    // Transit alternates by 80 samples: J converges towards 80 by 1/16 per packet.
    for (int i = 0; i < 400; ++i) {
        const uint32_t ts = static_cast<uint32_t>(i) * 160;
        // Odd packets arrive 80 samples late, so the transit changes by +80 and -80 in turn. The
        // estimate must use the magnitude; a signed average would settle near 0. After 400 steps
        // of 1/16 next to nothing of the starting value remains.
        JbRtcpUpdate(&s, static_cast<uint16_t>(i), ts, ts + (i % 2 ? 80 : 0));
    }
    uint16_t fraction;
    uint32_t lost, extended, jitter;
    JbRtcpRead(&s, &fraction, &lost, &extended, &jitter, 1);
    EXPECT_NEAR(80.0, jitter, 1.0);
}

// ---- delay estimator ----------------------------------------------------------------

TEST(NetEqDelayEstimatorTest, ResetDistribution) {
    DelayEstInst d{};
    JbResetDelayEstimator(&d, 60);
    // The type of the start value sets the type of the running sum, so 64 bits keep an overfull
    // table from wrapping back to a plausible total.
    const int64_t sum =
        std::accumulate(std::begin(d.iatProbQ30), std::end(d.iatProbQ30), int64_t{0});
    EXPECT_EQ(int64_t{1} << 30, sum);
    // Probabilities are in Q30, so 1 << 30 is certainty. 8193 << 16 is 65536 above one half, and
    // the later bins share what is left.
    EXPECT_EQ(8193 << 16, d.iatProbQ30[0]);
    EXPECT_EQ(0, d.iatProbQ30[14]);
    EXPECT_EQ(-916, WebRtcNetEQ_AverageIAT(&d));
    // After a reset the level is a plain number, 4 or 2, while the updates in the tests below
    // leave levels scaled by 256 per packet. The smaller second argument gives the lower start.
    EXPECT_EQ(4, d.optimalLevel);
    JbResetDelayEstimator(&d, 3);
    EXPECT_EQ(2, d.optimalLevel);
}

TEST(NetEqDelayEstimatorTest, FirstMeasurementTakesTheWholeDistribution) {
    DelayEstInst d{};
    JbResetDelayEstimator(&d, 60);
    ASSERT_EQ(0, JbSetPacketLength(&d, 160, 8000));
    // The first arrival has no predecessor to measure against, so it only sets the reference
    // sequence number and timestamp for the next one.
    EXPECT_EQ(0, JbUpdateArrivalStats(&d, 60, 0, 0, 8000, 0, 0));
    // The counter is elapsed time in samples, set by hand here. 320 over a packet length of 160
    // gives an inter-arrival time of 2, which selects bin 2.
    d.iatCounter = 320;  // two packets of time
    EXPECT_EQ(0, JbUpdateArrivalStats(&d, 60, 1, 160, 8000, 0, 0));
    // All of the probability in one bin means that nothing of the reset distribution survives the
    // first real measurement.
    EXPECT_EQ(1 << 30, d.iatProbQ30[2]);
    EXPECT_EQ(8187, d.forgettingFactor);
}

TEST(NetEqDelayEstimatorTest, InterArrivalTimes) {
    struct Case {
        uint32_t counter;
        uint16_t seq;
        uint32_t ts;
        int expectedIat;
    };
    // The time is the counter divided by 160, less the packets missing in between. Sequence 4
    // after 0 has three missing, so 4 - 3 = 1, and a burst loss does not look like a late packet.
    // The repeat has 0 elapsed and is raised to 1.
    const Case cases[] = {
        {200 * 160, 1, 160, 64},  // capped at 64
        {4 * 160, 4, 640, 1},     // three missing packets with a matching gap
        {160, 1, 160, 1},
        {0, 0, 0, 1},  // a repeat of the last packet: one is added
    };
    for (const Case& c : cases) {
        // A new estimator for each case keeps this the first measurement, so checking a single bin
        // for the full 1 << 30 is enough.
        DelayEstInst d{};
        JbResetDelayEstimator(&d, 60);
        JbSetPacketLength(&d, 160, 8000);
        JbUpdateArrivalStats(&d, 60, 0, 0, 8000, 0, 0);
        d.iatCounter = c.counter;
        JbUpdateArrivalStats(&d, 60, c.seq, c.ts, 8000, 0, 0);
        EXPECT_EQ(1 << 30, d.iatProbQ30[c.expectedIat]) << c.counter;
    }
}

TEST(NetEqDelayEstimatorTest, PeakModeAfterThirdPeak) {
    DelayEstInst d{};
    JbResetDelayEstimator(&d, 240);
    JbSetPacketLength(&d, 160, 8000);
    uint16_t seq = 0;
    uint32_t ts = 0;
    // Feeds one packet and keeps the clocks by hand. iatCounter has to be set before the update,
    // which reads it. peakCounter grows afterwards, so that the next peak finds the time since the
    // previous one.
    auto arrive = [&](uint32_t counter) {
        d.iatCounter = counter;
        JbUpdateArrivalStats(&d, 240, seq, ts, 8000, 0, 0);
        d.peakCounter += counter;
        ++seq;
        ts += 160;
    };
    for (int i = 0; i < 200; ++i) arrive(160);
    // peakModeDisabled steps from 1 to 2 at the first peak, back to 1 at the second and to 0 at
    // the third. Peak mode needs two measured distances between peaks, and the first peak supplies
    // none.
    EXPECT_EQ(1, d.peakModeDisabled);
    arrive(160 * 20);  // first peak: starts the history
    EXPECT_EQ(2, d.peakModeDisabled);
    EXPECT_EQ(0, d.peakModeActive);
    for (int i = 0; i < 50; ++i) arrive(160);
    arrive(160 * 20);
    EXPECT_EQ(1, d.peakModeDisabled);
    for (int i = 0; i < 50; ++i) arrive(160);
    arrive(160 * 20);
    EXPECT_EQ(0, d.peakModeDisabled);
    EXPECT_EQ(1, d.peakModeActive);
    // Levels are packets times 256, so the target has to cover the whole height of a peak, 20
    // packets.
    EXPECT_GE(d.optimalLevel, 20 * 256);
    // More than twice the longest peak period without a peak ends peak mode.
    for (int i = 0; i < 200; ++i) arrive(160);
    EXPECT_EQ(0, d.peakModeActive);
}

TEST(NetEqDelayEstimatorTest, StreamingCoversASmallerTail) {
    DelayEstInst d{};
    JbResetDelayEstimator(&d, 60);
    JbSetPacketLength(&d, 160, 8000);
    // The learned distribution is replaced by one with just two filled bins. The remainder is
    // computed by subtraction, so the two still add up to exactly 1 << 30.
    std::fill(std::begin(d.iatProbQ30), std::end(d.iatProbQ30), 0);
    d.iatProbQ30[1] = (1 << 30) - (1 << 30) / 100;  // 1 % of the packets come 5 packets late
    d.iatProbQ30[5] = (1 << 30) / 100;
    // The last argument is the only difference between these two calls. The 1 % in bin 5 is below
    // a 5 % tail, so one packet is enough (256), but it is above a 0.05 % tail, so five are needed
    // (1280).
    EXPECT_EQ(256, JbOptimalLevel(&d, 8000, 0, 1, 0)) << "a 5 % tail leaves the late ones out";
    EXPECT_EQ(5 * 256, JbOptimalLevel(&d, 8000, 0, 1, 1)) << "a 0.05 % tail covers them";
    // With 0 in place of the 8000 Hz there is no rate to work with, and the call reports an error
    // instead of a level.
    EXPECT_EQ(-1, JbOptimalLevel(&d, 0, 0, 1, 0));
}

TEST(NetEqDelayEstimatorTest, MaximumDelayBelowOnePacketAllowsOne) {
    DelayEstInst d{};
    JbResetDelayEstimator(&d, 60);
    // 5 ms is less than one 20 ms packet. Rounding the limit down to whole packets would give a
    // target of 0, so one packet, 256, is the floor.
    d.maximumDelayMs = 5;
    JbSetPacketLength(&d, 160, 8000);
    JbUpdateArrivalStats(&d, 60, 0, 0, 8000, 0, 0);
    // Eight packet times push the estimate far above one packet, so the 256 that follows can only
    // come from the limit.
    d.iatCounter = 160 * 8;
    JbUpdateArrivalStats(&d, 60, 1, 160, 8000, 0, 0);
    EXPECT_EQ(256, d.optimalLevel);
    d.minimumDelayMs = 300;  // 15 packets of 20 ms
    // A maximum of 0 means no limit: with a cap in force the 15 packets asked for by the minimum
    // could not get through.
    d.maximumDelayMs = 0;
    d.iatCounter = 160;
    JbUpdateArrivalStats(&d, 60, 2, 320, 8000, 0, 0);
    EXPECT_EQ(15 * 256, d.optimalLevel);
    EXPECT_LT(d.requiredLevel, d.optimalLevel)
        << "the required level is the one before the minimum";
}

// ---- RTP parse and redundancy split ---------------------------------------------------

std::vector<uint8_t> rtpPacket(uint8_t first, uint8_t pt, size_t payload,
                               std::vector<uint8_t> middle = {}) {
    // Builds the fixed 12-byte header: sequence number 0x1234, timestamp 0x100, SSRC 0xAABBCCDD.
    // `first` holds version, padding bit, extension bit and CSRC count, and `middle` takes CSRCs
    // or an extension between header and payload.
    std::vector<uint8_t> p = {first, pt, 0x12, 0x34, 0, 0, 0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    p.insert(p.end(), middle.begin(), middle.end());
    p.resize(p.size() + payload, 0x55);
    return p;
}

TEST(NetEqRtpParseTest, Cases) {
    struct Case {
        std::vector<uint8_t> packet;
        int result;
        int payloadOffset;
        int payloadLength;
    };
    // 0xA0 is version 2 with the padding bit, and the last byte then gives the padding length,
    // itself included: 10 - 4 leaves 6 bytes. In the second packet the padding takes up the whole
    // payload, which is refused like a bare header.
    std::vector<uint8_t> padded = rtpPacket(0xA0, 96, 10);
    padded.back() = 4;
    std::vector<uint8_t> eaten = rtpPacket(0xA0, 96, 4);
    eaten.back() = 4;
    // Two CSRCs add 8 bytes, so the payload starts at 20. An extension adds 4 bytes plus its
    // length in 32-bit words: length 1 also gives 20, while length 9 claims 36 bytes that are not
    // there. Eleven bytes are one short of a header and have their own error code.
    const Case cases[] = {
        {rtpPacket(0x80, 96, 20), 0, 12, 20},
        {rtpPacket(0x80, 96, 0), -7004, 0, 0},   // header only
        {rtpPacket(0x40, 96, 20), -7004, 0, 0},  // version 1
        {std::vector<uint8_t>(11, 0x80), -7003, 0, 0},
        {padded, 0, 12, 6},
        {eaten, -7004, 0, 0},
        {rtpPacket(0x82, 96, 20, {1, 2, 3, 4, 5, 6, 7, 8}), 0, 20, 20},  // two CSRCs
        {rtpPacket(0x90, 96, 20, {0xBE, 0xDE, 0, 1, 9, 9, 9, 9}), 0, 20, 20},
        {rtpPacket(0x90, 96, 0, {0xBE, 0xDE, 0, 9}), -7004, 0, 0},  // extension past the end
    };
    for (const Case& c : cases) {
        PacketRecord r;
        EXPECT_EQ(c.result, JbParseRtp(c.packet.data(), static_cast<int>(c.packet.size()), &r));
        if (c.result == 0) {
            // Compares addresses, not contents: the record points into the packet, so the packet
            // buffer has to outlive the record.
            EXPECT_EQ(c.packet.data() + c.payloadOffset, r.payload);
            EXPECT_EQ(c.payloadLength, r.lengthBytes);
            EXPECT_EQ(96, r.payloadType);
            EXPECT_EQ(0x1234, r.sequenceNumber);
            EXPECT_EQ(0x100u, r.timestamp);
            EXPECT_EQ(0xAABBCCDDu, r.ssrc);
        }
    }
}

TEST(NetEqRedundancyTest, OneRedundantBlock) {
    // Redundant block: PT 0, offset 160, 3 bytes; primary PT 0, 2 bytes.
    const uint8_t payload[] = {0x80, 0x02, 0x80, 0x03, 0x00, 'r', 'r', 'r', 'p', 'p'};
    PacketRecord records[2];
    // records[0] is both input and output. It brings in the whole payload and comes back narrowed
    // to the primary block, with the redundant block in records[1].
    records[0].payload = payload;
    records[0].lengthBytes = sizeof(payload);
    records[0].timestamp = 1000;
    records[0].sequenceNumber = 7;
    int count = 0;
    ASSERT_EQ(0, JbSplitRedundant(records, 2, &count));
    ASSERT_EQ(2, count);
    // A redundant block header is 4 bytes and the primary's is 1, so the data starts at 5 and the
    // primary at 5 + 3 = 8. Bytes 0x02 0x80 0x03 hold a 14-bit offset, (2 << 6) + 32 = 160, and a
    // 10-bit length of 3.
    EXPECT_EQ(payload + 8, records[0].payload);
    EXPECT_EQ(2, records[0].lengthBytes);
    EXPECT_EQ(0, records[0].redundancyLevel);
    EXPECT_EQ(1000u, records[0].timestamp);
    EXPECT_EQ(payload + 5, records[1].payload);
    EXPECT_EQ(3, records[1].lengthBytes);
    EXPECT_EQ(1, records[1].redundancyLevel);
    // The copy gets its own timestamp, 1000 - 160 = 840, but keeps the sequence number of the
    // packet that carried it. Timestamp and redundancy level are what tell the two apart.
    EXPECT_EQ(1000u - 160u, records[1].timestamp);
    EXPECT_EQ(7, records[1].sequenceNumber);
}

TEST(NetEqRedundancyTest, OlderBlocksSkippedAndWalkPastTheEndRefused) {
    // Two redundant blocks (2 and 1 bytes), then the primary (1 byte).
    const uint8_t payload[] = {0x80, 0x05, 0x00, 0x02, 0x80, 0x02, 0x80,
                               0x01, 0x00, 'o',  'o',  'n',  'p'};
    PacketRecord records[2];
    records[0].payload = payload;
    records[0].lengthBytes = sizeof(payload);
    int count = 0;
    ASSERT_EQ(0, JbSplitRedundant(records, 2, &count));
    ASSERT_EQ(2, count);
    // The headers take 4 + 4 + 1 = 9 bytes. The older block is dropped because there are only two
    // records, but its 2 bytes must still be stepped over: 9 + 2 = 11 for the kept copy, then 12
    // for the primary.
    EXPECT_EQ(payload + 11, records[1].payload);
    EXPECT_EQ(1, records[1].lengthBytes);
    EXPECT_EQ(payload + 12, records[0].payload);
    EXPECT_EQ(1, records[0].lengthBytes);

    // Ends in the middle of the second block header, so the header walk itself runs out of bytes.
    const uint8_t truncated[] = {0x80, 0x05, 0x00, 0x02, 0x80, 0x02};
    records[0].payload = truncated;
    records[0].lengthBytes = sizeof(truncated);
    EXPECT_EQ(-7002, JbSplitRedundant(records, 2, &count));
    // The headers are complete here, but the block claims 0x30 = 48 bytes where 2 follow. Without
    // the length check the primary would be placed beyond the buffer.
    const uint8_t longBlock[] = {0x80, 0x02, 0x80, 0x30, 0x00, 1, 2};
    records[0].payload = longBlock;
    records[0].lengthBytes = sizeof(longBlock);
    EXPECT_EQ(-7002, JbSplitRedundant(records, 2, &count));
    // An empty redundant block carries nothing: only the primary is kept.
    const uint8_t emptyBlock[] = {0x80, 0x02, 0x80, 0x00, 0x00, 7, 7};
    records[0].payload = emptyBlock;
    records[0].lengthBytes = sizeof(emptyBlock);
    ASSERT_EQ(0, JbSplitRedundant(records, 2, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(2, records[0].lengthBytes);
    // A clear top bit in the first byte marks the primary at once: the payload type is 9, and one
    // header byte is removed from the four. The unused record is marked with payload type -1.
    const uint8_t primaryOnly[] = {0x09, 1, 2, 3};
    records[0].payload = primaryOnly;
    records[0].lengthBytes = sizeof(primaryOnly);
    ASSERT_EQ(0, JbSplitRedundant(records, 2, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(9, records[0].payloadType);
    EXPECT_EQ(3, records[0].lengthBytes);
    EXPECT_EQ(-1, records[1].payloadType);
}

// ---- packet store ------------------------------------------------------------------------

struct Store {
    // Sizes are given in 16-bit words, but the memory is allocated as uint32_t for alignment,
    // rounded up to whole elements. The store works inside this vector, so it must not be resized
    // later.
    std::vector<uint32_t> memory;
    PacketStoreInst store{};
    DecoderTableInst table{};
    Store(int slots, int words) : memory(static_cast<size_t>(words + 1) / 2) {
        // EXPECT rather than ASSERT, because the fatal gtest macros return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(0, JbStoreInit(&store, slots, memory.data(), words));
        JbDecoderTableReset(&table);
        JbDecoderTableAdd(&table, decoder(10, 1, 16000));
    }
    // Returns the store's result instead of checking it, so that a test can expect a failure. The
    // flush report is copied out only if the caller asks for it.
    int insert(uint16_t seq, uint32_t ts, int bytes, int16_t level = 0,
               int16_t* flushed = nullptr) {
        static std::vector<uint8_t> data(20000, 7);
        PacketRecord r;
        r.sequenceNumber = seq;
        r.timestamp = ts;
        r.payloadType = 1;
        r.payload = data.data();
        r.lengthBytes = static_cast<int16_t>(bytes);
        r.redundancyLevel = level;
        int16_t f = 0;
        const int result = JbStoreInsert(&store, r, &f, 0);
        if (flushed) *flushed = f;
        return result;
    }
};

TEST(NetEqPacketStoreTest, SampleBasedPayloadsAreCutIntoPiecesOfAtMost40Ms) {
    Store s(60, 14160);
    SplitRule rule;
    ASSERT_EQ(0, JbSplitRuleOf(&rule, 10, 1920));
    std::vector<uint8_t> data(1920, 3);
    PacketRecord r;
    r.payloadType = 1;
    r.payload = data.data();
    r.lengthBytes = 1920;
    r.timestamp = 1000;
    int16_t flushed = 0;
    ASSERT_EQ(0, JbSplitAndInsert(r, &s.store, rule, &flushed, 0));
    // At 16000 Hz with 2 bytes per sample, 1920 bytes are 60 ms. Halving once gives 960 bytes or
    // 30 ms, within the limit, and the second piece starts 480 samples later, at 1480.
    EXPECT_EQ(2, s.store.count);
    EXPECT_EQ(960, s.store.payloadLengths[0]);
    EXPECT_EQ(960, s.store.payloadLengths[1]);
    EXPECT_EQ(1000u, s.store.timestamps[0]);
    EXPECT_EQ(1480u, s.store.timestamps[1]);
    // The duration covers the whole store: two pieces of 480 samples each.
    EXPECT_EQ(960, JbStoreDuration(&s.store, &s.table, 0));
    // 640 bytes are 20 ms and stay in one piece, so the count grows by one only.
    r.lengthBytes = 640;
    r.timestamp = 2000;
    ASSERT_EQ(0, JbSplitAndInsert(r, &s.store, rule, &flushed, 0));
    EXPECT_EQ(3, s.store.count);
}

TEST(NetEqPacketStoreTest, SplitRules) {
    struct Case {
        int id;
        int length;
        int result;
        int deltaBytes;
        int deltaTime;
    };
    // Id 5 has two frame sizes and the length selects one: 76 = 2 * 38, 100 = 2 * 50, while 37
    // fits neither. Id 21 succeeds with the same -1 and 0 that a failed lookup leaves, so callers
    // have to look at the result and not at deltaBytes.
    const Case cases[] = {{1, 160, 0, -12, 1},  {5, 76, 0, 38, 160},   {5, 100, 0, 50, 240},
                          {5, 456, 0, 38, 160}, {5, 37, -4010, -1, 0}, {5, 650, -4010, -1, 0},
                          {12, 10, 0, -22, 2},  {16, 80, 0, -14, 0},   {22, 20, 0, 10, 80},
                          {39, 33, 0, 33, 160}, {21, 99, 0, -1, 0},    {18, 10, -5006, -1, 0},
                          {8, 10, -5006, -1, 0}};
    for (const Case& c : cases) {
        SplitRule rule;
        EXPECT_EQ(c.result, JbSplitRuleOf(&rule, c.id, c.length)) << c.id;
        EXPECT_EQ(c.deltaBytes, rule.deltaBytes) << c.id;
        EXPECT_EQ(c.deltaTime, rule.deltaTime) << c.id;
    }
}

TEST(NetEqPacketStoreTest, OverwritingTheOldestFlushes) {
    Store s(10, 150 + 0);  // 30 words of payload area
    int16_t flushed = 0;
    ASSERT_EQ(0, s.insert(0, 0, 20, 0, &flushed));
    ASSERT_EQ(0, s.insert(1, 10, 20, 0, &flushed));
    EXPECT_EQ(0, flushed);
    // The two 20-byte payloads use 10 words each, leaving 10 of 30. This one needs 15, so it wraps
    // and would overwrite the oldest. The store is then emptied as a whole, which is why only the
    // new packet remains.
    ASSERT_EQ(0, s.insert(2, 20, 30, 0, &flushed));  // wraps onto the first payload
    EXPECT_EQ(1, flushed);
    EXPECT_EQ(1, s.store.count);
    // 61 bytes round up to 31 words, one more than the area holds. An empty payload is refused as
    // well.
    EXPECT_EQ(-1, s.insert(3, 30, 61));  // longer than the whole area
    EXPECT_EQ(-1, s.insert(3, 30, 0));
}

TEST(NetEqPacketStoreTest, FindEarliestDiscardsOldAndPrefersPrimaries) {
    Store s(20, 2000);
    ASSERT_EQ(0, s.insert(1, 1000, 4, 1));         // redundant copy
    ASSERT_EQ(0, s.insert(2, 1000, 4, 0));         // primary at the same timestamp
    ASSERT_EQ(0, s.insert(3, 500, 4));             // 500 behind: discarded
    // The subtraction wraps below zero on purpose. Timestamps are compared by signed difference,
    // so this one counts as 30000 behind and not as far ahead.
    ASSERT_EQ(0, s.insert(4, 1000u - 30000u, 4));  // 30000 behind: kept
    uint32_t ts = 0;
    int slot = -1;
    int16_t pt = -1;
    ASSERT_EQ(0, JbStoreFindEarliest(&s.store, 1000, &ts, &slot, 1, &pt));
    EXPECT_EQ(1, s.store.discardedPackets);
    EXPECT_EQ(3, slot) << "the one far behind has the smallest signed difference";
    // Finding a packet does not take it out. The slot is freed by hand so that the next search
    // reaches the two packets that share timestamp 1000.
    JbStoreFreeSlot(&s.store, slot);
    ASSERT_EQ(0, JbStoreFindEarliest(&s.store, 1000, &ts, &slot, 1, &pt));
    EXPECT_EQ(1, slot) << "the primary before the redundant copy";
    EXPECT_EQ(1000u, ts);
    EXPECT_EQ(1, pt);
    // A store that never went through JbStoreInit is recognised and reported.
    PacketStoreInst unbound{};
    EXPECT_EQ(-4009, JbStoreFindEarliest(&unbound, 0, &ts, &slot, 1, &pt));
}

TEST(NetEqPacketStoreTest, ExtractErrors) {
    Store s(4, 200);
    ASSERT_EQ(0, s.insert(1, 100, 5));
    uint16_t out[10];
    PacketRecord r;
    int32_t waiting = -1;
    // Each call makes the stored packets one step older; the two calls come back as the waiting
    // value 2 below.
    JbStoreAge(&s.store);
    JbStoreAge(&s.store);
    // Slot 4 is outside the four slots, while slot 1 exists but is empty, and each has its own
    // error. Neither failure may disturb slot 0, which is extracted next.
    EXPECT_EQ(-1000, JbStoreExtract(&s.store, &r, out, 4, &waiting));
    EXPECT_EQ(-4008, JbStoreExtract(&s.store, &r, out, 1, &waiting));
    ASSERT_EQ(0, JbStoreExtract(&s.store, &r, out, 0, &waiting));
    // Storage goes by 16-bit words, but the odd byte length has to come back exactly and not
    // rounded up to 6.
    EXPECT_EQ(5, r.lengthBytes);
    EXPECT_EQ(2, waiting);
    EXPECT_EQ(0, s.store.count);
    PacketStoreInst unbound{};
    EXPECT_EQ(-4009, JbStoreExtract(&unbound, &r, out, 0, &waiting));
}

TEST(NetEqPacketStoreTest, SyncPayloadRecognised) {
    const uint8_t sync[] = {'a', 'v', 's', 'y', 'n', 'c', 0, 0};
    // The marker is six letters plus the zero byte, exactly 7 bytes. Both a shorter and a longer
    // payload with the same beginning count as ordinary data.
    EXPECT_EQ(1, JbIsSyncPayload(sync, 7));
    EXPECT_EQ(0, JbIsSyncPayload(sync, 6));
    EXPECT_EQ(0, JbIsSyncPayload(sync, 8));
}

// ---- waiting times and the control step ------------------------------------------------

TEST(NetEqControlStepTest, WaitingTimesKeepTheLast100) {
    netEqTest::Engine engine(8000);
    auto* e = static_cast<EngineInst*>(engine.inst);
    // The values 0 to 100 are one more than fits. The last one replaces the oldest at index 0, the
    // count stays at 100, and the next write goes to index 1.
    for (int i = 0; i < 101; ++i) WebRtcNetEQ_StoreWaitingTime(&e->control, i);
    EXPECT_EQ(100, e->control.waitingTimesCount);
    EXPECT_EQ(100, e->control.waitingTimes[0]);
    EXPECT_EQ(1, e->control.next_waiting_time_index);
}

// Runs the control half alone, with a hand-made playout report in place of the signal half. The
// engine is declared before `e`, because members are initialised in that order and `e` reads
// engine.inst.
struct StepFixture {
    netEqTest::Engine engine{8000};
    EngineInst* e = static_cast<EngineInst*>(engine.inst);
    uint16_t block[kWorkAreaLen + kWorkReportWords] = {};

    int step(uint16_t samplesLeft, int16_t mode, uint32_t playedOut) {
        PlayoutReport report{playedOut, samplesLeft, 0, mode, 80};
        std::memcpy(block, &report, sizeof(report));
        // Report and instructions share one block, as the step's output replaces its input.
        // JbControlStep must therefore take what it needs from the report before it writes, and
        // each step needs a fresh report.
        e->control.reportBlock = block;
        e->control.instrBlock = block;
        return JbControlStep(&e->control);
    }
};

TEST(NetEqControlStepTest, NormalWithoutPayloadWhileSamplesAreLeft) {
    StepFixture f;
    std::vector<int16_t> samples(160, 1);
    ASSERT_EQ(0, f.engine.insert(0, 0, samples.data(), 160, 0));
    ASSERT_EQ(0, f.step(80, kModeNormal, 0));
    EXPECT_EQ(kInstrNormal, f.block[0] & kInstrMask);
    // Entries start at word 3, each a length in bytes followed by the payload. A length of 0 ends
    // the list.
    EXPECT_EQ(0, f.block[3]) << "an empty entry list";
    EXPECT_EQ(1, f.e->control.store.count) << "the payload stays stored";
}

TEST(NetEqControlStepTest, EmptyStoreAfterConcealmentExpands) {
    StepFixture f;
    ASSERT_EQ(0, f.step(0, kModeExpand, 0));
    EXPECT_EQ(kInstrExpand, f.block[0] & kInstrMask);
}

TEST(NetEqControlStepTest, TwoConsecutivePacketsInOneBlock) {
    StepFixture f;
    std::vector<int16_t> samples(80, 1);
    ASSERT_EQ(0, f.engine.insert(0, 0, samples.data(), 80, 0));
    // The first packet of a stream is spent on announcing the decoder. Doing that here keeps the
    // flag out of the step under test.
    ASSERT_EQ(0, f.step(0, kModeNormal, 0));  // the decoder change
    ASSERT_EQ(kFlagNewDecoder, f.block[0] & kFlagNewDecoder);
    ASSERT_EQ(0, f.engine.insert(1, 80, samples.data(), 80, 80));
    ASSERT_EQ(0, f.engine.insert(2, 160, samples.data(), 80, 80));
    // A target of 0, a filtered level of 10 packets and an expired hold-off make the level control
    // ask for acceleration, so the normal result below comes from the shortage of samples alone.
    f.e->control.level.delay.optimalLevel = 0;  // the buffer is far above the target: accelerate
    f.e->control.level.delay.filteredLevel = 10 * 256;
    f.e->control.level.delay.holdOffCounter = 0;
    ASSERT_EQ(0, f.step(10, kModeNormal, 80));
    // 10 samples left plus two packets of 80 are 170, fewer than the 240 on which the next test
    // accelerates. Both packets are handed over so that playout does not run short.
    EXPECT_EQ(kInstrNormal, f.block[0] & kInstrMask)
        << "too little left to compress: normal with two payloads";
    EXPECT_EQ(160, f.block[3]);
    // 160 bytes fill 80 words, so one entry takes 81 words: the second length is at 3 + 81 and the
    // closing 0 at 3 + 162.
    EXPECT_EQ(160, f.block[3 + 1 + 80]);
    EXPECT_EQ(0, f.block[3 + 2 * 81]);
    EXPECT_EQ(0, f.e->control.store.count);
}

TEST(NetEqControlStepTest, AccelerateOnBufferedSamples) {
    StepFixture f;
    std::vector<int16_t> samples(80, 1);
    ASSERT_EQ(0, f.engine.insert(0, 0, samples.data(), 80, 0));
    ASSERT_EQ(0, f.step(0, kModeNormal, 0));
    ASSERT_EQ(0, f.engine.insert(1, 80, samples.data(), 80, 80));
    f.e->control.level.delay.optimalLevel = 0;
    f.e->control.level.delay.filteredLevel = 10 * 256;
    f.e->control.level.delay.holdOffCounter = 0;
    // 240 samples, 30 ms at 8000 Hz, are enough to compress without new data. No payload is handed
    // over, and the amount is kept in sampleMemory.
    ASSERT_EQ(0, f.step(240, kModeNormal, 80));
    EXPECT_EQ(kInstrAccelerate, f.block[0] & kInstrMask);
    EXPECT_EQ(0, f.block[3]);
    EXPECT_EQ(240, f.e->control.level.delay.sampleMemory);
}

TEST(NetEqControlStepTest, DecoderResetAfterMoreThan100Concealments) {
    StepFixture f;
    std::vector<int16_t> samples(80, 1);
    ASSERT_EQ(0, f.engine.insert(0, 0, samples.data(), 80, 0));
    ASSERT_EQ(0, f.step(0, kModeNormal, 0));
    // 101 is the first count beyond the limit. Packet timestamp and play position are both 80000,
    // so without this count the step would be an ordinary expected packet.
    f.e->control.consecutiveConcealments = 101;
    ASSERT_EQ(0, f.engine.insert(1, 80000, samples.data(), 80, 80));
    ASSERT_EQ(0, f.step(0, kModeNormal, 80000));
    EXPECT_EQ(kInstrNormal, f.block[0] & kInstrMask);
    EXPECT_EQ(kFlagResetDecoder, f.block[0] & kFlagResetDecoder);
}

TEST(NetEqControlStepTest, BufstatsDecisionTable) {
    struct Case {
        const char* what;
        int prevMode;
        int noPacket;
        uint32_t target;
        uint32_t available;
        int consecutive;
        uint16_t decision;
    };
    // The target is the timestamp due next and available is the earliest one stored. A gap of 160
    // is still covered by more concealment, a gap of 8000 is closed by merging, and more than 100
    // concealments override both.
    const Case cases[] = {
        {"error, no packet", kModeError, 1, 0, 0, 0, kDecideExpand},
        {"error, packet", kModeError, 0, 0, 0, 0, kDecideRestart},
        {"nothing stored", kModeNormal, 1, 0, 0, 0, kDecideExpand},
        {"expected packet", kModeNormal, 0, 160, 160, 0, kDecideNormal},
        {"packet behind", kModeNormal, 0, 160, 80, 0, kDecideRestart},
        {"gap after expand", kModeExpand, 0, 160, 320, 1, kDecideExpand},
        {"gap after normal", kModeNormal, 0, 160, 320, 0, kDecideExpand},
        {"gap after expand, far", kModeExpand, 0, 160, 160 + 100 * 80, 1, kDecideMerge},
        {"many concealments", kModeExpand, 0, 160, 320, 101, kDecideResetDecoder},
    };
    for (const Case& c : cases) {
        LevelCtlInst level{};
        JbResetDelayEstimator(&level.delay, 60);
        // Sets a target of one packet with packets of 160 samples, so that every row is judged
        // against the same level.
        level.delay.optimalLevel = 256;
        level.delay.packetLength = 160;
        const uint16_t d =
            WebRtcNetEQ_BufstatsDecision(&level, 160, 160, c.target, c.available, c.noPacket, 0,
                                         c.prevMode, 0, 80, c.consecutive, 1, 0, 0);
        EXPECT_EQ(c.decision, d) << c.what;
    }
}

TEST(NetEqControlStepTest, RateQ14) {
    EXPECT_EQ(0, JbRateQ14(0, 100));
    // The ratio is in Q14, where 16384 is 1.0. A numerator larger than the denominator is held at
    // 1.0, and other results are cut off: a tenth is 1638.4 and gives 1638.
    EXPECT_EQ(16384, JbRateQ14(100, 100));
    EXPECT_EQ(16384, JbRateQ14(200, 100));
    EXPECT_EQ(8192, JbRateQ14(50, 100));
    EXPECT_EQ(1638, JbRateQ14(48000, 480000));
    EXPECT_NEAR(16384.0 * 3 / 48000000, JbRateQ14(3, 48000000), 1.0);
    // Shifting this numerator left by 14 would not fit 32 bits, so the ratio has to be scaled
    // first. That costs some precision, hence the tolerance.
    EXPECT_NEAR(16384.0 * 0.3, JbRateQ14(0x4CCCCCCCu, 0xFFFFFFFFu), 2.0);
}

}  // namespace
