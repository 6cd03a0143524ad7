#include "ui/bridge/wire/JsonEnvelope.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <cmath>

#include "platform/foundation/AssertionHandler.h"
#include "ui/bridge/log/TaveshLog.h"

namespace bridge {

namespace {

// A broken precondition: the handler records it; the line also goes to the
// log at error, since it is a programming fault.
bool refuse(const char* condition, const QString& line) {
    TaveshLog::errorMsg(line);
    return ::fnd::AssertionHandler::fail(condition, __FILE__, __LINE__);
}

}  // namespace

QString jsonText(const QJsonValue& value) {
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    if (value.isString()) return value.toString();
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
    if (value.isNull()) return QStringLiteral("null");
    return QStringLiteral("(none)");
}

bool isStrictJson(const QJsonValue& value) {
    if (value.isDouble()) return std::isfinite(value.toDouble());
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!isStrictJson(it.value())) return false;
        }
    }
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            if (!isStrictJson(item)) return false;
        }
    }
    return true;
}

std::optional<QByteArray> JSONWrapper::commandString(const QString& command, qint64 appID,
                                                     qint64 sequenceNumber,
                                                     const QJsonObject& parameters,
                                                     const QJsonValue& appData) {
    if (command.isNull()) {
        refuse("command", ::fnd::AssertionHandler::description("command"));
        return std::nullopt;
    }
    if (command.isEmpty()) {
        refuse("command.length > 0", QStringLiteral("Zero-length command is invalid!"));
        return std::nullopt;
    }
    QJsonObject envelope{{QStringLiteral("appID"), appID},
                         {QStringLiteral("seqN"), sequenceNumber},
                         {QStringLiteral("command"), command},
                         {QStringLiteral("params"), parameters}};
    if (!appData.isUndefined()) envelope.insert(QStringLiteral("appData"), appData);
    // Qt would write a non-finite number as null; the core must never see a
    // value other than the one asked for.
    if (!isStrictJson(envelope)) {
        TaveshLog::errorMsg(
            QStringLiteral(
                "JSON command serialization failed with error: %1, command=%2, parameters=%3")
                .arg(QStringLiteral("non-finite number"), command, jsonText(parameters)));
        return std::nullopt;
    }
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

const QJsonObject& JSONObject::dictRepresentation() const {
    static const QJsonObject empty;
    return dictionary_ ? *dictionary_ : empty;
}

QJsonValue JSONObject::value(const QString& key) const {
    if (!dictionary_) return QJsonValue(QJsonValue::Undefined);
    return dictionary_->value(key);
}

qint64 JSONObject::sequenceNumber() const {
    const QJsonValue seq = value(QStringLiteral("seqN"));
    return seq.isDouble() ? seq.toInteger() : 0;
}

QString JSONObject::stringRepresentation() const {
    return value(QStringLiteral("event")).toString();
}

QString JSONObject::description() const {
    return QStringLiteral("<%1> %2").arg(QLatin1String(typeid(*this).name()),
                                         stringRepresentation());
}

QString JSONObject::debugDescription() const {
    return QStringLiteral("%1 %2").arg(
        description(), dictionary_ ? jsonText(*dictionary_) : QStringLiteral("(none)"));
}

std::optional<QString> JSONObject::parse(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) return error.errorString();
    if (!document.isObject()) return QStringLiteral("top-level value is not an object");
    dictionary_ = document.object();
    return std::nullopt;
}

JSONEvent::JSONEvent(const QByteArray& text) {
    if (const auto error = parse(text)) {
        TaveshLog::errorMsg(
            QStringLiteral("JSON event deserialization failed with error: %1, event=%2")
                .arg(*error, QString::fromUtf8(text)));
        return;
    }
    const QJsonObject& all = dictRepresentation();
    event_ = all.value(QLatin1String("event")).toString();
    valid_ = !event_.isEmpty() && all.value(QLatin1String("details")).isObject() &&
             all.value(QLatin1String("seqN")).isDouble();
}

JSONResponse::JSONResponse(const QByteArray& text, const QString& command) : command_(command) {
    if (const auto error = parse(text)) {
        TaveshLog::errorMsg(
            QStringLiteral(
                "JSON response deserialization failed with error: %1, response=%2, command=%3")
                .arg(*error, QString::fromUtf8(text), command_));
        return;
    }
    const QJsonObject& all = dictRepresentation();
    valid_ = all.value(QLatin1String("result")).isObject() &&
             all.value(QLatin1String("appID")).isDouble() &&
             all.value(QLatin1String("seqN")).isDouble();
}

bool JSONResponse::returnValue() const {
    const QJsonValue flag = result().toObject().value(QStringLiteral("returnValue"));
    return flag.toBool(false);
}

QString JSONResponse::stringRepresentation() const {
    return value(QStringLiteral("command")).toString();
}

}  // namespace bridge
