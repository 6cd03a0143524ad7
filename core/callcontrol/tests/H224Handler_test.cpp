// The H.224 data channel: frames we send (plain and HDLC, checked by a decoder
// of the test's own), frames we receive, reassembly, the refusal of an
// oversized message, the Client Management Entity, two handlers over a
// loopback RTP pair, and tshark's reading of our packets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/mediacontrol/H224ClientID.h"
#include "callcontrol/mediacontrol/H224Cme.h"
#include "callcontrol/mediacontrol/H224Handler.h"
#include "callcontrol/mediacontrol/H224Listener.h"
#include "callcontrol/mediacontrol/H224Segment.h"
#include "callcontrol/mediacontrol/H281Message.h"
#include "rtp/packet/PacketRtp.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

const H224ClientID kH281 = H224ClientID::standard(H224ClientID::CLIENT_H281);
const H224ClientID kCme = H224ClientID::standard(H224ClientID::CLIENT_CME);
const Bytes kPanRight = {H281Message::START_ACTION, H281MessageForAction::ACTION_PAN_RIGHT,
                         H281Message_START_ACTION::DEFAULT_TIMEOUT};

class RecordingH224Listener : public H224Listener {
public:
    void onH281Message(H281Message* message) override {
        messages.emplace_back(message->toString().c_str());
    }
    void onClientList(int count) override { clientLists.push_back(count); }
    void onClientListCommand() override { ++commands; }

    std::vector<std::string> messages;
    std::vector<int> clientLists;
    int commands = 0;
};

// Exposes the CME entry point for table tests.
class CmeProbe : public H224Handler {
public:
    explicit CmeProbe(H224Listener* listener) : H224Handler(false, listener) {}
    using H224Handler::onCmeMessage;
};

// A plain frame (no FCS) of one segment.
Bytes plainFrame(uint8_t segmentOctet, const Bytes& data, const Bytes& clientId = {0x01},
                 uint8_t addressLow = 0x71) {
    Bytes frame = {0x00, addressLow, 0x03, 0x00, 0x00, 0x00, 0x00};
    frame.insert(frame.end(), clientId.begin(), clientId.end());
    frame.push_back(segmentOctet);
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

// ---------------------------------------------------------------------------
// An HDLC decoder and CRC of the test's own, written from the HDLC rules
// rather than from the code under test.

// CRC-16/X.25 register: reflected polynomial 0x8408, initial 0xFFFF, bit by
// bit; X.25's check value is its complement.
uint16_t x25Register(const Bytes& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return crc;
}

// The payload's bits in line order: each byte most significant bit first, as
// the RTP payload carries the bit stream.
std::string lineBits(const Bytes& payload) {
    std::string bits;
    for (uint8_t byte : payload) {
        for (int i = 7; i >= 0; --i) bits += ((byte >> i) & 1) ? '1' : '0';
    }
    return bits;
}

struct HdlcDecoded {
    int leadingFlags = 0;
    int trailingFlags = 0;
    std::string fill;          // bits after the last flag
    std::string stuffedFrame;  // line bits between the flags
    Bytes frame;               // de-stuffed, bytes least significant bit first
    bool wholeBytes = false;
};

HdlcDecoded decodeHdlc(const Bytes& payload) {
    const std::string flag = "01111110";
    const std::string bits = lineBits(payload);
    HdlcDecoded out;
    size_t pos = 0;
    while (bits.compare(pos, 8, flag) == 0) {
        ++out.leadingFlags;
        pos += 8;
    }
    // Stuffed data never holds six 1s in a row, so the next flag pattern ends it.
    const size_t end = bits.find(flag, pos);
    if (end == std::string::npos) return out;
    out.stuffedFrame = bits.substr(pos, end - pos);
    pos = end;
    while (bits.compare(pos, 8, flag) == 0) {
        ++out.trailingFlags;
        pos += 8;
    }
    out.fill = bits.substr(pos);
    std::string data;
    int ones = 0;
    for (char bit : out.stuffedFrame) {
        if (ones == 5) {  // the stuffed zero
            EXPECT_EQ(bit, '0');
            ones = 0;
            continue;
        }
        data += bit;
        ones = bit == '1' ? ones + 1 : 0;
    }
    out.wholeBytes = data.size() % 8 == 0;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) byte |= uint8_t((data[i + size_t(b)] == '1') << b);
        out.frame.push_back(byte);
    }
    return out;
}

// The line bits of one frame (FCS included) between single flags, stuffed
// and packed by the test itself.
Bytes stuffByHand(const Bytes& frameWithFcs) {
    std::string bits = "01111110";
    int ones = 0;
    for (uint8_t byte : frameWithFcs) {
        for (int i = 0; i < 8; ++i) {
            const bool one = (byte >> i) & 1;
            bits += one ? '1' : '0';
            ones = one ? ones + 1 : 0;
            if (ones == 5) {
                bits += '0';
                ones = 0;
            }
        }
    }
    bits += "01111110";
    while (bits.size() % 8) bits += '1';  // idle ones, no zero fill
    Bytes payload;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) byte = uint8_t(byte << 1 | (bits[i + size_t(b)] == '1'));
        payload.push_back(byte);
    }
    return payload;
}

// Sends one client message through a handler into a packet; the packet bytes.
Bytes sendPacket(H224Handler& handler, const H224ClientID& client, const Bytes& data,
                 int payloadType = H224Handler::DEFAULT_PAYLOAD_TYPE) {
    Bytes buffer(H224Handler::SEND_PACKET_CAPACITY);
    PacketRtp packet(buffer.data(), int(buffer.size()));
    EXPECT_TRUE(handler.sendClientData(client, H224Handler::DEFAULT_CLOCK_RATE, payloadType,
                                       data.data(), int(data.size()), packet));
    buffer.resize(size_t(packet.getLength()));
    return buffer;
}

Bytes payloadOf(const Bytes& packet) {
    return Bytes(packet.begin() + H224Handler::RTP_HEADER_SIZE, packet.end());
}

// ---------------------------------------------------------------------------
// Sending

TEST(H224Send, PlainFrameInAnRtpPacket) {
    ManualClock clock(123456);
    UniRef<H224Handler> handler =
        UniRef<H224Handler>::adopt(new H224Handler(false, nullptr, &clock));
    const Bytes first = sendPacket(*handler, kH281, kPanRight, 97);
    const Bytes expected = {0x80, 97,   0x00, 0x00,  // V=2, PT 97, sequence 0
                            0x00, 0x0F, 0x12, 0x00,  // 123456 ms x 8000 / 1000 = 987648
                            0x00, 0x00, 0x00, 0x00,  // SSRC left to the session
                            0x00, 0x71, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0xC0, 0x01, 0xC0, 0x09};
    EXPECT_EQ(first, expected);
    clock.advance(200);
    const Bytes second = sendPacket(*handler, kH281, kPanRight);
    PacketRtp parsed(const_cast<uint8_t*>(second.data()), int(second.size()));
    ASSERT_GT(parsed.parse(), 0);
    EXPECT_EQ(parsed.getSequenceNumber(), 1);
    EXPECT_EQ(parsed.getTimestamp(), 987648u + 1600u);
    EXPECT_EQ(parsed.getPayloadType(), 96);
}

TEST(H224Send, RefusesFramesOver260BytesAndPacketsThatDoNotFit) {
    UniRef<H224Handler> handler = UniRef<H224Handler>::adopt(new H224Handler(false, nullptr));
    Bytes buffer(H224Handler::SEND_PACKET_CAPACITY);
    PacketRtp packet(buffer.data(), int(buffer.size()));
    const Bytes fits(249, 0x55);  // 1 + 249 + 10 = 260
    const Bytes tooLong(250, 0x55);
    EXPECT_TRUE(handler->sendClientData(kH281, 8000, 96, fits.data(), 249, packet));
    EXPECT_FALSE(handler->sendClientData(kH281, 8000, 96, tooLong.data(), 250, packet));

    LogCapture log("H224", UniLogger::LEVEL_ERROR);
    Bytes small(20);
    PacketRtp tiny(small.data(), int(small.size()));
    EXPECT_FALSE(handler->sendClientData(kH281, 8000, 96, kPanRight.data(), 3, tiny));
    EXPECT_EQ(log.count("Unexpected RTP packet size."), 1);
}

// The frames we build, taken apart by the test's own decoder: three flags on
// each side, a 0 after every five 1s, zero fill to the byte, and an FCS whose
// CRC-16/X.25 residue is 0xF0B8.
TEST(H224Send, HdlcFramingCheckedByAnIndependentDecoder) {
    ASSERT_EQ(uint16_t(~x25Register({'1', '2', '3', '4', '5', '6', '7', '8', '9'})), 0x906E);
    const Bytes messages[] = {
        kPanRight,
        Bytes(60, 0xFF),                       // long runs of 1s: stuffing everywhere
        Bytes(249, 0xFF),                      // the longest frame, stuffed the most
        {0x7E, 0x7E, 0x3F, 0x1F, 0xFC, 0xF8},  // flag values and near-runs inside data
        {},
    };
    UniRef<H224Handler> handler = UniRef<H224Handler>::adopt(new H224Handler(true, nullptr));
    for (const Bytes& data : messages) {
        SCOPED_TRACE(data.size());
        const Bytes payload = payloadOf(sendPacket(*handler, kH281, data));
        const HdlcDecoded decoded = decodeHdlc(payload);
        EXPECT_EQ(decoded.leadingFlags, 3);
        EXPECT_EQ(decoded.trailingFlags, 3);
        EXPECT_LT(decoded.fill.size(), 8u);
        EXPECT_EQ(decoded.fill.find('1'), std::string::npos);
        EXPECT_EQ(decoded.stuffedFrame.find("111111"), std::string::npos);
        ASSERT_TRUE(decoded.wholeBytes);
        // Frame = address, control, terminal addresses, client, segment octet, data, FCS.
        Bytes frame = plainFrame(0xC0, data);
        ASSERT_EQ(decoded.frame.size(), frame.size() + 2);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), decoded.frame.begin()));
        EXPECT_EQ(x25Register(decoded.frame), 0xF0B8);
        // The FCS is the complemented CRC, low byte first.
        const uint16_t fcs = uint16_t(~x25Register(frame));
        EXPECT_EQ(decoded.frame[frame.size()], fcs & 0xFF);
        EXPECT_EQ(decoded.frame[frame.size() + 1], fcs >> 8);
    }
}

TEST(H224Send, StuffingInsertsAZeroAfterEveryFiveOnes) {
    // One 0xFF data byte: the bits of address..client are known, so the exact
    // stuffed line bits of the frame's data part can be checked.
    const uint8_t frame[] = {0xFF, 0x01};
    uint8_t out[64];
    const int length = H224Handler::hdlcEncode(frame, 2, out, int(sizeof(out)));
    ASSERT_GT(length, 0);
    const HdlcDecoded decoded = decodeHdlc(Bytes(out, out + length));
    // 0xFF LSB first = 11111 0 111, 0x01 = 1 0000000, then the FCS.
    EXPECT_EQ(decoded.stuffedFrame.substr(0, 17), "11111011110000000");
    EXPECT_EQ(H224Handler::hdlcEncode(frame, 2, out, 10), -1);  // does not fit
}

// ---------------------------------------------------------------------------
// Receiving: framing

TEST(H224Receive, HdlcFramesRoundTripAcrossPayloadsAndSplits) {
    RecordingH224Listener listener;
    UniRef<H224Handler> sender = UniRef<H224Handler>::adopt(new H224Handler(true, nullptr));
    UniRef<H224Handler> receiver = UniRef<H224Handler>::adopt(new H224Handler(true, &listener));
    // Consecutive payloads, each complete: every one is taken at once.
    for (int i = 0; i < 5; ++i) {
        const Bytes payload = payloadOf(sendPacket(*sender, kH281, kPanRight));
        EXPECT_TRUE(receiver->onRtpPayload(payload.data(), int(payload.size()))) << i;
        EXPECT_EQ(listener.messages.size(), size_t(i + 1));
    }
    // One payload fed in 3-byte pieces: the frame is taken when its end arrives.
    const Bytes payload = payloadOf(sendPacket(*sender, kH281, {H281Message::STOP_ACTION, 0x30}));
    bool accepted = false;
    for (size_t at = 0; at < payload.size(); at += 3) {
        const int piece = int(std::min<size_t>(3, payload.size() - at));
        accepted |= receiver->onRtpPayload(payload.data() + at, piece);
    }
    EXPECT_TRUE(accepted);
    ASSERT_EQ(listener.messages.size(), 6u);
    EXPECT_EQ(listener.messages.back(), "STOP_ACTION TILT");
    // Two frames in one payload are both taken.
    Bytes two = payloadOf(sendPacket(*sender, kH281, kPanRight));
    const Bytes more = payloadOf(sendPacket(*sender, kH281, {H281Message::ACTIVATE_PRESET, 0x20}));
    two.insert(two.end(), more.begin(), more.end());
    EXPECT_TRUE(receiver->onRtpPayload(two.data(), int(two.size())));
    ASSERT_EQ(listener.messages.size(), 8u);
    EXPECT_EQ(listener.messages.back(), "ACTIVATE_PRESET preset=2");
    EXPECT_EQ(receiver->getFcsErrorCount(), 0);
}

// Any single corrupted bit: the frame is never acted on; FCS failures are
// counted, the handler stays usable.
TEST(H224Receive, ACorruptedBitDropsTheFrame) {
    UniRef<H224Handler> sender = UniRef<H224Handler>::adopt(new H224Handler(true, nullptr));
    const Bytes good = payloadOf(sendPacket(*sender, kH281, kPanRight));
    const size_t firstBit = 3 * 8;  // after the leading flags
    const size_t lastBit = good.size() * 8 - 3 * 8 - 8;
    int fcsDrops = 0;
    for (size_t bit = firstBit; bit < lastBit; ++bit) {
        SCOPED_TRACE(bit);
        RecordingH224Listener listener;
        UniRef<H224Handler> receiver = UniRef<H224Handler>::adopt(new H224Handler(true, &listener));
        LogCapture log("H224", UniLogger::LEVEL_OFF);
        Bytes bad = good;
        bad[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        EXPECT_FALSE(receiver->onRtpPayload(bad.data(), int(bad.size())));
        EXPECT_TRUE(listener.messages.empty());
        fcsDrops += receiver->getFcsErrorCount();
        // The next intact frame is taken.
        EXPECT_TRUE(receiver->onRtpPayload(good.data(), int(good.size())));
        EXPECT_EQ(listener.messages.size(), 1u);
    }
    // Most flips leave the framing intact and are caught by the FCS alone.
    EXPECT_GT(fcsDrops, int(lastBit - firstBit) / 2);
}

TEST(H224Receive, HandStuffedFramesAreReadAndABadFcsIsCounted) {
    RecordingH224Listener listener;
    UniRef<H224Handler> receiver = UniRef<H224Handler>::adopt(new H224Handler(true, &listener));
    const Bytes frame = plainFrame(0xC0, kPanRight);
    const uint16_t fcs = uint16_t(~x25Register(frame));
    Bytes good = frame;
    good.push_back(uint8_t(fcs & 0xFF));
    good.push_back(uint8_t(fcs >> 8));
    const Bytes intact = stuffByHand(good);
    EXPECT_TRUE(receiver->onRtpPayload(intact.data(), int(intact.size())));
    EXPECT_EQ(listener.messages, std::vector<std::string>{"START_ACTION PAN=RIGHT tout=450ms"});

    LogCapture log("H224", UniLogger::LEVEL_WARN);
    Bytes bad = good;
    bad[bad.size() - 2] ^= 0x01;
    const Bytes damaged = stuffByHand(bad);
    EXPECT_FALSE(receiver->onRtpPayload(damaged.data(), int(damaged.size())));
    EXPECT_EQ(receiver->getFcsErrorCount(), 1);
    EXPECT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(log.count("Incoming H.224 segment fails FCS check.", UniLogger::LEVEL_WARN), 1);
}

TEST(H224Receive, HdlcShortFramesAreInvalidSize) {
    RecordingH224Listener listener;
    UniRef<H224Handler> receiver = UniRef<H224Handler>::adopt(new H224Handler(true, &listener));
    LogCapture log("H224", UniLogger::LEVEL_ERROR);
    const uint8_t frame[] = {0x00, 0x71, 0x03, 0x00, 0x00, 0x00};  // + FCS = 8 bytes
    uint8_t out[64];
    const int length = H224Handler::hdlcEncode(frame, int(sizeof(frame)), out, 64);
    EXPECT_FALSE(receiver->onRtpPayload(out, length));
    EXPECT_EQ(log.count("Discarding incoming H.224 segment. Invalid size 8."), 1);
    // Nine bytes pass the size test but are no frame: no client ID and segment octet.
    const uint8_t nine[] = {0x00, 0x71, 0x03, 0x00, 0x00, 0x00, 0x00};
    const int nineLength = H224Handler::hdlcEncode(nine, int(sizeof(nine)), out, 64);
    EXPECT_FALSE(receiver->onRtpPayload(out, nineLength));
    EXPECT_EQ(log.count("Discarding incoming H.224 segment as invalid."), 1);
    EXPECT_TRUE(listener.messages.empty());
}

TEST(H224Receive, PlainFramesAcceptedAndRefused) {
    struct Case {
        const char* name;
        Bytes payload;
        bool accepted;
    };
    Bytes big(2048, 0);
    big[1] = 0x71;
    big[2] = 0x03;
    big[7] = 0x02;  // T.140: accepted, not served
    big[8] = 0xC0;
    Bytes tooBig = big;
    tooBig.push_back(0);
    const Case cases[] = {
        {"start action", plainFrame(0xC0, kPanRight), true},
        {"low priority DLCI 6", plainFrame(0xC0, kPanRight, {0x01}, 0x61), true},
        {"FECN/BECN/DE set", plainFrame(0xC0, kPanRight, {0x01}, 0x7D), true},
        {"2048 bytes", big, true},
        {"2049 bytes", tooBig, false},
        {"empty", {}, false},
        {"first address byte", {0x01, 0x71, 0x03, 0, 0, 0, 0, 0x01, 0xC0}, false},
        {"DLCI 5", plainFrame(0xC0, kPanRight, {0x01}, 0x51), false},
        {"control", {0x00, 0x71, 0x13, 0, 0, 0, 0, 0x01, 0xC0}, false},
        {"no segment octet", {0x00, 0x71, 0x03, 0, 0, 0, 0, 0x01}, false},
        {"cut extended ID", {0x00, 0x71, 0x03, 0, 0, 0, 0, 0x7E}, false},
        {"header only", {0x00, 0x71, 0x03}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniRef<H224Handler> handler = UniRef<H224Handler>::adopt(new H224Handler(false, nullptr));
        LogCapture log("H224", UniLogger::LEVEL_OFF);
        EXPECT_EQ(handler->onRtpPayload(c.payload.data(), int(c.payload.size())), c.accepted);
    }
    LogCapture log("H224", UniLogger::LEVEL_ERROR);
    UniRef<H224Handler> handler = UniRef<H224Handler>::adopt(new H224Handler(false, nullptr));
    handler->onRtpPayload(tooBig.data(), int(tooBig.size()));
    EXPECT_EQ(log.count("Discarding incoming frame (2049 bytes). Too big."), 1);
}

TEST(H224Segment, PrintedForms) {
    struct Case {
        Bytes frame;
        const char* printed;
    };
    const Case cases[] = {
        {plainFrame(0xC0, kPanRight),
         "SEGN=0_BEG_END PRI=HI DTA=0x0000 STA=0x0000 CID=0x01 CDataSize=3"},
        {plainFrame(0x45, {1, 2}, {0x81}, 0x61),
         "SEGN=5_BEG PRI=LO DTA=0x0000 STA=0x0000 CID=0x81 CDataSize=2"},
        {plainFrame(0x8F, {}, {0x7E, 0x12}),
         "SEGN=15_END PRI=HI DTA=0x0000 STA=0x0000 CID=0x7E12 "
         "CDataSize=0"},
        {{0x00, 0x71, 0x03, 0x12, 0x34, 0xAB, 0xCD, 0x7F, 0xB5, 0x00, 0x00, 0x01, 0x05, 0x03, 9},
         "SEGN=3_CON PRI=HI DTA=0x1234 STA=0xABCD CID=0x7FB500000105 CDataSize=1"},
        {{0x01, 0x71, 0x03, 0, 0, 0, 0, 0x01, 0xC0}, "[INVALID]"},
    };
    for (const Case& c : cases) {
        H224Segment segment;
        segment.assign(c.frame.data(), int(c.frame.size()), int(c.frame.size()) + 2);
        EXPECT_EQ(std::string(segment.toString().c_str()), c.printed);
    }
}

TEST(H224ClientID, PrintedForms) {
    struct Case {
        Bytes bytes;
        const char* printed;
        int length;
    };
    const Case cases[] = {
        {{0x00}, "STD_00=CME", 1},
        {{0x81}, "STD_01=H281 (XC)", 1},
        {{0x02}, "STD_02=T140", 1},
        {{0x05}, "STD_05", 1},
        {{0x7E, 0x12}, "EXT_12", 2},
        {{0xFE, 0x80}, "EXT_80 (XC)", 2},
        {{0x7F, 0xB5, 0x00, 0x00, 0x01, 0x05}, "NST_B500_0001_05", 6},
    };
    for (const Case& c : cases) {
        H224ClientID id;
        EXPECT_EQ(id.parse(c.bytes.data(), int(c.bytes.size())), c.length) << c.printed;
        EXPECT_EQ(std::string(id.toString().c_str()), c.printed);
        EXPECT_EQ(id.parse(c.bytes.data(), int(c.bytes.size()) - 1), 0);  // cut short
    }
    EXPECT_EQ(std::string(H224ClientID::standard(1).toString(false).c_str()), "STD_01");
}

// ---------------------------------------------------------------------------
// Reassembly

TEST(H224Reassembly, SegmentSequences) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, Bytes>> segments;  // segment octet, client data
        std::vector<std::string> delivered;
    };
    const std::string pan = "START_ACTION PAN=RIGHT tout=450ms";
    const Case cases[] = {
        {"three segments", {{0x40, {1}}, {0x01, {0xC0}}, {0x82, {9}}}, {pan}},
        {"gap drops the message", {{0x40, {1}}, {0x82, {0xC0, 9}}}, {}},
        {"begin and end at once", {{0xC0, kPanRight}}, {pan}},
        {"no begin", {{0x01, {1}}, {0x82, {0xC0, 9}}}, {}},
        {"a new begin restarts", {{0x40, {3}}, {0x41, {1}}, {0x02, {0xC0}}, {0x83, {9}}}, {pan}},
        {"numbers wrap after 15", {{0x4E, {1}}, {0x0F, {0xC0}}, {0x80, {9}}}, {pan}},
        {"gap then a fresh message", {{0x40, {1}}, {0x05, {0xC0}}, {0xC0, kPanRight}}, {pan}},
        {"empty segments count", {{0x40, {}}, {0x01, {1, 0xC0}}, {0x82, {9}}}, {pan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingH224Listener listener;
        UniRef<H224Handler> handler = UniRef<H224Handler>::adopt(new H224Handler(false, &listener));
        for (const auto& [octet, data] : c.segments) {
            const Bytes frame = plainFrame(octet, data);
            EXPECT_TRUE(handler->onRtpPayload(frame.data(), int(frame.size())));
        }
        EXPECT_EQ(listener.messages, c.delivered);
    }
}

// A message longer than the 1024-byte buffer is refused and forgotten; the
// next message is taken as usual. (Under AddressSanitizer an overrun of the
// buffer would stop the test.)
TEST(H224Reassembly, OversizedMessageIsRefusedWithoutOverflow) {
    RecordingH224Listener listener;
    UniRef<H224Handler> handler = UniRef<H224Handler>::adopt(new H224Handler(false, &listener));
    LogCapture log("H224", UniLogger::LEVEL_ERROR);
    Bytes chunk(300, 0xAA);
    chunk[0] = H281Message::START_ACTION;
    const uint8_t octets[] = {0x40, 0x01, 0x02, 0x03, 0x04, 0x85};
    for (uint8_t octet : octets) {
        const Bytes frame = plainFrame(octet, chunk);
        handler->onRtpPayload(frame.data(), int(frame.size()));
    }
    EXPECT_TRUE(listener.messages.empty());
    EXPECT_EQ(handler->getOversizedMessageCount(), 1);
    EXPECT_EQ(log.count("Discarding incoming H.224 message: 1200 bytes exceed the 1024-byte "
                        "reassembly buffer."),
              1);

    // Exactly 1024 bytes fit.
    Bytes quarter(256, 0x00);
    for (uint8_t octet : {uint8_t(0x40), uint8_t(0x01), uint8_t(0x02), uint8_t(0x83)}) {
        Bytes data = quarter;
        if (octet == 0x40) {
            data[0] = H281Message::START_ACTION;
            data[1] = 0xC0;
            data[2] = 9;
        }
        const Bytes frame = plainFrame(octet, data);
        EXPECT_TRUE(handler->onRtpPayload(frame.data(), int(frame.size())));
    }
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0], "START_ACTION PAN=RIGHT tout=450ms");
}

TEST(H224Reassembly, OtherClientsAreNotServed) {
    RecordingH224Listener listener;
    UniRef<H224Handler> handler = UniRef<H224Handler>::adopt(new H224Handler(false, &listener));
    LogCapture log("H224", UniLogger::LEVEL_DEBUG);
    const Bytes frames[] = {
        plainFrame(0xC0, kPanRight, {0x02}),                 // T.140
        plainFrame(0xC0, kPanRight, {0x7E, 0x01}),           // extended
        plainFrame(0xC0, kPanRight, {0x7F, 1, 2, 3, 4, 1}),  // non-standard
        plainFrame(0xC0, kPanRight, {0x81}),                 // H.281 with XC flag: served
    };
    for (const Bytes& frame : frames)
        EXPECT_TRUE(handler->onRtpPayload(frame.data(), int(frame.size())));
    EXPECT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(log.count("H.224 segment has non-standard Client ID (126)."), 1);
    EXPECT_EQ(log.count("H.224 segment has non-standard Client ID (127)."), 1);
}

// ---------------------------------------------------------------------------
// Client Management Entity

TEST(H224Cme, OwnMessages) {
    EXPECT_EQ(H224Cme::ownClientListMessage(), Bytes({0x01, 0x00, 0x02, 0x81, 0x02}));
    EXPECT_EQ(H224Cme::ownExtraCapabilitiesMessage(), Bytes({0x02, 0x00, 0x81, 0x01, 0x07, 0xF0}));
    EXPECT_EQ(H224Cme::clientListCommand(), Bytes({0x01, 0xFF}));
}

TEST(H224Cme, MessagesAndCommands) {
    Bytes twenty = {0x01, 0x00, 20};
    for (int i = 0; i < 20; ++i) twenty.push_back(uint8_t(0x03 + i));
    struct Case {
        const char* name;
        Bytes data;
        bool result;
        const char* logged;  // a line the handler writes; "" for none checked
        int clientList;      // count reported, -1 for none
        int commands;
    };
    const Case cases[] = {
        {"client list",
         {0x01, 0x00, 0x02, 0x81, 0x02},
         true,
         "IN CME_MSG = [Client List: 2 clients]",
         2,
         0},
        {"twenty clients", twenty, true, "IN CME_MSG = [Client List: 16 clients]", 16, 0},
        {"list shorter than announced",
         {0x01, 0x00, 0x03, 0x01, 0x7E},
         true,
         "IN           Client[0]: STD_01=H281",
         1,
         0},
        {"one byte", {0x01}, false, "", -1, 0},
        {"list without count", {0x01, 0x00}, false, "", -1, 0},
        {"list command", {0x01, 0xFF}, true, "IN CME_CMD = [Client List]", -1, 1},
        {"extra capabilities",
         {0x02, 0x00, 0x81, 0x01, 0x07, 0xF0},
         true,
         "IN CME_MSG = [Extra Capabilities]",
         -1,
         0},
        {"extra capabilities cut",
         {0x02, 0x00, 0x81},
         true,
         "IN CME_MSG [Extra Capabilities] illegal size",
         -1,
         0},
        {"extra capabilities empty",
         {0x02, 0x00},
         true,
         "IN CME_MSG [Extra Capabilities] illegal size",
         -1,
         0},
        {"extra capabilities command",
         {0x02, 0xFF},
         true,
         "IN CME_CMD = [Extra Capabilities]",
         -1,
         0},
        {"null message", {0x00, 0x00}, true, "IN CME_MSG = [Null]", -1, 0},
        {"null command", {0x00, 0xFF}, true, "IN CME_CMD = [Null]", -1, 0},
        {"unknown message", {0x07, 0x00}, true, "IN CME_MSG = [UNRECOGNIZED MESSAGE 07]", -1, 0},
        {"unknown command", {0x07, 0xFF}, true, "IN CME_CMD = [UNRECOGNIZED COMMAND 07]", -1, 0},
        {"unknown response code",
         {0x01, 0x05},
         false,
         "IN CME_MSG = [UNRECOGNIZED CME RESPONSE CODE 05]",
         -1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingH224Listener listener;
        UniRef<CmeProbe> probe = UniRef<CmeProbe>::adopt(new CmeProbe(&listener));
        LogCapture log({"H224", "H281"}, UniLogger::LEVEL_DEBUG);
        EXPECT_EQ(probe->onCmeMessage(c.data.data(), int(c.data.size())), c.result);
        if (*c.logged != '\0') {
            EXPECT_EQ(log.count(c.logged), 1) << log.text();
        }
        EXPECT_EQ(listener.clientLists,
                  c.clientList < 0 ? std::vector<int>{} : std::vector<int>{c.clientList});
        EXPECT_EQ(probe->getRemoteClientCount(), c.clientList < 0 ? 0 : c.clientList);
        EXPECT_EQ(listener.commands, c.commands);
    }
}

// Two handlers ask each other for their client lists and announce their
// capabilities, as the medium handlers do at the start of a call.
TEST(H224Cme, CapabilityExchangeBetweenTwoHandlers) {
    RecordingH224Listener listenerA;
    RecordingH224Listener listenerB;
    UniRef<H224Handler> a = UniRef<H224Handler>::adopt(new H224Handler(false, &listenerA));
    UniRef<H224Handler> b = UniRef<H224Handler>::adopt(new H224Handler(false, &listenerB));
    const auto carry = [](H224Handler& from, H224Handler& to, const Bytes& cme) {
        const Bytes payload = payloadOf(sendPacket(from, kCme, cme));
        return to.onRtpPayload(payload.data(), int(payload.size()));
    };
    LogCapture log({"H224", "H281"}, UniLogger::LEVEL_INFO);
    EXPECT_TRUE(carry(*a, *b, H224Cme::clientListCommand()));
    ASSERT_EQ(listenerB.commands, 1);
    EXPECT_TRUE(carry(*b, *a, H224Cme::ownClientListMessage()));  // B answers
    EXPECT_TRUE(carry(*b, *a, H224Cme::ownExtraCapabilitiesMessage()));
    EXPECT_EQ(listenerA.clientLists, std::vector<int>{2});
    ASSERT_EQ(a->getRemoteClientCount(), 2);
    EXPECT_EQ(std::string(a->getRemoteClient(0).toString().c_str()), "STD_01=H281 (XC)");
    EXPECT_EQ(std::string(a->getRemoteClient(1).toString().c_str()), "STD_02=T140");
    EXPECT_EQ(log.count("IN EXCAPS: numpres=1 B=0 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1] }"),
              1);
}

// ---------------------------------------------------------------------------
// Two handlers joined by a loopback RTP pair (UDP on 127.0.0.1).

class UdpEnd {
public:
    UdpEnd() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        socklen_t length = sizeof(address);
        if (bound_) getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpEnd() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return bound_; }
    int port() const { return port_; }
    bool sendTo(const UdpEnd& peer, const Bytes& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(peer.port_));
        return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof(to)) == ssize_t(datagram.size());
    }
    // One datagram, waiting up to 5 s; empty on time-out.
    Bytes receive() const {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0) return {};
        Bytes datagram(65536);
        const ssize_t got = recv(fd_, datagram.data(), datagram.size(), 0);
        datagram.resize(got > 0 ? size_t(got) : 0);
        return datagram;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
};

// What a medium handler does with a received datagram: decode the RTP header
// once and hand the payload over.
bool deliverDatagram(H224Handler& handler, Bytes datagram) {
    PacketRtp packet(datagram.data(), int(datagram.size()));
    if (packet.parse() < 0 || !packet.isValid()) return false;
    return handler.onRtpPayload(packet.getPayload(), packet.getPayloadLength());
}

TEST(H224Loopback, CameraCommandsBothWaysOverUdp) {
    for (bool hdlc : {false, true}) {
        SCOPED_TRACE(hdlc ? "HDLC" : "plain");
        UdpEnd endA;
        UdpEnd endB;
        ASSERT_TRUE(endA.ok() && endB.ok());
        RecordingH224Listener listenerA;
        RecordingH224Listener listenerB;
        UniRef<H224Handler> a = UniRef<H224Handler>::adopt(new H224Handler(hdlc, &listenerA));
        UniRef<H224Handler> b = UniRef<H224Handler>::adopt(new H224Handler(hdlc, &listenerB));

        // A's user holds "pan right": start, continue, stop.
        const H281Message_START_ACTION start(H281MessageForAction::ACTION_PAN_RIGHT,
                                             H281Message_START_ACTION::DEFAULT_TIMEOUT);
        const H281Message_CONTINUE_ACTION keepOn(H281MessageForAction::ACTION_PAN_RIGHT);
        const H281Message_STOP_ACTION stop(H281MessageForAction::ACTION_PAN_RIGHT);
        for (const H281Message* m :
             {static_cast<const H281Message*>(&start), static_cast<const H281Message*>(&keepOn),
              static_cast<const H281Message*>(&stop)}) {
            const Bytes data(m->getBytes(), m->getBytes() + m->getLength());
            ASSERT_TRUE(endA.sendTo(endB, sendPacket(*a, kH281, data)));
            EXPECT_TRUE(deliverDatagram(*b, endB.receive()));
        }
        EXPECT_EQ(listenerB.messages,
                  (std::vector<std::string>{"START_ACTION PAN=RIGHT tout=450ms",
                                            "CONTINUE_ACTION PAN=RIGHT", "STOP_ACTION PAN"}));

        // B's user zooms A's camera in.
        const H281Message_START_ACTION zoom(H281MessageForAction::ACTION_ZOOM_IN, 9);
        ASSERT_TRUE(
            endB.sendTo(endA, sendPacket(*b, kH281, Bytes(zoom.getBytes(), zoom.getBytes() + 3))));
        EXPECT_TRUE(deliverDatagram(*a, endA.receive()));
        EXPECT_EQ(listenerA.messages, std::vector<std::string>{"START_ACTION ZOOM=IN tout=450ms"});
    }
}

// ---------------------------------------------------------------------------
// tshark

// A classic pcap file of raw IPv4 (link type 101) UDP datagrams on 127.0.0.1.
class RawIpPcap {
public:
    explicit RawIpPcap(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        const uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 101};
        if (file_) std::fwrite(header, sizeof(header), 1, file_);
    }
    ~RawIpPcap() { close(); }
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    bool addUdp(uint16_t srcPort, uint16_t dstPort, const Bytes& payload) {
        if (!file_) return false;
        Bytes ip = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        const size_t total = 20 + 8 + payload.size();
        ip[2] = uint8_t(total >> 8);
        ip[3] = uint8_t(total);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = uint8_t(~sum >> 8);
        ip[11] = uint8_t(~sum);
        const size_t udpLength = 8 + payload.size();
        const Bytes udp = {uint8_t(srcPort >> 8),
                           uint8_t(srcPort),
                           uint8_t(dstPort >> 8),
                           uint8_t(dstPort),
                           uint8_t(udpLength >> 8),
                           uint8_t(udpLength),
                           0,
                           0};
        const uint32_t record[] = {1700000000, ++count_ * 1000, uint32_t(total), uint32_t(total)};
        std::fwrite(record, sizeof(record), 1, file_);
        std::fwrite(ip.data(), ip.size(), 1, file_);
        std::fwrite(udp.data(), udp.size(), 1, file_);
        std::fwrite(payload.data(), payload.size(), 1, file_);
        return true;
    }

private:
    FILE* file_;
    uint32_t count_ = 0;
};

std::string runTshark(const std::string& arguments) {
    const std::string command = "tshark " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

bool tsharkKnows(const std::string& protocol) {
    std::istringstream list(runTshark("-G protocols"));
    for (std::string line; std::getline(list, line);) {
        if (line.size() > protocol.size() &&
            line.compare(line.size() - protocol.size() - 1, std::string::npos, "\t" + protocol) ==
                0) {
            return true;
        }
    }
    return false;
}

class H224Tshark : public ::testing::Test {
protected:
    static constexpr uint16_t kPort = 5070;

    void SetUp() override {
        if (system("command -v tshark >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tshark is not installed";
        char pattern[] = "/tmp/h224_tshark_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
        ManualClock clock(1000);
        UniRef<H224Handler> handler =
            UniRef<H224Handler>::adopt(new H224Handler(false, nullptr, &clock));
        packet_ = sendPacket(*handler, kH281, kPanRight);
        RawIpPcap pcap(path_);
        ASSERT_TRUE(pcap.addUdp(kPort + 2, kPort, packet_));
    }
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    std::string fields(const std::string& extra, const std::vector<std::string>& names) {
        std::string args = "-r " + path_ + " -d udp.port==" + std::to_string(kPort) + ",rtp " +
                           extra + " -T fields -E separator='|' -e _ws.malformed";
        for (const std::string& name : names) args += " -e " + name;
        return runTshark(args);
    }

    std::string path_;
    Bytes packet_;
};

TEST_F(H224Tshark, RtpHeaderAndPayloadAsWeWroteThem) {
    std::string hex;
    for (size_t i = H224Handler::RTP_HEADER_SIZE; i < packet_.size(); ++i) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", packet_[i]);
        hex += two;
    }
    const std::string line =
        fields("", {"rtp.version", "rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.payload"});
    EXPECT_EQ(line, "|2|96|0|8000|" + hex + "\n");
}

TEST_F(H224Tshark, DissectedAsH281StartActionPanRight) {
    if (!tsharkKnows("h224")) {
        GTEST_SKIP() << "this tshark has no H.224 dissector (Debian 12 ships Wireshark 4.0; the "
                        "H.224 dissector came with a later release)";
    }
    const std::vector<std::string> names = {
        "h224.q922_ctl",   "h224.dta",     "h224.sta",       "h224.standard_client_id",
        "h224.flag.es",    "h224.flag.bs", "h224.flags_seg", "h224.fecc_message_code",
        "h224.pan_action", "h224.pan_dir", "h224.timeout"};
    const std::vector<long> expected = {0x03, 0, 0, 0x01, 1, 1, 0, 0x01, 1, 1, 9};
    std::string line = fields("-d rtp.pt==96,h224", names);
    ASSERT_FALSE(line.empty());
    if (line.back() == '\n') line.pop_back();
    std::vector<std::string> values;
    std::istringstream split(line);
    for (std::string value; std::getline(split, value, '|');) values.push_back(value);
    ASSERT_EQ(values.size(), names.size() + 1) << line;
    EXPECT_EQ(values[0], "") << "malformed: " << line;
    for (size_t i = 0; i < names.size(); ++i) {
        // Booleans print as True/False or 1/0, numbers in decimal or hex.
        const std::string& v = values[i + 1];
        const long number = v == "True" ? 1 : v == "False" ? 0 : std::strtol(v.c_str(), nullptr, 0);
        EXPECT_EQ(number, expected[i]) << names[i] << " = " << v;
    }
}

}  // namespace
