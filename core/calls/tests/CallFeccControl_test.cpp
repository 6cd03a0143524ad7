/*
 * Drives FeccControl in both directions: button presses that become H.281 messages to the far end,
 * and messages from the far end that move and stop the local camera. In FeccRig time moves through
 * timers.advance, the send callback notes outgoing messages as text and RecordingPtz notes camera
 * movements, so the tests can compare exact lists at exact times. Reading a list empties it, so a
 * check covers what happened since the one before. The last test works without the rig and brings
 * an H.224 packet through a CallHandler and its medium to the camera.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/H224ClientID.h"
#include "callcontrol/mediacontrol/H224Handler.h"
#include "callcontrol/mediacontrol/H281Message.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/CallCameraSource.h"
#include "calls/controls/CallControls.h"
#include "calls/controls/FeccControl.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallControlsFakes.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "devicemodel/CameraControls.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/HandlerFakes.h"
#include "rtp/packet/PacketRtp.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ManualRetryTimers.h"

namespace {

// Writes every move and stop as a word: "pan-1", "tilt1", "stop".
class RecordingPtz : public PTZInterface {
public:
    // The log uses this name when the camera is stopped: "Stopping PTZ on TestPTZ."
    UniStr toString() override { return UniStr("TestPTZ"); }
    bool isAvailable() override { return true; }
    bool movePan(int speed) override { return add("pan" + std::to_string(speed)); }
    bool moveTilt(int speed) override { return add("tilt" + std::to_string(speed)); }
    bool moveZoom(int speed) override { return add("zoom" + std::to_string(speed)); }
    bool moveFocus(int speed) override { return add("focus" + std::to_string(speed)); }
    void stopAll() override { add("stop"); }

    // Swaps the list out under the lock, so a move is handed out once and none is lost between
    // copying and clearing.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> taken;
        taken.swap(moves_);
        return taken;
    }

private:
    bool add(const std::string& move) {
        std::lock_guard<std::mutex> guard(mutex_);
        moves_.push_back(move);
        return true;
    }
    std::mutex mutex_;
    std::vector<std::string> moves_;
};

class TestCamera : public CallCameraSource {
public:
    // Offers the three situations that FeccControl has to tell apart: no camera (false), a camera
    // without PTZ (true, with out left as it came) and a camera with one. The name is filled in
    // even without PTZ, since the warning about the missing interface carries it.
    bool currentCamera(UniStr& text, UniRef<PTZInterface>& out) override {
        if (!present) return false;
        text = "TestCamera";
        // The camera keeps its own reference, so the tests read the moves from the very object
        // that FeccControl moved.
        if (withPtz) out = UniRef<PTZInterface>(ptz.get());
        return true;
    }
    bool present = true;
    bool withPtz = true;
    UniRef<RecordingPtz> ptz = UniRef<RecordingPtz>::adopt(new RecordingPtz());
};

// "START 80 09", "CONTINUE 80", "STOP 30": what went to the far end.
std::string describe(const H281Message& message) {
    // The longest text, "CONTINUE 80", takes 12 bytes with its terminator, well within 32.
    char text[32];
    const uint8_t* bytes = message.getBytes();
    const char* name = message.getType() == H281Message::START_ACTION      ? "START"
                       : message.getType() == H281Message::CONTINUE_ACTION ? "CONTINUE"
                                                                           : "STOP";
    // The time-out after the action octet exists in a START alone. A START has 3 octets and the
    // other two types have 2, so bytes[2] is not read for them.
    if (message.getType() == H281Message::START_ACTION)
        std::snprintf(text, sizeof(text), "%s %02X %02X", name, bytes[1], bytes[2]);
    else
        std::snprintf(text, sizeof(text), "%s %02X", name, bytes[1]);
    return text;
}

// fecc is declared last, after all that it uses: the timers on their clock, the camera, and the
// list and lock that its callback reaches through this. It is built last and destroyed first, so
// its callback cannot meet a member that is already gone.
struct FeccRig {
    ManualClock clock;
    ManualRetryTimers timers{clock};
    TestCamera camera;
    std::mutex mutex;
    std::vector<std::string> sent;
    bool sendWorks = true;
    FeccControl fecc{UniLogger::getLogger("CallTrace"), [] { return UniStr("CallHandler[0]"); }, 0,
                     [this](const H281Message& message) {
                         std::lock_guard<std::mutex> guard(mutex);
                         // The message is noted before the result is returned, so one that fails
                         // is in the list too. With sendWorks false a test can still see what was
                         // attempted.
                         sent.push_back(describe(message));
                         return sendWorks;
                     },
                     &timers};

    FeccRig() { fecc.setCameraSource(&camera); }
    std::vector<std::string> takeSent() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> taken;
        taken.swap(sent);
        return taken;
    }
    void receive(const H281Message& message) { fecc.onH281Message(&message); }
};

using Lines = std::vector<std::string>;

TEST(CallFeccControl, ActionsHaveTheirOctetsCodesAndNames) {
    struct Case {
        int index;
        const char* name;
        int octet;
        int code;
    };
    // The low byte of a code is the octet, and the high byte has both bits of the field that the
    // octet belongs to. LEFT is 0x80 within 0xC0, hence 0xC080; DOWN is 0x20 within 0x30, hence
    // 0x3020. In each field the upper bit says that the axis moves and the lower bit which way.
    const Case cases[] = {
        {0, "FECC_ACTION_NONE", 0, 0},
        {1, "FECC_ACTION_LEFT", 0x80, 0xC080},
        {2, "FECC_ACTION_RIGHT", 0xC0, 0xC0C0},
        {3, "FECC_ACTION_DOWN", 0x20, 0x3020},
        {4, "FECC_ACTION_UP", 0x30, 0x3030},
        {5, "FECC_ACTION_ZOOMIN", 0x0C, 0x0C0C},
        {6, "FECC_ACTION_ZOOMOUT", 0x08, 0x0C08},
        {7, "FECC_ACTION_FOCUSIN", 0x03, 0x0303},
        {8, "FECC_ACTION_FOCUSOUT", 0x02, 0x0302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeccControl::actionOctet(c.index), c.octet);
        EXPECT_EQ(FeccControl::actionCode(c.index), c.code);
        EXPECT_EQ(FeccControl::actionFromName(c.name), c.index);
    }
    // Indexes on either side of 0 to 8 give the same 0 as NONE and do not read past the actions.
    for (int outside : {-1, 9, 100}) {
        EXPECT_EQ(FeccControl::actionOctet(outside), 0);
        EXPECT_EQ(FeccControl::actionCode(outside), 0);
    }
    // Names match by exact case. An unknown or null name gives -1, because 0 is already the index
    // of NONE.
    EXPECT_EQ(FeccControl::actionFromName("FECC_ACTION_left"), -1);
    EXPECT_EQ(FeccControl::actionFromName(nullptr), -1);
}

// Held for one second: one START, a CONTINUE every 200 ms, one STOP; the
// same button again sends nothing; another button switches with a new
// START, and the release names the button held last.
TEST(CallFeccControl, PressHoldAndReleaseSendStartContinuesAndStop) {
    // The 09 in the START is its time-out, which the receiving side of FeccControl takes as 450
    // ms, so a CONTINUE every 200 ms comes well before it runs out. The fifth one falls exactly on
    // the 1000 ms mark and still goes out ahead of the STOP.
    FeccRig rig;
    EXPECT_TRUE(rig.fecc.sendAction(FeccControl::LEFT, true));
    rig.timers.advance(1000);
    EXPECT_TRUE(rig.fecc.sendAction(FeccControl::LEFT, false));
    EXPECT_EQ(rig.takeSent(), (Lines{"START 80 09", "CONTINUE 80", "CONTINUE 80", "CONTINUE 80",
                                     "CONTINUE 80", "CONTINUE 80", "STOP 80"}));
    // Another second without a message shows that the release also ended the timer behind the
    // CONTINUEs.
    rig.timers.advance(1000);
    EXPECT_TRUE(rig.takeSent().empty());
    EXPECT_EQ(rig.fecc.getCurrentAction(), FeccControl::NONE);

    EXPECT_TRUE(rig.fecc.sendAction(FeccControl::LEFT, true));
    EXPECT_TRUE(rig.fecc.sendAction(FeccControl::LEFT, true));
    rig.timers.advance(100);
    // UP takes over without a STOP for LEFT. The 250 ms that follow have room for one CONTINUE,
    // and it already carries UP's octet, 30.
    EXPECT_TRUE(rig.fecc.sendAction(FeccControl::UP, true));
    rig.timers.advance(250);
    EXPECT_TRUE(rig.fecc.sendAction(FeccControl::UP, false));
    EXPECT_EQ(rig.takeSent(), (Lines{"START 80 09", "START 30 09", "CONTINUE 30", "STOP 30"}));
}

TEST(CallFeccControl, ASendThatFailsIsAnsweredAndLogged) {
    FeccRig rig;
    rig.sendWorks = false;
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(rig.fecc.sendAction(FeccControl::ZOOM_IN, true));
    // Two CONTINUEs fall due in 400 ms, and the failure of each is logged. The failed START is not
    // in that count: its caller learns of it from the result. The press stays in force in spite of
    // the failures, so the CONTINUEs go on and the release still attempts its STOP.
    rig.timers.advance(400);
    EXPECT_EQ(log.count("Fail to send FECC command", UniLogger::LEVEL_ERROR), 2);
    EXPECT_FALSE(rig.fecc.sendAction(FeccControl::ZOOM_IN, false));
    EXPECT_EQ(rig.takeSent(), (Lines{"START 0C 09", "CONTINUE 0C", "CONTINUE 0C", "STOP 0C"}));
}

// Each of the four fields of the action octet is read, in the order pan,
// tilt, zoom, focus; a field's value that names no direction moves nothing.
TEST(CallFeccControl, TheReceivedActionOctetMovesEachAxis) {
    struct Case {
        uint8_t octet;
        Lines moves;
    };
    // The octet is four fields of two bits, with pan at the top and focus at the bottom. In a
    // field, 11 moves by 1, 10 moves by -1, and 01 or 00 does nothing. So 0xAA, four times 10,
    // moves every axis by -1, and 0x55, four times 01, moves none.
    const Case cases[] = {
        {0xFF, {"pan1", "tilt1", "zoom1", "focus1"}},
        {0xAA, {"pan-1", "tilt-1", "zoom-1", "focus-1"}},
        {0x80, {"pan-1"}},
        {0xC0, {"pan1"}},
        {0x20, {"tilt-1"}},
        {0x30, {"tilt1"}},
        {0x0C, {"zoom1"}},
        {0x08, {"zoom-1"}},
        {0x03, {"focus1"}},
        {0x02, {"focus-1"}},
        {0x55, {}},  // every direction bit without its field's bit
        {0x00, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.octet));
        FeccRig rig;
        rig.receive(H281Message_START_ACTION(c.octet, 9));
        EXPECT_EQ(rig.camera.ptz->take(), c.moves);
        // A START is kept as the last one even when its octet moves nothing, as with 0x55 and
        // 0x00.
        EXPECT_EQ(rig.fecc.getLastStart().getAction(), c.octet);
    }
}

// A START arms the receive timer for its time-out: without a CONTINUE or a
// STOP the camera stops when it runs out (it kept moving before).
TEST(CallFeccControl, AStartWithoutContinueOrStopEndsAfterItsTimeout) {
    struct Case {
        uint8_t timeout;
        int periodMs;
    };
    // One unit of the time-out is 50 ms, so 4 gives 200 ms and 9 gives 450 ms. A time-out of 0
    // does not end the movement at once: it gives 800 ms, as 16 units would.
    for (const Case c : {Case{0, 800}, Case{4, 200}, Case{9, 450}}) {
        SCOPED_TRACE(c.timeout);
        FeccRig rig;
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        rig.receive(H281Message_START_ACTION(0x80, c.timeout));
        EXPECT_EQ(rig.fecc.getRxPeriodMs(), c.periodMs);
        EXPECT_TRUE(rig.fecc.isRxTimerRunning());
        EXPECT_EQ(rig.camera.ptz->take(), (Lines{"pan-1"}));
        // One millisecond before the end of the period the camera still moves, and the next one
        // stops it.
        rig.timers.advance(static_cast<uint32_t>(c.periodMs - 1));
        EXPECT_TRUE(rig.camera.ptz->take().empty());
        rig.timers.advance(1);
        EXPECT_EQ(rig.camera.ptz->take(), (Lines{"stop"}));
        EXPECT_EQ(log.count("CallHandler[0]: Stopping PTZ on TestPTZ.", UniLogger::LEVEL_INFO), 1);
        EXPECT_FALSE(rig.fecc.isRxTimerRunning());
    }
}

TEST(CallFeccControl, ContinuesKeepTheCameraMovingAndStopEndsItAtOnce) {
    FeccRig rig;
    rig.receive(H281Message_START_ACTION(0x30, 8));  // 400 ms
    // The CONTINUEs arrive at 300, 600, 900 and 1200 ms, each within 400 ms of the message before,
    // and each starts the full 400 ms anew. The list then holds a single "tilt1": a CONTINUE
    // prolongs the movement without commanding the PTZ again.
    for (int i = 0; i < 4; ++i) {
        rig.timers.advance(300);
        rig.receive(H281Message_CONTINUE_ACTION(0x30));
    }
    EXPECT_EQ(rig.camera.ptz->take(), (Lines{"tilt1"}));
    // The 400 ms count from the last CONTINUE, so the stop comes 1600 ms after the START.
    rig.timers.advance(399);
    EXPECT_TRUE(rig.camera.ptz->take().empty());
    rig.timers.advance(1);
    EXPECT_EQ(rig.camera.ptz->take(), (Lines{"stop"}));

    rig.receive(H281Message_START_ACTION(0x0C, 8));
    rig.timers.advance(100);
    rig.receive(H281Message_STOP_ACTION(0x0C));
    EXPECT_EQ(rig.camera.ptz->take(), (Lines{"zoom1", "stop"}));
    EXPECT_FALSE(rig.fecc.isRxTimerRunning());
    // The STOP also disarmed the timer, so the remaining time of the START passes without a second
    // "stop".
    rig.timers.advance(1000);
    EXPECT_TRUE(rig.camera.ptz->take().empty());
}

TEST(CallFeccControl, MessagesWithoutCameraOrOfOtherTypesAreLoggedOnly) {
    FeccRig rig;
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    // A type that FeccControl does not act on is logged as executing and also warned about as
    // unsupported.
    H281Message_SELECT_VIDEO_SOURCE select;
    select.setVideoSource(1, 0);
    rig.receive(select);
    EXPECT_EQ(log.count("CallHandler[0]: Unsupported H281Message SELECT_VIDEO_SOURCE",
                        UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(log.count("CallHandler[0]: Executing H281Message SELECT_VIDEO_SOURCE"), 1);

    // A camera without PTZ gets a warning that names it, and no movement starts.
    rig.camera.withPtz = false;
    rig.receive(H281Message_START_ACTION(0x80, 9));
    EXPECT_EQ(log.count("CallHandler[0]: No PTZ interface available on TestCamera.",
                        UniLogger::LEVEL_WARN),
              1);
    rig.camera.present = false;
    rig.receive(H281Message_START_ACTION(0x80, 9));
    // Both STARTs are logged as received, but the warning count stays at one: with no camera at
    // all the message is dropped without it. The timer is not running after either of them, since
    // no movement began that would have to be ended.
    EXPECT_EQ(log.count("CallHandler[0]: [H281] Received H281Message START_ACTION"), 2);
    EXPECT_EQ(log.count("No PTZ interface"), 1);
    EXPECT_TRUE(rig.camera.ptz->take().empty());
    EXPECT_FALSE(rig.fecc.isRxTimerRunning());
}

// The octets a message takes on the wire, from its type; a received message
// shorter than its type needs has none.
TEST(CallFeccControl, MessageLengthsFollowTheirType) {
    // The type octet is included: a START is type, action and time-out, a CONTINUE is type and
    // action. The plain message of type 9 has the type octet alone.
    EXPECT_EQ(H281Message_START_ACTION(0x80, 9).getLength(), 3);
    EXPECT_EQ(H281Message_CONTINUE_ACTION(0x80).getLength(), 2);
    EXPECT_EQ(H281Message_STOP_ACTION(0x80).getLength(), 2);
    EXPECT_EQ(H281Message_SELECT_VIDEO_SOURCE().getLength(), 2);
    EXPECT_EQ(H281Message_VIDEO_SOURCE_SWITCHED().getLength(), 2);
    EXPECT_EQ(H281Message_STORE_AS_PRESET().getLength(), 2);
    EXPECT_EQ(H281Message_ACTIVATE_PRESET().getLength(), 2);
    EXPECT_EQ(H281Message(9).getLength(), 1);
    // Two octets are one short of a START. parse refuses them, and the length is then 0 instead of
    // 3, so the message cannot pass for a complete one.
    H281Message_START_ACTION shortStart;
    const uint8_t two[] = {1, 0x80};
    EXPECT_FALSE(shortStart.parse(two, 2));
    EXPECT_EQ(shortStart.getLength(), 0);
    // The length is asked for through the base type, which is how the send callback and
    // onH281Message see a message. Binding the temporary to a const reference keeps it alive until
    // the test ends.
    const H281Message& base = H281Message_CONTINUE_ACTION(0x30);
    EXPECT_EQ(base.getLength(), 2);
}

// Through a call handler: what the far end's H.224 medium brings reaches
// the camera, and without a medium that sends, the pad's presses fail.
TEST(CallFeccControl, TheCallHandlerWiresTheH224MediumToTheControls) {
    call_handler_fakes::Trace trace;
    call_handler_fakes::FakeCallCore core{trace};
    call_handler_fakes::FakeCallLine line{trace, &core};
    call_controls_fakes::ProtocolEndpoint endpoint{TlcEndpoint::PROTOCOL_SIP, &core.clock};
    UniRef<call_controls_fakes::RecordingCall> call =
        UniRef<call_controls_fakes::RecordingCall>::adopt(
            new call_controls_fakes::RecordingCall(&endpoint, &core.clock));
    UniRef<CallHandler> handler(new CallHandler(call.get(), &line));
    TestCamera camera;
    handler->getControls().setCameraSource(&camera);
    {
        // The inner scope makes the reference to the H.224 handler, and then the medium, go before
        // the call handler is released below.
        handler_fakes::MediumRig medium(TlcMedium::H224);
        handler->onMediumCreated(medium.medium.get());
        // What was queued for the medium's call is run before the call handler is asked for its
        // H.224 medium handler.
        medium.call->runQueued();
        const UniRef<MediumHandler> h224 =
            UniRef<MediumHandler>::adopt(handler->getMediumHandlerH224());
        ASSERT_TRUE(h224);

        // A START of the far end as one plain H.224 frame (a SIP call).
        const H281Message_START_ACTION start(0x0C, 9);
        // The first 12 bytes are room for the fixed RTP header. The frame goes behind them, so
        // buildFrame gets both its start and its space shifted by 12.
        uint8_t bytes[128] = {};
        const int frame = H224Handler::buildFrame(H224ClientID::standard(H224ClientID::CLIENT_H281),
                                                  0xC0, start.getBytes(), start.getLength(),
                                                  bytes + 12, int(sizeof(bytes)) - 12);
        ASSERT_GT(frame, 0);
        PacketRtp packet(bytes, sizeof(bytes));
        packet.setVersion(2);
        packet.setPayloadType(96);
        packet.setSequenceNumber(1);
        // The length covers the header and the frame, not the whole buffer of 128 bytes, whose
        // unused rest would otherwise count as payload. encode follows once the header's fields
        // are set.
        packet.setLength(12 + frame);
        packet.encode();
        h224->onRtpPacket(nullptr, packet, 0);
        // 0x0C gives the same "zoom1" as a message handed straight to FeccControl, so the octet
        // came through packet and frame unchanged.
        EXPECT_EQ(camera.ptz->take(), (Lines{"zoom1"}));
        EXPECT_TRUE(handler->getControls().fecc().isRxTimerRunning());

        // Nothing negotiated: the medium cannot send.
        EXPECT_FALSE(handler->getControls().sendFeccAction(FeccControl::UP, true));
        EXPECT_FALSE(handler->getControls().sendFeccAction(FeccControl::UP, false));
        // The handler is told that the call is idle while the medium still exists.
        handler->onIdle(TlcCallStateMode::NONE);
    }
    // The camera is declared after the handler and would be destroyed before it, so the handler is
    // released by hand while its camera source is still there. The count of 0 then shows that no
    // reference kept a handler alive.
    handler.reset();
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

}  // namespace
