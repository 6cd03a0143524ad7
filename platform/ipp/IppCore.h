#pragma once

#include "platform/ipp/IppStatus.h"

// The primitive layer's start-up, named after the platform library's that the
// core's start-up calls: automatic and per-processor initialisation, status
// texts and the version records of the four domains.
//
// The layer has one code path per primitive whatever the processor (the SSE2
// forms are chosen inside each primitive, base/sysinfo/CPUInfo::sse2Usable),
// so initialising only records which processor variant the caller asked for:
// a variant succeeds when the processor has the instruction sets it needs,
// and the automatic initialisation picks the best such variant (the plain
// "generic" one on a processor without any). The version records name the
// libraries that do the work behind each domain.
//
// Threads: the core initialises once at start-up; the queries may be called
// from any thread afterwards.

// Processor variants (the library's processor-type codes).
enum IppCpuType : int {
    ippCpuUnknown = 0,
    ippCpuPP = 1,      // pentium
    ippCpuPMX = 2,     // MMX
    ippCpuPII = 4,     // P2
    ippCpuPIII = 5,    // SSE
    ippCpuP4 = 65,     // SSE2
    ippCpuP4HT2 = 66,  // SSE3
};

constexpr IppStatus ippStsCpuNotSupportedErr = -9702;

struct IppLibraryVersion {
    int major;
    int minor;
    int majorBuild;
    int build;
    char targetCpu[4];
    const char* Name;
    const char* Version;
    const char* BuildDate;
};

// Picks the best variant the processor has; ippStsNoErr.
IppStatus ippInit();
// Initialises for one variant: ippStsNoErr when the processor has what it
// needs, ippStsCpuNotSupportedErr when not (or for an unknown code).
IppStatus ippInitCpu(IppCpuType cpu);
// The variant the last successful initialisation chose; ippCpuUnknown before.
IppCpuType ippGetInitializedCpu();
// "ippStsNoErr: No errors" and the like; "Unknown status" for other codes.
const char* ippGetStatusString(IppStatus status);

// Signal processing, speech coding, video coding and colour conversion.
const IppLibraryVersion* ippsGetLibVersion();
const IppLibraryVersion* ippscGetLibVersion();
const IppLibraryVersion* ippvcGetLibVersion();
const IppLibraryVersion* ippccGetLibVersion();

// Test hook: the processor the initialisation sees (a CPUInfo feature word)
// and the status the automatic initialisation answers; until it is cleared,
// the real processor is not asked.
void ippTestSetProcessor(int features, IppStatus automaticResult = ippStsNoErr);
void ippTestClearProcessor();
