#include "video/image/detail/VideoCpu.h"

#include <atomic>

#include "base/sysinfo/CPUInfo.h"

namespace video_cpu {

namespace {

std::atomic<int> cpuOverride{-1};

int detectedFeatures() {
    static CPUInfo* const info = new CPUInfo();
    return info->getFeatures();
}

} // namespace

int features() {
    const int forced = cpuOverride.load(std::memory_order_relaxed);
    return forced >= 0 ? forced : detectedFeatures();
}

bool has(int featureBit) { return (features() & featureBit) != 0; }

void overrideForTests(int forced) { cpuOverride.store(forced, std::memory_order_relaxed); }

} // namespace video_cpu
