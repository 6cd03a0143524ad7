#pragma once

#include "base/text/UniStr.h"

// The processor: vendor, brand, feature bits, processor counts, and the SSE
// control bits of the calling thread. Not reference counted; users create one
// on demand or keep one shared instance, created once before other threads
// use it (detection and the cached counts are not locked).
class CPUInfo {
public:
    // Feature bits of getFeatures().
    static constexpr int FEATURE_CPUID = 0x1;
    static constexpr int FEATURE_CPUID_STD = 0x2;
    static constexpr int FEATURE_CPUID_EXT = 0x4;
    static constexpr int FEATURE_TSC = 0x10;
    static constexpr int FEATURE_MMX = 0x20;
    static constexpr int FEATURE_CMOV = 0x40;
    static constexpr int FEATURE_3DNOW = 0x80;
    static constexpr int FEATURE_3DNOW_EXT = 0x100;
    static constexpr int FEATURE_MMX_EXT = 0x200;
    static constexpr int FEATURE_SSE = 0x400;
    static constexpr int FEATURE_AMD_K6_MTRR = 0x800;
    static constexpr int FEATURE_P6_MTRR = 0x1000;
    static constexpr int FEATURE_SSE2 = 0x2000;
    static constexpr int FEATURE_SSE3 = 0x4000;
    static constexpr int FEATURE_SSE_DAZ = 0x8000;
    static constexpr int FEATURE_64BIT = 0x10000;
    static constexpr int FEATURE_SSSE3 = 0x20000;
    static constexpr int FEATURE_SSE41 = 0x40000;
    static constexpr int FEATURE_SSE42 = 0x80000;

    // Vendor "UnknownVendr" and brand "UnknownBrand" until detection finds
    // them; the counts read; then features = detectFeatures().
    CPUInfo();
    virtual ~CPUInfo() = default;

    CPUInfo(const CPUInfo&) = delete;
    CPUInfo& operator=(const CPUInfo&) = delete;

    // On: sets the MXCSR bits 0x9800 (flush-to-zero, underflow and precision
    // masks); off: clears 0x8000 only. False without SSE.
    virtual bool setFlushToZero(bool on);
    // Sets or clears MXCSR bit 0x40 (denormals-are-zero); false without DAZ.
    virtual bool setDenormalsAreZero(bool on);
    // Reserved accessors: always 0.
    virtual int getSpareValue1() { return 0; }
    virtual int getSpareValue2() { return 0; }
    virtual int getSpareValue3() { return 0; }
    // Runs the CPUID detection, fills vendor and brand, returns the features.
    virtual int detectFeatures();
    // The processor's nominal speed in MHz; 0 when the system doesn't tell.
    virtual int getProcessorSpeed();
    // Whether the MXCSR mask saved by FXSAVE has the DAZ bit (0x40).
    virtual bool supportsDAZ();

    int getFeatures() const { return features_; }
    bool hasFeature(int bit) const { return (features_ & bit) != 0; }
    // Whether this build carries SSE2 code paths and the processor runs them;
    // detected once per process, safe from any thread. The one check for the
    // media code's SSE2 forms.
    static bool sse2Usable();
    // The process-wide instance that the start-up checks share: made on the
    // first call (thread-safe), never destroyed, detected once.
    static CPUInfo& getShared();
    const UniStr& getVendor() const { return vendor_; }
    const UniStr& getBrand() const { return brand_; }

    // Configured processors (cached; read again while not above 0); 1 when
    // the system can't tell.
    int getLogicalCpuCount();
    // Physical cores of all packages (cached as above); the logical count when
    // the topology can't be read.
    int getPhysicalCpuMaxCount();
    // Online processors, read each time; the logical count on failure.
    int getActiveCpuCount();
    // Physical cores with an online processor, read each time; the physical
    // maximum on failure.
    int getPhysicalCpuCount();

    // "features = 0x%08x\n" and one "CPU supports <label>: y|n" line per
    // feature, the last without a line feed.
    UniStr getFeaturesText() const;
    // Writes getFeaturesText() to standard output.
    void printFeatures() const;

private:
    int features_ = 0;
    UniStr vendor_;
    UniStr brand_;
    int logicalCpuCount_ = 0;
    int physicalCpuMaxCount_ = 0;
};
