// The start-up flow through the channel with the real core on the file
// devices: a fresh standalone account asks for the user settings, then for
// the missing SIP configuration or, with it on file, completes with
// "initCompleted" and the network notification; the single-sign-on
// thread's reports wait for the command that holds the channel mutex.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/AppTestFolders.h"
#include "calls/endpoint/EndpointHandler.h"
#include "devices/files/FileMediaDevices.h"
#include "services/config/TaveshCfg.h"
#include "services/host/LogInRequest.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using S = TaveshCoreJSONState;

// The events' names and details (responses as "=name" and the result).
std::vector<std::string> summary(const RecordingListener& listener) {
    std::vector<std::string> out;
    for (const auto& d : listener.deliveries()) {
        const nlohmann::json j = nlohmann::json::parse(d.text);
        out.push_back(d.isEvent ? d.name + " " + j["details"].dump()
                                : "=" + d.name + " " + j["result"].dump());
    }
    return out;
}

// Counts "initCompleted" and whether the core's SIP endpoint existed then.
class EndpointAtInitCompleted : public TaveshCoreJSONListener {
public:
    explicit EndpointAtInitCompleted(TaveshCoreJSON& channel) : channel_(channel) {}
    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract& /*name*/, const UniStrAbstract& text) override {
        if (std::string(text.c_str()).find("\"initCompleted\"") == std::string::npos) return;
        seen.fetch_add(1);
        const UniRef<EndpointHandler> sip = channel_.getCore()->getEndpointHandler();
        if (sip && sip->getEndpoint() != nullptr) endpointRan.fetch_add(1);
    }
    void responseReceived(const UniStrAbstract&, const UniStrAbstract&) override {}

    std::atomic<int> seen{0};
    std::atomic<int> endpointRan{0};

private:
    TaveshCoreJSON& channel_;
};

class ChannelStartupFlow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices_.open(folders_.folder("resources"), &why)) << why;
        mkdir((folders_.folder("config") + "Tavesh").c_str(), 0700);
    }
    // The account's SIP port is one of its own: on the default port (5060)
    // a peer of a suite running beside this one made the endpoint fail to
    // start, and "initCompleted" came without it.
    void writeSipConfig(int sipPort = loopback_test::freeLoopbackPort(SOCK_DGRAM)) {
        std::ofstream(folders_.folder("config") + "Tavesh/Tavesh.ini")
            << "[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\n"
            << "curIPlocal=127.0.0.1\ncurSIP_localport=" << sipPort << "\n"
            << "enableAEC=0\nautostart=0\nmicDevice=" << FileMediaDevices::kMicrophone
            << "\nspeakerDevice=" << FileMediaDevices::kLoudspeaker
            << "\ncameraDevice=" << FileMediaDevices::kCamera << "\nringNotifications=[]\n";
    }
    std::string settingsCommand() const {
        return R"({"seqN":5,"command":"setUserSettings","params":{"userSettings":)"
               R"({"enablePresence":true,"language":"de","inCallHideCoreUI":"yes"}}})";
    }

    AppTestFolders folders_;
    FileMediaDevices devices_;
};

TEST_F(ChannelStartupFlow, AFreshStandaloneCoreWithSipOnFileCompletes) {
    writeSipConfig();
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    // Whether the SIP endpoint ran when "initCompleted" reached the listener.
    UniRef<EndpointAtInitCompleted> atInit =
        UniRef<EndpointAtInitCompleted>::adopt(new EndpointAtInitCompleted(channel));
    channel.registerListener(atInit.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    EXPECT_EQ(channel.getState(), S::WAITING_USERSETTINGS);
    channel.processCommand(settingsCommand());
    ASSERT_TRUE(test_wait::waitFor([&] { return channel.getState() == S::INITIALIZED; }, 20000));
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            const std::vector<std::string> all = summary(*listener);
            return !all.empty() && all.back().rfind("networkNotification", 0) == 0;
        },
        10000));
    EXPECT_EQ(atInit->seen.load(), 1);
    EXPECT_EQ(atInit->endpointRan.load(), 1);
    EXPECT_TRUE(log.has("Initializing endpoints."));
    std::vector<std::string> got = summary(*listener);
    // The facade's reports of the media (levels, mute, settings available)
    // and device warnings come between; the order of the flow's own events
    // is fixed, and the command's answer follows the events of the flow it
    // ran.
    std::vector<std::string> flow;
    for (const std::string& s : got) {
        if (s.rfind("applicationNotification", 0) == 0 || s.rfind("networkNotification", 0) == 0 ||
            s.rfind("authenticationNotification", 0) == 0 || s.rfind("=", 0) == 0)
            flow.push_back(s);
    }
    EXPECT_NE(std::find(got.begin(), got.end(),
                        R"(coreSettingsNotification {"notification":"available"})"),
              got.end());
    // "initCompleted" and the network notification wait for the endpoints'
    // start, which comes after the command's answer.
    EXPECT_EQ(flow, (std::vector<std::string>{
                        R"(applicationNotification {"notification":"requestUserSettings"})",
                        R"(=setUserSettings {"returnValue":true})",
                        R"(applicationNotification {"notification":"initCompleted"})",
                        R"(networkNotification {"networks":[]})"}))
        << ::testing::PrintToString(got);
    // The settings of the right types were taken, the mistyped one kept.
    const UserSettingsParams settings = channel.getCore()->getCfg()->getUserSettings();
    EXPECT_TRUE(settings.enablePresence);
    EXPECT_STREQ(settings.language.c_str(), "de");
    EXPECT_FALSE(settings.inCallHideCoreUI);
    EXPECT_TRUE(log.has("Core initialized"));
    EXPECT_TRUE(log.has("Changing state from WAITING_USERSETTINGS to INITIALIZED."));

    // A second run in INITIALIZED posts nothing; a second setUserSettings
    // keeps the first settings and answers true.
    const size_t before = listener->count();
    channel.runStartupFlow(nullptr);
    channel.processCommand(std::string(
        R"({"seqN":6,"command":"setUserSettings","params":{"userSettings":{"language":"fr"}}})"));
    ASSERT_TRUE(listener->waitForCount(before + 1));
    test_wait::sleepMs(100);
    EXPECT_EQ(summary(*listener).back(), R"(=setUserSettings {"returnValue":true})");
    EXPECT_EQ(listener->count(), before + 1);
    EXPECT_STREQ(channel.getCore()->getCfg()->getUserSettings().language.c_str(), "de");
    channel.stop();
}

// What the flake was: the account's SIP port held by another program. The
// endpoint is not made (the error line), the flow still completes, and the
// interface's "initCompleted" finds no endpoint.
TEST_F(ChannelStartupFlow, ASipPortHeldElsewhereLeavesTheCoreWithoutEndpoint) {
    const int port = loopback_test::freeLoopbackPort(SOCK_DGRAM);
    ASSERT_GT(port, 0);
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    writeSipConfig(port);
    LogCapture log("EndpointHandlerSIP", UniLogger::LEVEL_DEBUG);
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<EndpointAtInitCompleted> atInit =
        UniRef<EndpointAtInitCompleted>::adopt(new EndpointAtInitCompleted(channel));
    channel.registerListener(atInit.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    channel.processCommand(settingsCommand());
    EXPECT_TRUE(test_wait::waitFor([&] { return atInit->seen.load() == 1; }, 20000));
    EXPECT_EQ(atInit->endpointRan.load(), 0);
    EXPECT_TRUE(test_wait::waitFor([&] { return log.has("Endpoint initialization failed"); }, 5000))
        << ::testing::PrintToString(log.lines());
    channel.stop();
    close(holder);
}

TEST_F(ChannelStartupFlow, WithoutSipTheFlowAsksForTheConfiguration) {
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    channel.processCommand(settingsCommand());
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return channel.getState() == S::MISSING_MANDATORY_CONFIGURATION; }, 20000));
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            for (const std::string& s : summary(*listener)) {
                if (s ==
                    R"(coreSettingsNotification {"notification":"missing_mandatory_configuration"})")
                    return true;
            }
            return false;
        },
        5000))
        << ::testing::PrintToString(summary(*listener));
    for (const std::string& s : summary(*listener))
        EXPECT_EQ(s.find("initCompleted"), std::string::npos) << s;
    channel.stop();
}

// A run before the user settings came (here a resume of the single-sign-on
// thread) finds the request made already: it waits on, instead of counting
// the masked bit as clean and completing without the settings.
TEST_F(ChannelStartupFlow, ARunBeforeTheUserSettingsDoesNotComplete) {
    writeSipConfig();
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    LogInRequest request;
    channel.resumeStartupFlow(request);
    channel.runStartupFlow(nullptr);
    EXPECT_EQ(channel.getState(), S::WAITING_USERSETTINGS);
    test_wait::sleepMs(100);
    for (const std::string& s : summary(*listener))
        EXPECT_EQ(s.find("initCompleted"), std::string::npos) << s;
    channel.stop();
}

// The single-sign-on thread resumes the flow while a worker runs it for
// setUserSettings: the two runs never overlap (the resume takes the channel
// mutex), the start completes once and "initCompleted" is posted once.
TEST_F(ChannelStartupFlow, ResumeFromTheSingleSignOnThreadsBesideAWorker) {
    writeSipConfig();
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    std::thread sso([&] {
        for (int i = 0; i < 20 && channel.getState() != S::INITIALIZED; ++i) {
            LogInRequest request;
            request.attemptedLogInType = LogInType::SSO;
            channel.resumeStartupFlow(request);
            test_wait::sleepMs(5);
        }
    });
    channel.processCommand(settingsCommand());
    sso.join();
    ASSERT_TRUE(test_wait::waitFor([&] { return channel.getState() == S::INITIALIZED; }, 20000));
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            for (const std::string& s : summary(*listener)) {
                if (s.rfind("=setUserSettings", 0) == 0) return true;
            }
            return false;
        },
        10000));
    // "initCompleted" follows the endpoint's start on the core's event
    // thread: waited for, then counted once more after a while.
    const auto completions = [&] {
        int count = 0;
        for (const std::string& s : summary(*listener))
            count += s == R"(applicationNotification {"notification":"initCompleted"})";
        return count;
    };
    EXPECT_TRUE(test_wait::waitFor([&] { return completions() >= 1; }, 20000));
    test_wait::sleepMs(200);
    EXPECT_EQ(completions(), 1);
    channel.stop();
}

// The single-sign-on thread's reports take the channel mutex: while a
// command holds it, requestTCSCredentials waits, and it changes the state
// and posts once the command has returned.
TEST(ChannelStartupFlowThreads, SingleSignOnReportsWaitForTheRunningCommand) {
    static constexpr CommandRow kRows[] = {{"hold", CommandRowKind::PLAIN}};
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr, kRows);
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    channel.commandTable().bind("hold", [&](CommandContext&) {
        entered = true;
        test_wait::waitFor([&] { return release.load(); }, 10000);
        return true;
    });
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    channel.setState(S::INITIALIZED);
    channel.processCommand(std::string_view(R"({"command":"hold","params":{}})"));
    ASSERT_TRUE(test_wait::waitFor([&] { return entered.load(); }, 5000));
    std::atomic<bool> reported{false};
    std::thread sso([&] {
        channel.requestTCSCredentials(UniStr("a@b.example"), UniStr("couldNotDoSSOLogIn"),
                                      UniStr("SSO_DID_NOT_COMPLETE_IN_TIME"));
        reported = true;
    });
    test_wait::sleepMs(200);
    EXPECT_FALSE(reported.load());
    EXPECT_EQ(channel.getState(), S::INITIALIZED);
    release = true;
    sso.join();
    EXPECT_EQ(channel.getState(), S::WAITING_TCS_CREDENTIALS);
    ASSERT_TRUE(listener->waitForCount(1));
    EXPECT_EQ(summary(*listener)[0],
              R"(authenticationNotification {"errorReasonCode":"SSO_DID_NOT_COMPLETE_IN_TIME",)"
              R"("notification":"couldNotDoSSOLogIn"})");
}

}  // namespace
