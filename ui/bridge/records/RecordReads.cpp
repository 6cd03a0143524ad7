/*
 * Reads loosely typed JSON values by trying each accepted type in turn and ending in a fixed
 * fallback instead of an error, and fills text formats.
 */
#include "ui/bridge/records/RecordReads.h"

#include <cstdint>

namespace bridge {

bool readBool(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0;
    if (value.isString()) {
        for (const QChar c : value.toString()) {
            if (c == ' ' || c == '\t') continue;
            // The first non-blank character decides alone: " yes" is true, "on" and "01" are
            // false.
            return c == 't' || c == 'T' || c == 'y' || c == 'Y' || (c >= '1' && c <= '9');
        }
    }
    return false;
}

qint64 readInteger(const QJsonValue& value) {
    if (value.isDouble()) {
        // Out of range (or not a number) reads as 0 rather than overflowing.
        const double number = value.toDouble();
        return number > -9.2e18 && number < 9.2e18 ? static_cast<qint64>(number) : 0;
    }
    if (value.isString()) return value.toString().trimmed().toLongLong();
    return 0;
}

int readInt32(const QJsonValue& value) {
    const qint64 number = readInteger(value);
    // 3000000000 becomes 0 here, not a wrapped negative number.
    return number >= INT32_MIN && number <= INT32_MAX ? static_cast<int>(number) : 0;
}

std::optional<QString> readText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    // Seventeen digits are enough to give the same double back: 5 reads "5", 0.1 reads
    // "0.10000000000000001".
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool()) return QString(value.toBool() ? "true" : "false");
    return std::nullopt;
}

// An inserted value is not scanned again, and markers beyond the last value are copied unchanged:
// "%@ of %ld" with just "2" gives "2 of %ld".
QString fillFormat(const QString& format, const QStringList& values) {
    QString out;
    int value = 0;
    for (int i = 0; i < format.size(); ++i) {
        if (value < values.size() && format.mid(i, 2) == "%@") {
            out += values[value++];
            ++i;
        } else if (value < values.size() && format.mid(i, 3) == "%ld") {
            out += values[value++];
            i += 2;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace bridge
