// Sampling a call's media into its statistics rings: where each figure of a
// slot comes from (the medium's snapshot, its rate blocks, the handler's
// encryption and frame figures, the RTP session), the rate figures read from
// the blocks, which transports count as encrypted, and the media a call does
// not have.

#include <gtest/gtest.h>

#include <string>

#include "base/object/UniRef.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/RtpRateStats.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityVideoH264.h"

namespace {

using Slot = CallStatsSlotData;
using Block = RtpSessionStats::Block;

DSocketAddr address(const char* text) {
    DSocketAddr a;
    a.setFromIPString(text);
    return a;
}

// A block whose fifteen integers are all different: base + their position.
Block numberedBlock(int32_t base) {
    // With base 1000 the transport is 1000, the bitrates 1001 to 1004, the two maxima 1005 and
    // 1006, the requests 1007 to 1010, the differences 1011 and 1012 and their changes 1013 and
    // 1014. A figure read from the wrong place therefore names its source.
    Block b;
    b.transportProtocol = base;
    for (int i = 0; i < 4; ++i) b.bitrates[i] = base + 1 + i;
    b.maxBitrate = base + 5;
    b.maxBitrateAgain = base + 6;
    for (int i = 0; i < 4; ++i) b.requests[i] = base + 7 + i;
    for (int i = 0; i < 2; ++i) b.differences[i] = base + 11 + i;
    for (int i = 0; i < 2; ++i) b.differenceChanges[i] = base + 13 + i;
    return b;
}

TEST(CallStatsSampling, RateFiguresAreReadFromTheirBlockIntegers) {
    // Pairs a figure with the block position it must come from; the member pointer lets one loop
    // check both directions.
    struct Field {
        const char* name;
        int32_t RtpRateStats::*field;
        int position;  // in the block's fifteen integers
    };
    // Positions 4 and 10 to 14 have no row, as no figure in this table is read from them. Position
    // 0 is the transport protocol, although the figure that receives it is called cryptoSuite.
    const Field fields[] = {
        {"cryptoSuite", &RtpRateStats::cryptoSuite, 0},
        {"curBitrate", &RtpRateStats::curBitrate, 1},
        {"curBitrateOvh", &RtpRateStats::curBitrateOvh, 2},
        {"curFecBitrateOvh", &RtpRateStats::curFecBitrateOvh, 3},
        {"maxBitrate", &RtpRateStats::maxBitrate, 5},
        {"curMaxBitrateOvh", &RtpRateStats::curMaxBitrateOvh, 6},
        {"lastBitrateReq", &RtpRateStats::lastBitrateReq, 7},
        {"numBitrateReq", &RtpRateStats::numBitrateReq, 8},
        {"numFastUpdateReq", &RtpRateStats::numFastUpdateReq, 9},
    };
    RtpSessionStats stats;
    // The bases lie far enough apart that a swapped direction shows up as well: a receive figure
    // taken from the transmit block would be off by 1000.
    stats.receive = numberedBlock(1000);
    stats.transmit = numberedBlock(2000);
    const RtpRateStats rx = RtpRateStats::receive(stats);
    const RtpRateStats tx = RtpRateStats::transmit(stats);
    for (const Field& f : fields) {
        EXPECT_EQ(rx.*f.field, 1000 + f.position) << "RX " << f.name;
        EXPECT_EQ(tx.*f.field, 2000 + f.position) << "TX " << f.name;
    }
}

TEST(CallStatsSampling, OnlyTheSecureProfilesCountAsEncrypted) {
    struct Case {
        int32_t transport;
        bool encrypted;
    };
    // The value is matched whole, not tested bit by bit: combining a secure profile with a clear
    // one gives false, and so does -1, which has every bit set.
    const Case cases[] = {
        {0, false},
        {TlcMedium::TP_TCP, false},
        // 2 is also AES_CM_128_HMAC_SHA1_80 among the SRTP suites: a
        // transport, not a suite, is what the field holds.
        {TlcMedium::TP_TCP_RTP_AVP, false},
        {TlcMedium::TP_TCP_RTP_SAVP, false},
        {TlcMedium::TP_UDP, false},
        {TlcMedium::TP_RTP_AVP, false},
        {TlcMedium::TP_RTP_SAVP, true},
        {TlcMedium::TP_UDP_TLS_RTP_SAVP, true},
        {TlcMedium::TP_TS, false},
        {TlcMedium::TP_RTP_AVPF, false},
        {TlcMedium::TP_RTP_SAVPF, true},
        {TlcMedium::TP_UDP_TLS_RTP_SAVPF, true},
        {TlcMedium::TP_RTP_SAVP | TlcMedium::TP_RTP_AVP, false},
        {-1, false},
    };
    for (const Case& c : cases) {
        RtpRateStats rates;
        rates.cryptoSuite = c.transport;
        // Checks the predicate alone first; the sample below then checks that the same answer
        // reaches the slot.
        EXPECT_EQ(rates.isEncrypted(), c.encrypted) << c.transport;
        // The slot of a medium whose handler knows no suite either way.
        CallStatsMediumInput input;
        input.stats.receive.transportProtocol = c.transport;
        input.stats.transmit.transportProtocol = c.transport;
        // New rings for each case, so that nothing from an earlier transport can carry over into
        // the slot being read.
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(4));
        // The array is indexed by medium: audio, video, presentation, data. A null entry means
        // that the call does not have that medium.
        const CallStatsMediumInput* media[CallStats::MEDIUM_COUNT] = {&input, nullptr, nullptr,
                                                                      nullptr};
        stats->sample(media);
        for (int direction : {CallStats::DIR_RX, CallStats::DIR_TX}) {
            EXPECT_EQ(stats->getSlotData(CallStats::MEDIUM_AUDIO, direction, 0)->isEncrypted,
                      c.encrypted)
                << c.transport << " direction " << direction;
        }
    }
}

TEST(CallStatsSampling, TheHandlersSuitesMarkAClearTransportEncrypted) {
    struct Case {
        int32_t transport;
        int32_t rxSuite;
        int32_t txSuite;
        int keyExchange;
        bool encrypted;
        bool keySecure;
    };
    // A suite of 0 or 1 leaves a clear transport clear, while a larger one in either direction
    // marks both: 2 with 1 and 1 with 512 are encrypted, 1 with 1 is not. The key counts as secure
    // only where bit 0x2 is set, so 0x3 does and 0x81 does not. The two results are independent:
    // the second case has a secure key without encryption, the last one encryption without a
    // secure key.
    const Case cases[] = {
        {TlcMedium::TP_RTP_AVP, 1, 1, 0, false, false},
        {TlcMedium::TP_RTP_AVP, 0, 0, 0x2, false, true},
        {TlcMedium::TP_RTP_AVP, 1, 0, 0x1, false, false},
        {TlcMedium::TP_RTP_AVP, 2, 1, 0x3, true, true},
        {TlcMedium::TP_RTP_AVP, 1, 512, 0x81, true, false},
        // A negative suite is a large unsigned mask.
        {TlcMedium::TP_RTP_AVP, -1, 1, 0, true, false},
        {TlcMedium::TP_RTP_SAVP, 1, 1, 0x11, true, false},
    };
    for (const Case& c : cases) {
        CallStatsMediumInput input;
        input.stats.receive.transportProtocol = c.transport;
        input.stats.transmit.transportProtocol = c.transport;
        input.encryptionSuite[CallStats::DIR_RX] = c.rxSuite;
        input.encryptionSuite[CallStats::DIR_TX] = c.txSuite;
        input.keyExchangeFlags = c.keyExchange;
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(4));
        // The input sits in the data position this time, so the encryption figures are checked on
        // a medium other than audio.
        const CallStatsMediumInput* media[CallStats::MEDIUM_COUNT] = {nullptr, nullptr, nullptr,
                                                                      &input};
        stats->sample(media);
        for (int direction : {CallStats::DIR_RX, CallStats::DIR_TX}) {
            const Slot* slot = stats->getSlotData(CallStats::MEDIUM_DATA, direction, 0);
            // Both directions are held to the same answer, even where only one of the two suites
            // is above 1.
            EXPECT_EQ(slot->isEncrypted, c.encrypted) << c.rxSuite << "/" << c.txSuite;
            EXPECT_EQ(slot->isEncryptionKeySecure, c.keySecure) << c.keyExchange;
        }
    }
}

// A video medium's figures at its k-th sample: totals grow with k, the
// period's figures and the rates stay.
CallStatsMediumInput videoInput(int k, int64_t timeMs, Capability* rxCap, Capability* txCap) {
    CallStatsMediumInput in;
    RtpSessionStats& s = in.stats;
    s.sampleTimeMs = timeMs;
    s.direction = TlcMedium::DIR_RXTX;
    RtpStats& t = s.cumulative;
    // Totals are multiples of k so that the difference between two samples is easy to predict: 100
    // packets at k = 1 and 200 at k = 2 give a delta of 100.
    t.rxRtpPacketsCount = 100 * k;
    t.rxRtpPacketsLostCount = 7 * k;
    // The percentages are fractions of one that agree with the counts at any k: 7k lost of 100k is
    // 0.07, 2k of 100k after repair is 0.02, and 5k of 200k sent is 0.025.
    t.rxRtpPacketsLostPercentage = 0.07;
    t.rxRtpPacketsCountAfterNack = 98 * k;
    t.rxRtpPacketsLostCountAfterNack = 2 * k;
    t.rxRtpPacketsLostPercentageAfterNack = 0.02;
    t.rxRtpJitterMs = 13;
    t.rxFecPacketsRecoveredCount = 3 * k;
    t.txRtpPacketsCount = 200 * k;
    t.txRtpPacketsLostCount = 5 * k;
    t.txRtpPacketsLostPercentage = 0.025;
    t.roundtripMs = 41;
    s.interval.rxFecPacketsRecoveredCount = 3;
    // The second sample's timestamps did not move: its frames are markers.
    s.interval.rxRtpTsChangesCount = k == 1 ? 25 : 0;
    // Differs from the 25 timestamp changes, so the resulting frame rate tells which of the two
    // counters was used.
    s.interval.rxRtpMarkersCount = 24;
    s.interval.txRtpMarkersCount = 30;
    s.receive.transportProtocol = TlcMedium::TP_RTP_AVP;
    s.receive.bitrates[0] = 500000;
    s.receive.bitrates[1] = 520000;
    s.receive.bitrates[2] = 40000;
    // Neither this value nor the transmit block's 1000000 is expected in a slot: the slot's
    // maxBitrate comes from the input's own maxBitrate, and the second maximum becomes
    // curMaxBitrateOvh.
    s.receive.maxBitrate = 900000;
    s.receive.maxBitrateAgain = 910000;
    // The first request integer is the last requested bitrate, the second counts bitrate requests
    // and the third counts fast update requests. Only the counters grow with k.
    s.receive.requests[0] = 600000;
    s.receive.requests[1] = 4 * k;
    s.receive.requests[2] = 2 * k;
    s.transmit.transportProtocol = TlcMedium::TP_RTP_AVP;
    s.transmit.bitrates[0] = 700000;
    // The third transmit bitrate is not set, which is why the FEC rate of the sending direction is
    // expected to be 0.
    s.transmit.bitrates[1] = 730000;
    s.transmit.maxBitrate = 1000000;
    s.transmit.maxBitrateAgain = 1010000;
    s.transmit.requests[0] = 650000;
    s.transmit.requests[1] = 5 * k;
    s.transmit.requests[2] = 3 * k;
    // Each UniRef built here adds a reference to the caller's capability, so an input made with
    // the same one for both directions holds two. The reference count checks rely on this.
    in.capability[CallStats::DIR_RX] = UniRef<Capability>(rxCap);
    in.capability[CallStats::DIR_TX] = UniRef<Capability>(txCap);
    in.maxBitrate[CallStats::DIR_RX] = 1500000;
    in.maxBitrate[CallStats::DIR_TX] = 1400000;
    in.keyExchangeFlags = 0x2;
    in.hasRtpSession = true;
    // Both session flags are needed for the addresses below to reach the slots.
    in.socketSession = true;
    in.rtpAddress[CallStats::DIR_RX] = address("10.0.0.1:5000");
    in.rtcpAddress[CallStats::DIR_RX] = address("10.0.0.1:5001");
    in.rtpAddress[CallStats::DIR_TX] = address("10.0.0.2:6000");
    in.rtcpAddress[CallStats::DIR_TX] = address("10.0.0.2:6001");
    // Active FEC is enough by itself to make the slots report isEnabled_RTP_NACK_TX.
    in.fecActive = true;
    // The values are width, height, codec annexes, intra frames in the period and codec errors.
    // The two directions differ in each of them, so a swap cannot go unnoticed.
    in.frames[CallStats::DIR_RX] = {1280, 720, 0x5, 2, 1};
    in.frames[CallStats::DIR_TX] = {640, 360, 0, 1, 0};
    return in;
}

struct Int32Field {
    const char* name;
    int32_t Slot::*field;
};

// Lists the int32_t figures that expectSameSlot compares. A figure of that type added to the slot
// needs an entry here, or a stale value in it would pass unseen.
const Int32Field kInt32Fields[] = {
    {"maxBitrate", &Slot::maxBitrate},
    {"curMaxBitrateOvh", &Slot::curMaxBitrateOvh},
    {"curBitrate", &Slot::curBitrate},
    {"curBitrateOvh", &Slot::curBitrateOvh},
    {"curFecBitrateOvh", &Slot::curFecBitrateOvh},
    {"lastBitrateReq", &Slot::lastBitrateReq},
    {"numBitrateReq", &Slot::numBitrateReq},
    {"numBitrateReqDelta", &Slot::numBitrateReqDelta},
    {"rtpNumPackets", &Slot::rtpNumPackets},
    {"rtpNumPacketsLost", &Slot::rtpNumPacketsLost},
    {"rtpNumPacketsDelta", &Slot::rtpNumPacketsDelta},
    {"rtpNumPacketsLostDelta", &Slot::rtpNumPacketsLostDelta},
    {"rtpNumPacketsNACK", &Slot::rtpNumPacketsNACK},
    {"rtpNumPacketsLostNACK", &Slot::rtpNumPacketsLostNACK},
    {"rtpNumPacketsDeltaNACK", &Slot::rtpNumPacketsDeltaNACK},
    {"rtpNumPacketsLostDeltaNACK", &Slot::rtpNumPacketsLostDeltaNACK},
    {"fecNumPacketsRecovered", &Slot::fecNumPacketsRecovered},
    {"fecNumPacketsRecoveredDelta", &Slot::fecNumPacketsRecoveredDelta},
    {"rtpRoundtripMs", &Slot::rtpRoundtripMs},
    {"rtpJitterMs", &Slot::rtpJitterMs},
    {"videoWidth", &Slot::videoWidth},
    {"videoHeight", &Slot::videoHeight},
    {"videoCodecErrors", &Slot::videoCodecErrors},
    {"videoNumIntraFramesDelta", &Slot::videoNumIntraFramesDelta},
    {"videoNumFastupdateReq", &Slot::videoNumFastupdateReq},
    {"videoNumFastupdateReqDelta", &Slot::videoNumFastupdateReqDelta},
};

// Every figure of a slot, for comparing two slots whole.
void expectSameSlot(const Slot& slot, const Slot& expected, const std::string& where) {
    for (const Int32Field& f : kInt32Fields) {
        EXPECT_EQ(slot.*f.field, expected.*f.field) << where << " " << f.name;
    }
    EXPECT_EQ(slot.prevTimeMs, expected.prevTimeMs) << where;
    EXPECT_EQ(slot.timeMs, expected.timeMs) << where;
    // Exact comparison of floating-point values is enough, as the tests here compare untouched
    // slots with a default one and no arithmetic separates the two.
    EXPECT_EQ(slot.rtpLostPercentage, expected.rtpLostPercentage) << where;
    EXPECT_EQ(slot.rtpLostPercentageNACK, expected.rtpLostPercentageNACK) << where;
    EXPECT_EQ(slot.videoFps, expected.videoFps) << where;
    EXPECT_EQ(slot.codecAnnexes, expected.codecAnnexes) << where;
    EXPECT_EQ(slot.isEncrypted, expected.isEncrypted) << where;
    EXPECT_EQ(slot.isEncryptionKeySecure, expected.isEncryptionKeySecure) << where;
    EXPECT_EQ(slot.isEnabled_RTP_NACK_TX, expected.isEnabled_RTP_NACK_TX) << where;
    EXPECT_TRUE(slot.rtpAddress.equals(expected.rtpAddress)) << where;
    EXPECT_TRUE(slot.rtcpAddress.equals(expected.rtcpAddress)) << where;
    // Compares the pointers, so two equal but separate capabilities would count as different.
    EXPECT_EQ(slot.getCapability(), expected.getCapability()) << where;
}

TEST(CallStatsSampling, ASlotTakesEachFigureOfItsDirection) {
    UniRef<Capability> rxCap = UniRef<Capability>::adopt(new CapabilityVideoH264());
    // An audio codec stands in the sending direction of a video medium only to give the two
    // directions distinct objects; the test compares pointers.
    UniRef<Capability> txCap = UniRef<Capability>::adopt(new CapabilityAudioG711U());
    // The second sample comes 1500 ms after the first; the first one's
    // period is taken as one second.
    const CallStatsMediumInput first = videoInput(1, 5000, rxCap.get(), txCap.get());
    // The periods follow from the times: the first slot runs from 5000 - 1000 = 4000 to 5000, the
    // second from 5000 to 6500.
    const CallStatsMediumInput second = videoInput(2, 6500, rxCap.get(), txCap.get());
    struct Row {
        const char* name;
        int32_t Slot::*field;
        int32_t rx1, tx1, rx2, tx2;
    };
    // Columns are receive and transmit at the first sample, then the same at the second. At the
    // first sample a delta equals the whole total, as nothing came before: numBitrateReq is 4 with
    // a delta of 4, then 8 with 8 - 4 = 4.
    const Row rows[] = {
        {"maxBitrate", &Slot::maxBitrate, 1500000, 1400000, 1500000, 1400000},
        {"curMaxBitrateOvh", &Slot::curMaxBitrateOvh, 910000, 1010000, 910000, 1010000},
        {"curBitrate", &Slot::curBitrate, 500000, 700000, 500000, 700000},
        {"curBitrateOvh", &Slot::curBitrateOvh, 520000, 730000, 520000, 730000},
        {"curFecBitrateOvh", &Slot::curFecBitrateOvh, 40000, 0, 40000, 0},
        {"lastBitrateReq", &Slot::lastBitrateReq, 600000, 650000, 600000, 650000},
        {"numBitrateReq", &Slot::numBitrateReq, 4, 5, 8, 10},
        {"numBitrateReqDelta", &Slot::numBitrateReqDelta, 4, 5, 4, 5},
        {"rtpNumPackets", &Slot::rtpNumPackets, 100, 200, 200, 400},
        {"rtpNumPacketsLost", &Slot::rtpNumPacketsLost, 7, 5, 14, 10},
        {"rtpNumPacketsDelta", &Slot::rtpNumPacketsDelta, 100, 200, 100, 200},
        {"rtpNumPacketsLostDelta", &Slot::rtpNumPacketsLostDelta, 7, 5, 7, 5},
        // Repair, jitter and FEC are the receiver's figures.
        {"rtpNumPacketsNACK", &Slot::rtpNumPacketsNACK, 98, 0, 196, 0},
        {"rtpNumPacketsLostNACK", &Slot::rtpNumPacketsLostNACK, 2, 0, 4, 0},
        {"rtpNumPacketsDeltaNACK", &Slot::rtpNumPacketsDeltaNACK, 98, 0, 98, 0},
        {"rtpNumPacketsLostDeltaNACK", &Slot::rtpNumPacketsLostDeltaNACK, 2, 0, 2, 0},
        {"fecNumPacketsRecovered", &Slot::fecNumPacketsRecovered, 3, 0, 6, 0},
        {"fecNumPacketsRecoveredDelta", &Slot::fecNumPacketsRecoveredDelta, 3, 0, 3, 0},
        {"rtpJitterMs", &Slot::rtpJitterMs, 13, -1, 13, -1},
        {"rtpRoundtripMs", &Slot::rtpRoundtripMs, 41, 41, 41, 41},
        {"videoWidth", &Slot::videoWidth, 1280, 640, 1280, 640},
        {"videoHeight", &Slot::videoHeight, 720, 360, 720, 360},
        {"videoCodecErrors", &Slot::videoCodecErrors, 1, 0, 1, 0},
        {"videoNumIntraFramesDelta", &Slot::videoNumIntraFramesDelta, 2, 1, 2, 1},
        {"videoNumFastupdateReq", &Slot::videoNumFastupdateReq, 2, 3, 4, 6},
        {"videoNumFastupdateReqDelta", &Slot::videoNumFastupdateReqDelta, 2, 3, 2, 3},
    };
    // Two samples in 800 places cannot wrap, so both remain readable.
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(800));
    const CallStatsMediumInput* media1[CallStats::MEDIUM_COUNT] = {nullptr, &first, nullptr,
                                                                   nullptr};
    const CallStatsMediumInput* media2[CallStats::MEDIUM_COUNT] = {nullptr, &second, nullptr,
                                                                   nullptr};
    stats->sample(media1);
    stats->sample(media2);
    // Age 1 is the older sample and age 0 the newest, so the loop goes through them in the order
    // they were taken.
    for (int age : {1, 0}) {
        const Slot& rx = *stats->getSlotData(CallStats::MEDIUM_VIDEO, CallStats::DIR_RX, age);
        const Slot& tx = *stats->getSlotData(CallStats::MEDIUM_VIDEO, CallStats::DIR_TX, age);
        for (const Row& r : rows) {
            EXPECT_EQ(rx.*r.field, age == 1 ? r.rx1 : r.rx2) << "RX " << r.name << " age " << age;
            EXPECT_EQ(tx.*r.field, age == 1 ? r.tx1 : r.tx2) << "TX " << r.name << " age " << age;
        }
        EXPECT_EQ(rx.timeMs, age == 1 ? 5000 : 6500);
        EXPECT_EQ(tx.timeMs, age == 1 ? 5000 : 6500);
        EXPECT_EQ(rx.prevTimeMs, age == 1 ? 4000 : 5000);
        EXPECT_EQ(tx.prevTimeMs, age == 1 ? 4000 : 5000);
        // Frames x 1000 / period, in whole frames: 25 timestamp changes over
        // the first second, then 24 markers over 1.5 s; 30 sent markers.
        EXPECT_EQ(rx.videoFps, age == 1 ? 25.0 : 16.0);
        // The sending direction uses its markers at both samples: 30 x 1000 / 1000 = 30, then 30 x
        // 1000 / 1500 = 20.
        EXPECT_EQ(tx.videoFps, age == 1 ? 30.0 : 20.0);
        EXPECT_EQ(rx.codecAnnexes, 0x5u);
        EXPECT_EQ(tx.codecAnnexes, 0u);
        EXPECT_EQ(rx.rtpLostPercentage, 0.07);
        EXPECT_EQ(tx.rtpLostPercentage, 0.025);
        EXPECT_EQ(rx.rtpLostPercentageNACK, 0.02);
        // The input carries no after-repair figure for the sending direction, so the percentage is
        // 0.
        EXPECT_EQ(tx.rtpLostPercentageNACK, 0.0);
        EXPECT_EQ(rx.getCapability(), rxCap.get());
        EXPECT_EQ(tx.getCapability(), txCap.get());
        EXPECT_EQ(rx.rtpAddress.toString(), UniStr("10.0.0.1:5000"));
        EXPECT_EQ(rx.rtcpAddress.toString(), UniStr("10.0.0.1:5001"));
        EXPECT_EQ(tx.rtpAddress.toString(), UniStr("10.0.0.2:6000"));
        EXPECT_EQ(tx.rtcpAddress.toString(), UniStr("10.0.0.2:6001"));
        for (const Slot* slot : {&rx, &tx}) {
            // The transport is a clear one and no suite was set, yet the key is still secure
            // through flag 0x2.
            EXPECT_FALSE(slot->isEncrypted);
            EXPECT_TRUE(slot->isEncryptionKeySecure);
            EXPECT_TRUE(slot->isEnabled_RTP_NACK_TX);
        }
    }
    // Held by the test, the two inputs and the two receive slots.
    EXPECT_EQ(rxCap->getRefCount(), 1 + 2 + 2);
}

TEST(CallStatsSampling, OnlyVideoAndPresentationTakeFrameFigures) {
    UniRef<Capability> cap = UniRef<Capability>::adopt(new CapabilityVideoH264());
    const CallStatsMediumInput input = videoInput(1, 5000, cap.get(), cap.get());
    // The same input serves all four media, so any difference between their slots comes from the
    // medium's kind and not from its data.
    const CallStatsMediumInput* media[CallStats::MEDIUM_COUNT] = {&input, &input, &input, &input};
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(8));
    stats->sample(media);
    struct Case {
        int medium;
        bool frames;
    };
    const Case cases[] = {{CallStats::MEDIUM_AUDIO, false},
                          {CallStats::MEDIUM_VIDEO, true},
                          {CallStats::MEDIUM_PRESENTATION, true},
                          {CallStats::MEDIUM_DATA, false}};
    for (const Case& c : cases) {
        const Slot& rx = *stats->getSlotData(c.medium, CallStats::DIR_RX, 0);
        const Slot& tx = *stats->getSlotData(c.medium, CallStats::DIR_TX, 0);
        // A size that does not apply stays at -1, whereas counters and rates that do not apply
        // stay at 0.
        EXPECT_EQ(rx.videoWidth, c.frames ? 1280 : -1) << c.medium;
        EXPECT_EQ(tx.videoHeight, c.frames ? 360 : -1) << c.medium;
        EXPECT_EQ(rx.codecAnnexes, c.frames ? 0x5u : 0u) << c.medium;
        EXPECT_EQ(rx.videoFps, c.frames ? 25.0 : 0.0) << c.medium;
        EXPECT_EQ(tx.videoNumIntraFramesDelta, c.frames ? 1 : 0) << c.medium;
        // The fast update count lies in the rate block beside the bitrate requests, but it is
        // treated as a frame figure: audio and data keep 0 although their block says 2.
        EXPECT_EQ(rx.videoNumFastupdateReq, c.frames ? 2 : 0) << c.medium;
        // Every medium takes the transport figures.
        EXPECT_EQ(rx.rtpNumPackets, 100) << c.medium;
        EXPECT_EQ(tx.curBitrate, 700000) << c.medium;
    }
}

TEST(CallStatsSampling, TheRtpSessionGivesAddressesAndTheRepairFlag) {
    struct Case {
        const char* label;
        bool hasSession;
        bool socket;
        bool sendsNack;
        bool fec;
        bool repair;
        // The addresses of the input (else those the previous sample had).
        bool addressesTaken;
    };
    // The first case sets the socket, NACK and FEC flags and still expects nothing from them,
    // because without a session they are ignored. The tunnelled case separates the two results:
    // the repair flag is taken from it, the addresses are not.
    const Case cases[] = {
        {"no session", false, true, true, true, false, false},
        {"a tunnelled session", true, false, true, false, true, false},
        {"sockets, nothing repaired", true, true, false, false, false, true},
        {"sockets, NACK", true, true, true, false, true, true},
        {"sockets, FEC", true, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        // A first sample with other addresses makes a carried-over address visible; without it, an
        // address not taken would merely look empty.
        CallStatsMediumInput before;
        before.hasRtpSession = true;
        before.socketSession = true;
        // Only one address is set per direction, RTP for receiving and RTCP for sending. The other
        // two must stay null, which would expose a mix-up between directions or between the two
        // protocols.
        before.rtpAddress[CallStats::DIR_RX] = address("192.0.2.1:4000");
        before.rtcpAddress[CallStats::DIR_TX] = address("192.0.2.1:4001");
        CallStatsMediumInput now;
        now.hasRtpSession = c.hasSession;
        now.socketSession = c.socket;
        now.sendsNack = c.sendsNack;
        now.fecActive = c.fec;
        now.rtpAddress[CallStats::DIR_RX] = address("10.1.1.1:5000");
        now.rtcpAddress[CallStats::DIR_TX] = address("10.1.1.1:5001");
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(8));
        const CallStatsMediumInput* first[CallStats::MEDIUM_COUNT] = {&before, nullptr, nullptr,
                                                                      nullptr};
        const CallStatsMediumInput* second[CallStats::MEDIUM_COUNT] = {&now, nullptr, nullptr,
                                                                       nullptr};
        stats->sample(first);
        stats->sample(second);
        const Slot& rx = *stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0);
        const Slot& tx = *stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_TX, 0);
        // Both directions carry the same flag, despite the TX in its name.
        EXPECT_EQ(rx.isEnabled_RTP_NACK_TX, c.repair) << c.label;
        EXPECT_EQ(tx.isEnabled_RTP_NACK_TX, c.repair) << c.label;
        EXPECT_EQ(rx.rtpAddress.toString(),
                  UniStr(c.addressesTaken ? "10.1.1.1:5000" : "192.0.2.1:4000"))
            << c.label;
        EXPECT_EQ(tx.rtcpAddress.toString(),
                  UniStr(c.addressesTaken ? "10.1.1.1:5001" : "192.0.2.1:4001"))
            << c.label;
        // Neither sample set these two, so a value here would have come from another field.
        EXPECT_TRUE(rx.rtcpAddress.isNull()) << c.label;
        EXPECT_TRUE(tx.rtpAddress.isNull()) << c.label;
    }
}

TEST(CallStatsSampling, AMediumTheCallLacksLeavesItsSlotsInTheirInitialState) {
    UniRef<Capability> g711 = UniRef<Capability>::adopt(new CapabilityAudioG711U());
    UniRef<Capability> cap = UniRef<Capability>::adopt(new CapabilityVideoH264());
    const CallStatsMediumInput audio = videoInput(1, 5000, g711.get(), g711.get());
    const CallStatsMediumInput video = videoInput(1, 5000, cap.get(), cap.get());
    // A default slot, never sampled, is the reference for every slot of a medium that is absent.
    const Slot initial;
    struct Case {
        const char* label;
        bool withVideo[4];  // video present at each of four samples
    };
    // A ring of three: the fourth sample overwrites the first one's slot.
    const Case cases[] = {
        {"audio only throughout", {false, false, false, false}},
        {"video gone after a full lap", {true, true, true, false}},
        {"video gone, then back", {true, false, false, true}},
    };
    for (const Case& c : cases) {
        // Three places for four samples force one overwrite, which is where a figure or a
        // capability left behind by the earlier lap would show.
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(3));
        for (bool withVideo : c.withVideo) {
            const CallStatsMediumInput* media[CallStats::MEDIUM_COUNT] = {
                &audio, withVideo ? &video : nullptr, nullptr, nullptr};
            stats->sample(media);
        }
        int videoSlots = 0;
        for (int age = 0; age < 3; ++age) {
            // Age 0 is sample 3, age 1 is sample 2 and age 2 is sample 1; sample 0 has been
            // overwritten.
            const bool present = c.withVideo[3 - age];
            // The receive and the transmit slot hold one capability reference each. Video in the
            // first three samples leaves ages 1 and 2, so 4 slots and a count of 1 + 2 + 4 = 7;
            // video in the first and last leaves age 0, so 2 slots and a count of 5.
            if (present) videoSlots += 2;
            for (int direction : {CallStats::DIR_RX, CallStats::DIR_TX}) {
                const std::string where = std::string(c.label) + " age " + std::to_string(age) +
                                          " dir " + std::to_string(direction);
                const Slot& audioSlot =
                    *stats->getSlotData(CallStats::MEDIUM_AUDIO, direction, age);
                // Audio is present in all four samples, so its figures must be there at each age
                // whatever happens to the video rings.
                EXPECT_EQ(audioSlot.curBitrate, direction == CallStats::DIR_RX ? 500000 : 700000)
                    << where;
                if (!present) {
                    // In the second case the newest place held the first sample's video, so it
                    // matches the default only if an absent medium clears the slot it lands on.
                    expectSameSlot(*stats->getSlotData(CallStats::MEDIUM_VIDEO, direction, age),
                                   initial, "video " + where);
                } else {
                    EXPECT_EQ(
                        stats->getSlotData(CallStats::MEDIUM_VIDEO, direction, age)->videoWidth,
                        direction == CallStats::DIR_RX ? 1280 : 640)
                        << where;
                }
                for (int medium : {CallStats::MEDIUM_PRESENTATION, CallStats::MEDIUM_DATA}) {
                    // These two media were null in each sample and must not pick up anything from
                    // audio or video.
                    expectSameSlot(*stats->getSlotData(medium, direction, age), initial,
                                   std::to_string(medium) + " " + where);
                }
            }
        }
        // No slot holds a capability it no longer shows: the test, the video
        // input's two and the video slots of the samples that had video.
        EXPECT_EQ(cap->getRefCount(), 1 + 2 + videoSlots) << c.label;
    }
}

TEST(CallStatsSampling, ASampleOfNoMediaAdvancesTheRings) {
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(800));
    const CallStatsMediumInput* none[CallStats::MEDIUM_COUNT] = {nullptr, nullptr, nullptr,
                                                                 nullptr};
    stats->sample(none);
    stats->sample(none);
    // Each sample counts even when all four media are null, so the rings of the different media
    // stay in step and one age means the same sample in each.
    EXPECT_EQ(stats->getFilled(), 2);
    EXPECT_EQ(stats->getNewest(), 2);
    const Slot initial;
    for (int ring = 0; ring < CallStats::RING_COUNT; ++ring) {
        // Walks through the media with both directions of each: ring 6 is medium 3, direction 0,
        // and ring 7 is medium 3, direction 1.
        expectSameSlot(*stats->getSlotData(ring / 2, ring % 2, 0), initial,
                       "ring " + std::to_string(ring));
    }
}

}  // namespace
