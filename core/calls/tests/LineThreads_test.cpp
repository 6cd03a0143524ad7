#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "calls/line/LinesManager.h"
#include "calls/tests/support/CallHandlerFakes.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;
using S = TlcCallState;
using M = TlcCallStateMode;

// Calls come and go on both lines, hung up by either side, while JSON-side
// readers take the lines' handlers and read them: every handler a reader
// got stays whole while it holds it, and at the end no handler or call is
// left. Run under AddressSanitizer and ThreadSanitizer.
TEST(LineThreadsTest, ReadersOfTheLinesHandlersMeetCallsBeingTornDown) {
    Trace trace;
    FakeCallCore core(trace);
    LinesManager manager(&core, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (int index = 0; index < manager.getNumLines(); ++index) {
                    const UniRef<LineController> line = manager.getLineController(index);
                    const UniRef<CallHandler> handler = line->getCallHandler();
                    if (!handler) continue;
                    const UniStr tag = handler->getTag();
                    const UniStr json = handler->getRemoteInfo().toJSON().toString();
                    (void)handler->getCallDuration();
                    (void)handler->getCalledId();
                    if (const UniRef<TlcCall> call = handler->getTlcCall())
                        (void)manager.findLineController(call.get());
                    if (!tag.isEmpty() && !json.isEmpty()) reads.fetch_add(1);
                }
            }
        });
    }

    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        UniRef<FakeHandlerCall> calls[2];
        for (int i = 0; i < 2; ++i) {
            calls[i] =
                UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true));
            calls[i]->endOnDrop = true;
            ASSERT_EQ(manager.allocateLine(calls[i].get(), -1, false), i);
            calls[i]->start(UniStr(), UniStr(), UniStr(), UniStr());
            calls[i]->handleStateChanged(S::OFFERING, M::NONE, UniStr());
            calls[i]->handleStateChanged(S::CONNECTED, M::CONNECTED_CALL, UniStr());
        }
        for (int i = 0; i < 2; ++i) {
            if ((round + i) % 2 == 0) {
                // Hung up here, through the line's handler.
                ASSERT_TRUE(
                    test_wait::waitFor([&] { return calls[i]->getState() == S::CONNECTED; }));
                const UniRef<CallHandler> handler = manager.getLineController(i)->getCallHandler();
                ASSERT_TRUE(handler);
                EXPECT_TRUE(handler->dropCall(0));
            } else {
                // Hung up by the far end.
                calls[i]->handleStateChanged(S::DISCONNECTED, M::DISCONNECTED_NORMAL, UniStr());
                calls[i]->handleStateChanged(S::IDLE, M::DISCONNECTED_NORMAL, UniStr());
            }
        }
        for (int i = 0; i < 2; ++i) calls[i]->waitUntilIdle();
        ASSERT_TRUE(test_wait::waitFor([&] {
            return !manager.getLineController(0)->getCallHandler() &&
                   !manager.getLineController(1)->getCallHandler();
        }));
    }
    ASSERT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }));
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(FakeHandlerCall::live.load(), 0);
    int terminated = 0;
    for (const std::string& line : trace.lines())
        if (line.rfind("coreEvent 8 detail 0", 0) == 0) ++terminated;
    EXPECT_EQ(terminated, 2 * kRounds);
}

}  // namespace
