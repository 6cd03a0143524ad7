#pragma once

// The processor features the image kernels choose by: one process-wide
// CPUInfo, created once (thread-safe static) and never destroyed, plus the
// 256-bit integer unit (AVX2), which CPUInfo does not report and which the
// kernels take when both the processor and the operating system offer it.
// Tests may narrow the set to reach the narrower forms: a set without kAvx2
// runs the SSE2 forms, one without SSE2 the plain ones.
namespace video_cpu {

// A bit above CPUInfo's feature bits.
constexpr int kAvx2 = 1 << 30;

int features();
bool has(int featureBit);
// -1 ends the override.
void overrideForTests(int features);

}  // namespace video_cpu
