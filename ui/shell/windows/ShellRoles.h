#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <optional>

namespace ak {
class Window;
}
namespace fnd {
class ObservableObject;
}

namespace shell {

// What the main window and the sign-in window ask of the objects around
// them: the application delegate, the facade, the call manager, the contacts
// panel, the tone player, the preferences and the workspace. Each role's
// defaults answer as if the object were absent: nothing observed, NO, empty,
// and actions that do nothing. The implementers install themselves; tests
// install recorders.
//
// observable() names the object whose keys are observed (by the names the
// comments give); null: nothing is observed.

// The application delegate: "appQuitting", "callInWindowOn", "launchURL".
class ShellApplicationRole {
public:
    virtual ~ShellApplicationRole() = default;
    virtual fnd::ObservableObject* observable() { return nullptr; }
    virtual bool appQuitting() const { return false; }
    virtual bool callInWindowOn() const { return false; }
    // The dial string of the URL that launched the application.
    virtual QString launchURLDialString() const { return QString(); }
    // The launch URL is used once.
    virtual void clearLaunchURL() {}
    // The whole quit sequence (confirmation and bounded wait).
    virtual void quit() {}
    // Brings the application forward, ignoring other applications.
    virtual void activateIgnoringOtherApps() {}
};

// The facade: "supportsContextualAutoResize", and its update commands.
class ShellFacadeRole {
public:
    virtual ~ShellFacadeRole() = default;
    virtual fnd::ObservableObject* observable() { return nullptr; }
    virtual bool supportsContextualAutoResize() const { return false; }
    virtual bool onpremMode() const { return false; }
    virtual bool serverRequired() const { return false; }
    virtual bool supportsSSO() const { return false; }
    virtual bool supportsVoicePlusCallingMeetingsOnly() const { return false; }
    // The URL of a non-empty, well-formed text; none otherwise.
    virtual std::optional<QUrl> makeURL(const QString& /*text*/, const QString& /*label*/) const {
        return std::nullopt;
    }
    virtual void startUpdate() {}
    virtual void remindUpdateLater() {}
    virtual void skipUpdate(const QString& /*version*/) {}
    virtual void stopUpdate() {}
    // Whether the installer took the file.
    virtual bool installUpdateWithFile(const QString& /*path*/) { return false; }
};

// The call manager: "lineConnected", "hasVideo".
class ShellCallsRole {
public:
    virtual ~ShellCallsRole() = default;
    virtual fnd::ObservableObject* observable() { return nullptr; }
    virtual bool lineConnected() const { return false; }
    virtual bool hasVideo() const { return false; }
};

// The contacts panel: "currentButton".
class ShellContactsRole {
public:
    virtual ~ShellContactsRole() = default;
    virtual fnd::ObservableObject* observable() { return nullptr; }
    // Its current tab is the chats tab.
    virtual bool showingChats() const { return false; }
    // The width of its list table plus that of its call area: one column.
    virtual double singleColumnWidth() const { return 0; }
};

// The tone player's refusal beep.
class ShellToneRole {
public:
    virtual ~ShellToneRole() = default;
    virtual void bonk() {}
};

// The preferences window's network pane.
class ShellPreferencesRole {
public:
    virtual ~ShellPreferencesRole() = default;
    virtual void showNetworkPreferencePanel() {}
    // The configured web proxy's "enabled".
    virtual bool webProxyEnabled() const { return false; }
};

// The shared workspace: opening a URL in the user's browser.
class ShellWorkspaceRole {
public:
    virtual ~ShellWorkspaceRole() = default;
    virtual bool openURL(const QUrl& /*url*/) { return false; }
};

}  // namespace shell
