// The facade's call and endpoint events through the real channel: what the
// listeners receive, the call information the channel gives for a line
// without a call, and the quit a session-ending endpoint detail makes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "log/json/JSON_object.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using S = TaveshCoreJSONState;

// Starts the channel and waits for its start-up flow's first ask (a fresh
// core has no user settings); the deliveries so far.
size_t startPastTheFirstAsk(TaveshCoreJSON& channel, RecordingListener& listener) {
    EXPECT_TRUE(channel.start(0, nullptr));
    EXPECT_TRUE(listener.waitForCount(1));
    EXPECT_EQ(listener.deliveries().front().name, "applicationNotification");
    return listener.deliveries().size();
}

TEST(ChannelCallEvents, ALineWithoutACallStillGivesItsEvent) {
    AppTestFolders folders;
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    JSON_object info;
    EXPECT_FALSE(channel.getRemotePartyInfo(0, info));
    EXPECT_EQ(info.getCount(), 0);
    channel.getApplication()->onCallEvent(0, 6, 0);
    ASSERT_TRUE(listener->waitForCount(1));
    const RecordingListener::Delivery got = listener->deliveries().front();
    EXPECT_EQ(got.name, "callNotification");
    EXPECT_EQ(
        nlohmann::json::parse(got.text)["details"],
        nlohmann::json::parse(R"({"lineNum":0,"type":"STATE_CONNECTED","remotePartyInfo":{}})"));
    EXPECT_EQ(log.count("addLocalMediaChannelsInfoToJSON: CallHandler Not Available",
                        UniLogger::LEVEL_ERROR),
              1);
}

// A seized registration: the notification first, then the channel leaves
// as for the interface's own "quit" (with the channel's default envelope).
TEST(ChannelCallEvents, ASeizedRegistrationQuitsTheChannel) {
    AppTestFolders folders;
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    const size_t before = startPastTheFirstAsk(channel, *listener);
    channel.getApplication()->onEndpointEvent(1, 2, 1, nullptr, UniStr());
    EXPECT_EQ(channel.getState(), S::QUITTING);
    ASSERT_TRUE(listener->waitForCount(before + 3));
    ASSERT_TRUE(test_wait::waitFor([&] { return channel.isCoreUninitialized(); }, 5000));
    const std::vector<RecordingListener::Delivery> all = listener->deliveries();
    const std::vector<RecordingListener::Delivery> got(all.begin() + static_cast<long>(before),
                                                       all.end());
    EXPECT_EQ(got[0].name, "endpointNotification");
    EXPECT_EQ(nlohmann::json::parse(got[0].text)["details"],
              nlohmann::json::parse(
                  R"({"endpoint":"sip","type":"STATUS_UNREGISTERED","subtype":"TCS_SEIZED"})"));
    EXPECT_EQ(got[1].name, "applicationNotification");
    EXPECT_FALSE(got[2].isEvent);
    const nlohmann::json response = nlohmann::json::parse(got[2].text);
    EXPECT_EQ(response["command"], "quit");
    EXPECT_EQ(response["broadcast"], true);
    EXPECT_EQ(response["result"], nlohmann::json::parse(R"({"returnValue":true})"));
    channel.stop();
}

// Any other detail, and the emulated endpoint's forced log-out, leave the
// channel running.
TEST(ChannelCallEvents, OtherEndpointEventsLeaveTheChannelAlone) {
    AppTestFolders folders;
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    const size_t asked = startPastTheFirstAsk(channel, *listener);
    const S before = channel.getState();
    channel.getApplication()->onEndpointEvent(1, 1, 16, nullptr, UniStr());
    for (int detail : {0, 3, 4, 5, 6})
        channel.getApplication()->onEndpointEvent(1, detail, 1, nullptr, UniStr());
    ASSERT_TRUE(listener->waitForCount(asked + 5));
    EXPECT_EQ(channel.getState(), before);
    EXPECT_FALSE(channel.isCoreUninitialized());
    const std::vector<RecordingListener::Delivery> all = listener->deliveries();
    for (size_t i = asked; i < all.size(); ++i) EXPECT_EQ(all[i].name, "endpointNotification");
    channel.stop();
}

}  // namespace
