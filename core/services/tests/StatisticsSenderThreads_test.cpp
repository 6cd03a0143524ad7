// The statistics sender's scans on its thread while call threads write their
// descriptions and finish their statistics, and another thread switches the
// sender off and on: every call ends up packed whole with its own
// description.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/file/UniFile.h"
#include "net/http/HttpAction.h"
#include "services/upload/StatisticsSender.h"
#include "services/upload/StatisticsSenderHost.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

// A core with calls on every line and no statistics URL: archives stay.
class CallsHost : public StatisticsSenderHost {
public:
    explicit CallsHost(std::string folder) : folder_(std::move(folder)) {}
    UniStr getStatisticsFolder() override { return UniStr(folder_.c_str()); }
    bool hasConfigStore() override { return true; }
    UniStr getCameraDeviceInUse() override { return UniStr("cam"); }
    UniStr getMicDeviceInUse() override { return UniStr("mic"); }
    UniStr getSpeakerDeviceInUse() override { return UniStr("spk"); }
    CfgParams getCfgParams() override { return CfgParams(); }
    CfgParams getDefaultCfgParams() override { return CfgParams(); }
    UniStr guessLocalAddress() override { return UniStr("192.0.2.1"); }
    bool getCall(int line, StatisticsCallView& call) override {
        call.callId = UniStr(("call-" + std::to_string(line)).c_str());
        return true;
    }
    UniStr getVersion() override { return UniStr("9.15.375"); }
    UniStr getClientName() override { return UniStr("Korvanta"); }
    UniStr getBuildNumber() override { return UniStr("375"); }
    bool prepareStatisticsRequest(HttpAction&, UniStr&) override { return false; }

private:
    std::string folder_;
};

TEST(StatisticsSenderThreads, ScansWhileCallsWriteTheirDescriptions) {
    constexpr int kCalls = 4;
    constexpr int kRoundsPerCall = 3;
    ScratchFolder folder;
    CallsHost host(folder.path());
    ConnectionSettings connection;
    ManualClock clock;
    StatisticsSender sender(host, connection, nullptr, &clock);
    sender.setEnabled(true);
    ASSERT_TRUE(sender.start());

    std::atomic<bool> running{true};
    std::thread ticker([&] {
        bool on = true;
        while (running.load()) {
            clock.advance(StatisticsSender::SCAN_PERIOD_MS);
            on = !on;
            sender.setEnabled(on);
            test_wait::sleepMs(20);
        }
        sender.setEnabled(true);
    });
    std::vector<std::thread> calls;
    for (int line = 0; line < kCalls; ++line) {
        calls.emplace_back([&, line] {
            for (int round = 0; round < kRoundsPerCall; ++round) {
                const std::string stats =
                    folder / ("callstats_" + std::to_string(line * 10 + round) + ".csv");
                const UniStr info((stats + ".info").c_str());
                sender.writeCallInfo(info, line);
                test_files::writeFile(stats, "rows of line " + std::to_string(line) + "\n");
                sender.appendCallEnd(info, line, UniStr("leg"));
                ASSERT_EQ(rename(stats.c_str(), (stats + ".done").c_str()), 0);
                test_wait::sleepMs(5);
            }
        });
    }
    for (std::thread& t : calls) t.join();
    // Packed: every call's archive there, and no statistics or description
    // left (an archive still being written has its statistics beside it).
    auto packed = [&] {
        int archives = 0;
        for (const std::string& name : folder.names()) {
            if (name.find(".done") != std::string::npos && name.find(".7z") == std::string::npos)
                return false;
            if (name.find(".info") != std::string::npos) return false;
            archives += name.find(".7z") != std::string::npos;
        }
        return archives == kCalls * kRoundsPerCall;
    };
    EXPECT_TRUE(test_wait::waitFor(packed, 30000));
    running.store(false);
    ticker.join();
    for (int line = 0; line < kCalls; ++line) {
        for (int round = 0; round < kRoundsPerCall; ++round) {
            const std::string archive =
                folder / ("callstats_" + std::to_string(line * 10 + round) + ".csv.done.7z");
            int status = 0;
            const std::string text = loopback_test::runCommand(
                "xz --format=lzma -dc '" + archive + "' 2>/dev/null", &status);
            ASSERT_EQ(status, 0) << archive;
            EXPECT_EQ(text.rfind("rows of line " + std::to_string(line) + "\n=== Client:Camera", 0),
                      0u)
                << text;
            EXPECT_NE(text.find("=== Call:Call ID:call-" + std::to_string(line) + "\n"),
                      std::string::npos);
            EXPECT_NE(text.find("=== Call:Server Call Leg ID:leg\n=== Call:Call End Timestamp:"),
                      std::string::npos);
        }
    }
}

}  // namespace
