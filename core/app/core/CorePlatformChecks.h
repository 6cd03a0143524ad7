#pragma once

#include "base/text/UniStr.h"

class CPUInfo;
class UniLogger;

// The start-up's checks of the machine the core runs on: the machine model,
// the kernel and architecture, the processor's instruction sets, the timers,
// and the initialisation of the primitive layer (platform/ipp) for the best
// processor variant. Failures are only answered; the start-up turns them into
// its result bits (0x4 system, 0x8 processor, 0x4000 primitive layer).
//
// The system is supported when the kernel's version, compared as one number
// (6.1.0 is above 3.17.0 though 1 < 17), is at least the minimum, and the
// kernel runs the machine this program was built for.
//
// The processor information is the process-wide CPUInfo, made on first use
// and shared by the processor check and the primitive layer.
//
// Threads: the start-up's thread; the checks hold no state of their own.
class CorePlatformChecks {
public:
    struct KernelVersion {
        int major;
        int minor;
        int revision;
    };
    // The oldest kernel with every system call the core makes (getrandom
    // came with 3.17).
    static constexpr KernelVersion kMinimumKernel{3, 17, 0};

    explicit CorePlatformChecks(UniLogger* logger) : logger_(logger) {}

    // The machine model (empty when the system doesn't tell).
    UniStr checkDevice() const;
    // Logs and answers whether the system is supported: the kernel at least
    // minimum, running buildMachine (a uname machine name).
    bool checkOperatingSystem() const;
    bool checkOperatingSystem(const KernelVersion& minimum, const char* buildMachine) const;
    // Logs the processor and answers whether it has SSE2; the second form
    // judges the given CPUInfo feature word instead of the processor's.
    bool checkCPU() const;
    bool checkCPU(int features) const;
    // Nothing is measured: the timers are taken to be precise to 1 ms.
    bool checkTimersPrecision() const;
    // Initialises the primitive layer: the best variant first, then SSE3,
    // SSE2, SSE, P2, MMX and pentium as the processor has them, then the
    // automatic initialisation; the four version records are logged in every
    // case. True when one of the ways succeeded. The second form walks the
    // steps for the given feature word (with the layer's test processor).
    bool initIPP() const;
    bool initIPP(int features) const;

private:
    bool tryVariant(int features, int feature, const char* line, int code) const;
    void logLibraryVersions() const;

    UniLogger* logger_;
};
