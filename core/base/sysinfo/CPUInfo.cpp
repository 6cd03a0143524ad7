#include "base/sysinfo/CPUInfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/sysinfo/UniSysInfoDetail.h"
#include "base/text/UniStrBuf.h"

#if defined(__x86_64__) || defined(__i386__)
#define UNI_CPU_X86 1
#include <cpuid.h>
#include <xmmintrin.h>
#endif

namespace {

constexpr const char* kUnknownVendor = "UnknownVendr";
constexpr const char* kUnknownBrand = "UnknownBrand";
constexpr const char* kCpuRoot = "/sys/devices/system/cpu";
constexpr const char* kCpuInfoPath = "/proc/cpuinfo";
// Frequencies that cpufreq reports, in kHz: the nominal one, then the highest.
const char* const kFrequencySources[] = {
    "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency",
    "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
};

// MXCSR bits.
constexpr unsigned kMxcsrDenormalsAreZero = 0x40;
constexpr unsigned kMxcsrFlushToZero = 0x8000;
// Flush-to-zero with the underflow and precision exceptions masked.
constexpr unsigned kMxcsrFlushToZeroMasked = 0x9800;

// FXSAVE area: 512 bytes on a 16-byte boundary; MXCSR_MASK at byte 28.
constexpr size_t kFxsaveBlockSize = 528;
constexpr size_t kFxsaveAlignment = 16;
constexpr size_t kMxcsrMaskOffset = 28;

int readCpuInfoCores() {
    std::string text;
    if (!sysinfo_detail::readSystemFile(kCpuInfoPath, text)) return -1;
    return sysinfo_detail::countCpuInfoCores(text);
}

#ifdef UNI_CPU_X86
sysinfo_detail::CpuidLeaves readCpuidLeaves() {
    sysinfo_detail::CpuidLeaves leaves;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    leaves.maxStandard = a;
    leaves.vendor[0] = b;
    leaves.vendor[1] = d;
    leaves.vendor[2] = c;
    if (leaves.maxStandard != 0) {
        __cpuid(1, a, b, c, d);
        leaves.signature = a;
        leaves.standardEcx = c;
        leaves.standardEdx = d;
    }
    __cpuid(0x80000000u, a, b, c, d);
    leaves.maxExtended = a;
    if (leaves.maxExtended >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        leaves.extendedEdx = d;
    }
    if (leaves.maxExtended >= 0x80000004u) {
        for (unsigned i = 0; i < 3; ++i) {
            __cpuid(0x80000002u + i, a, b, c, d);
            leaves.brand[i * 4 + 0] = a;
            leaves.brand[i * 4 + 1] = b;
            leaves.brand[i * 4 + 2] = c;
            leaves.brand[i * 4 + 3] = d;
        }
    }
    return leaves;
}

// Switching a floating-point mode on sets setBits in MXCSR; switching it off
// clears clearBits (flush-to-zero also masks underflow and precision on).
void updateMxcsr(bool on, unsigned setBits, unsigned clearBits) {
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(on ? (csr | setBits) : (csr & ~clearBits));
}
#endif

}  // namespace

CPUInfo::CPUInfo() : vendor_(kUnknownVendor), brand_(kUnknownBrand) {
    getLogicalCpuCount();
    getPhysicalCpuMaxCount();
    features_ = detectFeatures();
}

bool CPUInfo::setFlushToZero(bool on) {
#ifdef UNI_CPU_X86
    if (!hasFeature(FEATURE_SSE)) return false;
    updateMxcsr(on, kMxcsrFlushToZeroMasked, kMxcsrFlushToZero);
    return true;
#else
    (void)on;
    return false;
#endif
}

bool CPUInfo::setDenormalsAreZero(bool on) {
#ifdef UNI_CPU_X86
    if (!hasFeature(FEATURE_SSE_DAZ)) return false;
    updateMxcsr(on, kMxcsrDenormalsAreZero, kMxcsrDenormalsAreZero);
    return true;
#else
    (void)on;
    return false;
#endif
}

int CPUInfo::detectFeatures() {
#ifdef UNI_CPU_X86
    const sysinfo_detail::CpuidFeatures found =
        sysinfo_detail::featuresFromCpuid(readCpuidLeaves());
    if (!found.vendor.empty()) vendor_ = found.vendor.c_str();
    if (!found.brand.empty()) brand_ = found.brand.c_str();
    int features = found.features;
    if ((features & FEATURE_SSE) != 0) {
        // CPUID promised SSE; reading MXCSR is the SSE instruction that
        // proves it (every processor this build runs on has SSE).
        volatile unsigned csr = _mm_getcsr();
        (void)csr;
        if (supportsDAZ()) features |= FEATURE_SSE_DAZ;
    }
    return features;
#else
    return 0;
#endif
}

int CPUInfo::getProcessorSpeed() {
    for (const char* source : kFrequencySources) {
        std::string text;
        if (!sysinfo_detail::readSystemFile(source, text, 64)) continue;
        const long khz = std::strtol(text.c_str(), nullptr, 10);
        if (khz > 0 && khz < 1000L * 1000 * 1000) return static_cast<int>((khz + 500) / 1000);
    }
    std::string cpuinfo;
    if (!sysinfo_detail::readSystemFile(kCpuInfoPath, cpuinfo)) return 0;
    return sysinfo_detail::parseCpuInfoMhz(cpuinfo);
}

bool CPUInfo::supportsDAZ() {
#ifdef UNI_CPU_X86
    unsigned char* block = static_cast<unsigned char*>(std::calloc(kFxsaveBlockSize, 1));
    if (block == nullptr) return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    unsigned char* area =
        block + ((kFxsaveAlignment - address % kFxsaveAlignment) % kFxsaveAlignment);
    __asm__ __volatile__("fxsave %0" : "=m"(*reinterpret_cast<unsigned char(*)[512]>(area)));
    uint32_t mask = 0;
    std::memcpy(&mask, area + kMxcsrMaskOffset, sizeof(mask));
    std::free(block);
    return mask != 0 && (mask & kMxcsrDenormalsAreZero) != 0;
#else
    return false;
#endif
}

int CPUInfo::getLogicalCpuCount() {
    if (logicalCpuCount_ <= 0) {
        const long count = sysconf(_SC_NPROCESSORS_CONF);
        logicalCpuCount_ =
            count > 0 && count <= sysinfo_detail::kMaxCpuId + 1 ? static_cast<int>(count) : 1;
    }
    return logicalCpuCount_;
}

int CPUInfo::getPhysicalCpuMaxCount() {
    if (physicalCpuMaxCount_ <= 0) {
        int count = sysinfo_detail::countTopologyCores(kCpuRoot, "present");
        if (count <= 0) count = readCpuInfoCores();
        physicalCpuMaxCount_ = count > 0 ? count : getLogicalCpuCount();
    }
    return physicalCpuMaxCount_;
}

int CPUInfo::getActiveCpuCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count > 0 && count <= sysinfo_detail::kMaxCpuId + 1) return static_cast<int>(count);
    return getLogicalCpuCount();
}

int CPUInfo::getPhysicalCpuCount() {
    int count = sysinfo_detail::countTopologyCores(kCpuRoot, "online");
    if (count <= 0) count = readCpuInfoCores();
    return count > 0 ? count : getPhysicalCpuMaxCount();
}

UniStr CPUInfo::getFeaturesText() const {
    struct Line {
        const char* label;  // padded so that the answers line up
        int bit;
    };
    // The report's order, not the bits' order.
    static const Line kLines[] = {
        {"CPUID:      ", FEATURE_CPUID},     {"CPUID STD:  ", FEATURE_CPUID_STD},
        {"CPUID EXT:  ", FEATURE_CPUID_EXT}, {"TSC:        ", FEATURE_TSC},
        {"CMOV:       ", FEATURE_CMOV},      {"MMX:        ", FEATURE_MMX},
        {"MMX-Ext:    ", FEATURE_MMX_EXT},   {"3DNOW:      ", FEATURE_3DNOW},
        {"3DNOW_EXT:  ", FEATURE_3DNOW_EXT}, {"AMD-K6-MTRR:", FEATURE_AMD_K6_MTRR},
        {"P6-MTRR:    ", FEATURE_P6_MTRR},   {"SSE FPU:    ", FEATURE_SSE},
        {"SSE2 FPU:   ", FEATURE_SSE2},      {"SSE3 FPU:   ", FEATURE_SSE3},
        {"SSE DAZ:    ", FEATURE_SSE_DAZ},   {"SSSE3 FPU:  ", FEATURE_SSSE3},
        {"SSE4.1 FPU: ", FEATURE_SSE41},     {"SSE4.2 FPU: ", FEATURE_SSE42},
        {"64bit ext:  ", FEATURE_64BIT},
    };
    UniStrBuf text;
    text.appendFormat("features = 0x%08x\n", static_cast<unsigned>(features_));
    const int count = static_cast<int>(sizeof(kLines) / sizeof(kLines[0]));
    for (int i = 0; i < count; ++i) {
        text.appendFormat("CPU supports %s %c%s", kLines[i].label,
                          hasFeature(kLines[i].bit) ? 'y' : 'n', i + 1 < count ? "\n" : "");
    }
    return UniStr(text);
}

void CPUInfo::printFeatures() const {
    std::printf("%s", getFeaturesText().c_str());
}

// Private to this file (several files may share a translation unit).
#undef UNI_CPU_X86

CPUInfo& CPUInfo::getShared() {
    // Never destroyed: threads may still ask it while the process exits.
    static CPUInfo* const shared = new CPUInfo();
    return *shared;
}

bool CPUInfo::sse2Usable() {
#if defined(__SSE2__)
    static const bool usable = [] {
        CPUInfo info;
        return info.hasFeature(FEATURE_SSE2);
    }();
    return usable;
#else
    return false;
#endif
}
