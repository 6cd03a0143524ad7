#include "base/time/UniCycleCounter.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Unprotected in spirit (diagnostics only); relaxed atomics keep concurrent
// callers well defined.
std::atomic<uint32_t> gStartLow{0};
std::atomic<uint32_t> gStartHigh{0};
std::atomic<int> gLastMegaCycles{0};

uint64_t readCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
#endif
}

void storeStart(uint32_t low, uint32_t high) {
    gStartLow.store(low, std::memory_order_relaxed);
    gStartHigh.store(high, std::memory_order_relaxed);
}

}  // namespace

void startCycleCount(int* low, int* high) {
    const uint64_t counter = readCounter();
    const uint32_t lowBits = static_cast<uint32_t>(counter);
    const uint32_t highBits = static_cast<uint32_t>(counter >> 32);
    storeStart(lowBits, highBits);
    if (low) *low = static_cast<int>(lowBits);
    if (high) *high = static_cast<int>(highBits);
}

void elapsedMegaCycles(int startLow, int startHigh, int* out) {
    storeStart(static_cast<uint32_t>(startLow), static_cast<uint32_t>(startHigh));
    const uint64_t start = (static_cast<uint64_t>(static_cast<uint32_t>(startHigh)) << 32) |
                           static_cast<uint32_t>(startLow);
    // Unsigned difference: a start from the future (a counter read on another
    // processor) would wrap; such a reading counts as zero.
    const uint64_t now = readCounter();
    const uint64_t elapsed = now >= start ? (now - start) / 1000000 : 0;
    const int megaCycles =
        elapsed > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(elapsed);
    gLastMegaCycles.store(megaCycles, std::memory_order_relaxed);
    if (out) *out = megaCycles;
}

int lastMegaCycles() {
    return gLastMegaCycles.load(std::memory_order_relaxed);
}

void cycleCountStart(int* low, int* high) {
    if (low) *low = static_cast<int>(gStartLow.load(std::memory_order_relaxed));
    if (high) *high = static_cast<int>(gStartHigh.load(std::memory_order_relaxed));
}
