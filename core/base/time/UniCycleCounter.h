#pragma once

// Raw cycle counter over the processor's time-stamp counter (on processors
// without one, nanoseconds of the monotonic clock stand in). The process-wide
// start and last values are shared by all callers.

// Reads the counter, remembers it as the process-wide start and returns its
// two 32-bit halves.
void startCycleCount(int* low, int* high);

// Remembers the given start, reads the counter again and writes the elapsed
// millions of cycles (computed in 64 bits; beyond the int range they are held
// at its maximum) to the process-wide last value and to *out.
void elapsedMegaCycles(int startLow, int startHigh, int* out);

// The process-wide values, for diagnostics.
int lastMegaCycles();
void cycleCountStart(int* low, int* high);
