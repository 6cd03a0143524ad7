#include "app/core/CoreEventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/WaitFor.h"

using test_wait::waitFor;

namespace {

// Handles events in order; the first one waits for the test to let it go.
class GatedHandler : public CoreEventHandler {
public:
    void onCoreEvent(const TaveshCoreEv& event) override {
        const int kind = event.kind;
        const UniStr& parameter = event.params;
        entered.store(true);
        while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> guard(mutex);
        handled.push_back(std::to_string(kind) + ":" + parameter.c_str());
        finished.store(true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::vector<std::string> handled;
};

TEST(CoreEventQueue, EventsAreHandledInOrderOnTheReporterThread) {
    GatedHandler handler;
    handler.released.store(true);
    CoreEventQueue queue(handler);
    for (int kind = 1; kind <= 5; ++kind) EXPECT_TRUE(queue.post(kind, UniStr("p")));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(handler.mutex);
        return handler.handled.size() == 5;
    }));
    std::lock_guard<std::mutex> guard(handler.mutex);
    EXPECT_EQ(handler.handled, (std::vector<std::string>{"1:p", "2:p", "3:p", "4:p", "5:p"}));
}

// The shut-down's step 7: closing returns only once the event in hand is
// handled, and nothing posted afterwards is.
TEST(CoreEventQueue, CloseWaitsForTheEventInHandAndRefusesTheRest) {
    GatedHandler handler;
    CoreEventQueue queue(handler);
    ASSERT_TRUE(queue.post(1, UniStr("init")));
    ASSERT_TRUE(queue.post(2, UniStr("queued")));
    ASSERT_TRUE(waitFor([&] { return handler.entered.load(); }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        queue.close();
        closed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load());  // the handler is still inside its event
    handler.released.store(true);
    closer.join();
    EXPECT_TRUE(handler.finished.load());  // closing returned after the event was handled
    EXPECT_EQ(queue.handlingCount(), 0);
    EXPECT_FALSE(queue.post(3, UniStr("late")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> guard(handler.mutex);
    EXPECT_EQ(handler.handled, std::vector<std::string>{"1:init"});
}

// A handler that stops the core closes the queue from the reporter thread.
TEST(CoreEventQueue, ClosingFromTheHandlerDoesNotWaitForItself) {
    struct Closer : CoreEventHandler {
        CoreEventQueue* queue = nullptr;
        std::atomic<bool> done{false};
        void onCoreEvent(const TaveshCoreEv&) override {
            queue->close();
            done.store(true);
        }
    } handler;
    CoreEventQueue queue(handler);
    handler.queue = &queue;
    ASSERT_TRUE(queue.post(1, UniStr()));
    ASSERT_TRUE(waitFor([&] { return handler.done.load(); }));
    EXPECT_TRUE(queue.isClosed());
}

}  // namespace
