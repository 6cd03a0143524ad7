#include "ui/bridge/wire/CoreRecords.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>

#include "platform/foundation/UiLog.h"
#include "ui/bridge/wire/JsonEnvelope.h"
#include "ui/bridge/wire/TypedReads.h"

namespace bridge {

namespace {

std::optional<QJsonObject> parseObject(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        fnd::UiLog::log(
            "-[KvJsonObject initWithJSON:]",
            QStringLiteral("failed %1 json %2").arg(error.errorString(), QString::fromUtf8(text)));
        return std::nullopt;
    }
    if (!document.isObject()) {
        const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue();
        fnd::UiLog::log("-[KvJsonObject initWithJSON:]",
                        QStringLiteral("obj %1 not a dictionary %2")
                            .arg(jsonText(value), QString::fromUtf8(text)));
        return std::nullopt;
    }
    return document.object();
}

QString stringOrEmpty(const std::optional<QString>& value) {
    return value.value_or(QString());
}

}  // namespace

KvJsonObject::KvJsonObject(const QByteArray& text) : dictionary_(parseObject(text)) {}

const QJsonObject& KvJsonObject::dictionary() const {
    static const QJsonObject empty;
    return dictionary_ ? *dictionary_ : empty;
}

CoreNotification::CoreNotification(const KvJsonObject& base)
    : KvJsonObject(base),
      event_(stringOrEmpty(typed::stringForKey(dictionary(), "event"))),
      details_(typed::dictionaryForKey(dictionary(), "details").value_or(QJsonObject())) {}

QString CoreAuthenticationBaseNotification::notification() const {
    return typed::untypedString(details(), "notification");
}

QString CoreAuthenticationBaseNotification::errorReasonCode() const {
    return typed::untypedString(details(), "errorReasonCode");
}

bool CoreAuthenticationBaseNotification::isNotification(const char* name) const {
    const QString value = notification();
    return !value.isEmpty() && value == QLatin1String(name);
}

bool CoreAuthenticationBaseNotification::isErrorReasonCode(const char* code) const {
    const QString value = errorReasonCode();
    return !value.isEmpty() && value == QLatin1String(code);
}

bool CoreAuthenticationBaseNotification::isNotificationInvalidServerVersion() const {
    return isNotification("invalidServerVersion");
}
bool CoreAuthenticationBaseNotification::isNotificationInvalidServerPlatform() const {
    return isNotification("invalidServerPlatform");
}
bool CoreAuthenticationBaseNotification::isNotificationServerConnectionFailure() const {
    return isNotification("serverConnectionFailure");
}
bool CoreAuthenticationBaseNotification::isNotificationUnreachableDNS() const {
    return isNotification("unreachableDNS");
}
bool CoreAuthenticationBaseNotification::isNotificationNetworkFailure() const {
    return isNotification("networkFailure");
}

bool CoreAuthenticationNotification::isValid() const {
    return event() == "authenticationNotification" && !notification().isEmpty();
}
QString CoreAuthenticationNotification::requiredAuthType() const {
    return typed::untypedString(details(), "requiredAuthType");
}
bool CoreAuthenticationNotification::isServerRequired() const {
    const QJsonValue value = details().value("isServerRequired");
    return value.isBool() ? value.toBool() : value.toDouble() != 0;
}
QString CoreAuthenticationNotification::realm() const {
    return typed::untypedString(details(), "realm");
}
QString CoreAuthenticationNotification::passwordRecoveryURL() const {
    return typed::untypedString(details(), "passwordRecoveryURL");
}
QString CoreAuthenticationNotification::accountValidationURL() const {
    return typed::untypedString(details(), "accountValidationURL");
}
QString CoreAuthenticationNotification::onlineHelpURL() const {
    return typed::untypedString(details(), "onlineHelpURL");
}
QString CoreAuthenticationNotification::authenticatedContact() const {
    return typed::untypedString(details(), "authenticatedContact");
}

CoreLogInTypesNotification CoreLogInTypesNotification::couldNotGetSupportedLogInTypes() {
    return CoreLogInTypesNotification(
        QJsonObject{{"event", "logInTypesNotification"},
                    {"details", QJsonObject{{"notification", "couldNotGetSupportedLogInTypes"}}}});
}
bool CoreLogInTypesNotification::isValid() const {
    return event() == "logInTypesNotification" && !notification().isEmpty();
}
QString CoreLogInTypesNotification::supportedLoginTypes() const {
    return typed::untypedString(details(), "supportedLoginTypes");
}

CoreResponse::CoreResponse(const KvJsonObject& base)
    : KvJsonObject(base),
      command_(stringOrEmpty(typed::stringForKey(dictionary(), "command"))),
      result_(typed::dictionaryForKey(dictionary(), "result").value_or(QJsonObject())) {}

bool CoreResponse::resultAsBool() const {
    const QJsonValue value = result_.value("returnValue");
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0;
    return false;
}

QString CoreResponse::errorAsString() const {
    return typed::untypedString(result_, "error");
}

bool CoreResponse::failedWithError() const {
    return isValid() && !resultAsBool() && !errorAsString().isEmpty();
}

CoreMediaChannels::CoreMediaChannels(const QJsonObject& dictionary)
    : KvJsonObject(dictionary),
      audio_(stringOrEmpty(typed::stringForKey(dictionary, "Audio"))),
      video_(stringOrEmpty(typed::stringForKey(dictionary, "Video"))),
      h224_(stringOrEmpty(typed::stringForKey(dictionary, "H224"))),
      h239_(stringOrEmpty(typed::stringForKey(dictionary, "H239"))) {}

CoreMediaChannels::CoreMediaChannels(const QByteArray& text)
    : CoreMediaChannels(parseObject(text).value_or(QJsonObject())) {}

bool CoreMediaChannels::supports(const QString& state, bool has) {
    if (state.isEmpty() || state == "DISABLED") return false;
    if (state == "INACTIVE") return true;
    return has;
}

QString CoreMediaChannels::description() const {
    const auto part = [](const char* tag, const QString& state, bool s, bool r, bool t) {
        return QStringLiteral("[%1=%2 s=%3 r=%4 t=%5]")
            .arg(QLatin1String(tag), state)
            .arg(int(s))
            .arg(int(r))
            .arg(int(t));
    };
    return QStringLiteral("%1 %2 %3 ")
        .arg(part("a", audio_, supportsAudio(), hasAudioRx(), hasAudioTx()),
             part("v", video_, supportsVideo(), hasVideoRx(), hasVideoTx()),
             part("p", h239_, supportsH239(), hasH239Rx(), hasH239Tx()));
}

}  // namespace bridge
