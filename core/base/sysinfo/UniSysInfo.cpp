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
