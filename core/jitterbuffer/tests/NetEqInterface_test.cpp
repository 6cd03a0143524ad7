// The engine's interface: sizing of the packet memory, the delay setters,
// error names, set-up at an unsupported rate, waiting times, null instances.

#include <gtest/gtest.h>

#include "jitterbuffer/records/EngineRecords.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"

#include <string>
#include <vector>

namespace {

using netEqTest::Engine;

// The byte count is pinned as well as checked against the record, because the caller allocates the
// instance. A change to EngineInst that alters 12816 also affects the buffer in
// BindInstanceNeedsAlignedMemory, which uses the same number.
TEST(NetEqInterfaceTest, InstanceBytesCoverTheRecords) {
    int bytes = 0;
    EXPECT_EQ(0, WebRtcNetEQ_InstanceBytes(&bytes));
    EXPECT_EQ(12816, bytes);
    EXPECT_LE(sizeof(EngineInst), static_cast<size_t>(bytes));
    EXPECT_EQ(24, WebRtcNetEQ_SharedInfoBytes());
}

TEST(NetEqInterfaceTest, PacketBufferNeeds) {
    Engine engine(16000);
    struct Case {
        std::vector<int> ids;
        int network;
        int result;
        int error;
        int packets;
        int bytes;
        int overhead;
    };
    // Bytes are packets times payload plus overhead: id 10 on network 1 gives 60 * (448 + 24) =
    // 28320, and network 0 gives 15 * 472 = 7080. Id 20 succeeds with no packets and no bytes, yet
    // still reports the overhead of 24. A network value of 5 is refused with 1002, an unaccepted
    // id with 5006.
    const Case cases[] = {
        {{10}, 1, 0, 0, 60, 28320, 24},
        {{10}, 0, 0, 0, 15, 7080, 24},
        {{10}, 3, 0, 0, 120, 56640, 24},
        {{10}, 4, 0, 0, 180, 84960, 24},
        {{10}, 5, -1, 1002, 0, 0, 0},
        {{20}, 1, 0, 0, 0, 0, 24},
        {{1, 12}, 0, 0, 0, 30, 20160 + 30 * 24, 24},  // the largest count and the largest payload
        {{42}, 1, -1, 5006, 0, 0, 0},
        {{0}, 1, -1, 5006, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at -7, a value no row expects, so the zeros in the refused rows show
        // that the call writes its outputs even when it returns -1.
        int packets = -7, bytes = -7, overhead = -7;
        const int r =
            WebRtcNetEQ_PacketBufferNeeds(engine.inst, c.ids.data(), static_cast<int>(c.ids.size()),
                                          c.network, &packets, &bytes, &overhead);
        EXPECT_EQ(c.result, r) << c.ids[0] << "/" << c.network;
        if (r < 0) {
            EXPECT_EQ(c.error, WebRtcNetEQ_LastErrorCode(engine.inst));
        }
        EXPECT_EQ(c.packets, packets);
        EXPECT_EQ(c.bytes, bytes);
        EXPECT_EQ(c.overhead, overhead);
    }
}

TEST(NetEqInterfaceTest, BindPacketBufferRefusesTooLittleMemory) {
    Engine engine(8000, false);
    // 4000 words of 8 bytes are 32000 bytes, as much as the largest size claimed below, so no row
    // describes memory that isn't there.
    std::vector<uint64_t> memory(4000);
    struct Case {
        int slots;
        int bytes;
        int result;
    };
    // The slot count must lie in 2..600: one slot fails with 2000 bytes, and 601 fail with 32000
    // although 600 pass with 16000. The bytes must also leave room for payload: 2400 for 100 slots
    // is just 24 each, which the per-packet overhead uses up. The limit is not per slot alone,
    // since 298 bytes fail for two slots (149 each) while about 26 each are enough for 600.
    const Case cases[] = {{2, 298, -1},    {2, 300, 0},     {1, 2000, -1},  {601, 32000, -1},
                          {600, 16000, 0}, {600, 8000, -1}, {100, 2400, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result,
                  WebRtcNetEQ_BindPacketBuffer(engine.inst, c.slots, memory.data(), c.bytes))
            << c.slots << " slots, " << c.bytes << " bytes";
        if (c.result < 0) {
            EXPECT_EQ(4001, WebRtcNetEQ_LastErrorCode(engine.inst));
        }
    }
    EXPECT_EQ(-1, WebRtcNetEQ_BindPacketBuffer(engine.inst, 10, nullptr, 8000));
}

TEST(NetEqInterfaceTest, DelaySetters) {
    Engine engine(8000);
    // Delays run from 0 to 10000 inclusive, and the minimum may equal but not pass the maximum.
    // The order of calls matters, as each setter is judged against what the earlier ones stored:
    // with a maximum of 400, a minimum of 500 is refused and 400 accepted, after which a maximum
    // of 300 is refused.
    EXPECT_EQ(-1, WebRtcNetEQ_SetLowestDelay(engine.inst, 10001));
    EXPECT_EQ(1003, WebRtcNetEQ_LastErrorCode(engine.inst));
    EXPECT_EQ(-1, WebRtcNetEQ_SetLowestDelay(engine.inst, -1));
    EXPECT_EQ(0, WebRtcNetEQ_SetHighestDelay(engine.inst, 0));  // the minimum is 0
    EXPECT_EQ(0, WebRtcNetEQ_SetHighestDelay(engine.inst, 400));
    EXPECT_EQ(-1, WebRtcNetEQ_SetLowestDelay(engine.inst, 500));
    EXPECT_EQ(1003, WebRtcNetEQ_LastErrorCode(engine.inst));
    EXPECT_EQ(0, WebRtcNetEQ_SetLowestDelay(engine.inst, 400));
    EXPECT_EQ(-1, WebRtcNetEQ_SetHighestDelay(engine.inst, 300));
    EXPECT_EQ(-1, WebRtcNetEQ_SetHighestDelay(engine.inst, 10001));
    EXPECT_EQ(0, WebRtcNetEQ_SetHighestDelay(engine.inst, 10000));
    EXPECT_EQ(0, WebRtcNetEQ_SetAddedDelay(engine.inst, 10000));
    EXPECT_EQ(-1, WebRtcNetEQ_SetAddedDelay(engine.inst, 10001));
    // Setup restores no minimum and no maximum.
    ASSERT_EQ(0, WebRtcNetEQ_Setup(engine.inst, 8000));
    EXPECT_EQ(0, WebRtcNetEQ_SetLowestDelay(engine.inst, 10000));
}

TEST(NetEqInterfaceTest, ErrorText) {
    struct Case {
        int code;
        int result;
        const char* text;
    };
    // The sign of a code is ignored, so 1005 and -1005 share a name, and several codes can map to
    // one text, as 4002 and -4004 do. Codes without a name, such as 0 and 9999, return -1 but
    // still fill in UNKNOWN_ERROR.
    const Case cases[] = {
        {-4004, 0, "PBUFFER_INSERT_ERROR1"},
        {4002, 0, "PBUFFER_INSERT_ERROR1"},
        {1000, -1, "UNKNOWN_ERROR"},
        {1005, 0, "CORRUPT_INSTANCE"},
        {-1005, 0, "CORRUPT_INSTANCE"},
        {5003, 0, "CODEC_DB_NOT_EXIST"},
        {6500, 0, "iSAC ERROR"},
        {7001, 0, "RED_SPLIT_ERROR"},
        {7004, 0, "RTP_CORRUPT_PACKET"},
        {1, 0, "OTHER_ERROR"},
        {0, -1, "UNKNOWN_ERROR"},
        {9999, -1, "UNKNOWN_ERROR"},
    };
    for (const Case& c : cases) {
        char buffer[64] = "x";
        EXPECT_EQ(c.result, WebRtcNetEQ_ErrorText(c.code, buffer, sizeof(buffer))) << c.code;
        EXPECT_STREQ(c.text, buffer) << c.code;
    }
    // CORRUPT_INSTANCE needs 17 bytes with its terminator. With room for 5 the call fails and
    // leaves an empty string rather than a cut-off name.
    char small[5] = "abcd";
    EXPECT_EQ(-1, WebRtcNetEQ_ErrorText(1005, small, sizeof(small)));
    EXPECT_STREQ("", small);
    EXPECT_EQ(-1, WebRtcNetEQ_ErrorText(1005, nullptr, 10));
    EXPECT_EQ(-1, WebRtcNetEQ_ErrorText(1005, small, 0));
}

TEST(NetEqInterfaceTest, SetupRefusesUnsupportedRates) {
    Engine engine(8000);
    for (const uint32_t rate : {44100u, 22050u, 0u, 96000u}) {
        EXPECT_EQ(-1, WebRtcNetEQ_Setup(engine.inst, rate)) << rate;
        EXPECT_EQ(5009, WebRtcNetEQ_LastErrorCode(engine.inst)) << rate;
    }
    // The same instance accepts a valid rate after four refusals, and the successful set-up also
    // clears the 5009 they left behind.
    EXPECT_EQ(0, WebRtcNetEQ_Setup(engine.inst, 48000));
    EXPECT_EQ(0, WebRtcNetEQ_LastErrorCode(engine.inst));
}

TEST(NetEqInterfaceTest, AddCodecErrors) {
    Engine engine(16000, false);
    DecoderDefinition def;
    def.id = 10;
    def.payloadType = 1;
    def.decode = netEqTest::pcmDecode;
    def.sampleRate = 16000;
    EXPECT_EQ(0, WebRtcNetEQ_AddCodec(engine.inst, &def));
    // Adding the identical definition again is a duplicate. The next two attempts change both id
    // and payload type, so that they can't fail for this same reason.
    EXPECT_EQ(-1, WebRtcNetEQ_AddCodec(engine.inst, &def));
    EXPECT_EQ(5007, WebRtcNetEQ_LastErrorCode(engine.inst));
    def.payloadType = 2;
    def.id = 8;
    EXPECT_EQ(-1, WebRtcNetEQ_AddCodec(engine.inst, &def));
    EXPECT_EQ(5008, WebRtcNetEQ_LastErrorCode(engine.inst));
    def.id = 9;
    def.sampleRate = 44100;
    EXPECT_EQ(-1, WebRtcNetEQ_AddCodec(engine.inst, &def));
    EXPECT_EQ(5009, WebRtcNetEQ_LastErrorCode(engine.inst));
    int count = 0, capacity = 0, id = 0;
    EXPECT_EQ(0, WebRtcNetEQ_CodecCount(engine.inst, &count, &capacity));
    // The three refused additions left no entry behind, so index 0 is the single codec and index 1
    // is already out of range.
    EXPECT_EQ(1, count);
    EXPECT_EQ(47, capacity);
    EXPECT_EQ(0, WebRtcNetEQ_CodecAt(engine.inst, 0, &id));
    EXPECT_EQ(10, id);
    EXPECT_EQ(-1, WebRtcNetEQ_CodecAt(engine.inst, 1, &id));
    EXPECT_EQ(5002, WebRtcNetEQ_LastErrorCode(engine.inst));
    EXPECT_EQ(0, WebRtcNetEQ_RemoveCodec(engine.inst, 10));
    EXPECT_EQ(-1, WebRtcNetEQ_RemoveCodec(engine.inst, 10));
    EXPECT_EQ(5005, WebRtcNetEQ_LastErrorCode(engine.inst));
}

TEST(NetEqInterfaceTest, NullInstanceTouchesNothing) {
    int16_t out[480];
    int16_t count = 0;
    ReceptionReport report;
    NetworkStatsRecord stats;
    const uint8_t payload[4] = {};
    RtpHeaderInfo header;
    EXPECT_EQ(-1, WebRtcNetEQ_BindInstance(nullptr, out));
    EXPECT_EQ(-1, WebRtcNetEQ_Setup(nullptr, 8000));
    EXPECT_EQ(-1, WebRtcNetEQ_PlayOut(nullptr, out, &count));
    EXPECT_EQ(-1, WebRtcNetEQ_InsertPayload(nullptr, &header, payload, 4, 0));
    EXPECT_EQ(-1, WebRtcNetEQ_InsertPacket(nullptr, payload, 4, 0));
    EXPECT_EQ(-1, WebRtcNetEQ_PeekReceptionStats(nullptr, &report));
    EXPECT_EQ(-1, WebRtcNetEQ_ReadNetworkStats(nullptr, &stats));
    EXPECT_EQ(-1, WebRtcNetEQ_LastErrorCode(nullptr));
    // Zero is the answer for a null instance here, so a caller can't tell it from a real delay of
    // 0 by the result.
    EXPECT_EQ(0, WebRtcNetEQ_NeededDelayMs(nullptr));
    int maxDelay = 0, rate = 0;
    // This query succeeds without an instance and still fills both outputs.
    EXPECT_EQ(0, WebRtcNetEQ_VoiceQualityConfig(nullptr, &maxDelay, &rate));
    EXPECT_EQ(240, maxDelay);
    EXPECT_EQ(1, rate);
    // Nothing is compared for this call or the last one; the test is that they return without
    // touching the null pointer.
    WebRtcNetEQ_EnableSyncPackets(nullptr, 1);
    uint32_t counters[8];
    WebRtcNetEQ_ReadActivityCounts(nullptr, counters);
}

TEST(NetEqInterfaceTest, CopiedInstanceIsReportedCorrupt) {
    Engine engine(8000);
    // The copy holds the same bytes at another address. An instance is therefore bound to the
    // memory it was set up in and can't be moved or duplicated by copying its bytes.
    std::vector<uint64_t> copy = engine.instanceMemory;
    void* other = copy.data();
    std::vector<int16_t> samples(160, 100);
    RtpHeaderInfo header;
    header.payloadType = 1;
    EXPECT_EQ(-1, WebRtcNetEQ_InsertPayload(
                      other, &header, reinterpret_cast<const uint8_t*>(samples.data()), 320, 0));
    // The code is stored in the copy itself and is negative here; WebRtcNetEQ_ErrorText accepts
    // either sign.
    EXPECT_EQ(-1005, WebRtcNetEQ_LastErrorCode(other));
    int16_t out[480];
    int16_t count = 0;
    EXPECT_EQ(-1, WebRtcNetEQ_PlayOut(other, out, &count));
    EXPECT_EQ(-1005, WebRtcNetEQ_LastErrorCode(other));
}

TEST(NetEqInterfaceTest, PayloadLengthsOutsideTheStoreAreRefused) {
    Engine engine(8000);
    std::vector<uint8_t> big(40000, 1);
    RtpHeaderInfo header;
    header.payloadType = 1;
    // Both ends are covered: 40000 bytes are too many for the store, and the zero length below is
    // refused too.
    EXPECT_EQ(-1, WebRtcNetEQ_InsertPayload(engine.inst, &header, big.data(), 40000, 0));
    EXPECT_EQ(3003, WebRtcNetEQ_LastErrorCode(engine.inst));
    EXPECT_EQ(-1, WebRtcNetEQ_InsertPayload(engine.inst, &header, big.data(), 0, 0));
}

TEST(NetEqInterfaceTest, BindInstanceNeedsAlignedMemory) {
    // The spare word keeps the shifted pointer inside the vector with enough room: 1603 * 8 - 4 =
    // 12820 bytes, still above 12816. Only the alignment is wrong in that call.
    std::vector<uint64_t> memory(12816 / 8 + 1);
    void* inst = nullptr;
    EXPECT_EQ(-1, WebRtcNetEQ_BindInstance(&inst, reinterpret_cast<char*>(memory.data()) + 4));
    EXPECT_EQ(-1, WebRtcNetEQ_BindInstance(&inst, nullptr));
    EXPECT_EQ(0, WebRtcNetEQ_BindInstance(&inst, memory.data()));
    // The handle is the caller's own memory, so that memory must outlive every use of the
    // instance.
    EXPECT_EQ(memory.data(), inst);
}

// A payload larger than one pull's instruction block can carry is dropped
// when its turn comes, never copied past the block; playout goes on.
TEST(NetEqInterfaceTest, PayloadLargerThanAPullIsDroppedNotCopied) {
    Engine engine(8000, false);
    DecoderDefinition def;
    def.id = 21;  // never split
    def.payloadType = 1;
    def.decode = netEqTest::pcmDecode;
    def.sampleRate = 8000;
    ASSERT_EQ(0, WebRtcNetEQ_AddCodec(engine.inst, &def));
    std::vector<int16_t> big(6500, 100);  // 13000 bytes: fits the store, not a pull
    // Insertion succeeds, so the oversized payload is only found out by the pull that reaches it.
    ASSERT_EQ(0, engine.insert(0, 0, big.data(), 6500, 0));
    std::vector<int16_t> out;
    EXPECT_EQ(0, engine.pull(out)) << "the pull conceals";
    // The dropped packet still costs the listener nothing in timing: 80 samples are the full 10 ms
    // at 8000 Hz.
    EXPECT_EQ(80u, out.size());
    EXPECT_EQ(0, static_cast<EngineInst*>(engine.inst)->control.store.count);
    EXPECT_EQ(1, static_cast<EngineInst*>(engine.inst)->control.store.discardedPackets);
    std::vector<int16_t> small(160, 100);
    // Timestamp 6500 follows directly on the dropped packet's 6500 samples, so this packet is next
    // in the stream.
    ASSERT_EQ(0, engine.insert(1, 6500, small.data(), 160, 100));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0, engine.pull(out)) << i << ": " << WebRtcNetEQ_LastErrorCode(engine.inst);
}

TEST(NetEqInterfaceTest, WaitingTimesAreReadOnce) {
    Engine engine(8000);
    std::vector<int16_t> samples(160, 1000);
    std::vector<int16_t> out;
    // All five packets are stored before the first pull, so each later one has to wait for those
    // ahead of it.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, engine.insert(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160),
                                   samples.data(), 160, static_cast<uint32_t>(i * 160)));
    }
    // Twelve pulls cover 120 ms against 5 * 20 = 100 ms of audio, enough for every packet to leave
    // the store and record its waiting time.
    for (int i = 0; i < 12; ++i) engine.pull(out);
    int times[200] = {};
    const int n = WebRtcNetEQ_GetRawFrameWaitingTimes(engine.inst, 200, times);
    EXPECT_EQ(5, n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(0, times[i] % 10) << "in pulls of 10 ms";
        EXPECT_GE(times[i], 0);
    }
    EXPECT_LE(times[0], times[n - 1]) << "a later packet waits behind the earlier ones";
    EXPECT_EQ(0, WebRtcNetEQ_GetRawFrameWaitingTimes(engine.inst, 200, times));
}

TEST(NetEqInterfaceTest, ReceptionStatisticsThroughTheInterface) {
    Engine engine(8000);
    std::vector<int16_t> samples(160, 1000);
    // Sequence numbers 65533..65535, 0, 2 (1 lost), 3.
    const uint16_t seqs[] = {65533, 65534, 65535, 0, 2, 3};
    uint32_t ts = 0;
    for (const uint16_t seq : seqs) {
        // The arrival time equals the timestamp for each packet, so transit never varies and the
        // jitter stays 0. The timestamp doesn't skip for the missing sequence number 1.
        ASSERT_EQ(0, engine.insert(seq, ts, samples.data(), 160, ts));
        ts += 160;
    }
    ReceptionReport report;
    ASSERT_EQ(0, WebRtcNetEQ_PeekReceptionStats(engine.inst, &report));
    // One wrap past 65535 adds 65536 to the highest number, 3.
    EXPECT_EQ(65536u + 3u, report.extendedHighestSeq);
    EXPECT_EQ(1u, report.cumulativeLost);
    // Seven packets were expected (65533 to 65535 and 0 to 3) and one was lost, so the fraction in
    // 256ths is 256 / 7 = 36, rounded down.
    EXPECT_EQ((1u << 8) / 7u, report.fractionLost);
    EXPECT_EQ(0u, report.jitter);
    // Peeking left the interval open, so this read still finds 36. The read then closes it, and
    // the next one reports 0, while the cumulative count carries on.
    ASSERT_EQ(0, WebRtcNetEQ_ReadReceptionStats(engine.inst, &report));
    EXPECT_EQ(36u, report.fractionLost);
    ASSERT_EQ(0, WebRtcNetEQ_ReadReceptionStats(engine.inst, &report));
    EXPECT_EQ(0u, report.fractionLost) << "a new interval starts after a read";
    EXPECT_EQ(1u, report.cumulativeLost);
}

}  // namespace
