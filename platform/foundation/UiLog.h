#pragma once

#include <QtCore/QString>

class UniLogger;

namespace fnd {

// The interface's log line: the calling method's name, one space and the
// message, one info line in the logger category "PdcOSX". Until the logger
// registry answers for that category the line goes to the system log as
// "INFO: <method> <message>" instead. Never fails; any thread.
class UiLog {
public:
    static constexpr const char* CATEGORY = "PdcOSX";

    static void log(const char* method, const QString& message);
    // The logger once the registry has given it; null before.
    static UniLogger* logger();
};

}  // namespace fnd
