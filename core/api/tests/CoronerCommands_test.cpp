// startCoroner and stopCoroner through the channel: where the report file
// may go, the codes, the events, a stop while a tool runs and the channel
// destroyed right after. The process's XDG folders point at scratch folders.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChannelTestSupport.h"
#include "api/commands/CoronerCommands.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/report/Coroner.h"
#include "app/tests/support/AppTestFolders.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

TEST(CoronerCommands, ReportFileIsABareNameInTheReportFolder) {
    struct Case {
        const char* requested;
        const char* expected;  // nullptr: refused
    };
    const std::vector<Case> cases = {
        {"mine.coroner", "/r/mine.coroner"},
        {"../escape", nullptr},
        {"/tmp/abs", nullptr},
        {"a/b", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"..hidden", "/r/..hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        const std::string got = CoronerCommands::reportPathFor(c.requested, "/r/");
        EXPECT_EQ(got, c.expected != nullptr ? c.expected : "");
    }
    EXPECT_EQ(CoronerCommands::reportPathFor(std::string(256, 'x'), "/r/"), "");
    const std::string made = CoronerCommands::reportPathFor("", "/r");
    // Date and time as 17 digits, then ".coroner".
    ASSERT_EQ(made.size(), 3 + 17 + 8);
    EXPECT_EQ(made.substr(20), ".coroner");
    EXPECT_EQ(made.find_first_not_of("0123456789", 3), 20u);
    EXPECT_EQ(CoronerCommands::reportPathFor("x", ""), "");
}

struct CoronerChannel {
    AppTestFolders folders;
    TaveshCoreJSON channel{1, "Tavesh", nullptr};
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    ScratchFolder tools;

    CoronerChannel() {
        channel.registerListener(listener.get());
        EXPECT_TRUE(channel.start(0, nullptr));
        EXPECT_TRUE(listener->waitForCount(1));
    }
    ~CoronerChannel() { channel.stop(); }

    std::vector<nlohmann::json> coronerEvents() const {
        std::vector<nlohmann::json> events;
        for (const auto& d : listener->deliveries())
            if (d.isEvent && d.name == "coronerEvent")
                events.push_back(nlohmann::json::parse(d.text)["details"]);
        return events;
    }
    std::vector<nlohmann::json> responses() const {
        std::vector<nlohmann::json> all;
        for (const auto& d : listener->deliveries())
            if (!d.isEvent) all.push_back(nlohmann::json::parse(d.text)["result"]);
        return all;
    }
    bool waitForStopped(size_t runs) const {
        return test_wait::waitFor(
            [&] {
                size_t stopped = 0;
                for (const auto& e : coronerEvents()) stopped += e.value("info", "") == "stopped";
                return stopped >= runs;
            },
            20000);
    }
};

TEST(CoronerCommands, CodesEventsAndThePrivateReport) {
    CoronerChannel c;
    const std::string reportFolder = c.channel.getCore()->getPath(CorePaths::PATH_REPORT).c_str();
    for (const char* params :
         {R"({"reportFile":"../x","upload":false})", R"({"reportFile":"/tmp/x","upload":false})"}) {
        c.channel.processCommand(std::string(R"({"command":"startCoroner","params":)") + params +
                                 "}");
    }
    // The real inventory tools, found in the system folders.
    c.channel.processCommand(
        R"({"command":"startCoroner","params":{"reportFile":"mine.coroner","upload":false,"issueContext":{"why":"test"}}})");
    ASSERT_TRUE(c.waitForStopped(1));
    ASSERT_TRUE(test_wait::waitFor([&] { return c.responses().size() >= 3; }, 5000));
    const auto responses = c.responses();
    EXPECT_EQ(responses[0], nlohmann::json::parse(R"({"resCode":-3,"returnValue":false})"));
    EXPECT_EQ(responses[1], nlohmann::json::parse(R"({"resCode":-3,"returnValue":false})"));
    EXPECT_EQ(responses[2], nlohmann::json::parse(R"({"resCode":1,"returnValue":true})"));
    const std::string report = reportFolder + "mine.coroner";
    EXPECT_EQ(c.coronerEvents(),
              (std::vector<nlohmann::json>{
                  {{"info", "started"}}, {{"report", report}}, {{"info", "stopped"}}}));
    struct stat info {};
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The tools ran: their output lies in the report folder.
    struct stat tool {};
    EXPECT_EQ(::stat((reportFolder + "sysctl.txt").c_str(), &tool), 0);
    EXPECT_EQ(::stat((reportFolder + "lscpu.txt").c_str(), &tool), 0);
    EXPECT_GT(tool.st_size, 0);
    EXPECT_FALSE(c.channel.coronerCommands()->hasForwarder());
}

TEST(CoronerCommands, BusyStopAndTheChannelGoingMidRun) {
    auto c = std::make_unique<CoronerChannel>();
    const std::string slow = c->tools / "sysctl";
    {
        std::FILE* script = std::fopen(slow.c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fputs("#!/bin/sh\ntrap 'kill $!; exit 0' TERM\nsleep 60 &\nwait\n", script);
        std::fclose(script);
        ::chmod(slow.c_str(), 0755);
    }
    const std::string toolFolder = c->tools.path() + "/";
    c->channel.coronerCommands()->setSetupHook([toolFolder](CoronerSetup& setup) {
        setup.toolFolders = {toolFolder};
        setup.tools = {{"sysctl", {"-a"}}};
    });
    c->channel.processCommand(R"({"command":"startCoroner","params":{"upload":false}})");
    ASSERT_TRUE(test_wait::waitFor([&] { return !c->coronerEvents().empty(); }, 10000));
    c->channel.processCommand(R"({"command":"startCoroner","params":{"upload":false}})");
    c->channel.processCommand(R"({"command":"stopCoroner","params":{}})");
    ASSERT_TRUE(c->waitForStopped(1)) << ::testing::PrintToString(c->listener->texts());
    ASSERT_TRUE(test_wait::waitFor([&] { return c->responses().size() >= 3; }, 5000));
    EXPECT_EQ(c->responses()[1], nlohmann::json::parse(R"({"resCode":-4,"returnValue":false})"));
    EXPECT_EQ(c->responses()[2], nlohmann::json::parse(R"({"returnValue":true})"));
    EXPECT_EQ(c->coronerEvents(),
              (std::vector<nlohmann::json>{{{"info", "started"}}, {{"info", "stopped"}}}));

    // Another slow run, and the channel destroyed while it runs: the run is
    // stopped and waited for before the channel's parts go.
    c->channel.processCommand(R"({"command":"startCoroner","params":{"upload":false}})");
    ASSERT_TRUE(test_wait::waitFor([&] { return c->coronerEvents().size() >= 3; }, 10000));
    c.reset();
    ASSERT_NE(Coroner::findInstance(), nullptr);
    EXPECT_FALSE(Coroner::findInstance()->isInvestigating());
}

}  // namespace
