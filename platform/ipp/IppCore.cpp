#include "platform/ipp/IppCore.h"

#include <fftw3.h>
#include <libyuv/version.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/sysinfo/CPUInfo.h"

namespace {

struct TestProcessor {
    bool set = false;
    int features = 0;
    IppStatus automaticResult = ippStsNoErr;
};

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

TestProcessor& testProcessor() {
    static TestProcessor processor;
    return processor;
}

std::atomic<int> initializedCpu{ippCpuUnknown};

struct Processor {
    int features;
    IppStatus automaticResult;
};

Processor currentProcessor() {
    std::lock_guard<std::mutex> guard(hookMutex());
    const TestProcessor& test = testProcessor();
    if (test.set) return {test.features, test.automaticResult};
    return {CPUInfo::getShared().getFeatures(), ippStsNoErr};
}

// The instruction sets a variant runs on. The pentium variant needs an x86
// processor (one that answers CPUID); P2 is the MMX processor with CMOV, which
// every MMX processor the variants care about has.
int featuresNeeded(IppCpuType cpu) {
    switch (cpu) {
        case ippCpuPP:
            return CPUInfo::FEATURE_CPUID;
        case ippCpuPMX:
        case ippCpuPII:
            return CPUInfo::FEATURE_CPUID | CPUInfo::FEATURE_MMX;
        case ippCpuPIII:
            return CPUInfo::FEATURE_CPUID | CPUInfo::FEATURE_SSE;
        case ippCpuP4:
            return CPUInfo::FEATURE_CPUID | CPUInfo::FEATURE_SSE2;
        case ippCpuP4HT2:
            return CPUInfo::FEATURE_CPUID | CPUInfo::FEATURE_SSE3;
        default:
            return -1;
    }
}

bool hasVariant(int features, IppCpuType cpu) {
    const int needed = featuresNeeded(cpu);
    return needed >= 0 && (features & needed) == needed;
}

// "fftw-3.3.10-sse2-avx" gives 3, 3, 10.
IppLibraryVersion fftwVersion() {
    IppLibraryVersion version{0, 0, 0, 0, {'a', 'n', 'y', '\0'}, "FFTW", fftw_version, ""};
    std::sscanf(fftw_version, "fftw-%d.%d.%d", &version.major, &version.minor, &version.majorBuild);
    return version;
}

IppLibraryVersion swscaleVersion() {
    static char text[32];
    const unsigned value = swscale_version();
    std::snprintf(text, sizeof text, "%u.%u.%u", value >> 16, (value >> 8) & 0xff, value & 0xff);
    return {static_cast<int>(value >> 16),
            static_cast<int>((value >> 8) & 0xff),
            static_cast<int>(value & 0xff),
            0,
            {'a', 'n', 'y', '\0'},
            "libswscale",
            text,
            ""};
}

#define IPP_STRINGIFY_VALUE(x) #x
#define IPP_STRINGIFY(x) IPP_STRINGIFY_VALUE(x)

}  // namespace

IppStatus ippInit() {
    const Processor processor = currentProcessor();
    if (processor.automaticResult != ippStsNoErr) return processor.automaticResult;
    static constexpr IppCpuType kBestFirst[] = {ippCpuP4HT2, ippCpuP4,  ippCpuPIII,
                                                ippCpuPII,   ippCpuPMX, ippCpuPP};
    IppCpuType chosen = ippCpuUnknown;  // the generic variant
    for (IppCpuType cpu : kBestFirst) {
        if (hasVariant(processor.features, cpu)) {
            chosen = cpu;
            break;
        }
    }
    initializedCpu.store(chosen);
    return ippStsNoErr;
}

IppStatus ippInitCpu(IppCpuType cpu) {
    if (!hasVariant(currentProcessor().features, cpu)) return ippStsCpuNotSupportedErr;
    initializedCpu.store(cpu);
    return ippStsNoErr;
}

IppCpuType ippGetInitializedCpu() {
    return static_cast<IppCpuType>(initializedCpu.load());
}

const char* ippGetStatusString(IppStatus status) {
    switch (status) {
        case ippStsNoErr:
            return "ippStsNoErr: No errors";
        case ippStsBadArgErr:
            return "ippStsBadArgErr: Incorrect arg/param of the function";
        case ippStsSizeErr:
            return "ippStsSizeErr: Incorrect value for data size";
        case ippStsNullPtrErr:
            return "ippStsNullPtrErr: Null pointer error";
        case ippStsMemAllocErr:
            return "ippStsMemAllocErr: Not enough memory for the operation";
        case ippStsFftOrderErr:
            return "ippStsFftOrderErr: Invalid FFT order";
        case ippStsFftFlagErr:
            return "ippStsFftFlagErr: Incorrect FFT flag value";
        case ippStsInterpolationErr:
            return "ippStsInterpolationErr: Invalid interpolation mode";
        case ippStsResizeFactorErr:
            return "ippStsResizeFactorErr: Resize factor(s) is less than or equal to zero";
        case ippStsCpuNotSupportedErr:
            return "ippStsCpuNotSupportedErr: The target cpu is not supported";
        default:
            return "Unknown status";
    }
}

const IppLibraryVersion* ippsGetLibVersion() {
    static const IppLibraryVersion version = fftwVersion();
    return &version;
}

// The speech codecs do their own arithmetic: no library stands behind this
// domain, and its record says so.
const IppLibraryVersion* ippscGetLibVersion() {
    static const IppLibraryVersion version{
        0, 0, 0, 0, {'a', 'n', 'y', '\0'}, "none (own speech code)", "0.0.0", ""};
    return &version;
}

// The video code's scaling and pixel work behind the image primitives.
const IppLibraryVersion* ippvcGetLibVersion() {
    static const IppLibraryVersion version = swscaleVersion();
    return &version;
}

const IppLibraryVersion* ippccGetLibVersion() {
    static const IppLibraryVersion version{
        0, 0, LIBYUV_VERSION, 0, {'a', 'n', 'y', '\0'}, "libyuv", IPP_STRINGIFY(LIBYUV_VERSION),
        ""};
    return &version;
}

void ippTestSetProcessor(int features, IppStatus automaticResult) {
    std::lock_guard<std::mutex> guard(hookMutex());
    testProcessor() = {true, features, automaticResult};
}

void ippTestClearProcessor() {
    std::lock_guard<std::mutex> guard(hookMutex());
    testProcessor() = {};
}

#undef IPP_STRINGIFY
#undef IPP_STRINGIFY_VALUE
