#pragma once

// The processor features the image kernels choose by: one process-wide
// CPUInfo, created once (thread-safe static) and never destroyed. Tests may
// narrow the set to reach the portable paths.
namespace video_cpu {

int features();
bool has(int featureBit);
// -1 ends the override.
void overrideForTests(int features);

} // namespace video_cpu
