#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/H224ClientID.h"
#include "callcontrol/mediacontrol/H224Handler.h"
#include "callcontrol/mediacontrol/H224Segment.h"
#include "callcontrol/mediacontrol/H281Message.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerH224.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtp.h"
#include "support/HandlerFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::FarEnd;
using handler_fakes::MediumRig;
using handler_fakes::setOf;
using Bytes = std::vector<uint8_t>;

// What the H.224 data medium announces and asks, byte for byte.
const Bytes kClientList = {0x01, 0x00, 0x02, 0x81, 0x02};
const Bytes kExtraCapabilities = {0x02, 0x00, 0x81, 0x01, 0x07, 0xF0};
const Bytes kClientListRequest = {0x01, 0xFF};

constexpr uint32_t kNowMs = 100000;

// The call's H.224 layer, counting the payloads it is given.
class CountingH224Handler : public H224Handler {
public:
    explicit CountingH224Handler(MillisecondClock* clock) : H224Handler(false, nullptr, clock) {}
    bool onRtpPayload(const uint8_t* payload, int length) override {
        ++payloads;
        return H224Handler::onRtpPayload(payload, length);
    }
    std::atomic<int> payloads{0};
};

// One H.224 packet as the far end received it.
struct Received {
    int payloadType = -1;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    int client = -1;
    Bytes data;
};

Received parse(Bytes datagram) {
    Received received;
    PacketRtp packet(datagram.data(), static_cast<int>(datagram.size()));
    if (packet.decode() < 0) return received;
    received.payloadType = packet.getPayloadType();
    received.sequence = packet.getSequenceNumber();
    received.timestamp = packet.getTimestamp();
    H224Segment segment;
    const int length = packet.getPayloadLength();
    segment.assign(packet.getPayload(), length, length + H224Segment::FCS_LENGTH);
    if (!segment.isAccepted() || !segment.isBegin() || !segment.isEnd()) return received;
    received.client = segment.getClientID().getStandardClient();
    received.data.assign(segment.getClientData(),
                         segment.getClientData() + segment.getClientDataLength());
    return received;
}

// An H.224 data medium on loopback, a far end that receives what it sends,
// and its handler over a counting H.224 layer on a clock at 100000 ms.
struct H224Rig {
    H224Rig()
        : endpoint(UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint())),
          rig(TlcMedium::H224, endpoint.get()),
          h224(UniRef<CountingH224Handler>::adopt(new CountingH224Handler(&clock))) {
        if (rig.medium->getSession()) far.takeFrom(*rig.medium);
        handler = UniRef<MediumHandlerH224>::adopt(
            new MediumHandlerH224(h224.get(), rig.medium.get(), &rig.owner));
        handler->attach();
    }
    bool ready() const { return rig.medium->getSession() && far.port() > 0; }
    // The packets expected, and any that came beyond them.
    std::vector<Received> receive(size_t expected) {
        std::vector<Received> all;
        while (all.size() < expected) {
            Bytes datagram = far.receive();
            if (datagram.empty()) break;
            all.push_back(parse(datagram));
        }
        for (Bytes extra = far.receive(100); !extra.empty(); extra = far.receive(100)) {
            all.push_back(parse(extra));
        }
        return all;
    }

    ManualClock clock{kNowMs};
    UniRef<RtpEndpointDSocket> endpoint;
    FarEnd far;
    MediumRig rig;
    UniRef<CountingH224Handler> h224;
    UniRef<MediumHandlerH224> handler;
};

TEST(MediumHandlerH224, DirectionsAnnounceOurClientsAndAskForTheFarEnds) {
    const struct {
        const char* name;
        int direction;
        std::vector<Bytes> messages;
        int refusals;
    } rows[] = {
        {"RX and TX",
         TlcMedium::DIR_RXTX,
         {kClientList, kExtraCapabilities, kClientListRequest},
         0},
        {"TX", TlcMedium::DIR_TX, {kClientList, kExtraCapabilities}, 0},
        // The request needs TX to go out.
        {"RX", TlcMedium::DIR_RX, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(MediumHandlerH224::kLoggerName, UniLogger::LEVEL_INFO);
        H224Rig h224;
        ASSERT_TRUE(h224.ready());
        h224.rig.medium->setDirection(row.direction);
        const std::vector<Received> received = h224.receive(row.messages.size());
        ASSERT_EQ(row.messages.size(), received.size());
        for (size_t i = 0; i < received.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(H224Handler::DEFAULT_PAYLOAD_TYPE, received[i].payloadType);
            EXPECT_EQ(kNowMs * 8, received[i].timestamp);  // 8000 Hz
            EXPECT_EQ(uint16_t(received[0].sequence + i), received[i].sequence);
            EXPECT_EQ(H224ClientID::CLIENT_CME, received[i].client);
            EXPECT_EQ(row.messages[i], received[i].data);
        }
        EXPECT_EQ(row.refusals,
                  log.count("Line[2] MediumHandler_H224: Cannot send H.224 data, TX direction "
                            "forbidden."));
        EXPECT_EQ((row.direction & TlcMedium::DIR_TX) ? 1 : 0,
                  log.count("[H224] Sending H.224 Client List on channel dir changed (" +
                            std::string(TlcMedium::directionName(row.direction)) + ")."));
        EXPECT_EQ((row.direction & TlcMedium::DIR_RX) ? 1 : 0,
                  log.count("[H224] Requesting H.224 Client List on channel dir changed (" +
                            std::string(TlcMedium::directionName(row.direction)) + ")."));
    }
}

TEST(MediumHandlerH224, PacketsTakeTheOutputCapabilitysPayloadTypeAndClockRate) {
    const struct {
        const char* name;
        bool withCapability;
        int payloadType;
        int clockRate;
        int sentType;
        uint32_t sentTimestamp;
    } rows[] = {
        {"none", false, -1, -1, 96, kNowMs * 8},
        {"payload type", true, 107, -1, 107, kNowMs * 8},
        {"payload type and rate", true, 107, 16000, 107, kNowMs * 16},
        {"rate only", true, -1, 16000, 96, kNowMs * 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        H224Rig h224;
        ASSERT_TRUE(h224.ready());
        if (row.withCapability) {
            UniRef<Capability> output = capabilityOf(Capability::TYPE_H224, row.payloadType);
            output->setClockRate(row.clockRate);
            h224.rig.medium->setOutputCapability(output.get());
        }
        h224.rig.medium->setDirection(TlcMedium::DIR_TX);
        // TX with an output capability: the data medium's TX event.
        const std::vector<int> txEvent =
            row.withCapability ? std::vector<int>{call_event::DATA_TX} : std::vector<int>{};
        EXPECT_EQ(txEvent, h224.rig.owner.takeEvents());
        const std::vector<Received> received = h224.receive(2);
        ASSERT_EQ(2u, received.size());
        for (const Received& packet : received) {
            EXPECT_EQ(row.sentType, packet.payloadType);
            EXPECT_EQ(row.sentTimestamp, packet.timestamp);
        }
    }
}

TEST(MediumHandlerH224, CameraMessagesGoAsTheH281Client) {
    H224Rig h224;
    ASSERT_TRUE(h224.ready());
    h224.rig.medium->setDirection(TlcMedium::DIR_TX);
    ASSERT_EQ(2u, h224.receive(2).size());
    H281Message message(1);
    message.setParameter(0, 0xC0);
    message.setParameter(1, 0x05);
    ASSERT_TRUE(h224.handler->sendClientData(message));
    const std::vector<Received> received = h224.receive(1);
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(H224ClientID::CLIENT_H281, received[0].client);
    EXPECT_EQ(Bytes(message.getBytes(), message.getBytes() + message.getLength()),
              received[0].data);

    // Without TX nothing goes out.
    h224.rig.medium->setDirection(TlcMedium::DIR_RX);
    EXPECT_FALSE(h224.handler->sendClientData(message));
    EXPECT_TRUE(h224.far.receive(300).empty());
}

TEST(MediumHandlerH224, ReceivedPacketsGoToTheH224LayerExceptOnHold) {
    const struct {
        const char* name;
        bool onHold;
        bool validFrame;
        int parsed;
        bool rxEvent;
        int invalid;
    } rows[] = {
        {"a frame", false, true, 1, true, 0},
        {"on hold", true, true, 0, false, 0},
        {"not a frame", false, false, 1, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(MediumHandlerH224::kLoggerName, UniLogger::LEVEL_ERROR);
        ManualClock clock(kNowMs);
        MediumRig rig(TlcMedium::H224);
        rig.owner.onHold = row.onHold;
        rig.medium->setInputCapSet(setOf({capabilityOf(Capability::TYPE_H224, 100)}).get());
        UniRef<CountingH224Handler> h224 =
            UniRef<CountingH224Handler>::adopt(new CountingH224Handler(&clock));
        UniRef<MediumHandlerH224> handler = UniRef<MediumHandlerH224>::adopt(
            new MediumHandlerH224(h224.get(), rig.medium.get(), &rig.owner));
        handler->attach();
        rig.medium->setDirection(TlcMedium::DIR_RX);
        rig.owner.takeEvents();

        unsigned char bytes[128] = {};
        PacketRtp packet(bytes, sizeof(bytes));
        packet.setVersion(2);
        packet.setPayloadType(100);
        int length = 0;
        if (row.validFrame) {
            length = H224Handler::buildFrame(
                H224ClientID::standard(H224ClientID::CLIENT_CME),
                H224Segment::SEGMENT_BEGIN | H224Segment::SEGMENT_END, kClientListRequest.data(),
                int(kClientListRequest.size()), bytes + PacketRtp::FIXED_HEADER_SIZE,
                int(sizeof(bytes)) - PacketRtp::FIXED_HEADER_SIZE);
            ASSERT_GT(length, 0);
        } else {
            length = 9;
            std::memset(bytes + PacketRtp::FIXED_HEADER_SIZE, 0x55, size_t(length));
        }
        packet.setLength(PacketRtp::FIXED_HEADER_SIZE + length);
        ASSERT_GT(packet.encode(), 0);
        rig.medium->onRtpPacket(nullptr, packet, kNowMs);

        EXPECT_EQ(row.parsed, h224->payloads.load());
        EXPECT_EQ(row.rxEvent ? std::vector<int>{call_event::DATA_RX} : std::vector<int>{},
                  rig.owner.takeEvents());
        EXPECT_EQ(row.invalid, log.count("Line[2] MediumHandler_H224: Invalid H.224 segment."));
        EXPECT_EQ(row.onHold ? 0 : int(Capability::TYPE_H224), handler->getInputCapabilityType());
    }
}

TEST(MediumHandlerH224, OnlyTheH224CapabilityIsSentAndNothingIsRecorded) {
    MediumRig rig(TlcMedium::H224);
    ManualClock clock(kNowMs);
    UniRef<CountingH224Handler> h224 =
        UniRef<CountingH224Handler>::adopt(new CountingH224Handler(&clock));
    UniRef<MediumHandlerH224> handler = UniRef<MediumHandlerH224>::adopt(
        new MediumHandlerH224(h224.get(), rig.medium.get(), &rig.owner));
    handler->attach();
    EXPECT_EQ(1, handler->getCapabilityClassCount());
    EXPECT_EQ(int(Capability::TYPE_H224), handler->getCapabilityClass(0));
    EXPECT_EQ(nullptr, handler->getInputRecorder());
    EXPECT_EQ(nullptr, handler->getOutputRecorder());
    rig.medium->setOutputCapSet(
        setOf({capabilityOf(Capability::TYPE_G711U, 0), capabilityOf(Capability::TYPE_H224, 107)})
            .get());
    rig.call->runQueued();
    const TlcNegotiableState proposed = rig.medium->getProposedNegotiableState();
    ASSERT_NE(nullptr, proposed.peekCapabilityOut());
    EXPECT_EQ(int(Capability::TYPE_H224), proposed.peekCapabilityOut()->getType());
    EXPECT_EQ(107, proposed.peekCapabilityOut()->getPayloadType());
}

}  // namespace
