/*
 * Makes the sign-in window's widgets by hand and returns plain pointers to them, for the caller to
 * fill, connect and show. One helper gives a view a vertical layout and the others append children
 * to it, so the order of the calls is the order on screen. The logo, version, tabs and help text
 * go straight into the window at fixed places. The two forms, the two authenticating views and the
 * update view come back without a parent and stay out of the window until the caller places them.
 * No signal is connected here.
 */
#include "ui/shell/windows/LoginWindowLayout.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace shell {

namespace {

constexpr int kMargin = 20;
// 400 - 2 * 20 = 360, which is also the width of the tab widget and of the help label.
constexpr int kFormWidth = LoginWindowLayout::WIDTH - 2 * kMargin;
// A page gets less than the tab widget's full height, because the tab bar takes a share: 380 - 40
// = 340.
constexpr int kFormHeight = LoginWindowLayout::TABS_HEIGHT - 40;

// Makes a form-sized view whose layout is a QVBoxLayout, which add() relies on. With a null
// parent, as in all the calls below, the view is a hidden top-level widget until it is given a
// parent, and its geometry then counts from that parent's origin.
QWidget* column(QWidget* parent, const char* name) {
    auto* view = new QWidget(parent);
    view->setObjectName(QLatin1String(name));
    view->setGeometry(0, 0, kFormWidth, kFormHeight);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    return view;
}

// Appends a T to the bottom of a view made by column(). The arguments go first and the view last,
// matching Qt's constructors: with a text this calls QLabel(text, parent), without one
// QLineEdit(parent). The view owns the result. The cast is unchecked, so a view without a
// QVBoxLayout, such as the tab pages, must not be passed.
template <class T, class... A>
T* add(QWidget* view, const char* name, A&&... args) {
    auto* widget = new T(std::forward<A>(args)..., view);
    widget->setObjectName(QLatin1String(name));
    static_cast<QVBoxLayout*>(view->layout())->addWidget(widget);
    return widget;
}

// For texts that are set later or run long: wrapping lets the label grow in height within the
// fixed form width instead of asking for more width.
QLabel* wrapped(QWidget* view, const char* name, const QString& text = QString()) {
    auto* label = add<QLabel>(view, name, text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

LoginWindow::LoginWindow() {
    setObjectName(QStringLiteral("LoginWindow"));
    // Changing window flags hides a widget that is already visible, so this belongs in the
    // constructor, before the first show.
    setWindowFlag(Qt::Dialog, true);
}

// Call once for a window: a second call would add a second set of tabs and labels on top of the
// first. On return no field of the result is null.
LoginWindowOutlets LoginWindowLayout::build(LoginWindow& window) {
    LoginWindowOutlets o;
    window.resize(WIDTH, HEIGHT);
    // The children below have absolute positions and would not follow a resize, so the size is
    // locked.
    window.setFixedSize(WIDTH, HEIGHT);

    o.logoImageView = new QLabel(&window);
    o.logoImageView->setObjectName(QStringLiteral("logoImageView"));
    // Centred: (400 - 48) / 2 = 176 from the left. The bottom edge is at 56, which leaves 8 above
    // the tabs at 64.
    o.logoImageView->setGeometry((WIDTH - 48) / 2, 8, 48, 48);
    o.logoImageView->setScaledContents(true);
    o.versionLabel = new QLabel(&window);
    o.versionLabel->setObjectName(QStringLiteral("versionLabel"));
    // Runs from 320 to 392, so the right-aligned text ends 8 short of the window's edge.
    o.versionLabel->setGeometry(WIDTH - 80, 8, 72, 16);
    o.versionLabel->setAlignment(Qt::AlignRight);

    o.mainTabView = new QTabWidget(&window);
    o.mainTabView->setObjectName(QStringLiteral("mainTabView"));
    o.mainTabView->setGeometry(kMargin, 64, kFormWidth, TABS_HEIGHT);

    // The account tab.
    o.registeredView = new QWidget;
    o.registeredView->setObjectName(QStringLiteral("registeredView"));
    // The tab widget takes ownership of the page. The page has no layout, so a view put into it
    // keeps the geometry from column() and is not stretched.
    o.mainTabView->addTab(o.registeredView, QStringLiteral("Sign In"));
    o.loginView = column(nullptr, "loginView");
    // The %@ here and in the single sign-on tooltip is plain text to Qt and would be shown as it
    // stands until the caller replaces it.
    o.zunTwoStepLabel = wrapped(o.loginView, "zunTwoStepLabel",
                                QStringLiteral("Enter the email address you use with %@."));
    o.zunUsernameTextField = add<QLineEdit>(o.loginView, "zunUsernameTextField");
    o.zunPasswordTextField = add<QLineEdit>(o.loginView, "zunPasswordTextField");
    o.zunPasswordTextField->setEchoMode(QLineEdit::Password);
    o.zunPasswordTextField->setPlaceholderText(QStringLiteral("Password"));
    o.zunServerTextField = add<QLineEdit>(o.loginView, "zunServerTextField");
    o.zunServerTextField->setPlaceholderText(QStringLiteral("Server"));
    o.autoLoginCheckBox =
        add<QCheckBox>(o.loginView, "autoLoginCheckBox",
                       QStringLiteral("Remember password and sign in automatically"));
    o.loginButton = add<QPushButton>(o.loginView, "loginButton", QStringLiteral("Sign In"));
    o.loginButton->setDefault(true);
    o.ssoButton = add<QPushButton>(o.loginView, "ssoButton", QStringLiteral("Single Sign-On"));
    o.ssoButton->setToolTip(
        QStringLiteral("Sign in to %@ through your organisation's sign-in page."));
    o.cancelTwoStepButton =
        add<QPushButton>(o.loginView, "cancelTwoStepButton", QStringLiteral("Back"));
    o.statusLabel = wrapped(o.loginView, "statusLabel");
    o.forgotPasswordLink = wrapped(o.loginView, "forgotPasswordLink");
    // With this off, a click on a link emits linkActivated instead of opening a browser, so a
    // handler decides what happens.
    o.forgotPasswordLink->setOpenExternalLinks(false);
    o.validateAccountLink = wrapped(o.loginView, "validateAccountLink");
    o.changeProxySettingsButton = add<QPushButton>(o.loginView, "changeProxySettingsButton",
                                                   QStringLiteral("Change Proxy Settings..."));
    // The stretch takes up the spare height and keeps the widgets packed at the top. It must come
    // after the last widget, as anything appended later would land at the bottom. layout() returns
    // the base class, hence the cast.
    static_cast<QVBoxLayout*>(o.loginView->layout())->addStretch();
    // A separate view of the same size as the form, so that one can cover or replace the other
    // without any new layout.
    o.authenticatingView = column(nullptr, "authenticatingView");
    o.authenticatingUriLabel = wrapped(o.authenticatingView, "authenticatingUriLabel");
    // This bar and the guest one are not among the outlets; they can be reached through their
    // object names.
    auto* busy = add<QProgressBar>(o.authenticatingView, "authenticatingProgress");
    // An equal minimum and maximum make Qt show a moving busy bar instead of a percentage, so no
    // progress has to be reported.
    busy->setRange(0, 0);
    o.cancelAuthenticatingButton = add<QPushButton>(
        o.authenticatingView, "cancelAuthenticatingButton", QStringLiteral("Cancel"));
    static_cast<QVBoxLayout*>(o.authenticatingView->layout())->addStretch();

    // The guest tab.
    o.guestView = new QWidget;
    o.guestView->setObjectName(QStringLiteral("guestView"));
    o.mainTabView->addTab(o.guestView, QStringLiteral("Guest"));
    o.guestLoginView = column(nullptr, "guestLoginView");
    o.guestDisplayNaneTextField = add<QLineEdit>(o.guestLoginView, "guestDisplayNaneTextField");
    o.guestDisplayNaneTextField->setPlaceholderText(QStringLiteral("Your name"));
    o.guestDialString = add<QLineEdit>(o.guestLoginView, "guestDialString");
    o.guestDialString->setPlaceholderText(QStringLiteral("Address to call"));
    o.guestPlaceCallButton =
        add<QPushButton>(o.guestLoginView, "guestPlaceCallButton", QStringLiteral("Call"));
    o.guestPlaceVoiceCallButton = add<QPushButton>(o.guestLoginView, "guestPlaceVoiceCallButton",
                                                   QStringLiteral("Voice Call"));
    o.guestStatusLabel = wrapped(o.guestLoginView, "guestStatusLabel");
    static_cast<QVBoxLayout*>(o.guestLoginView->layout())->addStretch();
    o.guestAuthenticatingView = column(nullptr, "guestAuthenticatingView");
    o.guestAuthenticatingUriLabel =
        wrapped(o.guestAuthenticatingView, "guestAuthenticatingUriLabel");
    auto* guestBusy = add<QProgressBar>(o.guestAuthenticatingView, "guestAuthenticatingProgress");
    guestBusy->setRange(0, 0);
    o.guestCancelButton =
        add<QPushButton>(o.guestAuthenticatingView, "guestCancelButton", QStringLiteral("Cancel"));
    static_cast<QVBoxLayout*>(o.guestAuthenticatingView->layout())->addStretch();

    o.guestLoginHelpLabel = new QLabel(&window);
    o.guestLoginHelpLabel->setObjectName(QStringLiteral("guestLoginHelpLabel"));
    o.guestLoginHelpLabel->setWordWrap(true);
    o.guestLoginHelpLabel->setText(
        QStringLiteral("Without an account you can still call a meeting room as a guest."));
    // Starts where the tabs end, at 64 + 380 = 444, and takes the remaining 460 - 444 = 16.
    // Raising TABS_HEIGHT alone shrinks this label.
    o.guestLoginHelpLabel->setGeometry(kMargin, 64 + TABS_HEIGHT, kFormWidth,
                                       HEIGHT - 64 - TABS_HEIGHT);

    // The update prompt.
    o.updateView = column(nullptr, "updateView");
    o.updateInfoLabel = wrapped(o.updateView, "updateInfoLabel");
    o.downloadProgress = add<QProgressBar>(o.updateView, "downloadProgress");
    // Progress is given as a percentage; QProgressBar ignores a value outside the range.
    o.downloadProgress->setRange(0, 100);
    o.updateNowButton =
        add<QPushButton>(o.updateView, "updateNowButton", QStringLiteral("Update Now"));
    o.remindLaterButton =
        add<QPushButton>(o.updateView, "remindLaterButton", QStringLiteral("Remind Me Later"));
    o.skipUpdateButton =
        add<QPushButton>(o.updateView, "skipUpdateButton", QStringLiteral("Skip This Version"));
    o.releaseNotesButton =
        add<QPushButton>(o.updateView, "releaseNotesButton", QStringLiteral("Release Notes"));
    o.cancelDownloadButton =
        add<QPushButton>(o.updateView, "cancelDownloadButton", QStringLiteral("Cancel"));
    o.installUpdateButton =
        add<QPushButton>(o.updateView, "installUpdateButton", QStringLiteral("Install and Quit"));
    o.cancelInstallButton =
        add<QPushButton>(o.updateView, "cancelInstallButton", QStringLiteral("Cancel"));
    // Checkable buttons keep a pressed state: a click toggles it, and it stays until another click
    // or code resets it.
    for (QPushButton* b : {o.updateNowButton, o.installUpdateButton}) b->setCheckable(true);
    static_cast<QVBoxLayout*>(o.updateView->layout())->addStretch();
    // The struct copies pointers only and owns nothing, so they are valid no longer than the
    // widgets themselves.
    return o;
}

}  // namespace shell
