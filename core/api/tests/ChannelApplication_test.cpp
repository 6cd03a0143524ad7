// The channel with its application facade and core: made in the
// constructor's order, started and stopped through the facade, "quit" shutting
// the core down, and torn down workers first, then the facade, then the pump.
// The process's XDG folders point at scratch folders (AppTestFolders).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using S = TaveshCoreJSONState;

// The index of the first line that starts with prefix, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

TEST(ChannelApplication, TheConstructorMakesTheFacadeBetweenPumpAndWorkers) {
    AppTestFolders folders;
    LogCapture log({"TaveshCoreJSON", TaveshCore::kLoggerName});
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    TaveshApplicationJSON* application = channel.getApplication();
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->getChannel(), static_cast<ApplicationChannel*>(&channel));
    EXPECT_STREQ(application->getName().c_str(), "Tavesh");
    ASSERT_NE(channel.getCore(), nullptr);
    EXPECT_EQ(channel.getCore(), application->getCore());
    EXPECT_STREQ(channel.getCore()->getApplicationName().c_str(), "Tavesh");
    EXPECT_FALSE(channel.isStarted());
    EXPECT_FALSE(channel.isCoreUninitialized());
    EXPECT_EQ(channel.getState(), S::UNINITIALIZED);
    const std::vector<std::string> lines = log.lines();
    const int pump = indexOf(lines, "Queue started for (JSONEventPump)");
    const int core = indexOf(lines, "Creating TaveshCore for \"Tavesh\" application");
    const int worker = indexOf(lines, "Queue started for (JSONWorker[0])");
    ASSERT_GE(pump, 0);
    EXPECT_GT(core, pump);
    EXPECT_GT(worker, core);
}

// start is the facade's: the marker appears; stop under the channel mutex
// stops the facade, which uninitialises the core and takes the marker away;
// later commands are swallowed.
TEST(ChannelApplication, StartAndStopAreTheFacades) {
    AppTestFolders folders;
    LogCapture log({"TaveshCoreJSON", TaveshApplication::kLoggerName, TaveshCore::kLoggerName});
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    char program[] = "/path/corehost";
    char* argv[] = {program, nullptr};
    ASSERT_TRUE(channel.start(1, argv));
    EXPECT_TRUE(channel.isStarted());
    // The start-up flow ran once: a fresh core asks for the user settings.
    EXPECT_EQ(channel.getState(), S::WAITING_USERSETTINGS);
    ASSERT_TRUE(listener->waitForCount(1));
    EXPECT_EQ(nlohmann::json::parse(listener->texts()[0])["details"]["notification"],
              "requestUserSettings");
    const std::string fifo = channel.getApplication()->getFifoPath().c_str();
    EXPECT_EQ(fifo.rfind(folders.folder("runtime"), 0), 0u) << fifo;
    EXPECT_TRUE(pathExists(fifo));
    EXPECT_TRUE(log.has("This is the first instance."));

    channel.stop();
    EXPECT_TRUE(channel.isCoreUninitialized());
    EXPECT_FALSE(pathExists(fifo));
    const std::vector<std::string> lines = log.lines();
    const int channelStop = indexOf(lines, "TaveshCoreJSON:stop (direct call)");
    const int facadeStop = indexOf(lines, "TaveshApplication::stop()");
    const int coreDown = indexOf(lines, "TaveshCore uninitialized.");
    const int stopped = indexOf(lines, "Application stopped.");
    ASSERT_GE(channelStop, 0);
    EXPECT_GT(facadeStop, channelStop);
    EXPECT_GT(coreDown, facadeStop);
    EXPECT_GT(stopped, coreDown);
    // A second stop does not stop the facade again.
    channel.stop();
    EXPECT_EQ(log.count("TaveshApplication::stop()"), 1);
    // Swallowed: admitted in WAITING_USERSETTINGS, but the table runs
    // nothing now.
    channel.processCommand(std::string_view(R"({"seqN":1,"command":"getAppInfo","params":{}})"));
    channel.processCommand(std::string_view(R"({"seqN":2,"command":"makeCall","params":{}})"));
    ASSERT_TRUE(listener->waitForCount(2));
    test_wait::sleepMs(100);
    const std::vector<std::string> texts = listener->texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(texts[1])["result"]["error"], "WAITING_USERSETTINGS");
}

// Without a facade the channel cannot start: it moves to QUIT_ASAP.
TEST(ChannelApplication, AChannelWithoutFacadeDoesNotStart) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    EXPECT_EQ(channel.getApplication(), nullptr);
    EXPECT_FALSE(channel.start(0, nullptr));
    EXPECT_TRUE(channel.isStarted());
    EXPECT_EQ(channel.getState(), S::QUIT_ASAP);
    EXPECT_TRUE(log.has("Changing state from UNINITIALIZED to QUIT_ASAP."));
    EXPECT_FALSE(channel.isCoreUninitialized());
    channel.stop();
    EXPECT_FALSE(channel.isCoreUninitialized());
}

// "quit" is the channel's own: the quitting notification, then the core's
// shut-down on the worker, then "returnValue": true; once the core is down
// isCoreUninitialized answers true. Parameters of any kind are taken.
TEST(ChannelApplication, QuitShutsTheCoreDown) {
    for (const char* params : {"{}", R"({"isSigningOut":false})", R"({"isSigningOut":"no"})"}) {
        SCOPED_TRACE(params);
        AppTestFolders folders;
        LogCapture log({"TaveshCoreJSON", TaveshCore::kLoggerName});
        TaveshCoreJSON channel(1, "Tavesh", nullptr);
        UniRef<RecordingListener> listener =
            UniRef<RecordingListener>::adopt(new RecordingListener);
        channel.registerListener(listener.get());
        ASSERT_TRUE(channel.start(0, nullptr));
        // The start-up flow's request for the user settings comes first.
        ASSERT_TRUE(listener->waitForCount(1));
        channel.processCommand(std::string(R"({"seqN":9,"command":"QUIT","params":)") + params +
                               R"(,"appData":{"k":1}})");
        EXPECT_EQ(channel.getState(), S::QUITTING);
        ASSERT_TRUE(listener->waitForCount(3));
        ASSERT_TRUE(test_wait::waitFor([&] { return channel.isCoreUninitialized(); }, 5000));
        std::vector<RecordingListener::Delivery> got = listener->deliveries();
        ASSERT_EQ(got.size(), 3u);
        got.erase(got.begin());
        EXPECT_TRUE(got[0].isEvent);
        EXPECT_EQ(nlohmann::json::parse(got[0].text)["details"],
                  nlohmann::json::parse(R"({"notification":"quitting"})"));
        EXPECT_EQ(got[0].name, "applicationNotification");
        EXPECT_FALSE(got[1].isEvent);
        EXPECT_EQ(got[1].text, R"({"appID":-1,"seqN":9,"broadcast":true,"command":"QUIT","result":)"
                               R"({"returnValue":true},"appData":{"k":1}})");
        EXPECT_EQ(log.count("Uninitializing TaveshCore"), 1);
        EXPECT_EQ(log.count("Unknown command"), 0);
        channel.stop();
        EXPECT_EQ(log.count("Uninitializing TaveshCore"), 1);
    }
}

// Without a core "quit" still answers, and shuts nothing down.
TEST(ChannelApplication, QuitWithoutACoreAnswersToo) {
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    channel.processCommand(std::string_view(R"({"seqN":1,"command":"quit","params":{}})"));
    ASSERT_TRUE(listener->waitForCount(2));
    const std::vector<std::string> texts = listener->texts();
    EXPECT_EQ(
        texts[0],
        R"({"seqN":1,"event":"applicationNotification","details":{"notification":"quitting"}})");
    EXPECT_EQ(
        texts[1],
        R"({"appID":-1,"seqN":1,"broadcast":true,"command":"quit","result":{"returnValue":true}})");
    EXPECT_FALSE(channel.isCoreUninitialized());
}

// Destruction: the workers stop first, then the facade (and its core) goes,
// then the pump; the core's last reports still find the pump.
TEST(ChannelApplication, TheDestructorStopsWorkersThenFacadeThenPump) {
    AppTestFolders folders;
    LogCapture log({"TaveshCoreJSON", TaveshApplication::kLoggerName, TaveshCore::kLoggerName});
    {
        TaveshCoreJSON channel(2, "Tavesh", nullptr);
        ASSERT_TRUE(channel.start(0, nullptr));
        channel.stop();
    }
    const std::vector<std::string> lines = log.lines();
    const int worker0 = indexOf(lines, "Queue stopped for (JSONWorker[0])");
    const int worker1 = indexOf(lines, "Queue stopped for (JSONWorker[1])");
    const int facade = indexOf(lines, "Destroying.");
    const int core = indexOf(lines, "TaveshCore destroyed.");
    const int terminated = indexOf(lines, "Application terminated.");
    const int pump = indexOf(lines, "Queue stopped for (JSONEventPump)");
    ASSERT_GE(worker0, 0);
    EXPECT_GT(worker1, worker0);
    EXPECT_GT(facade, worker1);
    EXPECT_GT(core, facade);
    EXPECT_GT(terminated, core);
    EXPECT_GT(pump, terminated);
}

}  // namespace

namespace {

// The driver-settings thread: started on request when the channel has a
// core, ends once its body has asked the media manager (none before the
// core is initialised), and starts again on the next request; a channel
// without a core has no thread to start.
TEST(ChannelApplication, TheDriverSettingsThreadRunsOnRequestAndEnds) {
    TaveshCoreJSON bare(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    EXPECT_FALSE(bare.openVideoCaptureDriverSettings());
    EXPECT_FALSE(bare.isDriverSettingsThreadRunning());

    AppTestFolders folders;
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    ASSERT_NE(channel.getCore(), nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(channel.openVideoCaptureDriverSettings());
        EXPECT_TRUE(test_wait::waitFor([&] { return !channel.isDriverSettingsThreadRunning(); }));
    }
    // The destructor meets a thread that may still run.
    EXPECT_TRUE(channel.openVideoCaptureDriverSettings());
}

// Each worker owns a core proxy: a name the table does not know reaches the
// core's method, the call rows reach the core through the table, and a name
// known to neither is "UnknownCommand".
TEST(ChannelApplication, WorkersOfferUnknownNamesToTheCoreProxy) {
    AppTestFolders folders;
    TaveshCoreJSON channel(2, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    channel.setState(S::INITIALIZED);
    const char* commands[] = {
        R"({"seqN":1,"command":"GETNUMLINES","params":{}})",
        R"({"seqN":2,"command":"getWhiteLabelProductName","params":{}})",
        R"({"seqN":3,"command":"getCallInfo","params":{"lineNum":-1}})",
        R"({"seqN":4,"command":"getNumberOfLines","params":{}})",
    };
    const char* results[] = {
        R"({"returnValue":0})",
        R"({"returnValue":"Tavesh"})",
        R"({"lineNum":-1,"failureReason":"LINE_NOT_PRESENT"})",
        R"({"error":"UnknownCommand"})",
    };
    for (size_t i = 0; i < std::size(commands); ++i) {
        channel.processCommand(std::string_view(commands[i]));
        ASSERT_TRUE(listener->waitForCount(i + 1)) << commands[i];
        EXPECT_EQ(nlohmann::json::parse(listener->texts()[i])["result"],
                  nlohmann::json::parse(results[i]))
            << commands[i];
    }
    channel.stop();
}

}  // namespace
