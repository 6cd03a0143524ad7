// The channel's table handlers with the real core: made when the start-up
// reaches INITIALIZED, before "initCompleted"; afterwards a contact saved
// is listed, searched and reported, an unknown address answers null, and
// the history answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "devices/files/FileMediaDevices.h"
#include "testsupport/WaitFor.h"

namespace {

using S = TaveshCoreJSONState;

// Notes whether the channel had its handlers when "initCompleted" arrived.
class InitWatcher : public RecordingListener {
public:
    explicit InitWatcher(TaveshCoreJSON& channel) : channel_(channel) {}
    void eventReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        if (std::string(text.c_str()).find("initCompleted") != std::string::npos)
            handlersAtInit.store(channel_.getTableHandlers() != nullptr ? 1 : 0);
        RecordingListener::eventReceived(name, text);
    }
    std::atomic<int> handlersAtInit{-1};

private:
    TaveshCoreJSON& channel_;
};

// The result of the last response to the command seqN.
std::string resultOf(const RecordingListener& listener, int seqN) {
    for (const auto& d : listener.deliveries()) {
        if (d.isEvent) continue;
        const nlohmann::json j = nlohmann::json::parse(d.text);
        if (j.value("seqN", -1) == seqN) return j["result"].dump();
    }
    return "";
}

// A standalone account with SIP on file and the file devices.
class ChannelTables : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices.open(folders.folder("resources"), &why)) << why;
        mkdir((folders.folder("config") + "Tavesh").c_str(), 0700);
        std::ofstream(folders.folder("config") + "Tavesh/Tavesh.ini")
            << "[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\n"
            << "enableAEC=0\nautostart=0\nmicDevice=" << FileMediaDevices::kMicrophone
            << "\nspeakerDevice=" << FileMediaDevices::kLoudspeaker
            << "\ncameraDevice=" << FileMediaDevices::kCamera << "\nringNotifications=[]\n";
    }
    AppTestFolders folders;
    FileMediaDevices devices;
};

TEST_F(ChannelTables, HandlersComeWithInitializedAndServeTheStores) {
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<InitWatcher> listener = UniRef<InitWatcher>::adopt(new InitWatcher(channel));
    channel.registerListener(listener.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    EXPECT_EQ(channel.getTableHandlers(), nullptr);
    channel.processCommand(std::string(R"({"seqN":2,"command":"setUserSettings","params":)"
                                       R"({"userSettings":{"language":"en"}}})"));
    ASSERT_TRUE(test_wait::waitFor([&] { return channel.getState() == S::INITIALIZED; }, 20000));
    ASSERT_TRUE(test_wait::waitFor([&] { return listener->handlersAtInit.load() != -1; }, 5000));
    EXPECT_EQ(listener->handlersAtInit.load(), 1);
    ASSERT_NE(channel.getTableHandlers(), nullptr);

    channel.processCommand(std::string(R"({"seqN":3,"command":"syncContacts","params":{}})"));
    ASSERT_TRUE(test_wait::waitFor([&] { return !resultOf(*listener, 3).empty(); }, 10000));
    channel.processCommand(
        std::string(R"({"seqN":4,"command":"saveContact","params":{"contact":)"
                    R"({"id":"bob1","name":"Bob","surname":"Baker","sip_id":"bob@127.0.0.1"}}})"));
    channel.processCommand(std::string(
        R"({"seqN":5,"command":"getContacts","params":{"search":{"text":"bob","fields":["name"]}}})"));
    channel.processCommand(std::string(R"({"seqN":6,"command":"getHistory","params":{}})"));
    channel.processCommand(std::string(
        R"({"seqN":7,"command":"getContactByUri","params":{"uri":"sip:nobody@127.0.0.1"}})"));
    ASSERT_TRUE(test_wait::waitFor([&] { return !resultOf(*listener, 7).empty(); }, 10000));
    EXPECT_EQ(resultOf(*listener, 3), R"({"returnValue":true})");
    EXPECT_EQ(resultOf(*listener, 4), R"({"id":"bob1","returnCode":0,"returnValue":true})");
    const nlohmann::json found = nlohmann::json::parse(resultOf(*listener, 5));
    ASSERT_EQ(found["contacts"].size(), 1u) << found.dump();
    EXPECT_EQ(found["contacts"][0]["id"], "bob1");
    EXPECT_EQ(found["contacts"][0]["surname"], "Baker");
    EXPECT_EQ(resultOf(*listener, 6).rfind(R"({"history":[)", 0), 0u);
    EXPECT_EQ(resultOf(*listener, 7), R"({"contact":null})");
    bool created = false;
    for (const auto& d : listener->deliveries())
        created = created || (d.isEvent && d.name == "contactNotification" &&
                              d.text.find(R"("type":"created","id":"bob1")") != std::string::npos);
    EXPECT_TRUE(created);
    channel.stop();
}

// A synchronisation whose answer comes from the recordings list's thread
// while the channel quits and goes: nothing is left to call a handler that
// has gone (ASan watches).
TEST_F(ChannelTables, LateAnswerWhileTheChannelQuits) {
    for (int round = 0; round < 3; ++round) {
        auto channel = std::make_unique<TaveshCoreJSON>(1, "Tavesh", nullptr);
        UniRef<RecordingListener> listener =
            UniRef<RecordingListener>::adopt(new RecordingListener);
        channel->registerListener(listener.get());
        ASSERT_TRUE(channel->start(0, nullptr));
        channel->processCommand(std::string(R"({"seqN":2,"command":"setUserSettings","params":)"
                                            R"({"userSettings":{"language":"en"}}})"));
        ASSERT_TRUE(
            test_wait::waitFor([&] { return channel->getState() == S::INITIALIZED; }, 20000));
        for (int i = 0; i < 4; ++i) {
            channel->processCommand(std::string(R"({"seqN":)") + std::to_string(10 + i) +
                                    R"(,"command":"syncRecordedCalls","params":{}})");
            channel->processCommand(std::string(R"({"seqN":)") + std::to_string(20 + i) +
                                    R"(,"command":"syncHistory","params":{}})");
        }
        if (round > 0) test_wait::sleepMs(round * 20);
        channel->quit();
        channel->stop();
        ASSERT_TRUE(test_wait::waitFor([&] { return channel->isCoreUninitialized(); }, 20000));
        channel.reset();
    }
}

}  // namespace
