// The state singleton's start-up: initialize as one table of steps in their
// order (the steps whose objects come later name themselves and do nothing
// yet), the return of the lists to their start values, the camera and
// auto-resizing flags, and the user-notification centre's delegate.
#include "platform/foundation/UserDefaults.h"
#include "platform/usernotifications/UserNotificationCenter.h"
#include "ui/state/DataManager.h"

namespace state {

namespace {

// Decides which notifications are shown and what their activation does.
class NotificationDelegate : public notify::UserNotificationCenterDelegate {
public:
    NotificationDelegate(
        std::function<bool(const notify::UserNotification&)> present,
        std::function<void(const notify::UserNotification&, notify::ActivationType)> activate)
        : present_(std::move(present)), activate_(std::move(activate)) {}
    bool shouldPresentNotification(const notify::UserNotification& notification) override {
        return present_(notification);
    }
    void didActivateNotification(const notify::UserNotification& notification,
                                 notify::ActivationType type) override {
        activate_(notification, type);
    }

private:
    std::function<bool(const notify::UserNotification&)> present_;
    std::function<void(const notify::UserNotification&, notify::ActivationType)> activate_;
};

}  // namespace

const std::vector<DataManager::InitStep>& DataManager::initializeSteps() {
    static const std::vector<InitStep> steps = {
        {"clear timers", &DataManager::initClearTimers},
        {"start values", &DataManager::initStartValues},
        {"reset cached data", &DataManager::resetCachedData},
        {"observe call manager, facade and workspace", &DataManager::initObserveObjects},
        {"observe notifications", &DataManager::initObserveNotifications},
        {"observe windows", &DataManager::initObserveWindows},
        {"observe cameras", &DataManager::initObserveCameras},
        {"observe screens", &DataManager::initObserveScreens},
        {"default devices", &DataManager::initDevices},
        {"user-notification delegate", &DataManager::initUserNotifications},
        {"presentation in window", &DataManager::initPresentationInWindow},
        {"clear stored password", &DataManager::initClearStoredPassword},
        {"camera and sharables", &DataManager::initCameraAndSharables},
    };
    return steps;
}

void DataManager::initialize(fnd::NotificationCenter& center) {
    initCenter_ = &center;
    for (const InitStep& step : initializeSteps()) (this->*step.run)();
}

void DataManager::initClearTimers() {
    invalidateCameraPreferenceTimer();
    fnd::invalidateTimer(contactsTimer_);
    contactsTimerRestarts_ = 0;
}

void DataManager::initStartValues() {
    zunAuthenticated = false;
    zunAuthStatus = 0;
    contactsShown = false;
    anyShown = true;
    anyPopovers = 0;
    presentationState = QString();
    presentationPrevState = QString();
    screenSplit = 0.7;
    missedCallsAckTime = QDateTime::currentDateTimeUtc();
    hasCallTransfer = false;
    hasLocalCameraControl = false;
}

void DataManager::resetCachedData() {
    ++cachedDataResets_;
    contacts.clear();
    meetings.clear();
    favorites.clear();
    presentTo.clear();
    inviteTargets.clear();
    testCallContact.reset();
    recents.clear();
    listsBuilt = false;
    for (const char* key : {"contacts", "meetings", "favorites", "recents", "inviteTargets"}) {
        didChange(QString::fromUtf8(key));
    }
    hasPersonalContacts = false;
    hasMyMeetings = false;
    hasFavoriteContacts = false;
    hasFavoriteMeetings = false;
    hasFavoriteThatAreMine = false;
    hasPresentToContacts = false;
    hasPresentationOnlyContacts = false;
}

void DataManager::initObserveObjects() {
    // The call manager's "lineConnected" and "hasVideo", the presentation
    // state, the call statistics, the facade's auto-resize flag and the
    // running applications are observed by the call, presentation,
    // statistics and sharing code when it comes.
}

void DataManager::initObserveNotifications() {
    signInReports_ = std::make_unique<fnd::NotificationObservations>(*initCenter_);
    using Handler = void (DataManager::*)(const fnd::Notification&);
    // Every name in its order; a null handler belongs to code still to come.
    const struct {
        const char* name;
        Handler handler;
    } rows[] = {
        {"NotificationContacts", &DataManager::handleContactsChanged},
        {"NotificationContactUpdated", &DataManager::handleContactsChanged},
        {"NotificationHistory", &DataManager::handleRecentsChanged},
        {"NotificationAuthentication", &DataManager::handleAuthChanged},
        {"NotificationLoginTypes", &DataManager::handleDetermineLoginTypesResults},
        {"NotificationEndPoint", &DataManager::handleEndpointChanged},
        {"NotificationProvisioningError", &DataManager::handleProvisioningErrors},
        {"NotificationSystemError", &DataManager::handleSystemErrors},
        {"NotificationNetworkStatusChange", &DataManager::handleNetworkChanges},
        {"NotificationSetCoreSettings", &DataManager::handleSetCoreSettings},
        {"NotificationMissingCoreSettings", &DataManager::handleMissingCoreSettings},
        {"NotificationPresRxStarted", &DataManager::handlePresentationRxStarted},
        {"NotificationPresRxStopped", &DataManager::handlePresentationRxStopped},
        {"NotificationPresTxStarted", &DataManager::handlePresentationTxStarted},
        {"NotificationPresTxStartFailed", &DataManager::handlePresentationTxStartFailed},
        {"NotificationPresTxStopped", &DataManager::handlePresentationTxStopped},
        {"NotificationAudioPlaybackDevicesChanged",
         &DataManager::handleAudioPlaybackDevicesChanged},
        {"NotificationInstantMessagingUpdate", nullptr},
        {"NotificationJoinConversation", nullptr},
        {"NotificationGetConversationParticipants", nullptr},
        {"NotificationMeetingConversation", nullptr},
        {"NotificationGetConversation", nullptr},
        {"RequestErrorInfoAlert", &DataManager::handleErrorAlert},
        {"NotificationCoronerInfo", &DataManager::handleCoronerInfo},
        {"NotificationPtzStatus", &DataManager::handlePtzStatusChanged},
        {"RequestSetFavoriteFailed", &DataManager::handleFavoriteSaveFailed},
        {"NotificationSyncChatConversations", nullptr},
        {"NotificationSyncChatConversationsError", nullptr},
        {"NotificationGetChatConversationError", nullptr},
    };
    for (const auto& row : rows) {
        if (row.handler == nullptr) continue;
        signInReports_->observe(
            QString::fromUtf8(row.name), nullptr,
            [this, handler = row.handler](const fnd::Notification& n) { (this->*handler)(n); });
    }
}

void DataManager::initObserveWindows() {
    // Full screen and miniaturising reach handleFullScreenToggle and
    // handleWindowMiniaturizedToggle from the shell's windows.
}

void DataManager::initObserveCameras() {
    watchDeviceNotices();
}

void DataManager::initObserveScreens() {
    // Screen changes come with the sharing code.
}

void DataManager::initDevices() {
    initializeDevices();
}

void DataManager::setUserNotificationCenter(notify::UserNotificationCenter* center) {
    userNotifications_ = center;
}

notify::UserNotificationCenterDelegate& DataManager::userNotificationDelegate() {
    if (!userNotificationDelegate_) {
        auto typeOf = [](const notify::UserNotification& notification) {
            return notification.userInfo.value(QStringLiteral("type")).toString();
        };
        userNotificationDelegate_ = std::make_unique<NotificationDelegate>(
            [this, typeOf](const notify::UserNotification& notification) {
                // A chat message does not interrupt a connected call.
                return !(typeOf(notification) == QLatin1String("chat") && calls_->lineConnected());
            },
            [this, typeOf](const notify::UserNotification& notification,
                           notify::ActivationType type) {
                const QString kind = typeOf(notification);
                if (kind == QLatin1String("chat")) {
                    signInShell().selectChatSession(
                        notification.userInfo.value(QStringLiteral("session")).toString());
                    if (!contactsShown.get()) contactsShown = true;
                    signInShell().activateIgnoringOtherApps();
                } else if (kind == QLatin1String("incoming") &&
                           type == notify::ActivationType::ActionButtonClicked) {
                    signInCalls().answerFirstIncomingCall();
                }
            });
    }
    return *userNotificationDelegate_;
}

void DataManager::initUserNotifications() {
    if (userNotifications_ != nullptr) {
        userNotifications_->setDelegate(&userNotificationDelegate());
    }
}

void DataManager::initPresentationInWindow() {
    startWithPresentationInWindow =
        defaults_.boolForKey(QStringLiteral("zunStartWithPresentationInWindow"));
}

void DataManager::initClearStoredPassword() {
    // The password lives in the keychain only: a clear one in the user
    // defaults is overwritten.
    static const QString kPassword = QStringLiteral("zunPassword");
    if (!defaults_.stringForKey(kPassword).isEmpty()) defaults_.setValue(kPassword, QString());
}

void DataManager::initCameraAndSharables() {
    updateCameraOn();
    // The sharables' refresh comes with the sharing code.
}

void DataManager::updateCameraOn() {
    bool on = true;
    if (signInFacade().supportsCameraOnOffButton()) {
        on = defaults_.boolForKey(QStringLiteral("zunCameraToggle"));
        log("-[DataManager updateCameraOn]", "value=%d", on ? 1 : 0);
    }
    cameraOn = on;
    updateAutoResizing();
}

void DataManager::updateAutoResizing() {
    const bool wanted =
        signInFacade().supportsContextualAutoResize() && !cameraOn.get() && !zunGuest.get();
    if (wanted == autoResizing.get()) return;
    autoResizing = wanted;
    signInShell().updateVideoViewControllerSuperview();
}

}  // namespace state
