// Negotiation of call-level and medium elements: queueing, the token alone,
// accumulated masks, the give-up for unanswered elements, media-session
// change brackets and the encryption policy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callcontrol/call/TlcCall.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "support/TestProtocol.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

using namespace test_protocol;
using S = TlcCallState;
using M = TlcCallStateMode;

namespace {

// The log checks in this file count messages of this logger, so the name must match the one the
// call logs under.
constexpr const char* kCallLogger = "libquenbittlc.TlcCall";

// The reports of a negotiation's end, in order.
std::vector<std::string> rejections(const RecordingCallListener& listener) {
    std::vector<std::string> result;
    for (const std::string& event : listener.trace.events()) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // masks stay in the kept string, for example "onNegotiableElementRejected(4,0)".
        if (event.rfind("onNegotiableElementRejected", 0) == 0) result.push_back(event);
    }
    return result;
}

// -1 leaves an element unset. The token's argument is assigned separately because the constructor
// takes just the three elements: proposal(-1, 1, 1, 40) asks for hold and for the token with
// symmetry-breaking value 40.
TlcCallNegotiableState proposal(int bitrateIn, int callHold, int token, int tokenArg = -1) {
    TlcCallNegotiableState state(bitrateIn, callHold, token);
    state.presentationTokenArg = tokenArg;
    return state;
}

class CallNegotiation : public ::testing::Test {
protected:
    void SetUp() override { harness.reachState(S::CONNECTED, M::CONNECTED_CALL); }

    // Returning from here does not mean the negotiation has ended, or even begun: while an earlier
    // one is open, the new proposal is only stored and queued.
    void negotiate(const TlcCallNegotiableState& state) {
        harness.call->proposeNegotiableState(state);
        harness.call->negotiateProposed();
        harness.sync();
    }
    // Stands in for the protocol's answer. Each argument is a bit mask over the call's elements,
    // with bitrate as 1, hold as 2 and the token as 4.
    void complete(int accepted, int rejected, int retriable) {
        ASSERT_TRUE(harness.call->runOnCallThread(
            [&] { harness.call->completeNegotiableElements(accepted, rejected, retriable); }));
        harness.sync();  // a queued negotiation it started
    }
    // Serves as a count of started negotiations. It stays at 1 while a second one is queued and
    // reaches 2 when that one starts.
    int sdpChanges() const { return harness.call->signalling.count("checkSDPChange"); }

    CallHarness harness;
};

TEST_F(CallNegotiation, SecondNegotiationWaitsForTheFirst) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    negotiate(proposal(500000, -1, -1));
    EXPECT_EQ(1, sdpChanges());
    EXPECT_EQ(500000, harness.call->getNegotiatingState().bitrateIn);

    negotiate(proposal(-1, 1, -1));
    EXPECT_EQ(1, sdpChanges());
    EXPECT_TRUE(harness.call->isNegotiationQueued());
    // The waiting hold stays in the proposed state, apart from the negotiating state, so the
    // answer to the bitrate cannot settle it.
    EXPECT_EQ(1, harness.call->getProposedState().callHold);
    EXPECT_EQ(1, log.count("Nego already in progress, new nego will be performed after current one "
                           "is completed."));
    // The pending text lists the elements that are set; the unset hold and token do not appear.
    EXPECT_EQ(1, log.count(harness.call->getName().c_str() +
                           std::string(": Pending negotiation: call: [bitrateIn: 500000]")));

    // The protocol's answer ends the first; the queued one starts.
    complete(tlc_call_element::BITRATE_IN, 0, 0);
    // Accepted elements do not show in this report, which carries refused and retriable ones. They
    // are read from getAcceptedMask below.
    EXPECT_EQ((std::vector<std::string>{"onNegotiableElementRejected(0,0)"}),
              rejections(harness.listener));
    EXPECT_EQ(1, log.count("Starting queued negotiation."));
    EXPECT_EQ(2, sdpChanges());
    EXPECT_EQ(1, harness.call->getNegotiatingState().callHold);
    // The negotiating state now holds just the second negotiation's elements; nothing of the
    // finished one may carry over.
    EXPECT_EQ(-1, harness.call->getNegotiatingState().bitrateIn);
    EXPECT_FALSE(harness.call->isNegotiationQueued());
    // The accepted mask belongs to the call and not to one negotiation, so the bitrate's bit is
    // still there while the hold is being negotiated.
    EXPECT_EQ(tlc_call_element::BITRATE_IN, harness.call->getAcceptedMask());
}

// Refused elements accumulate over the call: every report carries all of them.
TEST_F(CallNegotiation, RejectedMasksAccumulate) {
    // With nothing open and nothing refused this gives the starting point (0,0) for the reports
    // that follow.
    complete(0, 0, 0);
    negotiate(proposal(300000, -1, -1));
    complete(0, tlc_call_element::BITRATE_IN, 0);
    negotiate(proposal(-1, 1, -1));
    // The hold is passed as refused and as retriable. The refused mask becomes 1 | 2 = 3 although
    // this negotiation carried only the hold, while the retriable mask shows the hold's bit alone,
    // 2.
    complete(0, tlc_call_element::CALL_HOLD, tlc_call_element::CALL_HOLD);
    EXPECT_EQ((std::vector<std::string>{"onNegotiableElementRejected(0,0)",
                                        "onNegotiableElementRejected(1,0)",
                                        "onNegotiableElementRejected(3,2)"}),
              rejections(harness.listener));
}

// Proposals merge: a later set element replaces an earlier one, unset ones
// leave it.
TEST_F(CallNegotiation, ProposalsMerge) {
    // A hold of 0 is a set value, unlike -1, so it has to survive the two later proposals that
    // leave the hold unset.
    harness.call->proposeNegotiableState(proposal(100000, 0, -1));
    harness.call->proposeNegotiableState(proposal(200000, -1, -1));
    // A bitrate of -5 counts as unset just as -1 does, so the 200000 from the second proposal
    // remains. The token's argument arrives together with its element.
    harness.call->proposeNegotiableState(proposal(-5, -1, 0, 7));
    harness.sync();
    // negotiateProposed is not called in this test, so the merged values are still waiting in the
    // proposed state.
    const TlcCallNegotiableState proposed = harness.call->getProposedState();
    EXPECT_EQ(200000, proposed.bitrateIn);
    EXPECT_EQ(0, proposed.callHold);
    EXPECT_EQ(0, proposed.presentationToken);
    EXPECT_EQ(7, proposed.presentationTokenArg);
}

// Starting to present while the token is not ours runs alone; the hold
// proposed with it waits for the next negotiation.
TEST_F(CallNegotiation, TokenIsNegotiatedAlone) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    negotiate(proposal(-1, 1, 1, 40));
    EXPECT_EQ(1, log.count("Negotiating presentation token alone, any pending capability nego will "
                           "be postponed."));
    const TlcCallNegotiableState negotiating = harness.call->getNegotiatingState();
    EXPECT_EQ(1, negotiating.presentationToken);
    EXPECT_EQ(-1, negotiating.callHold);
    // The proposal has been split: the token moved to the negotiating state and is unset here,
    // while the hold stayed behind.
    EXPECT_EQ(1, harness.call->getProposedState().callHold);
    EXPECT_EQ(-1, harness.call->getProposedState().presentationToken);

    const std::vector<H239Message> sent = harness.call->sentH239();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(H239Message::PRESENTATION_TOKEN_REQUEST, sent[0].getSubMessageId());
    // The argument given with the proposal travels in the request as its symmetry-breaking value.
    EXPECT_EQ(40, sent[0].getParameter(H239Message::PARAM_SYMMETRY_BREAKING));

    // The far end grants it: the element is accepted and the owner announced.
    H239Message response(H239Message::PRESENTATION_TOKEN_RESPONSE);
    response.setParameter(H239Message::PARAM_ACKNOWLEDGE, 1);
    ASSERT_TRUE(
        harness.call->runOnCallThread([&] { harness.call->onH239MessageReceived(response); }));
    EXPECT_TRUE(harness.call->isPresentationTokenOwned());
    EXPECT_TRUE(harness.listener.trace.contains("onPresentationTokenResponse(1)"));
    EXPECT_TRUE(harness.listener.trace.contains("onPresentationTokenOwned(1)"));
    EXPECT_EQ((std::vector<std::string>{"onNegotiableElementRejected(0,0)"}),
              rejections(harness.listener));
    // The hold proposed alongside has not been negotiated yet, so its bit must be absent.
    EXPECT_EQ(tlc_call_element::PRESENTATION_TOKEN, harness.call->getAcceptedMask());
    EXPECT_EQ(H239Message::PRESENTATION_TOKEN_INDICATE_OWNER,
              harness.call->sentH239().back().getSubMessageId());

    // The hold goes with the next negotiation.
    negotiate(proposal(-1, -1, -1));
    // The negotiation just started had an empty proposal. It changes nothing in the waiting hold
    // and merely starts it, since the end of the token's negotiation did not do so by itself.
    EXPECT_EQ(1, harness.call->getNegotiatingState().callHold);
}

// All three cases end without the token, but the report differs. A refusal and missing support put
// the token's bit 4 in the refused mask; a request that could not be sent puts it in the retriable
// mask, giving (0,4).
TEST_F(CallNegotiation, TokenOutcomes) {
    struct Case {
        const char* name;
        bool supported;
        bool sendSucceeds;
        bool remoteRejects;
        const char* report;
    };
    const Case cases[] = {
        {"remote rejects", true, true, true, "onNegotiableElementRejected(4,0)"},
        {"request cannot be sent", true, false, false, "onNegotiableElementRejected(0,4)"},
        {"H.239 not supported", false, true, false, "onNegotiableElementRejected(4,0)"},
    };
    for (const Case& c : cases) {
        CallHarness local;
        local.reachState(S::CONNECTED, M::CONNECTED_CALL);
        // Both switches have to be set before the negotiation starts, because the request is sent
        // as part of starting it.
        local.call->h239Supported.store(c.supported);
        local.call->h239SendSucceeds.store(c.sendSucceeds);
        local.call->proposeNegotiableState(proposal(-1, -1, 1));
        local.call->negotiateProposed();
        local.sync();
        // Only this case needs a message from the remote. In the other two no request goes out, so
        // the element must already have ended when the sync returns.
        if (c.remoteRejects) {
            H239Message response(H239Message::PRESENTATION_TOKEN_RESPONSE);
            response.setParameter(H239Message::PARAM_REJECT, 1);
            ASSERT_TRUE(
                local.call->runOnCallThread([&] { local.call->onH239MessageReceived(response); }));
        }
        EXPECT_TRUE(local.listener.trace.contains(c.report)) << c.name;
        // A failed start must also close the element, since an element left open would keep later
        // negotiations queued.
        EXPECT_EQ(-1, local.call->getNegotiatingState().presentationToken) << c.name;
        EXPECT_FALSE(local.call->isPresentationTokenOwned()) << c.name;
    }
}

// A negotiation whose element nobody answers would hold every later one;
// after the give-up time its open elements end as retriable and the queued
// negotiation runs.
TEST_F(CallNegotiation, UnansweredNegotiationIsGivenUp) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_WARN);
    negotiate(proposal(500000, -1, -1));
    // The bitrate is never answered in this test, so this hold can start only through the give-up.
    negotiate(proposal(-1, 1, -1));
    ASSERT_TRUE(harness.call->isNegotiationQueued());

    // One second short of the limit: after 31000 of 32000 ms the timer may fire without ending
    // anything.
    harness.clock.advance(TlcCall::NEGOTIATION_GIVE_UP_MS - 1000);
    // Advancing the test clock alone does not run the check, so the monitor timer is fired by
    // hand.
    harness.call->fireMonitorTimer();
    harness.sync();
    EXPECT_TRUE(harness.call->isNegotiationQueued());
    EXPECT_TRUE(rejections(harness.listener).empty());

    // The elapsed time is now exactly 32000 ms, so reaching the limit is enough and it need not be
    // exceeded.
    harness.clock.advance(1000);
    harness.call->fireMonitorTimer();
    harness.sync();
    // The first sync waits for the give-up, the second for the queued negotiation that the give-up
    // started.
    harness.sync();
    EXPECT_EQ(1, log.count("Negotiation unanswered for 32000 ms"));
    // The bitrate's bit 1 is in the second mask: no answer is not a refusal, so the element may be
    // proposed again.
    EXPECT_EQ((std::vector<std::string>{"onNegotiableElementRejected(0,1)"}),
              rejections(harness.listener));
    EXPECT_FALSE(harness.call->isNegotiationQueued());
    EXPECT_EQ(1, harness.call->getNegotiatingState().callHold);
    EXPECT_EQ(2, sdpChanges());
}

// Medium elements: the pending text names them, the media's answers end the
// negotiation, and media whose proposals are already in place resolve during
// the start without reporting before every medium applied its proposal.
TEST_F(CallNegotiation, MediumElements) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    TestMedium* audio = harness.medium(TlcMedium::AUDIO);
    TestMedium* video = harness.medium(TlcMedium::VIDEO);
    // The null pointers leave the other parts of the medium's state unset, so only the direction
    // is proposed.
    audio->proposeNegotiableState(TlcNegotiableState(nullptr, TlcMedium::DIR_RX, nullptr));
    harness.call->negotiateProposed();
    harness.sync();
    EXPECT_FALSE(audio->isNegotiableStateEmpty());
    EXPECT_TRUE(audio->trace.contains("onNegotiationApplied"));
    // The video medium proposed nothing, yet it is told as well: applying a negotiation goes to
    // both media.
    EXPECT_TRUE(video->trace.contains("onNegotiationApplied"));

    // The audio direction is still open, so this second negotiation is queued. That is what makes
    // the call log the pending elements checked below.
    harness.call->negotiateProposed();
    harness.sync();
    EXPECT_EQ(1, log.count(": Pending negotiation: audio: [mediumDir: RX]"));

    // Gives the protocol's answer for the media: the direction is accepted, with nothing refused
    // and nothing retriable.
    harness.call->checkNegotiationCompleteForAllMedia(TlcNegotiableState::ELEMENT_DIRECTION, 0, 0);
    harness.sync();
    // Ending the first negotiation starts the queued one as separate work on the call, which needs
    // a sync of its own.
    harness.sync();
    EXPECT_TRUE(audio->isNegotiableStateEmpty());
    // The first ended and the queued second, empty, ran. (Each medium that
    // resolves reports to the call, so the empty masks come once per medium.)
    const std::vector<std::string> reports = rejections(harness.listener);
    // The loop below would pass without checking anything on an empty list.
    ASSERT_FALSE(reports.empty());
    for (const std::string& report : reports) EXPECT_EQ("onNegotiableElementRejected(0,0)", report);
    EXPECT_EQ(2, sdpChanges());

    // Proposals equal to what the media have: accepted while they are applied,
    // reported once.
    harness.listener.trace.clear();
    // Each medium is offered the direction it already has, so no answer from the far end is needed
    // to settle it.
    audio->proposeNegotiableState(TlcNegotiableState(nullptr, audio->getDirection(), nullptr));
    video->proposeNegotiableState(TlcNegotiableState(nullptr, video->getDirection(), nullptr));
    harness.call->negotiateProposed();
    harness.sync();
    // Two media resolve here but a single report is allowed. Two would mean that the call reported
    // after the first medium, before the second had applied its proposal.
    EXPECT_EQ((std::vector<std::string>{"onNegotiableElementRejected(0,0)"}),
              rejections(harness.listener));
}

TEST_F(CallNegotiation, FreshCallReportsEmptyMasks) {
    // No negotiation has run yet, so both masks have to start at 0.
    complete(0, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"onNegotiableElementRejected(0,0)"}),
              rejections(harness.listener));
}

// ---- Media-session change brackets -------------------------------------------------------

TEST(CallMediaSessionChange, OnlyTheOutermostPairNotifies) {
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    // Runs a sequence of brackets, true for a start and false for a completion. The trace is
    // cleared first, so events() covers the latest sequence, while the nesting depth carries over
    // from one to the next.
    auto brackets = [&](std::initializer_list<bool> starts) {
        harness.listener.trace.clear();
        // The brackets belong on the call thread; the next test shows that calling them elsewhere
        // is logged.
        ASSERT_TRUE(harness.call->runOnCallThread([&] {
            for (bool start : starts) {
                if (start) {
                    harness.call->MediaSessionChangeStarted();
                } else {
                    harness.call->MediaSessionChangeCompleted();
                }
            }
        }));
    };
    auto events = [&] {
        std::vector<std::string> result;
        for (const std::string& e : harness.listener.trace.events()) {
            if (e.rfind("onMediaSessionChange", 0) == 0) result.push_back(e);
        }
        return result;
    };

    // The depth goes 0, 1, 2, 1, 0. Just the steps from 0 to 1 and from 1 to 0 notify, and the
    // final completion gives two events, so three are expected in all.
    brackets({true, true, false, false});
    EXPECT_EQ(
        (std::vector<std::string>{"onMediaSessionChangeStarted", "onMediaSessionChangeCompleted",
                                  "onMediaSessionChangeDone"}),
        events());
    EXPECT_EQ(0, harness.call->getMediaSessionChangeNesting());

    // A completion without a start goes to -1 and tells nobody; the next start
    // returns to 0 silently; the pair after that notifies again.
    brackets({false, true});
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(0, harness.call->getMediaSessionChangeNesting());
    // The depth is back at 0, so this pair goes 0, 1, 0 and gives the full three events. An
    // earlier unmatched completion does not silence later pairs.
    brackets({true, false});
    EXPECT_EQ(3u, events().size());
}

// The test body runs on gtest's thread, so both brackets come from the wrong thread. Each must be
// logged once, and the listener must still get its events.
TEST(CallMediaSessionChange, BracketsOffTheCallThreadAreLoggedAndCarriedOut) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_FATAL);
    CallHarness harness;
    harness.call->MediaSessionChangeStarted();
    harness.call->MediaSessionChangeCompleted();
    EXPECT_EQ(1, log.count("MediaSessionChangeStarted not invoked by the call thread."));
    EXPECT_EQ(1, log.count("MediaSessionChangeCompleted not invoked by the call thread."));
    EXPECT_TRUE(harness.listener.trace.contains("onMediaSessionChangeStarted"));
    EXPECT_TRUE(harness.listener.trace.contains("onMediaSessionChangeDone"));
}

// ---- Media encryption policy --------------------------------------------------------------

TEST(CallEncryptionPolicy, ChangesOnlyWhenTheProtocolCan) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    CallHarness harness;
    using P = TlcMediaEncryptionPolicy;
    // The policy is already DISABLED, so this succeeds without a question to the protocol, which
    // the next check confirms.
    EXPECT_TRUE(harness.call->setMediaEncryptionPolicy(P::DISABLED));
    EXPECT_FALSE(harness.call->signalling.contains("canChangeMediaEncryptionPolicy(DISABLED)"));

    // The protocol refuses a change until policyChangeAllowed is switched on further down.
    EXPECT_FALSE(harness.call->setMediaEncryptionPolicy(P::REQUIRED));
    EXPECT_EQ(
        1,
        log.count(
            "Cannot change media encryption policy from DISABLED to REQUIRED: ? protocol error."));
    // A refused change must not reach the media, or they would hold a policy different from the
    // call's.
    EXPECT_EQ(TlcMedium::POLICY_DISABLED, harness.medium(TlcMedium::AUDIO)->getEncryptionPolicy());

    harness.call->policyChangeAllowed.store(true);
    EXPECT_TRUE(harness.call->setMediaEncryptionPolicy(P::REQUIRED));
    EXPECT_EQ(1, log.count("Media encryption policy changed from DISABLED to REQUIRED"));
    EXPECT_EQ(2, harness.call->getMediaEncryptionPolicy());
    // An allowed change is passed on to each medium, whichever its type, so all MEDIUM_COUNT of
    // them are checked.
    for (int type = 0; type < TlcCall::MEDIUM_COUNT; ++type) {
        EXPECT_EQ(TlcMedium::POLICY_REQUIRED, harness.medium(type)->getEncryptionPolicy()) << type;
    }
}

}  // namespace
