// Call states, the state machine's transitions, drop reasons and transfers,
// through the tests' own protocol.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallTypes.h"
#include "support/TestProtocol.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

using namespace test_protocol;
using S = TlcCallState;
using M = TlcCallStateMode;

namespace {

// Drives calls through their states and compares three records with exact text: the events a
// listener hears, the requests the protocol receives, and the lines logged under the name below.
// Plain name and table checks come first, then single calls, calls placed through an endpoint, and
// pairs of calls linked as parent and child or replaced and replacing. Some tests call setState
// directly and read the result at once, while others post work to the call's own thread and must
// wait with reachState, sync or waitUntilIdle before they look at a trace. Traces print enum
// values as numbers, so onDisconnected(4,bye) is mode 4 with the text "bye".
constexpr const char* kCallLogger = "libquenbittlc.TlcCall";

// ---- Printed names -------------------------------------------------------------

TEST(CallStateNames, StatesModesAndTransferStatuses) {
    // One number is looked up in two unrelated enums, so a row pairs names that have nothing to do
    // with each other. States are named up to 10 and transfer statuses up to 5. Beyond that, as
    // with 11 and -1, each function must return its UNKNOWN name. Zero differs: it is UNKNOWN for
    // a state but NOTRANSFER for a transfer.
    const struct {
        int value;
        const char* state;
        const char* transfer;
    } cases[] = {
        {0, "CALLSTATE_UNKNOWN", "CALLTRANSFERSTATUS_NOTRANSFER"},
        {1, "CALLSTATE_DIALTONE", "CALLTRANSFERSTATUS_REDIRECTING"},
        {2, "CALLSTATE_PROCEEDING", "CALLTRANSFERSTATUS_PROCEEDING"},
        {3, "CALLSTATE_RINGBACK", "CALLTRANSFERSTATUS_RINGBACK"},
        {4, "CALLSTATE_RINGING", "CALLTRANSFERSTATUS_CONNECTED"},
        {5, "CALLSTATE_CONNECTED", "CALLTRANSFERSTATUS_FAILED"},
        {6, "CALLSTATE_DISCONNECTED", "CALLTRANSFERSTATUS_UNKNOWN"},
        {7, "CALLSTATE_IDLE", "CALLTRANSFERSTATUS_UNKNOWN"},
        {8, "CALLSTATE_OFFERING", "CALLTRANSFERSTATUS_UNKNOWN"},
        {9, "CALLSTATE_WAIT_ADDRESS_ACK", "CALLTRANSFERSTATUS_UNKNOWN"},
        {10, "CALLSTATE_INCOMPLETE_ADDRESS", "CALLTRANSFERSTATUS_UNKNOWN"},
        {11, "CALLSTATE_UNKNOWN", "CALLTRANSFERSTATUS_UNKNOWN"},
        {-1, "CALLSTATE_UNKNOWN", "CALLTRANSFERSTATUS_UNKNOWN"},
    };
    for (const auto& c : cases) {
        // EXPECT_STREQ compares the characters, not the pointers, and the streamed value tells
        // which row failed.
        EXPECT_STREQ(c.state, callStateName(static_cast<S>(c.value))) << c.value;
        EXPECT_STREQ(c.transfer, transferStatusName(static_cast<TlcCallTransferStatus>(c.value)))
            << c.value;
    }

    // A sample of the modes. 22 is the highest named value here, and 23 checks the fallback just
    // past it, so a mode added at 23 needs this row changed.
    const struct {
        int value;
        const char* name;
    } modes[] = {
        {0, "CALLSTATEMODE_UNKNOWN"},
        {1, "CALLSTATEMODE_CONNECTED_CALL_SETUP"},
        {2, "CALLSTATEMODE_CONNECTED_CALL"},
        {8, "CALLSTATEMODE_DISCONNECTED_LOCAL"},
        {13, "CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL"},
        {18, "CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE"},
        {19, "CALLSTATEMODE_OFFERING_CREATE"},
        {22, "CALLSTATEMODE_OFFERING_CAPABILITY_NEGOTIATION"},
        {23, "CALLSTATEMODE_UNKNOWN"},
    };
    for (const auto& m : modes)
        EXPECT_STREQ(m.name, callStateModeName(static_cast<M>(m.value))) << m.value;

    EXPECT_STREQ("DISABLED", encryptionPolicyName(TlcMediaEncryptionPolicy::DISABLED));
    EXPECT_STREQ("REQUIRED", encryptionPolicyName(TlcMediaEncryptionPolicy::REQUIRED));
    // Values past the last policy give "?", not an UNKNOWN name as the state functions do;
    // negotiationModeName behaves alike for 3.
    EXPECT_STREQ("?", encryptionPolicyName(static_cast<TlcMediaEncryptionPolicy>(3)));
    EXPECT_STREQ("ALL_MEDIA_ONLY_IF_NOTHING_NEGOTIATED", negotiationModeName(0));
    EXPECT_STREQ("MISSING_MEDIA_ONLY", negotiationModeName(2));
    EXPECT_STREQ("?", negotiationModeName(3));
}

// Every drop reason with its printed name and the state mode the call ends with.
TEST(CallDropReasons, NamesAndStateModes) {
    // Sharing the printed name DROPREASON_UNKNOWN does not mean sharing a mode: 19, 20 and 21 end
    // in mode 5, whereas 29 and 100, past the last named reason, end in mode 4. The two functions
    // therefore need separate fallbacks.
    const struct {
        int reason;
        const char* name;
        int mode;
    } table[] = {
        {0, "DROPREASON_NO_BANDWIDTH", 11},
        {1, "DROPREASON_GATEKEEPER_RESOURCE", 11},
        {2, "DROPREASON_UNREACHABLE_DESTINATION", 6},
        {3, "DROPREASON_DESTINATION_REJECTION", 5},
        {4, "DROPREASON_INVALID_REVISION", 11},
        {5, "DROPREASON_NO_PERMISSION", 11},
        {6, "DROPREASON_UNREACHABLE_GATEKEEPER", 6},
        {7, "DROPREASON_GATEWAY_RESOURCE", 11},
        {8, "DROPREASON_BAD_FORMAT_ADDRESS", 9},
        {9, "DROPREASON_ADAPTIVE_BUSY", 3},
        {10, "DROPREASON_INCONF", 3},
        {11, "DROPREASON_UNDEFINED_REASON", 0},
        {12, "DROPREASON_FACILITY_CALL_DEFLECTION", 12},
        {13, "DROPREASON_SECURITY_DENIED", 11},
        {14, "DROPREASON_CALLED_PARTY_NOT_REGISTERED", 6},
        {15, "DROPREASON_CALLER_NOT_REGISTERED", 11},
        {16, "DROPREASON_NEW_CONNECTION_NEEDED", 16},
        {17, "DROPREASON_NO_H245", 16},
        {18, "DROPREASON_UNANSWERED", 10},
        {19, "DROPREASON_UNKNOWN", 5},
        {20, "DROPREASON_UNKNOWN", 5},
        {21, "DROPREASON_UNKNOWN", 5},
        {22, "DROPREASON_INCOMPATIBLE_CAPABILITIES", 15},
        {23, "DROPREASON_LOCAL_TRANSFER_COMPLETED", 4},
        {24, "DROPREASON_REPLACED", 12},
        {25, "DROPREASON_MEDIA_ENCR_NEGO_FAILURE", 4},
        {26, "DROPREASON_SHUTTING_DOWN", 17},
        {27, "DROPREASON_TEMPORARILY_UNAVAILABLE", 18},
        {28, "DROPREASON_SIGNALINGFAILURE", 4},
        {29, "DROPREASON_UNKNOWN", 4},
        {100, "DROPREASON_UNKNOWN", 4},
    };
    for (const auto& row : table) {
        const auto reason = static_cast<TlcDropReason>(row.reason);
        EXPECT_STREQ(row.name, dropReasonName(reason)) << row.reason;
        EXPECT_EQ(row.mode, static_cast<int>(stateModeForDropReason(reason))) << row.reason;
    }
}

// The drop reason reaches the protocol, which ends the call in the reason's
// mode (the harness's protocol ends a dropped call at once).
TEST(CallDropReasons, DropEndsTheCallInTheReasonsMode) {
    // The expected modes follow the table above: reason 9 gives mode 3, reason 26 gives 17 and
    // reason 18 gives 10.
    const struct {
        TlcDropReason reason;
        const char* disconnected;
    } cases[] = {
        {TlcDropReason::ADAPTIVE_BUSY, "onDisconnected(3,)"},
        {TlcDropReason::SHUTTING_DOWN, "onDisconnected(17,)"},
        {TlcDropReason::UNANSWERED, "onDisconnected(10,)"},
    };
    for (const auto& c : cases) {
        // Each reason needs a new harness, because a dropped call ends in IDLE and cannot be
        // connected again.
        CallHarness harness;
        harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
        // The text given to drop does not reach the listener: the expected events have nothing
        // after the comma.
        harness.call->drop(c.reason, UniStr("ignored text"));
        // The drop is carried out on the call's thread, so the traces are complete only after this
        // wait.
        harness.call->waitUntilIdle();
        // The protocol is handed the reason's own number, for example doDrop(9) for ADAPTIVE_BUSY,
        // while the listener hears the mode derived from it, 3.
        EXPECT_TRUE(harness.call->signalling.contains(
            "doDrop(" + std::to_string(static_cast<int>(c.reason)) + ")"));
        EXPECT_TRUE(harness.listener.trace.contains(c.disconnected)) << c.disconnected;
        EXPECT_EQ(c.reason, harness.call->getDropReason());
    }
}

// ---- The transition matrix -------------------------------------------------------------------

// A call brought to `from` (with mode 1) and then asked for `to` (with mode 2):
// whether the change is carried out, by the state afterwards.
TEST(CallStateMachine, TransitionMatrix) {
    const S states[] = {S::DIALTONE,         S::PROCEEDING,        S::RINGBACK, S::RINGING,
                        S::CONNECTED,        S::DISCONNECTED,      S::IDLE,     S::OFFERING,
                        S::WAIT_ADDRESS_ACK, S::INCOMPLETE_ADDRESS};
    // The expected rules, from the strictest state down. IDLE accepts nothing, DISCONNECTED
    // accepts itself or IDLE, CONNECTED can also go to DISCONNECTED, and the remaining states may
    // go anywhere, backwards included. A state may follow itself here only because the mode
    // changes from 1 to 2.
    auto allowed = [](S from, S to) {
        if (from == S::IDLE) return false;
        if (from == S::DISCONNECTED) return to == S::DISCONNECTED || to == S::IDLE;
        if (from == S::CONNECTED)
            return to == S::CONNECTED || to == S::DISCONNECTED || to == S::IDLE;
        return true;
    };
    ManualClock clock;
    for (S from : states) {
        for (S to : states) {
            // A new call for each of the 100 pairs, since states such as IDLE cannot be left
            // again. adopt takes over the reference that new created, so the call is released at
            // the end of each round.
            UniRef<TestCall> call = UniRef<TestCall>::adopt(new TestCall(nullptr, &clock));
            // RINGING is refused on outgoing calls, so without this its row and column would fail.
            call->setIncoming(true);
            call->setState(from, M::CONNECTED_CALL_SETUP, UniStr());
            // Stops the test if the starting state was not reached; the second change would
            // otherwise be judged from the wrong state.
            ASSERT_EQ(from, call->getState());
            call->setState(to, M::CONNECTED_CALL, UniStr());
            // A refused change must leave both state and mode alone. CONNECTED to RINGING, for
            // example, stays CONNECTED with mode 1, while CONNECTED to IDLE ends in IDLE with mode
            // 2.
            const S expected = allowed(from, to) ? to : from;
            EXPECT_EQ(expected, call->getState())
                << callStateName(from) << " -> " << callStateName(to);
            EXPECT_EQ(allowed(from, to) ? M::CONNECTED_CALL : M::CONNECTED_CALL_SETUP,
                      call->getStateMode())
                << callStateName(from) << " -> " << callStateName(to);
        }
    }
}

// A repeated state counts as a change only if its mode differs. The same pair sent twice gives one
// listener event, and a new mode for the same state gives another.
TEST(CallStateMachine, SameStateAndModeIsIgnoredAnotherModeIsAccepted) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_DEBUG);
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL_SETUP);
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL_SETUP);
    // CONNECTED cannot go back to RINGBACK. The attempt must also leave the call able to accept
    // the new mode on the next line.
    harness.reachState(S::RINGBACK, M::NONE);
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    EXPECT_EQ(1, harness.listener.trace.count("onConnected(1)"));
    EXPECT_EQ(1, harness.listener.trace.count("onConnected(2)"));
    EXPECT_FALSE(harness.listener.trace.contains("onRingback(0)"));
    // Two lines are expected: one for the repeated CONNECTED with mode 1 and one for the step back
    // to RINGBACK.
    EXPECT_EQ(2, log.count("Ignoring State Transition", UniLogger::LEVEL_DEBUG));
    EXPECT_TRUE(log.has("Ignoring State Transition: CALLSTATE_CONNECTED -> CALLSTATE_RINGBACK"));
}

// A call that was never marked incoming counts as outgoing. It accepts DIALTONE but rejects
// RINGING with an error line, keeping its state and telling the listener nothing.
TEST(CallStateMachine, RingingOnOutgoingCallIsRefused) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_ERROR);
    ManualClock clock;
    RecordingCallListener listener;
    UniRef<TestCall> call = UniRef<TestCall>::adopt(new TestCall(nullptr, &clock));
    call->setListener(&listener);
    call->setState(S::DIALTONE, M::NONE, UniStr());
    call->setState(S::RINGING, M::NONE, UniStr("x"));
    EXPECT_EQ(S::DIALTONE, call->getState());
    // No wait is needed before reading the trace, because setState on this call, which was never
    // started, reports before it returns. The exact list also proves that no onRinging event
    // followed.
    EXPECT_EQ((std::vector<std::string>{"onDialtone(0)"}), listener.trace.events());
    EXPECT_EQ(1, log.count("Cannot set state RINGING on outgoing calls "
                           "(statemode=CALLSTATEMODE_UNKNOWN(0), verbose=[x])."));
}

// A listener must hear of the disconnection before IDLE even if the protocol skips that step, so
// the call inserts the missing DISCONNECTED state itself.
TEST(CallStateMachine, IdleFromConnectedPassesThroughDisconnected) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_WARN);
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    // Removes the events of connecting, so that the exact comparison below covers the jump to IDLE
    // only.
    harness.listener.trace.clear();
    harness.call->handleStateChanged(S::IDLE, M::DISCONNECTED_NORMAL, UniStr("bye"));
    harness.call->waitUntilIdle();
    // Both reports carry the mode of the one IDLE request, 4, but its text goes with
    // onDisconnected alone.
    EXPECT_EQ((std::vector<std::string>{"onDisconnected(4,bye)", "onIdle(4)"}),
              harness.listener.trace.events());
    // Each of the two inserted steps logs its own warning, and the two texts differ only in the
    // state being entered.
    EXPECT_EQ(1, log.count("Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering "
                           "CALLSTATE_DISCONNECTED."));
    EXPECT_EQ(
        1,
        log.count("Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering CALLSTATE_IDLE."));
}

// Once DISCONNECTED has been reported, reaching IDLE must not report it a second time.
TEST(CallStateMachine, IdleAfterDisconnectedOnlyReportsIdleAndLaterChangesAreIgnored) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_DEBUG);
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    harness.reachState(S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    // Drops the onDisconnected event already received; if it showed up again below, it would be a
    // second report.
    harness.listener.trace.clear();
    harness.call->handleStateChanged(S::IDLE, M::DISCONNECTED_NORMAL, UniStr());
    harness.call->waitUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"onIdle(4)"}), harness.listener.trace.events());
    // The call lets go of its listener on reaching IDLE, after onIdle has been delivered.
    EXPECT_EQ(nullptr, harness.call->getListener());

    // IDLE is final: the thread has stopped, a direct change is ignored and no
    // listener hears of it.
    harness.call->setState(S::CONNECTED, M::CONNECTED_CALL, UniStr());
    EXPECT_EQ(S::IDLE, harness.call->getState());
    EXPECT_TRUE(log.has("Ignoring State Transition: CALLSTATE_IDLE -> CALLSTATE_CONNECTED"));
    EXPECT_EQ((std::vector<std::string>{"onIdle(4)"}), harness.listener.trace.events());
    EXPECT_FALSE(harness.call->isMonitorTimerRunning());

    // Posting to an IDLE call says so.
    harness.call->ring();
    // The command's number is part of the logged text, so renumbering the commands means changing
    // this string too.
    EXPECT_TRUE(log.has("Enqueueing command on IDLE state. Command = [62] TlcCall_Ring."));
}

// Leaving a connected call must close the channels that are still open on every medium used here,
// without the test asking for it.
TEST(CallStateMachine, DisconnectedClosesChannelsOutputsFirst) {
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    TestMedium* audio = harness.medium(TlcMedium::AUDIO);
    TestMedium* video = harness.medium(TlcMedium::VIDEO);
    // The channels are created on the call's own thread. The local references end with the lambda,
    // yet the channels must still be there to be closed on disconnect.
    ASSERT_TRUE(harness.call->runOnCallThread([&] {
        UniRef<TlcInChannel> in = UniRef<TlcInChannel>::adopt(audio->createInputChannel(nullptr));
        UniRef<TlcInChannel> vin = UniRef<TlcInChannel>::adopt(video->createInputChannel(nullptr));
    }));
    // Forgets what creating the channels recorded, so the lists below show exactly one close for
    // each medium.
    audio->trace.clear();
    video->trace.clear();
    harness.reachState(S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    EXPECT_EQ((std::vector<std::string>{"IN handle_close"}), audio->trace.events());
    EXPECT_EQ((std::vector<std::string>{"IN handle_close"}), video->trace.events());
    EXPECT_EQ(0, harness.call->getNonIdleChannelCount());
}

// ---- The whole call through an endpoint ---------------------------------------------------------

TEST(CallLifecycle, OutgoingCallListenerTraceDialtoneConnectedDisconnectedIdle) {
    // Follows one dialled call from the endpoint's acceptance to its removal. Each step waits for
    // the previous one to show in a trace, because the endpoint, the call and the test run on
    // different threads and the final order is compared exactly.
    ManualClock clock;
    RecordingEndpointListener endpointListener;
    RecordingCallListener callListener;
    // Set before dialling, so that the listener is in place when the new call is accepted and even
    // its first medium events are recorded.
    endpointListener.callListener.store(&callListener);
    // Declared after the clock and the listeners it uses, so it is destroyed before them.
    TestEndpoint endpoint(&clock);
    endpoint.setListener(&endpointListener);
    ASSERT_EQ(0, endpoint.initForTest(2));

    UniRef<TestCall> call = UniRef<TestCall>::adopt(endpoint.dial("sip:far@example.test"));
    ASSERT_TRUE(call);
    ASSERT_TRUE(callListener.trace.waitFor("onDialtone(0)"));
    // The answer is sent only after the protocol has been asked to start the call; sent earlier,
    // it could overtake the dial tone and change the order checked below.
    ASSERT_TRUE(endpoint.signalling.waitFor("doStartCall(sip:far@example.test,caller,called,)"));

    // The far end answers: the protocol reports it from its own thread.
    call->handleStateChanged(S::CONNECTED, M::CONNECTED_CALL, UniStr());
    ASSERT_TRUE(callListener.trace.waitFor("onConnected(2)"));
    // DESTINATION_REJECTION is reason 3 and maps to mode 5, which is why the trace ends with
    // onDisconnected(5,) and onIdle(5).
    call->drop(TlcDropReason::DESTINATION_REJECTION, UniStr());
    call->waitUntilIdle();
    // The endpoint may remove the call a little after the call itself is IDLE, so the count is
    // polled instead of read once.
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint.getCallCount() == 0; }));

    EXPECT_EQ((std::vector<std::string>{"onNewCall(accept)"}), endpointListener.trace.events());
    // The media are created and the session change is finished before the dial tone is reported.
    // Two kinds of event are filtered out so that they cannot disturb the exact list.
    EXPECT_EQ((std::vector<std::string>{"onMediumCreated(AUDIO)", "onMediumCreated(VIDEO)",
                                        "onMediumCreated(VIDEO_H239)", "onMediumCreated(H224)",
                                        "onMediaSessionChangeDone", "onDialtone(0)",
                                        "onConnected(2)", "onDisconnected(5,)", "onIdle(5)"}),
              callListener.trace.eventsWithout({"onNetworkQuality", "onPresentationTokenOwned"}));
    // The H.239 handler is reset as the call ends and reports "not owned".
    EXPECT_TRUE(callListener.trace.contains("onPresentationTokenOwned(0)"));
    // The start request went to the endpoint's signalling trace, so the call's own trace holds
    // nothing but the drop.
    EXPECT_EQ((std::vector<std::string>{"doDrop(3)"}), call->signalling.events());
    EXPECT_EQ(0, endpoint.uninit());
}

// A drop that arrives before start wins: start must not dial, but the listener still hears both
// onDisconnected and onIdle, and no dial tone.
TEST(CallLifecycle, DropBeforeStartEndsWithoutDialling) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    ManualClock clock;
    RecordingCallListener listener;
    UniRef<TestCall> call = UniRef<TestCall>::adopt(new TestCall(nullptr, &clock));
    call->setListener(&listener);
    call->drop(TlcDropReason::UNDEFINED_REASON);
    call->drop(TlcDropReason::NO_BANDWIDTH);  // a second drop changes nothing
    call->start(UniStr("dest"), UniStr("a"), UniStr("b"), UniStr("uu"));
    call->waitUntilIdle();
    // The mode is 8, DISCONNECTED_LOCAL, not the 0 that the table gives for UNDEFINED_REASON, so
    // this path does not take its mode from the drop reason.
    EXPECT_EQ((std::vector<std::string>{"onDisconnected(8,)", "onIdle(8)"}),
              listener.trace.events());
    // The protocol is told once, with the first reason, 11.
    EXPECT_EQ((std::vector<std::string>{"doDrop(11)"}), call->signalling.events());
    // The getter returns the reason of the latest drop, 0, even though the protocol was given the
    // first.
    EXPECT_EQ(TlcDropReason::NO_BANDWIDTH, call->getDropReason());
    EXPECT_EQ(
        1,
        log.count(
            "Cannot start call (dropCall already received), calledID: dest, displayStrCaller: a, "
            "displayStrCalled: b, userUser: uu"));
}

// dial still returns a call when the protocol cannot place it. The failure reaches the user
// through the listener, as mode 6 after a dial tone.
TEST(CallLifecycle, UnreachableWhenTheEndpointCannotPlaceTheCall) {
    ManualClock clock;
    RecordingEndpointListener endpointListener;
    RecordingCallListener callListener;
    endpointListener.callListener.store(&callListener);
    TestEndpoint endpoint(&clock);
    endpoint.setListener(&endpointListener);
    // Must be set before dial, since the endpoint starts the call on its own soon afterwards.
    endpoint.startSucceeds.store(false);
    ASSERT_EQ(0, endpoint.initForTest(1));
    UniRef<TestCall> call = UniRef<TestCall>::adopt(endpoint.dial("nowhere"));
    ASSERT_TRUE(call);
    call->waitUntilIdle();
    EXPECT_TRUE(callListener.trace.contains("onDialtone(0)"));
    EXPECT_TRUE(callListener.trace.contains("onDisconnected(6,)"));
    EXPECT_TRUE(callListener.trace.contains("onIdle(6)"));
    EXPECT_EQ(0, endpoint.uninit());
}

// A call whose thread never ran (the endpoint refuses it before its start)
// reaches IDLE directly and is disposed of.
TEST(CallLifecycle, IdleBeforeStartWithoutThread) {
    ManualClock clock;
    RecordingCallListener listener;
    UniRef<TestCall> call = UniRef<TestCall>::adopt(new TestCall(nullptr, &clock));
    call->setListener(&listener);
    // Without a running thread the change is made on the calling thread, so the state can be read
    // on the next line.
    call->handleStateChanged(S::IDLE, M::NONE, UniStr());
    EXPECT_EQ(S::IDLE, call->getState());
    // Must return although no thread ever ran; a wait that relied on the thread ending would hang
    // here.
    call->waitUntilIdle();
    // The missing DISCONNECTED step is inserted for a call that was never started as well, with
    // mode 0 taken from NONE.
    EXPECT_EQ((std::vector<std::string>{"onDisconnected(0,)", "onIdle(0)"}),
              listener.trace.events());
}

// ---- Transfers ------------------------------------------------------------------------------

// A transfer call reports its progress to the call it was placed for.
TEST(CallTransfer, TransferCallReportsToItsParent) {
    // Only mode CONNECTED_CALL completes the transfer. With CONNECTED_CALL_SETUP the child is in
    // state CONNECTED too, but the parent must stay up and keep its last status, RINGBACK.
    const struct {
        M connectedMode;
        bool parentDrops;
    } cases[] = {{M::CONNECTED_CALL, true}, {M::CONNECTED_CALL_SETUP, false}};
    for (const auto& c : cases) {
        CallHarness parent;
        parent.reachState(S::CONNECTED, M::CONNECTED_CALL);
        // Declared after the parent, so the child is destroyed first, while the call it reports to
        // still exists.
        CallHarness child(/*incoming=*/true, /*createMedia=*/false);
        // Linked before the first state change; otherwise PROCEEDING would not reach the parent.
        child.call->setParentCall(parent.call.get());
        child.reachState(S::PROCEEDING, M::NONE);
        child.reachState(S::RINGBACK, M::NONE);
        child.reachState(S::CONNECTED, c.connectedMode);
        if (c.parentDrops) {
            // The child's success drops the parent, with reason 23, on the parent's own thread,
            // hence the wait.
            parent.call->waitUntilIdle();
            EXPECT_TRUE(parent.call->signalling.contains("doDrop(23)"));
            // PROCEEDING, RINGBACK and CONNECTED are passed on as 2, 3 and 4, and then the status
            // returns to 0, ready for another transfer. The filter removes the events of the
            // parent's own setup and end.
            EXPECT_EQ((std::vector<std::string>{
                          "onLocalTransferStatus(2,)", "onLocalTransferStatus(3,)",
                          "onLocalTransferStatus(4,)", "onLocalTransferStatus(0,)"}),
                      parent.listener.trace.eventsWithout({"onMedium", "onDisconnected", "onIdle",
                                                           "onConnected", "onPresentation",
                                                           "onNetwork"}));
            EXPECT_FALSE(child.call->hasParentCall());
            EXPECT_EQ(TlcCallTransferStatus::NOTRANSFER, parent.call->getLocalTransferStatus());
        } else {
            // That no drop was requested means something only after the parent has handled what
            // the child sent it.
            parent.sync();
            EXPECT_FALSE(parent.call->signalling.contains("doDrop(23)"));
            EXPECT_EQ(S::CONNECTED, parent.call->getState());
            EXPECT_EQ(TlcCallTransferStatus::RINGBACK, parent.call->getLocalTransferStatus());
            EXPECT_TRUE(child.call->hasParentCall());
        }
        // The protocol heard each status first.
        EXPECT_TRUE(parent.call->signalling.contains("setLocalTransferStatus(2)"));
        EXPECT_TRUE(parent.call->signalling.contains("setLocalTransferStatus(3)"));
    }
}

// If the transfer call ends before connecting, the parent hears FAILED and then NOTRANSFER, and
// remains connected so that its user can carry on talking.
TEST(CallTransfer, FailedTransferCallReportsFailedAndParentStays) {
    CallHarness parent;
    parent.reachState(S::CONNECTED, M::CONNECTED_CALL);
    {
        CallHarness child(/*incoming=*/true, /*createMedia=*/false);
        child.call->setParentCall(parent.call.get());
        child.reachState(S::PROCEEDING, M::NONE);
        // BUSY is the child's own way of ending. The parent is not given that mode, only status 5,
        // with no text.
        child.call->handleStateChanged(S::IDLE, M::DISCONNECTED_BUSY, UniStr());
        child.call->waitUntilIdle();
    }
    EXPECT_EQ((std::vector<std::string>{"onLocalTransferStatus(2,)", "onLocalTransferStatus(5,)",
                                        "onLocalTransferStatus(0,)"}),
              parent.listener.trace.eventsWithout({"onMedium", "onConnected", "onNetwork"}));
    EXPECT_EQ(S::CONNECTED, parent.call->getState());
}

// Covers progress reported by the far end, where the current status decides what is accepted. The
// statuses take effect before the call returns, so the trace is read without waiting.
TEST(CallTransfer, RemoteTransferStatus) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_ERROR);
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    using T = TlcCallTransferStatus;
    // FAILED without a transfer under way is ignored.
    harness.call->onRemoteTransferStatusChanged(T::FAILED, UniStr("x"));
    EXPECT_TRUE(harness.listener.trace.eventsWithout({"onMedium", "onConnected"}).empty());
    // REDIRECTING is stored and logged as unknown.
    harness.call->onRemoteTransferStatusChanged(T::REDIRECTING, UniStr());
    // The value is kept although the listener is not told: the exact list below has no
    // onRemoteTransferStatus(1,).
    EXPECT_EQ(T::REDIRECTING, harness.call->getRemoteTransferStatus());
    EXPECT_EQ(1, log.count("Unknown remote call transfer status. Status=1."));
    // A transfer that completes returns to NOTRANSFER.
    harness.call->onRemoteTransferStatusChanged(T::PROCEEDING, UniStr("p"));
    harness.call->onRemoteTransferStatusChanged(T::CONNECTED, UniStr("c"));
    // CONNECTED is followed at once by a 0 with empty text, although only two statuses were sent
    // since REDIRECTING.
    EXPECT_EQ(
        (std::vector<std::string>{"onRemoteTransferStatus(2,p)", "onRemoteTransferStatus(4,c)",
                                  "onRemoteTransferStatus(0,)"}),
        harness.listener.trace.eventsWithout({"onMedium", "onConnected"}));
    EXPECT_EQ(T::NOTRANSFER, harness.call->getRemoteTransferStatus());
}

// An incoming call that replaces another drops it when it connects.
TEST(CallTransfer, ReplacingCallDropsTheReplacedOneOnConnect) {
    CallHarness replaced;
    replaced.reachState(S::CONNECTED, M::CONNECTED_CALL);
    CallHarness replacing;
    // Set before the replacing call connects, because connecting is what triggers the drop;
    // OFFERING alone does not.
    replacing.call->setReplacedCall(replaced.call.get());
    replacing.reachState(S::OFFERING, M::OFFERING_INVITE);
    replacing.reachState(S::CONNECTED, M::CONNECTED_CALL);
    // The drop runs on the replaced call's thread. Reason 24 maps to mode 12, as checked below.
    replaced.call->waitUntilIdle();
    EXPECT_TRUE(replaced.call->signalling.contains("doDrop(24)"));
    EXPECT_TRUE(replaced.listener.trace.contains("onDisconnected(12,)"));
    // The link is given up once used, so the replaced call is not dropped again or kept by it.
    EXPECT_FALSE(replacing.call->hasReplacedCall());
}

// The listener may call back into the call (and wait for other threads that
// lock it) from any report: the call holds none of its locks while reporting.
TEST(CallStateMachine, ListenerMayCallBackAndWaitForOtherThreads) {
    struct CallingBackListener : RecordingCallListener {
        TlcCall* call = nullptr;
        void onConnected(TlcCallStateMode mode) override {
            // Records the event first, so the trace can still be checked although this class
            // overrides the method.
            RecordingCallListener::onConnected(mode);
            // Another thread reads the call's guarded data while we wait for it.
            std::thread reader([this] {
                // The getter hands over a reference that the caller must release, so it is
                // adopted.
                UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(call->getMediumAudio());
                (void)call->getLocalAliasList();
                (void)call->getNegotiatingState();
            });
            // If the call held a lock that the reader needs, this join would never return and the
            // test would hang here instead of failing.
            reader.join();
            call->setMaxInputBitrate(100000);
        }
    };
    CallHarness harness;
    CallingBackListener listener;
    listener.call = harness.call.get();
    harness.call->setMaxCallInput(-1);
    harness.call->setListener(&listener);
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    EXPECT_TRUE(listener.trace.contains("onConnected(2)"));
    EXPECT_EQ(100000, harness.call->getMaxInputBitrate());
    // The local listener is declared after the harness and so is destroyed first. Putting the
    // harness's own listener back keeps the call from reporting to a dead object while the harness
    // shuts down.
    harness.call->setListener(&harness.listener);
}

}  // namespace
