// Many calls in a row through the channel against baresip on loopback, hung
// up from either side, the last with the far end killed, while a second
// thread keeps asking the channel for the line's call information and sending
// digits on it: every call ends, and once the last one has, no call handler
// is left alive and the line reports no call.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/StartedCore.h"
#include "calls/handler/CallHandler.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kCalls = 100;
constexpr int kWaitMs = 20000;

// How many "callNotification" events of that type the listener received.
int callEvents(const RecordingListener& listener, const std::string& type) {
    int count = 0;
    for (const RecordingListener::Delivery& d : listener.deliveries()) {
        if (!d.isEvent || d.name != "callNotification") continue;
        const nlohmann::json event = nlohmann::json::parse(d.text, nullptr, false);
        if (event.is_object() && event["details"].value("type", "") == type) ++count;
    }
    return count;
}

// How many responses of that command said "returnValue": true.
int trueAnswers(const RecordingListener& listener, const std::string& name) {
    int count = 0;
    for (const RecordingListener::Delivery& d : listener.deliveries()) {
        if (d.isEvent || d.name != name) continue;
        const nlohmann::json response = nlohmann::json::parse(d.text, nullptr, false);
        if (response.is_object() && response["result"].value("returnValue", false)) ++count;
    }
    return count;
}

// The last deliveries, for a failure's message.
std::string lastTexts(const RecordingListener& listener) {
    const std::vector<std::string> texts = listener.texts();
    std::string last;
    for (size_t i = texts.size() > 12 ? texts.size() - 12 : 0; i < texts.size(); ++i)
        last += texts[i] + "\n";
    return last;
}

std::string command(int seqN, const std::string& name, const nlohmann::json& params) {
    return nlohmann::json{{"appID", 1}, {"seqN", seqN}, {"command", name}, {"params", params}}
        .dump();
}

TEST(ChannelCallLifetimesThreads, HundredCallsEndFromBothSidesAndLeaveNoHandler) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    LoopbackCoreFiles files;
    ASSERT_TRUE(files.ok()) << files.error();
    BaresipPeer::Settings settings;
    settings.audioCodecs = "pcmu";
    settings.sipTrace = false;
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();

    const int handlersBefore = CallHandler::liveCount();
    {
        TaveshCoreJSON channel(1, "Tavesh", nullptr);
        UniRef<RecordingListener> listener =
            UniRef<RecordingListener>::adopt(new RecordingListener);
        channel.registerListener(listener.get());
        TaveshCore* core = channel.getCore();
        ASSERT_EQ(completeStartUp(*core), 0u);
        ASSERT_TRUE(startSipEndpoint(*core, kWaitMs));
        // The core was started directly: the channel admits call commands.
        channel.setState(TaveshCoreJSONState::INITIALIZED);

        std::atomic<bool> stop{false};
        std::atomic<int> seqN{1000};
        std::thread asker([&] {
            while (!stop) {
                channel.processCommand(command(seqN++, "getCallInfo", {{"lineNum", 0}}));
                channel.processCommand(
                    command(seqN++, "sendDTMF", {{"lineNum", 0}, {"dtmf", "5"}}));
                std::this_thread::sleep_for(std::chrono::milliseconds(7));
            }
        });
        // Stops the asking thread however the test leaves this block.
        struct Joiner {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~Joiner() {
                stop = true;
                if (thread.joinable()) thread.join();
            }
        } joiner{stop, asker};

        int seq = 1;
        for (int call = 0; call < kCalls; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            channel.processCommand(
                command(seq++, "makeCall", {{"dialString", bob.uri()}, {"channels", "AUDIO"}}));
            ASSERT_TRUE(test_wait::waitFor(
                [&] { return callEvents(*listener, "STATE_CONNECTED") == call + 1; }, kWaitMs))
                << bob.output() << lastTexts(*listener);
            // Every second call ends from the far side.
            if (call % 2 == 0) {
                channel.processCommand(command(seq++, "dropCall", {{"lineNum", 0}}));
            } else {
                ASSERT_TRUE(bob.hangup());
            }
            ASSERT_TRUE(test_wait::waitFor(
                [&] { return callEvents(*listener, "STATE_TERMINATED") == call + 1; }, kWaitMs))
                << bob.output();
        }

        // A last call whose far end is killed: our hang-up still ends it.
        channel.processCommand(
            command(seq++, "makeCall", {{"dialString", bob.uri()}, {"channels", "AUDIO"}}));
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return callEvents(*listener, "STATE_CONNECTED") == kCalls + 1; }, kWaitMs));
        bob.vanish();
        channel.processCommand(command(seq++, "dropCall", {{"lineNum", 0}}));
        EXPECT_TRUE(test_wait::waitFor(
            [&] { return callEvents(*listener, "STATE_TERMINATED") == kCalls + 1; }, 60000));

        stop = true;
        asker.join();
        EXPECT_TRUE(
            test_wait::waitFor([&] { return CallHandler::liveCount() == handlersBefore; }, kWaitMs))
            << CallHandler::liveCount() << " call handlers alive, " << handlersBefore << " before";
        EXPECT_FALSE(core->hasCalls());
        // The asking thread met the calls: digits went out on some of them.
        EXPECT_GT(trueAnswers(*listener, "sendDTMF"), 0);
        channel.stop();
    }
    EXPECT_EQ(CallHandler::liveCount(), handlersBefore);
}

}  // namespace
