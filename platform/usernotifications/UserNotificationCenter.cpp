/*
 * Sends desktop notifications over D-Bus and turns the server's signals back into calls on a
 * delegate. deliverNotification asks the delegate, makes a blocking Notify call and stores the
 * notification in shown_ under the returned id, together with the unique bus name that replied.
 * Both signal handlers go through fromServer, which looks the id up there and compares the sender
 * with that name. An entry lives until it is removed here or the server's close signal arrives, so
 * one id can activate more than once.
 */
#include "platform/usernotifications/UserNotificationCenter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtDBus/QDBusMessage>

#include "base/logging/UniLogger.h"

namespace notify {

namespace {

// Notify blocks the calling thread, so this bounds how long a silent server can hold it.
constexpr int kCallTimeoutMs = 5000;

// The server's action keys; "default" is the banner itself.
constexpr const char* kDefaultAction = "default";
constexpr const char* kButtonAction = "action";
constexpr const char* kReplyAction = "reply";

UniLogger* centreLog() {
    return UniLogger::getLogger("UserNotificationCenter");
}

// The keys must stay the ones deliverNotification puts in the action list. An unknown key gives
// None, which handleActionInvoked drops.
ActivationType activationFor(const QString& key) {
    if (key == QLatin1String(kDefaultAction)) return ActivationType::ContentsClicked;
    if (key == QLatin1String(kButtonAction)) return ActivationType::ActionButtonClicked;
    if (key == QLatin1String(kReplyAction)) return ActivationType::Replied;
    return ActivationType::None;
}

}  // namespace

// The object is never deleted, so its destructor does not run at exit.
UserNotificationCenter& UserNotificationCenter::defaultCenter() {
    static UserNotificationCenter* centre =
        new UserNotificationCenter(QDBusConnection::sessionBus());
    return *centre;
}

// The application name is read once, here; a later change needs setApplicationName. The slots take
// the whole QDBusMessage because fromServer needs the sender's name as well as the arguments.
UserNotificationCenter::UserNotificationCenter(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), applicationName_(QCoreApplication::applicationName()) {
    // Every sender's signals of this name reach us; fromServer picks the
    // server's own.
    bus_.connect(QString(), QLatin1String(PATH), QLatin1String(INTERFACE),
                 QStringLiteral("ActionInvoked"), this, SLOT(handleActionInvoked(QDBusMessage)));
    bus_.connect(QString(), QLatin1String(PATH), QLatin1String(INTERFACE),
                 QStringLiteral("NotificationClosed"), this,
                 SLOT(handleNotificationClosed(QDBusMessage)));
}

// Each disconnect repeats the arguments of its connect, since Qt matches on them to find the hook
// to drop.
UserNotificationCenter::~UserNotificationCenter() {
    bus_.disconnect(QString(), QLatin1String(PATH), QLatin1String(INTERFACE),
                    QStringLiteral("ActionInvoked"), this, SLOT(handleActionInvoked(QDBusMessage)));
    bus_.disconnect(QString(), QLatin1String(PATH), QLatin1String(INTERFACE),
                    QStringLiteral("NotificationClosed"), this,
                    SLOT(handleNotificationClosed(QDBusMessage)));
}

uint UserNotificationCenter::deliverNotification(const UserNotification& notification) {
    // Without a delegate everything is presented. A refusal returns before any bus traffic.
    if (delegate_ != nullptr && !delegate_->shouldPresentNotification(notification)) return 0;
    // The list alternates key and label, so entries must be added in pairs: a call with an
    // "Answer" button gives "default", "", "action", "Answer".
    QStringList actions = {QLatin1String(kDefaultAction), QString()};
    if (notification.hasActionButton) {
        actions << QLatin1String(kButtonAction) << notification.actionButtonTitle;
    }
    if (notification.hasReplyButton) {
        actions << QLatin1String(kReplyAction)
                << QCoreApplication::translate("UserNotification", "Reply");
    }
    QString body = notification.informativeText;
    // The protocol has a single body field, so the subtitle becomes its first line: "Chat" and
    // "lunch?" give "Chat\nlunch?". With no informative text the subtitle stands alone, without a
    // trailing newline.
    if (!notification.subtitle.isEmpty()) {
        body = body.isEmpty() ? notification.subtitle : notification.subtitle + '\n' + body;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(SERVICE), QLatin1String(PATH),
                                       QLatin1String(INTERFACE), QStringLiteral("Notify"));
    // The argument types must match the signature of Notify: 0u is the unsigned id to replace,
    // here none, and -1 is the signed timeout that leaves expiry to the server.
    call << applicationName_ << 0u << QString() << notification.title << body << actions
         << QVariantMap() << -1;
    // Block runs no event loop while waiting, so a signal the server sends right after its reply
    // is handled only once the id is in shown_.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        centreLog()->warn("the notification \"%s\" was not shown: %s",
                          notification.title.toUtf8().constData(),
                          reply.errorMessage().toUtf8().constData());
        return 0;
    }
    const uint identifier = reply.arguments().first().toUInt();
    if (identifier == 0) return 0;
    // The call went to the well-known name, but the reply carries the server's unique name, which
    // is also what its signals carry.
    Shown shown{notification, reply.service()};
    shown.notification.identifier = identifier;
    shown_.insert(identifier, shown);
    return identifier;
}

void UserNotificationCenter::removeDeliveredNotification(uint identifier) {
    // An id not in shown_ sends nothing. Because the entry goes first, the server's later close
    // signal for it finds nothing to do.
    if (shown_.remove(identifier) == 0) return;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(SERVICE), QLatin1String(PATH),
                                                       QLatin1String(INTERFACE),
                                                       QStringLiteral("CloseNotification"));
    call << identifier;
    bus_.call(call, QDBus::NoBlock);
}

QList<UserNotification> UserNotificationCenter::deliveredNotifications() const {
    QList<UserNotification> all;
    for (const Shown& shown : shown_) all.append(shown.notification);
    return all;
}

// The result points into shown_, so it must not be used after the hash changes.
const UserNotificationCenter::Shown* UserNotificationCenter::fromServer(const QDBusMessage& message,
                                                                        uint identifier) const {
    const auto found = shown_.constFind(identifier);
    if (found == shown_.constEnd()) return nullptr;
    if (message.service() != found->server) {
        centreLog()->warn(
            "a notification signal for id %u from \"%s\", not the server \"%s\", "
            "is ignored",
            identifier, message.service().toUtf8().constData(), found->server.toUtf8().constData());
        return nullptr;
    }
    return &*found;
}

void UserNotificationCenter::handleActionInvoked(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) return;
    const uint identifier = arguments.at(0).toUInt();
    const ActivationType type = activationFor(arguments.at(1).toString());
    const Shown* shown = fromServer(message, identifier);
    if (shown == nullptr || type == ActivationType::None || delegate_ == nullptr) return;
    // A copy: the delegate may take the notification away.
    const UserNotification notification = shown->notification;
    delegate_->didActivateNotification(notification, type);
}

void UserNotificationCenter::handleNotificationClosed(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.isEmpty()) return;
    const uint identifier = arguments.at(0).toUInt();
    if (fromServer(message, identifier) != nullptr) shown_.remove(identifier);
}

}  // namespace notify
