// Many calls of one endpoint posting and tearing down at the same time: run
// under ThreadSanitizer by scripts/tsan.sh (and under ASan with the others).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/call/TlcCall.h"
#include "support/TestProtocol.h"
#include "testsupport/WaitFor.h"

using namespace test_protocol;
using S = TlcCallState;
using M = TlcCallStateMode;

namespace {

// Puts 50 calls of one endpoint under simultaneous use and checks that each still ends exactly
// once. The calls are first brought to DIALTONE; then four posters and a dropper, released
// together by one flag, work on the same calls in overlapping order. The result of a single
// command is not checked, because it depends on timing. What must hold is that all calls reach
// IDLE, the listener hears one onIdle for each, and the endpoint empties and shuts down with 0.
TEST(CallThreads, FiftyCallsPostAndTearDownConcurrently) {
    constexpr int kCalls = 50;
    constexpr int kPosters = 4;
    constexpr int kRounds = 20;

    ManualClock clock;
    RecordingEndpointListener endpointListener;
    RecordingCallListener callListener;
    endpointListener.callListener.store(&callListener);
    TestEndpoint endpoint(&clock);
    endpoint.setListener(&endpointListener);
    ASSERT_EQ(0, endpoint.initForTest(kCalls));
    ASSERT_EQ(20, endpoint.getThreadCount());

    std::vector<UniRef<TestCall>> calls;
    for (int i = 0; i < kCalls; ++i) {
        calls.push_back(
            UniRef<TestCall>::adopt(endpoint.dial(("far-" + std::to_string(i)).c_str())));
        ASSERT_TRUE(calls.back()) << i;
    }

    // Every call has been started by the endpoint and dialled on its thread.
    for (auto& call : calls) {
        ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == S::DIALTONE; }, 20000));
    }

    // Posters drive every call from several threads at once: the far end's
    // reports, user commands, negotiations, bit-rate changes, timer firings and
    // reads of the call's guarded data.
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        // p is captured by value because the loop variable changes while the threads run; the rest
        // is shared by reference and outlives the joins below.
        posters.emplace_back([&, p] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Poster 0 visits all calls and poster 3 begins at call 3, so most calls are used
                // by all four.
                for (int i = p; i < kCalls; i += 1) {
                    TestCall* call = calls[i].get();
                    // Mixes the commands so that posters do different things to one call: in round
                    // 0, call 3 gets case 3 from poster 0 and case 4 from poster 1.
                    switch ((round + i + p) % 6) {
                        case 0:
                            call->handleStateChanged(S::CONNECTED, M::CONNECTED_CALL, UniStr());
                            break;
                        case 1:
                            call->setRemoteOnHold(round % 2 == 0);
                            call->sendUserInput(UniStr("1"));
                            break;
                        case 2:
                            call->proposeNegotiableState(
                                TlcCallNegotiableState(100000 + round, -1, -1));
                            call->negotiateProposed();
                            break;
                        case 3:
                            call->setMaxInputBitrate(200000 + round);
                            (void)call->getMaxOutputBitrate();
                            break;
                        case 4:
                            call->fireMonitorTimer();
                            clock.advance(1);
                            break;
                        default: {
                            UniRef<TlcMedium> medium =
                                UniRef<TlcMedium>::adopt(call->getMediumVideo());
                            (void)call->getNegotiatingState();
                            (void)call->getLocalAliasList();
                            call->checkNegotiationCompleteForAllMedia(0, 0, 0);
                            break;
                        }
                    }
                }
            }
        });
    }
    // Meanwhile half of the calls are dropped.
    std::thread dropper([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kCalls; i += 2) calls[i]->drop(TlcDropReason::UNDEFINED_REASON);
    });
    go.store(true);
    for (std::thread& poster : posters) poster.join();
    dropper.join();

    // Ends the odd calls, and repeats the drop on the even ones. All are dropped before the first
    // wait, so that their teardowns overlap.
    for (auto& call : calls) call->drop(TlcDropReason::SHUTTING_DOWN);
    for (auto& call : calls) call->waitUntilIdle();
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint.getCallCount() == 0; }, 20000));
    // Mode 0 comes from UNDEFINED_REASON and 17 from SHUTTING_DOWN. Which one a call gets may
    // vary, but the sum must be 50.
    EXPECT_EQ(kCalls,
              callListener.trace.count("onIdle(0)") + callListener.trace.count("onIdle(17)"));
    for (auto& call : calls) EXPECT_EQ(S::IDLE, call->getState());
    // Gives up the test's references before the endpoint is shut down.
    calls.clear();
    EXPECT_EQ(0, endpoint.uninit());
}

}  // namespace
