/*
 * Passes requests from the state singleton and the SDK facade on to the delegate's window,
 * controllers and application object, so that those layers depend on the role interfaces alone.
 * The adapters hold plain references and own neither the delegate nor the SdkManager, which must
 * outlive them. Outlets and controllers are looked up at each call, so one that appears later is
 * picked up, and a missing controller reads as false or as nothing done. The one piece of state
 * kept here is the list of open alerts.
 */
#pragma once

#include <QtWidgets/QWidget>

#include "platform/appkitqt/Alert.h"
#include "platform/appkitqt/Window.h"
#include "platform/foundation/Bundle.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/shell/app/AppDelegate.h"

// The delegate's answers to the state singleton and to the facade: its main
// window, its launch URL, its ready flag and its controllers, behind the
// roles those layers declare.
namespace shell {

struct AppDelegate::StateShell : state::StateShellRole {
    explicit StateShell(AppDelegate& app) : app_(app) {}
    QWidget* window() const override { return app_.outlets_.window; }
    AppDelegate& app_;
};

struct AppDelegate::SignInShell : state::StateSignInShellRole {
    explicit SignInShell(AppDelegate& app) : app_(app) {}
    // Without a sign-in window there is nothing to cancel, so the answer is false.
    bool loginCanceled() const override {
        const AppController* login = app_.controller(AppControllerId::LoginWindow);
        return login != nullptr && login->loginCanceled();
    }
    void handleLaunchURL() override { app_.handleLaunchURL(); }
    void setMainWindowTitle(const QString& title) override {
        if (app_.outlets_.window != nullptr) app_.outlets_.window->setWindowTitle(title);
    }
    bool mainWindowVisible() const override {
        return app_.outlets_.window != nullptr && app_.outlets_.window->isVisible();
    }
    void activateIgnoringOtherApps() override { app_.application().activateIgnoringOtherApps(); }
    bool hasFailedCall() const override {
        const AppController* dialing = app_.controller(AppControllerId::DialingCallWindow);
        return dialing != nullptr && dialing->hasFailedCall();
    }
    void selectChatSession(const QString& session) override {
        if (AppController* contacts = app_.controller(AppControllerId::ContactsView)) {
            contacts->selectChatSession(session);
        }
    }
    void setDockBadge(const QString& label) override { app_.application().setDockBadge(label); }
    void updateVideoViewControllerSuperview() override {
        app_.updateVideoViewControllerSuperview();
    }
    AppDelegate& app_;
};

struct AppDelegate::FacadeShell : bridge::SdkShellRole {
    explicit FacadeShell(AppDelegate& app) : app_(app) {}
    bool adReady() const override { return app_.adReady.get(); }
    // The network pane's web proxy comes with the preferences.
    void showAlertSheet(const QString& message, const QString& informative) override {
        // Alerts let go of their box when dismissed; the spent ones go.
        std::erase_if(alerts_, [](const std::unique_ptr<ak::Alert>& alert) {
            return alert->box() == nullptr;
        });
        auto alert = std::make_unique<ak::Alert>();
        alert->setMessageText(message);
        alert->setInformativeText(informative);
        alert->addButtonWithTitle(app_.bundle_->localizedString(QStringLiteral("OK")));
        // No handler is given, as the single OK button leaves nothing to decide. The call returns
        // while the sheet is still up.
        alert->beginSheetModalForWindow(app_.outlets_.window, nullptr);
        // The list takes ownership: a local alert would be destroyed at the end of this method,
        // with its sheet still showing.
        alerts_.push_back(std::move(alert));
    }
    void muteVideo(bool muted) override {
        if (AppController* video = app_.controller(AppControllerId::VideoView)) {
            video->muteVideo(muted);
        }
    }
    AppDelegate& app_;
    // Several alerts can be open at once. A dismissed one stays here until the next
    // showAlertSheet() sweeps it out.
    std::vector<std::unique_ptr<ak::Alert>> alerts_;
};

// Goes straight to the SdkManager and needs nothing of the delegate.
struct AppDelegate::StateFacade : state::StateFacadeRole {
    explicit StateFacade(bridge::SdkManager& sdk) : sdk_(sdk) {}
    bool supportsCoronerUpload() const override { return sdk_.supportsCoronerUpload.get(); }
    void stopCoroner() override { sdk_.stopCoroner(); }
    bridge::SdkManager& sdk_;
};

}  // namespace shell
