/*
 * Checks which thread counts as the main one, the order of queued closures, and when async and
 * postOnMain run their closure. Queued closures need the main thread to handle events, so the
 * tests join their workers first and then run events until the results are in. The results are
 * kept in plain containers because the closures fill them on the main thread.
 */
#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "support/FoundationTestApp.h"

using fnd::MainQueue;

TEST(MainQueueLayer, KnowsTheMainThread) {
    EXPECT_TRUE(MainQueue::isMainThread());
    // Starts as true, so the false expected below can only come from the thread.
    bool elsewhere = true;
    std::thread([&] { elsewhere = MainQueue::isMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

// Four threads post 500 closures each: every closure runs on the main thread,
// each thread's in the order it posted them.
TEST(MainQueueLayer, KeepsEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::map<int, std::vector<int>> seen;
    int offMain = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen, &offMain] {
            for (int i = 0; i < kEach; ++i) {
                // t and i are captured by value, since the loops have moved on or ended when the
                // closure runs.
                MainQueue::async([t, i, &seen, &offMain] {
                    if (!MainQueue::isMainThread()) ++offMain;
                    seen[t].push_back(i);
                });
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(foundation_test::runEventsUntil([&] {
        size_t total = 0;
        for (const auto& [t, list] : seen) total += list.size();
        // 4 threads with 500 closures each make 2000 entries.
        return total == size_t(kThreads * kEach);
    }));
    EXPECT_EQ(offMain, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The size is asserted first, so the loop below cannot index past the end.
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

// async never runs inside the caller, even on the main thread; postOnMain
// runs at once there and is queued from elsewhere.
TEST(MainQueueLayer, AsyncIsLaterAndPostOnMainIsAtOnceOnMain) {
    std::vector<std::string> order;
    MainQueue::async([&] { order.push_back("async"); });
    MainQueue::postOnMain([&] { order.push_back("post"); });
    order.push_back("caller");
    // No events have been handled yet, so the closure given to async is still waiting although it
    // was posted first.
    EXPECT_EQ(order, (std::vector<std::string>{"post", "caller"}));
    foundation_test::drainEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"post", "caller", "async"}));

    std::atomic<bool> ranInCaller{false};
    bool ran = false;
    std::thread([&] {
        MainQueue::postOnMain([&] { ran = true; });
        // The main thread is held in join meanwhile and cannot run the closure, so `ran` is still
        // false here unless postOnMain ran it inside the caller.
        ranInCaller = ran;
    }).join();
    EXPECT_FALSE(ranInCaller.load());
    EXPECT_TRUE(foundation_test::runEventsUntil([&] { return ran; }));
}
