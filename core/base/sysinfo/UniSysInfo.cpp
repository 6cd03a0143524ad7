#include "base/sysinfo/UniSysInfo.h"

#include <sys/utsname.h>

#include <atomic>
#include <string>

#include "base/sysinfo/UniSysInfoDetail.h"

namespace {

// The decoder status that means "no hardware decoding here". This build has
// no hardware decoder back-end to ask, so that is the probe's answer.
constexpr int kHardwareNotSupportedStatus = -12470;
// The probe's cache before its first run.
constexpr int kNotProbed = 1;

const char* const kModelSources[] = {
    "/sys/class/dmi/id/product_name",  // PCs and most virtual machines
    "/proc/device-tree/model",         // boards described by a device tree
};

bool readRelease(int* major, int* minor, int* revision) {
    struct utsname names {};
    if (uname(&names) != 0) return false;
    return sysinfo_detail::parseKernelRelease(names.release, major, minor, revision);
}

int probeHardwareDecoder() {
    return kHardwareNotSupportedStatus;
}

}  // namespace

int UniSysInfo::getOSType() {
    return OS_X;
}

const char* UniSysInfo::getOSTypeName(int code) {
    switch (code) {
        case OS_WINDOWS:
            return "Windows";
        case OS_X:
            return "OS X";
        case OS_ANDROID:
            return "Android";
        case OS_IOS:
            return "iOS";
        default:
            return "UnknownOS";
    }
}

bool UniSysInfo::getOSVersion(int* major, int* minor, int* revision) {
    return readRelease(major, minor, revision);
}

bool UniSysInfo::isOSVersionAtLeast(int major, int minor, int revision) {
    int actualMajor = 0;
    int actualMinor = 0;
    int actualRevision = 0;
    if (!readRelease(&actualMajor, &actualMinor, &actualRevision)) return false;
    if (actualMajor != major) return actualMajor > major;
    if (actualMinor != minor) return actualMinor > minor;
    return actualRevision >= revision;
}

UniStr UniSysInfo::getMachine() {
    struct utsname names {};
    if (uname(&names) != 0) return UniStr();
    return UniStr(names.machine);
}

const char* UniSysInfo::getBuildMachine() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i686";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "ppc64le";
#else
    return "unknown";
#endif
}

bool UniSysInfo::runsBuildMachine(const char* machine) {
    if (machine == nullptr || machine[0] == '\0') return false;
    const std::string reported(machine);
    const std::string built(getBuildMachine());
    if (reported == built) return true;
#if defined(__i386__)
    // A 32-bit x86 program runs on every later x86 kernel.
    return reported == "i386" || reported == "i486" || reported == "i586" || reported == "x86_64";
#else
    return false;
#endif
}

UniStr UniSysInfo::getOSDescription() {
    struct utsname names {};
    const bool named = uname(&names) == 0;
    int major = 0;
    int minor = 0;
    int revision = 0;
    const bool haveVersion =
        named && sysinfo_detail::parseKernelRelease(names.release, &major, &minor, &revision);
    const std::string text =
        sysinfo_detail::formatOSDescription(named ? names.sysname : "Linux", haveVersion, major,
                                            minor, revision, named ? names.machine : "");
    return UniStr(text.c_str(), static_cast<int>(text.size()));
}

UniStr UniSysInfo::getHardwareModel() {
    for (const char* source : kModelSources) {
        std::string text;
        if (!sysinfo_detail::readSystemFile(source, text, 4096)) continue;
        const std::string model = sysinfo_detail::cleanAttribute(text);
        if (!model.empty()) return UniStr(model.c_str(), static_cast<int>(model.size()));
    }
    return UniStr();
}

int UniSysInfo::getVDASupport() {
    // Two first calls at once both probe; the answer is the same.
    static std::atomic<int> cached{kNotProbed};
    int result = cached.load(std::memory_order_relaxed);
    if (result == kNotProbed) {
        result = sysinfo_detail::mapDecoderStatus(probeHardwareDecoder());
        cached.store(result, std::memory_order_relaxed);
    }
    return result;
}
