// Uncontended and contended lock/unlock of the core's recursive mutex against
// std::recursive_mutex.
#include <benchmark/benchmark.h>

#include <mutex>

#include "base/thread/UniMutex.h"

namespace {

template <typename Mutex>
void lockUnlock(benchmark::State& state) {
    static Mutex* mutex = nullptr;
    static int counter = 0;
    if (state.thread_index() == 0) mutex = new Mutex();
    for (auto _ : state) {
        mutex->lock();
        benchmark::DoNotOptimize(++counter);
        mutex->unlock();
    }
    if (state.thread_index() == 0) {
        delete mutex;
        mutex = nullptr;
    }
}

void BM_UniMutexLockUnlock(benchmark::State& state) {
    lockUnlock<UniMutex>(state);
}
BENCHMARK(BM_UniMutexLockUnlock)->Threads(1)->Threads(4);

void BM_StdRecursiveMutexLockUnlock(benchmark::State& state) {
    lockUnlock<std::recursive_mutex>(state);
}
BENCHMARK(BM_StdRecursiveMutexLockUnlock)->Threads(1)->Threads(4);

}  // namespace
