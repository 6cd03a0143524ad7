// The core settings commands on a started standalone core (file devices):
// the channel's host reaches the configuration store, the media manager and
// the lines of the real core.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "log/json/JSON_object.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "settings/UserSettingsParams.h"

namespace {

class CoreSettingsCore : public ::testing::Test {
protected:
    void SetUp() override {
        devices_ = std::make_unique<CoreFileDevices>(folders_.folder("resources"));
        ASSERT_TRUE(devices_->ok()) << devices_->error();
        mkdir((folders_.folder("config") + "Tavesh").c_str(), 0700);
        CoreFileDevices::writeUserConfig(folders_.folder("config") + "Tavesh/",
                                         CoreFileDevices::kMicrophone,
                                         CoreFileDevices::kLoudspeaker, CoreFileDevices::kCamera);
    }
    void TearDown() override { devices_.reset(); }

    AppTestFolders folders_;
    std::unique_ptr<CoreFileDevices> devices_;
};

// The text of the response to the command with that seqN.
std::string responseOf(const RecordingListener& listener, int seqN) {
    const std::string marker = "\"seqN\":" + std::to_string(seqN) + ",";
    for (const std::string& text : listener.texts()) {
        if (text.find(marker) != std::string::npos && text.find("\"result\"") != std::string::npos)
            return text;
    }
    return "";
}

}  // namespace

TEST_F(CoreSettingsCore, BothCommandsReachTheStartedCore) {
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    TaveshCore& core = *channel.getCore();
    core.initialize();
    core.getCfg()->setUserSettings(UserSettingsParams());
    const uint64_t result = core.initialize();
    ASSERT_EQ(result, 0u) << CoreResult::describe(result).c_str();
    channel.setState(TaveshCoreJSONState::INITIALIZED);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());

    channel.processCommand(
        std::string_view(R"({"command":"getCoreSettings","seqN":1,"params":{}})"));
    ASSERT_TRUE(test_wait::waitFor([&] { return !responseOf(*listener, 1).empty(); }, 10000));
    JSON_object answer;
    ASSERT_TRUE(answer.fromString(UniStr(responseOf(*listener, 1).c_str())));
    const JSON_object* settings =
        answer.getObject(UniStr("result"))->getObject(UniStr("coreSettings"));
    EXPECT_EQ(settings->getString(UniStr("micDevice")), UniStr(CoreFileDevices::kMicrophone));
    // The camera in use carries its unique id before the name the
    // configuration gives, so the configured one is answered as failed too.
    EXPECT_TRUE(settings->getString(UniStr("cameraDevice")).endsWith(CoreFileDevices::kCamera))
        << settings->getString(UniStr("cameraDevice")).c_str();
    EXPECT_EQ(settings->getString(UniStr("failed_cameraDevice")), UniStr(CoreFileDevices::kCamera));
    EXPECT_EQ(settings->getString(UniStr("sip_alias")), UniStr("alice"));
    EXPECT_GE(settings->getInt(UniStr("numLines")), 1);
    EXPECT_FALSE(settings->hasMember(UniStr("failed_micDevice")));

    // A notification entry on a device that is not there comes back; the
    // registrar alone needs the endpoint re-initialised.
    channel.processCommand(std::string_view(
        R"({"command":"setCoreSettings","seqN":2,"params":{"coreSettings":{"ringNotifications":)"
        R"([{"device":"No such device","deviceClass":"RendererAudio","resource":"wav/ring.wav"}]}}})"));
    channel.processCommand(std::string_view(
        R"({"command":"setCoreSettings","seqN":3,"params":{"coreSettings":{"sip_registrar":"192.0.2.5"}}})"));
    ASSERT_TRUE(test_wait::waitFor([&] { return !responseOf(*listener, 3).empty(); }, 10000));
    const std::string ring = responseOf(*listener, 2);
    EXPECT_NE(ring.find(R"("ringNotificationInvalidEntries":[{"device":"No such device",)"),
              std::string::npos)
        << ring;
    EXPECT_NE(ring.find(R"("resource":"wav\/ring.wav"}])"), std::string::npos) << ring;
    EXPECT_NE(
        responseOf(*listener, 3).find(R"({"returnValue":false,"reason":["SIPEndpointInUse"]})"),
        std::string::npos)
        << responseOf(*listener, 3);
    EXPECT_EQ(std::string(core.getCfg()->getCfgParams().SIP_registrar.c_str()), "");
    channel.stop();
}
