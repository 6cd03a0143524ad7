// The notification centre against a fake notification server on a private
// session bus: what Notify carries, the activation types, the user info kept
// in the process, and signals from any other client ignored.

#include "platform/usernotifications/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonArray>
#include <QtDBus/QDBusConnection>
#include <functional>
#include <memory>
#include <vector>

#include "support/FakeNotificationServer.h"
#include "testsupport/DesktopServices.h"

namespace {

using notify::ActivationType;
using notify::UserNotification;
using notify::UserNotificationCenter;

// Signals reach the centre's slots only while this thread processes events, so the tests wait here
// instead of sleeping. The condition is tested before the deadline, so one that already holds
// returns true at once, even with ms at 0. processEvents returns early when nothing is pending,
// which makes this a polling loop.
bool runEventsUntil(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Stands in for the application: it declines a notification whose user info has "hidden" set to
// true and records each activation it is given. A missing "hidden" key reads as false, so ordinary
// notifications are presented.
class RecordingDelegate : public notify::UserNotificationCenterDelegate {
public:
    struct Activation {
        uint identifier;
        QString type;  // the user info's "type"
        ActivationType activation;
    };

    bool shouldPresentNotification(const UserNotification& notification) override {
        return !notification.userInfo.value("hidden").toBool();
    }
    void didActivateNotification(const UserNotification& notification,
                                 ActivationType type) override {
        activations.push_back(
            {notification.identifier, notification.userInfo.value("type").toString(), type});
    }

    std::vector<Activation> activations;
};

// Has an action button but no reply button and no subtitle. The caller address doubles as a marker
// that the first test searches for in the server's log.
UserNotification incomingCall() {
    UserNotification notification;
    notification.title = QStringLiteral("Incoming call");
    notification.informativeText = QStringLiteral("Bob B\u00f6hm");
    notification.hasActionButton = true;
    notification.actionButtonTitle = QStringLiteral("Answer");
    notification.userInfo = {{"type", "incoming"}, {"caller", "sip:bob@secret.example"}};
    return notification;
}

// The counterpart of incomingCall: a reply button instead of an action button, and a subtitle, so
// that the joining of subtitle and text is exercised.
UserNotification chatMessage() {
    UserNotification notification;
    notification.title = QStringLiteral("Carol");
    notification.subtitle = QStringLiteral("Chat");
    notification.informativeText = QStringLiteral("lunch?");
    notification.hasReplyButton = true;
    notification.userInfo = {{"type", "chat"}, {"session", "contact:carol"}};
    return notification;
}

// The bus and the fake server are started once and shared by the suite, while each test gets its
// own connection, centre and delegate. What the server has recorded therefore carries over from
// test to test, but activations and shown notifications do not.
class UserNotifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves ready_ false; SetUp repeats both checks first, so the tests are
        // skipped rather than failed.
        if (!PrivateDbusDaemon::available() || !FakeNotificationServer::missing().empty()) return;
        bus_ = new DbusSessionBus;
        server_ = new FakeNotificationServer;
        // The server needs a running bus, so the order matters, and it is not started when the bus
        // fails.
        ready_ = bus_->start() && server_->start();
    }
    static void TearDownTestSuite() {
        // The server goes before the bus it is connected to. Both pointers may be null here, which
        // delete accepts.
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
        // Qt hands back an existing connection when a name is reused, so the counter gives each
        // test a new one: "centre-1", then "centre-2".
        const QString name = QStringLiteral("centre-%1").arg(++connections_);
        // Stored before connecting, so TearDown also drops a connection whose check fails below.
        // After a skip it is still empty.
        connection_ = name;
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), name);
        ASSERT_TRUE(bus.isConnected());
        centre_ = std::make_unique<UserNotificationCenter>(bus);
        centre_->setApplicationName(QStringLiteral("Korvanta"));
        centre_->setDelegate(&delegate_);
    }
    void TearDown() override {
        // The centre holds a reference to the connection and unhooks its signals through it, so it
        // must go first; Qt closes a connection only when its last reference is dropped.
        centre_.reset();
        if (!connection_.isEmpty()) QDBusConnection::disconnectFromBus(connection_);
    }

    // Waits until the delegate has seen `count` activations.
    bool activated(size_t count) {
        // At least count, so that surplus activations end the wait too; the tests then compare the
        // exact number themselves.
        return runEventsUntil([&] { return delegate_.activations.size() >= count; });
    }

    static DbusSessionBus* bus_;
    static FakeNotificationServer* server_;
    static bool ready_;
    static int connections_;
    QString connection_;
    RecordingDelegate delegate_;
    std::unique_ptr<UserNotificationCenter> centre_;
};

DbusSessionBus* UserNotifications::bus_ = nullptr;
FakeNotificationServer* UserNotifications::server_ = nullptr;
bool UserNotifications::ready_ = false;
int UserNotifications::connections_ = 0;

TEST_F(UserNotifications, NotifyCarriesTheBannerAndTheUserInfoStaysInTheProcess) {
    // Earlier tests may have left entries on the shared server, so this test looks only at what
    // comes after this index.
    const size_t before = server_->notified().size();
    const uint call = centre_->deliverNotification(incomingCall());
    const uint chat = centre_->deliverNotification(chatMessage());
    ASSERT_NE(call, 0u);
    ASSERT_NE(chat, 0u);
    const std::vector<QJsonObject> notified = server_->notified();
    ASSERT_EQ(notified.size(), before + 2);
    const QJsonObject& first = notified[before];
    EXPECT_EQ(first["id"].toInt(), static_cast<int>(call));
    EXPECT_EQ(first["app"].toString(), "Korvanta");
    EXPECT_EQ(first["replaces"].toInt(), 0);
    EXPECT_EQ(first["summary"].toString(), "Incoming call");
    EXPECT_EQ(first["body"].toString(), QStringLiteral("Bob B\u00f6hm"));
    // The default action has an empty label, and there is no "reply" pair because incomingCall
    // sets no reply button.
    EXPECT_EQ(first["actions"].toArray(), QJsonArray({"default", "", "action", "Answer"}));
    EXPECT_EQ(first["hints"].toArray(), QJsonArray());
    EXPECT_EQ(first["timeout"].toInt(), -1);
    const QJsonObject& second = notified[before + 1];
    EXPECT_EQ(second["body"].toString(), "Chat\nlunch?");
    EXPECT_EQ(second["actions"].toArray(), QJsonArray({"default", "", "reply", "Reply"}));
    // The user info went nowhere.
    EXPECT_EQ(server_->log().find("secret.example"), std::string::npos);
    EXPECT_EQ(server_->log().find("contact:carol"), std::string::npos);

    const QList<UserNotification> shown = centre_->deliveredNotifications();
    ASSERT_EQ(shown.size(), 2);
    // The list comes from a QHash, whose order is unspecified, so entries are told apart by id and
    // not by position.
    for (const UserNotification& notification : shown) {
        if (notification.identifier == call) {
            EXPECT_EQ(notification.userInfo.value("caller").toString(), "sip:bob@secret.example");
        } else {
            EXPECT_EQ(notification.identifier, chat);
            EXPECT_EQ(notification.userInfo.value("session").toString(), "contact:carol");
        }
    }
}

TEST_F(UserNotifications, EachActionKeyIsItsActivationType) {
    struct Row {
        const char* key;
        bool chat;
        ActivationType expected;
    };
    const Row rows[] = {
        {"default", false, ActivationType::ContentsClicked},
        {"action", false, ActivationType::ActionButtonClicked},
        {"default", true, ActivationType::ContentsClicked},
        {"reply", true, ActivationType::Replied},
    };
    // The delegate lives through all rows, so the expected number of activations grows by one per
    // row, from 1 to 4.
    size_t count = 0;
    for (const Row& row : rows) {
        const uint id = centre_->deliverNotification(row.chat ? chatMessage() : incomingCall());
        ASSERT_NE(id, 0u);
        // A key the centre does not know first: nothing; then the row's key.
        ASSERT_TRUE(server_->invoke(id, "unknown-key"));
        ASSERT_TRUE(server_->invoke(id, row.key));
        ASSERT_TRUE(activated(++count)) << row.key;
        // The unknown key was sent before the row's key, so an activation for it would already
        // have been counted: the first row would show 2 instead of 1.
        ASSERT_EQ(delegate_.activations.size(), count) << row.key;
        const RecordingDelegate::Activation& seen = delegate_.activations.back();
        EXPECT_EQ(seen.identifier, id);
        // The signal carries just an id and a key, so the type can only come from the user info
        // the centre kept under that id.
        EXPECT_EQ(seen.type, row.chat ? "chat" : "incoming");
        EXPECT_EQ(seen.activation, row.expected) << row.key;
    }
}

TEST_F(UserNotifications, AForgedActionInvokedIsIgnored) {
    const uint id = centre_->deliverNotification(incomingCall());
    ASSERT_NE(id, 0u);
    // Another client emits the server's signal for our id, and the server
    // for an id it never gave us; then the server's own answer comes. The
    // bus keeps the order it received them in, so once the last one is here
    // the first two have been seen.
    ASSERT_TRUE(server_->forgeInvoke(id, "action"));
    ASSERT_TRUE(server_->invoke(id + 1000, "action"));
    ASSERT_TRUE(server_->invoke(id, "default"));
    ASSERT_TRUE(activated(1));
    // The wait accepts more than one activation, so the exact count is what shows that the two
    // earlier signals had no effect.
    ASSERT_EQ(delegate_.activations.size(), 1u);
    EXPECT_EQ(delegate_.activations[0].activation, ActivationType::ContentsClicked);
    EXPECT_EQ(delegate_.activations[0].identifier, id);
    // A forged close does not forget it either.
    ASSERT_TRUE(desktop_services::runTool(
                    {"dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
                     "org.freedesktop.Notifications.NotificationClosed",
                     "uint32:" + std::to_string(id), "uint32:2"},
                    "/dev/null") == 0);
    // This id has already been activated once. A second activation gets through because the entry
    // is dropped on an accepted close or a removal, not on a click.
    ASSERT_TRUE(server_->invoke(id, "action"));
    ASSERT_TRUE(activated(2));
    EXPECT_EQ(delegate_.activations[1].activation, ActivationType::ActionButtonClicked);
}

TEST_F(UserNotifications, AClosedNotificationIsForgottenAndNoLongerActs) {
    const uint closedByServer = centre_->deliverNotification(incomingCall());
    const uint removedByUs = centre_->deliverNotification(chatMessage());
    const uint kept = centre_->deliverNotification(chatMessage());
    ASSERT_NE(closedByServer, 0u);
    ASSERT_TRUE(server_->close(closedByServer));
    centre_->removeDeliveredNotification(removedByUs);
    // The removal takes effect in the centre at once, but the server's close arrives as a signal.
    // The count goes from 3 to 2 directly and reaches 1 only when events have been processed.
    ASSERT_TRUE(runEventsUntil([&] { return centre_->deliveredNotifications().size() == 1; }));
    EXPECT_EQ(centre_->deliveredNotifications().first().identifier, kept);
    // The centre sends CloseNotification without waiting for an answer, so the log has to be
    // polled. The newline in the search text keeps id 1 from matching "close 12".
    ASSERT_TRUE(runEventsUntil([&] {
        return server_->log().find("close " + std::to_string(removedByUs) + "\n") !=
               std::string::npos;
    }));
    ASSERT_TRUE(server_->invoke(closedByServer, "action"));
    // Sent after the one for the closed id, this signal marks the end of the wait: once it has
    // arrived, the earlier one has been handled and ignored.
    ASSERT_TRUE(server_->invoke(kept, "default"));
    ASSERT_TRUE(activated(1));
    ASSERT_EQ(delegate_.activations.size(), 1u);
    EXPECT_EQ(delegate_.activations[0].identifier, kept);
}

TEST_F(UserNotifications, ADeclinedNotificationIsNotSent) {
    const size_t before = server_->notified().size();
    UserNotification hidden = chatMessage();
    hidden.userInfo.insert("hidden", true);
    // The delegate is asked before a message is built, so 0 here comes from the refusal and not
    // from a failed call.
    EXPECT_EQ(centre_->deliverNotification(hidden), 0u);
    EXPECT_TRUE(centre_->deliveredNotifications().isEmpty());
    EXPECT_EQ(server_->notified().size(), before);
}

// Uses a bus of its own, outside the fixture, on which no notification server is started. Notify
// then fails, and deliverNotification must return 0 without storing an entry.
TEST(UserNotificationsWithoutServer, NothingIsShownAndNothingIsKept) {
    if (!PrivateDbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is missing";
    DbusSessionBus bus;
    ASSERT_TRUE(bus.start());
    {
        // The inner scope destroys the centre and this connection object before the disconnect
        // below, so no reference keeps the connection open when the bus goes away.
        QDBusConnection connection = QDBusConnection::connectToBus(
            QString::fromStdString(bus.address()), QStringLiteral("centre-no-server"));
        UserNotificationCenter centre(connection);
        EXPECT_EQ(centre.deliverNotification(incomingCall()), 0u);
        EXPECT_TRUE(centre.deliveredNotifications().isEmpty());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("centre-no-server"));
}

}  // namespace
