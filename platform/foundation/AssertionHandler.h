#pragma once

#include <QtCore/QString>
#include <functional>

namespace fnd {

// What a broken parameter precondition does: it writes "Invalid parameter not
// satisfying: <condition>" (with the place) to the interface's log and hands
// the text to the installed recorder, which tests use to see the failure. The
// caller then refuses the call, so a bad argument costs the operation, never
// the process.
//
// Main thread or any: the recorder is read under a lock.
class AssertionHandler {
public:
    using Recorder = std::function<void(const QString& description)>;

    // Logs and records; returns false, for "if (!...) return".
    static bool fail(const char* condition, const char* file, int line);
    // The recorder that sees every failure; an empty one records nothing.
    // Returns the one it replaces.
    static Recorder setRecorder(Recorder recorder);
    static QString description(const char* condition);
};

}  // namespace fnd

// Evaluates to the condition; a false one goes through the handler.
#define FND_PARAMETER_ASSERT(condition) \
    ((condition) ? true : ::fnd::AssertionHandler::fail(#condition, __FILE__, __LINE__))
