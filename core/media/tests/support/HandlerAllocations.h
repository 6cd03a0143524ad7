#pragma once

// Counts the operator-new allocations of named threads (the test executable's
// global operator new does it): while counting is on, an allocation on a
// thread whose system name (as the kernel keeps it, cut to 15 bytes) is one
// of the watched names counts for that name. The handlers' threads are
// watched without any hook inside them.
namespace handler_allocations {

constexpr int kMaxWatched = 4;

// Zeroes the counts and counts for these names (at most kMaxWatched, string
// literals, each compared in its first 15 bytes) from now.
void start(const char* const* names, int count);
// Counting stops.
void stop();
// The allocations counted for the name at this index of the last start.
long countOf(int index);

}  // namespace handler_allocations
