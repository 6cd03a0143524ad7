// The sign-in state: password, single-sign-on and guest sign-ins, the core's
// authentication, log-in-type, endpoint, system, provisioning and network
// reports turned into zunAuthStatus and the signed-in flags, and the user's
// and the forced sign-outs. A forced sign-out always ends with the facade's
// sign-out, which sends "quit" and starts a fresh core.
#include <QtWidgets/QMessageBox>

#include "platform/appkitqt/Alert.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/records/LineModels.h"
#include "ui/shell/kit/KitFormat.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/state/DataManager.h"

namespace state {

namespace {

// The three fallbacks stand in while no role is set, so callers need no null check. Each is a
// single object shared by all callers.
StateSignInFacadeRole& noFacade() {
    static StateSignInFacadeRole role;
    return role;
}

StateSignInShellRole& noShell() {
    static StateSignInShellRole role;
    return role;
}

StateSignInCallsRole& noCalls() {
    static StateSignInCallsRole role;
    return role;
}

QString signInText(const char* key) {
    return kit::UIUtils::localizedStringForKey(QString::fromUtf8(key));
}

// The returned array is a temporary: its constData() is good until the end of the statement, which
// covers a log call, but the pointer must not be kept.
QByteArray signInUtf8(const QString& text) {
    return text.toUtf8();
}

// zunAuthStatus by the report's error reason, first match.
int statusForReason(const QString& reason) {
    // Matched exactly, case included. Several reasons may share one status, as the three that give
    // 1 do.
    static const struct {
        const char* reason;
        int status;
    } kReasons[] = {
        {"ACCOUNT_DISABLED", 3},
        {"ACCOUNT_EXPIRED", 5},
        {"ACCOUNT_EXTERNAL_VALIDATION_MISSING", 6},
        {"ACCOUNT_GROUP_DISABLED", 4},
        {"ACCOUNT_SERVICE_SUSPENDED", 8},
        {"GUEST_DISABLED", 28},
        {"HTTP_PROXY_INVALID_ADDRESS", 25},
        {"HTTP_PROXY_INVALID_CREDENTIALS", 27},
        {"HTTP_PROXY_MISSING_ADDRESS", 24},
        {"HTTP_PROXY_MISSING_CREDENTIALS", 26},
        {"INVALID_CREDENTIALS", 1},
        {"MISSING_CREDENTIALS", 1},
        {"SIGN_IN_ABUSE_LIMIT", 1},
        {"SSO_COOKIE_EXPIRED", 31},
        {"SSO_DID_NOT_COMPLETE_IN_TIME", 29},
        {"SSO_EMAIL_AND_COOKIE_DID_NOT_MATCH", 32},
        {"SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING", 30},
        {"UNDEFINED", 21},
    };
    for (const auto& row : kReasons) {
        if (reason == QLatin1String(row.reason)) return row.status;
    }
    // A reason not in the table gives 22. An empty one doesn't get this far, since
    // updateAuthStatus looks at the value instead.
    return 22;
}

// zunAuthStatus of a refused sign-in by the dispatcher's error code.
int statusForAuthError(int error) {
    // Codes 15 to 19 map to 28 to 32, that is, code plus 13. The gaps, such as 7 or 9 to 14, fall
    // to 22; for 11 to 14 this differs from authChanged's status 4, which gives them statuses of
    // their own.
    switch (error) {
        case 0:
            return 21;
        case 1:
        case 2:
            return 1;
        case 3:
            return 3;
        case 4:
            return 4;
        case 5:
            return 5;
        case 6:
            return 6;
        case 8:
            return 8;
        case 15:
            return 28;
        case 16:
            return 29;
        case 17:
            return 30;
        case 18:
            return 31;
        case 19:
            return 32;
        default:
            return 22;
    }
}

const bridge::CoreListenerHandler* dispatcherOf(const fnd::Notification& notification) {
    // The object is an untyped pointer and nothing verifies the cast, so this may be used only for
    // notifications that the dispatcher posts with itself as object. Null stays null, and the
    // callers test for it.
    return static_cast<const bridge::CoreListenerHandler*>(notification.object);
}

}  // namespace

void DataManager::setSignInFacadeRole(StateSignInFacadeRole* role) {
    // Borrowed, not owned: the role has to stay alive while set, and null returns to the fallback.
    // The shell and calls roles work the same way.
    signInFacade_ = role;
}

void DataManager::setSignInShellRole(StateSignInShellRole* role) {
    signInShell_ = role;
}

void DataManager::setSignInCallsRole(StateSignInCallsRole* role) {
    signInCalls_ = role;
}

StateSignInFacadeRole& DataManager::signInFacade() const {
    return signInFacade_ != nullptr ? *signInFacade_ : noFacade();
}

StateSignInShellRole& DataManager::signInShell() const {
    return signInShell_ != nullptr ? *signInShell_ : noShell();
}

StateSignInCallsRole& DataManager::signInCalls() const {
    return signInCalls_ != nullptr ? *signInCalls_ : noCalls();
}

// --- starting a sign-in ------------------------------------------------------

void DataManager::login(const QString& password) {
    if (zunAuthenticated.get()) return;
    log("-[DataManager login:]", "logged in");
    // The guest fields are cleared first, so that retryLastLogin takes the password branch and a
    // later registration doesn't place a guest call.
    zunGuest = false;
    zunGuestDisplayName = QString();
    zunGuestServer = QString();
    // Kept for retryLastLogin until forceLogout drops it. An empty password is remembered too, as
    // the optional tells "empty" from "none".
    rememberedPassword_ = password;
    startLogin(password);
}

void DataManager::ssoLogin() {
    if (zunAuthenticated.get()) return;
    log("-[DataManager ssoLogin]", "logged in");
    zunGuest = false;
    zunGuestDisplayName = QString();
    zunGuestServer = QString();
    savePassword(QString());
    startSsoLogin();
}

void DataManager::loginAsGuestWithCallType(const QString& callType) {
    // Read only once the endpoint registers, to choose between a voice and a video call. A plain
    // loginAsGuest keeps the type set last.
    zunGuestCallType = callType;
    loginAsGuest();
}

void DataManager::loginAsGuest() {
    if (zunAuthenticated.get()) return;
    log("-[DataManager loginAsGuest]", "logged in as guest");
    zunGuest = true;
    QString name = defaults_.stringForKey(QStringLiteral("zunGuestDisplayName"));
    if (name.isEmpty()) name = signInText("Guest");
    // The stored name may carry the server: "Desk_SRV_host" gives the name "Desk" and the server
    // "host". The second separator is tried only if the first splits nothing, and parts after the
    // second are ignored.
    QStringList parts = name.split(QStringLiteral("_SRV_"));
    if (parts.size() < 2) parts = name.split(QStringLiteral("_SRVIP_"));
    if (parts.size() >= 2) {
        zunGuestDisplayName = parts.at(0);
        zunGuestServer = parts.at(1);
    } else {
        zunGuestDisplayName = name;
        // With no server in the name, it comes from the dial string: "room@host" gives "host".
        // Without an "@" the split has one part and the default server is used.
        const QStringList dial =
            defaults_.stringForKey(QStringLiteral("zunGuestDialString")).split(QLatin1Char('@'));
        zunGuestServer = dial.size() >= 2 ? dial.at(1) : zunDefaultServer();
    }
    log("-[DataManager loginAsGuest]", "guestName='%s' guestServer='%s'",
        signInUtf8(zunGuestDisplayName.get()).constData(),
        signInUtf8(zunGuestServer.get()).constData());
    // Guests go through the same facade call as password sign-ins, with an empty password;
    // zunGuest and the guest fields have to be set by now.
    startLogin(QString());
}

void DataManager::retryLastLogin() {
    // After forceLogout neither branch applies, as it clears both the guest flag and the
    // remembered password; the retry then does nothing.
    if (zunGuest.get()) {
        loginAsGuest();
    } else if (rememberedPassword_) {
        login(*rememberedPassword_);
    }
}

void DataManager::startLogin(const QString& password) {
    // Counted before the facade is called: authChanged takes a signed-out report as a refusal only
    // if an attempt was made, and the report could arrive during the call.
    zunLoginAttempts = zunLoginAttempts.get() + 1;
    zunAuthStatus = 0;
    signInFacade().login(password);
}

void DataManager::startSsoLogin() {
    zunLoginAttempts = zunLoginAttempts.get() + 1;
    zunAuthStatus = 0;
    signInFacade().ssoLogin();
}

void DataManager::determineLoginTypes() {
    // Asking for the types doesn't count as an attempt, so a signed-out report meanwhile isn't
    // taken for a refused sign-in.
    zunAuthStatus = 0;
    signInFacade().determineLoginTypes();
}

// --- the reports -------------------------------------------------------------

void DataManager::handleDetermineLoginTypesResults(const fnd::Notification& notification) {
    const auto record = notification.userInfo.value(QLatin1String(bridge::PAYLOAD_KEY))
                            .value<std::shared_ptr<const bridge::CoreLogInTypesNotification>>();
    // QVariant gives a null pointer when the payload is absent or of another type, so this covers
    // both.
    if (!record) return;
    loginTypesResult(record->notification(), record->supportedLoginTypes(),
                     record->errorReasonCode());
}

void DataManager::loginTypesResult(const QString& value, const QString& types,
                                   const QString& reason) {
    const char* label = "-[DataManager handleDetermineLoginTypesResults:]";
    if (value == QLatin1String("obtainedSupportedLogInTypes")) {
        log(label, "%s type=%s", signInUtf8(value).constData(), signInUtf8(types).constData());
        // 2 offers both ways, 1 single sign-on only. Any other text, unknown ones included, falls
        // back to 0, the password alone.
        zunLoginType = types == QLatin1String("ssoAndPassword") ? 2
                       : types == QLatin1String("ssoOnly")      ? 1
                                                                : 0;
    } else if (value == QLatin1String("couldNotGetSupportedLogInTypes") ||
               value == QLatin1String("invalidServerVersion")) {
        log(label, "%s, assume passwordOnly login type", signInUtf8(value).constData());
        // Both values count as an answer, not as a failure: the reason code is ignored and
        // zunAuthStatus stays as it is.
        zunLoginType = 0;
    } else {
        log(label, "%s error=%s", signInUtf8(value).constData(), signInUtf8(reason).constData());
        updateAuthStatus(value, reason);
    }
}

void DataManager::updateAuthStatus(const QString& value, const QString& reason) {
    // A reason outranks the value: "networkFailure" with the reason "UNDEFINED" gives 21, not 13.
    // Only a report without a reason is judged by its value.
    if (!reason.isEmpty()) {
        zunAuthStatus = statusForReason(reason);
        return;
    }
    static const struct {
        const char* value;
        int status;
    } kValues[] = {
        {"invalidServerPlatform", 16},   {"invalidServerVersion", 20}, {"networkFailure", 13},
        {"serverConnectionFailure", 19}, {"unreachableDNS", 12},
    };
    // A value not listed leaves zunAuthStatus unchanged.
    for (const auto& row : kValues) {
        if (value == QLatin1String(row.value)) {
            zunAuthStatus = row.status;
            return;
        }
    }
}

void DataManager::handleAuthChanged(const fnd::Notification& notification) {
    const bridge::CoreListenerHandler* dispatcher = dispatcherOf(notification);
    if (dispatcher == nullptr) {
        // Passed on as null so that the report is still logged, with zeros; authChanged then
        // stops.
        authChanged(nullptr);
        return;
    }
    AuthReport report;
    report.status = dispatcher->getAuthStatus();
    report.error = dispatcher->getAuthError();
    const auto settings = dispatcher->settings();
    // Without settings both addresses stay empty, and a refused sign-in then clears the ones shown
    // before.
    if (settings) {
        report.forgotPasswordURL = settings->forgotPasswordURL;
        report.validateAccountURL = settings->validateAccountURL;
    }
    authChanged(&report);
}

void DataManager::authChanged(const AuthReport* report) {
    // Taken before the switch, because the refusal branch calls updateZunAuthenticated(false)
    // before it asks whether the user had been signed in.
    const bool wasSignedIn = zunAuthenticated.get();
    log("-[DataManager handleAuthChanged:]", "status=%ld error=%ld",
        static_cast<long>(report ? report->status : 0),
        static_cast<long>(report ? report->error : 0));
    if (report == nullptr) return;
    switch (report->status) {
        case 0:
            // In the failure cases, forceLogoutIfReady signs out fully only if the core was ready;
            // otherwise it just drops the signed-in flag. The status set beside it tells the user
            // why.
            forceLogoutIfReady();
            zunAuthStatus = 22;
            break;
        case 2:
            forceLogoutIfReady();
            zunAuthStatus = 20;
            break;
        case 3:
            forceLogoutIfReady();
            zunAuthStatus = 16;
            break;
        case 5:
            forceLogoutIfReady();
            zunAuthStatus = 12;
            break;
        case 6:
            forceLogoutIfReady();
            zunAuthStatus = 13;
            break;
        case 4: {
            const int error = report->error;
            // Errors 11 to 14 become 24 to 27, the statuses that statusForReason gives the proxy
            // reasons: error 13 gives 24 + 2 = 26. Every other error gives 19.
            zunAuthStatus = error >= 11 && error <= 14 ? 24 + (error - 11) : 19;
            forceLogoutIfReady();
            break;
        }
        case 7:
            // Signs out whether or not the core was ready, and sets no status, since there is no
            // failure to show.
            updateZunAuthenticated(false);
            forceLogout();
            break;
        case 8:
        case 1:
            if (report->status == 8)
                log("-[DataManager handleAuthChanged:]", "TAVIOS_AUTH_SSO_LOGIN_FAILED");
            updateZunAuthenticated(false);
            // The same report has two meanings. After login() the attempt count is 1, so it is a
            // refusal. From a fresh core, with no attempt and nobody signed in, it means that the
            // core is ready. The count has to be read before forceLogout resets it.
            if (wasSignedIn || zunLoginAttempts.get() > 0) {
                // Both addresses are set ahead of the status, so that whoever reacts to the status
                // finds the ones belonging to this refusal.
                zunAuthForgotPasswordURL = report->forgotPasswordURL;
                zunAuthValidateAccountURL = report->validateAccountURL;
                zunAuthStatus = statusForAuthError(report->error);
                log("-[DataManager handleAuthChanged:]", "login failed");
                forceLogout();
            } else if (!zunCoreReady.get()) {
                log("-[DataManager handleAuthChanged:]", "core now ready");
                // Set nowhere else here: until this report comes, forceLogoutIfReady won't restart
                // the core.
                zunCoreReady = true;
            }
            break;
        case 9:
            // Only the status changes; the user stays signed in if they were.
            zunAuthStatus = 33;
            break;
        default:
            break;
    }
}

void DataManager::handleEndpointChanged(const fnd::Notification& notification) {
    const auto* endPoint = static_cast<const bridge::EndPointModel*>(notification.object);
    if (endPoint == nullptr) return;
    // Both values come from one snapshot, so the subtype belongs to the status it is judged with.
    const bridge::EndPointModel::Snapshot now = endPoint->snapshot();
    endpointChanged(now.endPointStatus, now.endPointStatusSubType);
}

void DataManager::endpointChanged(int status, int subType) {
    const char* label = "-[DataManager handleEndpointChanged:]";
    // Needed as it was before this report, since the registered case sets the flag before it tests
    // for a first registration.
    const bool wasSignedIn = zunAuthenticated.get();
    switch (status) {
        case 0:
            log(label, "unregistered with subtype=%d", subType);
            // Subtypes 1 and 2 end the session. For 3, 4 and 5 the user stays signed in and only
            // the cached data goes, to be filled again after registration.
            if (subType == 1 || subType == 2) {
                log(label, "forced logout");
                zunAuthStatus = 15;
                forceLogout();
            } else if (subType == 3 || subType == 4) {
                log(label,
                    "lost connectoin with server, clearing cached data until reregristration "
                    "occurs");
                resetCachedData();
            } else if (subType == 5) {
                log(label, "reregistered, refresh data");
                resetCachedData();
            }
            break;
        case 1:
            log(label, "registering");
            break;
        case 3:
            log(label, "no gatekeeper");
            break;
        case 4:
            log(label, "unregistering");
            break;
        case 2:
            log(label, "registered");
            // Runs at every registration, but the sign-in steps happen only when the flag changes.
            // A repeat still clears the offline flag.
            updateZunAuthenticated(true);
            // A guest signs in to make one call, so it is dialled as soon as the endpoint
            // registers. The line test keeps a re-registration during that call from dialling
            // again.
            if (zunGuest.get() && !signInShell().loginCanceled() && !calls_->lineConnected()) {
                const QString dial = defaults_.stringForKey(QStringLiteral("zunGuestDialString"));
                // Anything but "voice", an empty type included, is dialled as video.
                if (zunGuestCallType.get() == QLatin1String("voice")) {
                    signInCalls().dialNumberAsVoice(dial);
                } else {
                    signInCalls().dialNumberAsVideo(dial);
                }
            }
            // Only the registration that signs the user in can set this; later ones leave it
            // alone, and forceLogout clears it.
            if (!wasSignedIn && subType == 6) zunTunneled = true;
            signInCalls().handleFailedCallRedial();
            break;
        case 5:
            log(label, "final registration failure, clear cached data, hope for reregister");
            // The signed-in flag is kept, so a later registration continues the session without a
            // new sign-in.
            resetCachedData();
            break;
        case 6:
            log(label, "uninit");
            // Offline applies only to a signed-in user, who stays so; the next registration clears
            // it in updateZunAuthenticated.
            if (zunAuthenticated.get()) {
                log(label, "uninitialized, clearing cached data until reregristration occurs");
                offline = true;
                resetCachedData();
            }
            break;
        default:
            break;
    }
}

void DataManager::handleSystemErrors(const fnd::Notification& notification) {
    const bridge::CoreListenerHandler* dispatcher = dispatcherOf(notification);
    // The last system error is read only for this notification's name; under another name the
    // stored value could be an old one.
    if (dispatcher == nullptr || notification.name != QLatin1String("NotificationSystemError")) {
        return;
    }
    systemError(dispatcher->getLastSystemError());
}

void DataManager::systemError(int error) {
    // The -1 is never published: a code without a case, such as 3, returns before the sign-out and
    // changes nothing.
    int status = -1;
    switch (error) {
        case 0:
            status = 21;
            break;
        case 1:
            status = 12;
            break;
        case 2:
            status = 13;
            break;
        case 4:
            status = 23;
            break;
        case 5:
            status = 17;
            break;
        default:
            return;
    }
    forceLogoutIfReady();
    zunAuthStatus = status;
}

void DataManager::handleProvisioningErrors(const fnd::Notification& notification) {
    const bridge::CoreListenerHandler* dispatcher = dispatcherOf(notification);
    if (dispatcher == nullptr ||
        notification.name != QLatin1String("NotificationProvisioningError")) {
        return;
    }
    provisioningError(dispatcher->getProvisioningStatus());
}

void DataManager::provisioningError(int provisioning) {
    // As in systemError, a code without a case, 0 among them, returns early, so it causes neither
    // a sign-out nor a new status.
    int status = -1;
    switch (provisioning) {
        case 1:
            status = 16;
            break;
        case 2:
            status = 20;
            break;
        case 3:
            status = 17;
            break;
        case 4:
            status = 19;
            break;
        default:
            return;
    }
    forceLogoutIfReady();
    zunAuthStatus = status;
}

void DataManager::handleNetworkChanges(const fnd::Notification&) {
    networkChanged();
}

void DataManager::networkChanged() {
    // 12 and 13 are the statuses given for "unreachableDNS" and "networkFailure". Other failures
    // aren't cured by a new network, so their status stays on show.
    if (zunAuthStatus.get() != 12 && zunAuthStatus.get() != 13) return;
    log("-[DataManager handleNetworkChanges:]", "zunCoreReady=%d zunAuthenticated=%d",
        zunCoreReady.get() ? 1 : 0, zunAuthenticated.get() ? 1 : 0);
    // When the failure came before the core was ready, forceLogoutIfReady only dropped the flag
    // and the core was not restarted. The full sign-out here does that, with the failure cleared
    // first. A ready core is left alone.
    if (!zunCoreReady.get()) {
        zunAuthStatus = 0;
        forceLogout();
    }
}

void DataManager::handleSetCoreSettings(const fnd::Notification&) {
    setCoreSettings();
}

void DataManager::setCoreSettings() {
    QString title = signInFacade().infoDisplayName();
    const QString guestName = zunGuestDisplayName.get();
    // loginAsGuest fills in the localized "Guest" when no name is stored, and the plain one may be
    // stored too. Both are skipped to avoid "Guest (Guest)"; a guest called "Desk" gets "Desk
    // (Guest)".
    if (zunGuest.get() && !guestName.isEmpty() && guestName != signInText("Guest") &&
        guestName != QLatin1String("Guest")) {
        title = kit::fillFormat(signInText("%@ (Guest)"), {guestName});
    }
    signInShell().setMainWindowTitle(title);
    // Told again, so that the views that show the account refresh.
    offline = offline.get();
}

void DataManager::handleMissingCoreSettings(const fnd::Notification&) {
    log("-[DataManager handleMissingCoreSettings:]", "create the initial configuration");
    signInFacade().saveInitialCoreSettings();
}

// --- signing out -------------------------------------------------------------

void DataManager::forceLogoutIfReady() {
    log("-[DataManager forceLogoutIfReady]", "zunCoreReady=%d", zunCoreReady.get() ? 1 : 0);
    if (zunCoreReady.get()) {
        forceLogout();
    } else {
        // Before the core is ready the facade isn't told to sign out. The attempt count, guest
        // fields and remembered password survive as well, so retryLastLogin still works.
        updateZunAuthenticated(false);
    }
}

void DataManager::forceLogout() {
    log("-[DataManager forceLogout]", "logged out");
    // With the count back at 0, the fresh core's first signed-out report is taken as "ready" and
    // not as a refused sign-in.
    zunLoginAttempts = 0;
    // Does its sign-out work only if the user was still signed in, so callers may have dropped the
    // flag already.
    updateZunAuthenticated(false);
    zunGuest = false;
    zunTunneled = false;
    zunGuestDisplayName = QString();
    zunGuestServer = QString();
    // From here retryLastLogin has nothing to repeat; the user has to sign in anew.
    rememberedPassword_.reset();
    resetCachedData();
    // The unviewed chat messages are recounted with the chat code.
    computeNumMissedCalls();
    signInFacade().logout();
    // Stays false until the new core sends its first signed-out report. It comes after the
    // facade's sign-out, so whatever that call reports about the old core can't leave it true.
    zunCoreReady = false;
}

void DataManager::logout() {
    log("-[DataManager logout]", "zunAuthenticated=%d lineConnected=%d",
        zunAuthenticated.get() ? 1 : 0, calls_->lineConnected() ? 1 : 0);
    if (!zunAuthenticated.get()) return;
    // The user's own sign-out is refused during a call, with a sound. forceLogout makes no such
    // test, so the reports above can end a session in mid-call.
    if (!calls_->lineConnected()) {
        forceLogout();
    } else {
        tone().bonk();
    }
}

void DataManager::logoutIfGuest() {
    const bool failed = signInShell().hasFailedCall();
    log("-[DataManager logoutIfGuest]", "zunGuest=%d failedCall=%s", zunGuest.get() ? 1 : 0,
        failed ? "YES" : "(null)");
    // After a failed call the guest stays signed in. Otherwise the call is ended first, because
    // logout() refuses while the line is connected.
    if (zunGuest.get() && !failed) {
        signInCalls().terminateSelf();
        logout();
    }
}

void DataManager::handleLineConnectedChanged() {
    const bool connected = calls_->lineConnected();
    log("-[DataManager handleLineConnectedChanged]", "lineConnected=%d", connected ? 1 : 0);
    if (connected) {
        // The video's size is asked afresh, then the speaker gets its level.
        presentationFollowLine(true);
        scheduleUpdateSpeakerLevelToDefault();
    } else {
        if (zunGuest.get() && !signInShell().hasFailedCall()) {
            // Delayed, with the conditions tested again when it fires: logout() does nothing if
            // the guest is already signed out, and refuses if a new call is up.
            guestLogoutTimer_ = fnd::RunLoopTimer::scheduled(
                GUEST_LOGOUT_SECONDS, [this] { logout(); }, clock_);
        } else if (!contactsShown.get()) {
            contactsShown = true;
        }
        // The call's presentation ends with it.
        presentationFollowLine(false);
    }
    // Comes last for both directions, since logoutAllowed depends on the line as well as on the
    // sign-in.
    updateLogoutAllowed();
}

void DataManager::handleVideoConnectedChanged() {
    presentationFollowVideo();
}

void DataManager::observeCalls() {
    // The old observer goes first, even if there is nothing new to observe, so calling this again
    // after the calls object changed doesn't leave each change handled twice.
    callsObserver_.reset();
    fnd::ObservableObject* calls = calls_->observedCalls();
    if (calls == nullptr) return;
    callsObserver_ = std::make_unique<fnd::KeyPathObserver>();
    callsObserver_->observe(calls, QStringLiteral("lineConnected"),
                            [this](const QVariant&) { handleLineConnectedChanged(); });
    callsObserver_->observe(calls, QStringLiteral("hasVideo"),
                            [this](const QVariant&) { handleVideoConnectedChanged(); });
}

void DataManager::updateZunAuthenticated(bool flag) {
    // The steps inside run once per change, which lets the sign-out paths call this repeatedly.
    if (flag != zunAuthenticated.get()) {
        if (!flag) {
            // Runs while the flag still says signed in; the diagnostics and the alert below are
            // ended before observers learn of the sign-out.
            endDiagnosticsForSignOut();
            if (firstLoginAlert_) {
                // The alert may exist without its box, hence the second test. Its end is then
                // handled directly, with SHEET_STOPPED in place of a button's result.
                if (firstLoginAlert_->box() != nullptr) firstLoginAlert_->box()->hide();
                firstLoginAlertEnded(SHEET_STOPPED);
            }
        }
        // The flag and logoutAllowed change before the steps below, so the code these call already
        // sees a signed-in user.
        zunAuthenticated = flag;
        updateLogoutAllowed();
        if (flag) {
            // Clears whatever failure an earlier attempt left on show.
            zunAuthStatus = 0;
            // The device part of the preferences pushed after each sign-in.
            updateDevicePreferences();
            checkFirstLogin();
            updateAutoResizing();
            signInShell().handleLaunchURL();
            if (signInShell().mainWindowVisible() && !activeApp.get()) {
                signInShell().activateIgnoringOtherApps();
            }
        }
    }
    // Outside the change test on purpose of effect: after endpoint status 6 the user is offline
    // but still signed in, so the next registration changes no flag and only this line ends the
    // offline state.
    if (zunAuthenticated.get() && offline.get()) offline = false;
}

void DataManager::updateLogoutAllowed() {
    // The same two conditions that logout() tests, kept as a value the views can follow; it has to
    // be recomputed whenever either changes.
    logoutAllowed = zunAuthenticated.get() && !calls_->lineConnected();
}

}  // namespace state
