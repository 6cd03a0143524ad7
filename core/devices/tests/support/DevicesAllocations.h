#pragma once

// Counts the operator-new allocations that the calling thread makes while
// counting is on (the test executable's global operator new does it).
namespace devices_allocations {

void start();
// The allocations since start(); counting stops.
long stop();

}  // namespace devices_allocations
