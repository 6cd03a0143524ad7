// The statistics sender: the call description line by line, the packing of
// a call's statistics with and without its description, the leftovers of
// calls that did not end, and 3 hours of statistics (10,800 rows of 131
// columns) packed and offered to the fake carrier's collector over TLS every
// 10 s of a manual clock until it accepts, the archive read back by xz.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/file/UniFile.h"
#include "base/sysinfo/CPUInfo.h"
#include "base/sysinfo/UniSysInfo.h"
#include "net/http/HttpAction.h"
#include "services/upload/StatisticsSender.h"
#include "services/upload/StatisticsSenderHost.h"
#include "support/LoopbackCarrier.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScopedTimeZone.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/StatisticsRows.h"
#include "testsupport/WaitFor.h"

namespace {

class TestStatsHost : public StatisticsSenderHost {
public:
    TestStatsHost(std::string folder, ClientApiRequests* requests)
        : folder_(std::move(folder)), requests_(requests) {
        current.aecAlgorithm = UniStr("AEC3");
        current.SIP_alias = UniStr("alice@example.com");
        defaults.serverSystemID = UniStr("node-17");
    }
    UniStr getStatisticsFolder() override { return UniStr(folder_.c_str()); }
    bool hasConfigStore() override { return store; }
    UniStr getCameraDeviceInUse() override { return UniStr("Camera One"); }
    UniStr getMicDeviceInUse() override { return UniStr("Mic Two"); }
    UniStr getSpeakerDeviceInUse() override { return UniStr("Speaker Three"); }
    CfgParams getCfgParams() override { return current; }
    CfgParams getDefaultCfgParams() override { return defaults; }
    UniStr guessLocalAddress() override { return UniStr("192.0.2.10"); }
    bool getCall(int line, StatisticsCallView& call) override {
        const auto it = calls.find(line);
        if (it == calls.end()) return false;
        call = it->second;
        return true;
    }
    UniStr getVersion() override { return UniStr("9.15.375"); }
    UniStr getClientName() override { return UniStr("Korvanta"); }
    UniStr getBuildNumber() override { return UniStr("375"); }
    bool prepareStatisticsRequest(HttpAction& request, UniStr& error) override {
        return requests_ != nullptr && requests_->prepareStatisticsRequest(request, error);
    }

    bool store = true;
    CfgParams current;
    CfgParams defaults;
    std::map<int, StatisticsCallView> calls;

private:
    std::string folder_;
    ClientApiRequests* requests_;
};

// What xz makes of an .lzma file; "" when it refuses it.
std::string xzDecoded(const std::string& path) {
    int status = 0;
    const std::string out =
        loopback_test::runCommand("xz --format=lzma -dc '" + path + "' 2>/dev/null", &status);
    return status == 0 ? out : "";
}

// The uncompressed size in the .lzma header (bytes 5 to 12, little-endian).
uint64_t headerSize(const std::string& archive) {
    uint64_t size = 0;
    for (int i = 12; i >= 5; --i) size = size * 256 + static_cast<unsigned char>(archive[i]);
    return size;
}

class StatisticsSenderTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return folder_ / name; }
    bool exists(const std::string& name) const {
        return UniFile(UniStr(file(name).c_str())).exists();
    }

    ScratchFolder folder_;
    ConnectionSettings connection_;
};

TEST_F(StatisticsSenderTest, TheDescriptionHasItsLinesInOrderAndLeavesOutWhatHasNoSource) {
    ScopedTimeZone zone("Asia/Kolkata");
    CPUInfo cpu;
    std::string tail =
        "=== OS:OS Platform:" + std::string(UniSysInfo::getOSTypeName(UniSysInfo::getOSType())) +
        "\n=== OS:OS Version:" + UniSysInfo::getOSDescription().c_str() +
        "\n=== Client:Client Version:9.15.375\n=== Client:Client Name:Korvanta\n"
        "=== Client:Client Build Number:375\n"
        "=== Client:Local IP Address:192.0.2.10\n=== Client:SIP User:alice\n"
        "=== CPU:CPU Logical Core:" +
        std::to_string(cpu.getLogicalCpuCount()) +
        "\n=== CPU:CPU Vendor:" + cpu.getVendor().c_str() +
        "\n=== CPU:CPU Brand:" + cpu.getBrand().c_str() + "\n=== CPU:CPU Features:0x" +
        std::to_string(static_cast<unsigned>(cpu.getFeatures())) + "\n";
    const std::pair<const char*, int> flags[] = {
        {"CPUID", 0x1},         {"CPUID STD", 0x2},      {"CPUID EXT", 0x4},
        {"TSC", 0x10},          {"CMOV", 0x40},          {"MMX", 0x20},
        {"MMX-Ext", 0x200},     {"3DNOW", 0x80},         {"3DNOW_EXT", 0x100},
        {"AMD-K6-MTRR", 0x800}, {"P6-MTRR", 0x1000},     {"SSE FPU", 0x400},
        {"SSE2 FPU", 0x2000},   {"SSE3 FPU", 0x4000},    {"SSE DAZ", 0x8000},
        {"SSSE3 FPU", 0x20000}, {"SSE4.1 FPU", 0x40000}, {"SSE4.2 FPU", 0x80000},
        {"64bit ext", 0x10000},
    };
    for (const auto& [name, bit] : flags) {
        tail += std::string("=== CPU:CPU supports ") + name + ":" +
                ((cpu.getFeatures() & bit) != 0 ? "y" : "n") + "\n";
    }
    const std::string store =
        "=== Client:Camera Device:Camera One\n=== Client:Mic Device:Mic Two\n"
        "=== Client:Speaker Device:Speaker Three\n=== Client:AEC Algorithm:AEC3\n"
        "=== Remote:Node ID:node-17\n";
    const std::string call =
        "=== Call:Call Start Timestamp:1705000000123\n=== Call:TimeZone:+0530\n"
        "=== Call:Call ID:call-1\n=== Call:CallerID:alice\n=== Call:CalledID:bob\n"
        "=== Call:DialString:sip:bob@example.com\n";
    const std::string remote = "=== Remote:IP Address:203.0.113.5\n";
    const struct {
        bool store;
        bool call;
        bool remote;
        std::string want;
    } cases[] = {
        {true, true, true, store + call + remote + tail},
        {true, true, false, store + call + tail},
        {false, true, true, call + remote + tail},
        {true, false, false, store + tail},
        {false, false, false, tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.store ? "store " : "") + (c.call ? "call " : "") +
                     (c.remote ? "remote" : ""));
        TestStatsHost host(folder_.path(), nullptr);
        host.store = c.store;
        if (c.call) {
            StatisticsCallView view;
            view.callId = UniStr("call-1");
            view.callerId = UniStr("alice");
            view.calledId = UniStr("bob");
            view.dialString = UniStr("sip:bob@example.com");
            view.hasRemote = c.remote;
            view.remoteHost = UniStr("203.0.113.5");
            host.calls[2] = view;
        }
        StatisticsSender sender(host, connection_);
        EXPECT_EQ(std::string(sender.describeCall(2, 1705000000123LL).c_str()), c.want);
    }
    // The file: the description, then the two lines of the call's end.
    TestStatsHost host(folder_.path(), nullptr);
    StatisticsSender sender(host, connection_);
    const std::string info = file("callstats_1.csv.info");
    sender.writeCallInfo(UniStr(info.c_str()), 0);
    sender.appendCallEnd(UniStr(info.c_str()), 0, UniStr("leg-42"));
    const std::string written = test_files::readFile(info);
    ASSERT_TRUE(written.rfind(store + tail, 0) == 0) << written;
    const std::string end = written.substr(store.size() + tail.size());
    EXPECT_EQ(end.substr(0, 38), "=== Call:Server Call Leg ID:leg-42\n===");
    EXPECT_EQ(end.substr(39, 24), "Call:Call End Timestamp:");
    EXPECT_EQ(end.size(), 39u + 24u + 13u + 1u) << end;
}

TEST(StatisticsSenderZone, TheTimeZoneTextIsTheRealOffset) {
    const struct {
        const char* zone;
        const char* text;
    } cases[] = {
        {"Asia/Kolkata", "+0530"}, {"Asia/Kathmandu", "+0545"}, {"America/St_Johns", "-0330"},
        {"EST5", "-0500"},         {"AAA-1", "+0100"},          {"UTC0", "+0000"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(std::string(StatisticsSender::timeZoneText(1705000000).c_str()), c.text)
            << c.zone;
    }
}

TEST_F(StatisticsSenderTest, PackingJoinsTheDescriptionWhenThereIsOneAndKeepsArchivesWithoutAUrl) {
    const struct { bool withInfo; } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withInfo ? "with .info" : "without .info");
        TestStatsHost host(folder_.path(), nullptr);
        StatisticsSender sender(host, connection_);
        sender.setEnabled(true);
        const std::string rows = statisticsRows(20, 5);
        const std::string info = "=== Call:Call ID:x\n";
        folder_.write("callstats_7.done", rows);
        if (c.withInfo) folder_.write("callstats_7.info", info);
        LogCapture log(StatisticsSender::LOGGER_NAME, UniLogger::LEVEL_DEBUG);
        sender.scan();
        EXPECT_FALSE(exists("callstats_7.done"));
        EXPECT_FALSE(exists("callstats_7.info"));
        ASSERT_TRUE(exists("callstats_7.done.7z"));
        EXPECT_EQ(xzDecoded(file("callstats_7.done.7z")), rows + (c.withInfo ? info : ""));
        EXPECT_EQ(log.count("Cannot find callInfo file for StatisticsFileName"),
                  c.withInfo ? 0 : 1);
        // No statistics URL: the archive stays for the next rounds.
        sender.scan();
        EXPECT_TRUE(exists("callstats_7.done.7z"));
        UniFile(UniStr(file("callstats_7.done.7z").c_str())).remove();
    }
}

TEST_F(StatisticsSenderTest, LeftoversArePackedAtStartUpOnlyWhenEnabledAndNotSent) {
    LoopbackCarrier carrier;
    ASSERT_EQ(carrier.start(), "");
    carrier.carrier().script("{\"rules\":[{\"fields\":{\"res\":\"OK\"}}]}");
    TestStatsHost host(folder_.path(), &carrier.requests());
    StatisticsSender sender(host, connection_);
    folder_.write("callstats_3.csv", "a,b\n1,2\n");
    folder_.write("callstats_3.csv.info", "=== Call:Call ID:y\n");
    folder_.write("callstats_4.done", "c,d\n");
    sender.packLeftovers();
    EXPECT_TRUE(exists("callstats_3.csv"));
    EXPECT_FALSE(exists("callstats_3.csv.7z"));
    sender.setEnabled(true);
    sender.packLeftovers();
    EXPECT_FALSE(exists("callstats_3.csv"));
    EXPECT_FALSE(exists("callstats_3.csv.info"));
    ASSERT_TRUE(exists("callstats_3.csv.7z"));
    EXPECT_EQ(xzDecoded(file("callstats_3.csv.7z")), "a,b\n1,2\n=== Call:Call ID:y\n");
    EXPECT_TRUE(exists("callstats_4.done")) << "a finished call waits for the scan";
    EXPECT_TRUE(carrier.carrier().requests().empty());
}

TEST_F(StatisticsSenderTest, ThreeHoursAreOfferedEveryTenSecondsUntilAccepted) {
    LoopbackCarrier carrier;
    ASSERT_EQ(carrier.start(), "");
    const char* refuse =
        "{\"rules\":[{\"path\":\"/TaveshCarrierServer/statisticscollector\","
        "\"fields\":{\"res\":\"ERR\",\"errorCode\":\"503\"}}]}";
    carrier.carrier().script(refuse);
    TestStatsHost host(folder_.path(), &carrier.requests());
    ManualClock clock;
    StatisticsSender sender(host, connection_, nullptr, &clock);
    sender.setEnabled(true);
    const std::string rows = statisticsRows(10800, 131);
    const std::string info = "=== Call:Call ID:long-call\n=== Call:Server Call Leg ID:leg-1\n";
    folder_.write("callstats_9.done", rows);
    folder_.write("callstats_9.info", info);
    ASSERT_TRUE(sender.start());
    auto offers = [&] { return carrier.carrier().requestsTo(carrier.server()).size(); };

    test_wait::sleepMs(300);
    EXPECT_EQ(offers(), 0u) << "nothing before 10 s";
    clock.advance(StatisticsSender::SCAN_PERIOD_MS);
    ASSERT_TRUE(test_wait::waitFor([&] { return offers() == 1; }, 60000));
    ASSERT_TRUE(test_wait::waitFor([&] { return exists("callstats_9.done.7z"); }, 5000));
    const auto first = carrier.carrier().requestsTo(carrier.server())[0];
    const std::string archive = test_files::readFile(first.bodyFile);
    const std::string joined = rows + info;
    EXPECT_EQ(headerSize(archive), joined.size());
    EXPECT_TRUE(xzDecoded(first.bodyFile) == joined);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.param("fileFormat"), "7z");
    EXPECT_EQ(first.param("token"), LoopbackCarrier::TOKEN);
    EXPECT_EQ(first.param("userLogin"), LoopbackCarrier::LOGIN);
    EXPECT_EQ(first.header("Content-Type"), "application/zip");

    clock.advance(StatisticsSender::SCAN_PERIOD_MS - 1);
    test_wait::sleepMs(400);
    EXPECT_EQ(offers(), 1u) << "offered again before 10 s";
    clock.advance(1);
    ASSERT_TRUE(test_wait::waitFor([&] { return offers() == 2; }, 10000));
    EXPECT_TRUE(exists("callstats_9.done.7z"));
    carrier.carrier().script(
        "{\"rules\":[{\"path\":\"/TaveshCarrierServer/statisticscollector\","
        "\"fields\":{\"res\":\"OK\"}}]}");
    clock.advance(StatisticsSender::SCAN_PERIOD_MS);
    ASSERT_TRUE(test_wait::waitFor([&] { return offers() == 3; }, 10000));
    ASSERT_TRUE(test_wait::waitFor([&] { return !exists("callstats_9.done.7z"); }, 10000));
    const auto last = carrier.carrier().requestsTo(carrier.server())[2];
    EXPECT_TRUE(test_files::readFile(last.bodyFile) == archive);
    clock.advance(StatisticsSender::SCAN_PERIOD_MS);
    test_wait::sleepMs(300);
    EXPECT_EQ(offers(), 3u);
}

}  // namespace
