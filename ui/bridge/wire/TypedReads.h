#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

// Typed reads of a parsed object for the records: a value of another type
// reads as none and logs "<key> is not a <type>, obj=<object>" on the
// interface's log; an absent key reads as none without a line.
namespace bridge::typed {

std::optional<QString> stringForKey(const QJsonObject& object, const QString& key);
std::optional<QJsonObject> dictionaryForKey(const QJsonObject& object, const QString& key);
std::optional<QJsonArray> arrayForKey(const QJsonObject& object, const QString& key);
std::optional<double> numberForKey(const QJsonObject& object, const QString& key);
// A string value without a type check: none unless it is a string.
QString untypedString(const QJsonObject& object, const QString& key);
// White space and new lines off both ends.
QString trim(const QString& text);

}  // namespace bridge::typed
