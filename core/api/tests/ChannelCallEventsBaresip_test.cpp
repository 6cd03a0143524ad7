// A real call through the channel's core: our standalone core on file
// devices calls baresip on loopback, which answers; the listeners receive
// "callNotification" STATE_CONNECTED with the far end and the media
// directions the channel read from the line's call handler.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/tests/support/BaresipChannelCall.h"

namespace {

TEST(ChannelCallEventsBaresip, ConnectedCallCarriesFarEndAndMedia) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    BaresipChannelCall call;
    ASSERT_NO_FATAL_FAILURE(call.start());
    ASSERT_NO_FATAL_FAILURE(call.call());
    const nlohmann::ordered_json details =
        BaresipChannelCall::findEvent(call.listener(), "callNotification", "STATE_CONNECTED");
    std::vector<std::string> members;
    for (const auto& item : details.items()) members.push_back(item.key());
    EXPECT_EQ(members,
              (std::vector<std::string>{"lineNum", "type", "remotePartyInfo", "mediaChannels"}));
    EXPECT_EQ(details["lineNum"], 0);
    const nlohmann::ordered_json& remote = details["remotePartyInfo"];
    EXPECT_NE(remote.value("id", "").find("bob"), std::string::npos) << remote.dump();
    EXPECT_EQ(remote.value("IPAddress", ""), "127.0.0.1") << remote.dump();
    const nlohmann::ordered_json& media = details["mediaChannels"];
    EXPECT_EQ(media.value("Audio", ""), "RX,TX") << media.dump();
    // baresip runs without video modules: it turns our video down.
    EXPECT_EQ(media.value("Video", ""), "DISABLED") << media.dump();
    for (const char* medium : {"H239", "H224"}) EXPECT_TRUE(media.contains(medium)) << media.dump();
    call.channel().stop();
}

}  // namespace
