#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <memory>

#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/shell/windows/LoginWindowLayout.h"
#include "ui/shell/windows/ShellRoles.h"

namespace fnd {
class UserDefaults;
}
namespace state {
class DataManager;
}

namespace shell {

class SoftwareUpdatePrompt;

// The sign-in window: an account sign-in in one or two steps (password, or
// single sign-on), a guest call, the failure text of each sign-in status,
// and the automatic sign-in once per run. It talks to the core only through
// the state singleton's sign-in machine and reads the facade's flags; it
// shows itself whenever the core becomes ready or the account is signed out,
// as a child window centred over the main window, its top 80 points below
// the main window's top. It also hosts the software-update prompt.
//
// Sign-in steps (loginState):
//   0 normal            user name, password (and server when required)
//   1 normal password   second step, password-only account
//   2 e-mail            first step: the address only
//   3 retrieving types  waiting for the address's login types
//   4 sso or password   second step: password and the single-sign-on button
//   5 sso automatic     the automatic sign-in waiting for the login types
//
// Main thread only; every timer is a one-shot on the given clock.
class LoginWindowController : public fnd::ObservableObject {
public:
    static constexpr double TOP_OFFSET = 80;
    static constexpr double SHOW_AGAIN_SECONDS = 1.0;
    static constexpr double FORCED_LOGOUT_SECONDS = 0.1;
    static constexpr double CANCELLED_SUCCESS_LOGOUT_SECONDS = 1.0;

    LoginWindowController(
        state::DataManager& data, fnd::UserDefaults& defaults, fnd::RunLoopClock* clock = nullptr,
        fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter());
    ~LoginWindowController() override;

    // The roles; null: absent again. Set before awakeFromNib.
    void setApplicationRole(ShellApplicationRole* role);
    void setFacadeRole(ShellFacadeRole* role);
    void setToneRole(ShellToneRole* role);
    void setPreferencesRole(ShellPreferencesRole* role);
    void setWorkspaceRole(ShellWorkspaceRole* role);
    void setMainWindow(ak::Window* window);

    // Observations, the window's background, the views' places, the texts.
    void awakeFromNib();

    LoginWindow& window() { return *window_; }
    const LoginWindowOutlets& outlets() const { return o_; }
    ak::Window* mainWindow() const { return mainWindow_; }

    // --- operations -----------------------------------------------------------
    void showNow() { showNow(true); }
    void showNow(bool loginViewOn);
    void startShowNowTimer();
    void updateLocation();
    void toggleLoginViewOn(bool on);
    void toggleGuestLoginViewOn(bool on);
    void showMainTabView(bool on);
    void resetToInitialLoginState();
    bool startAuthenticating();
    void startSsoAuthentication();
    void startGuestAuthenticating();
    void startGuestAuthenticatingWithCallType(const QString& callType);
    void updateLoginButtons();
    void updateUsernameButtonPlaceholder();
    void updateFirstResponder();
    void updateFirstResponderTimer();
    bool isLoginStateNormal() const { return loginState.get() == 0; }
    bool isLoginStateNormalPassword() const { return loginState.get() == 1; }
    bool isLoginStateEmail() const { return loginState.get() == 2; }
    bool isLoginStateRetrievingTypes() const { return loginState.get() == 3; }
    bool isLoginStateSsoPassword() const { return loginState.get() == 4; }
    bool isLoginStateSsoAutoLogin() const { return loginState.get() == 5; }

    // --- actions --------------------------------------------------------------
    void loginButtonClicked();
    void ssoButtonClicked();
    void usernameTextFieldActioned();
    void serverTextFieldActioned();
    void passwordTextFieldActioned();
    void placeCallButtonClicked();
    void placeCallVoiceButtonClicked();
    void guestDisplayNameClicked();
    void guestDialStringClicked();
    void cancelButtonClicked();
    void cancelTwoStepLoginButtonClicked();
    void guestCancelButtonClicked();
    void changeProxySettingsButtonClicked();
    void controlTextDidChange() { updateLoginButtons(); }
    void controlTextDidEndEditing() { updateUsernameButtonPlaceholder(); }

    // --- observer actions -----------------------------------------------------
    void handlZunCoreReadyChanged();
    void handleZunAuthenticatedChanged();
    void handleZunLoginTypeChanged();
    void handleZunAuthStatusChanged();
    void handleMiniaturizedAppChanged();
    void updateGuestDialStringFromLaunchURL();

    // The failure text of a sign-in status (empty for none).
    QString textForStatus(int status) const;

    // The update prompt (its handlers and buttons).
    SoftwareUpdatePrompt& updatePrompt() { return *prompt_; }

    // --- observable state -----------------------------------------------------
    // Setters that run the dependencies when the value is new.
    void setLoginState(int state);
    void setLoginEnabled(bool enabled);
    void setAuthenticating(bool on);

    fnd::Observable<int> loginState{this, "loginState", 0};
    fnd::Observable<bool> loginEnabled{this, "loginEnabled", false};
    fnd::Observable<bool> loginStateUsernameEnabled{this, "loginStateUsernameEnabled", false};
    fnd::Observable<bool> loginStateTwoStepLabelHidden{this, "loginStateTwoStepLabelHidden", true};
    fnd::Observable<bool> loginStatePasswordEnabled{this, "loginStatePasswordEnabled", false};
    fnd::Observable<bool> loginStatePasswordHidden{this, "loginStatePasswordHidden", false};
    fnd::Observable<bool> loginStateAutoLoginEnabled{this, "loginStateAutoLoginEnabled", false};
    fnd::Observable<bool> loginStateCancelTwoStepButtonHidden{
        this, "loginStateCancelTwoStepButtonHidden", true};
    fnd::Observable<bool> loginStateSsoButtonHidden{this, "loginStateSsoButtonHidden", true};
    fnd::Observable<bool> authenticating{this, "authenticating", false};
    fnd::Observable<bool> cancelAuthenticatingButtonEnabled{
        this, "cancelAuthenticatingButtonEnabled", false};
    fnd::Observable<QString> uriLabel{this, "uriLabel"};
    fnd::Observable<QString> statusLabel{this, "statusLabel"};
    fnd::Observable<QString> guestStatusLabel{this, "guestStatusLabel"};
    fnd::Observable<bool> loginCanceled{this, "loginCanceled", false};
    fnd::Observable<bool> ssoLoginAttempt{this, "ssoLoginAttempt", false};
    fnd::Observable<qint64> loginAttempts{this, "loginAttempts", 0};
    fnd::Observable<bool> autoLoginAttempted{this, "autoLoginAttempted", false};
    fnd::Observable<bool> lastLoginWasGuest{this, "lastLoginWasGuest", false};

    bool showNowTimerPending() const { return showNowTimer_ && showNowTimer_->isValid(); }
    double showNowTimerInterval() const { return showNowTimer_ ? showNowTimer_->interval() : -1; }

    // Helpers the prompt shares.
    void bonk() { tone_->bonk(); }
    ShellFacadeRole& facade() { return *facade_; }
    ShellApplicationRole& application() { return *application_; }
    ShellWorkspaceRole& workspace() { return *workspace_; }
    state::DataManager& data() { return data_; }
    fnd::RunLoopClock* clock() const { return clock_; }

private:
    void updateLoginStateDependencies();
    void connectControls();
    void bindViews();
    void applyBindings();
    void loadFieldsFromDefaults();
    void schedule(std::unique_ptr<fnd::RunLoopTimer>& timer, double seconds,
                  std::function<void()> action);
    QString username() const;
    QString server() const;
    QString password() const;
    void setLink(QLabel* link, const QString& urlText, const char* label, const char* title);

    state::DataManager& data_;
    fnd::UserDefaults& defaults_;
    fnd::RunLoopClock* clock_;
    fnd::NotificationCenter& center_;
    std::unique_ptr<LoginWindow> window_;
    LoginWindowOutlets o_;
    // The main window may go first.
    QPointer<ak::Window> mainWindow_;
    std::unique_ptr<QObject> mainWindowFilter_;
    ShellApplicationRole noApplication_;
    ShellApplicationRole* application_ = &noApplication_;
    ShellFacadeRole noFacade_;
    ShellFacadeRole* facade_ = &noFacade_;
    ShellToneRole noTone_;
    ShellToneRole* tone_ = &noTone_;
    ShellPreferencesRole noPreferences_;
    ShellPreferencesRole* preferences_ = &noPreferences_;
    ShellWorkspaceRole noWorkspace_;
    ShellWorkspaceRole* workspace_ = &noWorkspace_;
    fnd::KeyPathObserver observer_;
    fnd::KeyPathObserver bindings_;
    std::unique_ptr<SoftwareUpdatePrompt> prompt_;
    std::unique_ptr<fnd::RunLoopTimer> showNowTimer_;
    bool showNowTimerMade_ = false;
    std::unique_ptr<fnd::RunLoopTimer> firstResponderTimer_;
    std::unique_ptr<fnd::RunLoopTimer> startTimer_;
    std::unique_ptr<fnd::RunLoopTimer> forcedLogoutTimer_;
    std::unique_ptr<fnd::RunLoopTimer> logoutTimer_;
    bool wasMiniaturized_ = false;
};

}  // namespace shell
