// The core's reactions under concurrent reports: call events from the calls'
// threads and registration reports from the endpoint's thread, while the
// workers ask the line's call for its state, hold it and send it DTMF, with a
// real outgoing call on line 0 reporting on its own thread all the while.
// A connection reset asked for many times is performed at most once per
// request, and none is left pending after the last call ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "calls/controls/CallControls.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/handler/CallHandler.h"
#include "support/SipSink.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

using test_wait::waitFor;

namespace {

constexpr int kRounds = 150;

TEST(TaveshCoreReactionsThreads, ReportsAndWorkersMeetOnTheLines) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_INFO);
    SipSink peer;
    const std::string dial = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(core.makeCall(0, UniStr(dial.c_str()), true, UniStr(), UniStr(), UniStr(), nullptr),
              0);
    const std::string invite = peer.receive();
    ASSERT_FALSE(invite.empty());
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(core.getCallHandler(0)); }));

    std::atomic<int> requests{0};
    std::vector<std::thread> threads;
    // Two calls' threads.
    for (int line = 0; line < 2; ++line) {
        threads.emplace_back([&core, line] {
            const int events[] = {1, 6, 7, 8};
            for (int i = 0; i < kRounds; ++i) core.notifyCallEvent(line, nullptr, events[i % 4], 0);
        });
    }
    // The endpoint's thread: registrations, and the server's resets.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            core.onChangeRegStatus(i % 2 == 0 ? 3 : 4, 0, 1, nullptr, UniStr());
            if (i % 10 == 0) {
                requests.fetch_add(1);
                core.requestConnectionReset();
            }
        }
    });
    // Two workers on line 0's call.
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&core, w] {
            for (int i = 0; i < kRounds; ++i) {
                core.getCallDuration(0);
                core.getCalledId(0);
                core.getAudioMediumState(0);
                core.isCallOnHold(0);
                if (i % 5 == w) core.setCallOnHold(0, i % 2 == 0);
                core.sendDTMF(0, UniStr("1"), CallControls::DTMF_AUTO);
                core.refreshCallsOverlay();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const int performed = log.count("Resetting the connection of the SIP endpoint");
    EXPECT_LE(performed, requests.load());
    // The real call's end takes what is still pending.
    core.requestConnectionReset();
    peer.answer(invite, "486 Busy Here");
    EXPECT_TRUE(waitFor([&] { return !core.getCallHandler(0); }));
    EXPECT_TRUE(waitFor([&] { return !core.isConnectionResetPending(); }));
    EXPECT_EQ(log.count("Resetting the connection of the SIP endpoint"), performed + 1);
    EXPECT_EQ(core.countCalls(), 0);
    EXPECT_TRUE(core.isScreensaverAllowed());
    started.stop();
    EXPECT_TRUE(waitFor([] { return CallHandler::liveCount() == 0; }));
}

// Two calls ending at once on their own threads: each ends holding its
// line's lock while the core counts the calls and redraws the overlay, so
// neither may wait for the other's line.
TEST(TaveshCoreReactionsThreads, TwoCallsEndingAtOnceWaitForNoOtherLine) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    ASSERT_GE(core.getNumLines(), 2);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        SipSink peers[2];
        std::string invites[2];
        for (int line = 0; line < 2; ++line) {
            const std::string dial = "sip:bob@127.0.0.1:" + std::to_string(peers[line].port());
            // The endpoint lets the last round's calls go after their
            // handlers: until then it refuses a call over its limit.
            int made = -1;
            ASSERT_TRUE(waitFor(
                [&] {
                    made = core.makeCall(line, UniStr(dial.c_str()), true, UniStr(), UniStr(),
                                         UniStr(), nullptr);
                    return made != EndpointDialString::RESULT_NOT_CREATED;
                },
                10000));
            ASSERT_EQ(made, 0);
            invites[line] = peers[line].receive();
            ASSERT_FALSE(invites[line].empty());
        }
        ASSERT_TRUE(waitFor([&] { return core.countCalls() == 2; }));
        std::thread second([&] { peers[1].answer(invites[1], "486 Busy Here"); });
        peers[0].answer(invites[0], "486 Busy Here");
        second.join();
        ASSERT_TRUE(waitFor([&] { return core.countCalls() == 0; }, 10000));
        // The ended calls' handlers go before the lines take new ones.
        ASSERT_TRUE(waitFor([] { return CallHandler::liveCount() == 0; }, 10000));
    }
    EXPECT_TRUE(core.isLocalPTZControlByDevice());
    started.stop();
    EXPECT_TRUE(waitFor([] { return CallHandler::liveCount() == 0; }));
}

}  // namespace
