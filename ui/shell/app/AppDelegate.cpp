// The delegate's life: creation with the user defaults' initial values, the
// start-up sequence in its order, the application notifications and the
// getters every controller reaches the managers through.
#include "ui/shell/app/AppDelegate.h"

#include <QtCore/QLocale>

#include "platform/appkitqt/Window.h"
#include "platform/crashreporter/CrashReporter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/shell/app/AppDelegateRoles.h"
#include "ui/shell/kit/KvExtras.h"
#include "ui/state/FacadeSignInRole.h"

namespace shell {

namespace {

// A plain pointer that owns nothing: the constructor stores the newest delegate here, and that
// delegate's destructor sets it back to null.
AppDelegate* gShared = nullptr;

// Stands in when no call manager was made, so conferenceManager() can return a reference and its
// callers need no null check. The one instance is built on first use and shared by the whole
// process, so it must not carry anything that belongs to one delegate.
AppCallsRole& nobodysCalls() {
    static AppCallsRole calls;
    return calls;
}

AppToneRole& nobodysTones() {
    static AppToneRole tones;
    return tones;
}

AppApplicationRole& nobodysApplication() {
    static AppApplicationRole application;
    return application;
}

// The desktop session's autostart entry, through the kit.
class KitLoginItem : public AppLoginItemRole {
public:
    // The object holds no state and forwards to static functions, which lets setUpLoginItem create
    // one on the stack for a single use.
    bool launchAtLogin() const override { return kit::KvExtras::launchAtLogin(); }
    void setLaunchAtLogin(bool on) override { kit::KvExtras::setLaunchAtLogin(on); }
};

// These names are the keys stored in the user defaults. Renaming one of the first two would make
// its one-time step run again for existing users; renaming the camera key would lose sight of a
// choice already stored.
const QString kFirstLaunchAtLoginSetup = QStringLiteral("zunFirstLaunchAtLoginSetup");
const QString kFirstLaunchAtLoginHideSetup = QStringLiteral("zunFirstLaunchAtLoginHideSetup");
const QString kCameraToggle = QStringLiteral("zunCameraToggle");

}  // namespace

// The initialisers of defaults_, bundle_ and data_ read seams_, not the moved-from parameter.
// Members are built in declaration order, so seams_ must stay declared ahead of them in the class.
AppDelegate::AppDelegate(Seams seams)
    : seams_(std::move(seams)),
      defaults_(seams_.defaults != nullptr ? seams_.defaults : &fnd::UserDefaults::standard()),
      bundle_(seams_.bundle != nullptr ? seams_.bundle : &fnd::Bundle::main()),
      data_(seams_.dataManager != nullptr ? seams_.dataManager
                                          : &state::DataManager::sharedInstance()) {
    // An empty list becomes the standard table, whose rows have no maker.
    if (seams_.controllers.empty()) seams_.controllers = controllerRows();
    gShared = this;
    // URLs reach handleGetURLEvent from the program's single-instance
    // channel and command line; no registration is needed here.
    initUserDefaults();
}

AppDelegate::~AppDelegate() {
    // The ready timer's callback writes adReady through this object, so the timers go before
    // anything else is taken down.
    readyTimer_.reset();
    quitTimer_.reset();
    quitAlert_.reset();
    // The state and the facade forget the roles that go with this object.
    data_->setShellRole(nullptr);
    data_->setSignInShellRole(nullptr);
    data_->setSignInFacadeRole(nullptr);
    data_->setFacadeRole(nullptr);
    data_->setCallsRole(nullptr);
    data_->setSignInCallsRole(nullptr);
    data_->setToneRole(nullptr);
    // Controllers reach the managers through the delegate's getters, so they are destroyed while
    // the managers still exist.
    for (auto& controller : controllers_) controller.reset();
    // The facade was handed a role obtained from the call manager, so it goes first. The role
    // objects it was given, such as stateForFacade_, are members released after this body ends and
    // therefore outlive it.
    sdk_.reset();
    calls_.reset();
    tone_.reset();
    // Another delegate may have been created since and taken the place; its pointer is then left
    // alone.
    if (gShared == this) gShared = nullptr;
}

AppDelegate* AppDelegate::shared() {
    return gShared;
}

std::vector<AppControllerRow> AppDelegate::controllerRows() {
    // The rows follow the order of AppControllerId, with the six view controllers at 0 to 5 and
    // the eight window controllers at 6 to 13. A new controller needs an enum value, a row here
    // and a higher APP_CONTROLLER_COUNT, which sizes the array that controller() indexes.
    return {
        {AppControllerId::ContactsView, "ContactsViewController", false, nullptr},
        {AppControllerId::CallEndedView, "CallEndedViewController", false, nullptr},
        {AppControllerId::VideoView, "VideoViewController", false, nullptr},
        {AppControllerId::GlassView, "GlassViewController", false, nullptr},
        {AppControllerId::InCallView, "InCallViewController", false, nullptr},
        {AppControllerId::ChatSessionView, "ChatSessionViewController", false, nullptr},
        {AppControllerId::DialingCallWindow, "DialingCallWindowController", true, nullptr},
        {AppControllerId::IncomingCallWindow, "IncomingCallWindowController", true, nullptr},
        {AppControllerId::LoginWindow, "LoginWindowController", true, nullptr},
        {AppControllerId::SharableWindow, "SharableWindowController", true, nullptr},
        {AppControllerId::DebugConsoleWindow, "DebugConsoleWindowController", true, nullptr},
        {AppControllerId::CallStatsWindow, "CallStatsWindowController", true, nullptr},
        {AppControllerId::CallStatsAdvancedWindow, "CallStatsAdvancedWindowController", true,
         nullptr},
        {AppControllerId::AudioAnalyzerWindow, "AudioAnalyzerWindowController", true, nullptr},
    };
}

void AppDelegate::initUserDefaults() {
    const QString path =
        bundle_->pathForResource(QStringLiteral("PreferenceDefaults"), QStringLiteral("plist"));
    // A missing file and one that cannot be registered end in the same log line, and construction
    // goes on without the initial values.
    if (path.isEmpty() || !defaults_->registerInitialValuesFromFile(path)) {
        log("-[AppDelegate initUserDefaults]", QStringLiteral("no PreferenceDefaults.plist"));
    }
}

// --- start-up -------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    // A repeated notification does nothing. Without this guard the managers would be built a
    // second time while the state still held pointers to the roles of the first set.
    if (launched_) return;
    launched_ = true;
    startCrashReporting();
    // Qt's widgets paint into their window's backing store: a content view
    // needs no layer of its own.
    createManagers();
    initializeManagers();
    // The versions wait until the managers are initialised, because the logger is set up by the
    // facade's core host. The crash-reporting line kept since startCrashReporting is written here
    // as well.
    logVersions();
    addViews();
    addDialogs();
    if (outlets_.mainMenu != nullptr) outlets_.mainMenu->initialize();
    if (outlets_.mainWindowView != nullptr) outlets_.mainWindowView->initialize();
    // The flag is raised by a zero-delay timer on the delegate's clock and not set directly, so
    // observers of adReady are told from the run loop, separately from the steps below.
    readyTimer_ = fnd::RunLoopTimer::scheduled(
        0.0, [this] { adReady = true; }, seams_.clock);
    deminiaturizeMainWindow();
    setUpLoginItem();
    setUpCameraDefault();
    findActiveApplication();
}

void AppDelegate::startCrashReporting() {
    static const char* kMethod = "-[AppDelegate startCrashReporting]";
    QString identifier =
        bundle_->objectForInfoDictionaryKey(QString::fromUtf8(CrashReporter::IDENTIFIER_KEY))
            .toString();
    // An absent or empty entry falls back to the reporter's default, so the identifier handed on
    // is the bundle's own whenever it has one. The notice goes to the system log, since the
    // interface's logger is not set up at this point.
    if (identifier.isEmpty()) {
        fnd::SystemLog::write(QStringLiteral(
            "The crash-reporting identifier is missing from the bundle information; the "
            "default is used."));
        identifier = QString::fromUtf8(CrashReporter::DEFAULT_IDENTIFIER);
    }
    crashIdentifier_ = identifier;
    const QString folder =
        !seams_.crashFolder.isEmpty()
            ? seams_.crashFolder
            : QString::fromStdString(CrashReporter::defaultFolder(processName().toStdString()));
    bool started = false;
    // A given starter replaces the platform's reporter completely and reports just success or
    // failure; the error text exists on the other path alone. A failed start does not stop the
    // launch, it shows as started=0 in the kept line.
    if (seams_.startCrashReporting) {
        started = seams_.startCrashReporting(folder, identifier);
    } else {
        std::string error;
        started = CrashReporter::start(folder.toStdString(), identifier.toStdString(), &error);
        if (!started) log(kMethod, QString::fromStdString(error));
    }
    // Reports stay on this computer: nothing is submitted by itself. The
    // line waits for the logger, which the facade's core host sets up.
    crashLogLine_ = QStringLiteral("identifier=%1 folder=%2 started=%3 submission=off")
                        .arg(identifier, folder)
                        .arg(started ? 1 : 0);
}

void AppDelegate::createManagers() {
    calls_ = seams_.makeCallManager ? seams_.makeCallManager(*this) : nullptr;
    bridge::SdkManager::Seams sdkSeams;
    sdkSeams.defaults = defaults_;
    sdkSeams.host = seams_.coreHost;
    sdkSeams.clock = seams_.clock;
    sdk_ = std::make_unique<bridge::SdkManager>(sdkSeams);
    tone_ = seams_.makeTonePlayer ? seams_.makeTonePlayer(*this) : nullptr;
}

void AppDelegate::initializeManagers() {
    // The roles each manager asks the others through, before any of them
    // starts: the facade follows the state's sign-in from initialize on.
    stateForFacade_ = std::make_unique<state::StateForFacade>(*data_);
    facadeSignIn_ = std::make_unique<state::FacadeSignInRole>(*sdk_);
    stateShell_ = std::make_unique<StateShell>(*this);
    signInShell_ = std::make_unique<SignInShell>(*this);
    facadeShell_ = std::make_unique<FacadeShell>(*this);
    stateFacade_ = std::make_unique<StateFacade>(*sdk_);
    // The setters take plain pointers while this object keeps ownership, which is why the
    // destructor resets the state's roles before their owners go.
    sdk_->setStateRole(stateForFacade_.get());
    sdk_->setShellRole(facadeShell_.get());
    // The role is fetched through the call manager, so a missing manager must be tested first. The
    // state's setters below take the pointer itself, null included.
    sdk_->setCallsRole(calls_ ? calls_->facadeCallsRole() : nullptr);
    data_->setShellRole(stateShell_.get());
    data_->setSignInShellRole(signInShell_.get());
    data_->setSignInFacadeRole(facadeSignIn_.get());
    data_->setFacadeRole(stateFacade_.get());
    data_->setCallsRole(calls_.get());
    data_->setSignInCallsRole(calls_.get());
    data_->setToneRole(tone_.get());

    sdk_->initialize();
    conferenceManager().initialize();
    data_->initialize();
    soundManager().initialize();
}

void AppDelegate::logVersions() {
    static const char* kMethod = "-[AppDelegate applicationDidFinishLaunching:]";
    log("-[AppDelegate startCrashReporting]", crashLogLine_);
    const struct {
        const char* label;
        const char* key;
    } rows[] = {
        {"App Name: ", "CFBundleName"},
        {"App Version: ", "CFBundleShortVersionString"},
        {"App Build: ", "CFBundleVersion"},
    };
    for (const auto& row : rows) {
        log(kMethod,
            QString::fromUtf8(row.label) +
                bundle_->objectForInfoDictionaryKey(QString::fromUtf8(row.key)).toString());
    }
    log(kMethod, QStringLiteral("Core Version-Build: ") + QString::fromUtf8(CORE_VERSION));
}

void AppDelegate::deminiaturizeMainWindow() {
    if (outlets_.window != nullptr && outlets_.window->isMiniaturized()) {
        outlets_.window->deminiaturize();
    }
}

void AppDelegate::setUpLoginItem() {
    KitLoginItem kitItem;
    AppLoginItemRole& item = seams_.loginItem != nullptr ? *seams_.loginItem : kitItem;
    // Done once per user: the first launch turns the login item on and records that, so a later
    // choice to turn it off is not undone at the next start.
    if (!defaults_->boolForKey(kFirstLaunchAtLoginSetup)) {
        item.setLaunchAtLogin(true);
        defaults_->setValue(kFirstLaunchAtLoginSetup, true);
    }
    if (!defaults_->boolForKey(kFirstLaunchAtLoginHideSetup)) {
        // Registered anew, so the item starts the program hidden.
        if (item.launchAtLogin()) {
            item.setLaunchAtLogin(false);
            item.setLaunchAtLogin(true);
        }
        defaults_->setValue(kFirstLaunchAtLoginHideSetup, true);
    }
}

void AppDelegate::setUpCameraDefault() {
    // Tests whether a value exists, not whether it is true: a stored false is a choice of the user
    // and stays. The facade's flag is read after initializeManagers, so this step must not move
    // ahead of it.
    if (sdk_->supportsCameraOnOffButton.get() &&
        !defaults_->objectForKey(kCameraToggle).isValid()) {
        log("-[AppDelegate applicationDidFinishLaunching:]",
            QStringLiteral("default %1 to YES").arg(kCameraToggle));
        defaults_->setValue(kCameraToggle, true);
        // The state was initialised before this default was written, so it is asked to update.
        data_->updateCameraOn();
    }
}

void AppDelegate::findActiveApplication() {
    static const char* kMethod = "-[AppDelegate applicationDidFinishLaunching:]";
    log(kMethod, QStringLiteral("currentLocale=") + QLocale::system().name());
    const QString active = application().frontmostApplicationName();
    const QString ourself = processName();
    log(kMethod, QStringLiteral("activeApp=") + active);
    log(kMethod, QStringLiteral("ourself=") + ourself);
    // The names must match exactly, including case. The empty test keeps an unknown frontmost name
    // from counting as active: two empty names would otherwise compare equal.
    const bool isActive = !active.isEmpty() && active == ourself;
    log(kMethod, QStringLiteral("active? %1").arg(isActive ? 1 : 0));
    data_->setActiveApp(isActive);
}

// --- application notifications ------------------------------------------------

void AppDelegate::applicationWillBecomeActive() {
    log("-[AppDelegate applicationWillBecomeActive:]", QString());
    data_->setActiveApp(true);
}

void AppDelegate::applicationWillResignActive() {
    log("-[AppDelegate applicationWillResignActive:]", QString());
    data_->setActiveApp(false);
}

void AppDelegate::applicationWillHide() {
    log("-[AppDelegate applicationWillHide:]", QString());
    // The flag changes before the state is told, so anything that reads appHidden while the state
    // reacts sees the new value. Hiding therefore gives appHidden true and an inactive
    // application; unhiding gives the reverse.
    appHidden = true;
    data_->setActiveApp(!appHidden.get());
}

void AppDelegate::applicationWillUnhide() {
    log("-[AppDelegate applicationWillUnhide:]", QString());
    appHidden = false;
    data_->setActiveApp(!appHidden.get());
}

// --- getters --------------------------------------------------------------------

AppCallsRole& AppDelegate::conferenceManager() const {
    return calls_ ? *calls_ : nobodysCalls();
}

AppToneRole& AppDelegate::soundManager() const {
    return tone_ ? *tone_ : nobodysTones();
}

AppApplicationRole& AppDelegate::application() const {
    return seams_.application != nullptr ? *seams_.application : nobodysApplication();
}

AppController* AppDelegate::controller(AppControllerId id) const {
    const auto index = static_cast<size_t>(id);
    // The bound covers values outside the enum: 14 or more, or a negative one that turns into a
    // huge index, gives null like an empty slot does.
    return index < controllers_.size() ? controllers_[index].get() : nullptr;
}

QString AppDelegate::processName() const {
    // The same name serves the crash folder and the comparison with the frontmost application, so
    // a name given in the seams changes both.
    return !seams_.processName.isEmpty() ? seams_.processName : bridge::TaveshSDK::processName();
}

void AppDelegate::log(const char* method, const QString& message) const {
    // The message is passed as an argument and never as the format, so a percent sign in it, as in
    // "%20", is logged literally. The UTF-8 bytes are a temporary that lives until the call
    // returns.
    state::DataManager::log(method, "%s", message.toUtf8().constData());
}

}  // namespace shell
