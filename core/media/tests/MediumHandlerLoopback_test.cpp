/*
 * Sends RTP packets through a real media handler over loopback sockets and checks what a far
 * socket receives. A rig supplies the medium and the handler's owner; a packet built over a local
 * buffer goes in through sendRtp or sendWrittenRtp, and the datagram is then read back and
 * compared field by field. The first two tests follow the sequence count across refused, numbered
 * and unnumbered packets, the first also covering recording and the running timestamp. The last
 * links an audio handler to a presentation handler through the owner and watches which address
 * context the presentation session ends in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "media/handler/MediumCodecTag.h"
#include "media/handler/MediumHandler.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "support/HandlerFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using handler_fakes::FarEnd;
using handler_fakes::MediumRig;
using handler_fakes::TestHandler;

// 160 one-byte G.711 samples are 20 ms at 8000 Hz, which is why timestamps below step by 160.
constexpr int kPayloadBytes = 160;
constexpr int kPacketBytes = PacketRtp::FIXED_HEADER_SIZE + kPayloadBytes;

// A G.711 packet built as the audio send path builds one: the header's
// fields, the payload behind the header.
struct BuiltPacket {
    BuiltPacket(uint32_t timestamp, uint8_t fill, uint8_t payloadType = 0)
        : packet(bytes, sizeof(bytes)) {
        packet.setVersion(2);
        packet.setPayloadType(payloadType);
        packet.setTimestamp(timestamp);
        // The payload is one repeated byte, so a received datagram can be matched to the packet it
        // came from.
        std::memset(bytes + PacketRtp::FIXED_HEADER_SIZE, fill, kPayloadBytes);
        // The buffer is 64 bytes longer than the packet; this length keeps the spare bytes out of
        // the datagram.
        packet.setLength(kPacketBytes);
    }
    // Must stay declared before packet: members are initialised in declaration order, so the
    // zeroing is done before packet is constructed over the buffer.
    unsigned char bytes[kPacketBytes + 64] = {};
    PacketRtp packet;
};

TEST(MediumHandlerLoopback, SentPacketsTakeConsecutiveSequenceNumbersAndAreRecorded) {
    // Declared ahead of the rig, which gets a bare pointer to it, so that it is destroyed after
    // the rig.
    UniRef<RtpEndpointDSocket> endpoint =
        UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint());
    ASSERT_TRUE(endpoint);
    MediumRig rig(TlcMedium::AUDIO, endpoint.get());
    ASSERT_TRUE(rig.medium->getSession());
    FarEnd far;
    ASSERT_GT(far.port(), 0);
    far.takeFrom(*rig.medium);
    // Time moves only through advance(), which makes the timestamp sums below exact.
    ManualClock clock(200000);
    UniRef<TestHandler> handler =
        UniRef<TestHandler>::adopt(new TestHandler(rig.medium.get(), &rig.owner, {-1}, &clock));
    handler->attach();
    UniRef<handler_fakes::MemoryWriter> memory;
    rig.owner.recordInto(memory, rig.owner.outputRecorder);
    // The value has no meaning beyond being recognisable: it comes back as the time of the
    // records.
    rig.owner.durationMs = 777;
    const uint32_t g711u = MediumCodecTag::make('G', '7', '1', 'U');
    handler->setOutputCodecTag(g711u);

    // Nothing sent yet: the timestamp is the offset alone.
    handler->setRtpTimestampOffset(7);
    EXPECT_EQ(7, handler->currentRtpTimestamp());
    handler->setRtpTimestampOffset(0);

    // Without TX the medium refuses; nothing is recorded.
    BuiltPacket refused(1000, 0x11);
    EXPECT_EQ(RtpSession::ERROR_CANNOT_QUEUE, handler->sendRtp(refused.packet));
    // An RTP payload type has seven bits, so 200 does not fit and the header cannot be serialized.
    BuiltPacket invalid(1000, 0x11, 200);
    // Sending is enabled before the invalid packet is tried, so its refusal comes from
    // serialization and not from the direction.
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    EXPECT_EQ(MediumHandler::SEND_NOT_SERIALIZED, handler->sendRtp(invalid.packet));

    for (int i = 0; i < 3; ++i) {
        // Timestamps 1000, 1160 and 1320 with fills 0xA0, 0xA1 and 0xA2.
        BuiltPacket built(1000 + 160 * uint32_t(i), uint8_t(0xA0 + i));
        ASSERT_EQ(0, handler->sendRtp(built.packet)) << i;
    }
    int firstSequence = -1;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> datagram = far.receive();
        // A wrong size ends the test here, before the peeks below read kPacketBytes from the
        // buffer.
        ASSERT_EQ(size_t(kPacketBytes), datagram.size()) << i;
        const uint16_t sequence = PacketRtp::peekSequenceNumber(datagram.data(), kPacketBytes);
        if (i == 0) {
            firstSequence = sequence;
            // Drawn from 1 to 32767, then one used by each refused packet.
            EXPECT_GE(firstSequence, 3);
            EXPECT_LE(firstSequence, 32769);
        } else {
            // The cast wraps the expected number as the 16-bit header field does: 65535 is
            // followed by 0.
            EXPECT_EQ(uint16_t(firstSequence + i), sequence);
        }
        EXPECT_EQ(0, PacketRtp::peekPayloadType(datagram.data(), kPacketBytes));
        EXPECT_EQ(1000u + 160u * unsigned(i),
                  PacketRtp::peekTimestamp(datagram.data(), kPacketBytes));
        EXPECT_EQ(
            std::vector<uint8_t>(kPayloadBytes, uint8_t(0xA0 + i)),
            std::vector<uint8_t>(datagram.begin() + PacketRtp::FIXED_HEADER_SIZE, datagram.end()));
    }

    const std::vector<handler_fakes::DumpRecord> records =
        handler_fakes::recordsOf(memory->bytes());
    // Five packets were offered and two refused, so three records show that a refused packet
    // leaves no trace in the recording.
    ASSERT_EQ(3u, records.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g711u, records[size_t(i)].code);
        EXPECT_EQ(777u, records[size_t(i)].time);
        ASSERT_EQ(size_t(kPacketBytes), records[size_t(i)].packet.size());
        EXPECT_EQ(uint16_t(firstSequence + i),
                  PacketRtp::peekSequenceNumber(records[size_t(i)].packet.data(), kPacketBytes));
    }

    // The timestamp a packet sent now takes: the last one (1320), the offset
    // and the time since at the clock rate, at least 1 once a rate is set.
    EXPECT_EQ(1320, handler->currentRtpTimestamp());
    // No time has passed since the last send, so the minimum step applies: 1320 + 1 = 1321.
    handler->setTimestampClockRate(8000);
    EXPECT_EQ(1321, handler->currentRtpTimestamp());
    // 20 ms at 8000 Hz is 160 ticks, which replace the minimum step: 1320 + 160 = 1480, and 1485
    // with the offset of 5.
    clock.advance(20);
    EXPECT_EQ(1480, handler->currentRtpTimestamp());
    handler->setRtpTimestampOffset(5);
    EXPECT_EQ(1485, handler->currentRtpTimestamp());

    // Without a tag nothing more is recorded.
    handler->setOutputCodecTag(MediumCodecTag::NONE);
    BuiltPacket untagged(1480, 0x55);
    ASSERT_EQ(0, handler->sendRtp(untagged.packet));
    // The arrival proves the packet was sent, so the unchanged record count can only mean that
    // recording stopped.
    EXPECT_EQ(size_t(kPacketBytes), far.receive().size());
    EXPECT_EQ(3u, handler_fakes::recordsOf(memory->bytes()).size());
}

// A packet whose header its writer numbered with nextRtpSequence() goes out
// as written and the count goes on after it; one of another number (a
// writer that raced another) takes the next number in place; the builders'
// packets of sendRtp share the one count.
TEST(MediumHandlerLoopback, WrittenHeadersKeepTheirSequenceAndShareTheOneCount) {
    UniRef<RtpEndpointDSocket> endpoint =
        UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint());
    ASSERT_TRUE(endpoint);
    MediumRig rig(TlcMedium::VIDEO, endpoint.get());
    ASSERT_TRUE(rig.medium->getSession());
    FarEnd far;
    ASSERT_GT(far.port(), 0);
    far.takeFrom(*rig.medium);
    UniRef<TestHandler> handler =
        UniRef<TestHandler>::adopt(new TestHandler(rig.medium.get(), &rig.owner, {-1}));
    handler->attach();
    rig.medium->setDirection(TlcMedium::DIR_RXTX);

    const uint16_t first = handler->nextRtpSequence();
    struct Row {
        int sequence;  // written into the header; -1: sendRtp numbers it
        uint8_t fill;
    };
    // On the wire these become first to first + 4. The third is written as first + 7 but leaves as
    // first + 2, the unnumbered fourth takes first + 3, and the fifth's own number is then exactly
    // the next one and stays.
    const Row rows[] = {
        {first, 0xA0}, {first + 1, 0xA1}, {first + 7, 0xA2}, {-1, 0xA3}, {first + 4, 0xA4}};
    for (const Row& row : rows) {
        BuiltPacket built(2000, row.fill, 96);
        if (row.sequence < 0) {
            ASSERT_EQ(0, handler->sendRtp(built.packet));
            continue;
        }
        built.packet.setSequenceNumber(static_cast<uint16_t>(row.sequence));
        // sendWrittenRtp expects a finished header, so the number has to be set and serialized
        // into the buffer beforehand.
        ASSERT_GE(built.packet.serialize(false), 0);
        ASSERT_EQ(0, handler->sendWrittenRtp(built.packet)) << int(row.fill);
    }
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> datagram = far.receive();
        ASSERT_EQ(size_t(kPacketBytes), datagram.size()) << i;
        EXPECT_EQ(uint16_t(first + i), PacketRtp::peekSequenceNumber(datagram.data(), kPacketBytes))
            << i;
        EXPECT_EQ(96, PacketRtp::peekPayloadType(datagram.data(), kPacketBytes)) << i;
        // The fills rise in row order, so this ties the i-th number to the i-th packet sent; the
        // timestamp could not, being 2000 throughout.
        EXPECT_EQ(uint8_t(0xA0 + i), datagram[PacketRtp::FIXED_HEADER_SIZE]) << i;
    }
    EXPECT_EQ(uint16_t(first + 5), handler->nextRtpSequence());
}

// The guess has three states: -1 unknown, 1 behind NAT, 0 not behind NAT. Just the definite 0
// moves the presentation session to signaling; an unknown guess must leave it reflective like a
// YES.
TEST(MediumHandlerLoopback, AFarEndNotBehindNatTakesThePresentationOffTheReflectiveAddress) {
    const struct {
        int guess;
        const char* text;
        int context;
    } rows[] = {
        {-1, "?", RtpSession::CTX_REFLECTIVE},
        {1, "YES", RtpSession::CTX_REFLECTIVE},
        {0, "NO", RtpSession::CTX_SIGNALING},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        UniRef<RtpEndpointDSocket> endpoint =
            UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint());
        ASSERT_TRUE(endpoint);
        MediumRig presentationRig(TlcMedium::VIDEO_H239, endpoint.get());
        UniRef<RtpSession> session = presentationRig.medium->getSession();
        ASSERT_TRUE(session);
        // Starts the session in the reflective context, so that staying there and leaving it give
        // different results.
        ASSERT_TRUE(presentationRig.medium->switchContext(RtpSession::CTX_REFLECTIVE));
        UniRef<TestHandler> presentation = UniRef<TestHandler>::adopt(
            new TestHandler(presentationRig.medium.get(), &presentationRig.owner, {-1}));
        presentation->attach();

        MediumRig audioRig(TlcMedium::AUDIO);
        // The audio handler is given no direct link to the presentation; the owner they are
        // reached through carries it.
        audioRig.owner.presentation = UniRef<MediumHandler>(presentation.get());
        UniRef<TestHandler> audio = UniRef<TestHandler>::adopt(
            new TestHandler(audioRig.medium.get(), &audioRig.owner, {-1}));
        audio->attach();
        // Opened after both handlers are attached and before the guess is reported, so the counts
        // cover that one call.
        LogCapture log("MediumHandlerTest", UniLogger::LEVEL_INFO);
        audio->onReflectiveChanged(row.guess);
        EXPECT_EQ(1,
                  log.count(std::string("Line[2] MediumHandler_AUDIO: Guess remote behind NAT: ") +
                            row.text + "."));
        EXPECT_EQ(row.context, session->getContext());
        // The log line must agree with the context: one switch for NO, and none for the two rows
        // that stay reflective.
        EXPECT_EQ(row.context == RtpSession::CTX_SIGNALING ? 1 : 0,
                  log.count("Switching presentation session from reflective to signaling."));
        // The audio handler goes before the presentation reference its owner holds, and both go
        // while the rigs still exist.
        audio.reset();
        audioRig.owner.presentation.reset();
    }
}

}  // namespace
