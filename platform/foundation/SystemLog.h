#pragma once

#include <QtCore/QString>

namespace fnd {

// The system-log line the interface writes where its own logger cannot be
// used: one line on standard error, stamped with the local time and the
// process, as "2026-12-29 18:40:02.125 korvanta[1234:1234] text".
class SystemLog {
public:
    static void write(const QString& text);
    // The line as written (without the newline), for a given text.
    static QString line(const QString& text);
};

}  // namespace fnd
