// The state's answers to the desktop's notification server, live: a fake
// server (python3-dbus) on a private session bus records each Notify and
// emits the user's ActionInvoked and NotificationClosed; the state, started
// with the centre on that bus, decides what is shown and acts on what the
// user clicked. The banners are posted as the call manager and the chat post
// them (their type and fields in the user info).

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtDBus/QDBusConnection>
#include <memory>
#include <vector>

#include "platform/usernotifications/UserNotificationCenter.h"
#include "platform/usernotifications/tests/support/FakeNotificationServer.h"
#include "support/StateFixture.h"
#include "testsupport/DesktopServices.h"

namespace {

using notify::UserNotification;

class RecordingShell : public state::StateSignInShellRole {
public:
    void selectChatSession(const QString& session) override { sessions.push_back(session); }
    void activateIgnoringOtherApps() override { ++activations; }
    std::vector<QString> sessions;
    int activations = 0;
};

class RecordingCalls : public state::StateSignInCallsRole {
public:
    void answerFirstIncomingCall() override { ++answers; }
    int answers = 0;
};

UserNotification incomingCall() {
    UserNotification notification;
    notification.title = QStringLiteral("Incoming call");
    notification.informativeText = QStringLiteral("Bob");
    notification.hasActionButton = true;
    notification.actionButtonTitle = QStringLiteral("Answer");
    notification.userInfo = {{"type", "incoming"}, {"caller", "sip:bob@example.org"}};
    return notification;
}

UserNotification chatMessage(const QString& session) {
    UserNotification notification;
    notification.title = QStringLiteral("Carol");
    notification.informativeText = QStringLiteral("lunch?");
    notification.hasReplyButton = true;
    notification.userInfo = {{"type", "chat"}, {"session", session}};
    return notification;
}

bool contains(const QList<UserNotification>& shown, uint identifier) {
    for (const UserNotification& notification : shown)
        if (notification.identifier == identifier) return true;
    return false;
}

class StateNotificationsLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!PrivateDbusDaemon::available() || !FakeNotificationServer::missing().empty()) return;
        bus_ = new DbusSessionBus;
        server_ = new FakeNotificationServer;
        ready_ = bus_->start() && server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete bus_;
        server_ = nullptr;
        bus_ = nullptr;
    }

    void SetUp() override {
        if (!PrivateDbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is missing";
        const std::string missing = FakeNotificationServer::missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(ready_) << (server_ != nullptr ? server_->log() : "");
        connection_ = QStringLiteral("state-centre-%1").arg(++connections_);
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), connection_);
        ASSERT_TRUE(bus.isConnected());
        centre_ = std::make_unique<notify::UserNotificationCenter>(bus);
        centre_->setApplicationName(QStringLiteral("Korvanta"));
        state_.data->setSignInShellRole(&shell_);
        state_.data->setSignInCallsRole(&calls_);
        state_.data->setUserNotificationCenter(centre_.get());
        state_.data->initialize(center_);
        ASSERT_EQ(centre_->delegate(), &state_.data->userNotificationDelegate());
    }
    void TearDown() override {
        if (state_.data) state_.data->setUserNotificationCenter(nullptr);
        centre_.reset();
        if (!connection_.isEmpty()) QDBusConnection::disconnectFromBus(connection_);
    }

    static bool waitFor(const std::function<bool()>& done) {
        return state_test::runEventsUntil(done, 5000);
    }
    // Lets the signals already on the bus arrive.
    static void settle() {
        state_test::runEventsUntil([] { return false; }, 300);
    }

    static DbusSessionBus* bus_;
    static FakeNotificationServer* server_;
    static bool ready_;
    static int connections_;
    QString connection_;
    fnd::NotificationCenter center_;
    state_test::StateObjects state_;
    RecordingShell shell_;
    RecordingCalls calls_;
    std::unique_ptr<notify::UserNotificationCenter> centre_;
};

DbusSessionBus* StateNotificationsLive::bus_ = nullptr;
FakeNotificationServer* StateNotificationsLive::server_ = nullptr;
bool StateNotificationsLive::ready_ = false;
int StateNotificationsLive::connections_ = 0;

TEST_F(StateNotificationsLive, AnIncomingCallIsAnsweredOnlyFromItsButtonAndOnlyFromTheServer) {
    const size_t before = server_->notified().size();
    const uint id = centre_->deliverNotification(incomingCall());
    ASSERT_NE(id, 0u);
    const std::vector<QJsonObject> notified = server_->notified();
    ASSERT_EQ(notified.size(), before + 1);
    EXPECT_EQ(notified.back()["id"].toInt(), static_cast<int>(id));
    EXPECT_EQ(notified.back()["actions"].toArray(),
              QJsonArray({"default", "", "action", "Answer"}));

    // A click on the banner itself answers nothing; a forged button click
    // from another client of the bus neither.
    ASSERT_TRUE(server_->invoke(id, "default"));
    ASSERT_TRUE(server_->forgeInvoke(id, "action"));
    settle();
    EXPECT_EQ(calls_.answers, 0);
    EXPECT_TRUE(shell_.sessions.empty());
    // The server's "Answer" button answers, once.
    ASSERT_TRUE(server_->invoke(id, "action"));
    ASSERT_TRUE(waitFor([&] { return calls_.answers == 1; })) << server_->log();
    settle();
    EXPECT_EQ(calls_.answers, 1);

    // Closed by the server: the user info goes, and a late click on it
    // does nothing.
    ASSERT_TRUE(contains(centre_->deliveredNotifications(), id));
    ASSERT_TRUE(server_->close(id));
    ASSERT_TRUE(waitFor([&] { return !contains(centre_->deliveredNotifications(), id); }));
    ASSERT_TRUE(server_->invoke(id, "action"));
    settle();
    EXPECT_EQ(calls_.answers, 1);
}

TEST_F(StateNotificationsLive, AChatBannerOpensItsConversationAndWaitsOutAConnectedCall) {
    // During a connected call the state declines the chat banner: nothing
    // reaches the server.
    const size_t before = server_->notified().size();
    state_.calls.connected = true;
    EXPECT_EQ(centre_->deliverNotification(chatMessage("contact:carol")), 0u);
    EXPECT_EQ(server_->notified().size(), before);
    // An incoming call still shows.
    const uint call = centre_->deliverNotification(incomingCall());
    EXPECT_NE(call, 0u);
    EXPECT_EQ(server_->notified().size(), before + 1);
    state_.calls.connected = false;

    // Clicked, and replied to: each opens its conversation with the
    // contacts panel shown and the application in front; the call banner's
    // body click answers nothing.
    const uint first = centre_->deliverNotification(chatMessage("contact:carol"));
    const uint second = centre_->deliverNotification(chatMessage("room:lunch"));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(server_->notified().size(), before + 3);
    EXPECT_FALSE(state_.data->contactsShown.get());
    ASSERT_TRUE(server_->invoke(first, "default"));
    ASSERT_TRUE(waitFor([&] { return shell_.sessions.size() == 1; })) << server_->log();
    EXPECT_EQ(shell_.sessions[0], "contact:carol");
    EXPECT_TRUE(state_.data->contactsShown.get());
    EXPECT_EQ(shell_.activations, 1);
    ASSERT_TRUE(server_->invoke(second, "reply"));
    ASSERT_TRUE(server_->invoke(call, "default"));
    ASSERT_TRUE(waitFor([&] { return shell_.sessions.size() == 2; })) << server_->log();
    EXPECT_EQ(shell_.sessions[1], "room:lunch");
    EXPECT_EQ(shell_.activations, 2);
    settle();
    EXPECT_EQ(calls_.answers, 0);
}

}  // namespace
