/*
 * Runs the sign-in window for registered users and guests. Form values other than the password
 * live in the user defaults, while loginState and loginEnabled determine flags that
 * applyBindings() pushes into the controls. A button or the Return key leads to one of the start
 * methods, which records the kind of attempt, shows the progress view and hands over to
 * DataManager. The outcome comes back through observed DataManager properties, whose handlers
 * close the window, move to the next step or show a status text with the form again. The roles
 * have to be set before awakeFromNib(), which wires everything up.
 */
#include "ui/shell/windows/LoginWindowController.h"

#include <QtCore/QEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/shell/kit/KitFormat.h"
#include "ui/shell/kit/KvExtras.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/shell/windows/SoftwareUpdatePrompt.h"
#include "ui/state/DataManager.h"

namespace shell {

using state::DataManager;

namespace {

// Each key is used three ways: to store a field's value, to read it back and to observe it in
// bindViews(). The password has no key here; it stays in its field and is stored through
// DataManager.
constexpr const char* kUsernameKey = "zunUsername";
constexpr const char* kServerKey = "zunServer";
constexpr const char* kAutoLoginKey = "zunAutoLogin";
constexpr const char* kGuestDisplayNameKey = "zunGuestDisplayName";
constexpr const char* kGuestDialStringKey = "zunGuestDialString";

// The key is the English text itself. It is decoded as UTF-8 because some of the status texts
// contain a typographic apostrophe.
QString localized(const char* key) {
    return kit::UIUtils::localizedStringForKey(QString::fromUtf8(key));
}

// The log calls take constData() of the returned array. The temporary lives until the end of the
// full expression, so the pointer is good for that call but must not be kept.
QByteArray loginUtf8(const QString& text) {
    return text.toUtf8();
}

// Follows the main window's size and place, as the content view's frame
// observation does.
class FrameFilter : public QObject {
public:
    explicit FrameFilter(std::function<void()> changed) : changed_(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends both events after the geometry has changed, so the callback already reads the
        // new frame. The base class returns false, which lets the event go on to the window: the
        // filter only listens.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) changed_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> changed_;
};

}  // namespace

LoginWindowController::LoginWindowController(DataManager& data, fnd::UserDefaults& defaults,
                                             fnd::RunLoopClock* clock,
                                             fnd::NotificationCenter& center)
    : data_(data),
      defaults_(defaults),
      clock_(clock),
      center_(center),
      window_(std::make_unique<LoginWindow>()) {
    o_ = LoginWindowLayout::build(*window_);
    // The prompt receives this controller, so it is made only after the window and its controls
    // exist.
    prompt_ = std::make_unique<SoftwareUpdatePrompt>(*this, center_);
}

LoginWindowController::~LoginWindowController() {
    // The observers' callbacks and the frame filter capture this, so they are detached before any
    // member is destroyed.
    observer_.stopAll();
    bindings_.stopAll();
    if (mainWindow_ != nullptr && mainWindowFilter_)
        mainWindow_->removeEventFilter(mainWindowFilter_.get());
}

// In all five role setters null selects the built-in fallback member, which lets the rest of the
// class use the role pointers without a check. A role whose object is observed, such as the launch
// URL's, must be set before awakeFromNib(), as the observation is not moved to a later role.
void LoginWindowController::setApplicationRole(ShellApplicationRole* role) {
    application_ = role != nullptr ? role : &noApplication_;
}
void LoginWindowController::setFacadeRole(ShellFacadeRole* role) {
    facade_ = role != nullptr ? role : &noFacade_;
}
void LoginWindowController::setToneRole(ShellToneRole* role) {
    tone_ = role != nullptr ? role : &noTone_;
}
void LoginWindowController::setPreferencesRole(ShellPreferencesRole* role) {
    preferences_ = role != nullptr ? role : &noPreferences_;
}
void LoginWindowController::setWorkspaceRole(ShellWorkspaceRole* role) {
    workspace_ = role != nullptr ? role : &noWorkspace_;
}

void LoginWindowController::setMainWindow(ak::Window* window) {
    // The old filter has to leave the old window before mainWindow_ is overwritten, or the wrong
    // window would be asked to remove it. Passing null just detaches, and updateLocation() then
    // does nothing.
    if (mainWindow_ != nullptr && mainWindowFilter_)
        mainWindow_->removeEventFilter(mainWindowFilter_.get());
    mainWindow_ = window;
    mainWindowFilter_ = std::make_unique<FrameFilter>([this] { updateLocation(); });
    if (mainWindow_ != nullptr) mainWindow_->installEventFilter(mainWindowFilter_.get());
}

// Meant to run once: a second call would connect every control again, and one click would then
// start two sign-ins.
void LoginWindowController::awakeFromNib() {
    observer_.observe(&data_, "zunAuthenticated",
                      [this](const QVariant&) { handleZunAuthenticatedChanged(); });
    observer_.observe(&data_, "zunAuthStatus",
                      [this](const QVariant&) { handleZunAuthStatusChanged(); });
    observer_.observe(&data_, "zunLoginType",
                      [this](const QVariant&) { handleZunLoginTypeChanged(); });
    observer_.observe(&data_, "zunCoreReady",
                      [this](const QVariant&) { handlZunCoreReadyChanged(); });
    observer_.observe(&data_, "miniaturizedApp",
                      [this](const QVariant&) { handleMiniaturizedAppChanged(); });
    // The observation is optional, since a role may have no observable object. A URL that was
    // there before this point is picked up later by handlZunCoreReadyChanged().
    if (fnd::ObservableObject* application = application_->observable())
        observer_.observe(application, "launchURL",
                          [this](const QVariant&) { updateGuestDialStringFromLaunchURL(); });

    // Opaque white behind the form.
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 1));
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);

    // The forms, and over each the view that replaces it while a sign-in runs.
    o_.loginView->setParent(o_.registeredView);
    o_.loginView->hide();
    o_.guestLoginView->setParent(o_.guestView);
    // loginView must already sit in registeredView here, because its parent and position are
    // copied. The progress view thus covers the same spot, and toggleLoginViewOn() shows one of
    // the two. The guest pair and the update view follow the same pattern.
    o_.authenticatingView->setParent(o_.loginView->parentWidget());
    o_.authenticatingView->move(o_.loginView->pos());
    o_.authenticatingView->hide();
    o_.guestAuthenticatingView->setParent(o_.guestLoginView->parentWidget());
    o_.guestAuthenticatingView->move(o_.guestLoginView->pos());
    o_.guestAuthenticatingView->hide();
    o_.updateView->setParent(o_.mainTabView->parentWidget());
    o_.updateView->move(o_.mainTabView->pos());
    o_.updateView->hide();

    o_.versionLabel->setText(
        fnd::Bundle::main()
            .objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"))
            .toString());
    const QString appName = kit::KvExtras::displayableAppName();
    // The label's own text serves as the format and is overwritten with the result, so it can be
    // filled in only once. The tooltip below works the same way.
    o_.zunTwoStepLabel->setText(kit::fillFormat(o_.zunTwoStepLabel->text(), {appName}));
    o_.ssoButton->setToolTip(kit::fillFormat(o_.ssoButton->toolTip(), {appName}));

    prompt_->registerObservers();
    connectControls();
    bindViews();
    // The stored values go in before the state is chosen, so the buttons are worked out from
    // filled fields.
    loadFieldsFromDefaults();
    resetToInitialLoginState();
}

void LoginWindowController::connectControls() {
    // The window is the context of every connection, so Qt drops them all when the window is
    // destroyed and no lambda runs after that.
    QObject* context = window_.get();
    const auto click = [context](QPushButton* button, auto action) {
        QObject::connect(button, &QPushButton::clicked, context, action);
    };
    click(o_.loginButton, [this] { loginButtonClicked(); });
    click(o_.ssoButton, [this] { ssoButtonClicked(); });
    click(o_.cancelTwoStepButton, [this] { cancelTwoStepLoginButtonClicked(); });
    click(o_.changeProxySettingsButton, [this] { changeProxySettingsButtonClicked(); });
    click(o_.cancelAuthenticatingButton, [this] { cancelButtonClicked(); });
    click(o_.guestCancelButton, [this] { guestCancelButtonClicked(); });
    click(o_.guestPlaceCallButton, [this] { placeCallButtonClicked(); });
    click(o_.guestPlaceVoiceCallButton, [this] { placeCallVoiceButtonClicked(); });
    // Return goes through a method that first checks the field it was pressed in, and beeps
    // instead of signing in when that is empty.
    QObject::connect(o_.zunUsernameTextField, &QLineEdit::returnPressed, context,
                     [this] { usernameTextFieldActioned(); });
    QObject::connect(o_.zunServerTextField, &QLineEdit::returnPressed, context,
                     [this] { serverTextFieldActioned(); });
    QObject::connect(o_.zunPasswordTextField, &QLineEdit::returnPressed, context,
                     [this] { passwordTextFieldActioned(); });
    QObject::connect(o_.guestDisplayNaneTextField, &QLineEdit::returnPressed, context,
                     [this] { guestDisplayNameClicked(); });
    QObject::connect(o_.guestDialString, &QLineEdit::returnPressed, context,
                     [this] { guestDialStringClicked(); });
    // The bound fields write their defaults as the user types.
    const auto bindField = [this, context](QLineEdit* field, const char* key) {
        // textEdited is emitted for typing but not for setText(). That is what stops a loop: a
        // typed letter goes to the defaults, their observer calls loadFieldsFromDefaults(), and a
        // field filled there does not write back.
        QObject::connect(field, &QLineEdit::textEdited, context, [this, key](const QString& text) {
            defaults_.setValue(QString::fromLatin1(key), text);
            controlTextDidChange();
        });
        QObject::connect(field, &QLineEdit::editingFinished, context,
                         [this] { controlTextDidEndEditing(); });
    };
    bindField(o_.zunUsernameTextField, kUsernameKey);
    bindField(o_.zunServerTextField, kServerKey);
    bindField(o_.guestDisplayNaneTextField, kGuestDisplayNameKey);
    bindField(o_.guestDialString, kGuestDialStringKey);
    // The password takes no part in the defaults binding. Typing it only refreshes the buttons,
    // and startAuthenticating() saves it if automatic sign-in is on.
    QObject::connect(o_.zunPasswordTextField, &QLineEdit::textEdited, context,
                     [this](const QString&) { controlTextDidChange(); });
    // Unlike textEdited, toggled also fires for setChecked(). Loading the stored value therefore
    // writes the same value back once, and the comparison in loadFieldsFromDefaults() ends it
    // there.
    QObject::connect(o_.autoLoginCheckBox, &QCheckBox::toggled, context, [this](bool on) {
        defaults_.setValue(QString::fromLatin1(kAutoLoginKey), on);
    });
}

void LoginWindowController::bindViews() {
    // The layout's bindings: each flag drives its control.
    const auto apply = [this](const QVariant&) { applyBindings(); };
    // The controller observes its own properties. A change to one of them reapplies the whole set,
    // so a new bound property needs an entry here as well as a line in applyBindings().
    for (const char* key :
         {"loginStateUsernameEnabled", "loginStateTwoStepLabelHidden", "loginStatePasswordEnabled",
          "loginStatePasswordHidden", "loginStateAutoLoginEnabled",
          "loginStateCancelTwoStepButtonHidden", "loginStateSsoButtonHidden",
          "cancelAuthenticatingButtonEnabled", "uriLabel", "statusLabel", "guestStatusLabel"})
        bindings_.observe(this, QString::fromLatin1(key), apply);
    // This is how values written elsewhere reach the form. For example,
    // updateGuestDialStringFromLaunchURL() only stores the dial string, and this observation puts
    // it in the field and enables the call buttons.
    for (const char* key :
         {kUsernameKey, kServerKey, kGuestDisplayNameKey, kGuestDialStringKey, kAutoLoginKey})
        bindings_.observe(&defaults_, QString::fromLatin1(key),
                          [this](const QVariant&) { loadFieldsFromDefaults(); });
    // Pushes the current values once, so the controls are right before the first change.
    applyBindings();
}

// One state change can run this several times, as several flags may flip. Keep it to plain setters
// that can be repeated without effect. uriLabel feeds both progress views, of which the running
// attempt shows one.
void LoginWindowController::applyBindings() {
    o_.zunUsernameTextField->setEnabled(loginStateUsernameEnabled.get());
    o_.zunTwoStepLabel->setHidden(loginStateTwoStepLabelHidden.get());
    o_.zunPasswordTextField->setEnabled(loginStatePasswordEnabled.get());
    o_.zunPasswordTextField->setHidden(loginStatePasswordHidden.get());
    o_.autoLoginCheckBox->setEnabled(loginStateAutoLoginEnabled.get());
    o_.cancelTwoStepButton->setHidden(loginStateCancelTwoStepButtonHidden.get());
    o_.ssoButton->setHidden(loginStateSsoButtonHidden.get());
    o_.cancelAuthenticatingButton->setEnabled(cancelAuthenticatingButtonEnabled.get());
    o_.authenticatingUriLabel->setText(uriLabel.get());
    o_.guestAuthenticatingUriLabel->setText(uriLabel.get());
    o_.statusLabel->setText(statusLabel.get());
    o_.guestStatusLabel->setText(guestStatusLabel.get());
}

void LoginWindowController::loadFieldsFromDefaults() {
    const auto fill = [this](QLineEdit* field, const char* key) {
        const QString value = defaults_.stringForKey(QString::fromLatin1(key));
        // setText() moves the cursor to the end and clears the undo history. Without the
        // comparison, a letter typed in the middle of a name would throw the cursor to its end
        // through the defaults observer.
        if (field->text() != value) field->setText(value);
    };
    fill(o_.zunUsernameTextField, kUsernameKey);
    fill(o_.zunServerTextField, kServerKey);
    fill(o_.guestDisplayNaneTextField, kGuestDisplayNameKey);
    fill(o_.guestDialString, kGuestDialStringKey);
    const bool autoLogin = defaults_.boolForKey(QString::fromLatin1(kAutoLoginKey));
    if (o_.autoLoginCheckBox->isChecked() != autoLogin) o_.autoLoginCheckBox->setChecked(autoLogin);
    // A field the binding changed enables its buttons as a typed one does.
    updateLoginButtons();
}

// Each timer member holds at most one pending action, and scheduling again replaces it.
// startTimer_ is shared by the password and the single sign-on start, so the later request wins
// and the two never wait side by side.
void LoginWindowController::schedule(std::unique_ptr<fnd::RunLoopTimer>& timer, double seconds,
                                     std::function<void()> action) {
    fnd::invalidateTimer(timer);
    timer = fnd::RunLoopTimer::scheduled(seconds, std::move(action), clock_);
}

// Read from the defaults, not from the field. The two agree because each edit is stored at once,
// and values set elsewhere are loaded back into the field.
QString LoginWindowController::username() const {
    return defaults_.stringForKey(QString::fromLatin1(kUsernameKey));
}
QString LoginWindowController::server() const {
    return defaults_.stringForKey(QString::fromLatin1(kServerKey));
}
// The field is the only source during a sign-in, so whoever starts one automatically must fill it
// with the stored password first.
QString LoginWindowController::password() const {
    return o_.zunPasswordTextField->text();
}

// --- observable state ----------------------------------------------------------

void LoginWindowController::setLoginState(int state) {
    // The comparison has to come before the assignment, after which both sides would be equal.
    // Setting the state that already holds refreshes no flags and does not pull the keyboard focus
    // away from where the user is typing.
    const bool changed = state != loginState.get();
    loginState = state;
    if (!changed) return;
    updateLoginStateDependencies();
    updateFirstResponder();
}

void LoginWindowController::setLoginEnabled(bool enabled) {
    const bool changed = enabled != loginEnabled.get();
    loginEnabled = enabled;
    if (changed) updateLoginStateDependencies();
}

void LoginWindowController::setAuthenticating(bool on) {
    authenticating = on;
    // The end of an attempt, for whatever reason, also clears the single sign-on mark.
    // startSsoAuthentication() sets the mark again for its own attempt.
    if (!on) ssoLoginAttempt = false;
}

// The states as used here: 0 asks for name and password together, 2 for the name alone, 3 and 5
// wait for the sign-in type, 1 and 4 ask for the password afterwards. With state 4 and the form
// enabled, the name is locked, the password is shown and editable, and both the cancel and the
// single sign-on button appear. A new state needs a decision in each of these lines and in
// updateLoginButtons().
void LoginWindowController::updateLoginStateDependencies() {
    const int s = loginState.get();
    const bool enabled = loginEnabled.get();
    // A flag is written only when its value differs, since each write can set off a full
    // applyBindings().
    const auto assign = [](fnd::Observable<bool>& flag, bool value) {
        if (flag.get() != value) flag = value;
    };
    assign(loginStateUsernameEnabled, (s == 0 || s == 2) && enabled);
    assign(loginStateTwoStepLabelHidden, s != 2);
    assign(loginStatePasswordEnabled, (s == 0 || s == 1 || s == 4) && enabled);
    assign(loginStatePasswordHidden, s == 2 || s == 3 || s == 5);
    assign(loginStateAutoLoginEnabled, enabled);
    assign(loginStateCancelTwoStepButtonHidden, s != 1 && s != 4);
    assign(loginStateSsoButtonHidden, s != 4);
    updateLoginButtons();
}

// --- operations ----------------------------------------------------------------

void LoginWindowController::showNow(bool loginViewOn) {
    // The window is placed, its views are chosen and its fields are filled before show() further
    // down, so the user does not see it change. The guest side comes back to its form whatever
    // loginViewOn says.
    updateLocation();
    toggleLoginViewOn(loginViewOn);
    toggleGuestLoginViewOn(true);
    showMainTabView(true);
    // This depends on the facade and not on loginState, so it is read afresh at each showing
    // rather than in updateLoginStateDependencies().
    o_.zunServerTextField->setHidden(!facade_->serverRequired());
    updateUsernameButtonPlaceholder();
    updateFirstResponder();
    const QString logo =
        facade_->onpremMode() ? QStringLiteral("zun-logo-onprem") : QStringLiteral("zun-logo");
    o_.logoImageView->setObjectName(QStringLiteral("logoImageView"));
    o_.logoImageView->setProperty("imageName", logo);
    o_.logoImageView->setPixmap(QPixmap(fnd::Bundle::main().resourcePath() +
                                        QStringLiteral("/images/") + logo +
                                        QStringLiteral(".png")));
    // Each showing replaces the typed password, with the stored one under automatic sign-in and
    // with nothing otherwise. After a failed attempt the user without automatic sign-in therefore
    // types it again.
    o_.zunPasswordTextField->setText(defaults_.boolForKey(QString::fromLatin1(kAutoLoginKey))
                                         ? data_.loadPassword()
                                         : QString());
    // Needed because setText() above does not emit textEdited, so the login button would still
    // reflect the old password.
    updateLoginButtons();
    o_.guestPlaceVoiceCallButton->setToolTip(facade_->supportsVoicePlusCallingMeetingsOnly()
                                                 ? localized("Dial as voice only.")
                                                 : localized("Dial as voice plus presentation."));
    if (mainWindow_ != nullptr) mainWindow_->addChildWindow(window_.get());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void LoginWindowController::startShowNowTimer() {
    // At once the first time, a second later on every later call.
    const double delay = showNowTimerMade_ ? SHOW_AGAIN_SECONDS : 0.0;
    showNowTimerMade_ = true;
    // A call made while one is pending replaces it. If two changes arrive together at launch, the
    // window comes up once, after SHOW_AGAIN_SECONDS.
    schedule(showNowTimer_, delay, [this] { showNow(); });
}

void LoginWindowController::updateLocation() {
    if (mainWindow_ == nullptr) return;
    const QRectF main = mainWindow_->frame();
    QRectF frame = window_->frame();
    // Centres the window across the main one and, with y growing upwards, keeps its top edge
    // TOP_OFFSET below the main window's top. For a main frame at (100, 50) of 1000 by 700 and a
    // login frame of 400 by 500, x is 100 + 600 * 0.5 = 400 and y is 50 + 700 - 500 = 250, less
    // TOP_OFFSET.
    frame.moveTo(main.x() + (main.width() - frame.width()) * 0.5,
                 main.y() + main.height() - frame.height() - TOP_OFFSET);
    window_->setFrame(frame);
}

// The form and its progress view are switched together, so exactly one of them is marked visible
// after each call.
void LoginWindowController::toggleLoginViewOn(bool on) {
    o_.loginView->setHidden(!on);
    o_.authenticatingView->setHidden(on);
}

void LoginWindowController::toggleGuestLoginViewOn(bool on) {
    o_.guestLoginView->setHidden(!on);
    o_.guestAuthenticatingView->setHidden(on);
}

// The guest help label goes with the tabs and not with the update view, so it is switched here
// too.
void LoginWindowController::showMainTabView(bool on) {
    o_.mainTabView->setHidden(!on);
    o_.updateView->setHidden(on);
    o_.guestLoginHelpLabel->setHidden(!on);
}

void LoginWindowController::resetToInitialLoginState() {
    // With single sign-on the name is asked for first, because the sign-in type depends on it.
    // Otherwise name and password are asked for together.
    setLoginState(facade_->supportsSSO() ? 2 : 0);
}

// Returns true once the sign-in has been handed to DataManager, which says nothing about its
// success; that arrives in the observer actions. False means that nothing was sent and the form is
// showing again.
bool LoginWindowController::startAuthenticating() {
    const QString pass = password();
    const QString user = username();
    const QString host = server();
    DataManager::log("-[LoginWindowController startAuthenticating]", "user=%s",
                     loginUtf8(user).constData());
    const bool serverRequired = facade_->serverRequired();
    // The buttons check much of this already, but the automatic start comes here without them. An
    // empty server counts only where one is required.
    if (!data_.zunCoreReady.get() || user.isEmpty() || pass.isEmpty() ||
        (host.isEmpty() && serverRequired)) {
        bonk();
        toggleLoginViewOn(true);
        setAuthenticating(false);
        loginCanceled = false;
        loginAttempts = 0;
        return false;
    }
    // Stored before the outcome is known, and only if automatic sign-in is on.
    if (defaults_.boolForKey(QString::fromLatin1(kAutoLoginKey))) data_.savePassword(pass);
    QString shown = user;
    // This shapes only the text on the progress view: "anna_SRV_x" is shown as "anna". The marker
    // and what follows it stay in the stored user name.
    if (user.contains(QStringLiteral("_SRVIP_")))
        shown = user.left(user.indexOf(QStringLiteral("_SRVIP_")));
    else if (user.contains(QStringLiteral("_SRV_")))
        shown = user.left(user.indexOf(QStringLiteral("_SRV_")));
    if (!user.contains(QLatin1Char('@')) && serverRequired)
        shown = kit::fillFormat(QStringLiteral("%@@%@"), {shown, host});
    uriLabel = shown;
    // The view and the flags are set before login() is called. The observer actions read
    // loginCanceled and lastLoginWasGuest, so an answer that comes at once must not find values
    // from the previous attempt.
    toggleLoginViewOn(false);
    setAuthenticating(true);
    loginCanceled = false;
    loginAttempts = 1;
    lastLoginWasGuest = false;
    data_.login(pass);
    return true;
}

void LoginWindowController::startSsoAuthentication() {
    const QString user = username();
    DataManager::log("-[LoginWindowController startSsoAuthentication]", "user=%s supportsSSO=%d",
                     loginUtf8(user).constData(), facade_->supportsSSO() ? 1 : 0);
    // Ends without a beep, since this is also reached from a timer; ssoButtonClicked() has its own
    // beep for an empty name.
    if (!facade_->supportsSSO() || user.isEmpty()) return;
    uriLabel = user;
    toggleLoginViewOn(false);
    setAuthenticating(true);
    ssoLoginAttempt = true;
    loginCanceled = false;
    loginAttempts = 1;
    lastLoginWasGuest = false;
    data_.ssoLogin();
}

void LoginWindowController::startGuestAuthenticating() {
    startGuestAuthenticatingWithCallType(QString());
}

void LoginWindowController::startGuestAuthenticatingWithCallType(const QString& callType) {
    // Checks the stored dial string. The Return key in either guest field comes here without a
    // check of its own, so this is the one that stops an empty call.
    if (defaults_.stringForKey(QString::fromLatin1(kGuestDialStringKey)).isEmpty()) {
        bonk();
        return;
    }
    // The launch URL has served its purpose once the call starts. Should clearing it set off the
    // launchURL observer, the empty dial string is ignored there and the stored one stays.
    application_->clearLaunchURL();
    uriLabel = kit::fillFormat(QStringLiteral("guest@%@"), {DataManager::zunDefaultServer()});
    toggleGuestLoginViewOn(false);
    setAuthenticating(true);
    loginCanceled = false;
    loginAttempts = 1;
    // Sends later status texts to the guest label, and changes the text for status 1.
    lastLoginWasGuest = true;
    data_.loginAsGuestWithCallType(callType);
}

void LoginWindowController::updateLoginButtons() {
    const int s = loginState.get();
    // A name made of spaces counts as empty, while spaces in a password count as characters.
    const bool userGiven = !kit::KvExtras::trim(o_.zunUsernameTextField->text()).isEmpty();
    const bool passwordGiven = !o_.zunPasswordTextField->text().isEmpty();
    const bool serverGiven = !facade_->serverRequired() || !o_.zunServerTextField->text().isEmpty();
    // States 3 and 5 match no line, so the login button is off while the sign-in type is being
    // looked up. In states 1 and 4 the name was given in the step before, and the password alone
    // decides.
    const bool login = (s == 0 && userGiven && passwordGiven && serverGiven) ||
                       (s == 2 && userGiven && serverGiven) ||
                       ((s == 1 || s == 4) && passwordGiven);
    o_.loginButton->setEnabled(login);
    // The guest buttons do not depend on loginState. They need only an enabled form and a dial
    // string.
    const bool guest = loginEnabled.get() && !o_.guestDialString->text().isEmpty();
    o_.guestPlaceCallButton->setEnabled(guest);
    o_.guestPlaceVoiceCallButton->setEnabled(guest);
}

void LoginWindowController::updateUsernameButtonPlaceholder() {
    o_.zunUsernameTextField->setPlaceholderText(facade_->onpremMode() ? localized("Username")
                                                                      : localized("Email address"));
}

void LoginWindowController::updateFirstResponder() {
    schedule(firstResponderTimer_, 0, [this] { updateFirstResponderTimer(); });
}

void LoginWindowController::updateFirstResponderTimer() {
    // The state is read when the timer fires, so after several quick changes the last one decides.
    // States 3 and 5 have no field to type in and leave the focus alone.
    const int s = loginState.get();
    DataManager::log("-[LoginWindowController updateFirstResponderTimer]", "loginState=%ld",
                     long(s));
    if (s == 0 || s == 2) o_.zunUsernameTextField->setFocus(Qt::OtherFocusReason);
    if (s == 1 || s == 4) o_.zunPasswordTextField->setFocus(Qt::OtherFocusReason);
}

// --- actions -------------------------------------------------------------------

void LoginWindowController::loginButtonClicked() {
    // The attempt cannot be cancelled at first. handleZunAuthStatusChanged() turns the button on
    // when status 33 arrives.
    cancelAuthenticatingButtonEnabled = false;
    if (!facade_->supportsSSO()) {
        startAuthenticating();
        return;
    }
    const int s = loginState.get();
    if (s == 1 || s == 4) {
        startAuthenticating();
    } else if (s == 2) {
        // The state is changed before the look-up starts, because handleZunLoginTypeChanged() acts
        // on an answer only if the state shows that one is awaited. The disabled form keeps the
        // name from being edited meanwhile.
        setLoginState(3);
        setLoginEnabled(false);
        data_.determineLoginTypes();
    }
}

void LoginWindowController::ssoButtonClicked() {
    if (!kit::KvExtras::trim(o_.zunUsernameTextField->text()).isEmpty())
        startSsoAuthentication();
    else
        bonk();
}

void LoginWindowController::usernameTextFieldActioned() {
    if (!kit::KvExtras::trim(o_.zunUsernameTextField->text()).isEmpty())
        loginButtonClicked();
    else
        bonk();
}

void LoginWindowController::serverTextFieldActioned() {
    if (!o_.zunServerTextField->text().isEmpty())
        loginButtonClicked();
    else
        bonk();
}

void LoginWindowController::passwordTextFieldActioned() {
    if (!o_.zunPasswordTextField->text().isEmpty())
        loginButtonClicked();
    else
        bonk();
}

void LoginWindowController::placeCallButtonClicked() {
    if (!o_.guestDialString->text().isEmpty())
        startGuestAuthenticating();
    else
        bonk();
}

void LoginWindowController::placeCallVoiceButtonClicked() {
    if (!o_.guestDialString->text().isEmpty())
        startGuestAuthenticatingWithCallType(QStringLiteral("voice"));
    else
        bonk();
}

void LoginWindowController::guestDisplayNameClicked() {
    startGuestAuthenticating();
}
// The empty case is not lost by calling straight through: startGuestAuthenticatingWithCallType()
// beeps and returns.
void LoginWindowController::guestDialStringClicked() {
    startGuestAuthenticating();
}

void LoginWindowController::cancelButtonClicked() {
    toggleLoginViewOn(true);
    // The form comes back but stays locked until an observer action enables it again, for instance
    // when a status text arrives.
    setLoginEnabled(false);
    setAuthenticating(false);
    // Remembered because the service may still accept the sign-in. handleZunAuthenticatedChanged()
    // then answers with a logout instead of closing the window.
    loginCanceled = true;
    schedule(forcedLogoutTimer_, FORCED_LOGOUT_SECONDS, [this] { data_.forceLogout(); });
}

void LoginWindowController::cancelTwoStepLoginButtonClicked() {
    resetToInitialLoginState();
    // The message belonged to the step being left, and the reset does not clear it.
    statusLabel = QString();
}

// Sets the same flags as cancelButtonClicked(), so a guest sign-in accepted late is logged out
// too, but schedules no forced logout.
void LoginWindowController::guestCancelButtonClicked() {
    toggleGuestLoginViewOn(true);
    setLoginEnabled(false);
    setAuthenticating(false);
    loginCanceled = true;
}

void LoginWindowController::changeProxySettingsButtonClicked() {
    preferences_->showNetworkPreferencePanel();
}

// --- observer actions ----------------------------------------------------------

void LoginWindowController::handlZunCoreReadyChanged() {
    const bool ready = data_.zunCoreReady.get();
    DataManager::log("-[LoginWindowController handlZunCoreReadyChanged]",
                     "coreReady=%d autoLoginAttempted=%d", ready ? 1 : 0,
                     autoLoginAttempted.get() ? 1 : 0);
    setLoginEnabled(ready);
    // Without the core a half-finished two-step sign-in cannot go on, so the form starts over at
    // its first step.
    if (!ready) resetToInitialLoginState();
    startShowNowTimer();
    // The automatic sign-in gets one chance per controller. A core that goes away and returns only
    // brings the window back, so a user who has signed out is not signed in again by it.
    if (!ready || autoLoginAttempted.get()) return;
    bool started = false;
    if (defaults_.boolForKey(QString::fromLatin1(kAutoLoginKey))) {
        cancelAuthenticatingButtonEnabled = false;
        if (isLoginStateEmail() && !username().isEmpty()) {
            DataManager::log("-[LoginWindowController handlZunCoreReadyChanged]",
                             "start SSO auto login");
            // State 5 waits for the type as 3 does, but tells handleZunLoginTypeChanged() to carry
            // on by itself. It has to be set before the look-up is started.
            setLoginState(5);
            setLoginEnabled(false);
            data_.determineLoginTypes();
            o_.mainTabView->setCurrentIndex(0);
        } else if (isLoginStateNormal()) {
            const QString saved = data_.loadPassword();
            if (!saved.isEmpty()) {
                DataManager::log("-[LoginWindowController handlZunCoreReadyChanged]",
                                 "start normal auto login");
                // startAuthenticating() takes the password from the field, so the stored one is
                // put there first.
                o_.zunPasswordTextField->setText(saved);
                o_.mainTabView->setCurrentIndex(0);
                started = startAuthenticating();
            }
        }
    }
    // The look-up for single sign-on leaves started false, so a launch URL's dial string is
    // skipped only when a password sign-in is under way.
    if (!started) updateGuestDialStringFromLaunchURL();
    // Set even if nothing was started, for example because automatic sign-in is off. Turning it on
    // later does not start one when the core next becomes ready.
    autoLoginAttempted = true;
}

void LoginWindowController::updateGuestDialStringFromLaunchURL() {
    const QString dial = application_->launchURLDialString();
    DataManager::log("-[LoginWindowController updateGuestDialStringFromLaunchURL]",
                     "launchURL=%s dialString=%s", loginUtf8(dial).constData(),
                     loginUtf8(dial).constData());
    // Only the default is written, and its observer fills the field. A launch without a dial
    // string leaves what the user typed earlier.
    if (!dial.isEmpty()) defaults_.setValue(QString::fromLatin1(kGuestDialStringKey), dial);
}

void LoginWindowController::handleZunAuthenticatedChanged() {
    // The attempt is over either way, so this comes before the two outcomes are told apart.
    setAuthenticating(false);
    if (data_.zunAuthenticated.get()) {
        if (loginCanceled.get()) {
            // The service accepted the sign-in the user had already cancelled.
            schedule(logoutTimer_, CANCELLED_SUCCESS_LOGOUT_SECONDS, [this] { data_.logout(); });
        } else {
            window_->close();
        }
        loginAttempts = 0;
        return;
    }
    // Signed out: the cancel mark must not outlive its attempt, or the next successful sign-in
    // would be logged out at once.
    loginCanceled = false;
    resetToInitialLoginState();
    if (mainWindow_ != nullptr) mainWindow_->setWindowTitle(QString());
    startShowNowTimer();
}

void LoginWindowController::handleZunLoginTypeChanged() {
    const int type = data_.zunLoginType.get();
    // Read before the state changes below, which overwrite the state that marks an automatic
    // sign-in.
    const bool automatic = isLoginStateSsoAutoLogin();
    DataManager::log("-[LoginWindowController handleZunLoginTypeChanged]",
                     "loginType=%ld loginState=%ld wasAutoLogin=%d", long(type),
                     long(loginState.get()), automatic ? 1 : 0);
    // No look-up is waiting for this answer, so the type is not acted on and the form is just
    // released.
    if (!automatic && !isLoginStateRetrievingTypes()) {
        setLoginEnabled(true);
        return;
    }
    // Type 2 offers the password and single sign-on side by side, type 1 goes straight to single
    // sign-on, and type 0 asks for the password only.
    if (type == 2) {
        setLoginState(4);
        o_.zunPasswordTextField->setFocus(Qt::OtherFocusReason);
    } else if (type == 1) {
        // Started from a timer, so this handler returns before the sign-in begins to change the
        // same observed state. The form stays locked meanwhile.
        schedule(startTimer_, 0, [this] { startSsoAuthentication(); });
        return;
    } else if (type == 0) {
        setLoginState(1);
        o_.zunPasswordTextField->setFocus(Qt::OtherFocusReason);
    }
    // The user started this look-up, so the password or the single sign-on button is now theirs to
    // use.
    if (!automatic) {
        setLoginEnabled(true);
        return;
    }
    // When both ways are open, the automatic sign-in takes single sign-on and leaves the stored
    // password unused.
    if (type == 2) {
        schedule(startTimer_, 0, [this] { startSsoAuthentication(); });
        return;
    }
    // What remains is the automatic sign-in by password. With type 0 and a stored password the
    // state is now 1, the field is filled and the sign-in starts; with none stored, the form is
    // released for typing.
    const QString saved = data_.loadPassword();
    o_.zunPasswordTextField->setText(saved);
    if (!saved.isEmpty())
        schedule(startTimer_, 0, [this] { startAuthenticating(); });
    else
        setLoginEnabled(true);
}

// The text also steers handleZunAuthStatusChanged(): a status with a text ends the attempt, one
// without leaves it running. Adding a case here therefore changes the flow and not just the
// wording.
QString LoginWindowController::textForStatus(int status) const {
    switch (status) {
        case 1:
            // A guest has typed no name or password, so the same status is explained differently.
            if (lastLoginWasGuest.get()) return localized("Guest calls are not supported.");
            return facade_->onpremMode() ? localized("Invalid username or password.")
                                         : localized("Invalid email address or password.");
        case 3:
            return localized(
                "Your account is disabled. Contact your account manager for assistance.");
        case 4:
            return localized(
                "Your group is disabled. Contact your account manager for assistance.");
        case 5:
            return localized("Your account expired. Contact your account manager for assistance.");
        case 6:
            return localized(
                "Your account must be validated. Contact your account manager for assistance.");
        case 8:
            return localized(
                "Your account has been suspended. Contact your account manager for assistance.");
        case 11:
        case 20:
            return localized(
                "This app is not supported with the current server. Try connecting with a "
                "different app.");
        case 12:
            return localized(
                "The system was unable to perform the DNS lookup. Try connecting again.");
        case 13:
            return localized("The system was unable to connect to the network. Try again.");
        case 14:
            return localized(
                "We\u2019re sorry. We were unable to connect to the server. Try signing in again.");
        case 15:
            return localized("The administrator signed you out.");
        case 16:
            return localized(
                "The server is unsupported. To continue, try connecting to another server.");
        case 17:
            return localized("You must configure the app to continue.");
        case 19:
            return localized("We were unable to contact the server.");
        case 21:
            return localized("The system detected a problem. Try restarting the app.");
        case 22:
            return localized("The app was not ready. Try signing in again.");
        case 23:
            return localized("Your operating system version is unsupported.");
        case 24:
            // The same status covers a proxy that is switched on but incomplete and one that was
            // never set up. The preference decides which advice fits.
            return preferences_->webProxyEnabled()
                       ? localized(
                             "The host or port for the web proxy is missing. Configure a value to "
                             "continue.")
                       : localized("Configure a web proxy to sign in to the service.");
        case 25:
            return localized(
                "The host or port for the web proxy is invalid. Configure a different value to "
                "continue.");
        case 26:
            return localized(
                "The username or password for the web proxy is missing. Configure a value to "
                "continue.");
        case 27:
            return localized(
                "The username or password for the web proxy is invalid. Configure a different "
                "value to continue.");
        case 28:
            return localized(
                "Guest dialing is disabled. Contact your account manager for assistance.");
        case 29:
            return localized("Your single sign-on attempt timed out. Try signing in again.");
        case 30:
            return localized(
                "We\u2019re sorry. We failed to contact your single sign-on service. Try signing "
                "in again.");
        case 31:
            return localized("Your previous single sign-on session expired. Try signing in again.");
        case 32:
            return localized(
                "Your email does not match your single sign-on credentials. Try signing in again.");
        default:
            return QString();
    }
}

void LoginWindowController::setLink(QLabel* link, const QString& urlText, const char* label,
                                    const char* title) {
    const auto url = facade_->makeURL(urlText, QString::fromLatin1(label));
    if (!url) return;  // a malformed URL leaves its link hidden
    // The address is percent-encoded first and then escaped for HTML, so a query such as "a=1&b=2"
    // is written with "&amp;" and cannot break the markup. The title is escaped too, since a
    // translation may hold such characters.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(url->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                           localized(title).toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->show();
}

void LoginWindowController::handleZunAuthStatusChanged() {
    const int status = data_.zunAuthStatus.get();
    // Both links are hidden first, so one from an earlier status does not stay beside an unrelated
    // text.
    o_.validateAccountLink->hide();
    o_.forgotPasswordLink->hide();
    const QString text = textForStatus(status);
    if (status == 1) {
        // A guest has no password to recover, so the link is left out.
        if (!lastLoginWasGuest.get())
            setLink(o_.forgotPasswordLink, data_.zunAuthForgotPasswordURL.get(),
                    "zunAuthForgotPasswordURL", "Forgot Password?");
        loginAttempts = 0;
    }
    if (status == 6)
        setLink(o_.validateAccountLink, data_.zunAuthValidateAccountURL.get(),
                "zunAuthValidateAccountURL", "Validate Account");
    // Status 33 has no text, so it makes the progress view cancellable and then leaves at the
    // empty check below with the attempt still running.
    if (status == 33) cancelAuthenticatingButtonEnabled = true;
    // Shown for the proxy statuses 24 to 27 and outside on-premises mode; a status of 23 or 28
    // hides the button again.
    o_.changeProxySettingsButton->setHidden(
        !(status >= 24 && status <= 27 && !facade_->onpremMode()));
    // Only the label of the last attempt's kind is written, and the other keeps its text. An empty
    // text clears an old message as soon as a new attempt reports progress.
    if (lastLoginWasGuest.get())
        guestStatusLabel = text;
    else
        statusLabel = text;
    // From here on the status is a failure: the form is released, goes back to its first step and
    // is shown at once, without the delay of startShowNowTimer().
    if (text.isEmpty()) return;
    setAuthenticating(false);
    setLoginEnabled(true);
    resetToInitialLoginState();
    showNow();
}

void LoginWindowController::handleMiniaturizedAppChanged() {
    const bool mini = data_.miniaturizedApp.get();
    const bool visible = window_->isVisible();
    DataManager::log("-[LoginWindowController handleMiniaturizedAppChanged]",
                     "mini=%d isVisible=%d", mini ? 1 : 0, visible ? 1 : 0);
    // A login window that is not up, for example because a sign-in has closed it, stays away when
    // the app is restored.
    if (visible && !mini) {
        // Re-attached above the restored main window.
        window_->close();
        showNow();
    }
}

}  // namespace shell
