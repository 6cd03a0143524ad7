#pragma once

#include <QtCore/QString>
#include <cstdarg>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"

class QWidget;

namespace ak {
class Alert;
}
namespace fnd {
class UserDefaults;
}
namespace sec {
class Keychain;
}

namespace bridge {
struct ErrorInfo;
}

namespace state {

// What the state singleton asks of the application shell: its main window
// and the preference window's device pane. Until the shell installs itself
// (and in tests) there is no window and the pane does not open.
class StateShellRole {
public:
    virtual ~StateShellRole() = default;
    virtual QWidget* window() const { return nullptr; }
    virtual void showDevicesPreferencePanel() {}
};

// What it asks of the call manager: whether a line is connected.
class StateCallsRole {
public:
    virtual ~StateCallsRole() = default;
    virtual bool lineConnected() const { return false; }
};

// What the alerts ask of the facade: whether it uploads diagnostics, and the
// command that stops a collection ("stopCoroner"). Until the facade installs
// itself nothing uploads and nothing is sent.
class StateFacadeRole {
public:
    virtual ~StateFacadeRole() = default;
    virtual bool supportsCoronerUpload() const { return false; }
    virtual void stopCoroner() {}
};

// What they ask of the tone player: the error sound. Silent until installed.
class StateToneRole {
public:
    virtual ~StateToneRole() = default;
    virtual void bonk() {}
};

// The application-state singleton: one object for the process, whose
// observable members the views follow by key. Main thread only, except the
// log operations, which any thread may call.
class DataManager : public fnd::ObservableObject {
public:
    // The interface's logger category.
    static constexpr const char* LOG_CATEGORY = "PdcOSX";

    // The state over the given user defaults; the keychain keeps its file
    // (when no Secret Service answers) in keychainFolder.
    DataManager(fnd::UserDefaults& defaults, const QString& keychainFolder);
    ~DataManager() override;

    // The process's one instance, on the standard user defaults.
    static DataManager& sharedInstance();

    // The roles above; null: the defaults again.
    void setShellRole(StateShellRole* role);
    void setCallsRole(StateCallsRole* role);

    // --- log lines, any thread ----------------------------------------------
    // "<label> <message>" into the logger of LOG_CATEGORY at INFO, DEBUG, WARN
    // or ERROR, the message filled from the format (printf's) and cut at the
    // logger's limit; without the logger, "<LEVEL>: <label> <message>" in the
    // system log. The label is the calling method's name.
    static void log(const char* label, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void debug(const char* label, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void warn(const char* label, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void error(const char* label, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void logWithArgs(const char* label, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));
    static void debugWithArgs(const char* label, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));
    static void warnWithArgs(const char* label, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));
    static void errorWithArgs(const char* label, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));
    // Obtains the logger when it is not held yet (one caller at a time asks
    // the registry); whether it is held.
    static bool loggerReady();

    // --- helpers ------------------------------------------------------------
    // A new UUID, upper-case with dashes (36 characters).
    static QString createUUID();
    // "KorvantaCloud (<user>)" for the user default "zunUsername", or
    // "KorvantaCloud" without one.
    QString zunKeychainServiceName() const;
    // The user's stored password; empty when there is no user, no item, or
    // the keychain failed (logged with its message).
    QString loadPassword();
    // Stores the password (an empty one too) for the user; nothing without one.
    void savePassword(const QString& password);
    sec::Keychain& keychain() { return *keychain_; }

    // The notification "NotificationPtzStatus" (its value under "object").
    void handlePtzStatusChanged(const fnd::Notification& notification);
    void setHasLocalCameraControl(bool value);
    void setZunGuest(bool value);
    void setStartWithPresentationInWindow(bool value);
    void setContactsShown(bool value);
    void setActiveApp(bool value);

    // The device set-up prompt after the first sign-in, once per account of
    // the computer; its end (the alert's return code).
    void checkFirstLogin();
    void firstLoginAlertEnded(int returnCode);
    ak::Alert* firstLoginAlert() const { return firstLoginAlert_.get(); }

    // --- alerts of failed operations and of diagnostics collections --------
    void setFacadeRole(StateFacadeRole* role);
    void setToneRole(StateToneRole* role);
    // Registers the three handlers below for their notifications (once; the
    // registrations end with the object).
    void observeAlertRequests(
        fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter());
    // The notifications "RequestErrorInfoAlert" (an ErrorInfo), and
    // "RequestSetFavoriteFailed" (the code) and "NotificationCoronerInfo" (the
    // progress text), their values under "object"; and the same by value.
    void handleErrorAlert(const fnd::Notification& notification);
    void handleFavoriteSaveFailed(const fnd::Notification& notification);
    void handleCoronerInfo(const fnd::Notification& notification);
    void showErrorAlert(const bridge::ErrorInfo& info);
    void favoriteSaveFailed(qint64 code);
    void coronerInfo(const QString& info);
    // The end actions of the diagnostics sheets (a code of the sheet's button,
    // or SHEET_STOPPED when the program ended it).
    static constexpr int SHEET_STOPPED = -1000;
    void coronerCancelAlertDidEnd(int returnCode);
    void coronerAlertDidEnd(int returnCode);
    // At sign-out: an open diagnostics sheet is ended and forgotten, and the
    // collection stopped; nothing without one.
    void endDiagnosticsForSignOut();
    // The diagnostics sheet shown (progress or result), or none; the last
    // report's file name; every sheet still open, oldest first.
    ak::Alert* coronerAlert() const { return coronerAlert_; }
    QString coronerFile() const { return coronerFile_; }
    std::vector<ak::Alert*> openSheets() const;

    // A window entered or left full screen.
    void handleFullScreenToggle();
    // A window was miniaturised or brought back.
    void handleWindowMiniaturizedToggle(const QWidget* window, bool miniaturized);

    fnd::Observable<bool> hasLocalCameraControl{this, "hasLocalCameraControl", false};
    fnd::Observable<bool> zunGuest{this, "zunGuest", false};
    fnd::Observable<bool> startWithPresentationInWindow{this, "startWithPresentationInWindow",
                                                        false};
    fnd::Observable<bool> contactsShown{this, "contactsShown", false};
    fnd::Observable<bool> anyShown{this, "anyShown", true};
    fnd::Observable<bool> activeApp{this, "activeApp", false};
    fnd::Observable<bool> miniaturizedApp{this, "miniaturizedApp", false};
    // Whether the video view re-parents itself by the call's state.
    fnd::Observable<bool> autoResizing{this, "autoResizing", false};

private:
    fnd::UserDefaults& defaults_;
    std::unique_ptr<sec::Keychain> keychain_;
    std::unique_ptr<ak::Alert> firstLoginAlert_;
    StateShellRole* shell_;
    StateCallsRole* calls_;

    // The alerts' sheets, each with its end action, until it ends.
    struct OpenSheet {
        std::unique_ptr<ak::Alert> alert;
        std::function<void(int)> end;
    };
    void showSheet(std::unique_ptr<ak::Alert> alert, std::function<void(int)> end);
    void sheetEnded(ak::Alert* alert, int returnCode);
    void endCoronerSheet();
    void showCoronerResult(const QString& title, const QString& text);
    QString savedFileText() const;
    StateFacadeRole& facade() const;
    StateToneRole& tone() const;
    std::vector<OpenSheet> sheets_;
    ak::Alert* coronerAlert_ = nullptr;
    QString coronerFile_;
    QString coronerFolder_;
    StateFacadeRole* facade_ = nullptr;
    StateToneRole* tone_ = nullptr;
    std::unique_ptr<fnd::NotificationObservations> alertRequests_;
};

}  // namespace state
