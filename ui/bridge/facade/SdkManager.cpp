/*
 * Wires the core's listener, JSON handler and request handler together at construction, then
 * brings the core up through initialize and initSDK. After that it is driven by notifications:
 * settings that reach the JSON handler are turned into observable flags and the inbound number
 * directory, and a change of the followed "zunAuthenticated" value can stop the video capturer.
 * Flags are written through setFlag so that the atomics read by other threads stay in step with
 * the observable members. The destructor undoes the timer, the statistics listener and the role
 * installation.
 */
#include "ui/bridge/facade/SdkManager.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/sync/CoreRequestHandler.h"

namespace bridge {

SdkManager::SdkManager() : SdkManager(Seams{}) {}

SdkManager::SdkManager(const Seams& seams)
    : defaults_(seams.defaults ? *seams.defaults : fnd::UserDefaults::standard()),
      host_(seams.host ? seams.host : &defaultHost_),
      clock_(seams.clock),
      guestSalt_(seams.guestSalt ? *seams.guestSalt : builtGuestSalt()),
      state_(&defaultState_),
      shell_(&defaultShell_),
      jsonHandler_(std::make_shared<CoreListenerHandler>()) {
    // One handler object serves as both delegate and models, and the request handler built below
    // shares it, so all three work on the same cached state.
    listenerCore_.setDelegate(jsonHandler_);
    listenerCore_.setModels(jsonHandler_);
    // The web-proxy password arrives sealed with the running core's key.
    jsonHandler_->setDecrypt([](const QString& text) {
        if (text.isEmpty()) return QString();
        // The core is looked up at each call because it is started only later, by initSDK. Without
        // one the result is a null string, not the sealed text.
        const auto core = TaveshSDK::getTaveshCoreSDK();
        return core ? core->decryptString(text) : QString();
    });
    requestHandler_ = std::make_unique<CoreRequestHandler>(listenerCore_, jsonHandler_, clock_);
}

SdkManager::~SdkManager() {
    // Done first so that a pending restart cannot fire into an object being torn down.
    fnd::invalidateTimer(restartTimer_);
    uninstallCallStatsListener();
    if (flagsInstalled_) {
        // Roles installed after this one keep their places.
        BridgeRoles::Set current = BridgeRoles::install({});
        // The slot is given back only if it still holds this object; a flags role installed later
        // by someone else is left alone.
        if (current.flags == this) current.flags = previousRoles_.flags;
        BridgeRoles::install(current);
    }
}

void SdkManager::setStateRole(SdkStateRole* role) {
    state_ = role ? role : &defaultState_;
    // Before initialize the role is merely stored, since initialize starts the observation itself.
    if (initialized_) observeState();
}

void SdkManager::setShellRole(SdkShellRole* role) {
    shell_ = role ? role : &defaultShell_;
}

void SdkManager::setCallsRole(SdkCallsRole* role) {
    calls_ = role ? role : &defaultCalls_;
}

void SdkManager::installFlagsRole() {
    // A second pass would record this object as its own predecessor, and the destructor would then
    // put back a pointer to itself.
    if (flagsInstalled_) return;
    BridgeRoles::Set current = BridgeRoles::install({});
    previousRoles_ = current;
    current.flags = this;
    BridgeRoles::install(current);
    flagsInstalled_ = true;
}

void SdkManager::log(const char* method, const QString& message) const {
    BridgeRoles::stateLog().log(method, message);
}

// Finds the mirror by the member's address, so a flag without an atomic, such as supportsSSO, just
// sets its observable. A new flag that other threads read needs a row in this table.
void SdkManager::setFlag(fnd::Observable<bool>& flag, bool value) {
    const std::pair<const fnd::Observable<bool>*, std::atomic<bool>*> mirrors[] = {
        {&supportsPresentToViewFlag, &presentToFlag_},
        {&supportsDataCallingFlag, &dataCallingFlag_},
        {&supportsRecentsCollapsingFlag, &collapsingFlag_},
        {&supportsPresencesOnlyOnFavoritesFlag, &presencesFlag_},
        {&supportsChatFlag, &chatFlag_},
        {&supportsMeetingChatFlag, &meetingChatFlag_},
        {&supportsModeratorFlag, &moderatorFlag_},
        {&supportsLecturerFlag, &lecturerFlag_},
        {&supportsOutboundPSTNFlag, &outboundFlag_},
    };
    for (const auto& [member, mirror] : mirrors) {
        if (member == &flag) mirror->store(value);
    }
    // Set after the mirror, so whoever reacts to the change already reads the new value through
    // the role's getter.
    flag.set(value);
}

void SdkManager::initialize() {
    if (initialized_) return;
    initialized_ = true;
    // Must exist before initSDK, which ends by installing it in the core.
    callStatsListener_ =
        UniRef<CallStatsMonitorListener_OSX>::adopt(new CallStatsMonitorListener_OSX(*this));
    initSDK();
    observeState();
    // Starting values: supportsFavorites and supportsChatFlag are overwritten by the next core
    // settings, while handleSetCoreSettings leaves the other seven alone.
    for (fnd::Observable<bool>* flag :
         {&supportsViewVideosView, &supportsCameraOnOffButton, &supportsSSO, &supportsVoiceCalling,
          &supportsVoicePlusCallingMeetingsOnly, &supportsRecentsCollapsingFlag,
          &supportsMeetingChatFlag, &supportsFavorites, &supportsChatFlag}) {
        setFlag(*flag, true);
    }
    observations_.observe("NotificationAuthentication", nullptr,
                          [this](const fnd::Notification& n) { handleAuthSettings(n); });
    observations_.observe("NotificationSetCoreSettings", nullptr,
                          [this](const fnd::Notification& n) { handleSetCoreSettings(n); });
}

void SdkManager::observeState() {
    // Drops the former role's observation first, so switching roles never leaves two states
    // reporting. A role with no observed state leaves nothing followed.
    stateObserver_.stopAll();
    if (fnd::ObservableObject* state = state_->observedState()) {
        stateObserver_.observe(state, "zunAuthenticated", [this](const QVariant& value) {
            handleAuthenticatedChanged(value.toBool());
        });
    }
}

// The order matters: the listener is cleared, then registered to obtain its app ID, and only then
// is the core started, so it has a receiver from its first event. The statistics listener goes in
// last because it needs the running core.
void SdkManager::initSDK() {
    listenerCore_.reset();
    host_->initSDK();
    listenerCore_.setAppID(host_->registerListener(&listenerCore_));
    host_->start();
    installCallStatsListener();
}

void SdkManager::handleAuthSettings(const fnd::Notification&) {
    log("-[SdkManager handleAuthSettings:]");
    serverRequired = jsonHandler_->getIsServerRequired();
    onpremMode = serverRequired.get();
}

void SdkManager::handleSetCoreSettings(const fnd::Notification& notification) {
    log("-[SdkManager handleSetCoreSettings:]");
    const auto settings = jsonHandler_->settings();
    const std::pair<fnd::Observable<bool>*, std::pair<const QString*, const char*>> urls[] = {
        {&hasUserInviteURL, {&settings->inviteUserURL, "infoUserInviteURL"}},
        {&hasManageAccountURL, {&settings->manageAccountURL, "infoManageAccountURL"}},
        {&hasChangePasswordURL, {&settings->changePasswordURL, "infoChangePasswordURL"}},
        {&hasHelpURL, {&settings->helpURL, "infoHelpURL"}},
        {&hasReleaseNotesURL, {&settings->releaseNotesURL, "infoReleaseNotesURL"}},
        {&hasLegalURL, {&settings->legalURL, "infoLegalURL"}},
        {&hasRecordingsURL, {&settings->recordingsURL, "infoRecordingsURL"}},
    };
    // An empty address gives false silently; a malformed one gives false and is logged under the
    // label beside it.
    for (const auto& [flag, url] : urls) flag->set(goodURL(*url.first, url.second));

    const bool dataCalling = jsonHandler_->isPresOnlyCallsPreferenceInCall();
    const bool presentTo = jsonHandler_->isPresOnlyCallsPreferenceScreencast();
    const std::pair<fnd::Observable<bool>*, bool> sources[] = {
        {&supportsMeetingCreation, settings->enableMeetingCreation},
        {&supportsFavorites, settings->enableFavorites},
        {&supportsModeratorFlag, settings->enableModerator},
        {&supportsLecturerFlag, settings->enableLecturer},
        {&supportsPresencesOnlyOnFavoritesFlag, settings->presenceOnlyOnFavorites},
        {&supportsInboundPSTN, !settings->clusterPSTNNumber.isEmpty()},
        {&supportsChatFlag, settings->enableInstantMsg},
        {&supportsRecording, settings->enableRecording},
        {&supportsCoronerUpload, settings->coronerUpload},
        {&supportsSurveys, settings->enableCollectSurvey},
        {&kioskMode, settings->kioskMode},
        {&supportsVoicePlusCalling, settings->enableVoicePlusCalling},
        {&supportsDataCallingFlag, dataCalling},
        {&supportsPresentToViewFlag, presentTo},
    };
    for (const auto& [flag, value] : sources) setFlag(*flag, value);
    setFlag(supportsOutboundPSTNFlag, true);
    // Computed after the loop because it reads two flags set there: data calling false and
    // present-to true give true.
    setFlag(supportsWindowPresenting,
            supportsDataCallingFlag.get() || supportsPresentToViewFlag.get());

    // The numbers come as a JSON text; a list given as it is reads the same.
    const QVariant payload = notification.userInfo.value(PAYLOAD_KEY);
    const QJsonValue numbers = payload.toJsonObject().value("pstnInboundPreferredNumbers");
    QString text;
    if (numbers.isString()) {
        text = numbers.toString();
    } else if (numbers.isArray()) {
        text = QString::fromUtf8(QJsonDocument(numbers.toArray()).toJson(QJsonDocument::Compact));
    }
    // A missing key, or a value that is neither string nor array, ends here as empty text and
    // clears the directory.
    if (text.isEmpty()) {
        inboundNumbersDirectory_.reset();
    } else {
        auto directory = InboundPreferredNumberDirectory::directoryWithJSON(text);
        // Text that yields no valid directory leaves the former one in place. Replacing or
        // clearing it invalidates what inboundNumbersDirectory() handed out, so callers should not
        // hold that pointer across a settings change.
        if (directory.isValid()) inboundNumbersDirectory_ = std::move(directory);
    }
}

void SdkManager::handleAuthenticatedChanged(bool authenticated) {
    // The shell is asked only on a sign-out; a sign-in does nothing here.
    if (!authenticated && shell_->adReady()) listenerCore_.stopCapturerVideo();
}

std::optional<QUrl> SdkManager::makeURL(const QString& text, const QString& label) const {
    if (text.isEmpty()) return std::nullopt;
    // Strict mode rejects a bad escape such as "%zz" instead of repairing it. A relative text such
    // as "help" still counts as valid, as no scheme is required.
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid()) return url;
    // The two-argument arg() fills both places in one pass, so a percent sequence inside the
    // malformed text is not taken for a placeholder.
    log("-[SdkManager makeURL:label:]", label.isEmpty()
                                            ? QString("malformed URL %1").arg(text)
                                            : QString("malformed URL %1=%2").arg(label, text));
    return std::nullopt;
}

// Read from the handler on each call, with no copy kept here, so the answer follows the latest
// settings.
QString SdkManager::infoUserContactID() const {
    return jsonHandler_->settings()->userContactID;
}

QString SdkManager::infoDisplayName() const {
    return jsonHandler_->getDisplayName();
}

QString SdkManager::infoSipProxy() const {
    return jsonHandler_->settings()->sipProxy;
}

// The same field decides supportsInboundPSTN when settings arrive: an empty number turns that flag
// off.
QString SdkManager::infoClusterVoiceNumber() const {
    return jsonHandler_->settings()->clusterPSTNNumber;
}

QString SdkManager::infoVoiceNumbersURL() const {
    return jsonHandler_->settings()->clusterPSTNURL;
}

}  // namespace bridge
