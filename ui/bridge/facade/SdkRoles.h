#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantMap>

class CallStatsMonitorListener;

namespace fnd {
class ObservableObject;
}

// What the facade asks of the layers above it and of the core's hosting, one
// narrow role each. The state singleton and the shell implement theirs and
// install themselves; until then (and in tests) the defaults answer like a
// message to nobody: NO, empty, nothing done. Main thread only.
namespace bridge {

class CoreDeliveryTarget;

// The application state: its sign-in answers and the object whose
// "zunAuthenticated" the facade follows.
class SdkStateRole {
public:
    virtual ~SdkStateRole() = default;
    // The observed object; none: nothing is followed.
    virtual fnd::ObservableObject* observedState() { return nullptr; }
    virtual bool zunGuest() const { return false; }
    virtual QString zunGuestServer() const { return QString(); }
    // A new identifier for a guest's user name.
    virtual QString createUUID() const;
    // The sign-in window's status value.
    virtual void setZunAuthStatus(int /*status*/) {}
    // The user is signed in.
    virtual bool zunAuthenticated() const { return false; }
    // The application is frontmost.
    virtual bool activeApp() const { return false; }
    // The chosen speaker's name.
    virtual QString selectedOutDevice() const { return QString(); }
};

// The call manager: whether a call carries video.
class SdkCallsRole {
public:
    virtual ~SdkCallsRole() = default;
    virtual bool hasVideo() const { return false; }
};

// The application shell: whether it has finished launching, and the web
// proxy the user configured ("enabled", "host", "port", "username",
// "password", the password in the core's encrypted form).
class SdkShellRole {
public:
    virtual ~SdkShellRole() = default;
    virtual bool adReady() const { return false; }
    virtual QVariantMap configuredWebProxy() const { return QVariantMap(); }
    // An alert sheet on the main window, default button only, no completion.
    virtual void showAlertSheet(const QString& /*message*/, const QString& /*informative*/) {}
    // The video view's local preview stopped (YES) or restarted.
    virtual void muteVideo(bool /*muted*/) {}
};

// The core behind the facade: by default the hosting's process-wide objects
// (TaveshSDK); tests put a recording host in its place.
class SdkCoreHost {
public:
    virtual ~SdkCoreHost() = default;
    virtual bool initSDK();
    // Stops the core (bounded) and discards it.
    virtual bool uninitSDK();
    // The application id the channel gives; -1 without a channel.
    virtual int registerListener(CoreDeliveryTarget* target);
    virtual bool start();
    // The running core's per-run string cipher (chat texts, passwords);
    // the empty text without a core.
    virtual QString encryptString(const QString& text);
    virtual QString decryptString(const QString& text);
    // Hands an update package to the core's installer opener, which opens
    // only complete packages of its updates folder; false when it refuses
    // or no core runs.
    virtual bool installUpdate(const QString& path);
    // Installs the statistics listener of a line (0 or 1; null: none) in the
    // running core, which hands it to that line's statistics monitor.
    virtual void setCallStatsListener(CallStatsMonitorListener* listener, int line);
    // Takes it out of the running core again where it is still that line's.
    virtual void removeCallStatsListener(CallStatsMonitorListener* listener, int line);
};

}  // namespace bridge
