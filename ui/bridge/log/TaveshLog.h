#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

// The interface's own lines in the core's log, category "Application", so one
// log holds both halves of the program. The format-string forms go through the
// logger's printf formatting and are cut at its line limit; the text forms take
// a ready text whole. Any thread; no state.
namespace bridge {

class TaveshLog {
public:
    static constexpr const char* CATEGORY = "Application";

    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static void debugMsg(const QString& text) { write(4, text); }
    static void infoMsg(const QString& text) { write(3, text); }
    static void warnMsg(const QString& text) { write(2, text); }
    static void errorMsg(const QString& text) { write(1, text); }
    static void fatalMsg(const QString& text) { write(0, text); }

    // Level numbers as the core logger has them: fatal 0 .. debug 4.
    static void write(int level, const QString& text);
    // Whether a line of this level would be written now.
    static bool enabled(int level);
};

// What the bridge and the models call: the same lines, and an analytics entry
// that records nothing in this system.
class CILog : public TaveshLog {
public:
    static void logEventWithName(const QString& name) { logEventWithName(name, QJsonObject()); }
    static void logEventWithName(const QString& name, const QJsonObject& attributes);
};

}  // namespace bridge
