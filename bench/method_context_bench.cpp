// Method contexts from post to execution: the call-control queue (MethodQueue
// with 1, 4 or 20 owner threads running the drain loop with its 100 ms
// checks) against the obvious alternative, a std::deque behind a std::mutex
// and a std::condition_variable served by the same number of threads.
//
// Both carry the same heap-allocated MethodContext, which the executing
// thread frees. Throughput: a burst of kBurst contexts posted, then waited for.
// Latency: one context posted and waited for (a round trip through a wake-up).
// The paced case posts 10,000 contexts/s for one second to 20 threads and
// reports how many 100 ms warnings the threads logged (must be 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"
#include "callcontrol/method/MethodQueue.h"

namespace {

constexpr int kBurst = 1000;

// Counts executions and frees the context, as an owner's dispatcher does.
class CountingExecutor : public MethodContextExecutor {
public:
    void executeMethodContext(MethodContext* context) override {
        delete context;
        executed.fetch_add(1, std::memory_order_release);
    }
    std::atomic<long> executed{0};
};

void waitUntil(const std::atomic<long>& counter, long target) {
    while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// Counts the warnings written to the owner's logger.
class CountingAppender : public UniAppender {
public:
    void write(const UniLoggingEvent&, const char*) override { lines.fetch_add(1); }
    std::atomic<int> lines{0};
};

std::vector<std::string> threadNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("TlcEpH_SIP_" + std::to_string(i));
    return names;
}

// The call-control queue with its owner threads.
class CallControlQueue {
public:
    explicit CallControlQueue(int threads) : threads_(queue_, executor_, logger()) {
        threads_.start(threadNames(threads), "SIP_bench");
    }
    ~CallControlQueue() {
        threads_.setShuttingDown(true);
        threads_.stop(true);
    }
    void post(int id) { queue_.post(new MethodContext(id)); }
    const std::atomic<long>& executed() const { return executor_.executed; }

    static UniLogger* logger() {
        static UniLogger* logger = [] {
            UniLogger* l = UniLogger::getLogger("bench.MethodContext");
            l->setLevel(UniLogger::LEVEL_WARN);
            l->addAppender(appender());
            return l;
        }();
        return logger;
    }
    static CountingAppender* appender() {
        static CountingAppender* appender = new CountingAppender();
        return appender;
    }

private:
    MethodQueue queue_;
    CountingExecutor executor_;
    MethodQueueThreads threads_;
};

// The reference: deque, mutex, condition variable, worker threads.
class PlainQueue {
public:
    explicit PlainQueue(int threads) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        condition_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        for (MethodContext* context : contexts_) delete context;
    }
    void post(int id) {
        auto* context = new MethodContext(id);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            contexts_.push_back(context);
        }
        condition_.notify_one();
    }
    const std::atomic<long>& executed() const { return executor_.executed; }

private:
    void work() {
        for (;;) {
            MethodContext* context;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                condition_.wait(lock, [this] { return stop_ || !contexts_.empty(); });
                if (stop_) return;
                context = contexts_.front();
                contexts_.pop_front();
            }
            executor_.executeMethodContext(context);
        }
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<MethodContext*> contexts_;
    bool stop_ = false;
    CountingExecutor executor_;
    std::vector<std::thread> workers_;
};

template <typename Queue>
void BM_Throughput(benchmark::State& state) {
    Queue queue(static_cast<int>(state.range(0)));
    long posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) queue.post(i % 12);
        posted += kBurst;
        waitUntil(queue.executed(), posted);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

template <typename Queue>
void BM_Latency(benchmark::State& state) {
    Queue queue(static_cast<int>(state.range(0)));
    long posted = 0;
    for (auto _ : state) {
        queue.post(TlcEndpoint_checkSubscriptions);
        waitUntil(queue.executed(), ++posted);
    }
    state.SetItemsProcessed(state.iterations());
}

// 10,000 contexts/s for one second: no context may wait or run 100 ms.
void BM_Paced10kPerSecond(benchmark::State& state) {
    const int warningsBefore = CallControlQueue::appender()->lines.load();
    for (auto _ : state) {
        CallControlQueue queue(static_cast<int>(state.range(0)));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10000; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(100 * i));
            queue.post(i % 12);
        }
        waitUntil(queue.executed(), 10000);
    }
    state.counters["warnings"] = CallControlQueue::appender()->lines.load() - warningsBefore;
    state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK_TEMPLATE(BM_Throughput, CallControlQueue)->Arg(1)->Arg(4)->Arg(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, PlainQueue)->Arg(1)->Arg(4)->Arg(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, CallControlQueue)->Arg(1)->Arg(4)->Arg(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, PlainQueue)->Arg(1)->Arg(4)->Arg(20)->UseRealTime();
BENCHMARK(BM_Paced10kPerSecond)
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
