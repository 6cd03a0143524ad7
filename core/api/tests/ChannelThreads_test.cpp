// The channel under concurrency (run under ThreadSanitizer by
// scripts/tsan.sh): submissions racing with "quit", listeners changing
// during deliveries, events from many threads, and destruction with work
// queued everywhere.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

using S = TaveshCoreJSONState;

constexpr CommandRow kThreadRows[] = {{"answer", CommandRowKind::PLAIN},
                                      {"quit", CommandRowKind::PLAIN}};

void bindRows(TaveshCoreJSON& channel) {
    channel.commandTable().bind("answer", [](CommandContext& c) {
        c.result.set(UniStr("n"), JSON_primitive(c.seqN));
        return true;
    });
    channel.commandTable().bind("quit", [](CommandContext&) { return true; });
}

std::string commandText(const char* name, int seqN) {
    return std::string("{\"seqN\":") + std::to_string(seqN) + ",\"command\":\"" + name +
           "\",\"params\":{}}";
}

// The items that the "Destroying %d unprocessed items." lines counted.
int discardedItems(const LogCapture& log) {
    const std::regex line("Destroying ([0-9]+) unprocessed items\\.");
    int total = 0;
    for (const std::string& text : log.lines()) {
        std::smatch match;
        if (std::regex_search(text, match, line)) total += std::stoi(match[1]);
    }
    return total;
}

}  // namespace

// Eight threads submit while "quit" drops every worker but one: no
// submission reaches a destroyed worker, and every command is answered,
// refused, or counted among the discarded items.
TEST(ChannelQuitThreads, SubmissionsRaceWithQuit) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 60;
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_INFO);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    {
        TaveshCoreJSON channel(ChannelWithoutApplication{}, 8, "Tavesh", nullptr, kThreadRows);
        bindRows(channel);
        channel.setState(S::INITIALIZED);
        channel.registerListener(listener.get());
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kPerThread; ++i) {
                    channel.processCommand(commandText("answer", 1 + t * kPerThread + i));
                }
            });
        }
        go = true;
        test_wait::sleepMs(2);
        channel.processCommand(commandText("quit", 0));
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(channel.getWorkerCount(), 1);
        // Everything still queued is answered before the channel goes.
        ASSERT_TRUE(test_wait::waitFor([&] {
            const auto lengths = channel.getWorkerQueueLengths();
            return lengths.size() == 1 && lengths[0] == 0;
        }));
        test_wait::sleepMs(50);
    }
    const int delivered = static_cast<int>(listener->count());
    EXPECT_EQ(delivered + discardedItems(log), kThreads * kPerThread);
    const std::vector<std::string> texts = listener->texts();
    const std::set<std::string> unique(texts.begin(), texts.end());
    EXPECT_EQ(static_cast<int>(unique.size()), delivered);
}

// Listeners register and unregister from inside their callbacks and from
// other threads while the pump delivers.
TEST(ChannelListenerThreads, ListenersChangeDuringDeliveries) {
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr, kThreadRows);
    struct Churner : RecordingListener {
        TaveshCoreJSON* channel = nullptr;
        std::atomic<int> calls{0};
        void eventReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
            RecordingListener::eventReceived(name, text);
            // Every third call: a new listener in, and out again at once.
            if (++calls % 3 == 0) {
                UniRef<RecordingListener> other =
                    UniRef<RecordingListener>::adopt(new RecordingListener);
                channel->registerListener(other.get());
                channel->unregisterListener(other.get());
            }
        }
    };
    struct SelfRemover : RecordingListener {
        TaveshCoreJSON* channel = nullptr;
        void eventReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
            RecordingListener::eventReceived(name, text);
            channel->unregisterListener(this);  // may drop the last reference
        }
    };
    UniRef<Churner> churner = UniRef<Churner>::adopt(new Churner);
    churner->channel = &channel;
    channel.registerListener(churner.get());
    std::atomic<bool> stop{false};
    std::thread outsider([&] {
        while (!stop.load()) {
            SelfRemover* remover = new SelfRemover;
            remover->channel = &channel;
            channel.registerListener(remover);
            remover->release();  // the pump holds the only reference now
            UniRef<RecordingListener> passer =
                UniRef<RecordingListener>::adopt(new RecordingListener);
            channel.registerListener(passer.get());
            std::this_thread::yield();
            channel.unregisterListener(passer.get());
        }
    });
    constexpr int kEvents = 300;
    JSON_object details;
    for (int i = 0; i < kEvents; ++i) channel.postEvent(UniStr("tick"), details);
    EXPECT_TRUE(churner->waitForCount(kEvents, 20000));
    stop = true;
    outsider.join();
    // The churner saw every event once, in order.
    const auto got = churner->deliveries();
    ASSERT_EQ(got.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(got[i].text,
                  "{\"seqN\":" + std::to_string(i + 1) + ",\"event\":\"tick\",\"details\":{}}");
    }
}

// Events posted from eight threads carry unique numbers, increasing in each
// thread's order of posting.
TEST(ChannelEventThreads, EventsFromEightThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr, kThreadRows);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                JSON_object details;
                details.set(UniStr("t"), JSON_primitive(t));
                details.set(UniStr("i"), JSON_primitive(i));
                ASSERT_TRUE(channel.postEvent(UniStr("e"), details));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(listener->waitForCount(kThreads * kPerThread, 20000));
    const std::regex shape(
        R"(\{"seqN":([0-9]+),"event":"e","details":\{"t":([0-9]),"i":([0-9]+)\}\})");
    std::set<int> numbers;
    std::map<int, int> lastOfThread;
    std::map<int, int> lastIndex;
    for (const std::string& text : listener->texts()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
        const int seqN = std::stoi(m[1]), t = std::stoi(m[2]), i = std::stoi(m[3]);
        EXPECT_TRUE(numbers.insert(seqN).second);
        if (lastIndex.count(t) > 0) {
            // A later post of the same thread has a higher number.
            EXPECT_EQ(i > lastIndex[t], seqN > lastOfThread[t]);
        }
        if (lastIndex.count(t) == 0 || i > lastIndex[t]) {
            lastIndex[t] = i;
            lastOfThread[t] = seqN;
        }
    }
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kThreads * kPerThread);
}

// The channel goes with commands queued on every worker and deliveries
// queued on the pump: nothing is answered after the destruction began, and
// nothing leaks (the sanitizers check).
TEST(ChannelDestroyThreads, DestroyedWithItemsOnEveryQueue) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_INFO);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    {
        TaveshCoreJSON channel(ChannelWithoutApplication{}, 4, "Tavesh", nullptr, kThreadRows);
        std::atomic<int> slowRuns{0};
        channel.commandTable().bind("answer", [&](CommandContext& c) {
            ++slowRuns;
            test_wait::sleepMs(20);
            c.result.set(UniStr("n"), JSON_primitive(c.seqN));
            return true;
        });
        channel.setState(S::INITIALIZED);
        channel.registerListener(listener.get());
        // Two seconds of work a worker: a stall of the test thread between the
        // queues' check and the destruction (two loaded cores) leaves every
        // queue still holding some.
        for (int i = 0; i < 400; ++i) channel.processCommand(commandText("answer", i));
        JSON_object details;
        for (int i = 0; i < 2000; ++i) channel.postEvent(UniStr("e"), details);
        const auto lengths = channel.getWorkerQueueLengths();
        ASSERT_EQ(lengths.size(), 4u);
        for (int length : lengths) EXPECT_GT(length, 0);
    }
    EXPECT_GE(log.count("unprocessed items."), 4);
    EXPECT_EQ(listener->getRefCount(), 1);
}
