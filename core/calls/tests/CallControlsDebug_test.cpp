#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "callcontrol/method/MethodContext.h"
#include "calls/controls/CallControls.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallControlsFakes.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/HandlerFakes.h"
#include "settings/CfgParams.h"
#include "testsupport/LogCapture.h"

namespace {

using call_controls_fakes::RecordingCall;
using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::Trace;
using C = Capability;
using Lines = std::vector<std::string>;

// A medium that keeps the bit rates asked of the far end and whose protocol
// takes every request.
class RateMedium : public handler_fakes::FakeMedium {
public:
    using FakeMedium::FakeMedium;
    void requestChangeBitrate(int bps) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            requested_.push_back(bps);
        }
        FakeMedium::requestChangeBitrate(bps);
    }
    std::vector<int> takeRequested() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<int> taken;
        taken.swap(requested_);
        return taken;
    }

protected:
    ~RateMedium() override = default;
    int requestChangeBitrateImpl(int bps) override { return bps; }

private:
    std::mutex mutex_;
    std::vector<int> requested_;
};

CfgParams mediaConfig() {
    CfgParams cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference =
        C::TYPE_G711U | C::TYPE_G722 | C::TYPE_H264;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = C::TYPE_H264;
    cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = -1;
    cfg.enableH239 = cfg.UseH239 = true;
    cfg.enableH224 = cfg.UseH224 = true;
    return cfg;
}

const std::string kNegotiate = std::to_string(TlcCall_negotiateProposed) + " 0";

struct DebugRig {
    struct Medium {
        UniRef<handler_fakes::FakeMediumCall> call;
        UniRef<RateMedium> medium;
    };
    Trace trace;
    FakeCallCore core{trace};
    FakeCallLine line{trace, &core};
    UniRef<RecordingCall> call;
    UniRef<CallHandler> handler;
    std::vector<Medium> media;
    bool idled = false;

    // A call without an endpoint: its media take every set the
    // configuration gives (an endpoint that never started has no call rates).
    DebugRig() {
        core.cfg = mediaConfig();
        call = UniRef<RecordingCall>::adopt(new RecordingCall(nullptr, &core.clock));
        handler = UniRef<CallHandler>(new CallHandler(call.get(), &line));
    }
    ~DebugRig() {
        idle();
        handler.reset();
        for (Medium& medium : media) medium.medium->setState(TlcMedium::IDLE);
    }
    void idle() {
        if (idled) return;
        idled = true;
        handler->onIdle(TlcCallStateMode::NONE);
    }
    // A medium in use with the direction given, whose far end receives what
    // this side can.
    RateMedium* add(int type, int direction) {
        Medium medium{
            UniRef<handler_fakes::FakeMediumCall>::adopt(new handler_fakes::FakeMediumCall()), {}};
        medium.medium = UniRef<RateMedium>::adopt(new RateMedium(medium.call.get(), type));
        handler->onMediumCreated(medium.medium.get());
        medium.call->runQueued();
        medium.medium->setState(TlcMedium::VALID);
        medium.medium->setDirection(direction);
        UniRef<CapSet> out = UniRef<CapSet>::adopt(handler->createCapSetIn(medium.medium.get()));
        medium.medium->setOutputCapSet(out.get());
        media.push_back(medium);
        return medium.medium.get();
    }
    void runMedia() {
        for (Medium& medium : media) medium.call->runQueued();
    }
    bool run(const char* command) {
        return handler->getControls().processDebugString(UniStr(command));
    }
};

class CallControlsDebug : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(CallHandler::liveCount(), 0);
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 0);
    }
};

// Only the whole text names a command; the commands that only say something
// say it; every known one answers true, also when what it acts on is
// missing (here: no media at all).
TEST_F(CallControlsDebug, CommandsAreMatchedWholeAndLogged) {
    struct Case {
        const char* text;
        bool known;
        Lines logged;
    };
    const std::string tag = "CallHandler[0]: ";
    const Case cases[] = {
        {"s0", false, {tag + "DEBUG - unknown command 's0'"}},
        {"S0 ", false, {tag + "DEBUG - unknown command 'S0 '"}},
        {"", false, {tag + "DEBUG - unknown command ''"}},
        {"DD", false, {tag + "DEBUG - unknown command 'DD'"}},
        {"S",
         true,
         {tag + "DEBUG - the new OSX client uses S1 to start and S0 to stop statistics gathering"}},
        {"Z",
         true,
         {tag + "DEBUG - Nothing to launch -- the Audio Analyzer is handled differently in the new "
                "OSX client"}},
        {"X", true, {tag + "Third party initiated pause and re-routing not supported"}},
        {"S1",
         true,
         {tag + "DEBUG start statistics collection",
          tag + "No statistics listener is registered for the line."}},
        {"S0", true, {tag + "DEBUG stop statistics collection"}},
        {"T", true, {tag + "DEBUG - Toggling a/v synch test mode."}},
        {"L", true, {tag + "DEBUG - Toggle AEC recorder mode."}},
        {"C", true, {tag + "FORCED RENEGO."}},
        {"K",
         true,
         {tag + "DEBUG - disabling presentation token release on remote request (debug)."}},
    };
    DebugRig rig;
    for (const char* silent : {"D", "F", "G", "V", "A", "H", "+", "-", "M", "B", "U"}) {
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        EXPECT_TRUE(rig.run(silent)) << silent;
        EXPECT_EQ(log.total(), 0) << silent;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        EXPECT_EQ(rig.run(c.text), c.known);
        EXPECT_EQ(log.lines(), c.logged);
    }
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    EXPECT_TRUE(rig.run("K"));
    EXPECT_FALSE(rig.handler->getControls().isRejectingTokenRequests());
    EXPECT_EQ(log.lines(), (Lines{tag + "DEBUG - enabling presentation token release on remote "
                                        "request (default)."}));
}

TEST_F(CallControlsDebug, CommandsOnACallThatEndedDoNothing) {
    DebugRig rig;
    RateMedium* video = rig.add(TlcMedium::VIDEO, TlcMedium::DIR_RXTX);
    RateMedium* audio = rig.add(TlcMedium::AUDIO, TlcMedium::DIR_RXTX);
    rig.idle();
    rig.call->takePosted();
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    for (const char* command : {"R", "V", "+", "M", "B", "U"}) EXPECT_TRUE(rig.run(command));
    EXPECT_EQ(log.total(), 0);
    EXPECT_TRUE(video->takeRequested().empty());
    EXPECT_TRUE(audio->takeRequested().empty());
    EXPECT_TRUE(rig.call->takePosted().empty());
}

// "V" stops a transmitting medium's sending, and starts it again with the
// first capability the far end takes.
TEST_F(CallControlsDebug, TransmitTogglesProposeTheDirectionAndNegotiate) {
    DebugRig rig;
    RateMedium* video = rig.add(TlcMedium::VIDEO, TlcMedium::DIR_RXTX);
    rig.call->takePosted();
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    EXPECT_TRUE(rig.run("V"));
    rig.runMedia();
    EXPECT_EQ(video->getProposedNegotiableState().getDirection(), TlcMedium::DIR_RX);
    EXPECT_EQ(rig.call->takePosted(), (Lines{kNegotiate}));
    EXPECT_EQ(log.lines(), (Lines{"CallHandler[0]: DEBUG - Stopping VIDEO TX."}));

    // A medium that only receives.
    RateMedium* audio = rig.add(TlcMedium::AUDIO, TlcMedium::DIR_RX);
    EXPECT_TRUE(rig.run("A"));
    rig.runMedia();
    const TlcNegotiableState proposed = audio->getProposedNegotiableState();
    EXPECT_EQ(proposed.getDirection(), TlcMedium::DIR_RXTX);
    ASSERT_NE(proposed.peekCapabilityOut(), nullptr);
    EXPECT_EQ(proposed.peekCapabilityOut()->getType(), C::TYPE_G722);
    EXPECT_EQ(rig.call->takePosted(), (Lines{kNegotiate}));
    EXPECT_EQ(log.count("CallHandler[0]: DEBUG - Starting AUDIO TX with cap="), 1);

    // Without a capability of the far end nothing is proposed.
    RateMedium* h224 = rig.add(TlcMedium::H224, TlcMedium::DIR_RX);
    h224->setOutputCapSet(nullptr);
    EXPECT_TRUE(rig.run("H"));
    EXPECT_EQ(log.count("CallHandler[0]: DEBUG - Cannot start H224 TX: no capability found."), 1);
    EXPECT_TRUE(rig.call->takePosted().empty());
}

// "B" asks for no video first and for the most the medium may receive next;
// "M" for no audio; "+" and "-" scale the rate received by a tenth.
TEST_F(CallControlsDebug, BitRateRequestsGoToTheirMedium) {
    DebugRig rig;
    RateMedium* video = rig.add(TlcMedium::VIDEO, TlcMedium::DIR_RXTX);
    RateMedium* audio = rig.add(TlcMedium::AUDIO, TlcMedium::DIR_RXTX);
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    EXPECT_TRUE(rig.run("B"));
    rig.runMedia();
    EXPECT_EQ(video->getProvisionalRxRequest(), 0);
    EXPECT_TRUE(rig.run("B"));
    rig.runMedia();
    const int maximum = rig.call->getMaxInputBitrate();
    EXPECT_EQ(video->takeRequested(), (std::vector<int>{0, maximum}));
    EXPECT_EQ(log.count("CallHandler[0]: DEBUG - Requesting zero video bitrate."), 1);
    EXPECT_EQ(log.count("CallHandler[0]: DEBUG - Requesting max (" + std::to_string(maximum) +
                        ") video bitrate."),
              1);
    EXPECT_TRUE(rig.run("M"));
    EXPECT_EQ(audio->takeRequested(), (std::vector<int>{0}));
    EXPECT_TRUE(rig.run("+"));
    EXPECT_EQ(log.count("CallHandler[0]: DEBUG - Requesting 10% higher STD  video in bitrate from "
                        "0 bps to 0 bps."),
              1);
    EXPECT_TRUE(rig.run("-"));
    EXPECT_EQ(log.count("CallHandler[0]: DEBUG - Requesting 10% lower VIN bitrate from 0 bps to 0 "
                        "bps."),
              1);
    EXPECT_EQ(video->takeRequested(), (std::vector<int>{0, 0}));

    EXPECT_EQ(CallControls::scaledInputBitrate(1000000, true), 1100000u);
    EXPECT_EQ(CallControls::scaledInputBitrate(1000000, false), 900000u);
    // The product wraps in 32 bits, as the command has always computed it.
    EXPECT_EQ(CallControls::scaledInputBitrate(4000000, true), 105032u);
}

TEST_F(CallControlsDebug, FecFastUpdateAndRenegotiationReachTheMedia) {
    DebugRig rig;
    RateMedium* audio = rig.add(TlcMedium::AUDIO, TlcMedium::DIR_RXTX);
    RateMedium* video = rig.add(TlcMedium::VIDEO, TlcMedium::DIR_RXTX);
    RateMedium* presentation = rig.add(TlcMedium::VIDEO_H239, TlcMedium::DIR_RX);
    UniRef<MediumHandler> videoHandler =
        UniRef<MediumHandler>::adopt(rig.handler->getMediumHandlerV());

    EXPECT_TRUE(rig.run("F"));
    EXPECT_TRUE(videoHandler->isFecTxDebug());
    EXPECT_EQ(video->takeFecTxSwitches(), (std::vector<std::vector<int>>{{1, 10, 1, -1}}));
    EXPECT_TRUE(rig.run("G"));
    EXPECT_TRUE(videoHandler->isFecRxDebug());
    EXPECT_EQ(video->fecStarts.load(), 1);
    EXPECT_EQ(presentation->fecStarts.load(), 1);

    EXPECT_TRUE(rig.run("U"));
    EXPECT_EQ(video->fastUpdateRequests.load(), 1);
    EXPECT_EQ(presentation->fastUpdateRequests.load(), 1);

    rig.call->takePosted();
    rig.runMedia();
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    EXPECT_TRUE(rig.run("C"));
    rig.runMedia();
    EXPECT_EQ(log.count("CallHandler[0]: FORCED RENEGO.", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(rig.call->takePosted(), (Lines{kNegotiate}));
    for (RateMedium* medium : {audio, video}) {
        const TlcNegotiableState proposed = medium->getProposedNegotiableState();
        EXPECT_EQ(proposed.getDirection(), TlcMedium::DIR_RXTX);
        ASSERT_NE(proposed.peekCapSetIn(), nullptr);
        EXPECT_GT(proposed.peekCapSetIn()->getCount(), 0);
    }
    // The presentation keeps its direction.
    EXPECT_EQ(presentation->getProposedNegotiableState().getDirection(), TlcMedium::DIR_RX);
}

}  // namespace
