// The start-up sequence in its order, the ready flag one pass later, the
// controllers from their table, the login-item keys, the camera default,
// the active-application check and the crash reporter's identifier.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QUrl>

#include "platform/crashreporter/CrashReporter.h"
#include "support/AppFixture.h"
#include "testsupport/LogCapture.h"
#include "ui/bridge/hosting/CoreHosting.h"

namespace {

using app_test::AppObjects;
using shell::AppControllerId;

// Compares the whole list of start-up events, so an extra, missing or moved step fails as well.
TEST(AppStartUp, ManagersAndControllersStartInTheirOrder) {
    AppObjects objects({AppControllerId::ContactsView, AppControllerId::CallEndedView,
                        AppControllerId::VideoView, AppControllerId::LoginWindow,
                        AppControllerId::DebugConsoleWindow});
    // Must exist before the launch, or the version lines written during it would be missed.
    LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    objects.app->applicationDidFinishLaunching();
    // The views are all created before the first is placed, while each window is loaded right
    // after it is created. The menu and the main window view come last, when the controllers are
    // there.
    const QStringList expected = {
        "crash.start",
        "calls.create",
        "tones.create",
        "facade.core",
        "calls.initialize",
        "tones.initialize",
        "ContactsViewController.create",
        "CallEndedViewController.create",
        "VideoViewController.create",
        "ContactsViewController.addToSuperview",
        "CallEndedViewController.addToSuperview",
        "VideoViewController.addToSuperview",
        "LoginWindowController.create",
        "LoginWindowController.loadWindow",
        "DebugConsoleWindowController.create",
        "DebugConsoleWindowController.loadWindow",
        "mainMenu.initialize",
        "mainWindowView.initialize",
    };
    EXPECT_EQ(objects.events.list, expected);
    // The state was initialised between the call manager and the tone player.
    EXPECT_EQ(objects.data->cachedDataResets(), 1);
    EXPECT_EQ(objects.app->createdControllers(),
              (std::vector<QString>{"ContactsViewController", "CallEndedViewController",
                                    "VideoViewController", "LoginWindowController",
                                    "DebugConsoleWindowController"}));
    // The contacts go into the content view and the video into its own parent: two different calls
    // place them.
    EXPECT_EQ(objects.controller(AppControllerId::ContactsView)->superview, objects.content);
    EXPECT_EQ(objects.controller(AppControllerId::VideoView)->superview, objects.videoParent);
    // Not among the controllers asked for above, so its slot stays null.
    EXPECT_EQ(objects.app->controller(AppControllerId::GlassView), nullptr);
    EXPECT_TRUE(lines.has("App Name: Korvanta")) << lines.text();
    EXPECT_TRUE(lines.has("Core Version-Build: 9.15.375-375"));

    // Ready on the next pass, not before.
    EXPECT_FALSE(objects.app->adReady.get());
    // Observed only from here on, so the count covers the single change made by the pending pass.
    int readySeen = 0;
    objects.app->addObserver("adReady", [&](const QVariant&) { ++readySeen; });
    objects.clock.runPending();
    EXPECT_TRUE(objects.app->adReady.get());
    EXPECT_EQ(readySeen, 1);
    EXPECT_EQ(objects.app->sdkManager()->listenerCore().appID(), 1);
}

// The built-in table holds names, ids and kinds but no factories; this pins what makeControllers()
// relies on.
TEST(AppStartUp, TheTableKeepsThePartsOrder) {
    const auto rows = shell::AppDelegate::controllerRows();
    ASSERT_EQ(rows.size(), shell::APP_CONTROLLER_COUNT);
    const char* names[] = {"ContactsViewController",
                           "CallEndedViewController",
                           "VideoViewController",
                           "GlassViewController",
                           "InCallViewController",
                           "ChatSessionViewController",
                           "DialingCallWindowController",
                           "IncomingCallWindowController",
                           "LoginWindowController",
                           "SharableWindowController",
                           "DebugConsoleWindowController",
                           "CallStatsWindowController",
                           "CallStatsAdvancedWindowController",
                           "AudioAnalyzerWindowController"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_STREQ(rows[i].className, names[i]);
        // Ids double as indexes into the array of controllers, so they have to run from 0 without
        // gaps.
        EXPECT_EQ(static_cast<size_t>(rows[i].id), i);
        // The first six rows, 0 to 5, are views and the rest are windows: row 5 is the chat
        // session view, row 6 the outgoing-call window.
        EXPECT_EQ(rows[i].window, i >= 6);
        EXPECT_FALSE(rows[i].make);
    }
    // With no controller built, a launch runs and every forward does nothing.
    AppObjects objects({AppControllerId::AudioAnalyzerWindow});
    objects.launch();
    // Neither window exists here, so these calls pass only if the null checks hold.
    objects.app->showDebugConsole();
    objects.app->showCallStats();
    EXPECT_EQ(objects.app->createdControllers(),
              std::vector<QString>{"AudioAnalyzerWindowController"});
    EXPECT_FALSE(objects.app->isChatSessionVisible());
}

// Two stored flags decide: one for the first registration, one for its later hidden form. Whatever
// the row, both are set after the launch, so the work is not repeated.
TEST(AppStartUp, FirstLaunchRegistersAHiddenLoginItemOnce) {
    struct Row {
        const char* label;
        bool setup, hideSetup, itemOn;
        // The expected changes to the login item, in order; an empty list means that it must not
        // be touched.
        QStringList calls;
        bool on;
    };
    // On a first launch the item is switched on, then off and on again for the hidden form. The
    // last row shows that this second step is left out when the item is off, so what the user
    // removed does not come back.
    const Row rows[] = {
        {"first launch", false, false, false, {"on", "off", "on"}, true},
        {"later launch", true, true, true, {}, true},
        {"the user removed it", true, true, false, {}, false},
        {"registered before the hidden form", true, false, true, {"off", "on"}, true},
        {"set up, then removed before the hidden form", true, false, false, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        AppObjects objects;
        // Written only when true: otherwise the key is absent, as on a fresh installation, and not
        // stored as false.
        if (row.setup) objects.defaults->setValue("zunFirstLaunchAtLoginSetup", true);
        if (row.hideSetup) objects.defaults->setValue("zunFirstLaunchAtLoginHideSetup", true);
        objects.loginItem.on = row.itemOn;
        objects.launch();
        EXPECT_EQ(objects.loginItem.calls, row.calls);
        EXPECT_EQ(objects.loginItem.on, row.on);
        EXPECT_TRUE(objects.defaults->boolForKey("zunFirstLaunchAtLoginSetup"));
        EXPECT_TRUE(objects.defaults->boolForKey("zunFirstLaunchAtLoginHideSetup"));
    }
}

// A missing key and a stored NO both read as false through boolForKey(), yet only the missing one
// may be replaced by the default.
TEST(AppStartUp, CameraToggleDefaultsToYesOnlyWhenAbsent) {
    struct Row {
        const char* label;
        // An invalid QVariant stands for a key that was never stored.
        QVariant stored;
        bool expected;
        bool logged;
    };
    const Row rows[] = {
        {"absent", QVariant(), true, true},
        {"stored NO", false, false, false},
        {"stored YES", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        AppObjects objects;
        if (row.stored.isValid()) objects.defaults->setValue("zunCameraToggle", row.stored);
        LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
        objects.launch();
        EXPECT_TRUE(objects.app->sdkManager()->supportsCameraOnOffButton.get());
        EXPECT_EQ(objects.defaults->boolForKey("zunCameraToggle"), row.expected);
        // The state has to follow the stored value, including a NO that the user chose.
        EXPECT_EQ(objects.data->cameraOn.get(), row.expected);
        EXPECT_EQ(lines.has("default zunCameraToggle to YES"), row.logged);
    }
}

TEST(AppStartUp, ActiveWhenTheFrontmostProgramIsThisOne) {
    // The empty name is what the application role answers when the active program is unknown; it
    // must count as not active.
    for (const auto& [frontmost, active] :
         std::vector<std::pair<QString, bool>>{{"korvanta", true}, {"xterm", false}, {"", false}}) {
        SCOPED_TRACE(frontmost.toStdString());
        AppObjects objects;
        // Has to be set before the launch, because the comparison is made during it.
        objects.application.frontmost = frontmost;
        LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
        objects.launch();
        EXPECT_EQ(objects.data->activeApp.get(), active);
        EXPECT_TRUE(lines.has(("activeApp=" + frontmost).toStdString()));
        EXPECT_TRUE(lines.has("ourself=korvanta"));
        EXPECT_TRUE(lines.has(active ? "active? 1" : "active? 0"));
        EXPECT_TRUE(lines.has("currentLocale="));
    }
}

TEST(AppStartUp, ActivationHidingAndTheCallInWindowFlag) {
    AppObjects objects;
    objects.launch();
    objects.app->applicationWillBecomeActive();
    EXPECT_TRUE(objects.data->activeApp.get());
    objects.app->applicationWillResignActive();
    EXPECT_FALSE(objects.data->activeApp.get());
    // Unhiding counts as activation: it turns activeApp back on although the application resigned
    // just before, and hiding turns it off again.
    objects.app->applicationWillUnhide();
    EXPECT_FALSE(objects.app->appHidden.get());
    EXPECT_TRUE(objects.data->activeApp.get());
    objects.app->applicationWillHide();
    EXPECT_TRUE(objects.app->appHidden.get());
    EXPECT_FALSE(objects.data->activeApp.get());

    // The call manager writes callInWindowOn through the shared delegate;
    // its observers hear every set.
    ASSERT_EQ(shell::AppDelegate::shared(), objects.app.get());
    // Collects each value as it is announced, to tell every set from every change.
    std::vector<bool> seen;
    objects.app->addObserver("callInWindowOn",
                             [&](const QVariant& value) { seen.push_back(value.toBool()); });
    shell::AppDelegate::shared()->callInWindowOn = true;
    shell::AppDelegate::shared()->callInWindowOn = true;
    shell::AppDelegate::shared()->callInWindowOn = false;
    // Setting true twice gives two notifications: equal values are not filtered out, and an
    // observer must expect repeats.
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
}

TEST(AppStartUp, CrashReportingUsesTheDefaultIdentifierAndSubmitsNothing) {
    AppObjects objects;
    LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    objects.launch();
    // The kit's information dictionary names no identifier.
    ASSERT_EQ(objects.crashStarts.size(), 1);
    // The recorded start joins the report folder and the identifier with a space, so one
    // comparison checks both.
    EXPECT_EQ(objects.crashStarts[0], objects.folder.filePath("crashes") + " " +
                                          QString::fromUtf8(CrashReporter::DEFAULT_IDENTIFIER));
    EXPECT_EQ(objects.app->crashIdentifier(), QString::fromUtf8(CrashReporter::DEFAULT_IDENTIFIER));
    // Starting the reporter must not switch on the sending of reports; the log line is the
    // evidence.
    EXPECT_TRUE(lines.has("submission=off")) << lines.text();
    EXPECT_TRUE(lines.has(CrashReporter::DEFAULT_IDENTIFIER));
}

TEST(AppStartUp, DiagnosticsPathsAndLogFiles) {
    // Month, day, hour, minute and second are single digits, so the expected name also checks the
    // leading zeros.
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
    // The spaces in the process name become underscores, and the given folder is used as it
    // stands.
    EXPECT_EQ(shell::AppDelegate::coronerPath("/home/u/Desktop", "My Korvanta App", when),
              "/home/u/Desktop/My_Korvanta_App-20240305070809");
    // An empty folder stands for a desktop that could not be determined.
    EXPECT_EQ(shell::AppDelegate::coronerPath("", "korvanta", when),
              QDir::homePath() + "/Desktop/korvanta-20240305070809");

    AppObjects objects;
    objects.launch();
    std::vector<QByteArray> sent;
    objects.app->sdkManager()->listenerCore().setSink(
        [&](const QByteArray& text) { sent.push_back(text); });
    objects.app->createCoronerWithReason("3", "slow", true);
    // Exactly one message: the request goes out once, and the sink was set after the launch.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].contains("\"startCoroner\"")) << sent[0].toStdString();
    // Only the start of the name is compared, because the rest is the current time.
    EXPECT_TRUE(sent[0].contains("\"reportFile\":\"korvanta-")) << sent[0].toStdString();
    EXPECT_FALSE(sent[0].contains("Desktop/")) << "the core gets the file name alone";

    objects.app->showDebugLog();
    objects.app->showPrevDebugLog();
    const auto urls = objects.opener.urls();
    // The URLs are kept in the order of the two calls: the current log first, then the previous
    // one.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(QString::fromStdString(urls[0]),
              QUrl::fromLocalFile(bridge::TaveshSDK::baseFolder() + "/console.log").toString());
    EXPECT_TRUE(QString::fromStdString(urls[1]).endsWith("/previous.log"));
}

}  // namespace
