/*
 * Tallies heap allocations per watched thread name, from a hook that the operator new defined at
 * the end calls. The hook shares only fixed arrays of atomics with start, stop and countOf,
 * because allocating inside it would re-enter operator new.
 */
#include "support/HandlerAllocations.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstring>

#include "testsupport/CountedOperatorNew.h"

namespace {

// The kernel's thread names hold 15 bytes and the terminator.
constexpr int kThreadNameBytes = 16;

std::atomic<bool> handlerCounting{false};
std::atomic<int> handlerWatchedCount{0};
// String literals: they outlive every thread that reads them.
std::atomic<const char*> handlerWatched[handler_allocations::kMaxWatched] = {};
std::atomic<long> handlerCounts[handler_allocations::kMaxWatched] = {};

void noteHandlerAllocation() {
    if (!handlerCounting.load(std::memory_order_acquire)) return;
    char name[kThreadNameBytes] = {};
    // The calling thread's own name: a system call, no allocation.
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return;
    const int watched = handlerWatchedCount.load(std::memory_order_acquire);
    for (int i = 0; i < watched; ++i) {
        const char* wanted = handlerWatched[i].load(std::memory_order_acquire);
        // A 20-character watched name still matches, since both sides are compared on 15 bytes.
        // Entries alike in those bytes all count.
        if (wanted && std::strncmp(name, wanted, kThreadNameBytes - 1) == 0) {
            handlerCounts[i].fetch_add(1, std::memory_order_relaxed);
        }
    }
}

}  // namespace

namespace handler_allocations {

void start(const char* const* names, int count) {
    // Counting goes off while the slots are rewritten, and the flag is set last, so a thread that
    // sees it on also sees the names and their count.
    handlerCounting.store(false, std::memory_order_release);
    if (count > kMaxWatched) count = kMaxWatched;
    for (int i = 0; i < count; ++i) {
        handlerWatched[i].store(names[i], std::memory_order_release);
        handlerCounts[i].store(0);
    }
    handlerWatchedCount.store(count, std::memory_order_release);
    handlerCounting.store(true, std::memory_order_release);
}

void stop() {
    handlerCounting.store(false, std::memory_order_release);
}

long countOf(int index) {
    // Bounded by the array, not by the last start: after a start with 2 names, index 3 is still
    // readable and keeps its earlier figure.
    if (index < 0 || index >= kMaxWatched) return 0;
    return handlerCounts[index].load();
}

}  // namespace handler_allocations

UNI_DEFINE_COUNTED_OPERATOR_NEW(noteHandlerAllocation)
