// The statistics of a real call: the core in this process, registered at a
// loopback kamailio on the file devices, calls a corehost that answers; "S1"
// starts the core's monitor on the call, which hands its statistics to the
// facade's listener about thirty times a second, a record about once a
// second reaches the state's rows, a second "S1" starts no second monitor,
// and after "S0" the raw object is cleared behind the last hand-over.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cstdio>
#include <memory>
#include <string>

#include "api/json/TaveshCoreJSON.h"
#include "calls/stats/CallStats.h"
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
#include "ui/state/FacadeMediaRole.h"
#include "ui/state/FacadeSignInRole.h"

namespace {

constexpr const char* PASSWORD = "st4ts-live-pw";

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    return state_test::runEventsUntil(done, ms);
}

// The far side: a standalone core on the file devices that answers the
// first call and quits when it ends.
constexpr const char* BOB_SCRIPT =
    R"(await applicationNotification notification=requestUserSettings within 30
{"appID":1,"seqN":1,"command":"setUserSettings","params":{"userSettings":{"enablePresence":false,"enableInstantMsg":false,"language":"en"}}}
await setUserSettings returnValue=true within 30
await coreSettingsNotification notification=missing_mandatory_configuration within 30
{"appID":1,"seqN":2,"command":"setCoreSettings","params":{"reinitEndpoints":true,"reinitAudioSubsystem":true,"reinitVideoSubsystem":true,"coreSettings":{"useSIP":true,"sip_alias":"bob","sip_displayName":"Bob","sip_localport":"${COREHOST_SIP_PORT}","sip_useRegistrar":false,"autoSelectLocalInterface":false,"ipLocal":"127.0.0.1","useAEC":false,"useDEN":false,"micDevice":"File microphone","speakerDevice":"File loudspeaker","cameraDevice":"File camera"}}}
await setCoreSettings returnValue=true within 30
await applicationNotification notification=initCompleted within 60
await callNotification type=STATE_INCOMING within 60
{"appID":1,"seqN":3,"command":"answerCall","params":{"lineNum":0}}
await answerCall returnValue=true within 10
await callNotification type=STATE_CONNECTED within 30
await callNotification type=STATE_TERMINATED within 90
{"appID":1,"seqN":4,"command":"quit","params":{}}
)";

struct Media : state::StateCallMediaRole {
    bool hasAudio() const override { return true; }
};

}  // namespace

TEST(StateCallStatisticsLive, CollectionDuringACall) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.users = {{"alice", "127.0.0.1", PASSWORD}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    const int sipPort = loopback_test::freeSignalingPort();
    const int bobPort = loopback_test::freeSignalingPort();
    ASSERT_GT(sipPort, 0);
    ASSERT_GT(bobPort, 0);
    state_test::CorehostPeer bob(UNI_COREHOST_PATH);
    ASSERT_TRUE(bob.startScript(BOB_SCRIPT, bobPort));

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
    auto firstRun = std::make_shared<bridge_test::StandaloneFirstRun>(
        sdk->jsonHandler(), bridge_test::aliceAtLoopbackRegistrar(sipPort, settings.port), true);
    sdk->listenerCore().setDelegate(firstRun);
    sdk->initialize();
    state::FacadeSignInRole signIn(*sdk);
    state.data->setSignInFacadeRole(&signIn);
    state.data->initialize();
    state::FacadeMediaRole facade(*sdk);
    Media calls;
    state.data->setCallMediaRole(&calls);
    state.data->setStatisticsFacadeRole(&facade);

    ASSERT_TRUE(waitFor([&] { return state.data->zunCoreReady.get(); })) << kamailio.log();
    sdk->login(PASSWORD);
    ASSERT_TRUE(waitFor([&] { return state.data->zunAuthenticated.get(); })) << kamailio.log();
    ASSERT_TRUE(waitFor([&] {
        return kamailio.control("ul.dump").find("AoR: alice") != std::string::npos;
    })) << kamailio.log();

    // Without a call "S1" starts nothing.
    int records = 0, raws = 0;
    sdk->addObserver("callStatistics", [&](const QVariant&) { ++records; });
    sdk->addObserver("callStatisticsRaw", [&](const QVariant&) {
        if (CallStats* raw = sdk->callStatisticsRaw()) {
            ++raws;
            // As the graph reads it: on the main thread, under its lock.
            raw->lock();
            (void)raw->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0);
            raw->unlock();
        }
    });
    sdk->startCallStatistics();
    waitFor([] { return false; }, 500);
    EXPECT_EQ(raws, 0);
    EXPECT_EQ(records, 0);

    const QString bobAddress = QString("sip:bob@127.0.0.1:%1").arg(bobPort);
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        // corehost listens once its start-up has run: tried again until then.
        sdk->listenerCore().processCommand(
            "makeCall",
            QJsonObject{{"lineNum", 0}, {"dialString", bobAddress}, {"channels", "AUDIO"}});
        connected = waitFor([&] { return sdk->jsonHandler()->isLineConnected(0); }, 6000);
        if (!connected) {
            sdk->endCall();
            waitFor([&] { return !sdk->jsonHandler()->isLineConnected(0); }, 1000);
        }
    }
    ASSERT_TRUE(connected) << bob.transcript();
    // Some media first, so the record has a codec.
    waitFor([] { return false; }, 1000);

    sdk->startCallStatistics();
    ASSERT_TRUE(waitFor([&] { return raws > 0; }, 10000));
    QElapsedTimer window;
    window.start();
    const int rawsAtStart = raws, recordsAtStart = records;
    waitFor([] { return false; }, 3000);
    // A second "S1" while collecting: the count goes on, no new monitor
    // starts it again at zero.
    const int countBefore = sdk->callStatisticsUpdated.get();
    sdk->startCallStatistics();
    waitFor([] { return false; }, 1000);
    const double seconds = window.elapsed() / 1000.0;
    const int handOvers = raws - rawsAtStart;
    const int newRecords = records - recordsAtStart;
    std::printf("%.1f s: %d raw hand-overs (%.1f/s), %d records (%.2f/s)\n", seconds, handOvers,
                handOvers / seconds, newRecords, newRecords / seconds);
    EXPECT_GE(sdk->callStatisticsUpdated.get(), countBefore);
    // 33 ms apart plus the work: between 15 and 31 a second, one record in
    // thirty.
    EXPECT_GE(handOvers / seconds, 15.0);
    EXPECT_LE(handOvers / seconds, 31.0);
    EXPECT_GE(newRecords, handOvers / 30 - 1);
    EXPECT_LE(newRecords, handOvers / 30 + 1);
    ASSERT_TRUE(sdk->callStatistics.get());
    EXPECT_NE(sdk->callStatistics.get()->audioRX.codec, "--");
    EXPECT_GT(sdk->callStatistics.get()->audioTX.clockRate, 0);
    const std::vector<state::CallStatItem>& rows = state.data->callStatistics.get();
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_NE(rows[4].rx, "--") << "the audio codec";

    sdk->stopCallStatistics();
    ASSERT_TRUE(waitFor([&] { return !sdk->callStatisticsRaw(); }, 10000));
    const int finalCount = sdk->callStatisticsUpdated.get();
    EXPECT_EQ(finalCount, sdk->callStatsListener().sampleCount());
    EXPECT_EQ(finalCount, raws) << "one count per hand-over, from the one start";
    const int rawsAtEnd = raws;
    waitFor([] { return false; }, 500);
    EXPECT_EQ(raws, rawsAtEnd) << "hand-overs after the clear";
    // The last record stays between collections.
    EXPECT_TRUE(sdk->callStatistics.get());

    sdk->endCall();
    ASSERT_TRUE(waitFor([&] { return !sdk->jsonHandler()->isLineConnected(0); }));
    EXPECT_EQ(bob.wait(30000), 0) << bob.transcript();

    state.data->setStatisticsFacadeRole(nullptr);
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
