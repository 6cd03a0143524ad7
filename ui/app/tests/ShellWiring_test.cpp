// The program's objects behind the delegate's roles, over a recording core
// host on the offscreen platform: the launch makes the sign-in window among
// the dialogs, the state's call manager and tone player, and the main window
// view around the window's content; the main window's miniaturising reaches
// the state.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <memory>

#include "platform/appkitqt/Window.h"
#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/app/ProgramWindows.h"
#include "ui/app/ShellWiring.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/shell/windows/MainWindowView.h"
#include "ui/shell/windows/ShellRoles.h"
#include "ui/state/ConfMan.h"
#include "ui/state/DataManager.h"

namespace {

struct SilentHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 1; }
    bool start() override { return true; }
    QString encryptString(const QString& text) override { return text; }
    QString decryptString(const QString& text) override { return text; }
    bool installUpdate(const QString&) override { return false; }
};

struct KeptLoginItem : shell::AppLoginItemRole {
    bool launchAtLogin() const override { return on; }
    void setLaunchAtLogin(bool value) override { on = value; }
    bool on = false;
};

// The program's objects as main() wires them, launched.
struct WiredProgram {
    QTemporaryDir folder;
    fnd::UserDefaults defaults{QStringLiteral("korvanta"),
                               folder.filePath(QStringLiteral("config"))};
    state::DataManager data{defaults, folder.filePath(QStringLiteral("keychain"))};
    fnd::ManualRunLoopClock clock;
    SilentHost host;
    KeptLoginItem loginItem;
    ProgramWindows windows;
    ShellWiring wiring{windows};
    std::unique_ptr<shell::AppDelegate> app;

    WiredProgram() {
        shell::AppDelegate::Seams seams;
        seams.defaults = &defaults;
        seams.dataManager = &data;
        seams.coreHost = &host;
        seams.clock = &clock;
        seams.application = &windows;
        seams.loginItem = &loginItem;
        seams.processName = QStringLiteral("korvanta");
        seams.crashFolder = folder.filePath(QStringLiteral("crashes"));
        seams.startCrashReporting = [](const QString&, const QString&) { return true; };
        seams.controllers = ProgramWindows::controllerRows();
        wiring.addTo(seams);
        app = std::make_unique<shell::AppDelegate>(std::move(seams));
        app->setOutlets(windows.outlets());
        wiring.connectTo(*app);
        app->applicationDidFinishLaunching();
        clock.runPending();
    }
    ~WiredProgram() { app.reset(); }
};

}  // namespace

TEST(ShellWiring, LaunchMakesTheSignInWindowTheStateManagersAndTheMainWindowView) {
    WiredProgram program;
    shell::AppDelegate& app = *program.app;
    const std::vector<QString>& made = app.createdControllers();
    EXPECT_NE(std::find(made.begin(), made.end(), QStringLiteral("LoginWindowController")),
              made.end());
    ASSERT_NE(app.controller(shell::AppControllerId::LoginWindow), nullptr);
    EXPECT_FALSE(app.controller(shell::AppControllerId::LoginWindow)->loginCanceled());

    // The state's call manager behind the delegate's, the bridge's and the
    // windows' roles; the state's tone player behind the delegate's and the
    // windows'.
    EXPECT_NE(dynamic_cast<state::ConfMan*>(&bridge::BridgeRoles::callManager()), nullptr);
    auto* calls = dynamic_cast<shell::ShellCallsRole*>(&app.conferenceManager());
    ASSERT_NE(calls, nullptr);
    EXPECT_NE(dynamic_cast<state::ConfMan*>(calls->observable()), nullptr);
    EXPECT_EQ(app.conferenceManager().numConnectedCalls(), 0);
    EXPECT_FALSE(
        app.conferenceManager().dialStringFromURL(QStringLiteral("sip:bob@127.0.0.1")).isEmpty());
    EXPECT_NE(dynamic_cast<shell::ShellToneRole*>(&app.soundManager()), nullptr);

    // The main window view holds the content, is in state 0 and has set the
    // window's limits from the sign-out size.
    shell::MainWindowView* view = program.wiring.mainWindowView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(program.windows.outlets().contentView->parentWidget(), view);
    EXPECT_EQ(view->window(), &program.windows.mainWindow());
    EXPECT_TRUE(view->isStateInitial());
    EXPECT_EQ(program.windows.mainWindow().minSize().height(),
              view->dynSizeLogoutSize().height() + shell::MainWindowView::INITIAL_EXTRA_HEIGHT);
}

TEST(ShellWiring, MiniaturizingTheMainWindowReachesTheState) {
    WiredProgram program;
    ak::Window& window = program.windows.mainWindow();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(program.data.miniaturizedApp.get());
    window.miniaturize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(program.data.miniaturizedApp.get());
    window.deminiaturize();
    QCoreApplication::processEvents();
    EXPECT_FALSE(program.data.miniaturizedApp.get());
}
