// The queues, the worker choice, the pump's delivery and "quit", each through
// the real threads with a small row set.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ChannelTestSupport.h"
#include "api/channel/CoreEventPumpJSON.h"
#include "api/channel/JsonCommandDispatcher.h"
#include "api/channel/TaveshCoreJSONWorker.h"
#include "api/channel/TaveshCoreJSONWorkerList.h"
#include "api/json/TaveshCoreJSON.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

using S = TaveshCoreJSONState;

constexpr CommandRow kRows[] = {{"answer", CommandRowKind::PLAIN},
                                {"silent", CommandRowKind::PLAIN},
                                {"block", CommandRowKind::PLAIN},
                                {"quit", CommandRowKind::PLAIN}};

// Holds the "block" handlers until opened.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        condition_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        condition_.notify_all();
    }
    int waiting() {
        std::lock_guard<std::mutex> guard(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
    int waiting_ = 0;
};

// A channel over the test rows, in INITIALIZED, with a listener.
struct RowChannel {
    explicit RowChannel(int workers)
        : channel(ChannelWithoutApplication{}, workers, "Tavesh", nullptr, kRows) {
        JSONCommandTable& table = channel.commandTable();
        table.bind("answer", [](CommandContext& c) {
            c.result.set(UniStr("n"), JSON_primitive(c.seqN));
            return true;
        });
        table.bind("silent", [](CommandContext&) { return true; });
        table.bind("block", [this](CommandContext& c) {
            gate.wait();
            c.result.set(UniStr("n"), JSON_primitive(c.seqN));
            return true;
        });
        table.bind("quit", [](CommandContext&) { return true; });
        channel.setState(S::INITIALIZED);
        channel.registerListener(listener.get());
    }
    void send(const char* command, int seqN) {
        channel.processCommand(std::string("{\"seqN\":") + std::to_string(seqN) +
                               ",\"command\":\"" + command + "\",\"params\":{}}");
    }

    Gate gate;
    TaveshCoreJSON channel;
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
};

// Records the item it is given; nothing else.
struct NullDispatcher : JsonCommandDispatcher {
    bool dispatchCommand(const JsonCommandContext& c, JsonCommandFallback*) override {
        if (c.command == "block") gate->wait();
        return true;
    }
    Gate* gate = nullptr;
};

}  // namespace

TEST(ChannelPump, AppIdsCountUpAndAreNeverReused) {
    CapturingLogger logger;
    CoreEventPumpJSON pump(logger.logger());
    UniRef<RecordingListener> a = UniRef<RecordingListener>::adopt(new RecordingListener);
    UniRef<RecordingListener> b = UniRef<RecordingListener>::adopt(new RecordingListener);
    UniRef<RecordingListener> c = UniRef<RecordingListener>::adopt(new RecordingListener);
    EXPECT_EQ(pump.registerListener(a.get()), 1);
    EXPECT_EQ(pump.registerListener(b.get()), 2);
    EXPECT_TRUE(pump.unregisterListener(a.get()));
    EXPECT_FALSE(pump.unregisterListener(a.get()));
    EXPECT_EQ(pump.registerListener(c.get()), 3);
    EXPECT_EQ(pump.registerListener(nullptr), -1);
    EXPECT_FALSE(pump.unregisterListener(nullptr));
    EXPECT_EQ(b->getAppID(), 2);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 2);
}

TEST(ChannelPump, DeliveryByAppIdAndBroadcast) {
    CapturingLogger logger;
    CoreEventPumpJSON pump(logger.logger());
    UniRef<RecordingListener> one = UniRef<RecordingListener>::adopt(new RecordingListener);
    UniRef<RecordingListener> two = UniRef<RecordingListener>::adopt(new RecordingListener);
    pump.registerListener(one.get());
    pump.registerListener(two.get());
    JSON_object result;
    result.set(UniStr("v"), JSON_primitive(1));
    struct Row {
        int appID;
        bool broadcast;
        bool toOne, toTwo;
    };
    const Row rows[] = {{2, false, false, true},
                        {1, false, true, false},
                        {2, true, true, true},
                        {-1, false, true, true},
                        {7, false, false, false}};
    size_t oneCount = 0, twoCount = 0;
    for (const Row& row : rows) {
        ASSERT_TRUE(pump.postResponse(row.appID, 3, row.broadcast, UniStr("c"), result, UniStr()));
        JSON_object none;
        ASSERT_TRUE(pump.postEvent(UniStr("mark"), none));  // every listener
        oneCount += (row.toOne ? 1 : 0) + 1;
        twoCount += (row.toTwo ? 1 : 0) + 1;
        ASSERT_TRUE(one->waitForCount(oneCount));
        ASSERT_TRUE(two->waitForCount(twoCount));
        test_wait::sleepMs(5);
        EXPECT_EQ(one->count(), oneCount) << row.appID;
        EXPECT_EQ(two->count(), twoCount) << row.appID;
    }
}

TEST(ChannelPump, AnEventWithoutListenersIsLoggedAndDropped) {
    CapturingLogger logger;
    {
        CoreEventPumpJSON pump(logger.logger());
        JSON_object none;
        ASSERT_TRUE(pump.postEvent(UniStr("lonely"), none));
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return logger.count("EVT {\"seqN\":1,\"event\":\"lonely\"") == 1; }));
    }
    EXPECT_EQ(logger.count("unprocessed"), 0);
}

TEST(ChannelWorker, AnEmptyResultGetsNoResponse) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    RowChannel rc(1);
    rc.send("silent", 1);
    rc.send("answer", 2);
    ASSERT_TRUE(rc.listener->waitForCount(1));
    test_wait::sleepMs(20);
    ASSERT_EQ(rc.listener->count(), 1u);
    EXPECT_EQ(rc.listener->texts()[0],
              R"({"appID":-1,"seqN":2,"broadcast":true,"command":"answer","result":{"n":2}})");
    EXPECT_EQ(log.count("Failed to process item"), 0);
}

TEST(ChannelWorker, ThreeQueuedCommandsAreDiscardedWithTheWorker) {
    CapturingLogger logger;
    CoreEventPumpJSON pump(logger.logger());
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    pump.registerListener(listener.get());
    Gate gate;
    NullDispatcher dispatcher;
    dispatcher.gate = &gate;
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_INFO);
    auto worker = std::make_unique<TaveshCoreJSONWorker>("JSONWorker[0]", &dispatcher, &pump, 0, 0);
    EXPECT_EQ(worker->tag(), 1u);
    ASSERT_TRUE(worker->enqueue(-1, 1, true, UniStr("block"), UniStr("{}"), UniStr()));
    ASSERT_TRUE(test_wait::waitFor([&] { return gate.waiting() == 1; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(worker->enqueue(-1, 2 + i, true, UniStr("other"), UniStr("{}"), UniStr()));
    }
    EXPECT_EQ(worker->getQueueLength(), 3);
    std::thread opener([&] {
        test_wait::sleepMs(50);
        gate.open();
    });
    worker.reset();
    opener.join();
    EXPECT_EQ(log.count("Destroying 3 unprocessed items."), 1);
    EXPECT_EQ(log.count("Stopping queue... for (JSONWorker[0])"), 1);
    EXPECT_EQ(log.count("Queue stopped for (JSONWorker[0])"), 1);
    test_wait::sleepMs(20);
    EXPECT_EQ(listener->count(), 0u);
}

// The thread takes the whole list at once: what it took but has not begun
// still counts as queued, and is discarded with the worker.
TEST(ChannelWorker, TheRestOfATakenBatchCountsAndGoesWithTheWorker) {
    CapturingLogger logger;
    CoreEventPumpJSON pump(logger.logger());
    Gate first, second;
    struct TwoGates : JsonCommandDispatcher {
        bool dispatchCommand(const JsonCommandContext& c, JsonCommandFallback*) override {
            if (c.command == "first") gates[0]->wait();
            if (c.command == "second") gates[1]->wait();
            return true;
        }
        Gate* gates[2] = {nullptr, nullptr};
    } dispatcher;
    dispatcher.gates[0] = &first;
    dispatcher.gates[1] = &second;
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_INFO);
    auto worker = std::make_unique<TaveshCoreJSONWorker>("JSONWorker[0]", &dispatcher, &pump, 0, 0);
    ASSERT_TRUE(worker->enqueue(-1, 1, true, UniStr("first"), UniStr("{}"), UniStr()));
    ASSERT_TRUE(test_wait::waitFor([&] { return first.waiting() == 1; }));
    // Queued behind "first", so taken together once it returns.
    ASSERT_TRUE(worker->enqueue(-1, 2, true, UniStr("second"), UniStr("{}"), UniStr()));
    ASSERT_TRUE(worker->enqueue(-1, 3, true, UniStr("other"), UniStr("{}"), UniStr()));
    ASSERT_TRUE(worker->enqueue(-1, 4, true, UniStr("other"), UniStr("{}"), UniStr()));
    EXPECT_EQ(worker->getQueueLength(), 3);
    first.open();
    ASSERT_TRUE(test_wait::waitFor([&] { return second.waiting() == 1; }));
    EXPECT_EQ(worker->getQueueLength(), 2);
    std::thread opener([&] {
        test_wait::sleepMs(50);
        second.open();
    });
    worker.reset();
    opener.join();
    EXPECT_EQ(log.count("Destroying 2 unprocessed items."), 1);
}

// Items are reused once dealt with: nothing of an earlier command (its
// appData) reaches a later one's response.
TEST(ChannelWorker, AReusedItemCarriesNothingOfItsLastCommand) {
    RowChannel rc(1);
    const char* texts[] = {
        R"({"seqN":1,"command":"answer","params":{},"appData":{"k":1}})",
        R"({"seqN":2,"command":"answer","params":{}})",
        R"({"seqN":3,"command":"answer","params":{}})",
        R"({"appID":1,"seqN":4,"broadcast":false,"command":"answer","params":{}})"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        rc.channel.processCommand(std::string_view(texts[i]));
        ASSERT_TRUE(rc.listener->waitForCount(i + 1));
    }
    const auto got = rc.listener->texts();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(
        got[0],
        R"({"appID":-1,"seqN":1,"broadcast":true,"command":"answer","result":{"n":1},"appData":{"k":1}})");
    for (int n : {2, 3}) {
        EXPECT_EQ(got[n - 1], "{\"appID\":-1,\"seqN\":" + std::to_string(n) +
                                  ",\"broadcast\":true,\"command\":\"answer\",\"result\":{\"n\":" +
                                  std::to_string(n) + "}}");
    }
    EXPECT_EQ(got[3],
              R"({"appID":1,"seqN":4,"broadcast":false,"command":"answer","result":{"n":4}})");
}

TEST(ChannelWorker, DescriptionNamesAddressIdAndTag) {
    CapturingLogger logger;
    CoreEventPumpJSON pump(logger.logger());
    NullDispatcher dispatcher;
    TaveshCoreJSONWorker worker("JSONWorker[3]", &dispatcher, &pump, 3, 40);
    char expected[64];
    std::snprintf(expected, sizeof expected, "<%p, id=3 tag=80000000>",
                  static_cast<void*>(&worker));
    EXPECT_STREQ(worker.describe().c_str(), expected);
}

// Workers over a dispatcher of their own (no channel mutex), so that two
// commands can be held at once.
struct ListFixture {
    explicit ListFixture(int count) : pump(logger.logger()), list(count) {
        dispatcher.gate = &gate;
        dispatcher.seen = &seen;
        for (int i = 0; i < count; ++i) {
            const std::string name = "JSONWorker[" + std::to_string(i) + "]";
            list.add(
                std::make_unique<TaveshCoreJSONWorker>(name.c_str(), &dispatcher, &pump, i, 0));
        }
    }
    TaveshCoreJSONWorkerList::Outcome submit(const char* name, int seqN, bool quit = false) {
        return list.submit(
            -1, seqN, true, UniStr(name), UniStr("{}"), UniStr(), quit, [this] { ++drops; },
            nullptr);
    }
    struct Recorder : JsonCommandDispatcher {
        bool dispatchCommand(const JsonCommandContext& c, JsonCommandFallback*) override {
            {
                std::lock_guard<std::mutex> guard(mutex);
                seen->insert(c.seqN);
            }
            if (c.command == "block") gate->wait();
            return true;
        }
        std::mutex mutex;
        Gate* gate = nullptr;
        std::set<int>* seen = nullptr;
    };
    std::set<int> dispatched() {
        std::lock_guard<std::mutex> guard(dispatcher.mutex);
        return seen;
    }

    CapturingLogger logger;
    CoreEventPumpJSON pump;
    Gate gate;
    std::set<int> seen;
    Recorder dispatcher;
    int drops = 0;
    TaveshCoreJSONWorkerList list;
};

TEST(ChannelWorkerList, TheLeastLoadedWorkerTakesACommandTiesToTheFirst) {
    ListFixture f(2);
    using O = TaveshCoreJSONWorkerList::Outcome;
    ASSERT_EQ(f.submit("block", 1), O::QUEUED);  // 0 and 0: worker 0, which runs it
    ASSERT_TRUE(test_wait::waitFor([&] { return f.gate.waiting() == 1; }));
    ASSERT_EQ(f.submit("x", 2), O::QUEUED);  // 0 and 0: worker 0 queues it
    EXPECT_EQ(f.list.queueLengths(), (std::vector<int>{1, 0}));
    ASSERT_EQ(f.submit("block", 3), O::QUEUED);  // 1 and 0: worker 1 runs it
    ASSERT_TRUE(test_wait::waitFor([&] { return f.gate.waiting() == 2; }));
    ASSERT_EQ(f.submit("x", 4), O::QUEUED);  // 1 and 0: worker 1 queues it
    ASSERT_EQ(f.submit("x", 5), O::QUEUED);  // 1 and 1: worker 0
    EXPECT_EQ(f.list.queueLengths(), (std::vector<int>{2, 1}));
    f.gate.open();
    ASSERT_TRUE(test_wait::waitFor([&] { return f.dispatched().size() == 5; }));
}

TEST(ChannelWorkerList, QuitKeepsTheChosenWorkerAndDiscardsTheOthersQueue) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_INFO);
    ListFixture f(2);
    f.submit("block", 1);  // worker 0 runs it
    ASSERT_TRUE(test_wait::waitFor([&] { return f.gate.waiting() == 1; }));
    f.submit("x", 2);      // worker 0 queues it
    f.submit("block", 3);  // worker 1 runs it
    ASSERT_TRUE(test_wait::waitFor([&] { return f.gate.waiting() == 2; }));
    f.submit("x", 4);  // worker 1 queues it
    ASSERT_EQ(f.list.queueLengths(), (std::vector<int>{1, 1}));
    std::thread opener([&] {
        test_wait::sleepMs(50);
        f.gate.open();
    });
    // Ties: worker 0 stays; worker 1 finishes what it holds and goes.
    ASSERT_EQ(f.submit("quit", 6, true), TaveshCoreJSONWorkerList::Outcome::QUEUED);
    opener.join();
    EXPECT_EQ(f.drops, 1);
    EXPECT_EQ(f.list.size(), 1);
    EXPECT_EQ(log.count("Destroying 1 unprocessed items."), 1);
    ASSERT_TRUE(test_wait::waitFor([&] { return f.dispatched().size() == 4; }));
    test_wait::sleepMs(20);
    EXPECT_EQ(f.dispatched(), (std::set<int>{1, 2, 3, 6}));
    // A submission after the drop reaches the remaining worker.
    ASSERT_EQ(f.submit("x", 7), TaveshCoreJSONWorkerList::Outcome::QUEUED);
    ASSERT_TRUE(test_wait::waitFor([&] { return f.dispatched().count(7) == 1; }));
    f.list.destroyAll();
    EXPECT_EQ(f.submit("x", 8), TaveshCoreJSONWorkerList::Outcome::NO_WORKERS);
}

TEST(ChannelWorker, QuitMovesTheStateAndRefusesWhatFollows) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    RowChannel rc(2);
    rc.send("quit", 1);
    EXPECT_EQ(rc.channel.getWorkerCount(), 1);
    EXPECT_EQ(rc.channel.getState(), S::QUITTING);
    EXPECT_EQ(log.count("Changing state from INITIALIZED to QUIT_ASAP."), 1);
    EXPECT_EQ(log.count("Changing state from QUIT_ASAP to QUITTING."), 1);
    // "quit" in QUITTING: admitted, two more changes.
    rc.send("quit", 2);
    EXPECT_EQ(log.count("Changing state from QUITTING to QUIT_ASAP."), 1);
    EXPECT_EQ(log.count("Changing state from QUIT_ASAP to QUITTING."), 2);
    EXPECT_EQ(rc.channel.getState(), S::QUITTING);
    EXPECT_EQ(log.count("TaveshCoreJSON::canProcessCommand state=(QUIT_ASAP) command=(quit)"), 2);
    rc.send("answer", 3);
    ASSERT_TRUE(rc.listener->waitForCount(1));
    test_wait::sleepMs(20);
    ASSERT_EQ(rc.listener->count(), 1u);
    EXPECT_EQ(
        rc.listener->texts()[0],
        R"({"appID":-1,"seqN":3,"broadcast":true,"command":"answer","result":{"error":"QUITTING"}})");
}

TEST(ChannelWorker, NoWorkersIsAnsweredAsSuch) {
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 0, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    channel.processCommand(std::string_view(R"({"seqN":3,"command":"getAppInfo","params":{}})"));
    ASSERT_TRUE(listener->waitForCount(1));
    EXPECT_EQ(
        listener->texts()[0],
        R"({"appID":-1,"seqN":3,"broadcast":true,"command":"getAppInfo","result":{"error":"NoWorkers"}})");
}
