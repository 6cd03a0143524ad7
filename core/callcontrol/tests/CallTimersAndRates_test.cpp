// The call's timers (monitor, keep-alive, capability resend) run by hand with
// the test clock, its bit-rate limits, the rate controller's decisions, medium
// creation and the capability descriptors.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/container/UniBody.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "capability/CapDesc.h"
#include "capability/CapDescriptors.h"
#include "support/TestProtocol.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

using namespace test_protocol;
using S = TlcCallState;
using M = TlcCallStateMode;

namespace {

// Exercises a call's timers, command queue, bit-rate limits and media against a recording
// protocol, with a hand-driven clock instead of real delays. The usual path is to bring a
// CallHarness to a state, issue commands or fire a timer by hand, call sync() so that the call
// thread has worked off what was posted, and then compare the recorded signalling and listener
// traces. Traces accumulate until cleared, so expected counts are running totals unless a case
// clears them first. Cases that need configured values build a TestEndpoint themselves and must
// let their call go before uninit().
constexpr const char* kCallLogger = "libquenbittlc.TlcCall";

// ---- Timers -------------------------------------------------------------------------

// A monitor run that comes less than 500 ms (of the call's clock) after the
// previous one is skipped, whatever fires it.
TEST(CallTimers, MonitorSkipsRunsCloserThan500Ms) {
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    ASSERT_TRUE(harness.call->isMonitorTimerRunning());
    // Each step advances the clock and then fires once. The firings land at 0, 499, 999, 1498,
    // 1499, 1999 and 2999 ms after the start, and ticks are expected at 999, 1999 and 2999. The
    // 1499 firing is 500 ms after the last tick but only 1 ms after a skipped firing, and it is
    // expected to be skipped too.
    const struct {
        uint32_t advanceMs;
        bool runs;
    } steps[] = {{0, false}, {499, false}, {500, true}, {499, false},
                 {1, false}, {500, true},  {1000, true}};
    // Running total over all steps: a skipped firing must leave both the signalling count and the
    // listener count where they were.
    int expectedTicks = 0;
    for (const auto& step : steps) {
        harness.clock.advance(step.advanceMs);
        harness.call->fireMonitorTimer();
        harness.sync();
        if (step.runs) ++expectedTicks;
        EXPECT_EQ(expectedTicks, harness.call->signalling.count("onMonitorTick")) << step.advanceMs;
        EXPECT_EQ(expectedTicks, harness.listener.trace.count("onNetworkQuality"))
            << step.advanceMs;
    }
    // The monitor stops with the call.
    harness.reachState(S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    EXPECT_FALSE(harness.call->isMonitorTimerRunning());
}

TEST(CallTimers, KeepAliveRunsFromConnectedUntilDisconnected) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    CallHarness harness;
    // An interval of 0 is refused with a false return and a log line, leaving the harness usable
    // for the valid interval that follows.
    EXPECT_FALSE(harness.call->setSignalingKeepaliveIntervalMs(0));
    EXPECT_EQ(1, log.count("Cannot set signaling keep-alive interval to 0 millis."));
    harness.reachState(S::OFFERING, M::OFFERING_INVITE);
    ASSERT_TRUE(harness.call->setSignalingKeepaliveIntervalMs(2000));
    harness.sync();
    EXPECT_EQ(1, log.count("Setting signaling keep-alive interval to 2000 millis."));
    // Setting an interval while the call is only OFFERING stores it without starting the timer;
    // reaching CONNECTED starts it below.
    EXPECT_FALSE(harness.call->isKeepAliveTimerRunning());

    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    ASSERT_TRUE(harness.call->isKeepAliveTimerRunning());
    // Fired by hand, so the 2000 ms never have to pass; each firing must send exactly one
    // keep-alive.
    harness.call->fireKeepAliveTimer();
    harness.call->fireKeepAliveTimer();
    harness.sync();
    EXPECT_EQ(2, harness.call->signalling.count("sendKeepAliveSignaling"));

    harness.reachState(S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    EXPECT_FALSE(harness.call->isKeepAliveTimerRunning());
    // A firing that arrives after the timer was stopped must send nothing, so the total stays at
    // 2.
    harness.call->fireKeepAliveTimer();
    harness.sync();
    EXPECT_EQ(2, harness.call->signalling.count("sendKeepAliveSignaling"));
}

// The endpoint's configured keep-alive gives every call a timer that starts
// with OFFERING or CONNECTED.
TEST(CallTimers, ConfiguredKeepAliveTimer) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    ManualClock clock;
    RecordingEndpointListener endpointListener;
    TestEndpoint endpoint(&clock);
    endpoint.setListener(&endpointListener);
    ASSERT_EQ(0, endpoint.initForTest(1, /*keepAliveSeconds=*/15));
    // adopt() takes over the reference that dial() returns, so the call is released when this
    // scope ends.
    UniRef<TestCall> call = UniRef<TestCall>::adopt(endpoint.dial("far"));
    ASSERT_TRUE(call);
    EXPECT_EQ(1, log.count("Setting signaling keep-alive to 15 seconds."));
    // The dialled call changes state on its own thread, so the test waits for DIALTONE before
    // checking that this state alone has not started the timer.
    ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == S::DIALTONE; }));
    EXPECT_FALSE(call->isKeepAliveTimerRunning());
    // Feeds the state change in directly, as no far end answers here; the timer start is then
    // polled for because it follows asynchronously.
    call->handleStateChanged(S::CONNECTED, M::CONNECTED_CALL, UniStr());
    ASSERT_TRUE(test_wait::waitFor([&] { return call->isKeepAliveTimerRunning(); }));
    call->drop(TlcDropReason::UNDEFINED_REASON);
    // The call has to be idle before the timer is checked and before the endpoint is shut down
    // below.
    call->waitUntilIdle();
    EXPECT_FALSE(call->isKeepAliveTimerRunning());
    EXPECT_EQ(0, endpoint.uninit());
}

TEST(CallTimers, CapabilityResendStartedByTheProtocolStopsWithTheCall) {
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    // The harness does not rely on CONNECTED to start this timer: it is started explicitly, as a
    // protocol would do it.
    harness.call->startSendCapabilityTimer();
    harness.call->fireSendCapabilityTimer();
    harness.sync();
    EXPECT_EQ(1, harness.call->signalling.count("sendCapabilities"));
    // One-shot: fired once, it is stopped.
    EXPECT_FALSE(harness.call->isSendCapabilityTimerRunning());
    // Started again but not fired, so the timer is still pending when the call disconnects and the
    // stop can only come from the disconnection.
    harness.call->startSendCapabilityTimer();
    harness.reachState(S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    EXPECT_FALSE(harness.call->isSendCapabilityTimerRunning());
}

// ---- Commands that only a live call executes --------------------------------------------

TEST(CallCommands, LiveOnlyCommandsAreDiscardedOnceDisconnected) {
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    // Ends with sync(), so when it returns the whole batch has been either executed or discarded
    // and the trace can be read.
    auto issueAll = [&] {
        harness.call->answer(UniStr("ok"));
        harness.call->redirect(UniStr("elsewhere"));
        harness.call->transfer(UniStr("target"), nullptr);
        harness.call->sendZIVORequest(UniStr("OpenLink: https://example.test"));
        harness.call->sendUserInput(UniStr("5"));
        harness.call->ring();
        harness.call->setRemoteOnHold(true);
        harness.call->sendPublish(UniStr("sip:x"), UniStr("presence"), UniBody("text/plain", "x"));
        harness.sync();
    };
    issueAll();
    const std::vector<std::string> live = {
        "doAnswer(ok,-)",       "doRedirect(elsewhere)",
        "doTransfer(target,-)", "doSendZIVORequest(OpenLink: https://example.test)",
        "doSendUserInput(5)",   "doSetRemoteOnHold(1)"};
    // Checks presence only, not order or completeness, since other signalling may be recorded in
    // between. A null argument appears in the trace as "-", as in "doTransfer(target,-)".
    for (const std::string& event : live)
        EXPECT_TRUE(harness.call->signalling.contains(event)) << event;
    // The incoming call is CONNECTED: ringing it is refused by the state machine,
    // but the protocol was asked.
    EXPECT_TRUE(harness.call->signalling.contains("doRing"));
    EXPECT_TRUE(harness.call->isRemoteOnHold());

    harness.reachState(S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    // Removes the events of the live round and of the disconnection, so that anything found
    // afterwards comes from the second batch.
    harness.call->signalling.clear();
    issueAll();
    EXPECT_TRUE(harness.call->signalling.events().empty());
}

TEST(CallCommands, RemoteHoldOnlyActsOnAChange) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_INFO);
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    // The call starts out not held, so this first request changes nothing. Of the four requests
    // (off, on, on, off) only the second and the fourth reach the protocol, and each of those logs
    // once.
    harness.call->setRemoteOnHold(false);
    harness.call->setRemoteOnHold(true);
    harness.call->setRemoteOnHold(true);
    harness.call->setRemoteOnHold(false);
    harness.sync();
    EXPECT_EQ((std::vector<std::string>{"doSetRemoteOnHold(1)", "doSetRemoteOnHold(0)"}),
              harness.call->signalling.events());
    EXPECT_EQ(1, log.count("Setting remote hold to ON."));
    EXPECT_EQ(1, log.count("Setting remote hold to OFF."));
}

// Commands posted from several threads run one at a time on the call's one
// thread, each poster's in the order it posted them.
TEST(CallCommands, OneThreadRunsCommandsInPostingOrder) {
    constexpr int kPosters = 3;
    constexpr int kPerPoster = 200;
    CallHarness harness;
    // Guards executed and threads, which are filled on the call thread and read by the test thread
    // at the end.
    std::mutex mutex;
    std::vector<std::pair<int, int>> executed;  // (poster, sequence)
    std::set<std::thread::id> threads;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) {
                // p and i are captured by value because the command may run after the loop has
                // moved on. The containers are captured by reference, which holds only because the
                // test syncs before they go out of scope.
                harness.call->postToCallThread([&, p, i] {
                    std::lock_guard<std::mutex> guard(mutex);
                    executed.emplace_back(p, i);
                    threads.insert(std::this_thread::get_id());
                });
            }
        });
    }
    // Joining first guarantees that every command is already queued when sync() is called, so
    // sync() covers all 600 of them.
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(harness.sync());
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(static_cast<size_t>(kPosters * kPerPoster), executed.size());
    EXPECT_EQ(1u, threads.size());
    // next[p] is the sequence number expected from poster p. Posters may interleave freely: (0,0),
    // (1,0), (0,1) passes, while (0,1) before (0,0) fails.
    std::vector<int> next(kPosters, 0);
    for (const auto& [poster, sequence] : executed) {
        EXPECT_EQ(next[poster], sequence) << "poster " << poster;
        // Resumes from the number actually seen, so one gap is reported once and not again for
        // every later command of that poster.
        next[poster] = sequence + 1;
    }
}

TEST(CallCommands, UnknownIdsGoToTheProtocol) {
    CallHarness harness;
    harness.call->postCommand(new MethodContext(SIP_onNewSIPMessage));
    harness.call->postCommand(new MethodContext(TlcInChannel_AnswerT120));
    harness.sync();
    // The trace shows the numeric method ids, so renumbering the enumerators used above changes
    // these strings.
    EXPECT_EQ((std::vector<std::string>{"executeMethod(67)", "executeMethod(28)"}),
              harness.call->signalling.events());
}

// ---- Bit rates ------------------------------------------------------------------------

TEST(CallBitrates, MaximumInputAndOutput) {
    // The lower of the negotiated and the call rate is taken, 6 % is deducted, and the limit then
    // caps the result. For 512000/384000/300000 that is 384000, then 360960, then 300000. The
    // limit itself loses no overhead: 128000 alone stays 128000. -1 means unset, whereas 0 is a
    // real rate and yields 0.
    const struct {
        int negotiated;
        int callRate;
        int limit;
        int expected;
    } cases[] = {
        {-1, 384000, -1, 360960},      // the call rate less 6 % overhead
        {-1, 384000, 200000, 200000},  // the limit when lower
        {-1, 384000, 400000, 360960},
        {256000, 384000, -1, 240640},  // the negotiated rate when lower
        {512000, 384000, 300000, 300000},
        {-1, -1, -1, -1},  // nothing set: no limit
        {-1, -1, 128000, 128000},
        {-1, 0, -1, 0},
    };
    ManualClock clock;
    for (const auto& c : cases) {
        // A fresh call for each row, without an endpoint, so neither configured rates nor values
        // from the previous row can leak in.
        UniRef<TestCall> call = UniRef<TestCall>::adopt(new TestCall(nullptr, &clock));
        call->setMaxCallInput(c.callRate);
        call->setNegotiatedMaxInput(c.negotiated);
        call->setMaxInputBitrate(c.limit);
        call->setMaxCallOutput(c.callRate);
        call->setNegotiatedMaxOutput(c.negotiated);
        call->setMaxOutputBitrate(c.limit);
        EXPECT_EQ(c.expected, call->getMaxInputBitrate())
            << c.negotiated << "/" << c.callRate << "/" << c.limit;
        EXPECT_EQ(c.expected, call->getMaxOutputBitrate())
            << c.negotiated << "/" << c.callRate << "/" << c.limit;
    }
}

// The constructor's rates lower the configured ones, never raise them.
TEST(CallBitrates, ConstructorLowersConfiguredRates) {
    ManualClock clock;
    RecordingEndpointListener endpointListener;
    TestEndpoint endpoint(&clock);
    endpoint.setListener(&endpointListener);
    ASSERT_EQ(0, endpoint.initForTest(1));  // configured rates 384000
    // The result is the lower of the argument and the configured 384000, with -1 leaving the
    // configured rate alone. 0 counts as a rate and lowers it to 0, and 1000000 is cut back to
    // 384000.
    const struct {
        int argument;
        int expected;
    } cases[] = {{-1, 384000}, {0, 0}, {256000, 256000}, {384000, 384000}, {1000000, 384000}};
    for (const auto& c : cases) {
        UniRef<TestCall> call =
            UniRef<TestCall>::adopt(new TestCall(&endpoint, &clock, c.argument, c.argument));
        EXPECT_EQ(c.expected, call->getMaxCallInput()) << c.argument;
        EXPECT_EQ(c.expected, call->getMaxCallOutput()) << c.argument;
    }
    EXPECT_EQ(0, endpoint.uninit());
}

// The rate controller's decision asks the far end through the medium, inside
// a media-session change.
TEST(CallBitrates, RateDecisionRequestsThroughTheMedia) {
    CallHarness harness;
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    TestMedium* video = harness.medium(TlcMedium::VIDEO);
    TestMedium* presentation = harness.medium(TlcMedium::VIDEO_H239);
    // Directions are changed on the call thread, where the call's own work runs. Both media are
    // set to receive, so the presentation's silence below cannot be put down to its direction.
    ASSERT_TRUE(harness.call->runOnCallThread([&] {
        video->setDirection(TlcMedium::DIR_RX);
        presentation->setDirection(TlcMedium::DIR_RX);
    }));
    // Setting the direction may itself leave trace entries; clearing them makes the later
    // empty-trace check meaningful.
    video->trace.clear();
    presentation->trace.clear();
    harness.call->onBitrateDecision(250000, 0);
    harness.sync();
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return video->trace.contains("requestChangeBitrateImpl(250000)"); }));
    EXPECT_TRUE(presentation->trace.events().empty());
    EXPECT_TRUE(harness.listener.trace.contains("onMediaSessionChangeStarted"));
    EXPECT_TRUE(harness.listener.trace.contains("onMediaSessionChangeCompleted"));
    // Back at 0, the nesting shows that each started media-session change was also completed.
    EXPECT_EQ(0, harness.call->getMediaSessionChangeNesting());
}

// ---- Media ----------------------------------------------------------------------------

TEST(CallMedia, CreatedInOrderAndUnknownTypesAreNotKept) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_DEBUG);
    CallHarness harness;
    EXPECT_EQ((std::vector<std::string>{"onMediumCreated(AUDIO)", "onMediumCreated(VIDEO)",
                                        "onMediumCreated(VIDEO_H239)", "onMediumCreated(H224)"}),
              harness.listener.trace.events());
    // The medium type doubles as the index, so the slot and the type reported by the medium must
    // agree.
    for (int type = 0; type < TlcCall::MEDIUM_COUNT; ++type) {
        ASSERT_NE(nullptr, harness.medium(type));
        EXPECT_EQ(type, harness.medium(type)->getMediumType());
        EXPECT_EQ(TlcMedium::VALID, harness.medium(type)->getState());
    }
    harness.call->postCreateMedium(5);
    harness.sync();
    // Four creations plus one more event: the listener's trace grows even for the refused type,
    // although no medium is kept under it.
    EXPECT_EQ(5u, harness.listener.trace.events().size());
    EXPECT_EQ(nullptr, harness.call->getMedium(5));
    EXPECT_EQ(1, log.count("Invoked process_createMedium with a non handled MediumType"));

    // The media go IDLE with the call and drop their call references.
    TestMedium* audio = harness.medium(TlcMedium::AUDIO);
    harness.reachState(S::CONNECTED, M::CONNECTED_CALL);
    harness.call->drop(TlcDropReason::UNDEFINED_REASON);
    harness.call->waitUntilIdle();
    EXPECT_EQ(TlcMedium::IDLE, audio->getState());
}

TEST(CallMedia, CapabilityDescriptorsCarryExtendedCodesThenTheOutputSets) {
    CallHarness harness;
    harness.call->setExtendedCapability(0, 3984.1);
    harness.call->setExtendedCapability(1, 6184);
    harness.call->setExtendedCapability(3, 99);  // after an empty slot: not carried
    UniRef<CapDescriptors> descriptors =
        UniRef<CapDescriptors>::adopt(harness.call->buildCapDescriptors());
    ASSERT_TRUE(descriptors);
    EXPECT_EQ(2, descriptors->getExtendedCapCount());
    EXPECT_DOUBLE_EQ(3984.1, descriptors->getExtendedCap(0));
    // Asserted rather than expected, because peekAt(0) below needs an entry to exist.
    ASSERT_EQ(1, descriptors->getCount());
    EXPECT_EQ(TlcCall::MEDIUM_COUNT, descriptors->peekAt(0)->getCount());
}

}  // namespace
