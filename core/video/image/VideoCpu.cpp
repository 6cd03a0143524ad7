#include "video/image/detail/VideoCpu.h"

#include <atomic>

#include "base/sysinfo/CPUInfo.h"

namespace video_cpu {

namespace {

std::atomic<int> cpuOverride{-1};

int detectedFeatures() {
    static CPUInfo* const info = new CPUInfo();
    // The compiler's check covers the operating system's saving of the wide
    // registers as well as the instruction set.
    static const int wide = __builtin_cpu_supports("avx2") ? kAvx2 : 0;
    return info->getFeatures() | wide;
}

}  // namespace

int features() {
    const int forced = cpuOverride.load(std::memory_order_relaxed);
    return forced >= 0 ? forced : detectedFeatures();
}

bool has(int featureBit) {
    return (features() & featureBit) != 0;
}

void overrideForTests(int forced) {
    cpuOverride.store(forced, std::memory_order_relaxed);
}

}  // namespace video_cpu
