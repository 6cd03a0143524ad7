// The state singleton's small services: UUIDs, the log family's lines and
// levels, the flags with rules of their own, the window toggles and the
// device set-up prompt.

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "platform/appkitqt/Alert.h"
#include "support/StateFixture.h"
#include "testsupport/LogCapture.h"

namespace {

using state::DataManager;
using state_test::StateObjects;

// How often each key was announced.
class Announcements {
public:
    Announcements(DataManager& data, const QStringList& keys) {
        for (const QString& key : keys) {
            data.addObserver(key, [this, key](const QVariant&) { ++counts_[key]; });
        }
    }
    int operator[](const QString& key) const { return counts_.value(key); }

private:
    QHash<QString, int> counts_;
};

TEST(StateHelpers, CreateUUIDIsTheCanonicalUpperCaseFormAndNew) {
    const QRegularExpression form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString uuid = DataManager::createUUID();
        EXPECT_EQ(uuid.size(), 36);
        EXPECT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(StateHelpers, TheLogFamilyWritesLabelAndMessageAtItsLevel) {
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(DataManager::loggerReady());
    DataManager::log("-[DataManager refreshOutputDevices]", "found %d of %s", 2, "speakers");
    DataManager::debug("-[A b]", "debug %s", "line");
    DataManager::warn("-[A c]", "warn %d", 7);
    DataManager::error("-[A d]", "error %.1f", 0.5);
    const std::vector<CapturingAppender::Line> got = lines.entries();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, "-[DataManager refreshOutputDevices] found 2 of speakers");
    EXPECT_EQ(got[0].level, UniLogger::LEVEL_INFO);
    EXPECT_EQ(got[1].text, "-[A b] debug line");
    EXPECT_EQ(got[1].level, UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(got[2].text, "-[A c] warn 7");
    EXPECT_EQ(got[2].level, UniLogger::LEVEL_WARN);
    EXPECT_EQ(got[3].text, "-[A d] error 0.5");
    EXPECT_EQ(got[3].level, UniLogger::LEVEL_ERROR);
    for (const auto& line : got) EXPECT_EQ(line.category, DataManager::LOG_CATEGORY);

    // Above the logger's level: dropped. A long message: cut by the logger.
    UniLogger::getLogger(DataManager::LOG_CATEGORY)->setLevel(UniLogger::LEVEL_INFO);
    DataManager::debug("-[A e]", "dropped");
    const std::string longText(5000, 'x');
    DataManager::log("-[A f]", "%s", longText.c_str());
    UniLogger::getLogger(DataManager::LOG_CATEGORY)->setLevel(UniLogger::LEVEL_DEBUG);
    ASSERT_EQ(lines.total(), 5);
    const std::string cut = lines.lines().back();
    EXPECT_EQ(cut.rfind("-[A f] xxx", 0), 0u);
    EXPECT_LT(cut.size(), 4100u);
    EXPECT_NE(cut.find(UniLogger::kTruncatedMarker), std::string::npos);
}

TEST(StateHelpers, FlagsAnnounceOnlyChangesWhereTheirRulesSaySo) {
    StateObjects state;
    DataManager& data = *state.data;
    Announcements told(data, {"hasLocalCameraControl", "zunGuest", "startWithPresentationInWindow",
                              "contactsShown"});
    data.setHasLocalCameraControl(false);
    data.setZunGuest(false);
    EXPECT_EQ(told["hasLocalCameraControl"], 0);
    EXPECT_EQ(told["zunGuest"], 0);
    data.setHasLocalCameraControl(true);
    data.setHasLocalCameraControl(true);
    data.setZunGuest(true);
    data.setZunGuest(true);
    EXPECT_EQ(told["hasLocalCameraControl"], 1);
    EXPECT_EQ(told["zunGuest"], 1);
    EXPECT_TRUE(data.hasLocalCameraControl.get());
    EXPECT_TRUE(data.zunGuest.get());

    // The presentation-window flag: an equal value writes nothing.
    const QString key = "zunStartWithPresentationInWindow";
    data.setStartWithPresentationInWindow(false);
    EXPECT_FALSE(state.defaults->valueForKey(key).isValid());
    EXPECT_EQ(told["startWithPresentationInWindow"], 0);
    data.setStartWithPresentationInWindow(true);
    EXPECT_EQ(state.defaults->valueForKey(key), QVariant(true));
    data.setStartWithPresentationInWindow(false);
    EXPECT_EQ(state.defaults->valueForKey(key), QVariant(false));
    EXPECT_EQ(told["startWithPresentationInWindow"], 2);

    // The contacts panel: announced on every set.
    data.setContactsShown(true);
    data.setContactsShown(true);
    EXPECT_EQ(told["contactsShown"], 2);
}

TEST(StateHelpers, TheContactsPanelStaysClosedDuringAConnectedAutoResizedCall) {
    const struct {
        bool autoResizing;
        bool connected;
        bool asked;
        bool stored;
    } rows[] = {
        {false, false, true, true}, {true, false, true, true},  {false, true, true, true},
        {true, true, true, false},  {true, true, false, false}, {false, false, false, false},
    };
    for (const auto& row : rows) {
        StateObjects state;
        state.data->autoResizing = row.autoResizing;
        state.calls.connected = row.connected;
        state.data->contactsShown = !row.asked;
        state.data->setContactsShown(row.asked);
        EXPECT_EQ(state.data->contactsShown.get(), row.stored)
            << row.autoResizing << row.connected << row.asked;
    }
}

TEST(StateHelpers, PtzStatusSetsTheCameraControlFlagAndLogsIt) {
    StateObjects state;
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    Announcements told(*state.data, {"hasLocalCameraControl"});
    state.data->handlePtzStatusChanged({"NotificationPtzStatus", nullptr, {{"object", true}}});
    state.data->handlePtzStatusChanged({"NotificationPtzStatus", nullptr, {{"object", true}}});
    EXPECT_TRUE(state.data->hasLocalCameraControl.get());
    EXPECT_EQ(told["hasLocalCameraControl"], 1);
    state.data->handlePtzStatusChanged({"NotificationPtzStatus", nullptr, {{"object", false}}});
    EXPECT_FALSE(state.data->hasLocalCameraControl.get());
    EXPECT_EQ(told["hasLocalCameraControl"], 2);
    EXPECT_EQ(lines.count("-[DataManager handlePtzStatusChanged:] hasLocalCameraControl=1"), 2);
    EXPECT_EQ(lines.count("-[DataManager handlePtzStatusChanged:] hasLocalCameraControl=0"), 1);
}

TEST(StateHelpers, WindowTogglesFollowOnlyTheMainWindow) {
    StateObjects state;
    QWidget main;
    QWidget other;
    state.shell.window_ = &main;
    DataManager& data = *state.data;
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    data.activeApp = true;

    data.handleWindowMiniaturizedToggle(&other, true);
    EXPECT_TRUE(data.activeApp.get());
    EXPECT_FALSE(data.miniaturizedApp.get());
    EXPECT_EQ(lines.total(), 0);

    data.handleWindowMiniaturizedToggle(&main, true);
    EXPECT_FALSE(data.activeApp.get());
    EXPECT_TRUE(data.miniaturizedApp.get());
    data.handleWindowMiniaturizedToggle(&main, false);
    EXPECT_TRUE(data.activeApp.get());
    EXPECT_FALSE(data.miniaturizedApp.get());
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{
                  "-[DataManager handleWindowMiniaturizedToggle:] window.miniaturized=1",
                  "-[DataManager setActiveApp:] activeApp=0",
                  "-[DataManager handleWindowMiniaturizedToggle:] window.miniaturized=0",
                  "-[DataManager setActiveApp:] activeApp=1"}));

    data.anyShown = false;
    data.handleFullScreenToggle();
    EXPECT_TRUE(data.anyShown.get());
}

TEST(StateHelpers, TheDeviceSetUpPromptIsOfferedOnceAndYesOpensTheDevicePane) {
    StateObjects state;
    QWidget main;
    state.shell.window_ = &main;
    DataManager& data = *state.data;
    Announcements told(data, {"firstLoginAlert"});

    data.checkFirstLogin();
    ak::Alert* alert = data.firstLoginAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(state.defaults->boolForKey("zunFirstLoginNoted"));
    EXPECT_EQ(alert->box()->text(), "Device Configuration");
    EXPECT_EQ(alert->box()->informativeText(), "WouldYouLikeToConfigureAndTestAudioAndVideo");
    EXPECT_EQ(alert->box()->icon(), QMessageBox::Information);
    ASSERT_EQ(alert->buttons().size(), 2u);
    EXPECT_EQ(alert->buttons()[0]->text(), "Yes");
    EXPECT_EQ(alert->buttons()[1]->text(), "No");
    EXPECT_EQ(alert->box()->parentWidget(), &main);
    EXPECT_EQ(told["firstLoginAlert"], 1);

    alert->buttons()[0]->click();
    EXPECT_EQ(data.firstLoginAlert(), nullptr);
    EXPECT_EQ(state.shell.devicePanels, 1);
    EXPECT_EQ(told["firstLoginAlert"], 2);
    QCoreApplication::processEvents();

    // Once noted, never again.
    data.checkFirstLogin();
    EXPECT_EQ(data.firstLoginAlert(), nullptr);
}

TEST(StateHelpers, NoToTheDeviceSetUpPromptOpensNothingAndItIsNotOfferedAgain) {
    StateObjects state;
    QWidget main;
    state.shell.window_ = &main;
    state.data->checkFirstLogin();
    ASSERT_NE(state.data->firstLoginAlert(), nullptr);
    state.data->firstLoginAlert()->buttons()[1]->click();
    EXPECT_EQ(state.data->firstLoginAlert(), nullptr);
    EXPECT_EQ(state.shell.devicePanels, 0);
    QCoreApplication::processEvents();

    // Another run of the program for the same account: the default holds.
    state_test::StateObjects later;
    later.defaults->setValue("zunFirstLoginNoted", true);
    later.data->checkFirstLogin();
    EXPECT_EQ(later.data->firstLoginAlert(), nullptr);
}

}  // namespace
