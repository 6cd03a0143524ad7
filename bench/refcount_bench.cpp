// The cost of taking and dropping one reference: the intrusive count against a
// std::shared_ptr copy (one increment and one decrement of its shared count).
#include <benchmark/benchmark.h>

#include <memory>

#include "base/object/ReferencedObject.h"

namespace {

class Counted : public ReferencedObject {};

void BM_ReferencedObjectAddRefRelease(benchmark::State& state) {
    static Counted* shared = nullptr;
    if (state.thread_index() == 0) shared = new Counted();
    for (auto _ : state) {
        benchmark::DoNotOptimize(shared->addRef());
        benchmark::DoNotOptimize(shared->release());
    }
    if (state.thread_index() == 0) shared->release();
}
BENCHMARK(BM_ReferencedObjectAddRefRelease)->Threads(1)->Threads(4);

void BM_SharedPtrCopy(benchmark::State& state) {
    static std::shared_ptr<int> shared;
    if (state.thread_index() == 0) shared = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy = shared;
        benchmark::DoNotOptimize(copy);
    }
    if (state.thread_index() == 0) shared.reset();
}
BENCHMARK(BM_SharedPtrCopy)->Threads(1)->Threads(4);

}  // namespace
