#pragma once

#include <string>

// Crash reports that stay on this computer. start() makes the reports folder
// (0700), opens nothing yet, and installs one handler for the fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) on an alternate
// stack of its own, so that a stack overflow is reported too. The handler
// does only async-signal-safe work: it creates
// "<folder>/crash-<seconds>-<pid>-<signal>.txt" (0600, never an existing
// file), writes the identifier, the signal's number and name, the faulting
// address and the stack (backtrace_symbols_fd), closes it, puts the signal's
// default action back and raises the signal again, so the process still dies
// by it (and a core dump or a debugger sees the original fault).
//
// Nothing is sent anywhere: a report leaves the computer only when the user
// hands it on.
//
// start() and stop() from one thread (the main one), before and after the
// threads that may crash; the handler runs on whichever thread faulted.
class CrashReporter {
public:
    // The identifier of the application to the crash-reporting service when
    // the bundle's information gives none: 32 lower-case hexadecimal digits.
    static constexpr const char* DEFAULT_IDENTIFIER = "4b6f7276616e7461437261736852706f";
    // The information-dictionary key that may name another identifier.
    static constexpr const char* IDENTIFIER_KEY = "CrashReportingAppIdentifier";
    // The folder's name under the application's private state folder.
    static constexpr const char* FOLDER_NAME = "crashes";
    static constexpr const char* FILE_PREFIX = "crash-";
    // Frames the report lists at most.
    static constexpr int MAX_FRAMES = 64;

    // The reports folder of an application: $XDG_STATE_HOME/<app>/crashes
    // (~/.local/state when the variable is unset or not absolute).
    static std::string defaultFolder(const std::string& appName);
    // Whether the text is an identifier: 32 lower-case hexadecimal digits.
    static bool validIdentifier(const std::string& identifier);

    // Installs the handler; false (the reason in error) when the folder
    // cannot be made private or the alternate stack cannot be had. A second
    // start replaces the folder and identifier.
    static bool start(const std::string& folder, const std::string& identifier,
                      std::string* error = nullptr);
    // The previous handlers back; the alternate stack stays (another thread
    // may be on it).
    static void stop();
    static bool started();
    static std::string folder();
};
