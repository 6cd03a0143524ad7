#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/time/UniTimer.h"
#include "base/time/UniTimerManager.h"

namespace {

constexpr int kTimerCount = 10000;
// Far beyond the run, so that nothing fires while the lists are measured.
constexpr int kPeriodMs = 3600 * 1000;

std::vector<std::unique_ptr<UniTimer>> makeTimers(UniTimerManager& manager, bool periodic) {
    std::vector<std::unique_ptr<UniTimer>> timers;
    timers.reserve(kTimerCount);
    for (int i = 0; i < kTimerCount; ++i) {
        timers.push_back(std::make_unique<UniTimer>("bench", kPeriodMs, periodic, &manager));
    }
    return timers;
}

// Starts all 10,000 timers, then stops them in the order started.
void BM_ScheduleThenCancelInOrder(benchmark::State& state) {
    UniTimerManager manager;
    auto timers = makeTimers(manager, true);
    for (auto _ : state) {
        for (auto& timer : timers) timer->start();
        for (auto& timer : timers) timer->stop();
    }
    state.SetItemsProcessed(state.iterations() * kTimerCount);
}
BENCHMARK(BM_ScheduleThenCancelInOrder)->Unit(benchmark::kMillisecond);

// The same, stopping the most recently started first (each cancel walks the list).
void BM_ScheduleThenCancelReversed(benchmark::State& state) {
    UniTimerManager manager;
    auto timers = makeTimers(manager, true);
    for (auto _ : state) {
        for (auto& timer : timers) timer->start();
        for (auto it = timers.rbegin(); it != timers.rend(); ++it) (*it)->stop();
    }
    state.SetItemsProcessed(state.iterations() * kTimerCount);
}
BENCHMARK(BM_ScheduleThenCancelReversed)->Unit(benchmark::kMillisecond);

// Restart of one timer among 10,000 scheduled ones: the steady-state cost.
void BM_RestartAmongManyTimers(benchmark::State& state) {
    UniTimerManager manager;
    auto timers = makeTimers(manager, false);
    for (auto& timer : timers) timer->start();
    UniTimer& probe = *timers[kTimerCount / 2];
    for (auto _ : state) probe.restart();
    for (auto& timer : timers) timer->stop();
}
BENCHMARK(BM_RestartAmongManyTimers)->Unit(benchmark::kMicrosecond);

}  // namespace
