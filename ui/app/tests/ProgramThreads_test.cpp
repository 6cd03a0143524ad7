// The program's objects between threads, for ThreadSanitizer: the main
// window and the application delegate with the real core in this process
// (standalone, on the file devices), the sign-in window and the main window
// view observing the state, through the launch, a sign-in at a loopback
// kamailio, a call to a corehost that answers and the quit sequence, while
// the core's events arrive on its "JSONEventPump" thread and are handed to
// the main thread.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <memory>
#include <string>

#include "devices/files/FileMediaDevices.h"
#include "platform/foundation/UserDefaults.h"
#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"
#include "ui/app/ProgramWindows.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/tests/support/StandaloneFirstRun.h"
#include "ui/shell/app/AppDelegate.h"
#include "ui/shell/windows/LoginWindowController.h"
#include "ui/shell/windows/MainWindowView.h"
#include "ui/state/DataManager.h"
#include "ui/state/tests/support/CorehostPeer.h"

namespace {

constexpr const char* PASSWORD = "threads-live-pw";

bool runEventsUntil(const std::function<bool()>& done, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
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

}  // namespace

// Qt's libraries are built without ThreadSanitizer: their locks (futexes)
// and reference counts (atomics inside the libraries) order nothing that it
// sees, so every allocation, free and copy they make unordered another
// thread's: the raster engine's fills on Qt's thread pool, and a string the
// event pump shared with the main thread freed by the main thread's
// QVariant. Their calls into the sanitizer's interceptors are ignored; this
// program's own accesses are all checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

TEST(ProgramThreads, LaunchSignInCallAndQuitWhileTheWindowsObserve) {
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

    QTemporaryDir folder;
    FileMediaDevices devices;
    const QString media = folder.filePath("media");
    QDir().mkpath(media);
    std::string failure;
    ASSERT_TRUE(devices.open(media.toStdString() + "/", &failure)) << failure;
    QDir().mkpath(QFileInfo(bridge::TaveshSDK::configurationFile()).path());
    QDir().mkpath(bridge::TaveshSDK::baseFolder());

    fnd::UserDefaults defaults(QStringLiteral("korvanta"), folder.filePath("config"));
    defaults.setValue(QStringLiteral("zunUsername"), QStringLiteral("alice"));
    state::DataManager data(defaults, folder.filePath("keychain"));

    ProgramWindows windows;
    shell::AppDelegate::Seams seams;
    seams.defaults = &defaults;
    seams.dataManager = &data;
    seams.application = &windows;
    seams.controllers = ProgramWindows::controllerRows();
    seams.crashFolder = folder.filePath("crashes");
    // The platform's fatal-signal handler stays out of the sanitizer's way.
    seams.startCrashReporting = [](const QString&, const QString&) { return true; };
    auto delegate = std::make_unique<shell::AppDelegate>(std::move(seams));
    delegate->setOutlets(windows.outlets());
    windows.connectTo(*delegate);

    // The windows observe the state on the main thread as the program's do.
    shell::MainWindowView view(&windows.mainWindow(), data, defaults);
    view.awakeFromNib();
    view.initialize();
    shell::LoginWindowController login(data, defaults);
    login.setMainWindow(&windows.mainWindow());
    login.awakeFromNib();
    int authenticationChanges = 0;
    const auto observation = data.addObserver(QStringLiteral("zunAuthenticated"),
                                              [&](const QVariant&) { ++authenticationChanges; });

    windows.mainWindow().show();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->sdkManager(), nullptr);
    bridge::SdkManager& sdk = *delegate->sdkManager();
    auto firstRun = std::make_shared<bridge_test::StandaloneFirstRun>(
        sdk.jsonHandler(), bridge_test::aliceAtLoopbackRegistrar(sipPort, settings.port), true);
    sdk.listenerCore().setDelegate(firstRun);

    // The sign-in.
    ASSERT_TRUE(runEventsUntil([&] { return data.zunCoreReady.get(); })) << kamailio.log();
    data.login(PASSWORD);
    ASSERT_TRUE(runEventsUntil([&] { return data.zunAuthenticated.get(); })) << kamailio.log();
    EXPECT_GE(authenticationChanges, 1);
    EXPECT_GE(firstRun->asked.load(), 1);

    // The call; corehost listens once its start-up has run: tried again
    // until then.
    const QString bobAddress = QString("sip:bob@127.0.0.1:%1").arg(bobPort);
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        sdk.listenerCore().processCommand(
            "makeCall",
            QJsonObject{{"lineNum", 0}, {"dialString", bobAddress}, {"channels", "AUDIO"}});
        connected = runEventsUntil([&] { return sdk.jsonHandler()->isLineConnected(0); }, 6000);
        if (!connected) {
            sdk.endCall();
            runEventsUntil([&] { return !sdk.jsonHandler()->isLineConnected(0); }, 1000);
        }
    }
    ASSERT_TRUE(connected) << bob.transcript();
    // Media and the call's events for a while, the windows observing.
    runEventsUntil([] { return false; }, 1500);

    // The quit: confirmed, as a termination signal is; the main loop ends
    // once it runs. Then, as the program ends, the core stops (the call
    // still up when no call manager of the state ends it first) before the
    // objects that listen to it go.
    delegate->terminateConfirmed();
    EXPECT_TRUE(delegate->appQuitting.get());
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    data.removeObserver(observation);
    bridge::TaveshSDK::uninitSDK();
    EXPECT_FALSE(bridge::TaveshSDK::getTaveshCoreSDK());
    delegate.reset();
    devices.close();
}
