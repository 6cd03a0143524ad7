#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/shell/app/AppRoles.h"

class QWidget;
class UrlOpener;

namespace ak {
class Alert;
class Window;
}  // namespace ak
namespace fnd {
class Bundle;
class RunLoopClock;
class UserDefaults;
}  // namespace fnd
namespace bridge {
class SdkManager;
class SdkCoreHost;
}  // namespace bridge
namespace state {
class DataManager;
class FacadeSignInRole;
class StateForFacade;
}  // namespace state

// The root object of the interface: it starts the managers and the
// long-lived controllers in their fixed order, takes the URLs handed to the
// application, keeps the application-level flags others observe, and runs
// the quit sequence (a confirmation while calls are connected, a bounded
// wait for them to end, an orderly shut-down).
//
// Quit states: idle -> confirming (sheet shown) -> waiting (quit timer,
// quitTimerRetries 10 down to 0) -> quitting (appQuitting YES). Every
// request to terminate passes through applicationShouldTerminate; once
// quitting, it is answered at once.
//
// Main thread only; the timers run on the given clock (the main run loop).
namespace shell {

// The long-lived controllers, in the order the delegate creates them.
enum class AppControllerId {
    ContactsView,
    CallEndedView,
    VideoView,
    GlassView,
    InCallView,
    ChatSessionView,
    DialingCallWindow,
    IncomingCallWindow,
    LoginWindow,
    SharableWindow,
    DebugConsoleWindow,
    CallStatsWindow,
    CallStatsAdvancedWindow,
    AudioAnalyzerWindow,
};
constexpr size_t APP_CONTROLLER_COUNT = 14;

class AppDelegate;
using AppControllerFactory = std::function<std::unique_ptr<AppController>(AppDelegate&)>;

// One row of the controllers' table: the class, whether it is a window
// controller (loaded at once) or a view controller, and how it is made; a
// row without a maker names a controller not built yet, and the delegate's
// calls to it do nothing.
struct AppControllerRow {
    AppControllerId id;
    const char* className;
    bool window;
    AppControllerFactory make;
};

class AppDelegate : public fnd::ObservableObject {
public:
    // The built-in version text of the core.
    static constexpr const char* CORE_VERSION = "9.15.375-375";
    // The quit sequence's wait: a poll every QUIT_POLL_SECONDS, at most
    // QUIT_RETRIES + 1 polls.
    static constexpr double QUIT_POLL_SECONDS = 0.2;
    static constexpr int QUIT_RETRIES = 10;
    // Return codes of the quit sheet: default ("Quit") and alternate.
    static constexpr int ALERT_DEFAULT_RETURN = 1;
    static constexpr int ALERT_ALTERNATE_RETURN = 0;
    // URL texts longer than this are refused unread.
    static constexpr int MAX_URL_LENGTH = 4096;

    enum class TerminateReply { Now, Cancel };

    // What the delegate is started with; every pointer may be null (the
    // process-wide object or a role's default).
    struct Seams {
        fnd::UserDefaults* defaults = nullptr;
        fnd::Bundle* bundle = nullptr;
        fnd::RunLoopClock* clock = nullptr;
        state::DataManager* dataManager = nullptr;
        // The core behind the facade; none: the hosting's.
        bridge::SdkCoreHost* coreHost = nullptr;
        // The call manager and the tone player; none: the roles' defaults.
        std::function<std::unique_ptr<AppCallsRole>(AppDelegate&)> makeCallManager;
        std::function<std::unique_ptr<AppToneRole>(AppDelegate&)> makeTonePlayer;
        // The controllers built so far, each by its row's maker.
        std::vector<AppControllerRow> controllers;
        AppApplicationRole* application = nullptr;
        AppLoginItemRole* loginItem = nullptr;
        // Starts crash reporting into the folder with the identifier; none:
        // the platform's reporter in the application's state folder.
        std::function<bool(const QString& folder, const QString& identifier)> startCrashReporting;
        QString crashFolder;
        // The process's name; empty: the hosting's.
        QString processName;
        // Opens the log files; none: the desktop's opener.
        UrlOpener* opener = nullptr;
    };

    // The main window's interface file: the window, the view that receives
    // the video, in-call and glass views, and the outlets.
    struct Outlets {
        ak::Window* window = nullptr;
        QWidget* contentView = nullptr;
        QWidget* videoSuperview = nullptr;
        AppMainMenuRole* mainMenu = nullptr;
        AppMainWindowViewRole* mainWindowView = nullptr;
        AppChatContainerRole* chatContainerView = nullptr;
        AppPreferencesRole* preferences = nullptr;
    };

    // Registers the user defaults' initial values.
    explicit AppDelegate(Seams seams);
    ~AppDelegate() override;

    // The shared application's delegate while one lives.
    static AppDelegate* shared();

    void setOutlets(const Outlets& outlets) { outlets_ = outlets; }
    const Outlets& outlets() const { return outlets_; }

    // The controllers' table in its order, every row without a maker.
    static std::vector<AppControllerRow> controllerRows();

    // --- application notifications ------------------------------------------
    void applicationDidFinishLaunching();
    void applicationWillBecomeActive();
    void applicationWillResignActive();
    void applicationWillHide();
    void applicationWillUnhide();
    TerminateReply applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // The last window was closed: the same sequence as Quit.
    void lastWindowClosed();
    // A termination the user did not ask for in a window (SIGTERM, the end
    // of the session): the quit sequence as if the sheet's "Quit" had been
    // chosen.
    void terminateConfirmed();

    // --- URLs ---------------------------------------------------------------
    // The one entry of every URL handed to the application (its command
    // line, a later start, the desktop's scheme handlers).
    void handleGetURLEvent(const QString& text);
    void handleLaunchURL();
    QString launchURLDialString() const;
    const QString& launchURL() const { return launchURL_; }
    // A launch URL used otherwise (the guest's dial) is not dialled again.
    void clearLaunchURL() { launchURL_.clear(); }
    // The URL's scheme exactly as written (no case folding); empty when the
    // text is no well-formed URL.
    static QString schemeOf(const QString& text);
    // Whether the scheme is taken in the mode: "korvanta" in the cloud,
    // "korvantavideo" on premises, "sip" and "callto" in both.
    static bool acceptedScheme(const QString& scheme, bool onpremMode);

    // --- quit ---------------------------------------------------------------
    void quit();
    void quitCancelAlertDidEnd(int returnCode);
    void handleQuitTimer();
    void quitNow();
    int quitTimerRetries() const { return quitTimerRetries_; }
    bool quitTimerRunning() const { return quitTimer_ && quitTimer_->isValid(); }
    ak::Alert* quitAlert() const { return quitAlert_.get(); }

    // --- windows and views ----------------------------------------------------
    void addViews();
    void addDialogs();
    void updateVideoViewControllerSuperview();
    void showDebugConsole();
    void showAudioAnalyzer();
    void showCallStats();
    void showAdvancedCallStats();
    bool isChatSessionVisible(const void* session = nullptr) const;

    // --- diagnostics ----------------------------------------------------------
    void showDebugLog();
    void showPrevDebugLog();
    void showDebugLogFile(const QString& name);
    void createCoronerWithReason(const QString& reason, const QString& description, bool upload);
    // The coroner's destination: the desktop folder, the process name with
    // spaces as "_", "-", the local time as "yyyyMMddHHmmss".
    static QString coronerPath(const QString& desktopFolder, const QString& processName,
                               const QDateTime& now);
    // The crash identifier in use, after launch.
    const QString& crashIdentifier() const { return crashIdentifier_; }

    // --- getters ---------------------------------------------------------------
    bridge::SdkManager* sdkManager() const { return sdk_.get(); }
    AppCallsRole& conferenceManager() const;
    AppToneRole& soundManager() const;
    state::DataManager& dataManager() const { return *data_; }
    ak::Window* window() const { return outlets_.window; }
    // The controller of the id; null when not built (yet).
    AppController* controller(AppControllerId id) const;
    // The controllers' classes in the order they were made.
    const std::vector<QString>& createdControllers() const { return created_; }
    QString processName() const;

    // Observable flags ("adReady", "appHidden", "appQuitting",
    // "callInWindowOn").
    fnd::Observable<bool> adReady{this, "adReady", false};
    fnd::Observable<bool> appHidden{this, "appHidden", false};
    fnd::Observable<bool> appQuitting{this, "appQuitting", false};
    fnd::Observable<bool> callInWindowOn{this, "callInWindowOn", false};

private:
    struct StateShell;
    struct SignInShell;
    struct FacadeShell;
    struct StateFacade;

    void initUserDefaults();
    void startCrashReporting();
    void createManagers();
    void initializeManagers();
    void logVersions();
    void setUpLoginItem();
    void setUpCameraDefault();
    void findActiveApplication();
    void deminiaturizeMainWindow();
    void showQuitSheet(int connected);
    AppApplicationRole& application() const;
    void log(const char* method, const QString& message) const;

    Seams seams_;
    Outlets outlets_;
    fnd::UserDefaults* defaults_;
    fnd::Bundle* bundle_;
    state::DataManager* data_;
    std::unique_ptr<AppCallsRole> calls_;
    std::unique_ptr<AppToneRole> tone_;
    std::unique_ptr<bridge::SdkManager> sdk_;
    std::unique_ptr<state::StateForFacade> stateForFacade_;
    std::unique_ptr<state::FacadeSignInRole> facadeSignIn_;
    std::unique_ptr<StateShell> stateShell_;
    std::unique_ptr<SignInShell> signInShell_;
    std::unique_ptr<FacadeShell> facadeShell_;
    std::unique_ptr<StateFacade> stateFacade_;
    std::array<std::unique_ptr<AppController>, APP_CONTROLLER_COUNT> controllers_;
    std::vector<QString> created_;
    QString launchURL_;
    QString crashIdentifier_;
    QString crashLogLine_;
    std::unique_ptr<fnd::RunLoopTimer> readyTimer_;
    std::unique_ptr<fnd::RunLoopTimer> quitTimer_;
    int quitTimerRetries_ = 0;
    std::unique_ptr<ak::Alert> quitAlert_;
    bool launched_ = false;
};

}  // namespace shell
