#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Readers of the system's own descriptions (kernel release, /proc/cpuinfo,
// sysfs CPU lists and topology, DMI attributes, CPUID registers) behind
// UniSysInfo and CPUInfo. Plain functions over texts and folders, so that
// they are tested on fixtures as well as on the running machine.
namespace sysinfo_detail {

// Highest processor number accepted from a CPU list: bounds what a list costs.
constexpr int kMaxCpuId = 65535;
// Bytes read of one system file at most (/proc/cpuinfo of a large machine
// included).
constexpr size_t kMaxSystemFileSize = 4 * 1024 * 1024;

// The file's text, at most limit bytes; false when it can't be opened or read.
bool readSystemFile(const char* path, std::string& text, size_t limit = kMaxSystemFileSize);

// An attribute value as the system stores it: the text up to the first NUL,
// without trailing white space.
std::string cleanAttribute(std::string_view text);

// "6.1.0-18-amd64" gives 6, 1, 0; a missing third number is 0. False, outputs
// untouched, without at least two dot-separated numbers at the start.
bool parseKernelRelease(std::string_view release, int* major, int* minor, int* revision);

// "<system> <major>.<minor>.<revision> <machine>"; " Unknown " replaces the
// version when there is none, "Unknown arch" an empty machine.
std::string formatOSDescription(std::string_view system, bool haveVersion, int major, int minor,
                                int revision, std::string_view machine);

// The first "cpu MHz" value of /proc/cpuinfo text, rounded; 0 when none.
int parseCpuInfoMhz(std::string_view cpuinfo);

// Distinct ("physical id", "core id") pairs of /proc/cpuinfo text; -1 when a
// processor block lacks them or there is no processor.
int countCpuInfoCores(std::string_view cpuinfo);

// A sysfs CPU list ("0-3,6,8-9", line feed allowed) into ids in order. False
// for malformed text, a descending range or an id above kMaxCpuId.
bool parseCpuList(std::string_view text, std::vector<int>& ids);

// Distinct (package, core) pairs of the processors that the list file (under
// cpuRoot, e.g. "online") names, from cpuRoot/cpuN/topology; -1 when the list
// or any processor's topology can't be read.
int countTopologyCores(const std::string& cpuRoot, const char* listName);

// The hardware decoder's creation status mapped onto the probe's results
// (UniSysInfo::VDA_*): 0 gives VDA_SUPPORTED, -12470 VDA_HARDWARE_NOT_SUPPORTED,
// -12472 VDA_CONFIGURATION_ERROR, -12473 VDA_DECODER_FAILED, -50
// VDA_INVALID_PARAMETER, anything else VDA_OTHER_ERROR.
int mapDecoderStatus(int status);

// The CPUID leaves that feature detection reads.
struct CpuidLeaves {
    uint32_t maxStandard = 0;        // leaf 0 EAX
    uint32_t vendor[3] = {0, 0, 0};  // leaf 0 EBX, EDX, ECX
    uint32_t signature = 0;          // leaf 1 EAX
    uint32_t standardEcx = 0;        // leaf 1 ECX
    uint32_t standardEdx = 0;        // leaf 1 EDX
    uint32_t maxExtended = 0;        // leaf 0x80000000 EAX
    uint32_t extendedEdx = 0;        // leaf 0x80000001 EDX, 0 when absent
    uint32_t brand[12] = {};         // leaves 0x80000002..4 EAX, EBX, ECX, EDX
};

struct CpuidFeatures {
    int features = 0;
    std::string vendor;  // empty when leaf 0 gave none
    std::string brand;   // empty when the brand leaves are absent
};

// The feature bits the leaves show (CPUInfo's FEATURE_* values), before the
// SSE execution and DAZ checks.
CpuidFeatures featuresFromCpuid(const CpuidLeaves& leaves);

}  // namespace sysinfo_detail
