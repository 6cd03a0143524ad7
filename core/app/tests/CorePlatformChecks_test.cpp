#include "app/core/CorePlatformChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/CorePlatformKind.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPUInfo.h"
#include "base/sysinfo/UniSysInfo.h"
#include "platform/ipp/IppCore.h"
#include "testsupport/LogCapture.h"

namespace {

UniLogger* coreLogger() {
    return UniLogger::getLogger(TaveshCore::kLoggerName);
}

TEST(CorePlatformChecks, TheKernelIsComparedAsOneVersion) {
    int major = 0, minor = 0, revision = 0;
    ASSERT_TRUE(UniSysInfo::getOSVersion(&major, &minor, &revision));
    const char* here = UniSysInfo::getBuildMachine();
    using Version = CorePlatformChecks::KernelVersion;
    const struct {
        Version minimum;
        const char* machine;
        bool supported;
    } cases[] = {
        {{major, minor, revision}, here, true},       // at the minimum
        {{major, minor, revision + 1}, here, false},  // just below it
        {{major, minor + 1, 0}, here, false},
        {{major + 1, 0, 0}, here, false},
        {{major, minor, 0}, here, true},  // above it
        // A later major version with a smaller minor number: part by part
        // this would fail (as 11.0 against 10.6).
        {{major - 1, minor + 50, revision + 50}, here, true},
        {{major, minor, revision}, "s390x", false},  // another machine
        {{major - 1, 0, 0}, nullptr, false},
    };
    CorePlatformChecks checks(coreLogger());
    for (const auto& row : cases) {
        LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
        EXPECT_EQ(checks.checkOperatingSystem(row.minimum, row.machine), row.supported)
            << row.minimum.major << "." << row.minimum.minor << "." << row.minimum.revision << " "
            << (row.machine != nullptr ? row.machine : "(none)");
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Checking host Operating System");
        EXPECT_EQ(lines[1], row.supported ? "Host Operating System is supported"
                                          : "Host Operating System is NOT supported");
    }
}

TEST(CorePlatformChecks, ThisMachineIsSupportedAgainstTheNamedMinimum) {
    // The running kernel (6.x) is above 3.17 although its minor number is
    // lower: the whole version decides.
    int major = 0, minor = 0, revision = 0;
    ASSERT_TRUE(UniSysInfo::getOSVersion(&major, &minor, &revision));
    ASSERT_GT(major, CorePlatformChecks::kMinimumKernel.major);
    EXPECT_TRUE(TaveshCore::isOSVersionAtLeast(CorePlatformChecks::kMinimumKernel.major,
                                               CorePlatformChecks::kMinimumKernel.minor,
                                               CorePlatformChecks::kMinimumKernel.revision));
    EXPECT_TRUE(CorePlatformChecks(coreLogger()).checkOperatingSystem());
    EXPECT_EQ(std::string(CorePlatformChecks(coreLogger()).checkDevice().c_str()),
              std::string(UniSysInfo::getHardwareModel().c_str()));
}

TEST(CorePlatformChecks, TheProcessorNeedsSse2) {
    CPUInfo& cpu = CPUInfo::getShared();
    const int cores = cpu.getActiveCpuCount();
    const std::string coresLine = "System reports " + std::to_string(cores) +
                                  " active logical CPU core" + (cores == 1 ? "" : "s") + ".";
    const int all = CPUInfo::FEATURE_CPUID | CPUInfo::FEATURE_MMX | CPUInfo::FEATURE_SSE |
                    CPUInfo::FEATURE_SSE2 | CPUInfo::FEATURE_SSE3;
    const struct {
        int features;
        bool supported;
        std::vector<std::string> last;
    } cases[] = {
        {all, true, {"CPU is supported"}},
        {CPUInfo::FEATURE_SSE2, true, {"CPU is supported"}},
        {all & ~CPUInfo::FEATURE_SSE2,
         false,
         {"Missing SSE2 instruction set.", "CPU is NOT supported"}},
        {0, false, {"Missing SSE2 instruction set.", "CPU is NOT supported"}},
    };
    CorePlatformChecks checks(coreLogger());
    for (const auto& row : cases) {
        LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_INFO);
        EXPECT_EQ(checks.checkCPU(row.features), row.supported) << row.features;
        std::vector<std::string> expected = {coresLine,
                                             "CPU Vendor: " + std::string(cpu.getVendor().c_str()),
                                             "CPU Brand:  " + std::string(cpu.getBrand().c_str())};
        expected.insert(expected.end(), row.last.begin(), row.last.end());
        EXPECT_EQ(log.lines(), expected);
    }
    // This machine's own processor: the tests are built with SSE2.
    EXPECT_EQ(checks.checkCPU(), cpu.hasFeature(CPUInfo::FEATURE_SSE2));
}

TEST(CorePlatformChecks, TimersAreTakenAsPrecise) {
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
    EXPECT_TRUE(CorePlatformChecks(coreLogger()).checkTimersPrecision());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Checking sys timers precision.",
                                        "Unkown sys timers precision. Assuming at least 1 ms."}));
}

// Restores the real processor for the primitive layer.
class IppTestProcessor {
public:
    IppTestProcessor(int features, IppStatus automatic) {
        ippTestSetProcessor(features, automatic);
    }
    ~IppTestProcessor() { ippTestClearProcessor(); }
};

TEST(CorePlatformChecks, ThePrimitiveLayerTriesTheVariantsInOrder) {
    constexpr int kX86 = CPUInfo::FEATURE_CPUID;
    constexpr int kMmx = kX86 | CPUInfo::FEATURE_MMX;
    constexpr int kSse = kMmx | CPUInfo::FEATURE_SSE;
    constexpr int kSse2 = kSse | CPUInfo::FEATURE_SSE2;
    constexpr int kSse3 = kSse2 | CPUInfo::FEATURE_SSE3;
    const std::string ok = "IPP: Initialization success [0=ippStsNoErr: No errors]";
    const std::string best = "IPP:   Trying best arch init.";
    const std::string autoFailed = "IPP:   Auto CPU recognition failed (err=-9702). Trying SSE3.";
    const struct {
        const char* name;
        int features;   // what the start-up reads of the processor
        int processor;  // what the primitive layer finds
        IppStatus automatic;
        bool result;
        IppCpuType chosen;
        std::vector<std::string> lines;
    } cases[] = {
        {"best variant", kSse3, kSse3, ippStsNoErr, true, ippCpuP4HT2, {best, ok}},
        {"best variant fails, SSE3 next",
         kSse3,
         kSse3,
         ippStsCpuNotSupportedErr,
         true,
         ippCpuP4HT2,
         {best, autoFailed, ok}},
        {"no SSE3: SSE2 first, no best attempt",
         kSse2,
         kSse2,
         ippStsNoErr,
         true,
         ippCpuP4,
         {"IPP:   Trying SSE2 arch init.", ok}},
        {"SSE", kSse, kSse, ippStsNoErr, true, ippCpuPIII, {"IPP:   Trying SSE arch init.", ok}},
        {"MMX", kMmx, kMmx, ippStsNoErr, true, ippCpuPII, {"IPP:   Trying P2 arch init.", ok}},
        {"pentium",
         kX86,
         kX86,
         ippStsNoErr,
         true,
         ippCpuPP,
         {"IPP:   Trying pentium arch init.", ok}},
        {"SSE3 read but refused: the search goes on",
         kSse3,
         kSse2,
         ippStsCpuNotSupportedErr,
         true,
         ippCpuP4,
         {best, autoFailed, "IPP:   Trying SSE2 arch init.", ok}},
        {"every variant refused: the automatic one decides",
         kMmx,
         0,
         ippStsNoErr,
         true,
         ippCpuUnknown,
         {"IPP:   Trying P2 arch init.", "IPP:   Trying MMX arch init.",
          "IPP:   Trying pentium arch init.", "IPP:   Fallback to automatic CPU arch init.", ok}},
        {"nothing succeeds",
         0,
         0,
         ippStsCpuNotSupportedErr,
         false,
         ippCpuUnknown,
         {"IPP:   Trying pentium arch init.", "IPP:   Fallback to automatic CPU arch init.",
          "IPP: Initialization failure [-9702=ippStsCpuNotSupportedErr: The target cpu is not "
          "supported]"}},
    };
    CorePlatformChecks checks(coreLogger());
    for (const auto& row : cases) {
        IppTestProcessor processor(row.processor, row.automatic);
        ippTestSetProcessor(0, ippStsNoErr);
        ippInit();  // the generic variant, so that a choice below shows
        ippTestSetProcessor(row.processor, row.automatic);
        LogCapture info(TaveshCore::kLoggerName, UniLogger::LEVEL_INFO);
        EXPECT_EQ(checks.initIPP(row.features), row.result) << row.name;
        std::vector<std::string> expected = {"IPP: Initializing lib:"};
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
        EXPECT_EQ(info.lines(), expected) << row.name;
        if (row.result) {
            EXPECT_EQ(ippGetInitializedCpu(), row.chosen) << row.name;
        }
    }
}

TEST(CorePlatformChecks, TheFourVersionRecordsAreLoggedInEveryCase) {
    for (IppStatus automatic : {ippStsNoErr, ippStsCpuNotSupportedErr}) {
        IppTestProcessor processor(0, automatic);
        LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
        CorePlatformChecks(coreLogger()).initIPP(0);
        std::vector<std::string> versions;
        for (const std::string& line : log.lines()) {
            if (line.rfind("  ", 0) == 0 && line.find("\t ") != std::string::npos) {
                versions.push_back(line.substr(2, line.find('\t') - 2));
            }
        }
        EXPECT_EQ(versions, (std::vector<std::string>{"FFTW", "none (own speech code)",
                                                      "libswscale", "libyuv"}));
    }
    // The records name the real libraries' versions.
    EXPECT_EQ(std::string(ippsGetLibVersion()->Version).rfind("fftw-3.", 0), 0u);
    EXPECT_GE(ippsGetLibVersion()->major, 3);
    EXPECT_GT(ippvcGetLibVersion()->major, 0);
    EXPECT_GT(ippccGetLibVersion()->majorBuild, 0);
}

TEST(CorePlatformChecks, ThisProcessorInitialisesItsBestVariant) {
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_INFO);
    EXPECT_TRUE(CorePlatformChecks(coreLogger()).initIPP());
    if (CPUInfo::getShared().hasFeature(CPUInfo::FEATURE_SSE3)) {
        EXPECT_EQ(ippGetInitializedCpu(), ippCpuP4HT2);
    }
    EXPECT_EQ(log.lines().back(), "IPP: Initialization success [0=ippStsNoErr: No errors]");
}

TEST(CorePlatformKind, KindsAndNames) {
    EXPECT_EQ(getPlatformKind(), 2);
    const struct {
        int kind;
        const char* name;
        const char* display;
    } cases[] = {
        {1, "WIN", "Windows"},
        {2, "Linux", "Linux"},
        {4, "ANDROID", "Android"},
        {8, "IOS_IPHONE", "iPhone/iPod Touch"},
        {16, "IOS_IPAD", "iPad"},
        {0, "Unknown Platform", "Unknown"},
        {3, "Unknown Platform", "Unknown"},
        {32, "Unknown Platform", "Unknown"},
    };
    for (const auto& row : cases) {
        EXPECT_STREQ(getPlatformKindName(row.kind), row.name) << row.kind;
        EXPECT_STREQ(getPlatformDisplayName(row.kind), row.display) << row.kind;
    }
    EXPECT_FALSE(TaveshCore::isHighEndVideoEnabled());
}

}  // namespace
