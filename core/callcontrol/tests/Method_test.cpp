/*
 * Exercises the method queue from its id-to-name table up to threads that drain it. A test
 * allocates a context and posts it; the queue owns it until take(), a drain or discardAll(), and
 * the executor that receives it must delete it. Time comes from a manual clock in the timing
 * tests, so waits and run times are exact numbers, not measurements. The threaded tests poll the
 * executor's count, which grows only after a context's hook has returned.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/method/MethodContext.h"
#include "callcontrol/method/MethodQueue.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

// Runs a hook per context, records the ids in execution order, frees the
// context.
class RecordingExecutor : public MethodContextExecutor {
public:
    // Read without a lock, so set it while no drain is running. The threaded test sets it before
    // start().
    std::function<void(MethodContext&)> hook;

    // The hook runs outside mutex_, so it may post to the queue or take locks of its own. The id
    // is recorded after the hook, so once count() reaches n, the effects of n hooks are complete.
    // The delete comes last because the id is still read from the context.
    void executeMethodContext(MethodContext* context) override {
        if (hook) hook(*context);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ids_.push_back(context->id);
        }
        delete context;
    }
    // Returns a copy, so a test can walk the ids while queue threads go on appending.
    std::vector<int> ids() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return ids_;
    }
    size_t count() const { return ids().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<int> ids_;
};

// Counts its destruction, so tests see what a context owned being freed.
class CountedArgs : public MethodArgs {
public:
    // Only a reference is kept, so the counter must outlive the contexts that own these args. The
    // discard test therefore declares its counter outside the queue's scope.
    explicit CountedArgs(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
    ~CountedArgs() override { destroyed_.fetch_add(1); }

private:
    std::atomic<int>& destroyed_;
};

TEST(MethodTable, NamesByIdWithUnknownOutside) {
    // The rows sit on the edges of the named ranges: 72 has a name, 73 is a gap, 74 and 75 have
    // names, 76 does not. Names are compared letter for letter, so the spelling in the table
    // counts as it stands.
    const std::pair<int, const char*> cases[] = {
        {0, "TlcEndpoint_makeCall"},
        {11, "TlcEndpoint_unregisterFromGatekeeper"},
        {12, "TlcEndpointSIP_onNewSIPMessage"},
        {20, "TlcGatekeeper_registrationRequestTimeout"},
        {21, "TlcChannel_Close"},
        {29, "TlcOutChannel_Open"},
        {44, "TlcMedium_proposeNegotiableState"},
        {49, "TlcCall_Start"},
        {57, "TlcCall_SendCapabiities"},
        {66, "TlcCall_sendRemotePresentationTokenOwnershipMessage"},
        {72, "SIP_handleEmuIncomingH239Message"},
        {73, "unknown"},
        {74, "XMPP_handlePresenceNotification"},
        {75, "XMPP_receiveInstantMsg"},
        {76, "unknown"},
        {77, "unknown"},
        {-1, "unknown"},
        {1000, "unknown"},
    };
    for (const auto& [id, name] : cases) EXPECT_STREQ(methodName(id), name) << id;
    // Ties the enum to the numbers used above: 49 must be both TlcCall_Start and the row with that
    // name. An enumerator inserted in the middle would shift these values.
    EXPECT_EQ(TlcCall_Start, 49);
    EXPECT_EQ(SIP_onNewSIPMessage, 67);
}

TEST(MethodContextOwnership, DeletingAContextFreesWhatItHolds) {
    std::atomic<int> destroyed{0};
    auto* context = new MethodContext(TlcEndpoint_sendPublish, 3);
    context->args = std::make_unique<CountedArgs>(destroyed);
    context->text = std::make_unique<UniStr>("note");
    // args is held as the base type; argsAs gives back the concrete one.
    EXPECT_NE(context->argsAs<CountedArgs>(), nullptr);
    EXPECT_EQ(context->value, 3);
    delete context;
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(MethodQueueOrder, PostStampsAndTakesInOrder) {
    ManualClock clock(5000);
    MethodQueue queue(&clock);
    // A null context is refused and not counted, as the size of exactly 100 below shows.
    EXPECT_FALSE(queue.post(nullptr));
    // The clock moves 1 ms after each post, so context 7 is stamped 5007. By the time of the takes
    // the clock stands at 5100, so the stamps can only come from post().
    for (int id = 0; id < 100; ++id) {
        ASSERT_TRUE(queue.post(new MethodContext(id)));
        clock.advance(1);
    }
    EXPECT_EQ(queue.size(), 100);
    for (int id = 0; id < 100; ++id) {
        std::unique_ptr<MethodContext> context(queue.take());
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->id, id);
        EXPECT_EQ(context->enqueueTimeMs, 5000u + id);
    }
    // On an empty queue take() returns null at once instead of waiting.
    EXPECT_EQ(queue.take(), nullptr);
}

TEST(MethodQueueOrder, DiscardFreesQueuedContextsUnexecuted) {
    std::atomic<int> destroyed{0};
    {
        MethodQueue queue;
        for (int i = 0; i < 3; ++i) {
            auto* context = new MethodContext(TlcCall_Drop);
            context->args = std::make_unique<CountedArgs>(destroyed);
            queue.post(context);
        }
        // The contexts never reach an executor, so the queue itself must delete them; the return
        // value is the number freed.
        EXPECT_EQ(queue.discardAll(), 3);
        EXPECT_EQ(destroyed.load(), 3);
        auto* context = new MethodContext(TlcCall_Drop);
        context->args = std::make_unique<CountedArgs>(destroyed);
        queue.post(context);
    }  // the destructor discards the last one
    EXPECT_EQ(destroyed.load(), 4);
}

TEST(MethodQueueSignal, IsAnAutoResetFlag) {
    MethodQueue queue;
    std::atomic<bool> stop{false};
    queue.post(new MethodContext(1));
    queue.post(new MethodContext(2));
    queue.post(new MethodContext(3));
    // Three posts before anyone waits: one wake-up, then the flag is clear.
    EXPECT_TRUE(queue.wait(&stop));
    RecordingExecutor executor;
    // One wake-up has to cover all three contexts, so the drain loops until the queue is empty.
    // Taking one context per wake-up would leave 2 and 3 behind.
    EXPECT_EQ(drainMethodQueue(queue, executor, nullptr), 3);
    EXPECT_EQ(executor.ids(), (std::vector<int>{1, 2, 3}));
    // The flag is clear and no other thread exists to post, so the stop request is what lets the
    // next wait return.
    stop.store(true);
    EXPECT_FALSE(queue.wait(&stop));  // returns for the stop request, not a signal
}

// waitedMs is how far the clock moves between post and drain, ranMs how far it moves inside the
// first context's hook. The two booleans are the warnings expected for that first context.
struct WarningCase {
    const char* label;
    uint32_t waitedMs;
    uint32_t ranMs;
    int32_t id;
    bool starvation;
    bool slow;
};

// The 100 ms limits: exactly 100 is quiet, 101 warns; the starvation line
// shows the queue's length at the time the context is taken.
TEST(MethodQueueWarnings, WarnAbove100MsWaitedOrRun) {
    const WarningCase cases[] = {
        {"quiet", 100, 100, TlcEndpoint_subscribe, false, false},
        {"waited", 101, 0, TlcEndpoint_subscribe, true, false},
        {"slow", 0, 101, TlcEndpoint_subscribe, false, true},
        {"both, unnamed id", 101, 101, TlcEndpoint_xmppParticipantsChanged, true, true},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.label);
        ManualClock clock(1000);
        MethodQueue queue(&clock);
        CapturingLogger logger("test.MethodQueueWarnings");
        RecordingExecutor executor;
        queue.post(new MethodContext(c.id));
        // A second context is queued so that the first one's starvation line reads "queue size:
        // 1": the length is counted after the take.
        queue.post(new MethodContext(TlcEndpoint_checkSubscriptions));
        clock.advance(c.waitedMs);
        executor.hook = [&](MethodContext& context) {
            // Only the first context uses up time, so the second can starve but cannot be slow.
            if (context.id == c.id) clock.advance(c.ranMs);
        };
        MethodDrainReport report;
        report.logger = logger.logger();
        report.ownerName = "SIP_0x1";
        EXPECT_EQ(drainMethodQueue(queue, executor, &report), 2);

        const std::string name = methodName(c.id);
        const std::string starvation =
            "SIP_0x1: Possible method context starvation. ms in queue: " +
            std::to_string(c.waitedMs) + ", method: " + name + ", queue size: 1.";
        const std::string slow = "SIP_0x1: Method context slow (" + std::to_string(c.ranMs) +
                                 " ms), method: " + name + ".";
        EXPECT_EQ(logger.count(starvation, UniLogger::LEVEL_WARN), c.starvation ? 1 : 0)
            << ::testing::PrintToString(logger.lines());
        EXPECT_EQ(logger.count(slow, UniLogger::LEVEL_WARN), c.slow ? 1 : 0);
        // The second context waited as long as the first plus its run.
        const bool secondStarved = c.waitedMs + c.ranMs > 100;
        // In the quiet case the second context has waited 100 + 100 = 200 ms, so it is reported
        // although the first one is not.
        EXPECT_EQ(logger.count("method: TlcEndpoint_checkSubscriptions, queue size: 0."),
                  secondStarved ? 1 : 0);
        if (!secondStarved) {
            EXPECT_EQ(logger.total(), (c.starvation ? 1 : 0) + (c.slow ? 1 : 0));
        }
    }
}

TEST(MethodQueueWarnings, CallStyleDrainNeverWarns) {
    ManualClock clock(1000);
    MethodQueue queue(&clock);
    RecordingExecutor executor;
    // Both the wait and the run are 500 ms, far above the limits, so the silence comes from the
    // null report alone.
    executor.hook = [&](MethodContext&) { clock.advance(500); };
    queue.post(new MethodContext(TlcCall_Start));
    clock.advance(500);
    LogCapture capture({"libquenbittlc.TlcEndpoint"});
    EXPECT_EQ(drainMethodQueue(queue, executor, nullptr), 1);
    EXPECT_EQ(capture.total(), 0);
}

// A thread asked to stop leaves the rest queued instead of draining a queue
// that posters keep filling.
TEST(MethodQueueWarnings, DrainReturnsOnceStopIsSet) {
    MethodQueue queue(nullptr);
    RecordingExecutor executor;
    std::atomic<bool> stop{false};
    // Of two queued contexts one is executed and its hook adds another, which leaves two. The
    // context in hand is finished; the stop flag is looked at before the next take.
    executor.hook = [&](MethodContext&) {
        stop.store(true);
        queue.post(new MethodContext(TlcCall_Start));
    };
    queue.post(new MethodContext(TlcCall_Start));
    queue.post(new MethodContext(TlcCall_Start));
    EXPECT_EQ(drainMethodQueue(queue, executor, nullptr, &stop), 1);
    EXPECT_EQ(queue.size(), 2);
    stop.store(false);
    // With the old hook in place the second drain would stop again after one context.
    executor.hook = nullptr;
    EXPECT_EQ(drainMethodQueue(queue, executor, nullptr, &stop), 2);
}

TEST(MethodQueueThreadsTest, ThreadsDrainInOrderAndStopTogether) {
    for (int threadCount : {1, 4, 20}) {
        SCOPED_TRACE(threadCount);
        MethodQueue queue;
        RecordingExecutor executor;
        CapturingLogger logger("test.MethodQueueThreads", UniLogger::LEVEL_INFO);
        // Declared last and so destroyed first, while the queue, executor and logger it refers to
        // still exist.
        MethodQueueThreads threads(queue, executor, logger.logger());
        std::vector<std::string> names;
        for (int i = 0; i < threadCount; ++i) {
            names.push_back("TlcEpH_SIP_" + std::to_string(i) + "_with_a_long_suffix");
        }
        ASSERT_TRUE(threads.start(names, "SIP_0xabc"));
        // A refused start must not add threads, which the count below confirms.
        EXPECT_FALSE(threads.start(names, "SIP_0xabc"));  // running already
        EXPECT_EQ(threads.getThreadCount(), threadCount);
        EXPECT_EQ(threads.getThreadNames(), names);  // the full names are kept
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return logger.count("SIP_0xabc: Starting thread.") == threadCount; }));

        for (int i = 0; i < 200; ++i) queue.post(new MethodContext(i % 70));
        ASSERT_TRUE(test_wait::waitFor([&] { return executor.count() == 200; }));
        // Order is checked for one thread only. Several threads may take contexts in order and
        // still record their ids in another.
        if (threadCount == 1) {
            const std::vector<int> ids = executor.ids();
            for (int i = 0; i < 200; ++i) ASSERT_EQ(ids[i], i % 70);
        }
        EXPECT_FALSE(threads.isCurrentThreadOne());

        // Shutdown: every thread leaves its wait.
        threads.setShuttingDown(true);
        // The count is read without polling, so it must already be 0 when stop(true) returns.
        threads.stop(true);
        EXPECT_EQ(threads.getThreadCount(), 0);
        // Posted after the stop: stays queued.
        queue.post(new MethodContext(1));
        EXPECT_EQ(queue.size(), 1);
    }
}

TEST(MethodQueueThreadsTest, ContextsRunOnTheOwnersThreads) {
    MethodQueue queue;
    RecordingExecutor executor;
    MethodQueueThreads threads(queue, executor, nullptr);
    std::atomic<int> onOwnThread{0};
    // systemName is written on the queue's thread and read on the test's.
    std::mutex nameMutex;
    std::string systemName;
    executor.hook = [&](MethodContext&) {
        if (threads.isCurrentThreadOne()) onOwnThread.fetch_add(1);
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> guard(nameMutex);
        systemName = name;
    };
    MethodQueueThreads::Options options;
    options.startLine = false;
    options.timingWarnings = false;
    ASSERT_TRUE(threads.start({"TlcCallSIP_0x1234567890abcdef"}, "SIP_0x1_call", options));
    for (int i = 0; i < 10; ++i) queue.post(new MethodContext(TlcCall_Ring));
    // Each hook is over before its context is counted, so onOwnThread and systemName are final
    // here.
    ASSERT_TRUE(test_wait::waitFor([&] { return executor.count() == 10; }));
    EXPECT_EQ(onOwnThread.load(), 10);
    // The system gets the first 15 bytes; the object keeps the whole name.
    std::lock_guard<std::mutex> guard(nameMutex);
    // Linux thread names hold 16 bytes with the terminating zero, hence 15 characters: 13 up to
    // "0x" and two digits.
    EXPECT_EQ(systemName, "TlcCallSIP_0x12");
    EXPECT_EQ(threads.getThreadNames().front(), "TlcCallSIP_0x1234567890abcdef");
}

}  // namespace
