// The facade over the real core in this process, standalone with the file
// devices in the run's scratch home, at a loopback kamailio with a Digest
// user: the core's own "sip" credentials request readies the sign-in, a
// wrong password counts as refused credentials, the right one registers
// (kamailio's location table), and the sign-out gives a fresh core one
// second later.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FakeRoles.h"
#include "support/Replay.h"
#include "support/StandaloneFirstRun.h"
#include "testbed/FreePorts.h"
#include "testsupport/KamailioServer.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"

using namespace bridge;

namespace {

constexpr const char* PASSWORD = "alice-digest-pw";

bool waitFor(const std::function<bool()>& done, double seconds = 30.0) {
    return bridge_test::runEventsUntil(done, seconds);
}

}  // namespace

TEST(BridgeFacadeLive, StandaloneSignInAtKamailio) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.users = {{"alice", "127.0.0.1", PASSWORD}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    const int sipPort = loopback_test::freeSignalingPort();
    ASSERT_GT(sipPort, 0);

    bridge_test::FakeRoles roles;
    FileMediaDevices devices;
    const std::string media = bridge_test::scratchRoot() + "/facade-media";
    QDir().mkpath(QString::fromStdString(media));
    std::string why;
    ASSERT_TRUE(devices.open(media + "/", &why)) << why;
    QDir().mkpath(QFileInfo(TaveshSDK::configurationFile()).path());
    QDir().mkpath(TaveshSDK::baseFolder());
    const QString folder = QString::fromStdString(bridge_test::scratchRoot()) + "/facade-live";
    fnd::UserDefaults defaults("facade", folder);
    defaults.setValue("zunUsername", "alice");

    SdkManager::Seams seams;
    seams.defaults = &defaults;
    SdkManager sdk(seams);
    const QJsonObject core = bridge_test::aliceAtLoopbackRegistrar(sipPort, settings.port);
    sdk.listenerCore().setDelegate(
        std::make_shared<bridge_test::StandaloneFirstRun>(sdk.jsonHandler(), core, false));
    const auto handler = sdk.jsonHandler();
    sdk.initialize();
    const qint64 firstID = sdk.listenerCore().appID();
    ASSERT_GE(firstID, 0);

    // The endpoint's registration asks through the channel.
    ASSERT_TRUE(waitFor([&] {
        return handler->getRequiredAuthTypeString() == "sip" && handler->getAuthStatus() == 1;
    })) << kamailio.log();
    EXPECT_EQ(handler->getRequiredAuthRealm(), "127.0.0.1");
    EXPECT_EQ(handler->getAuthError(), 0);

    // A wrong password: the registrar refuses, the core asks again.
    sdk.login("not-the-password");
    ASSERT_TRUE(waitFor([&] { return handler->getAuthError() == 2; })) << kamailio.log();
    EXPECT_EQ(handler->getAuthStatus(), 1);
    EXPECT_EQ(kamailio.control("ul.dump").find("AoR: alice"), std::string::npos);

    sdk.login(PASSWORD);
    EXPECT_TRUE(waitFor([&] {
        return kamailio.control("ul.dump").find("AoR: alice") != std::string::npos;
    })) << kamailio.log();

    // The sign-out quits the core; a fresh one starts a second later.
    sdk.logout();
    EXPECT_FALSE(TaveshSDK::getTaveshCoreSDK());
    EXPECT_TRUE(sdk.restartPending());
    ASSERT_TRUE(waitFor([&] { return !sdk.restartPending(); }, 10.0));
    const auto fresh = TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(fresh);
    EXPECT_GE(sdk.listenerCore().appID(), 0);
    TaveshCoreJSON* channel = fresh->wrapper()->getCoreJSON();
    EXPECT_TRUE(waitFor([&] { return channel->isStarted(); }));

    sdk.listenerCore().quit();
    EXPECT_TRUE(waitFor([&] { return channel->isCoreUninitialized(); }));
    TaveshSDK::uninitSDK();
    devices.close();
    QDir(folder).removeRecursively();
}
