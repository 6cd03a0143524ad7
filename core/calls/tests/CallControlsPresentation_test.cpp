/*
 * Checks how a call handler and its controls run the presentation video beside the people video:
 * the split of the output bitrate, the answers to token requests from either side, and the start
 * and end of the presentation. PresentationRig joins a CallHandler to a recording call and fake
 * media, and the tests drive it through the handler's callbacks or its CallControls. Results are
 * read back from the captured "CallTrace" log, from the messages posted to the call and from the
 * state a medium proposes. Work for a medium waits in the queue of that medium's call until a test
 * runs it.
 */
#include <gtest/gtest.h>

#include <memory>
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
#include "capability/Capability.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/HandlerFakes.h"
#include "settings/CfgParams.h"
#include "testsupport/LogCapture.h"

namespace {

using call_controls_fakes::ProtocolEndpoint;
using call_controls_fakes::RecordingCall;
using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::Trace;
using C = Capability;
using Lines = std::vector<std::string>;

// A medium's own call, whose output limit becomes the medium's maximum.
class LimitedMediumCall : public handler_fakes::FakeMediumCall {
public:
    explicit LimitedMediumCall(int maxOutput) : maxOutput_(maxOutput) {}
    int getMaxOutputBitrate() const override { return maxOutput_; }

private:
    int maxOutput_;
};

// The medium is built on a plain pointer to its call, so call is declared first: members go in
// reverse order, and the medium is gone before the call it points to.
struct Medium {
    UniRef<LimitedMediumCall> call;
    UniRef<handler_fakes::FakeMedium> medium;
    ~Medium() {
        // A destructor's body runs before its members are released, so the medium becomes IDLE
        // while its call still exists. The check covers a Medium whose second reference was not
        // filled in yet.
        if (medium) medium->setState(TlcMedium::IDLE);
    }
};

// The presentation has masks of its own, with H.264 as the sole class, while audio and people
// video share the first pair. That is why the last case of the token answer test can expect H.264.
CfgParams videoConfig() {
    CfgParams cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference =
        C::TYPE_G711U | C::TYPE_G722 | C::TYPE_H264;
    // -1 has every bit set, so the enabled masks leave out no class and the preference masks alone
    // decide.
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = C::TYPE_H264;
    cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = -1;
    cfg.enableH239 = cfg.UseH239 = true;
    return cfg;
}

// These follow the form of RecordingCall's list: the number of the posted message, a space and a
// second number. For the token response that second number alone tells a grant (126) from a
// refusal (127).
const std::string kAck = std::to_string(TlcCall_sendPresentationTokenResponse) + " 126";
const std::string kReject = std::to_string(TlcCall_sendPresentationTokenResponse) + " 127";
const std::string kNegotiate = std::to_string(TlcCall_negotiateProposed) + " 0";
const std::string kProposeCall = std::to_string(TlcCall_proposeNegotiableState) + " 0";

// One handler on a SIP call whose media the test adds with their direction
// and maximum output (-1: unlimited).
struct PresentationRig {
    Trace trace;
    // The order of declaration matters: the line takes the core's address, and the endpoint and
    // the call take the core's clock, so the core is built before them and outlives them.
    FakeCallCore core{trace};
    FakeCallLine line{trace, &core};
    ProtocolEndpoint endpoint{TlcEndpoint::PROTOCOL_SIP, &core.clock};
    UniRef<RecordingCall> call;
    UniRef<CallHandler> handler;
    std::vector<std::unique_ptr<Medium>> media;

    // Without the endpoint the media take every set the configuration gives
    // (an endpoint that never started has no call rates).
    explicit PresentationRig(bool withEndpoint = true) {
        // The configuration is in place before the handler is built, so nothing that is read from
        // the core from then on comes from its default settings.
        core.cfg = videoConfig();
        call = UniRef<RecordingCall>::adopt(
            new RecordingCall(withEndpoint ? &endpoint : nullptr, &core.clock));
        handler = UniRef<CallHandler>(new CallHandler(call.get(), &line));
    }
    ~PresentationRig() {
        // The handler is told that the call is idle and is let go while its media still exist.
        // Left to the members' own order, media, declared last, would be destroyed first, under a
        // handler that had been given plain pointers to them.
        handler->onIdle(TlcCallStateMode::NONE);
        handler.reset();
        media.clear();
    }
    TlcMedium* add(int type, int direction, int maxOutput) {
        auto medium = std::make_unique<Medium>();
        medium->call = UniRef<LimitedMediumCall>::adopt(new LimitedMediumCall(maxOutput));
        medium->medium = UniRef<handler_fakes::FakeMedium>::adopt(
            new handler_fakes::FakeMedium(medium->call.get(), type));
        // The handler learns of the medium first, and running the queue lets whatever was posted
        // to the medium's call take effect before the direction is set. The maximum is computed
        // last, from the limit that LimitedMediumCall returns.
        handler->onMediumCreated(medium->medium.get());
        medium->call->runQueued();
        medium->medium->setDirection(direction);
        medium->medium->computeMaxOutputBitrate();
        media.push_back(std::move(medium));
        // The local pointer has been moved from, so the result is read from the list. The rig
        // keeps ownership: the pointer holds until the rig is destroyed, also when further media
        // are added.
        return media.back()->medium.get();
    }
    CallControls& controls() { return handler->getControls(); }
    // What was posted to the media runs on their calls' threads.
    void runMedia() {
        // The queues are run one medium after another, in the order of the add calls. Tests call
        // this before they read a medium's proposed state.
        for (auto& medium : media) medium->call->runQueued();
    }
};

// The split of the call's output between people video and presentation,
// with the audio's share taken first.
TEST(CallControlsPresentation, TheOutputIsSplitByThePercentageAndTheMaxima) {
    // A maximum of -1 is no limit. total is what remains of callRate once the audio has its share:
    // audioMax where there is one, 64000 where it is -1. So 1000000 leaves 936000 for the two
    // videos, or 968000 with an audio maximum of 32000.
    struct Case {
        const char* name;
        int callRate;
        int audioMax;
        int peopleDirection, peopleMax;
        int presentationDirection, presentationMax;
        int percent;
        int total, people, presentation;
    };
    const int rxtx = TlcMedium::DIR_RXTX;
    const int rx = TlcMedium::DIR_RX;
    // With no maxima the presentation gets its percentage and people video the rest: 30% of 936000
    // is 280800, which leaves 655200. What one stream cannot use goes to the other: a presentation
    // held to 200000 leaves 736000, and at 50% people video held to 300000 leaves 668000, more
    // than the half of 484000. With both held, the remainder is unused (936000 - 500000 - 200000 =
    // 236000). A stream that does not send gets 0, and a call rate below the audio's 64000 gives a
    // total of 0, not a negative one.
    const Case cases[] = {
        {"both unlimited", 1000000, -1, rxtx, -1, TlcMedium::DIR_TX, -1, 30, 936000, 655200,
         280800},
        {"presentation limited", 1000000, -1, rxtx, -1, TlcMedium::DIR_TX, 200000, 30, 936000,
         736000, 200000},
        {"presentation limited, people capped", 1000000, -1, rxtx, 500000, TlcMedium::DIR_TX,
         200000, 30, 936000, 500000, 200000},
        {"people limited", 1000000, 32000, rxtx, 300000, TlcMedium::DIR_TX, -1, 50, 968000, 300000,
         668000},
        {"people alone, capped", 1000000, -1, rxtx, 400000, rx, -1, 30, 936000, 400000, 0},
        {"presentation alone", 500000, -1, rx, -1, TlcMedium::DIR_TX, -1, 30, 436000, 0, 436000},
        {"neither", 500000, -1, rx, -1, rx, -1, 30, 436000, 0, 0},
        {"a call slower than the audio", 40000, -1, rxtx, -1, rx, -1, 30, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so that no medium or percentage is left over from the row
        // before.
        PresentationRig rig;
        rig.call->maxOutput = c.callRate;
        rig.add(TlcMedium::AUDIO, rxtx, c.audioMax);
        rig.add(TlcMedium::VIDEO, c.peopleDirection, c.peopleMax);
        rig.add(TlcMedium::VIDEO_H239, c.presentationDirection, c.presentationMax);
        rig.controls().setH239VideoPercentage(c.percent);
        // The rates are checked through the log. The capture starts after the setup, so the lines
        // counted come from adaptOutputBitrate alone.
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        rig.controls().adaptOutputBitrate();
        const std::string tag = "CallHandler[0]: ";
        EXPECT_EQ(log.count(tag + "Performed output bitrate adaptation. Total VO bitrate = " +
                            std::to_string(c.total) + "."),
                  1);
        // The text stops before the value of the medium's maximum, which is therefore not checked.
        // The words after the rate keep 40000 from matching 400000.
        EXPECT_EQ(log.count(tag + "Standard video encoder bitrate = " + std::to_string(c.people) +
                            ". Medium max = "),
                  1);
        EXPECT_EQ(
            log.count(tag + "H.239 video encoder bitrate = " + std::to_string(c.presentation) +
                      " (max " + std::to_string(c.percent) + "%). Medium max = "),
            1);
    }
}

TEST(CallControlsPresentation, AnUnlimitedCallIsNotAdapted) {
    PresentationRig rig;
    // Without a limit on the call there is no total to divide, so the adaptation ends with a
    // warning and gives out no rates.
    rig.call->maxOutput = -1;
    rig.add(TlcMedium::VIDEO, TlcMedium::DIR_RXTX, -1);
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    rig.controls().adaptOutputBitrate();
    EXPECT_EQ(log.count("CallHandler[0]: Bitrate adaption skipped: session bitrate is unlimited.",
                        UniLogger::LEVEL_WARN),
              1);
    // The text leaves out the total, so a line with whatever rate would be counted.
    EXPECT_EQ(log.count("Performed output bitrate adaptation"), 0);
}

TEST(CallControlsPresentation, ThePercentageIsClamped) {
    PresentationRig rig;
    // One rig serves the whole list, so each request replaces the stored value. The range is 10 to
    // 90 with both ends allowed: 5 becomes 10, 95 becomes 90, and -3 is raised to 10 just as 5 is,
    // not taken for "no setting".
    for (const auto& [asked, stored] : std::vector<std::pair<int, int>>{
             {5, 10}, {95, 90}, {10, 10}, {90, 90}, {42, 42}, {-3, 10}}) {
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        EXPECT_EQ(rig.controls().setH239VideoPercentage(asked), stored);
        EXPECT_EQ(rig.handler->getH239VideoPercentage(), stored);
        EXPECT_EQ(log.count("CallHandler[0]: Setting H.239 video percentage to " +
                            std::to_string(stored) + "%."),
                  1);
    }
}

// The answer to a remote token request: without the token, or with a
// request carrying no symmetry breaking (our presentation ends first), it is
// granted; the debug switch refuses the others while we present.
TEST(CallControlsPresentation, RemoteTokenRequestsAreAnswered) {
    // posted and logged hold the complete expected output in order. They are compared as whole
    // lists, so one message or line too many fails the row.
    struct Case {
        const char* name;
        bool owned;
        bool rejecting;
        int symmetryBreaking;
        Lines posted;
        Lines logged;
    };
    const std::string tag = "CallHandler[0]: ";
    // The first row has the refusal on and is granted all the same, since the switch counts only
    // while the token is ours. In the second, 0 wins over the switch: our presentation ends first,
    // so kNegotiate stands ahead of kAck, and endPresentation(false) does not release the token,
    // so kProposeCall is absent. The last two rows differ in the switch alone and get 127 and 126.
    const Case cases[] = {
        {"not owned",
         false,
         true,
         5,
         {kAck},
         {tag + "Accepting remote presentation token request (symmetryBreaking: 5)."}},
        {"owned, no symmetry breaking",
         true,
         true,
         0,
         {kNegotiate, kAck},
         {tag + "endPresentation(false): desired direction is DISABLED.",
          tag + "Accepting remote presentation token request (symmetryBreaking: 0)."}},
        {"owned, rejecting",
         true,
         true,
         3,
         {kReject},
         {tag + "DEBUG - rejecting remote presentation token request (symmetryBreaking: 3)."}},
        {"owned, by default",
         true,
         false,
         3,
         {kAck},
         {tag + "Accepting remote presentation token request (symmetryBreaking: 3)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentationRig rig;
        rig.add(TlcMedium::VIDEO_H239, TlcMedium::DIR_RXTX, -1);
        rig.handler->onPresentationTokenOwned(c.owned);
        if (c.rejecting) {
            // The debug string "K" turns the refusal on. It is off in a new rig, which the last
            // row relies on.
            EXPECT_TRUE(rig.controls().processDebugString(UniStr("K")));
        }
        EXPECT_EQ(rig.controls().isRejectingTokenRequests(), c.rejecting);
        // What the setup posted is thrown away, so the comparison below sees the answer alone.
        rig.call->takePosted();
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        rig.handler->onPresentationTokenRequest(c.symmetryBreaking);
        EXPECT_EQ(rig.call->takePosted(), c.posted);
        EXPECT_EQ(log.lines(), c.logged);
    }
}

// Owning the token, not the direction of the medium, decides whether there is something to end:
// the medium sends from the start, yet the first call posts nothing. Once the token is ours, the
// same call disables the medium and gives the token back.
TEST(CallControlsPresentation, EndingThePresentationReleasesTheTokenWhenAsked) {
    PresentationRig rig;
    TlcMedium* presentation = rig.add(TlcMedium::VIDEO_H239, TlcMedium::DIR_TX, -1);
    rig.call->takePosted();
    LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
    rig.controls().endPresentation(true);
    EXPECT_EQ(log.lines(), (Lines{"CallHandler[0]: endPresentation(true): nothing to do (token: "
                                  "NOT owned)."}));
    EXPECT_TRUE(rig.call->takePosted().empty());

    rig.handler->onPresentationTokenOwned(true);
    rig.controls().endPresentation(true);
    EXPECT_EQ(log.count("CallHandler[0]: endPresentation(true): desired direction is DISABLED."),
              1);
    EXPECT_EQ(log.count("CallHandler[0]: endPresentation(true): releasing token."), 1);
    // kProposeCall comes with the release of the token and goes out ahead of the medium's
    // kNegotiate. With endPresentation(false), as in the token request test, kNegotiate is posted
    // without it.
    EXPECT_EQ(rig.call->takePosted(), (Lines{kProposeCall, kNegotiate}));
    rig.runMedia();
    EXPECT_EQ(presentation->getProposedNegotiableState().getDirection(), TlcMedium::DIR_DISABLED);
}

TEST(CallControlsPresentation, TheAnswerToOurRequestStartsOrFailsThePresentation) {
    {
        PresentationRig rig;
        rig.handler->onPresentationTokenResponse(false);
        // With 0 as the time to wait, the event has to be in the trace already: the refusal is
        // reported before onPresentationTokenResponse returns.
        EXPECT_TRUE(rig.trace.waitFor("coreEvent 36 detail 0 line 0", 0));
    }
    {
        // No capability to send the presentation with: the token goes back.
        PresentationRig rig;
        // This medium is given no output set, so there is nothing to choose a presentation
        // capability from, although the token is granted.
        rig.add(TlcMedium::VIDEO_H239, TlcMedium::DIR_RX, -1);
        rig.call->takePosted();
        LogCapture log("CallTrace", UniLogger::LEVEL_DEBUG);
        rig.handler->onPresentationTokenResponse(true);
        EXPECT_EQ(log.count("CallHandler[0]: Cannot find a compatible presentation capability.",
                            UniLogger::LEVEL_ERROR),
                  1);
        EXPECT_TRUE(rig.trace.waitFor("coreEvent 27 detail 0 line 0", 0));
        // The same pair as for endPresentation(true). The token still counts as owned afterwards,
        // so posting the release does not by itself clear that state.
        EXPECT_EQ(rig.call->takePosted(), (Lines{kProposeCall, kNegotiate}));
        EXPECT_TRUE(rig.handler->isPresentationTokenOwned());
    }
    {
        // The far end receives what we can send: the presentation starts.
        PresentationRig rig(false);
        TlcMedium* presentation = rig.add(TlcMedium::VIDEO_H239, TlcMedium::DIR_RX, -1);
        // Our own receive set for this medium plays the part of the far end's, so both sides are
        // sure to have a capability in common.
        UniRef<CapSet> out = UniRef<CapSet>::adopt(rig.handler->createCapSetIn(presentation));
        ASSERT_TRUE(out);
        presentation->setOutputCapSet(out.get());
        rig.call->takePosted();
        rig.handler->onPresentationTokenResponse(true);
        rig.runMedia();
        const TlcNegotiableState proposed = presentation->getProposedNegotiableState();
        // The receiving direction is replaced by sending, not widened to DIR_RXTX.
        EXPECT_EQ(proposed.getDirection(), TlcMedium::DIR_TX);
        ASSERT_NE(proposed.peekCapabilityOut(), nullptr);
        EXPECT_EQ(proposed.peekCapabilityOut()->getType(), C::TYPE_H264);
        // kNegotiate alone means that the token is not given back. The handler does not count it
        // as owned yet either; in the other tests onPresentationTokenOwned sets that.
        EXPECT_EQ(rig.call->takePosted(), (Lines{kNegotiate}));
        EXPECT_FALSE(rig.handler->isPresentationTokenOwned());
    }
}

TEST(CallControlsPresentation, VideoFormatRequestsCarryTheRateAsAFraction) {
    struct Case {
        double fps;
        int numerator, denominator;
    };
    // The rate is expressed in thousandths over 1000, also when it is whole: 7.5 becomes 7500/1000
    // and 30 becomes 30000/1000. 0 stays an ordinary fraction, while -1 gives -1 in both parts.
    for (const Case& c : {Case{29.97, 29970, 1000}, Case{30, 30000, 1000}, Case{0, 0, 1000},
                          Case{-1, -1, -1}, Case{7.5, 7500, 1000}}) {
        // No row expects a denominator of 0, so a result that was not written shows up.
        int numerator = 0;
        int denominator = 0;
        CallControls::frameRateFraction(c.fps, &numerator, &denominator);
        EXPECT_EQ(numerator, c.numerator) << c.fps;
        EXPECT_EQ(denominator, c.denominator) << c.fps;
    }
    PresentationRig rig;
    // The rig has no medium here, so the request fails, for either value of the flag.
    EXPECT_FALSE(rig.controls().requestVideoFormat(1280, 720, true, 30));
    EXPECT_FALSE(rig.controls().requestVideoFormat(1280, 720, false, 30));
}

}  // namespace
