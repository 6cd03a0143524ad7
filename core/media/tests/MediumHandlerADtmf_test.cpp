// The audio handler's two DTMF paths as a call handler and a far end use
// them: in-band keys dialled as one string, and telephone events sent
// between the far end's audio packets (as baresip sends them). How the
// tones sound and that the events arrive once each is measured in calls
// with baresip (MediumHandlerBaresip).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Payload.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumHandlerA.h"
#include "rtp/packet/PacketRtp.h"
#include "support/HandlerFakes.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::setOf;

constexpr int kPtPcmu = 0;
constexpr int kPtEvents = 101;

// The engine line takes the decoded audio; nothing else is asked of it here.
class QuietLines : public MediumAudioLines {
public:
    bool setLineCapturer(int, CapturerAudio*) override { return true; }
    bool setLineRenderer(int, RendererAudio*) override { return true; }
    bool setLineEncoder(int, int) override { return true; }
    UniWav* loadSound(const UniStr&, ArcHandler*) override { return nullptr; }
};

struct DtmfRig {
    DtmfRig() : rig(TlcMedium::AUDIO) {
        rig.medium->setInputCapSet(setOf({capabilityOf(Capability::TYPE_G711U, kPtPcmu),
                                          capabilityOf(Capability::TYPE_UI_RFC2833, kPtEvents)})
                                       .get());
        rfc2833 = UniRef<RFC2833Handler>::adopt(new RFC2833Handler(nullptr));
        handler = UniRef<MediumHandlerA>::adopt(
            new MediumHandlerA(rig.medium.get(), &rig.owner, &lines, rfc2833.get()));
        handler->attach();
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.medium->setState(TlcMedium::VALID);
    }
    ~DtmfRig() {
        rig.medium->setState(TlcMedium::IDLE);
        handler = UniRef<MediumHandlerA>();
    }

    // A packet of the far end's one stream: 160 mu-law samples, or the
    // event packet of key 1.
    void deliver(int payloadType, uint16_t sequence, uint32_t timestamp) {
        std::vector<uint8_t> bytes(12 + (payloadType == kPtEvents ? 4 : 160), 0xFF);
        bytes[0] = 0x80;
        bytes[1] = static_cast<uint8_t>(payloadType);
        bytes[2] = static_cast<uint8_t>(sequence >> 8);
        bytes[3] = static_cast<uint8_t>(sequence);
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
            bytes[8 + i] = static_cast<uint8_t>(0x4455 >> (24 - 8 * i));
        }
        if (payloadType == kPtEvents) {
            RFC2833Payload event;
            event.event = 1;
            event.volume = 10;
            event.duration = 160;
            event.encode(&bytes[12]);
        }
        PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_GE(packet.decode(), 0);
        rig.medium->onRtpPacket(nullptr, packet, 5000);
    }

    handler_fakes::MediumRig rig;
    QuietLines lines;
    UniRef<RFC2833Handler> rfc2833;
    UniRef<MediumHandlerA> handler;
};

// The call handler dials in-band keys as one string: the first plays at
// once, the rest wait behind it, and every key taken counts as accepted.
TEST(MediumHandlerADtmf, EveryInBandKeyTakenCountsQueuedOrPlayingAtOnce) {
    const struct {
        const char* keys;
        int accepted;
    } rows[] = {
        {"0123456789*#", 12},
        {"1x2", 2},       // no key for 'x'
        {"ABCD e f", 8},  // letters, and the pause a space gives
        {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        DtmfRig dtmf;
        EXPECT_EQ(row.accepted, dtmf.handler->sendInBandDtmf(row.keys));
        EXPECT_EQ(0, dtmf.handler->sendInBandDtmf(nullptr));
    }
}

// An event packet between two audio packets takes a sequence number of the
// stream: the audio after it follows on, nothing is concealed; a packet
// really missing is still concealed.
TEST(MediumHandlerADtmf, EventsBetweenAudioPacketsAreNoLoss) {
    DtmfRig dtmf;
    dtmf.deliver(kPtPcmu, 10, 1600);
    dtmf.deliver(kPtPcmu, 11, 1760);
    dtmf.deliver(kPtEvents, 12, 1920);
    dtmf.deliver(kPtPcmu, 13, 1920);
    MediumAudioRxReport report = dtmf.handler->getLastRxReport();
    EXPECT_EQ(13, report.sequence);
    EXPECT_EQ(1, report.delta);
    EXPECT_EQ(0, report.concealFrames);
    EXPECT_EQ(160, report.samples);

    dtmf.deliver(kPtPcmu, 15, 2240);
    report = dtmf.handler->getLastRxReport();
    EXPECT_EQ(2, report.delta);
    EXPECT_GT(report.concealFrames, 0);
}

}  // namespace
