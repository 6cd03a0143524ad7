#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/ZIVOHandler.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/CallControls.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallControlsFakes.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandlerA.h"
#include "media/tests/support/HandlerFakes.h"
#include "rtp/packet/PacketRtp.h"
#include "settings/CfgParams.h"
#include "testsupport/LogCapture.h"

namespace {

using call_controls_fakes::ProtocolEndpoint;
using call_controls_fakes::RecordingCall;
using call_controls_fakes::RecordingZoneSink;
using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::Trace;
using C = Capability;
using Lines = std::vector<std::string>;

constexpr int kNoEndpoint = 0;

// The keys the telephone-event handler puts on the wire, in order: each
// event counted once, on its first packet, as the far end reports it.
// Audio packets go every 20 ms of 8 kHz timestamps.
std::string keysOnTheWire(RFC2833Handler& events) {
    static const char kKeys[] = "0123456789*#ABCD";
    std::string keys;
    uint32_t timestamp = 1000;
    for (uint16_t sequence = 1; sequence < 4000 && events.isSending(); ++sequence) {
        uint8_t bytes[32] = {};
        PacketRtp packet(bytes, sizeof(bytes));
        packet.setVersion(2);
        packet.setPayloadType(0);
        packet.setSequenceNumber(sequence);
        packet.setTimestamp(timestamp);
        packet.setSsrc(7);
        packet.setLength(sizeof(bytes));
        packet.encode();
        if (events.writePacket(bytes, sizeof(bytes)) == RFC2833Handler::EVENT_PACKET_SIZE &&
            (bytes[1] & 0x80) != 0 && bytes[12] < 16)
            keys += kKeys[bytes[12]];
        timestamp += 160;
    }
    return keys;
}

CfgParams audioConfig() {
    CfgParams cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G711U | C::TYPE_G722;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    return cfg;
}

// One handler over a call of an endpoint of the protocol given (none for
// kNoEndpoint), with an audio medium handler when asked; the audio has
// negotiated telephone events when rfc2833 is set.
struct ControlsRig {
    Trace trace;
    FakeCallCore core{trace};
    FakeCallLine line{trace, &core};
    std::unique_ptr<ProtocolEndpoint> endpoint;
    UniRef<RecordingCall> call;
    UniRef<CallHandler> handler;
    std::unique_ptr<handler_fakes::MediumRig> audio;
    bool idled = false;

    ControlsRig(int protocol, bool withAudio, bool rfc2833) {
        core.cfg = audioConfig();
        if (protocol != kNoEndpoint)
            endpoint = std::make_unique<ProtocolEndpoint>(protocol, &core.clock);
        call = UniRef<RecordingCall>::adopt(new RecordingCall(endpoint.get(), &core.clock));
        handler = UniRef<CallHandler>(new CallHandler(call.get(), &line));
        if (!withAudio) return;
        audio = std::make_unique<handler_fakes::MediumRig>(TlcMedium::AUDIO);
        handler->onMediumCreated(audio->medium.get());
        audio->call->runQueued();
        UniRef<MediumHandlerA> handlerA = audioHandler();
        UniRef<Capability> events = UniRef<Capability>::adopt(
            Capability::createByType(rfc2833 ? C::TYPE_UI_RFC2833 : C::TYPE_G711U));
        events->setPayloadType(rfc2833 ? 101 : 0);
        handlerA->onOutputCapSetChanged(handler_fakes::setOf({events}).get());
    }
    // The call's end: the handler drops its own reference (once).
    void idle() {
        if (idled) return;
        idled = true;
        handler->onIdle(TlcCallStateMode::NONE);
    }
    ~ControlsRig() {
        idle();
        handler.reset();
        audio.reset();
    }
    UniRef<MediumHandlerA> audioHandler() {
        return UniRef<MediumHandlerA>::adopt(
            static_cast<MediumHandlerA*>(handler->getMediumHandlerA()));
    }
    CallControls& controls() { return handler->getControls(); }
    std::string keysSent() {
        UniRef<RFC2833Handler> events =
            UniRef<RFC2833Handler>::adopt(controls().getRFC2833Handler());
        return events ? keysOnTheWire(*events) : "no handler";
    }
};

class CallControlsDtmf : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(CallHandler::liveCount(), 0);
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 0);
    }
};

// The way each mode takes, what it answers and what it logs; a text sent as
// telephone events goes out key by key, in order.
TEST_F(CallControlsDtmf, EachModeTakesItsWay) {
    struct Case {
        const char* name;
        int protocol;
        bool audio;
        bool rfc2833;
        int mode;
        const char* text;
        bool result;
        std::string keysSent;  // telephone events put on the wire
        Lines logged;          // the CallTrace lines, in order
    };
    const std::string tag = "CallHandler[0]: ";
    const Case cases[] = {
        {"auto on SIP with events: every key out of band",
         TlcEndpoint::PROTOCOL_SIP,
         true,
         true,
         CallControls::DTMF_AUTO,
         "123",
         true,
         "123",
         {tag + "Sending out-of-band dtmf tone: \"123\""}},
        {"out of band, the whole keypad",
         TlcEndpoint::PROTOCOL_SIP,
         true,
         true,
         CallControls::DTMF_OUT_OF_BAND,
         "0123456789*#",
         true,
         "0123456789*#",
         {tag + "Sending out-of-band dtmf tone: \"0123456789*#\""}},
        {"auto on SIP without events: in band",
         TlcEndpoint::PROTOCOL_SIP,
         true,
         false,
         CallControls::DTMF_AUTO,
         "123",
         true,
         "",
         {tag + "Sending in-band dtmf tone: \"123\""}},
        {"auto on another endpoint: in band with a warning",
         TlcEndpoint::PROTOCOL_EMU,
         true,
         true,
         CallControls::DTMF_AUTO,
         "9",
         true,
         "",
         {tag + "Unknown endpoint type. Sending in-band DTMF tone.",
          tag + "Sending in-band dtmf tone: \"9\""}},
        {"in band on SIP with events",
         TlcEndpoint::PROTOCOL_SIP,
         true,
         true,
         CallControls::DTMF_IN_BAND,
         "*#",
         true,
         "",
         {tag + "Sending in-band dtmf tone: \"*#\""}},
        {"out of band on another endpoint fails",
         TlcEndpoint::PROTOCOL_EMU,
         true,
         true,
         CallControls::DTMF_OUT_OF_BAND,
         "1",
         false,
         "",
         {tag + "Sending out-of-band dtmf tone: \"1\"",
          tag + "Failed sending out-of-band dtmf tone: \"1\""}},
        {"out of band without audio fails",
         TlcEndpoint::PROTOCOL_SIP,
         false,
         false,
         CallControls::DTMF_OUT_OF_BAND,
         "1",
         false,
         "",
         {tag + "Sending out-of-band dtmf tone: \"1\"",
          tag + "Failed sending out-of-band dtmf tone: \"1\""}},
        {"in band without audio fails",
         kNoEndpoint,
         false,
         false,
         CallControls::DTMF_IN_BAND,
         "12",
         false,
         "",
         {tag + "Sending in-band dtmf tone: \"12\"",
          "Failed sending in-band dtmf tone: \"12\" (accepted: 0 failed: 2)"}},
        {"in band with a key the tones lack",
         kNoEndpoint,
         true,
         false,
         CallControls::DTMF_IN_BAND,
         "1x",
         false,
         "",
         {tag + "Sending in-band dtmf tone: \"1x\"",
          "Failed sending in-band dtmf tone: \"1x\" (accepted: 1 failed: 1)"}},
        {"out of band sends the keys it can",
         TlcEndpoint::PROTOCOL_SIP,
         true,
         true,
         CallControls::DTMF_OUT_OF_BAND,
         "1x2",
         true,
         "12",
         {tag + "Sending out-of-band dtmf tone: \"1x2\""}},
        {"out of band with no key it can send fails",
         TlcEndpoint::PROTOCOL_SIP,
         true,
         true,
         CallControls::DTMF_OUT_OF_BAND,
         "xy",
         false,
         "",
         {tag + "Sending out-of-band dtmf tone: \"xy\"",
          tag + "Failed sending out-of-band dtmf tone: \"xy\""}},
        {"an unknown mode", TlcEndpoint::PROTOCOL_SIP, true, true, 7, "1", false, "", {}},
        {"an empty text", TlcEndpoint::PROTOCOL_SIP, true, true, 0, "", false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlsRig rig(c.protocol, c.audio, c.rfc2833);
        if (c.audio) {
            ASSERT_EQ(rig.audioHandler()->getRfc2833PayloadType(), c.rfc2833 ? 101 : -1);
        }
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        EXPECT_EQ(rig.controls().sendDtmf(c.text, c.mode), c.result);
        EXPECT_EQ(log.lines(), c.logged);
        EXPECT_EQ(rig.keysSent(), c.keysSent);
    }
}

TEST_F(CallControlsDtmf, NothingIsSentWithoutACall) {
    ControlsRig rig(TlcEndpoint::PROTOCOL_SIP, true, true);
    rig.idle();
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(rig.controls().sendDtmf("1", CallControls::DTMF_OUT_OF_BAND));
    EXPECT_FALSE(rig.controls().sendDtmf("1", CallControls::DTMF_IN_BAND));
    EXPECT_FALSE(rig.controls().sendDtmfForZoneAt(0, 0.5, 0.5));
    EXPECT_EQ(log.total(), 0);
}

// A click in a zone sends its key; outside every zone nothing happens; the
// tooltip is read from the zone under the point.
TEST_F(CallControlsDtmf, ZoneClicksSendTheirKeyAndShowTheirTooltip) {
    ControlsRig rig(TlcEndpoint::PROTOCOL_SIP, true, true);
    RecordingZoneSink sink;
    rig.controls().setZoneSink(&sink);
    const UniRef<ZIVOHandler> zones = rig.call->getZIVOHandler();
    ASSERT_TRUE(zones);
    zones->processRequest(UniStr("ScreenZone: 3, 0.1, 0.2, 0.3, 0.4, F, \"Pound\"\r\n"));
    EXPECT_EQ(sink.take(), (Lines{"zone 0 id 3 on 0.10 0.20 0.30 0.40"}));

    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(rig.controls().sendDtmfForZoneAt(CallControls::DTMF_AUTO, 0.9, 0.9));
    EXPECT_EQ(log.total(), 0);
    EXPECT_TRUE(rig.controls().sendDtmfForZoneAt(CallControls::DTMF_AUTO, 0.2, 0.3));
    EXPECT_EQ(log.count("CallHandler[0]: Sending DTMF for ZIVO Zone: "), 1);
    EXPECT_EQ(rig.keysSent(), "#");

    UniStr tooltip("unchanged");
    EXPECT_FALSE(rig.controls().getZoneTooltipAt(tooltip, 0.05, 0.05));
    EXPECT_EQ(std::string(tooltip.c_str()), "unchanged");
    EXPECT_TRUE(rig.controls().getZoneTooltipAt(tooltip, 0.35, 0.55));
    EXPECT_EQ(std::string(tooltip.c_str()), "Pound");

    zones->processRequest(UniStr("ScreenZone: 3, OFF\r\n"));
    zones->processRequest(UniStr("OpenLink: https://example.com/x\r\n"));
    zones->processRequest(UniStr("ScreenZone: 3, DELETE\r\n"));
    EXPECT_EQ(sink.take(), (Lines{"zone 0 id 3 off 0.10 0.20 0.30 0.40",
                                  "link 0 https://example.com/x", "deleted 0 id 3"}));
    // A call that is not the line's primary one keeps its zones to itself.
    rig.handler->setPrimary(false);
    zones->processRequest(UniStr("ScreenZone: 4, 0.1, 0.2, 0.3, 0.4, 1\r\n"));
    zones->processRequest(UniStr("OpenLink: https://example.com/y\r\n"));
    EXPECT_TRUE(sink.take().empty());
    rig.controls().setZoneSink(nullptr);
}

TEST_F(CallControlsDtmf, FarEndInputAndClientListsAreLogged) {
    ControlsRig rig(TlcEndpoint::PROTOCOL_SIP, false, false);
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    rig.controls().onUserInput("5", RFC2833Listener::MODE_OUT_OF_BAND);
    rig.controls().onUserInput("#", 9);
    rig.controls().onClientList(1);
    rig.controls().onClientList(3);
    rig.controls().onClientListCommand();
    EXPECT_EQ(log.lines(), (Lines{"CallHandler[0]: [RFC2833] Received user input 5 OOB.",
                                  "CallHandler[0]: [RFC2833] Received user input # ?.",
                                  "CallHandler[0]: [H224] Received H.224 Client List: 1 client.",
                                  "CallHandler[0]: [H224] Received H.224 Client List: 3 clients.",
                                  "CallHandler[0]: [H224] Sending H.224 Client List on remote "
                                  "request."}));
}

}  // namespace
