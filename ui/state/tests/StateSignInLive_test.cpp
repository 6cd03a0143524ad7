// The sign-in state over the real core in this process, standalone with the
// file devices in the run's scratch home, at a loopback kamailio with a
// Digest user whose password another program stored in the keyring: the
// core's "sip" request readies the core, a wrong password is status 1 with
// the forced sign-out and a fresh core about a second later, and the
// keychain's password registers (kamailio's location table).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <atomic>
#include <memory>
#include <string>

#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "support/StateFixture.h"
#include "testbed/FreePorts.h"
#include "testsupport/GnomeKeyring.h"
#include "testsupport/KamailioServer.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/tests/support/StandaloneFirstRun.h"
#include "ui/state/FacadeSignInRole.h"

namespace {

constexpr const char* PASSWORD = "alice-keyring-pw";

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    return state_test::runEventsUntil(done, ms);
}

bool registered(KamailioServer& kamailio) {
    return kamailio.control("ul.dump").find("AoR: alice") != std::string::npos;
}

}  // namespace

TEST(StateSignInLive, KeychainPasswordRegistersAndAWrongOneForcesAFreshCore) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    const std::string why = shared_keyring::whySkipped();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(shared_keyring::start()) << shared_keyring::keyring().logText();
    // Stored as another program of the user's would, before the state's
    // keychain is made. A suite that stops the process's keyring may have
    // run before this one in the same process: its daemon starts again.
    const auto store = [] {
        return shared_keyring::keyring().secretTool(
            {"store", "--label=alice", "service", "KorvantaCloud (alice)", "account", "alice"},
            nullptr, PASSWORD);
    };
    if (store() != 0) {
        ASSERT_TRUE(shared_keyring::keyring().start()) << shared_keyring::keyring().logText();
        ASSERT_EQ(store(), 0) << shared_keyring::keyring().logText();
    }

    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.users = {{"alice", "127.0.0.1", PASSWORD}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    const int sipPort = loopback_test::freeSignalingPort();
    ASSERT_GT(sipPort, 0);

    state_test::StateObjects state;
    state.setUser("alice");
    FileMediaDevices devices;
    const QString media = state.folder.filePath("media");
    QDir().mkpath(media);
    std::string failure;
    ASSERT_TRUE(devices.open(media.toStdString() + "/", &failure)) << failure;
    QDir().mkpath(QFileInfo(bridge::TaveshSDK::configurationFile()).path());
    QDir().mkpath(bridge::TaveshSDK::baseFolder());

    bridge::SdkManager::Seams seams;
    seams.defaults = state.defaults.get();
    auto sdk = std::make_unique<bridge::SdkManager>(seams);
    state::StateForFacade forFacade(*state.data);
    sdk->setStateRole(&forFacade);
    const QJsonObject core = bridge_test::aliceAtLoopbackRegistrar(sipPort, settings.port);
    auto firstRun =
        std::make_shared<bridge_test::StandaloneFirstRun>(sdk->jsonHandler(), core, true);
    sdk->listenerCore().setDelegate(firstRun);
    sdk->initialize();
    state::FacadeSignInRole facade(*sdk);
    state.data->setSignInFacadeRole(&facade);
    state.data->initialize();
    const qint64 firstID = sdk->listenerCore().appID();
    ASSERT_GE(firstID, 0);

    // The endpoint's "sip" request readies the core, signed out.
    ASSERT_TRUE(waitFor([&] { return state.data->zunCoreReady.get(); })) << kamailio.log();
    EXPECT_EQ(sdk->jsonHandler()->getRequiredAuthTypeString(), "sip");
    EXPECT_EQ(state.data->zunAuthStatus.get(), 0);
    EXPECT_FALSE(state.data->zunAuthenticated.get());

    // A wrong password: status 1, the core told to quit, a fresh one about a
    // second later, which asks again.
    state.data->login("not-the-password");
    EXPECT_EQ(state.data->zunLoginAttempts.get(), 1);
    ASSERT_TRUE(waitFor([&] { return !state.data->zunCoreReady.get(); })) << kamailio.log();
    QElapsedTimer sinceSignOut;
    sinceSignOut.start();
    EXPECT_EQ(state.data->zunAuthStatus.get(), 1);
    EXPECT_FALSE(state.data->zunAuthenticated.get());
    EXPECT_FALSE(registered(kamailio));
    EXPECT_TRUE(sdk->restartPending());
    ASSERT_TRUE(waitFor([&] { return !sdk->restartPending(); }, 10000));
    const qint64 restartedAfter = sinceSignOut.elapsed();
    EXPECT_GE(restartedAfter, 900);
    std::printf("fresh core %lld ms after the forced sign-out\n",
                static_cast<long long>(restartedAfter));
    ASSERT_TRUE(bridge::TaveshSDK::getTaveshCoreSDK());
    EXPECT_GE(sdk->listenerCore().appID(), 0);
    ASSERT_TRUE(waitFor([&] { return state.data->zunCoreReady.get(); })) << kamailio.log();
    EXPECT_EQ(state.data->zunAuthStatus.get(), 1) << "the failure's code stays";

    // The keychain's password registers.
    const QString stored = state.data->loadPassword();
    EXPECT_EQ(stored.toStdString(), PASSWORD);
    state.data->login(stored);
    ASSERT_TRUE(waitFor([&] { return state.data->zunAuthenticated.get(); })) << kamailio.log();
    EXPECT_EQ(state.data->zunAuthStatus.get(), 0);
    EXPECT_TRUE(state.data->zunCoreReady.get());
    EXPECT_TRUE(waitFor([&] { return registered(kamailio); })) << kamailio.log();
    EXPECT_GE(firstRun->asked.load(), 1);

    state.data->setSignInFacadeRole(nullptr);
    const auto last = bridge::TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(last);
    TaveshCoreJSON* channel = last->wrapper()->getCoreJSON();
    sdk->listenerCore().quit();
    EXPECT_TRUE(waitFor([&] { return channel->isCoreUninitialized(); }));
    bridge::TaveshSDK::uninitSDK();
    devices.close();
    // The keyring is the process's: the next suite finds no item of alice's.
    EXPECT_EQ(shared_keyring::keyring().secretTool(
                  {"clear", "service", "KorvantaCloud (alice)", "account", "alice"}),
              0);
}
