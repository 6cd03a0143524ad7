// The call manager over the real core in this process, standalone with the
// file devices in the run's scratch home, registered at a loopback kamailio,
// calling a corehost peer: the first call rings (line status 3) for two
// seconds, connects and is ended here, leaving its duration for 60 s; the
// second rings and is declined as busy, which the core reports as a
// rejection, and reaches the dialing window as the failed call.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <set>
#include <string>

#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "support/CorehostPeer.h"
#include "support/StateFixture.h"
#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/tests/support/StandaloneFirstRun.h"
#include "ui/shell/kit/DateFormatting.h"
#include "ui/state/ConfMan.h"

namespace {

constexpr const char* PASSWORD = "confman-k4m-pw";

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    return state_test::runEventsUntil(done, ms);
}

// The core quit and its hosting gone when the test ends, also after a
// failed assertion (before the facade and the call manager go).
struct CoreStopped {
    explicit CoreStopped(bridge::SdkManager& sdk) : sdk_(sdk) {}
    ~CoreStopped() {
        const auto core = bridge::TaveshSDK::getTaveshCoreSDK();
        if (!core) return;
        TaveshCoreJSON* channel = core->wrapper()->getCoreJSON();
        if (!channel->isCoreUninitialized()) {
            sdk_.listenerCore().quit();
            state_test::runEventsUntil([&] { return channel->isCoreUninitialized(); }, 30000);
        }
        bridge::TaveshSDK::uninitSDK();
    }
    bridge::SdkManager& sdk_;
};

}  // namespace

TEST(StateConfManLive, ACallRingsConnectsEndsAndADeclinedOneFails) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.users = {{"alice", "127.0.0.1", PASSWORD}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    const int alicePort = loopback_test::freeSignalingPort();
    const int bobPort = loopback_test::freeSignalingPort();
    ASSERT_GT(alicePort, 0);
    ASSERT_GT(bobPort, 0);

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
    bridge::SdkManager sdk(seams);
    const QJsonObject core = bridge_test::aliceAtLoopbackRegistrar(alicePort, settings.port);
    sdk.listenerCore().setDelegate(
        std::make_shared<bridge_test::StandaloneFirstRun>(sdk.jsonHandler(), core, false));
    const auto handler = sdk.jsonHandler();
    sdk.initialize();
    const CoreStopped stopped(sdk);

    state::ConfMan calls;
    calls.setFacade(&sdk);
    calls.initialize();
    std::set<int> statuses;
    fnd::NotificationObservations lines;
    lines.observe(
        bridge::LineModel::NOTIFICATION, nullptr, [&statuses](const fnd::Notification& n) {
            statuses.insert(static_cast<const bridge::LineModel*>(n.object)->snapshot().lineStatus);
        });
    bool ringing = false;
    calls.addObserver("firstDialingCall", [&](const QVariant&) {
        if (calls.firstDialingCall && calls.firstDialingCall->data()->IsRinging) ringing = true;
    });

    ASSERT_TRUE(waitFor([&] { return handler->getRequiredAuthTypeString() == "sip"; }))
        << kamailio.log();
    sdk.login(PASSWORD);
    ASSERT_TRUE(waitFor([&] {
        return kamailio.control("ul.dump").find("AoR: alice") != std::string::npos;
    })) << kamailio.log();

    state_test::CorehostPeer bob(UNI_COREHOST_PATH);
    ASSERT_TRUE(bob.start(std::string(UNI_TEST_DATA_DIR) + "/bob-rings-answers-then-declines.txt",
                          bobPort));
    const QString bobAddress = QString("sip:bob@127.0.0.1:%1").arg(bobPort);
    // corehost listens once its start-up has run; a call before that fails
    // and is tried again.
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        calls.dialNumberAsVoice(bobAddress);
        connected = waitFor([&] { return calls.lineConnectedFlag.get(); }, 8000);
        if (!connected) {
            sdk.endCall();
            waitFor([&] { return !handler->isLineConnected(0) && !calls.firstDialingCall; }, 2000);
        }
    }
    ASSERT_TRUE(connected) << bob.transcript();
    EXPECT_TRUE(ringing);
    EXPECT_TRUE(statuses.count(bridge::LineModel::REMOTE_RINGING));
    EXPECT_TRUE(calls.answeredTime.get().isValid());
    // The channels are reported after the connection.
    EXPECT_TRUE(waitFor([&] { return calls.hasAudio.get(); }, 10000));
    EXPECT_FALSE(calls.firstDialingCall);
    EXPECT_TRUE(calls.callEndable.get());

    // Ended here after about two seconds: the duration is kept for 60 s.
    waitFor([] { return false; }, 2000);
    calls.terminateSelf();
    ASSERT_TRUE(waitFor([&] { return !calls.lineConnectedFlag.get(); })) << bob.transcript();
    EXPECT_TRUE(statuses.count(bridge::LineModel::TERMINATED));
    EXPECT_GE(calls.lastCallDuration.get(), 1.5);
    EXPECT_LT(calls.lastCallDuration.get(), 30.0);
    EXPECT_EQ(calls.lastCallDurationLabel.get(),
              kit::DateExtras::formatSecondsAsFriendlyTime(
                  static_cast<int64_t>(calls.lastCallDuration.get())));
    ASSERT_TRUE(calls.lastCallDurationTimer);
    EXPECT_TRUE(calls.lastCallDurationTimer->isValid());
    EXPECT_EQ(calls.lastCallDurationTimer->interval(), 60.0);
    EXPECT_FALSE(calls.answeredTime.get().isValid());

    // The second call is declined as busy: the failure goes to the dialing
    // window, no alert.
    ASSERT_TRUE(waitFor([&] {
        return handler->getLineStatusForLineModelNum(0) == 0 ||
               handler->getLineStatusForLineModelNum(0) == 7;
    }));
    // An attempt before corehost listened may have failed already.
    const auto earlier = calls.failedCall.get();
    calls.dialNumberAsVoice(bobAddress);
    ASSERT_TRUE(calls.firstDialingCall);
    ASSERT_TRUE(waitFor([&] { return calls.failedCall.get() != earlier; })) << bob.transcript();
    ASSERT_TRUE(calls.failedCall);
    // The far end's busy answer: the core names it a rejection when it saw
    // the far end ring first, else busy. Which comes first is the machine's
    // timing (on two loaded cores the busy answer has come before the
    // ringing was seen).
    const QString reason = calls.failedCall->data()->failedReason.value_or("");
    EXPECT_TRUE(reason == "DISCONNECTED_REJECT" || reason == "DISCONNECTED_BUSY")
        << reason.toStdString();
    EXPECT_FALSE(calls.firstDialingCall);
    EXPECT_FALSE(calls.lineConnectedFlag.get());
    EXPECT_EQ(bob.wait(30000), 0) << bob.transcript();

    const auto last = bridge::TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(last);
    TaveshCoreJSON* channel = last->wrapper()->getCoreJSON();
    sdk.listenerCore().quit();
    EXPECT_TRUE(waitFor([&] { return channel->isCoreUninitialized(); }));
    bridge::TaveshSDK::uninitSDK();
    devices.close();
}
