#pragma once

#include <QtCore/QString>

#include "platform/appkitqt/Window.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace shell {

// The sign-in window: a panel that can become the key window.
class LoginWindow : public ak::Window {
public:
    LoginWindow();
    bool canBecomeKeyWindow() const { return true; }
};

// The sign-in window's views, as its layout makes them: the account tab
// (the form and, at its origin, the authenticating view), the guest tab
// (likewise) and the update prompt that takes the tabs' place. The window
// owns them all.
struct LoginWindowOutlets {
    QLabel* logoImageView = nullptr;
    QLabel* versionLabel = nullptr;
    QTabWidget* mainTabView = nullptr;
    QWidget* registeredView = nullptr;
    QWidget* loginView = nullptr;
    QWidget* authenticatingView = nullptr;
    QLabel* authenticatingUriLabel = nullptr;
    QPushButton* cancelAuthenticatingButton = nullptr;
    QLineEdit* zunUsernameTextField = nullptr;
    QLabel* zunTwoStepLabel = nullptr;
    QLineEdit* zunPasswordTextField = nullptr;
    QLineEdit* zunServerTextField = nullptr;
    QCheckBox* autoLoginCheckBox = nullptr;
    QPushButton* loginButton = nullptr;
    QPushButton* ssoButton = nullptr;
    QPushButton* cancelTwoStepButton = nullptr;
    QLabel* forgotPasswordLink = nullptr;
    QLabel* validateAccountLink = nullptr;
    QPushButton* changeProxySettingsButton = nullptr;
    QLabel* statusLabel = nullptr;
    QWidget* guestView = nullptr;
    QWidget* guestLoginView = nullptr;
    QWidget* guestAuthenticatingView = nullptr;
    QLabel* guestAuthenticatingUriLabel = nullptr;
    QPushButton* guestCancelButton = nullptr;
    QLineEdit* guestDisplayNaneTextField = nullptr;
    QLineEdit* guestDialString = nullptr;
    QLabel* guestStatusLabel = nullptr;
    QLabel* guestLoginHelpLabel = nullptr;
    QPushButton* guestPlaceCallButton = nullptr;
    QPushButton* guestPlaceVoiceCallButton = nullptr;
    // The update prompt.
    QWidget* updateView = nullptr;
    QLabel* updateInfoLabel = nullptr;
    QProgressBar* downloadProgress = nullptr;
    QPushButton* updateNowButton = nullptr;
    QPushButton* remindLaterButton = nullptr;
    QPushButton* skipUpdateButton = nullptr;
    QPushButton* releaseNotesButton = nullptr;
    QPushButton* cancelDownloadButton = nullptr;
    QPushButton* installUpdateButton = nullptr;
    QPushButton* cancelInstallButton = nullptr;
};

// Builds the window and its views (the part a nib would hold): sizes, tab
// titles, the two-step label's and the single-sign-on button's formats with
// their one placeholder for the application's name, the guest help text.
class LoginWindowLayout {
public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 460;
    static constexpr int TABS_HEIGHT = 380;
    static LoginWindowOutlets build(LoginWindow& window);
};

}  // namespace shell
