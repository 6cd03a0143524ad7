#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

// The value forms of the contact, conference and participant dictionaries.
namespace bridge {

// A JSON boolean; a number, true when non-zero; a text, true when its first
// non-blank letter is t or y (either case) or a digit 1 to 9. Else false.
bool readBool(const QJsonValue& value);
// A JSON number or a decimal text; else 0.
qint64 readInteger(const QJsonValue& value);
// The same for a 32-bit field: a value outside its range reads as 0.
int readInt32(const QJsonValue& value);
// A text as it stands; a number or a flag by its text form; else none.
std::optional<QString> readText(const QJsonValue& value);
// Fills the format's "%@" and "%ld" markers, left to right, with the values.
QString fillFormat(const QString& format, const QStringList& values);

}  // namespace bridge
