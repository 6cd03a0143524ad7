// The state singleton's start-up: its steps in order, the start values, the
// clear password wiped from the user defaults, the reports it follows from
// then on, the camera and auto-resizing flags, and the user-notification
// centre's present and activate decisions.

#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>

#include <string>
#include <vector>

#include "platform/usernotifications/UserNotificationCenter.h"
#include "support/StateFixture.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"

namespace {

using state::DataManager;

// The counters are what the tests read back; cameraButton and contextual are inputs, and have to
// be set before initialize() runs if its camera step is to see them.
struct StartFacade : state::StateSignInFacadeRole {
    void saveInitialCoreSettings() override { ++initialSettings; }
    void logout() override { ++logouts; }
    QString infoDisplayName() const override { return "Ann Example"; }
    bool supportsCameraOnOffButton() const override { return cameraButton; }
    bool supportsContextualAutoResize() const override { return contextual; }
    int initialSettings = 0, logouts = 0;
    bool cameraButton = false, contextual = false;
};

// Titles and sessions keep the arguments in call order, so comparing a whole list also catches an
// extra call. Activations and reparents keep only a count.
struct StartShell : state::StateSignInShellRole {
    void setMainWindowTitle(const QString& title) override { titles << title; }
    void activateIgnoringOtherApps() override { ++activations; }
    void selectChatSession(const QString& session) override { sessions << session; }
    void updateVideoViewControllerSuperview() override { ++reparents; }
    QStringList titles, sessions;
    int activations = 0, reparents = 0;
};

struct StartCalls : state::StateSignInCallsRole {
    void answerFirstIncomingCall() override { ++answers; }
    int answers = 0;
};

// First base: the centre outlives the state, whose observations end on it.
struct CentreHolder {
    fnd::NotificationCenter center;
};

// The constructor only connects the roles and leaves initialize(center) to the test, which can
// first seed defaults and state values or post a notification too early on purpose. The data,
// defaults and calls members come from StateObjects.
struct Start : CentreHolder, state_test::StateObjects {
    Start() {
        data->setSignInFacadeRole(&facade);
        data->setSignInShellRole(&startShell);
        data->setSignInCallsRole(&startCalls);
    }
    // The role objects are members of Start, so they are destroyed before the StateObjects base
    // that holds data. Clearing the pointers here, while the roles still exist, keeps the state
    // from calling a dead role during its own teardown.
    ~Start() {
        data->setSignInFacadeRole(nullptr);
        data->setSignInShellRole(nullptr);
        data->setSignInCallsRole(nullptr);
    }
    StartFacade facade;
    StartShell startShell;
    StartCalls startCalls;
};

// Compares the names in the step table without running a step. The whole list is compared, so
// adding, dropping, renaming or moving a step fails here until the wanted list is changed with it.
TEST(StateStart, StepsRunInTheirOrder) {
    std::vector<std::string> names;
    for (const auto& step : DataManager::initializeSteps()) names.push_back(step.name);
    const std::vector<std::string> wanted = {
        "clear timers",           "start values",
        "reset cached data",      "observe call manager, facade and workspace",
        "observe notifications",  "observe windows",
        "observe cameras",        "observe screens",
        "default devices",        "user-notification delegate",
        "presentation in window", "clear stored password",
        "camera and sharables",
    };
    EXPECT_EQ(names, wanted);
}

TEST(StateStart, StartValuesAndTheClearPassword) {
    Start s;
    // The values seeded from here on differ from the ones expected after start-up, for example a
    // screenSplit of 0.2 against 0.7. A start value that initialize() forgot to write would
    // therefore show.
    s.defaults->setValue("zunPassword", "in the clear");
    s.defaults->setValue("zunStartWithPresentationInWindow", true);
    s.data->anyShown = false;
    s.data->screenSplit = 0.2;
    s.data->presentationState = "rx";
    s.data->hasPersonalContacts = true;
    // Taken just before start-up as a lower bound for missedCallsAckTime. The check is "not
    // earlier" rather than "later" because both times can fall in the same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    s.data->initialize(s.center);
    EXPECT_EQ(s.defaults->stringForKey("zunPassword"), "");
    // A valid object shows that the key is still there after start-up: the stored password is
    // overwritten, not removed.
    EXPECT_TRUE(s.defaults->objectForKey("zunPassword").isValid());
    EXPECT_TRUE(s.data->startWithPresentationInWindow.get());
    EXPECT_TRUE(s.data->anyShown.get());
    EXPECT_DOUBLE_EQ(s.data->screenSplit.get(), 0.7);
    EXPECT_TRUE(s.data->presentationState.get().isEmpty());
    EXPECT_FALSE(s.data->hasPersonalContacts.get());
    EXPECT_EQ(s.data->cachedDataResets(), 1);
    EXPECT_GE(s.data->missedCallsAckTime.get(), before);
    EXPECT_FALSE(s.data->zunAuthenticated.get());
    EXPECT_EQ(s.data->zunAuthStatus.get(), 0);
    // Without a camera button the camera is on.
    EXPECT_TRUE(s.data->cameraOn.get());

    // An empty password is not written at all.
    Start t;
    t.data->initialize(t.center);
    // Asks for the object rather than the string, since only that tells an absent key from a
    // stored empty value.
    EXPECT_FALSE(t.defaults->objectForKey("zunPassword").isValid());
}

TEST(StateStart, ReportsReachTheirHandlersOnceInitialized) {
    Start s;
    bridge::CoreListenerHandler dispatcher;
    // Posted before start-up, when the state observes nothing yet, so the count stays 0. The same
    // post after initialize() must give exactly 1, which also rules out a doubled observer.
    s.center.post(fnd::Notification{"NotificationMissingCoreSettings", nullptr, {}});
    EXPECT_EQ(s.facade.initialSettings, 0);
    s.data->initialize(s.center);
    s.center.post(fnd::Notification{"NotificationMissingCoreSettings", nullptr, {}});
    EXPECT_EQ(s.facade.initialSettings, 1);
    s.center.post(fnd::Notification{"NotificationSetCoreSettings", nullptr, {}});
    // The title is the display name StartFacade returns, so this follows the report from the
    // centre through the facade to the shell.
    EXPECT_EQ(s.startShell.titles, QStringList{"Ann Example"});
    // The dispatcher with no report yet: "the application was not ready".
    s.center.post(fnd::Notification{"NotificationAuthentication", &dispatcher, {}});
    EXPECT_EQ(s.data->zunAuthStatus.get(), 22);
    // A non-zero status is set first so that the network report's reset to 0 can be seen; the same
    // report must also log out once.
    s.data->zunAuthStatus = 12;
    s.center.post(fnd::Notification{"NotificationNetworkStatusChange", nullptr, {}});
    EXPECT_EQ(s.data->zunAuthStatus.get(), 0);
    EXPECT_EQ(s.facade.logouts, 1);
    // The endpoint model as the object: a fresh one is uninitialised, which
    // signed out changes nothing.
    s.center.post(fnd::Notification{"NotificationEndPoint", dispatcher.endPoint().get(), {}});
    EXPECT_FALSE(s.data->offline.get());
}

// The rows follow two rules. The camera is on when there is no camera button or the toggle is set;
// auto-resizing needs contextual support, a camera that is off and a user who is not a guest. Row
// three (button, toggle off, contextual, no guest) gives camera off and resizing on; row four
// differs only in the guest flag and loses the resizing.
TEST(StateStart, CameraAndAutoResizingTable) {
    const struct {
        bool button, toggle, contextual, guest;
        bool cameraOn, autoResizing;
    } rows[] = {
        {false, false, true, false, true, false},  {true, true, true, false, true, false},
        {true, false, true, false, false, true},   {true, false, true, true, false, false},
        {true, false, false, false, false, false},
    };
    for (const auto& row : rows) {
        // A new Start for each row brings the reparent count back to 0, which the exact counts
        // below depend on.
        Start s;
        s.facade.cameraButton = row.button;
        s.facade.contextual = row.contextual;
        s.defaults->setValue("zunCameraToggle", row.toggle);
        s.data->zunGuest = row.guest;
        s.data->initialize(s.center);
        EXPECT_EQ(s.data->cameraOn.get(), row.cameraOn) << row.button << row.toggle;
        EXPECT_EQ(s.data->autoResizing.get(), row.autoResizing) << row.button << row.toggle;
        // The video view is moved only when auto-resizing comes on at start-up, so a row that
        // leaves it off expects no call.
        EXPECT_EQ(s.startShell.reparents, row.autoResizing ? 1 : 0);
        // A second start-up computes the same flags. The count has to stay at 1, not reach 2, in
        // the row with resizing on: the move follows a change of the value, not each run.
        s.data->initialize(s.center);
        EXPECT_EQ(s.startShell.reparents, row.autoResizing ? 1 : 0) << "changed nothing";
    }
}

TEST(StateStart, UserNotificationDecisions) {
    Start s;
    // The centre given before start-up gets the state as its delegate (a
    // connection to no bus: nothing is shown here).
    notify::UserNotificationCenter centre(QDBusConnection(QStringLiteral("state-start-no-bus")));
    s.data->setUserNotificationCenter(&centre);
    s.data->initialize(s.center);
    // Fatal on a mismatch, because the next line dereferences the delegate.
    ASSERT_EQ(centre.delegate(), &s.data->userNotificationDelegate());
    auto& delegate = *centre.delegate();
    notify::UserNotification chat;
    chat.userInfo = {{"type", "chat"}, {"session", "contact:bob"}};
    notify::UserNotification incoming;
    incoming.userInfo = {{"type", "incoming"}};
    EXPECT_TRUE(delegate.shouldPresentNotification(chat));
    // This is the calls object of StateObjects, which supplies the connected state; startCalls
    // only counts answers. A connected call holds back chat notifications but still lets an
    // incoming call through.
    s.calls.connected = true;
    EXPECT_FALSE(delegate.shouldPresentNotification(chat));
    EXPECT_TRUE(delegate.shouldPresentNotification(incoming));
    s.calls.connected = false;

    // Clicking the body of an incoming-call notification must not answer it; only the action
    // button does, as the next pair of lines shows.
    delegate.didActivateNotification(incoming, notify::ActivationType::ContentsClicked);
    EXPECT_EQ(s.startCalls.answers, 0);
    delegate.didActivateNotification(incoming, notify::ActivationType::ActionButtonClicked);
    EXPECT_EQ(s.startCalls.answers, 1);

    // For a chat a click on the body is enough: the session in userInfo is selected and the
    // contacts are shown. The counts run over the three activations made here, so activations at 1
    // and answers still at 1 show that the chat click answered no call.
    delegate.didActivateNotification(chat, notify::ActivationType::ContentsClicked);
    EXPECT_EQ(s.startShell.sessions, QStringList{"contact:bob"});
    EXPECT_TRUE(s.data->contactsShown.get());
    EXPECT_EQ(s.startShell.activations, 1);
    EXPECT_EQ(s.startCalls.answers, 1);
}

}  // namespace
