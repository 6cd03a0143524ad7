/*
 * Replaced operator new bumps a per-thread tally while start() has the flag set.
 */
#include "testsupport/CountingAllocator.h"

#include "testsupport/CountedOperatorNew.h"

namespace {

// Constant-initialised thread-locals, so the hook cannot re-enter operator new.
thread_local bool tlsCounting = false;
thread_local long tlsAllocations = 0;

void noteAllocation() {
    if (tlsCounting) ++tlsAllocations;
}

}  // namespace

namespace counting_allocator {

void start() {
    // A nested start() discards the outer count.
    tlsAllocations = 0;
    tlsCounting = true;
}

long stop() {
    tlsCounting = false;
    return tlsAllocations;
}

}  // namespace counting_allocator

UNI_DEFINE_COUNTED_OPERATOR_NEW(noteAllocation)
