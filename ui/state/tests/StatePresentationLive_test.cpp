// A presentation through the state's machine over the real core in this
// process: registered at a loopback kamailio on the file devices, with a
// private X display whose screen it sends, it calls a corehost that takes
// the presentation channel; the state's start goes through "tx-starting" to
// "tx-started" when the core reports the presentation started, the far side
// receives it, and the stop goes back through "tx-stopping" to no state.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <string>

#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "support/CorehostPeer.h"
#include "support/StateFixture.h"
#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/tests/support/StandaloneFirstRun.h"
#include "ui/state/FacadeMediaRole.h"
#include "ui/state/FacadeSignInRole.h"

namespace {

constexpr const char* PASSWORD = "pres-live-pw";

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    return state_test::runEventsUntil(done, ms);
}

// A video call.
struct Media : state::StateCallMediaRole {
    bool hasVideo() const override { return true; }
    bool hasAudio() const override { return true; }
};

}  // namespace

TEST(StatePresentationLive, ThePresentationStartsAndStopsThroughTheCore) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer display;
    ASSERT_TRUE(display.start());
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.users = {{"alice", "127.0.0.1", PASSWORD}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    const int sipPort = loopback_test::freeSignalingPort();
    const int bobPort = loopback_test::freeSignalingPort();
    ASSERT_GT(sipPort, 0);
    ASSERT_GT(bobPort, 0);
    // Bob only receives: no display of the test's for him.
    state_test::CorehostPeer bob(UNI_COREHOST_PATH);
    ASSERT_TRUE(bob.start(std::string(UNI_TEST_DATA_DIR) + "/bob-answers-receives-presentation.txt",
                          bobPort, true));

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
    // The presentation channel with the codec both sides have.
    QJsonObject core = bridge_test::aliceAtLoopbackRegistrar(sipPort, settings.port);
    core.insert("useH239", true);
    for (const char* key : {"capClassesH239RxEnabled", "capClassesH239TxEnabled",
                            "capClassesH239RxPreference", "capClassesH239TxPreference"}) {
        core.insert(key, QJsonArray{"H264"});
    }
    sdk->listenerCore().setDelegate(
        std::make_shared<bridge_test::StandaloneFirstRun>(sdk->jsonHandler(), core, true));
    sdk->initialize();
    state::FacadeSignInRole signIn(*sdk);
    state.data->setSignInFacadeRole(&signIn);
    state.data->initialize();
    state::FacadeMediaRole facade(*sdk);
    Media calls;
    state.data->setCallMediaRole(&calls);
    state.data->setPresentationFacadeRole(&facade);
    QStringList states;
    state.data->addObserver("presentationState",
                            [&](const QVariant& value) { states << value.toString(); });

    ASSERT_TRUE(waitFor([&] { return state.data->zunCoreReady.get(); })) << kamailio.log();
    sdk->login(PASSWORD);
    ASSERT_TRUE(waitFor([&] { return state.data->zunAuthenticated.get(); })) << kamailio.log();

    const QString bobAddress = QString("sip:bob@127.0.0.1:%1").arg(bobPort);
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        // corehost listens once its start-up has run: tried again until then.
        sdk->listenerCore().processCommand("makeCall",
                                           QJsonObject{{"lineNum", 0},
                                                       {"dialString", bobAddress},
                                                       {"channels", "AUDIO,VIDEO,PRESENTATION"}});
        connected = waitFor([&] { return sdk->jsonHandler()->isLineConnected(0); }, 6000);
        if (!connected) {
            sdk->endCall();
            waitFor([&] { return !sdk->jsonHandler()->isLineConnected(0); }, 1000);
        }
    }
    ASSERT_TRUE(connected) << bob.transcript();
    state.calls.connected = true;
    // The media first, so the presentation channel is up.
    waitFor([] { return false; }, 2000);

    state.data->startPresentation();
    EXPECT_TRUE(state.data->txStarting());
    ASSERT_TRUE(waitFor([&] { return state.data->txStarted(); }, 15000))
        << states.join(", ").toStdString() << "\n"
        << bob.transcript();
    // Sent a while: the far side sees it arrive.
    waitFor([] { return false; }, 2000);
    state.data->stopPresentation();
    EXPECT_TRUE(state.data->txStopping());
    ASSERT_TRUE(waitFor([&] { return state.data->presentationState.get().isEmpty(); }, 15000))
        << states.join(", ").toStdString();
    EXPECT_EQ(states, QStringList({"tx-starting", "tx-started", "tx-stopping", ""}));

    sdk->endCall();
    state.calls.connected = false;
    ASSERT_TRUE(waitFor([&] { return !sdk->jsonHandler()->isLineConnected(0); }));
    EXPECT_EQ(bob.wait(30000), 0) << bob.transcript();

    state.data->setPresentationFacadeRole(nullptr);
    state.data->setSignInFacadeRole(nullptr);
    const auto last = bridge::TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(last);
    TaveshCoreJSON* channel = last->wrapper()->getCoreJSON();
    sdk->listenerCore().quit();
    EXPECT_TRUE(waitFor([&] { return channel->isCoreUninitialized(); }));
    bridge::TaveshSDK::uninitSDK();
    sdk.reset();
    devices.close();
}
