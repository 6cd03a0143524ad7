/*
 * Joins the application delegate, the windows and the state managers through small adapters, since
 * the delegate and the windows each ask for role interfaces of their own. ShellWiring works in two
 * steps: addTo() puts makers into the seams, which build the call manager, tone player and sign-in
 * controller when they are invoked, and connectTo() puts the main window view into an existing
 * delegate's window. The adapters hold plain references and pointers to one another, so the order
 * of construction, of setting roles and of teardown matters throughout.
 */
#include "ui/app/ShellWiring.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QLayout>
#include <QtWidgets/QVBoxLayout>

#include "platform/appkitqt/Alert.h"
#include "platform/appkitqt/Window.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/launchservices/UrlOpener.h"
#include "platform/systemconfiguration/NetworkReachability.h"
#include "ui/app/BridgeReachability.h"
#include "ui/app/DeferredTonePlayer.h"
#include "ui/app/ProgramWindows.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/shell/windows/LoginWindowController.h"
#include "ui/shell/windows/MainWindowView.h"
#include "ui/shell/windows/SdkManagerShellFacade.h"
#include "ui/state/ConfMan.h"
#include "ui/state/DataManager.h"
#include "ui/state/SoundManager.h"

namespace {

// The delegate as the windows see it: its flags, its launch URL and its
// quit sequence.
class DelegateApplication : public shell::ShellApplicationRole {
public:
    DelegateApplication(shell::AppDelegate& app, ProgramWindows& windows)
        : app_(app), windows_(windows) {}
    fnd::ObservableObject* observable() override { return &app_; }
    bool appQuitting() const override { return app_.appQuitting.get(); }
    bool callInWindowOn() const override { return app_.callInWindowOn.get(); }
    QString launchURLDialString() const override { return app_.launchURLDialString(); }
    void clearLaunchURL() override { app_.clearLaunchURL(); }
    void quit() override { app_.quit(); }
    void activateIgnoringOtherApps() override { windows_.activateIgnoringOtherApps(); }

private:
    shell::AppDelegate& app_;
    ProgramWindows& windows_;
};

// The call manager of the state behind the delegate's, the facade's, the
// bridge's and the windows' call roles. Its sheets go on the main window;
// the video view's in-window flag is the delegate's.
class ConfManCalls : public shell::AppCallsRole,
                     public shell::ShellCallsRole,
                     private state::ConfManShellRole,
                     private state::ConfManStateRole {
public:
    explicit ConfManCalls(shell::AppDelegate& app) : app_(app) {}
    ~ConfManCalls() override {
        // Without a completed initialize() the bridge's roles were not touched, and there is
        // nothing to give back.
        if (installed_) {
            // Installing an empty set is how the current one is obtained; it goes back a few lines
            // down. The call manager in it is exchanged for the earlier one if it is still calls_,
            // so one installed later stays.
            bridge::BridgeRoles::Set current = bridge::BridgeRoles::install({});
            if (current.callManager == &calls_) current.callManager = previous_.callManager;
            bridge::BridgeRoles::install(current);
        }
    }

    // The facade and the tone player exist by now (made around this object
    // and started before it).
    void initialize() override {
        // calls_ gets its facade, shell, state and tone roles before its own initialize(), and the
        // bridge is given calls_ after that. Calls coming from the bridge therefore meet a call
        // manager that is fully set up.
        calls_.setFacade(app_.sdkManager());
        calls_.setShellRole(this);
        calls_.setStateRole(this);
        calls_.setToneRole(&app_.soundManager());
        calls_.initialize();
        bridge::BridgeRoles::Set current = bridge::BridgeRoles::install({});
        // The set is saved before calls_ goes into it; the destructor takes the earlier call
        // manager from here.
        previous_ = current;
        current.callManager = &calls_;
        bridge::BridgeRoles::install(current);
        installed_ = true;
    }
    int numConnectedCalls() const override { return calls_.numConnectedCalls.get(); }
    int numTotalCalls() const override { return calls_.numTotalCalls.get(); }
    bool isLastDialedTypePresentTo() const override { return calls_.isLastDialedTypePresentTo(); }
    void dialURL(const QString& url) override { calls_.dialURL(url); }
    QString dialStringFromURL(const QString& url) const override {
        return state::ConfMan::dialStringFromURL(url);
    }
    bridge::SdkCallsRole* facadeCallsRole() override { return &calls_; }

    // The state's roles and the windows' (lineConnected answers both).
    bool lineConnected() const override { return calls_.lineConnected(); }
    void dialNumberAsVoice(const QString& number) override { calls_.dialNumberAsVoice(number); }
    void dialNumberAsVideo(const QString& number) override { calls_.dialNumberAsVideo(number); }
    void handleFailedCallRedial() override { calls_.handleFailedCallRedial(); }
    void terminateSelf() override { calls_.terminateSelf(); }
    void answerFirstIncomingCall() override { calls_.answerFirstIncomingCall(); }
    fnd::ObservableObject* observable() override { return &calls_; }
    bool hasVideo() const override { return calls_.hasVideo(); }

private:
    // ConfManShellRole.
    void setCallInWindowOn(bool on) override { app_.callInWindowOn = on; }
    void showCallAlert(const state::CallAlert& alert, std::function<void(bool)> done) override {
        ak::Window* window = app_.window();
        // With no main window there is nothing to attach a sheet to: the request ends here and
        // done is not run.
        if (window == nullptr) return;
        // beginSheetModalForWindow returns while the sheet is still up, so alerts_ keeps the alert
        // alive beyond this method. Alerts whose box has gone are cleared out when the next one is
        // shown.
        std::erase_if(alerts_, [](const std::unique_ptr<ak::Alert>& shown) {
            return shown->box() == nullptr;
        });
        auto sheet = std::make_unique<ak::Alert>();
        sheet->setAlertStyle(ak::Alert::Style::Informational);
        sheet->setMessageText(alert.messageText);
        sheet->setInformativeText(alert.informativeText);
        // The default button has to be added first, because the handler below recognises it by
        // kFirstButtonReturn. It gives done(true), and the alternate button gives done(false). An
        // empty default title becomes "OK".
        sheet->addButtonWithTitle(alert.defaultButton.isEmpty() ? QStringLiteral("OK")
                                                                : alert.defaultButton);
        if (!alert.alternateButton.isEmpty()) sheet->addButtonWithTitle(alert.alternateButton);
        sheet->beginSheetModalForWindow(window, [done = std::move(done)](int code) {
            if (done) done(code == ak::Alert::kFirstButtonReturn);
        });
        alerts_.push_back(std::move(sheet));
    }
    // ConfManStateRole.
    bool autoResizing() const override { return app_.dataManager().autoResizing.get(); }
    bool zunGuest() const override { return app_.dataManager().zunGuest.get(); }
    void stopPresentation() override { app_.dataManager().stopPresentation(); }

    shell::AppDelegate& app_;
    state::ConfMan calls_;
    bridge::BridgeRoles::Set previous_;
    bool installed_ = false;
    std::vector<std::unique_ptr<ak::Alert>> alerts_;
};

// The state's tone player behind the delegate's and the windows' tone roles.
// Its file tones decode at their first play (DeferredTonePlayer).
class SoundPlayer : public shell::AppToneRole, public shell::ShellToneRole {
public:
    void initialize() override { sound_.initialize(); }
    void bonk() override { sound_.bonk(); }

private:
    state::SoundManager sound_{QString(), DeferredTonePlayer::forFile};
};

// The user's browser through the desktop's URL opener.
class DesktopWorkspace : public shell::ShellWorkspaceRole {
public:
    bool openURL(const QUrl& url) override {
        return UrlOpener::system().openUrl(UniStr(url.toString().toUtf8().constData()));
    }
};

// The sign-in window as the delegate's controller: made among the dialogs,
// once the facade and the managers exist.
class LoginWindowRow : public shell::AppController {
public:
    // Dereferences the SDK manager, so it must exist by now; the maker in addTo() checks that
    // before constructing a row.
    LoginWindowRow(shell::AppDelegate& app, ProgramWindows& windows)
        : app_(app),
          application_(app, windows),
          facade_(*app.sdkManager()),
          login_(app.dataManager(), fnd::UserDefaults::standard()) {}
    void loadWindow() override {
        // The roles and the main window are set before awakeFromNib(), so the controller has them
        // when it wakes.
        login_.setApplicationRole(&application_);
        login_.setFacadeRole(&facade_);
        // The delegate knows the player as an AppToneRole. SoundPlayer also implements
        // ShellToneRole, so the cast crosses over to that side; a player without it would give
        // null.
        login_.setToneRole(dynamic_cast<shell::ShellToneRole*>(&app_.soundManager()));
        login_.setWorkspaceRole(&workspace_);
        login_.setMainWindow(app_.window());
        login_.awakeFromNib();
    }
    bool loginCanceled() const override { return login_.loginCanceled.get(); }

private:
    shell::AppDelegate& app_;
    // These three are declared before login_, which keeps pointers to them. Members are destroyed
    // in reverse order, so login_ goes first and its roles are still alive while it does.
    DelegateApplication application_;
    shell::SdkManagerShellFacade facade_;
    DesktopWorkspace workspace_;
    shell::LoginWindowController login_;
};

// The main window's miniaturising, as the state follows it.
class MiniaturizeFilter : public QObject {
public:
    MiniaturizeFilter(ak::Window& window, state::DataManager& data)
        : window_(&window), data_(data) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange) {
            const bool miniaturized = window_->isMiniaturized();
            // Qt sends WindowStateChange for maximising and full screen too, so the last known
            // value filters those out. Maximising a normal window compares false with false and
            // reports nothing; minimising it goes from false to true and reports once.
            if (miniaturized != miniaturized_) {
                miniaturized_ = miniaturized;
                data_.handleWindowMiniaturizedToggle(window_, miniaturized);
            }
        }
        // The event is observed here, not consumed; the window still handles it.
        return false;
    }

private:
    QPointer<ak::Window> window_;
    state::DataManager& data_;
    bool miniaturized_ = false;
};

}  // namespace

// The delegate's outlet for the main window view: its roles once the
// facade and the call manager exist, then its observations.
class ShellWiring::ViewOutlet : public shell::AppMainWindowViewRole {
public:
    ViewOutlet(shell::MainWindowView& view, shell::AppDelegate& app,
               shell::ShellApplicationRole& application)
        : view_(view), app_(app), application_(application) {}
    void initialize() override {
        // Without an SDK manager facade_ stays empty and the view gets a null facade role; the
        // other roles are set and the view is initialized all the same.
        if (app_.sdkManager() != nullptr) {
            facade_ = std::make_unique<shell::SdkManagerShellFacade>(*app_.sdkManager());
        }
        view_.setApplicationRole(&application_);
        view_.setFacadeRole(facade_.get());
        // ConfManCalls implements both call roles, so the delegate's call manager can be cast
        // across to the one the windows use. Another implementation without that role would give
        // null.
        view_.setCallsRole(dynamic_cast<shell::ShellCallsRole*>(&app_.conferenceManager()));
        view_.initialize();
    }

private:
    shell::MainWindowView& view_;
    shell::AppDelegate& app_;
    shell::ShellApplicationRole& application_;
    // Owned here while the view holds a plain pointer to it. The destructor of ShellWiring clears
    // that pointer in its body, which runs before the members, this outlet among them, are
    // destroyed.
    std::unique_ptr<shell::SdkManagerShellFacade> facade_;
};

ShellWiring::ShellWiring(ProgramWindows& windows) : windows_(windows) {
    reachability_ = sc::NetworkReachability::reachabilityForInternetConnection();
    // A notifier that does not start is logged and no more: the bridge's role is still made below
    // and answers with the status read at its construction. With no reachability object at all, no
    // role is installed.
    if (reachability_ && !reachability_->startNotifier()) {
        state::DataManager::log("-[ShellWiring init]", "%s", "no route notifier");
    }
    if (reachability_) bridgeReachability_ = std::make_unique<BridgeReachability>(*reachability_);
}

ShellWiring::~ShellWiring() {
    // The view's roles go before it does.
    if (view_ != nullptr) {
        // The view is a child of the window, which may outlive this object, while its roles point
        // to things owned here or by the delegate. Clearing them leaves the view with no dangling
        // pointers to those.
        view_->setApplicationRole(nullptr);
        view_->setFacadeRole(nullptr);
        view_->setCallsRole(nullptr);
    }
}

void ShellWiring::addTo(shell::AppDelegate::Seams& seams) {
    seams.makeCallManager = [](shell::AppDelegate& app) -> std::unique_ptr<shell::AppCallsRole> {
        return std::make_unique<ConfManCalls>(app);
    };
    seams.makeTonePlayer = [](shell::AppDelegate&) -> std::unique_ptr<shell::AppToneRole> {
        return std::make_unique<SoundPlayer>();
    };
    // Rows the caller has already supplied are kept; an empty list is filled from the delegate's
    // own table. The loop then changes the sign-in row and leaves the others as they are.
    if (seams.controllers.empty()) seams.controllers = shell::AppDelegate::controllerRows();
    for (shell::AppControllerRow& row : seams.controllers) {
        if (row.id != shell::AppControllerId::LoginWindow) continue;
        // The maker captures this for windows_, so the wiring must still exist when the delegate
        // invokes it.
        row.make = [this](shell::AppDelegate& app) -> std::unique_ptr<shell::AppController> {
            if (app.sdkManager() == nullptr) return nullptr;
            return std::make_unique<LoginWindowRow>(app, windows_);
        };
    }
}

void ShellWiring::connectTo(shell::AppDelegate& delegate) {
    // This is a copy. The view's outlet is added to it below and setOutlets() hands it back, so
    // the outlets set earlier are preserved.
    shell::AppDelegate::Outlets outlets = delegate.outlets();
    ak::Window& window = windows_.mainWindow();
    application_ = std::make_unique<DelegateApplication>(delegate, windows_);
    // The view that follows the pointer holds the window's content.
    view_ =
        new shell::MainWindowView(&window, delegate.dataManager(), fnd::UserDefaults::standard());
    view_->setObjectName(QStringLiteral("MainWindowView"));
    if (QLayout* layout = window.layout(); layout != nullptr && outlets.contentView != nullptr) {
        // replaceWidget() puts view_ in the content view's place and returns the old layout item,
        // which the caller must delete; the content view itself survives. Adding it to the inner
        // layout makes it a child of view_, so the nesting becomes window, view_, content view.
        delete layout->replaceWidget(outlets.contentView, view_);
        auto* inner = new QVBoxLayout(view_);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(outlets.contentView);
    } else {
        view_->setParent(&window);
    }
    view_->awakeFromNib();
    // The roles are not set here: the outlet does that when the delegate calls its initialize(),
    // by which time the facade and call manager can be asked for. It keeps a reference to
    // application_, which is why that was made first.
    outlet_ = std::make_unique<ViewOutlet>(*view_, delegate, *application_);
    outlets.mainWindowView = outlet_.get();
    delegate.setOutlets(outlets);
    miniaturizeFilter_ = std::make_unique<MiniaturizeFilter>(window, delegate.dataManager());
}
