/*
 * Reads one member of a parsed JSON object as an optional of a single type. The four checked reads
 * share three outcomes: the value when the type matches, a silent none for an absent key or a JSON
 * null, and a logged none for any other type. Nothing is converted: the string "5" read through
 * numberForKey gives none, not 5.
 */
#include "ui/bridge/wire/TypedReads.h"

#include "platform/foundation/UiLog.h"
#include "ui/bridge/wire/JsonEnvelope.h"

namespace bridge::typed {

namespace {

// The three texts go in through one arg call, so a "%3" inside the key stays as written instead of
// being replaced by the object's text.
void mismatch(const QString& key, const char* type, const QJsonObject& object) {
    fnd::UiLog::log(
        "-[NSDictionary(Typed) valueForKey:]",
        QStringLiteral("%1 is not a %2, obj=%3").arg(key, QLatin1String(type), jsonText(object)));
}

}  // namespace

std::optional<QString> stringForKey(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) {
        mismatch(key, "string", object);
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QJsonObject> dictionaryForKey(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isObject()) {
        mismatch(key, "dictionary", object);
        return std::nullopt;
    }
    return value.toObject();
}

std::optional<QJsonArray> arrayForKey(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isArray()) {
        mismatch(key, "array", object);
        return std::nullopt;
    }
    return value.toArray();
}

// Integers come back as doubles too, so they are exact up to 2^53: 9007199254740993 reads as
// 9007199254740992.
std::optional<double> numberForKey(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isDouble()) {
        mismatch(key, "number", object);
        return std::nullopt;
    }
    return value.toDouble();
}

// Absent, null and wrongly typed values give the same empty text as a stored "", and no line is
// logged.
QString untypedString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

QString trim(const QString& text) {
    return text.trimmed();
}

}  // namespace bridge::typed
