#include "base/sysinfo/UniSysInfoDetail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "base/sysinfo/UniSysInfo.h"
#include "base/text/TextScan.h"

namespace sysinfo_detail {

namespace {

constexpr uint32_t kExtendedBase = 0x80000000u;
// Numbers of a kernel release and of sysfs values are far below this.
constexpr int kMaxNumberDigits = 9;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number at the front of text (at most kMaxNumberDigits digits);
// false when there is none. The digits are removed from text.
bool takeNumber(std::string_view& text, int* value) {
    size_t n = 0;
    int result = 0;
    while (n < text.size() && text_scan::isDigit(text[n])) {
        if (n == static_cast<size_t>(kMaxNumberDigits)) return false;
        result = result * 10 + (text[n] - '0');
        ++n;
    }
    if (n == 0) return false;
    text.remove_prefix(n);
    *value = result;
    return true;
}

// Calls visit(key, value) for every "key : value" line of /proc/cpuinfo text,
// and visit("", "") at every blank line that ends a processor block.
template <typename Visit>
void forEachCpuInfoLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            if (trim(line).empty()) visit(std::string_view(), std::string_view());
            continue;
        }
        visit(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    visit(std::string_view(), std::string_view());
}

void appendRegister(std::string& text, uint32_t value) {
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Up to the first NUL: the registers hold NUL-padded texts.
std::string untilNul(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

bool bit(uint32_t value, int index) {
    return ((value >> index) & 1u) != 0;
}

}  // namespace

bool readSystemFile(const char* path, std::string& text, size_t limit) {
    text.clear();
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char buffer[4096];
    bool ok = true;
    // Files under /proc and /sys report no size: read until the end.
    while (text.size() < limit) {
        const size_t wanted = std::min(sizeof(buffer), limit - text.size());
        const size_t count = std::fread(buffer, 1, wanted, file);
        text.append(buffer, count);
        if (count < wanted) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    return ok;
}

std::string cleanAttribute(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool parseKernelRelease(std::string_view release, int* major, int* minor, int* revision) {
    int numbers[3] = {0, 0, 0};
    if (!takeNumber(release, &numbers[0])) return false;
    if (release.empty() || release.front() != '.') return false;
    release.remove_prefix(1);
    if (!takeNumber(release, &numbers[1])) return false;
    if (!release.empty() && release.front() == '.') {
        release.remove_prefix(1);
        if (!takeNumber(release, &numbers[2])) numbers[2] = 0;
    }
    if (major != nullptr) *major = numbers[0];
    if (minor != nullptr) *minor = numbers[1];
    if (revision != nullptr) *revision = numbers[2];
    return true;
}

std::string formatOSDescription(std::string_view system, bool haveVersion, int major, int minor,
                                int revision, std::string_view machine) {
    std::string text(system);
    if (haveVersion) {
        char version[48];
        std::snprintf(version, sizeof(version), " %d.%d.%d ", major, minor, revision);
        text += version;
    } else {
        text += " Unknown ";
    }
    if (machine.empty()) {
        text += "Unknown arch";
    } else {
        text += machine;
    }
    return text;
}

int parseCpuInfoMhz(std::string_view cpuinfo) {
    int mhz = 0;
    bool found = false;
    forEachCpuInfoLine(cpuinfo, [&](std::string_view key, std::string_view value) {
        if (found || key != "cpu MHz") return;
        found = true;
        const std::string number(value.substr(0, 32));
        char* end = nullptr;
        const double parsed = std::strtod(number.c_str(), &end);
        // Speeds run from a few MHz to a few GHz; anything else is no speed.
        if (end != number.c_str() && parsed > 0 && parsed < 1e6) {
            mhz = static_cast<int>(std::lround(parsed));
        }
    });
    return mhz;
}

int countCpuInfoCores(std::string_view cpuinfo) {
    std::set<std::pair<std::string, std::string>> cores;
    bool inBlock = false;
    bool complete = true;
    std::string package;
    std::string core;
    bool havePackage = false;
    bool haveCore = false;
    forEachCpuInfoLine(cpuinfo, [&](std::string_view key, std::string_view value) {
        if (key.empty()) {
            if (inBlock) {
                if (havePackage && haveCore) {
                    cores.emplace(package, core);
                } else {
                    complete = false;
                }
            }
            inBlock = havePackage = haveCore = false;
            return;
        }
        if (key == "processor") inBlock = true;
        if (key == "physical id") {
            package.assign(value);
            havePackage = true;
        } else if (key == "core id") {
            core.assign(value);
            haveCore = true;
        }
    });
    if (!complete || cores.empty()) return -1;
    return static_cast<int>(cores.size());
}

bool parseCpuList(std::string_view text, std::vector<int>& ids) {
    ids.clear();
    text = trim(text);
    if (text.empty()) return false;
    while (!text.empty()) {
        int first = 0;
        if (!takeNumber(text, &first)) return false;
        int last = first;
        if (!text.empty() && text.front() == '-') {
            text.remove_prefix(1);
            if (!takeNumber(text, &last)) return false;
        }
        if (last < first || last > kMaxCpuId) return false;
        for (int id = first; id <= last; ++id) ids.push_back(id);
        if (ids.size() > static_cast<size_t>(kMaxCpuId) + 1) return false;
        if (!text.empty()) {
            if (text.front() != ',') return false;
            text.remove_prefix(1);
            if (text.empty()) return false;
        }
    }
    return true;
}

int countTopologyCores(const std::string& cpuRoot, const char* listName) {
    std::string text;
    std::vector<int> ids;
    if (!readSystemFile((cpuRoot + "/" + listName).c_str(), text, 65536) ||
        !parseCpuList(text, ids)) {
        return -1;
    }
    std::set<std::pair<std::string, std::string>> cores;
    for (const int id : ids) {
        const std::string topology = cpuRoot + "/cpu" + std::to_string(id) + "/topology/";
        std::string package;
        std::string core;
        if (!readSystemFile((topology + "physical_package_id").c_str(), package, 64) ||
            !readSystemFile((topology + "core_id").c_str(), core, 64)) {
            return -1;
        }
        cores.emplace(cleanAttribute(package), cleanAttribute(core));
    }
    return cores.empty() ? -1 : static_cast<int>(cores.size());
}

int mapDecoderStatus(int status) {
    switch (status) {
        case 0:
            return UniSysInfo::VDA_SUPPORTED;
        case -12470:  // the hardware does not support decoding
            return UniSysInfo::VDA_HARDWARE_NOT_SUPPORTED;
        case -12472:  // the configuration is not supported
            return UniSysInfo::VDA_CONFIGURATION_ERROR;
        case -12473:  // the decoder failed to start
            return UniSysInfo::VDA_DECODER_FAILED;
        case -50:  // an invalid parameter
            return UniSysInfo::VDA_INVALID_PARAMETER;
        default:
            return UniSysInfo::VDA_OTHER_ERROR;
    }
}

CpuidFeatures featuresFromCpuid(const CpuidLeaves& leaves) {
    CpuidFeatures result;
    int features = 0x1;  // CPUID itself

    std::string vendor;
    for (const uint32_t value : leaves.vendor) appendRegister(vendor, value);
    result.vendor = untilNul(vendor);
    const bool amd = result.vendor == "AuthenticAMD";

    if (leaves.maxStandard != 0) {
        features |= 0x2;
        const uint32_t edx = leaves.standardEdx;
        const uint32_t ecx = leaves.standardEcx;
        if (bit(edx, 4)) features |= 0x10;            // TSC
        if (bit(edx, 23)) features |= 0x20;           // MMX
        if (bit(edx, 15)) features |= 0x40;           // CMOV
        if (bit(edx, 25)) features |= 0x200 | 0x400;  // SSE: MMX extensions and the SSE FPU
        if (bit(edx, 12)) features |= 0x1000;         // P6 MTRR
        if (bit(edx, 26)) features |= 0x2000;         // SSE2
        if (bit(ecx, 0)) features |= 0x4000;          // SSE3
        if (bit(ecx, 9)) features |= 0x20000;         // SSSE3
        if (bit(ecx, 19)) features |= 0x40000;        // SSE4.1
        if (bit(ecx, 20)) features |= 0x80000;        // SSE4.2
    }

    if (leaves.maxExtended > kExtendedBase) {
        features |= 0x4;
        if (leaves.maxExtended > kExtendedBase + 3) {
            std::string brand;
            for (const uint32_t value : leaves.brand) appendRegister(brand, value);
            result.brand = untilNul(brand);
        }
    }
    // Zero when leaf 0x80000001 is absent (the reader does not ask for it).
    const uint32_t edx = leaves.extendedEdx;
    if (bit(edx, 31)) features |= 0x80;     // 3DNow!
    if (bit(edx, 29)) features |= 0x10000;  // 64-bit extensions
    if (amd) {
        if (bit(edx, 30)) features |= 0x100;                             // 3DNow! extensions
        if (bit(edx, 22) && (features & 0x200) == 0) features |= 0x200;  // MMX extensions
        // K6 processors with the AMD MTRRs: signatures 0x588 to 0x5FF.
        if (((leaves.signature - 0x588u) & 0xFFFu) < 120u) features |= 0x800;
    }
    result.features = features;
    return result;
}

}  // namespace sysinfo_detail
