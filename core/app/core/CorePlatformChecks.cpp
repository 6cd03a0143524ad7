#include "app/core/CorePlatformChecks.h"

#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPUInfo.h"
#include "base/sysinfo/UniSysInfo.h"
#include "platform/ipp/IppCore.h"

UniStr CorePlatformChecks::checkDevice() const {
    return UniSysInfo::getHardwareModel();
}

bool CorePlatformChecks::checkOperatingSystem() const {
    return checkOperatingSystem(kMinimumKernel, UniSysInfo::getBuildMachine());
}

bool CorePlatformChecks::checkOperatingSystem(const KernelVersion& minimum,
                                              const char* buildMachine) const {
    logger_->debug("Checking host Operating System");
    const UniStr machine = UniSysInfo::getMachine();
    const bool supported =
        UniSysInfo::isOSVersionAtLeast(minimum.major, minimum.minor, minimum.revision) &&
        buildMachine != nullptr && machine == buildMachine;
    if (supported) {
        logger_->info("Host Operating System is supported");
    } else {
        logger_->error("Host Operating System is NOT supported");
    }
    return supported;
}

bool CorePlatformChecks::checkCPU() const {
    return checkCPU(CPUInfo::getShared().getFeatures());
}

bool CorePlatformChecks::checkCPU(int features) const {
    CPUInfo& cpu = CPUInfo::getShared();
    const int cores = cpu.getActiveCpuCount();
    logger_->info("System reports %d active logical CPU core%s.", cores, cores == 1 ? "" : "s");
    logger_->info("CPU Vendor: %s", cpu.getVendor().c_str());
    logger_->info("CPU Brand:  %s", cpu.getBrand().c_str());
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("CPU Features:\n%s", cpu.getFeaturesText().c_str());
    }
    if ((features & CPUInfo::FEATURE_SSE2) != 0) {
        logger_->info("CPU is supported");
        return true;
    }
    logger_->error("Missing SSE2 instruction set.");
    logger_->error("CPU is NOT supported");
    return false;
}

bool CorePlatformChecks::checkTimersPrecision() const {
    logger_->debug("Checking sys timers precision.");
    logger_->warn("Unkown sys timers precision. Assuming at least 1 ms.");
    return true;
}

bool CorePlatformChecks::initIPP() const {
    return initIPP(CPUInfo::getShared().getFeatures());
}

bool CorePlatformChecks::tryVariant(int features, int feature, const char* line, int code) const {
    if ((features & feature) == 0) return false;
    logger_->info("%s", line);
    return ippInitCpu(static_cast<IppCpuType>(code)) == ippStsNoErr;
}

bool CorePlatformChecks::initIPP(int features) const {
    logger_->info("IPP: Initializing lib:");
    bool done = false;
    if ((features & CPUInfo::FEATURE_SSE3) != 0) {
        logger_->info("IPP:   Trying best arch init.");
        const IppStatus automatic = ippInit();
        done = automatic == ippStsNoErr;
        if (!done) {
            logger_->warn("IPP:   Auto CPU recognition failed (err=%d). Trying SSE3.", automatic);
            done = ippInitCpu(ippCpuP4HT2) == ippStsNoErr;
        }
    }
    if (!done) {
        done =
            tryVariant(features, CPUInfo::FEATURE_SSE2, "IPP:   Trying SSE2 arch init.", ippCpuP4);
    }
    if (!done) {
        done =
            tryVariant(features, CPUInfo::FEATURE_SSE, "IPP:   Trying SSE arch init.", ippCpuPIII);
    }
    if (!done && (features & CPUInfo::FEATURE_MMX) != 0) {
        done =
            tryVariant(features, CPUInfo::FEATURE_MMX, "IPP:   Trying P2 arch init.", ippCpuPII) ||
            tryVariant(features, CPUInfo::FEATURE_MMX, "IPP:   Trying MMX arch init.", ippCpuPMX);
    }
    if (!done) {
        logger_->info("IPP:   Trying pentium arch init.");
        done = ippInitCpu(ippCpuPP) == ippStsNoErr;
    }
    IppStatus status = ippStsNoErr;
    if (!done) {
        logger_->info("IPP:   Fallback to automatic CPU arch init.");
        status = ippInit();
        done = status == ippStsNoErr;
    }
    if (done) {
        logger_->info("IPP: Initialization success [%d=%s]", ippStsNoErr,
                      ippGetStatusString(ippStsNoErr));
    } else {
        logger_->fatal("IPP: Initialization failure [%d=%s]", status, ippGetStatusString(status));
    }
    logLibraryVersions();
    return done;
}

void CorePlatformChecks::logLibraryVersions() const {
    const IppLibraryVersion* versions[] = {ippsGetLibVersion(), ippscGetLibVersion(),
                                           ippvcGetLibVersion(), ippccGetLibVersion()};
    for (const IppLibraryVersion* version : versions) {
        logger_->debug("  %s\t %s %d.%d.%d.%d", version->Name, version->Version, version->major,
                       version->minor, version->majorBuild, version->build);
    }
}
