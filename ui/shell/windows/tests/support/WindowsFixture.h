/*
 * Gives the window tests recorders in place of the shell's roles, along with the state objects
 * that the windows read. A test sets a recorder's plain or observable fields, which the role's
 * getters return, and afterwards reads the counters and string lists that the actions fill.
 * WindowsObjects ties the sign-in recorder and a manual clock to a state singleton kept in a
 * temporary folder, and undoes both ties when it is destroyed. A fixture can derive from it and
 * add the recorders it needs.
 */
#pragma once

#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <memory>

#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/shell/windows/ShellRoles.h"
#include "ui/state/DataManager.h"

// Recording roles and the objects every windows test needs: user defaults
// and a keychain folder of the test's own, the state singleton over them,
// and a manual clock installed as the main one.
namespace windows_test {

// The application delegate's observed flags and its actions.
class RecordingApplication : public fnd::ObservableObject, public shell::ShellApplicationRole {
public:
    // The recorder is its own observable object: the fnd::Observable members below are built with
    // this as their owner and a key, while the role's getters return their current values.
    fnd::ObservableObject* observable() override { return this; }
    bool appQuitting() const override { return appQuittingFlag.get(); }
    bool callInWindowOn() const override { return callInWindowOnFlag.get(); }
    // The dial text is a plain field apart from the observable launchURL. A test sets each on its
    // own, and clearLaunchURL() empties only the dial text.
    QString launchURLDialString() const override { return launchDial; }
    void clearLaunchURL() override {
        ++launchURLClears;
        launchDial.clear();
    }
    void quit() override { ++quits; }
    void activateIgnoringOtherApps() override { ++activations; }
    fnd::Observable<bool> appQuittingFlag{this, "appQuitting", false};
    fnd::Observable<bool> callInWindowOnFlag{this, "callInWindowOn", false};
    fnd::Observable<QString> launchURL{this, "launchURL"};
    QString launchDial;
    int launchURLClears = 0, quits = 0, activations = 0;
};

class RecordingFacade : public fnd::ObservableObject, public shell::ShellFacadeRole {
public:
    fnd::ObservableObject* observable() override { return this; }
    bool supportsContextualAutoResize() const override { return contextual.get(); }
    bool onpremMode() const override { return onprem; }
    bool serverRequired() const override { return serverNeeded; }
    bool supportsSSO() const override { return sso; }
    bool supportsVoicePlusCallingMeetingsOnly() const override { return voiceOnlyMeetings; }
    // Text without a scheme is refused even where QUrl accepts it: "example.com" is valid as a
    // relative address but gives no URL. Any scheme passes, so "javascript:alert(1)" does too, and
    // the choice of what may be opened is left to the caller. The second argument is ignored.
    std::optional<QUrl> makeURL(const QString& text, const QString&) const override {
        const QUrl url(text, QUrl::StrictMode);
        if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return std::nullopt;
        return url;
    }
    void startUpdate() override { commands << "performUpdate"; }
    void remindUpdateLater() override { commands << "skipUpdate"; }
    // The version follows a space, so skipping 2.1 records "skipUpdate 2.1" while reminding
    // records the bare "skipUpdate".
    void skipUpdate(const QString& version) override { commands << "skipUpdate " + version; }
    void stopUpdate() override { commands << "stopUpdate"; }
    // Records and accepts any path, even an empty one, so a test that expects an empty path to be
    // ignored is testing the caller.
    bool installUpdateWithFile(const QString& path) override {
        commands << "install " + path;
        return true;
    }
    // Only this flag is observable; the four below are plain fields, so changing them notifies
    // nobody.
    fnd::Observable<bool> contextual{this, "supportsContextualAutoResize", false};
    bool onprem = false, serverNeeded = false, sso = false, voiceOnlyMeetings = false;
    QStringList commands;
};

class RecordingCalls : public fnd::ObservableObject, public shell::ShellCallsRole {
public:
    fnd::ObservableObject* observable() override { return this; }
    bool lineConnected() const override { return connected.get(); }
    bool hasVideo() const override { return video.get(); }
    fnd::Observable<bool> connected{this, "lineConnected", false};
    fnd::Observable<bool> video{this, "hasVideo", false};
};

class RecordingContacts : public fnd::ObservableObject, public shell::ShellContactsRole {
public:
    fnd::ObservableObject* observable() override { return this; }
    // Button 2 alone counts as showing chats; the initial 0 does not.
    bool showingChats() const override { return currentButton.get() == 2; }
    double singleColumnWidth() const override { return columnWidth; }
    fnd::Observable<int> currentButton{this, "currentButton", 0};
    double columnWidth = 0;
};

class RecordingTone : public shell::ShellToneRole {
public:
    void bonk() override { ++bonks; }
    int bonks = 0;
};

class RecordingPreferences : public shell::ShellPreferencesRole {
public:
    void showNetworkPreferencePanel() override { ++networkPanels; }
    bool webProxyEnabled() const override { return proxyEnabled; }
    bool proxyEnabled = false;
    int networkPanels = 0;
};

class RecordingWorkspace : public shell::ShellWorkspaceRole {
public:
    // Stores the URL as QUrl writes it, so a scheme given as HTTPS is recorded as https. It
    // reports success without opening anything.
    bool openURL(const QUrl& url) override {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

// What the sign-in machine sends to the facade.
class RecordingSignInFacade : public state::StateSignInFacadeRole {
public:
    void login(const QString& password) override { sent << "login " + password; }
    void ssoLogin() override { sent << "ssoLogin"; }
    void logout() override { sent << "logout"; }
    void determineLoginTypes() override { sent << "determineLoginTypes"; }
    QStringList sent;
};

// The folder is declared first and so removed last, after the defaults and the state that keep
// their files in it.
struct WindowsObjects {
    QTemporaryDir folder;
    std::unique_ptr<fnd::UserDefaults> defaults;
    std::unique_ptr<state::DataManager> data;
    fnd::ManualRunLoopClock clock;
    fnd::RunLoopClock* savedClock = nullptr;
    RecordingSignInFacade signInFacade;

    WindowsObjects() {
        defaults = std::make_unique<fnd::UserDefaults>(QStringLiteral("korvanta"),
                                                       folder.filePath(QStringLiteral("config")));
        data = std::make_unique<state::DataManager>(*defaults,
                                                    folder.filePath(QStringLiteral("keychain")));
        data->setSignInFacadeRole(&signInFacade);
        // setMain() returns the clock it replaces, which is kept so that the destructor can put it
        // back.
        savedClock = fnd::RunLoopClock::setMain(&clock);
    }
    ~WindowsObjects() {
        // Detached first, so that nothing the state does while it is being destroyed is sent to
        // the recorder.
        data->setSignInFacadeRole(nullptr);
        // Its timers run on the manual clock, so it goes first.
        data.reset();
        // Restored while the manual clock member still exists, so the main clock never points to a
        // destroyed object.
        fnd::RunLoopClock::setMain(savedClock);
    }
};

}  // namespace windows_test
