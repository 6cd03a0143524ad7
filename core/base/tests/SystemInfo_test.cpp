#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/math/UniMath.h"
#include "base/sysinfo/CPUInfo.h"
#include "base/sysinfo/UniSysInfo.h"
#include "base/sysinfo/UniSysInfoDetail.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define SYSINFO_TEST_X86 1
#endif

namespace {

using namespace sysinfo_detail;

// ---------------------------------------------------------------------------
// UniMath

TEST(UniMath, PowersOfTwoAndBits) {
    const struct {
        unsigned n;
        unsigned expected;
    } powers[] = {{0, 0},
                  {1, 1},
                  {2, 2},
                  {3, 4},
                  {5, 8},
                  {64, 64},
                  {65, 128},
                  {1000, 1024},
                  {0x40000001u, 0x80000000u},
                  {0x80000000u, 0x80000000u},
                  {0x80000001u, 0},
                  {0xFFFFFFFFu, 0}};
    for (const auto& c : powers) EXPECT_EQ(UniMath::roundUpToPowerOf2(c.n), c.expected) << c.n;

    EXPECT_EQ(UniMath::highestBit(0), 0u);
    EXPECT_EQ(UniMath::lowestBit(0), 0u);
    EXPECT_EQ(UniMath::highestBit(0x50), 0x40u);
    EXPECT_EQ(UniMath::lowestBit(0x50), 0x10u);
    EXPECT_EQ(UniMath::highestBit(-1), 0x80000000u);
    EXPECT_EQ(UniMath::lowestBit(INT_MIN), 0x80000000u);

    EXPECT_EQ(UniMath::countBits(0), 0);
    EXPECT_EQ(UniMath::countBits(0xFFFFFFFFu), 32);
    EXPECT_EQ(UniMath::countBits(0x80000001u), 2);
    EXPECT_EQ(UniMath::countBits(0x12345678u), 13);
}

TEST(UniMath, RoundingToInt) {
    EXPECT_EQ(UniMath::round(2.5), 2);  // ties to even
    EXPECT_EQ(UniMath::round(3.5), 4);
    EXPECT_EQ(UniMath::round(-2.5), -2);
    EXPECT_EQ(UniMath::round(-2.6), -3);
    EXPECT_EQ(UniMath::round(1e10), INT_MIN);  // no int holds it
    EXPECT_EQ(UniMath::round(std::nan("")), INT_MIN);
    EXPECT_EQ(UniMath::round(2147483647.0), INT_MAX);
    EXPECT_EQ(UniMath::ceil(1.2), 2);
    EXPECT_EQ(UniMath::ceil(-1.2), -1);
    EXPECT_EQ(UniMath::floor(1.8), 1);
    EXPECT_EQ(UniMath::floor(-1.2), -2);
    EXPECT_EQ(UniMath::floor(-3e9), INT_MIN);
}

TEST(UniMath, ArraysAndRoots) {
    double values[] = {1.5, -4.0, 3.0};
    EXPECT_EQ(UniMath::maxOf(values, 3), 3.0);
    EXPECT_EQ(UniMath::minOf(values, 3), -4.0);
    EXPECT_EQ(UniMath::maxOf(values, 1), 1.5);
    EXPECT_EQ(UniMath::minOf(values, 1), 1.5);
    EXPECT_EQ(UniMath::maxOf(values, 0), 0.0);
    EXPECT_EQ(UniMath::minOf(values, 0), 0.0);
    EXPECT_EQ(UniMath::scale(values, 2, 2.0), 2.0);
    EXPECT_EQ(values[0], 3.0);
    EXPECT_EQ(values[1], -8.0);
    EXPECT_EQ(values[2], 3.0);  // past n: untouched

    const short a[] = {-32768, -32768, 32767, 3};
    const short b[] = {-32768, -32768, 32767, -4};
    EXPECT_EQ(UniMath::dotProduct16(a, b, 4), 2LL * 1073741824 + 1073676289LL - 12);
    EXPECT_EQ(UniMath::dotProduct16(a, b, 0), 0);
    EXPECT_EQ(UniMath::dotProduct16(a, b, -1), 0);

    const struct {
        unsigned value;
        int root;
    } roots[] = {{0, 0},
                 {1, 1},
                 {3, 1},
                 {4, 2},
                 {15, 3},
                 {16, 4},
                 {1000000, 1000},
                 {999999, 999},
                 {0xFFFFFFFFu, 65535},
                 {0xFFFE0001u, 65535},
                 {0xFFFE0000u, 65534}};
    for (const auto& c : roots) EXPECT_EQ(UniMath::isqrt(c.value), c.root) << c.value;
}

TEST(UniMath, WideProducts) {
    const UniMath::Int128 big = UniMath::mul128(INT64_MAX, INT64_MAX);
    EXPECT_EQ(big.low, 1u);
    EXPECT_EQ(big.high, 0x3FFFFFFFFFFFFFFFLL);
    const UniMath::Int128 negative = UniMath::mul128(-1, 1);
    EXPECT_EQ(negative.low, UINT64_MAX);
    EXPECT_EQ(negative.high, -1);

    int64_t quotient = 0;
    int64_t remainder = 0;
    // 10^18 * 10^3 / 10^4 needs 128 bits in between.
    ASSERT_TRUE(UniMath::mulDiv128(1000000000000000000LL, 1000, 10000, &quotient, &remainder));
    EXPECT_EQ(quotient, 100000000000000000LL);
    EXPECT_EQ(remainder, 0);
    ASSERT_TRUE(UniMath::mulDiv128(-7, 3, 4, &quotient, &remainder));
    EXPECT_EQ(quotient, -5);
    EXPECT_EQ(remainder, -1);
    // Division by zero and quotients beyond 64 bits are refused, outputs kept.
    EXPECT_FALSE(UniMath::mulDiv128(5, 5, 0, &quotient, &remainder));
    EXPECT_FALSE(UniMath::mulDiv128(INT64_MAX, INT64_MAX, 2, &quotient, &remainder));
    EXPECT_EQ(quotient, -5);
    EXPECT_EQ(remainder, -1);
}

// ---------------------------------------------------------------------------
// Parsers on fixtures

TEST(SysInfoParsers, KernelRelease) {
    const struct {
        const char* release;
        bool ok;
        int major, minor, revision;
    } cases[] = {
        {"6.1.0-18-amd64", true, 6, 1, 0},
        {"6.18.44-fc-v2771", true, 6, 18, 44},
        {"5.10", true, 5, 10, 0},
        {"4.19.260+", true, 4, 19, 260},
        {"6.1.x", true, 6, 1, 0},
        {"6", false, 0, 0, 0},
        {"6.", false, 0, 0, 0},
        {"v6.1.0", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"12345678901.1.1", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int major = -1, minor = -1, revision = -1;
        EXPECT_EQ(parseKernelRelease(c.release, &major, &minor, &revision), c.ok) << c.release;
        if (c.ok) {
            EXPECT_EQ(major, c.major) << c.release;
            EXPECT_EQ(minor, c.minor) << c.release;
            EXPECT_EQ(revision, c.revision) << c.release;
        } else {
            EXPECT_EQ(major, -1) << c.release;  // untouched
        }
    }
}

TEST(SysInfoParsers, OSDescriptionLayout) {
    EXPECT_EQ(formatOSDescription("Linux", true, 6, 1, 0, "x86_64"), "Linux 6.1.0 x86_64");
    EXPECT_EQ(formatOSDescription("Linux", false, 0, 0, 0, "aarch64"), "Linux Unknown aarch64");
    EXPECT_EQ(formatOSDescription("Linux", true, 6, 1, 0, ""), "Linux 6.1.0 Unknown arch");
}

// Two packages, two cores each, two threads per core; trimmed to the fields
// that matter and a few neighbours.
const char* const kCpuInfoFixture =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU\n"
    "cpu MHz\t\t: 2394.454\nphysical id\t: 0\nsiblings\t: 4\ncore id\t\t: 0\n\n"
    "processor\t: 1\ncpu MHz\t\t: 1200.000\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 2\ncpu MHz\t\t: 1200.000\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 3\ncpu MHz\t\t: 1200.000\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 4\nphysical id\t: 1\ncore id\t\t: 0\n\n"
    "processor\t: 5\nphysical id\t: 1\ncore id\t\t: 1\n\n"
    "processor\t: 6\nphysical id\t: 1\ncore id\t\t: 0\n\n"
    "processor\t: 7\nphysical id\t: 1\ncore id\t\t: 1\n";

TEST(SysInfoParsers, CpuInfoText) {
    EXPECT_EQ(parseCpuInfoMhz(kCpuInfoFixture), 2394);
    EXPECT_EQ(countCpuInfoCores(kCpuInfoFixture), 4);

    // Some virtual machines and other architectures leave the fields out.
    EXPECT_EQ(countCpuInfoCores("processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\n"), -1);
    EXPECT_EQ(countCpuInfoCores("processor : 0\nphysical id : 0\ncore id : 0\n\nprocessor : 1\n"),
              -1);
    EXPECT_EQ(countCpuInfoCores(""), -1);
    EXPECT_EQ(parseCpuInfoMhz("processor : 0\n"), 0);
    EXPECT_EQ(parseCpuInfoMhz("cpu MHz : fast\n"), 0);
    EXPECT_EQ(parseCpuInfoMhz("cpu MHz : -5\n"), 0);
    EXPECT_EQ(parseCpuInfoMhz("cpu MHz\t: 799.5"), 800);  // no final line feed
}

TEST(SysInfoParsers, CpuLists) {
    std::vector<int> ids;
    ASSERT_TRUE(parseCpuList("0-3,6,8-9\n", ids));
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 6, 8, 9}));
    ASSERT_TRUE(parseCpuList("0", ids));
    EXPECT_EQ(ids, (std::vector<int>{0}));
    for (const char* bad : {"", "\n", "3-1", "0-", "-1", "0,,1", "0,", "a", "0-70000", "1 2"}) {
        EXPECT_FALSE(parseCpuList(bad, ids)) << bad;
    }
}

using test_files::writeFile;

TEST(SysInfoParsers, TopologyOfAFakeSysfs) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string root = scratch.path();
    writeFile(root + "/online", "0-3\n");
    writeFile(root + "/present", "0-4\n");
    // One package, two cores of two threads.
    const int cores[] = {0, 1, 0, 1};
    for (int id = 0; id < 4; ++id) {
        const std::string cpu = root + "/cpu" + std::to_string(id);
        ASSERT_EQ(mkdir(cpu.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((cpu + "/topology").c_str(), 0700), 0);
        writeFile(cpu + "/topology/physical_package_id", "0\n");
        writeFile(cpu + "/topology/core_id", std::to_string(cores[id]) + "\n");
    }
    EXPECT_EQ(countTopologyCores(root, "online"), 2);
    // cpu4 is present but offline, without a topology to read.
    EXPECT_EQ(countTopologyCores(root, "present"), -1);
    EXPECT_EQ(countTopologyCores(root, "missing"), -1);
}

TEST(SysInfoParsers, AttributesAndDecoderStatus) {
    EXPECT_EQ(cleanAttribute("Standard PC (Q35 + ICH9, 2009)\n"), "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(cleanAttribute(std::string("Pi 4 Model B\0", 13)), "Pi 4 Model B");
    EXPECT_EQ(cleanAttribute(" \n"), "");

    const int statuses[][2] = {{0, 0},    {-12470, -1}, {-12472, -2}, {-12473, -3},
                               {-50, -4}, {-12471, -5}, {1, -5}};
    for (const auto& c : statuses) EXPECT_EQ(mapDecoderStatus(c[0]), c[1]) << c[0];
}

uint32_t text4(const char* text) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

CpuidLeaves leavesOf(const char* vendor, const char* brand) {
    CpuidLeaves leaves;
    leaves.vendor[0] = text4(vendor);
    leaves.vendor[1] = text4(vendor + 4);
    leaves.vendor[2] = text4(vendor + 8);
    if (brand != nullptr) {
        char padded[48] = {};
        std::strncpy(padded, brand, sizeof(padded) - 1);
        for (int i = 0; i < 12; ++i) leaves.brand[i] = text4(padded + 4 * i);
    }
    return leaves;
}

TEST(SysInfoParsers, FeaturesOfAnIntelProcessor) {
    CpuidLeaves leaves = leavesOf("GenuineIntel", "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz");
    leaves.maxStandard = 0xD;
    leaves.signature = 0x306C3;
    leaves.standardEdx = 0xBFEBFBFF;  // TSC, CMOV, MMX, SSE, SSE2, MTRR, ...
    leaves.standardEcx = 0x7FFAFBBF;  // SSE3, SSSE3, SSE4.1, SSE4.2, ...
    leaves.maxExtended = 0x80000008;
    leaves.extendedEdx = 0x2C100800;  // 64-bit extensions, no 3DNow!
    const CpuidFeatures found = featuresFromCpuid(leaves);
    EXPECT_EQ(found.vendor, "GenuineIntel");
    EXPECT_EQ(found.brand, "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz");
    EXPECT_EQ(found.features, 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x200 | 0x400 | 0x1000 |
                                  0x2000 | 0x4000 | 0x10000 | 0x20000 | 0x40000 | 0x80000);
}

TEST(SysInfoParsers, FeaturesOfAnAmdK6) {
    // A K6-2: 3DNow! and the AMD MTRRs, no SSE, no brand leaves.
    CpuidLeaves leaves = leavesOf("AuthenticAMD", nullptr);
    leaves.maxStandard = 1;
    leaves.signature = 0x58C;
    leaves.standardEdx = 0x008021BF;  // TSC, MMX; no CMOV
    leaves.maxExtended = 0x80000001;
    leaves.extendedEdx =
        0x80000000u | 0x40000000u | 0x00400000u;  // 3DNow!, its extensions, MMX-Ext
    const CpuidFeatures found = featuresFromCpuid(leaves);
    EXPECT_EQ(found.brand, "");  // CPUInfo then keeps "UnknownBrand"
    EXPECT_EQ(found.features, 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x800);

    // The AMD-only bits need the AMD vendor; the K6 range is 0x588 to 0x5FF.
    CpuidLeaves other = leaves;
    other.vendor[0] = text4("Cyri");
    EXPECT_EQ(featuresFromCpuid(other).features & (0x100 | 0x200 | 0x800), 0);
    EXPECT_NE(featuresFromCpuid(other).features & 0x80, 0);
    for (const uint32_t signature : {0x587u, 0x600u}) {
        leaves.signature = signature;
        EXPECT_EQ(featuresFromCpuid(leaves).features & 0x800, 0) << signature;
    }
    leaves.signature = 0x5FF;
    EXPECT_NE(featuresFromCpuid(leaves).features & 0x800, 0);
}

TEST(SysInfoParsers, NoLeavesButCpuid) {
    const CpuidFeatures found = featuresFromCpuid(CpuidLeaves());
    EXPECT_EQ(found.features, 0x1);
    EXPECT_EQ(found.vendor, "");
    EXPECT_EQ(found.brand, "");
}

// ---------------------------------------------------------------------------
// This machine

TEST(UniSysInfo, OperatingSystem) {
    EXPECT_EQ(UniSysInfo::getOSType(), 2);
    EXPECT_STREQ(UniSysInfo::getOSTypeName(1), "Windows");
    EXPECT_STREQ(UniSysInfo::getOSTypeName(2), "OS X");
    EXPECT_STREQ(UniSysInfo::getOSTypeName(3), "Android");
    EXPECT_STREQ(UniSysInfo::getOSTypeName(4), "iOS");
    EXPECT_STREQ(UniSysInfo::getOSTypeName(0), "UnknownOS");
    EXPECT_STREQ(UniSysInfo::getOSTypeName(5), "UnknownOS");

    int major = -1, minor = -1, revision = -1;
    ASSERT_TRUE(UniSysInfo::getOSVersion(&major, &minor, &revision));
    EXPECT_GE(major, 3);
    EXPECT_GE(minor, 0);
    EXPECT_GE(revision, 0);
    EXPECT_TRUE(UniSysInfo::isOSVersionAtLeast(major, minor, revision));
    EXPECT_TRUE(UniSysInfo::isOSVersionAtLeast(major, minor, 0));
    EXPECT_TRUE(UniSysInfo::isOSVersionAtLeast(major - 1, minor + 50, revision + 50));
    EXPECT_FALSE(UniSysInfo::isOSVersionAtLeast(major, minor, revision + 1));
    EXPECT_FALSE(UniSysInfo::isOSVersionAtLeast(major, minor + 1, 0));
    EXPECT_FALSE(UniSysInfo::isOSVersionAtLeast(major + 1, 0, 0));

    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    const std::string description = UniSysInfo::getOSDescription().c_str();
    EXPECT_EQ(description, "Linux " + std::to_string(major) + "." + std::to_string(minor) + "." +
                               std::to_string(revision) + " " + names.machine);
    EXPECT_EQ(description.rfind("Linux ", 0), 0u) << description;
}

TEST(UniSysInfo, MachineAndBuildMachine) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_STREQ(UniSysInfo::getMachine().c_str(), names.machine);
    // The tests run on the machine they were built for.
    EXPECT_TRUE(UniSysInfo::runsBuildMachine(names.machine));
    EXPECT_TRUE(UniSysInfo::runsBuildMachine(UniSysInfo::getBuildMachine()));
    EXPECT_FALSE(UniSysInfo::runsBuildMachine("s390x"));
    EXPECT_FALSE(UniSysInfo::runsBuildMachine(""));
    EXPECT_FALSE(UniSysInfo::runsBuildMachine(nullptr));
}

TEST(CPUInfo, TheSharedInstanceIsMadeOnce) {
    CPUInfo& first = CPUInfo::getShared();
    EXPECT_EQ(&first, &CPUInfo::getShared());
    CPUInfo fresh;
    EXPECT_EQ(first.getFeatures(), fresh.getFeatures());
}

TEST(UniSysInfo, HardwareModelAndDecoding) {
    std::string dmi;
    const UniStr model = UniSysInfo::getHardwareModel();
    if (readSystemFile("/sys/class/dmi/id/product_name", dmi) && !cleanAttribute(dmi).empty()) {
        EXPECT_EQ(std::string(model.c_str()), cleanAttribute(dmi));
    }
    EXPECT_EQ(std::string(model.c_str()).find('\n'), std::string::npos);
    // No hardware decoder back-end on this system; the answer is cached.
    EXPECT_EQ(UniSysInfo::getVDASupport(), UniSysInfo::VDA_HARDWARE_NOT_SUPPORTED);
    EXPECT_EQ(UniSysInfo::getVDASupport(), UniSysInfo::VDA_HARDWARE_NOT_SUPPORTED);
}

TEST(CPUInfo, CountsOfThisMachine) {
    CPUInfo cpu;
    const int logical = cpu.getLogicalCpuCount();
    EXPECT_GE(logical, 1);
    EXPECT_EQ(logical, static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_GE(cpu.getActiveCpuCount(), 1);
    EXPECT_LE(cpu.getActiveCpuCount(), logical);
    EXPECT_GE(cpu.getPhysicalCpuMaxCount(), 1);
    EXPECT_LE(cpu.getPhysicalCpuMaxCount(), logical);
    EXPECT_GE(cpu.getPhysicalCpuCount(), 1);
    EXPECT_LE(cpu.getPhysicalCpuCount(), cpu.getPhysicalCpuMaxCount());
    EXPECT_EQ(cpu.getSpareValue1() + cpu.getSpareValue2() + cpu.getSpareValue3(), 0);

    std::string cpuinfo;
    if (readSystemFile("/proc/cpuinfo", cpuinfo) && parseCpuInfoMhz(cpuinfo) > 0) {
        EXPECT_GT(cpu.getProcessorSpeed(), 0);
    }
    EXPECT_GE(cpu.getProcessorSpeed(), 0);
}

#ifdef SYSINFO_TEST_X86
TEST(CPUInfo, FeaturesOfThisMachine) {
    CPUInfo cpu;
    EXPECT_EQ(cpu.getVendor().length(), 12);
    EXPECT_STRNE(cpu.getVendor().c_str(), "UnknownVendr");
    EXPECT_FALSE(cpu.getBrand().isEmpty());
    // Every x86-64 processor has these.
    for (const int bit : {CPUInfo::FEATURE_CPUID, CPUInfo::FEATURE_CPUID_STD, CPUInfo::FEATURE_TSC,
                          CPUInfo::FEATURE_MMX, CPUInfo::FEATURE_SSE, CPUInfo::FEATURE_SSE2}) {
        EXPECT_TRUE(cpu.hasFeature(bit)) << bit;
    }
#ifdef __x86_64__
    EXPECT_TRUE(cpu.hasFeature(CPUInfo::FEATURE_64BIT));
#endif
    EXPECT_EQ(cpu.detectFeatures(), cpu.getFeatures());
    EXPECT_EQ(cpu.hasFeature(CPUInfo::FEATURE_SSE_DAZ), cpu.supportsDAZ());
}

TEST(CPUInfo, FeaturesText) {
    CPUInfo cpu;
    const struct {
        const char* line;
        int bit;
    } lines[] = {
        {"CPU supports CPUID:       %c\n", 0x1},     {"CPU supports CPUID STD:   %c\n", 0x2},
        {"CPU supports CPUID EXT:   %c\n", 0x4},     {"CPU supports TSC:         %c\n", 0x10},
        {"CPU supports CMOV:        %c\n", 0x40},    {"CPU supports MMX:         %c\n", 0x20},
        {"CPU supports MMX-Ext:     %c\n", 0x200},   {"CPU supports 3DNOW:       %c\n", 0x80},
        {"CPU supports 3DNOW_EXT:   %c\n", 0x100},   {"CPU supports AMD-K6-MTRR: %c\n", 0x800},
        {"CPU supports P6-MTRR:     %c\n", 0x1000},  {"CPU supports SSE FPU:     %c\n", 0x400},
        {"CPU supports SSE2 FPU:    %c\n", 0x2000},  {"CPU supports SSE3 FPU:    %c\n", 0x4000},
        {"CPU supports SSE DAZ:     %c\n", 0x8000},  {"CPU supports SSSE3 FPU:   %c\n", 0x20000},
        {"CPU supports SSE4.1 FPU:  %c\n", 0x40000}, {"CPU supports SSE4.2 FPU:  %c\n", 0x80000},
        {"CPU supports 64bit ext:   %c", 0x10000},
    };
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "features = 0x%08x\n", cpu.getFeatures());
    std::string expected = buffer;
    for (const auto& line : lines) {
        std::snprintf(buffer, sizeof(buffer), line.line,
                      (cpu.getFeatures() & line.bit) ? 'y' : 'n');
        expected += buffer;
    }
    EXPECT_EQ(std::string(cpu.getFeaturesText().c_str()), expected);
}

TEST(CPUInfo, MxcsrControlBits) {
    CPUInfo cpu;
    const unsigned saved = _mm_getcsr();
    ASSERT_TRUE(cpu.setFlushToZero(true));
    EXPECT_EQ(_mm_getcsr() & 0x9800u, 0x9800u);
    ASSERT_TRUE(cpu.setFlushToZero(false));
    EXPECT_EQ(_mm_getcsr() & 0x8000u, 0u);
    EXPECT_EQ(_mm_getcsr() & 0x1800u, 0x1800u);  // the masks stay
    if (cpu.hasFeature(CPUInfo::FEATURE_SSE_DAZ)) {
        ASSERT_TRUE(cpu.setDenormalsAreZero(true));
        EXPECT_EQ(_mm_getcsr() & 0x40u, 0x40u);
        ASSERT_TRUE(cpu.setDenormalsAreZero(false));
        EXPECT_EQ(_mm_getcsr() & 0x40u, 0u);
    } else {
        EXPECT_FALSE(cpu.setDenormalsAreZero(true));
    }
    _mm_setcsr(saved);
}
#endif

}  // namespace
