#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class MillisecondClock;
class UniLogger;

// Writes the messages of one context (such as the name-resolution errors of
// the network utilities) rate-limited and summarised: within the context's
// interval after a written line, further messages are only counted; the next
// written line tells the running total.
//
// Levels: 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG; any other value logs nothing, and
// nothing is logged without a logger. Not locked: one context is used by one
// thread at a time, or its user serialises the calls.
class ContextLogger {
public:
    // What one context keeps between messages. Subclasses give the prefix of
    // every line and the summary.
    class Context {
    public:
        static constexpr uint32_t kDefaultIntervalMs = 5000;

        // Interval 5000 ms, rate limiting on, counters reset.
        Context();
        virtual ~Context();

        virtual UniStr getPrefix() = 0;
        // "Total occurences = N. Event will not be logged for <interval> ms".
        virtual UniStr getSuppressedText();
        // The text of a summary line at the level; empty for none.
        virtual UniStr getSummary(int level) = 0;
        // The last logged time and the occurrences back to 0.
        virtual void reset();

        uint32_t lastLoggedMs = 0;  // of the logger's clock; 0: never logged
        uint32_t intervalMs = kDefaultIntervalMs;
        uint32_t occurrences = 0;
        bool rateLimiting = true;
    };

    // None is owned; a null clock is the process's monotonic clock.
    ContextLogger(UniLogger* logger, Context* context, MillisecondClock* clock = nullptr);
    virtual ~ContextLogger();

    // Writes "<prefix> [Summary] <summary>" when the context has a summary.
    virtual void log(int level);

    // Counts the message and writes "<prefix> <message> " (with rate limiting
    // followed by the suppressed text) unless a line was written less than the
    // interval ago.
    void logLimited(const UniStrAbstract& message, int level);
    void debug(const UniStrAbstract& message) { logLimited(message, 4); }
    void info(const UniStrAbstract& message) { logLimited(message, 3); }
    void warn(const UniStrAbstract& message) { logLimited(message, 2); }
    void error(const UniStrAbstract& message) { logLimited(message, 1); }
    // The message unchanged, neither counted nor limited.
    void logDirect(const UniStrAbstract& message, int level);

    // "%u" of the interval followed by " ms".
    static UniStr formatInterval(uint32_t intervalMs);

private:
    UniLogger* logger_;
    Context* context_;
    MillisecondClock* clock_;
};
