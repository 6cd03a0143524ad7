#pragma once

// Counts the operator-new allocations that the calling thread makes while
// counting is on. CountingAllocator.cpp replaces the global operator new, so
// it is not part of core_testsupport: a suite that counts links the object
// library core_testsupport_counting_allocator, and every other suite keeps the
// sanitizers' own allocator.
namespace counting_allocator {

void start();
// The allocations since start(); counting stops.
long stop();

}  // namespace counting_allocator
