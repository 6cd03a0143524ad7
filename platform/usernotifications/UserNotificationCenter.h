#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

class QDBusMessage;

// The user-notification centre of the desktop: notifications shown by the
// notification server that owns org.freedesktop.Notifications on the session
// bus (the Desktop Notifications protocol), and the user's answers to them
// reported to a delegate.
//
// A notification carries a title, an informative text, an optional action
// button ("Answer", "Add") and an optional reply button; the server's actions
// are "default" (the banner itself), "action" and "reply". Its user info never
// leaves the process: it is kept here under the id the server returned, until
// the server reports the notification closed.
//
// Activation types: the banner clicked (1), the action button (2), the reply
// button (3; the protocol carries no reply text, so the delegate opens the
// conversation instead).
//
// Only the server may activate: any client of the bus can emit a signal named
// ActionInvoked, so a signal counts only when it comes from the unique name
// that answered the Notify call of that id, for an id this centre was given.
//
// Main thread only (the bus delivers its signals there).
namespace notify {

struct UserNotification {
    QString title;
    QString subtitle;
    QString informativeText;
    bool hasActionButton = false;
    QString actionButtonTitle;
    bool hasReplyButton = false;
    QVariantMap userInfo;
    // Given by the centre when delivered: the server's id, 0 before.
    uint identifier = 0;
};

enum class ActivationType {
    None = 0,
    ContentsClicked = 1,
    ActionButtonClicked = 2,
    Replied = 3,
};

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // Whether a notification is shown at all (it is, by default).
    virtual bool shouldPresentNotification(const UserNotification& /*notification*/) {
        return true;
    }
    virtual void didActivateNotification(const UserNotification& notification,
                                         ActivationType type) = 0;
};

class UserNotificationCenter : public QObject {
    Q_OBJECT

public:
    static constexpr const char* SERVICE = "org.freedesktop.Notifications";
    static constexpr const char* PATH = "/org/freedesktop/Notifications";
    static constexpr const char* INTERFACE = "org.freedesktop.Notifications";

    // The centre on the session bus, made on first use.
    static UserNotificationCenter& defaultCenter();

    // A centre on a given connection (a test's private bus).
    explicit UserNotificationCenter(const QDBusConnection& bus, QObject* parent = nullptr);
    ~UserNotificationCenter() override;

    void setDelegate(UserNotificationCenterDelegate* delegate) { delegate_ = delegate; }
    UserNotificationCenterDelegate* delegate() const { return delegate_; }

    // Shows the notification; the server's id, 0 when the delegate declined
    // it or the server did not answer (a log line says why).
    uint deliverNotification(const UserNotification& notification);
    // Takes a shown notification away.
    void removeDeliveredNotification(uint identifier);
    // The notifications shown and not yet closed.
    QList<UserNotification> deliveredNotifications() const;

    // The application name the server shows.
    void setApplicationName(const QString& name) { applicationName_ = name; }

private Q_SLOTS:
    void handleActionInvoked(const QDBusMessage& message);
    void handleNotificationClosed(const QDBusMessage& message);

private:
    struct Shown {
        UserNotification notification;
        QString server;  // the unique name that returned the id
    };

    // The shown notification a signal speaks of, when its sender may speak.
    const Shown* fromServer(const QDBusMessage& message, uint identifier) const;

    QDBusConnection bus_;
    UserNotificationCenterDelegate* delegate_ = nullptr;
    QString applicationName_;
    QHash<uint, Shown> shown_;
};

}  // namespace notify
