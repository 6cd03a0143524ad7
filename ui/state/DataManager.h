#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <cstdarg>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopTimer.h"
// For the presentation and statistics block at the end.
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

#include "platform/foundation/KeyPathObserver.h"
#include "ui/bridge/stats/CallStatistics.h"
#include "ui/state/CallStatItem.h"
#include "ui/state/DataManagerDevices.h"

class QWidget;

namespace ak {
class Alert;
}
namespace fnd {
class UserDefaults;
class RunLoopClock;
}  // namespace fnd
namespace sec {
class Keychain;
}
namespace notify {
class UserNotificationCenter;
class UserNotificationCenterDelegate;
}  // namespace notify

namespace bridge {
struct ErrorInfo;
class ContactEntry;
class HistoryEntry;
class CoreListenerHandler;
}  // namespace bridge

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

// What it asks of the call manager: whether a line is connected. A call
// manager that is observable (its "lineConnected" and "hasVideo") is
// followed from the moment it is installed.
class StateCallsRole {
public:
    virtual ~StateCallsRole() = default;
    virtual bool lineConnected() const { return false; }
    virtual fnd::ObservableObject* observedCalls() {
        return dynamic_cast<fnd::ObservableObject*>(this);
    }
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

// --- sign-in ------------------------------------------------------------
// What the sign-in asks of the facade: its sign-in commands, the sign-out
// that sends "quit" and starts a fresh core, the initial settings, and the
// account's display name. Until the facade installs itself nothing is sent.
class StateSignInFacadeRole {
public:
    virtual ~StateSignInFacadeRole() = default;
    virtual void login(const QString& /*password*/) {}
    virtual void ssoLogin() {}
    virtual void logout() {}
    virtual void determineLoginTypes() {}
    virtual void saveInitialCoreSettings() {}
    virtual QString infoDisplayName() const { return QString(); }
    virtual bool supportsCameraOnOffButton() const { return false; }
    virtual bool supportsContextualAutoResize() const { return false; }
    virtual bool supportsPresentToView() const { return false; }
};

// What it asks of the shell and its windows: whether the sign-in window
// cancelled the sign-in, the address kept from a URL launch (dialled once
// signed in), the main window's title and visibility, bringing the
// application to the front, and whether the outgoing-call window shows a
// failed call.
class StateSignInShellRole {
public:
    virtual ~StateSignInShellRole() = default;
    virtual bool loginCanceled() const { return false; }
    virtual void handleLaunchURL() {}
    virtual void setMainWindowTitle(const QString& /*title*/) {}
    virtual bool mainWindowVisible() const { return false; }
    virtual void activateIgnoringOtherApps() {}
    virtual bool hasFailedCall() const { return false; }
    virtual void selectChatSession(const QString& /*session*/) {}
    // The application's dock badge.
    virtual void setDockBadge(const QString& /*label*/) {}
    // Re-parents the video view after the auto-resizing changed.
    virtual void updateVideoViewControllerSuperview() {}
};

// What it asks of the call manager: the guest's dial, the redial of a call
// that failed before the sign-in, ending the own calls, and answering.
class StateSignInCallsRole {
public:
    virtual ~StateSignInCallsRole() = default;
    virtual void dialNumberAsVoice(const QString& /*number*/) {}
    virtual void dialNumberAsVideo(const QString& /*number*/) {}
    virtual void handleFailedCallRedial() {}
    virtual void terminateSelf() {}
    virtual void answerFirstIncomingCall() {}
};

// The authentication report of the event dispatcher, as the sign-in reads it.
struct AuthReport {
    int status = 0;
    int error = 0;
    QString forgotPasswordURL;
    QString validateAccountURL;
};

// ===== presentation and call statistics: roles ==============================
// What the presentation asks of the facade: its start and stop commands and
// the main (people) video's wanted size. Nothing is sent until installed.
class StatePresentationFacadeRole {
public:
    virtual ~StatePresentationFacadeRole() = default;
    virtual void startPresentation() {}
    virtual void stopPresentation() {}
    virtual void requestPrimaryVideoFormat(double /*width*/, double /*height*/, double /*fps*/) {}
};

// What the presentation and the statistics ask of the call manager besides
// lineConnected: the call's media, and whether the last dial was a
// present-to dial (whose call ends with its presentation).
class StateCallMediaRole {
public:
    virtual ~StateCallMediaRole() = default;
    virtual bool hasVideo() const { return false; }
    virtual bool hasAudio() const { return false; }
    virtual bool isLastDialedTypePresentTo() const { return false; }
};

// What the wanted video size is taken from: the main window's video area,
// the video panel shown while the window is miniaturised, and whether a
// received presentation has a window of its own. Frames in points; the
// conversions give backing-store pixels for the view named. Until the
// in-call views install themselves there is no area and no panel.
class StateVideoViewsRole {
public:
    virtual ~StateVideoViewsRole() = default;
    virtual bool hasVideoArea() const { return false; }
    virtual QRectF videoAreaFrame() const { return QRectF(); }
    // The video area's window is miniaturised.
    virtual bool videoAreaMiniaturized() const { return false; }
    virtual QSizeF videoAreaSizeToBacking(const QSizeF& size) const { return size; }
    virtual bool hasVideoHUDPanel() const { return false; }
    virtual bool videoHUDPanelVisible() const { return false; }
    virtual QPointF videoHUDPanelOrigin() const { return QPointF(); }
    // With the panel's content view.
    virtual QSizeF videoHUDPanelSizeToBacking(const QSizeF& size) const { return size; }
    virtual bool presentationWindowOn() const { return false; }
};

// What the statistics rows ask of the facade: the object whose
// "callStatistics" is followed, and its newest record.
class StateStatisticsFacadeRole {
public:
    virtual ~StateStatisticsFacadeRole() = default;
    virtual fnd::ObservableObject* observedFacade() { return nullptr; }
    virtual bridge::CallStatisticsRecord callStatistics() const { return nullptr; }
};
// ===== end of presentation and call statistics: roles =======================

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
    // cameraOn again from the user's choice (and the auto-resizing after it).
    void updateCameraOn();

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
    // No mouse movement over the main window for a while (the idle view sets it).
    fnd::Observable<bool> goneIdle{this, "goneIdle", false};
    fnd::Observable<bool> activeApp{this, "activeApp", false};
    fnd::Observable<bool> miniaturizedApp{this, "miniaturizedApp", false};
    // Whether the video view re-parents itself by the call's state.
    fnd::Observable<bool> autoResizing{this, "autoResizing", false};

    // --- sign-in -----------------------------------------------------------
    void setSignInFacadeRole(StateSignInFacadeRole* role);
    void setSignInShellRole(StateSignInShellRole* role);
    void setSignInCallsRole(StateSignInCallsRole* role);

    // Start-up wiring, once: its steps in order (each named), then run.
    struct InitStep {
        const char* name;
        void (DataManager::*run)();
    };
    static const std::vector<InitStep>& initializeSteps();
    void initialize(fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter());
    // The lists back to their start values.
    void resetCachedData();

    void login(const QString& password);
    void ssoLogin();
    void loginAsGuestWithCallType(const QString& callType);
    void loginAsGuest();
    void retryLastLogin();
    void startLogin(const QString& password);
    void startSsoLogin();
    void determineLoginTypes();
    static QString zunDefaultServer() { return QString(); }
    void logout();
    void logoutIfGuest();
    void forceLogout();
    void forceLogoutIfReady();
    // The only writer of zunAuthenticated.
    void updateZunAuthenticated(bool flag);
    void updateLogoutAllowed();
    // Maps a report's notification value and error reason to zunAuthStatus.
    void updateAuthStatus(const QString& notificationValue, const QString& errorReason);

    // The reports: the notifications (their objects the dispatcher, the
    // endpoint model or a log-in-type record), and the same by value.
    void handleAuthChanged(const fnd::Notification& notification);
    void handleDetermineLoginTypesResults(const fnd::Notification& notification);
    void handleEndpointChanged(const fnd::Notification& notification);
    void handleSystemErrors(const fnd::Notification& notification);
    void handleProvisioningErrors(const fnd::Notification& notification);
    void handleNetworkChanges(const fnd::Notification& notification);
    void handleSetCoreSettings(const fnd::Notification& notification);
    void handleMissingCoreSettings(const fnd::Notification& notification);
    // A null report: a notification without its object.
    void authChanged(const AuthReport* report);
    void loginTypesResult(const QString& notificationValue, const QString& supportedTypes,
                          const QString& errorReason);
    void endpointChanged(int status, int subType);
    void systemError(int error);
    void provisioningError(int status);
    void networkChanged();
    void setCoreSettings();

    // The call manager's "lineConnected" changed: at the end of a guest's
    // call without a failure, the guest is signed out GUEST_LOGOUT_SECONDS
    // later; otherwise the contacts panel comes back.
    static constexpr double GUEST_LOGOUT_SECONDS = 0.5;
    void handleLineConnectedChanged();
    // The call manager's "hasVideo" changed: the video gets its size.
    void handleVideoConnectedChanged();

    // The remembered password of the last password sign-in.
    bool hasRememberedPassword() const { return rememberedPassword_.has_value(); }

    fnd::Observable<bool> zunAuthenticated{this, "zunAuthenticated", false};
    fnd::Observable<int> zunAuthStatus{this, "zunAuthStatus", 0};
    fnd::Observable<int> zunLoginType{this, "zunLoginType", 0};
    fnd::Observable<bool> zunCoreReady{this, "zunCoreReady", false};
    fnd::Observable<bool> zunTunneled{this, "zunTunneled", false};
    fnd::Observable<int> zunLoginAttempts{this, "zunLoginAttempts", 0};
    fnd::Observable<QString> zunAuthForgotPasswordURL{this, "zunAuthForgotPasswordURL"};
    fnd::Observable<QString> zunAuthValidateAccountURL{this, "zunAuthValidateAccountURL"};
    fnd::Observable<QString> zunGuestDisplayName{this, "zunGuestDisplayName"};
    fnd::Observable<QString> zunGuestServer{this, "zunGuestServer"};
    fnd::Observable<QString> zunGuestCallType{this, "zunGuestCallType"};
    fnd::Observable<bool> logoutAllowed{this, "logoutAllowed", false};
    fnd::Observable<bool> offline{this, "offline", false};
    fnd::Observable<bool> cameraOn{this, "cameraOn", false};
    // The lists' filter flags, cleared with the lists.
    fnd::Observable<bool> hasPersonalContacts{this, "hasPersonalContacts", false};
    fnd::Observable<bool> hasMyMeetings{this, "hasMyMeetings", false};
    fnd::Observable<bool> hasFavoriteContacts{this, "hasFavoriteContacts", false};
    fnd::Observable<bool> hasFavoriteMeetings{this, "hasFavoriteMeetings", false};
    fnd::Observable<bool> hasFavoriteThatAreMine{this, "hasFavoriteThatAreMine", false};
    fnd::Observable<bool> hasPresentToContacts{this, "hasPresentToContacts", false};
    fnd::Observable<bool> hasPresentationOnlyContacts{this, "hasPresentationOnlyContacts", false};
    fnd::Observable<QString> presentationState{this, "presentationState"};
    fnd::Observable<QString> presentationPrevState{this, "presentationPrevState"};
    fnd::Observable<int> anyPopovers{this, "anyPopovers", 0};
    fnd::Observable<double> screenSplit{this, "screenSplit", 0.7};
    fnd::Observable<bool> hasCallTransfer{this, "hasCallTransfer", false};
    fnd::Observable<QDateTime> missedCallsAckTime{this, "missedCallsAckTime"};

    // --- contacts, recents and missed calls --------------------------------
    // What a rebuild copies from the dispatcher's caches (under the monitor).
    struct ListSource {
        int contactsStatus = 0;
        int historyStatus = 0;
        std::vector<std::shared_ptr<bridge::ContactEntry>> contacts, meetings, favorites;
        std::shared_ptr<bridge::ContactEntry> testCall;
        std::vector<std::shared_ptr<bridge::HistoryEntry>> history;
        bool someContactsMine = false, someContactsPresentTo = false,
             someContactsPresentationOnly = false, someMeetingsMine = false,
             someFavoriteContacts = false, someFavoriteMeetings = false, someFavoriteMine = false;
    };
    static ListSource listSourceOf(const bridge::CoreListenerHandler& dispatcher);
    // The coalescing delay of contact changes, and the restarts after which a
    // pending rebuild is no longer put off.
    static constexpr double CONTACTS_COALESCE_SECONDS = 1.0;
    static constexpr qint64 CONTACTS_RESTART_LIMIT = 10;
    // The clock of the coalescing timer; null: the main one.
    void setClock(fnd::RunLoopClock* clock) { clock_ = clock; }
    // The notifications "NotificationContacts"/"NotificationContactUpdated"
    // and "NotificationHistory" (their object the dispatcher).
    void handleContactsChanged(const fnd::Notification& notification);
    void handleRecentsChanged(const fnd::Notification& notification);
    // The rebuilds from a copy; none or not loaded: nothing changes.
    void rebuildContacts(const ListSource* source);
    void rebuildRecents(const ListSource* source);
    using ContactRefs = std::vector<std::shared_ptr<bridge::ContactEntry>>;
    static ContactRefs& sortContactsByName(ContactRefs& contacts);
    ContactRefs makePresentToArray(const ContactRefs& contacts) const;
    void ackMissedCalls();
    qint64 computeNumMissedCalls();
    void updateDockTile();
    // The signed-in user's own contact, inserted first in the invitation
    // targets (none until the invitation code gives one).
    std::shared_ptr<bridge::ContactEntry> contactForCurrentLoggedInUser() const { return nullptr; }
    int contactsRebuilds() const { return contactsRebuilds_; }

    ContactRefs contacts, meetings, favorites, presentTo, inviteTargets;
    std::shared_ptr<bridge::ContactEntry> testCallContact;
    std::vector<std::shared_ptr<bridge::HistoryEntry>> recents;
    // Whether the lists were ever built since the last reset (nil before).
    bool listsBuilt = false;
    fnd::Observable<bool> hasAnyRecents{this, "hasAnyRecents", false};
    fnd::Observable<bool> hasAnyMissedCalls{this, "hasAnyMissedCalls", false};
    fnd::Observable<qint64> numMissedCalls{this, "numMissedCalls", 0};
    fnd::Observable<QString> missedCallsLabel{this, "missedCallsLabel"};
    fnd::Observable<qint64> numUnviewedChatMessages{this, "numUnviewedChatMessages", 0};
    fnd::Observable<int> chatsChanged{this, "chatsChanged", 0};

    // The user-notification centre's delegate (installed by initialize on
    // the centre given, or on none).
    void setUserNotificationCenter(notify::UserNotificationCenter* center);
    notify::UserNotificationCenterDelegate& userNotificationDelegate();

private:
    fnd::UserDefaults& defaults_;
    std::unique_ptr<sec::Keychain> keychain_;
    std::unique_ptr<ak::Alert> firstLoginAlert_;
    StateShellRole* shell_;
    StateCallsRole* calls_;
    // The call manager's "lineConnected" and "hasVideo", while installed.
    std::unique_ptr<fnd::KeyPathObserver> callsObserver_;
    void observeCalls();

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
    StateSignInFacadeRole& signInFacade() const;
    StateSignInShellRole& signInShell() const;
    StateSignInCallsRole& signInCalls() const;
    // The steps of initialize.
    void initClearTimers();
    void initStartValues();
    void initObserveObjects();
    void initObserveNotifications();
    void initObserveWindows();
    void initObserveCameras();
    void initObserveScreens();
    void initDevices();
    void initUserNotifications();
    void initPresentationInWindow();
    void initClearStoredPassword();
    void initCameraAndSharables();
    void updateAutoResizing();
    void handleContactsChangedTimer(const void* dispatcher);
    fnd::RunLoopClock* clock_ = nullptr;
    std::unique_ptr<fnd::RunLoopTimer> guestLogoutTimer_;
    std::unique_ptr<fnd::RunLoopTimer> contactsTimer_;
    // Timers let go after the restart limit: they still fire.
    std::vector<std::unique_ptr<fnd::RunLoopTimer>> releasedContactsTimers_;
    qint64 contactsTimerRestarts_ = 0;
    int contactsRebuilds_ = 0;
    StateSignInFacadeRole* signInFacade_ = nullptr;
    StateSignInShellRole* signInShell_ = nullptr;
    StateSignInCallsRole* signInCalls_ = nullptr;
    std::optional<QString> rememberedPassword_;
    fnd::NotificationCenter* initCenter_ = nullptr;
    std::unique_ptr<fnd::NotificationObservations> signInReports_;
    notify::UserNotificationCenter* userNotifications_ = nullptr;
    std::unique_ptr<notify::UserNotificationCenterDelegate> userNotificationDelegate_;
    int cachedDataResets_ = 0;

public:
    // How often the lists were returned to their start values.
    int cachedDataResets() const { return cachedDataResets_; }

    // ===== presentation and call statistics ==================================
public:
    void setPresentationFacadeRole(StatePresentationFacadeRole* role);
    void setCallMediaRole(StateCallMediaRole* role);
    void setVideoViewsRole(StateVideoViewsRole* role);

    // The start and stop timeouts of sending a presentation, seconds.
    static constexpr double PRESENTATION_START_TIMEOUT = 45.0;
    static constexpr double PRESENTATION_STOP_TIMEOUT = 15.0;
    // The main video's frame rate asked of the core.
    static constexpr double PRIMARY_VIDEO_FPS = 30.0;
    // The video panel's size while the window is miniaturised, points.
    static constexpr double VIDEO_HUD_PANEL_WIDTH = 432.0;
    static constexpr double VIDEO_HUD_PANEL_HEIGHT = 240.0;

    // presentationState: empty (none), "tx-starting", "tx-started",
    // "tx-stopping" or "rx-started". The user's commands; the line's end
    // also stops.
    void startPresentation();
    void stopPresentation();
    // The core's reports (notifications without objects), and the same
    // directly.
    void handlePresentationRxStarted(const fnd::Notification& notification);
    void handlePresentationRxStopped(const fnd::Notification& notification);
    void handlePresentationTxStarted(const fnd::Notification& notification);
    void handlePresentationTxStartFailed(const fnd::Notification& notification);
    void handlePresentationTxStopped(const fnd::Notification& notification);
    void presentationRxStarted();
    void presentationRxStopped();
    void presentationTxStarted();
    void presentationTxStartFailed();
    void presentationTxStopped();
    // A start or stop that the core did not confirm in time.
    void handlePresentationTimer();
    void clearPresentationState();
    void clearPresentationTimer();
    // Whether a start or stop timeout runs.
    bool presentationTimerRunning() const {
        return presentationTimer_ && presentationTimer_->isValid();
    }

    bool txStarted() const;
    bool txStarting() const;
    bool txStopping() const;
    bool rxStarted() const;
    // No transition enters "rx-starting": always false.
    bool rxStarting() const;
    bool wasTxStarted() const;
    bool wasRxStarted() const;

    // Asks the core for the main (people) video at the size the views give
    // it now, in backing-store pixels, when that differs from the last ask.
    void updateVideoFormats();
    // The next updateVideoFormats asks again whatever the size.
    void resetPrimaryVideoSize();
    // The presentation's share of a line's connection change (the next size
    // is asked afresh; a connected call's video gets its size, an ended
    // call's presentation stops) and of the call's video change.
    void presentationFollowLine(bool connected);
    void presentationFollowVideo();
    // The panel's origin with its fixed size (origin zero without a panel).
    QRectF videoHUDPanelFrame() const;
    // The size last asked for, backing-store pixels.
    QSizeF primaryVideoSize() const { return primaryVideoSize_; }

    // The statistics window's rows, rebuilt from every record the facade
    // publishes (its "callStatistics", followed from the role set).
    void setStatisticsFacadeRole(StateStatisticsFacadeRole* role);
    void handleCallStatisticsChanged();
    fnd::Observable<std::vector<CallStatItem>> callStatistics{this, "callStatistics"};

private:
    StatePresentationFacadeRole& presentationFacade() const;
    StateCallMediaRole& callMedia() const;
    StateVideoViewsRole& videoViews() const;
    void startPresentationTimer(double seconds);
    StatePresentationFacadeRole* presentationFacade_ = nullptr;
    StateCallMediaRole* callMedia_ = nullptr;
    StateVideoViewsRole* videoViews_ = nullptr;
    std::unique_ptr<fnd::RunLoopTimer> presentationTimer_;
    QSizeF primaryVideoSize_{0.0, 0.0};
    StateStatisticsFacadeRole* statisticsFacade_ = nullptr;
    std::unique_ptr<fnd::KeyPathObserver> statisticsObserver_;
    // ===== end of presentation and call statistics ===========================
public:
    // --- camera, microphone and speaker choice ------------------------------
    // Cameras from platform/avfoundation's back-end, microphones from
    // platform/coreaudio's inputs (monitors left out), speakers from its
    // outputs. Main thread only; the device notices (udev's, the sound
    // server's) arrive on their own threads and post their work here.
    void setDevicesFacadeRole(StateDevicesFacadeRole* role);
    // At start-up: the default devices, the capture devices, the speakers.
    void initializeDevices();
    // The capture devices' notices (udev's cameras, the sound server's
    // inputs), from now until the object goes.
    void watchDeviceNotices();
    void invalidateCameraPreferenceTimer();
    // Once signed in: the camera, microphone and speaker from the
    // preferences, then the speaker level.
    void updateDevicePreferences();

    void refreshCaptureDevices();
    void refreshCaptureVideoDevices();
    CaptureDeviceRef findBestVideoDevice();
    CaptureDeviceRef findBestVideoDevice(const CaptureDeviceList& devices);
    // The best format's width and height; the rate rounded into bestFps.
    QSizeF findBestSizeForDevice(const CaptureDevice& device, int* bestFps, bool limitedToMax);
    void updateSelectedVideoDeviceFromPreference();
    void setSelectedVideoDevice(CaptureDeviceRef device);
    void updateCameraPreference();
    void handleSelectedVideoDeviceSuspendedChanged();
    void refreshCaptureAudioDevices();
    CaptureDeviceRef findBestMicDevice();
    CaptureDeviceRef findBestMicDevice(const CaptureDeviceList& devices);
    void setSelectedMicDevice(CaptureDeviceRef device);
    void updateSDKMicPreference();
    void updateSelectedMicDeviceFromPreference();
    // A capture device came or went ("connected", "disconnected") or a
    // camera changed ("changed": its suspended state is read again). Any
    // thread: the work runs on the main queue.
    void postCaptureDeviceNotice(const char* notice);

    void refreshOutputDevices();
    void handleAudioPlaybackDevicesChanged(const fnd::Notification& notification);
    // The chosen speaker's name (null for none); sets selectedOutAudioDevice.
    QString findBestOutDevice();
    AudioDeviceRef findOutDeviceByName(const QString& name) const;
    AudioDeviceRef findOutDeviceById(uint32_t deviceId) const;
    void setSelectedOutDevice(const QString& name);
    void updateSelectedOutDeviceFromPreference();
    void determineDefaultDevices();
    void listenToBuiltInDeviceChanges(uint32_t deviceId);
    // Null: outDevicesAll.
    void listenToVolumeChanges(const AudioDeviceList* devices);
    std::vector<uint32_t> getVolumeControlChannels(uint32_t deviceId);
    std::vector<uint32_t> getMuteControlChannels(uint32_t deviceId);
    static constexpr double SPEAKER_LEVEL_DELAY_SECONDS = 0.1;
    void scheduleUpdateSpeakerLevelToDefault();
    void updateSpeakerLevelToDefault();
    // The volume and mute listener's work on the main queue: the address's
    // value read on the notice's thread (failed reads never get here).
    void handleOutputMuteChanged(uint32_t deviceId, uint32_t muted);
    void handleOutputVolumeChanged(uint32_t deviceId, float scalar);

    fnd::Observable<CaptureDeviceList> videoDevices{this, "videoDevices"};
    fnd::Observable<CaptureDeviceRef> selectedVideoDevice{this, "selectedVideoDevice"};
    fnd::Observable<CaptureDeviceList> micDevices{this, "micDevices"};
    fnd::Observable<CaptureDeviceRef> selectedMicDevice{this, "selectedMicDevice"};
    fnd::Observable<AudioDeviceList> outDevices{this, "outDevices"};
    fnd::Observable<AudioDeviceList> outDevicesAll{this, "outDevicesAll"};
    fnd::Observable<AudioDeviceRef> selectedOutAudioDevice{this, "selectedOutAudioDevice"};
    fnd::Observable<QString> selectedOutDevice{this, "selectedOutDevice"};
    // Object ids (kNoAudioDevice for none: the sound server's first device
    // has the id 0).
    static constexpr uint32_t kNoAudioDevice = 0xffffffffu;
    uint32_t defaultOutDeviceId = kNoAudioDevice;
    uint32_t defaultMicDeviceId = kNoAudioDevice;
    uint32_t builtInOutDeviceId = kNoAudioDevice;

    // What the device code keeps besides these (its own header).
    struct DeviceWatch;

private:
    static void dropDeviceWatch(DeviceWatch* watch);
    DeviceWatch& deviceWatch();
    StateDevicesFacadeRole& devicesFacade() const;
    void handleCaptureDeviceNotice(const QString& notice);
    StateDevicesFacadeRole* devicesFacade_ = nullptr;
    // Last: its listeners go before the rest of the object.
    std::unique_ptr<DeviceWatch, void (*)(DeviceWatch*)> deviceWatch_{nullptr, &dropDeviceWatch};
};

}  // namespace state
