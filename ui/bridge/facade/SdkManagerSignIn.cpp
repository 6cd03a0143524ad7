// The sign-in operations of the facade: log-in types, password and guest
// sign-in, single sign-on and the sign-out with its fresh core.
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "platform/foundation/Digest.h"
#include "platform/foundation/RunLoopTimer.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"

#ifndef UNI_GUEST_SALT
#define UNI_GUEST_SALT ""
#endif

namespace bridge {

QString SdkManager::builtGuestSalt() {
    return QString::fromLatin1(UNI_GUEST_SALT);
}

// The configured proxy, logged without its password.
QVariantMap SdkManager::loggedProxy(const char* method) const {
    const QVariantMap proxy = shell_->configuredWebProxy();
    QVariantMap shown = proxy;
    shown.remove("password");
    log(method,
        "proxy=" +
            QString::fromUtf8(
                QJsonDocument(QJsonObject::fromVariantMap(shown)).toJson(QJsonDocument::Compact)));
    return proxy;
}

void SdkManager::determineLoginTypes() {
    const QString email = defaults_.stringForKey("zunUsername");
    const QVariantMap proxy = loggedProxy("-[SdkManager determineLoginTypes]");
    const QString authType = jsonHandler_->getRequiredAuthTypeString();
    if (proxy.value("enabled").toBool()) {
        listenerCore_.determineSupportedLoginTypesForEmail(
            email, authType, proxy.value("host").toString(), proxy.value("port").toInt(),
            proxy.value("username").toString(), proxy.value("password").toString());
    } else {
        listenerCore_.determineSupportedLoginTypesForEmail(email, authType);
    }
}

void SdkManager::login(const QString& password) {
    log("-[SdkManager login:]");
    QString user, server, secret;
    if (state_->zunGuest()) {
        // The service checks the guest's password as the digest of the
        // name and the salt it shares with the build; a build without the
        // salt cannot make one, and sending a guessable one is no answer.
        if (guestSalt_.isEmpty()) {
            log("-[SdkManager login:]",
                "guest sign-in unavailable: this build has no guest salt (UNI_GUEST_SALT)");
            state_->setZunAuthStatus(GUEST_UNAVAILABLE_STATUS);
            return;
        }
        user = "__guest__" + state_->createUUID();
        secret = fnd::md5Hex((user + guestSalt_).toUtf8());
        server = state_->zunGuestServer();
        const QStringList pieces = defaults_.stringForKey("zunGuestDisplayName").split("_SRV");
        if (pieces.size() > 1) user += "_SRV" + pieces.at(1);
    } else {
        user = defaults_.stringForKey("zunUsername");
        server = defaults_.stringForKey("zunServer");
        secret = password;
    }
    const QVariantMap proxy = loggedProxy("-[SdkManager login:]");
    if (jsonHandler_->getRequiredAuthType() == CoreListenerHandler::SIP_ACCOUNT) {
        jsonHandler_->noteAuthenticationAttempt();
    }
    if (proxy.value("enabled").toBool()) {
        listenerCore_.performAuthentication(
            user, secret, server, proxy.value("host").toString(), proxy.value("port").toString(),
            proxy.value("username").toString(), proxy.value("password").toString());
    } else {
        listenerCore_.performAuthentication(user, secret, server);
    }
}

void SdkManager::ssoLogin() {
    log("-[SdkManager ssoLogin]");
    listenerCore_.performSSOLogin(defaults_.stringForKey("zunUsername"));
}

void SdkManager::logout() {
    log("-[SdkManager logout]", "SDK logout");
    listenerCore_.quit();
    // Blocks the main thread while the core quits (bounded by the hosting).
    host_->uninitSDK();
    restartTimer_ = fnd::RunLoopTimer::scheduled(
        RESTART_DELAY, [this] { initSDK(); }, clock_);
}

}  // namespace bridge
