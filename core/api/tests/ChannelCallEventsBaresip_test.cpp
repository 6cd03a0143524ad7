// A real call through the channel's core: our standalone core on file
// devices calls baresip on loopback, which answers; the listeners receive
// "callNotification" STATE_CONNECTED with the far end and the media
// directions the channel read from the line's call handler.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/StartedCore.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/EndpointHandler.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kWaitMs = 15000;

// The details of the first event of that name and type, or null.
nlohmann::ordered_json findEvent(const RecordingListener& listener, const std::string& name,
                                 const std::string& type) {
    for (const RecordingListener::Delivery& d : listener.deliveries()) {
        if (!d.isEvent || d.name != name) continue;
        const nlohmann::ordered_json event = nlohmann::ordered_json::parse(d.text);
        if (event["details"].value("type", "") == type) return event["details"];
    }
    return nullptr;
}

TEST(ChannelCallEventsBaresip, ConnectedCallCarriesFarEndAndMedia) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    LoopbackCoreFiles files;
    ASSERT_TRUE(files.ok()) << files.error();

    BaresipPeer::Settings settings;
    settings.audioCodecs = "pcmu";
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();

    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    TaveshCore* core = channel.getCore();
    ASSERT_EQ(completeStartUp(*core), 0u);
    ASSERT_TRUE(startSipEndpoint(*core, kWaitMs));

    const UniRef<EndpointHandler> sip = core->getEndpointHandler();
    ASSERT_EQ(sip->makeCall(0, UniStr(bob.uri().c_str()), UniStr(), UniStr(), UniStr()),
              EndpointDialString::RESULT_READY);
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return !findEvent(*listener, "callNotification", "STATE_CONNECTED").is_null(); },
        kWaitMs))
        << bob.output();
    const nlohmann::ordered_json details =
        findEvent(*listener, "callNotification", "STATE_CONNECTED");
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
    channel.stop();
}

}  // namespace
