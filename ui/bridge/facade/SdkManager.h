#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/bridge/facade/SdkRoles.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/ContactLists.h"

namespace fnd {
class RunLoopClock;
class UserDefaults;
}  // namespace fnd

// The one facade through which the interface talks to the core: it owns the
// command builder (and through it the dispatcher with its caches and the
// request handler), starts, stops and restarts the core, keeps the feature
// flags and account answers the views consult, and signs in and out.
//
// Operations return at once; their outcome arrives later as events and
// responses. Main thread only; the flags the delivery thread reads (the
// feature-flag role) are kept in atomics beside their observable members.
namespace bridge {

class CoreListenerHandler;
class CoreRequestHandler;

class SdkManager : public fnd::ObservableObject, public FeatureFlagsRole {
public:
    // The restart delay after a sign-out, seconds.
    static constexpr double RESTART_DELAY = 1.0;
    // The zunAuthStatus of a guest sign-in this build cannot make.
    static constexpr int GUEST_UNAVAILABLE_STATUS = 28;

    struct Seams {
        // The user defaults ("zunUsername", "zunServer", "zunGuestDisplayName").
        fnd::UserDefaults* defaults = nullptr;
        // The core's host; none: the hosting's process-wide objects.
        SdkCoreHost* host = nullptr;
        // The restart timer's clock; none: the main one.
        fnd::RunLoopClock* clock = nullptr;
        // The guest password's salt; none given: the build's.
        std::optional<QString> guestSalt;
    };

    // The standard user defaults and the hosting.
    SdkManager();
    explicit SdkManager(const Seams& seams);
    ~SdkManager() override;

    // The salt this build was configured with (empty without one).
    static QString builtGuestSalt();

    // The roles above; null: the defaults again. The state's
    // "zunAuthenticated" is followed from the role set when initialize runs
    // (or set later).
    void setStateRole(SdkStateRole* role);
    void setShellRole(SdkShellRole* role);
    // Installs this object as the records' feature-flag role (the other
    // roles stay); uninstalled when it goes.
    void installFlagsRole();

    TaveshCoreListener& listenerCore() { return listenerCore_; }
    const std::shared_ptr<CoreListenerHandler>& jsonHandler() const { return jsonHandler_; }
    CoreRequestHandler& requestHandler() { return *requestHandler_; }

    // --- start and the core ---------------------------------------------------
    void initialize();
    void initSDK();
    // The notifications, also called directly by tests.
    void handleAuthSettings(const fnd::Notification& notification);
    void handleSetCoreSettings(const fnd::Notification& notification);
    void handleAuthenticatedChanged(bool authenticated);

    // --- sign-in --------------------------------------------------------------
    void determineLoginTypes();
    void login(const QString& password);
    void ssoLogin();
    void logout();
    // Whether the restart of a sign-out is still to come.
    bool restartPending() const { return restartTimer_ && restartTimer_->isValid(); }

    // --- account URLs ---------------------------------------------------------
    // The URL of a non-empty, well-formed text; none otherwise (logged as
    // malformed with the label when one is given).
    std::optional<QUrl> makeURL(const QString& text, const QString& label = QString()) const;
    bool goodURL(const QString& text, const QString& label = QString()) const {
        return makeURL(text, label).has_value();
    }

    // The account's inbound telephone numbers; none before valid settings.
    const InboundPreferredNumberDirectory* inboundNumbersDirectory() const {
        return inboundNumbersDirectory_ ? &*inboundNumbersDirectory_ : nullptr;
    }

    // FeatureFlagsRole (any thread).
    bool supportsPresentToView() const override { return presentToFlag_.load(); }
    bool supportsDataCalling() const override { return dataCallingFlag_.load(); }
    bool supportsRecentsCollapsing() const override { return collapsingFlag_.load(); }
    QString infoUserContactID() const override;
    QString infoDisplayName() const override;

    // --- observable state -----------------------------------------------------
    fnd::Observable<bool> serverRequired{this, "serverRequired", false};
    fnd::Observable<bool> onpremMode{this, "onpremMode", false};
    fnd::Observable<bool> kioskMode{this, "kioskMode", false};
    fnd::Observable<bool> hasUserInviteURL{this, "hasUserInviteURL", false};
    fnd::Observable<bool> hasManageAccountURL{this, "hasManageAccountURL", false};
    fnd::Observable<bool> hasChangePasswordURL{this, "hasChangePasswordURL", false};
    fnd::Observable<bool> hasHelpURL{this, "hasHelpURL", false};
    fnd::Observable<bool> hasReleaseNotesURL{this, "hasReleaseNotesURL", false};
    fnd::Observable<bool> hasLegalURL{this, "hasLegalURL", false};
    fnd::Observable<bool> hasRecordingsURL{this, "hasRecordingsURL", false};

    fnd::Observable<bool> supportsViewVideosView{this, "supportsViewVideosView", false};
    fnd::Observable<bool> supportsCameraOnOffButton{this, "supportsCameraOnOffButton", false};
    fnd::Observable<bool> supportsSSO{this, "supportsSSO", false};
    fnd::Observable<bool> supportsVoiceCalling{this, "supportsVoiceCalling", false};
    fnd::Observable<bool> supportsVoicePlusCallingMeetingsOnly{
        this, "supportsVoicePlusCallingMeetingsOnly", false};
    fnd::Observable<bool> supportsRecentsCollapsingFlag{this, "supportsRecentsCollapsing", false};
    fnd::Observable<bool> supportsMeetingChat{this, "supportsMeetingChat", false};
    fnd::Observable<bool> supportsFavorites{this, "supportsFavorites", false};
    fnd::Observable<bool> supportsChat{this, "supportsChat", false};
    fnd::Observable<bool> supportsMeetingCreation{this, "supportsMeetingCreation", false};
    fnd::Observable<bool> supportsModerator{this, "supportsModerator", false};
    fnd::Observable<bool> supportsLecturer{this, "supportsLecturer", false};
    fnd::Observable<bool> supportsPresencesOnlyOnFavorites{this, "supportsPresencesOnlyOnFavorites",
                                                           false};
    fnd::Observable<bool> supportsInboundPSTN{this, "supportsInboundPSTN", false};
    fnd::Observable<bool> supportsOutboundPSTN{this, "supportsOutboundPSTN", false};
    fnd::Observable<bool> supportsRecording{this, "supportsRecording", false};
    fnd::Observable<bool> supportsCoronerUpload{this, "supportsCoronerUpload", false};
    fnd::Observable<bool> supportsSurveys{this, "supportsSurveys", false};
    fnd::Observable<bool> supportsVoicePlusCalling{this, "supportsVoicePlusCalling", false};
    fnd::Observable<bool> supportsDataCallingFlag{this, "supportsDataCalling", false};
    fnd::Observable<bool> supportsPresentToViewFlag{this, "supportsPresentToView", false};
    fnd::Observable<bool> supportsWindowPresenting{this, "supportsWindowPresenting", false};
    fnd::Observable<bool> supportsContextualAutoResize{this, "supportsContextualAutoResize", false};
    fnd::Observable<bool> supportsOSContractsIngetration{this, "supportsOSContractsIngetration",
                                                         false};

    fnd::Observable<QStringList> lastDialedMediaChannels{this, "lastDialedMediaChannels"};
    fnd::Observable<int> callStatisticsUpdated{this, "callStatisticsUpdated", 0};

private:
    void observeState();
    // Sets the member and the atomic the delivery thread reads, when it has one.
    void setFlag(fnd::Observable<bool>& flag, bool value);
    QVariantMap loggedProxy(const char* method) const;
    void loginAsGuest();
    void log(const char* method, const QString& message = QString()) const;

    fnd::UserDefaults& defaults_;
    SdkCoreHost defaultHost_;
    SdkCoreHost* host_;
    fnd::RunLoopClock* clock_;
    QString guestSalt_;
    SdkStateRole defaultState_;
    SdkShellRole defaultShell_;
    SdkStateRole* state_;
    SdkShellRole* shell_;

    TaveshCoreListener listenerCore_;
    std::shared_ptr<CoreListenerHandler> jsonHandler_;
    std::unique_ptr<CoreRequestHandler> requestHandler_;
    fnd::KeyPathObserver stateObserver_;
    fnd::NotificationObservations observations_;
    std::unique_ptr<fnd::RunLoopTimer> restartTimer_;
    std::optional<InboundPreferredNumberDirectory> inboundNumbersDirectory_;
    bool initialized_ = false;
    bool flagsInstalled_ = false;
    BridgeRoles::Set previousRoles_;

    std::atomic<bool> presentToFlag_{false}, dataCallingFlag_{false}, collapsingFlag_{false};
};

}  // namespace bridge
