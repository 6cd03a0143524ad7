#pragma once

#include <ctime>

// What the logger hands to each appender for one message.
struct UniLoggingEvent {
    static constexpr int kThreadTextSize = 64;

    // The current second in local time.
    const struct tm* localTime = nullptr;
    // 0..999, the milliseconds of the current second.
    int milliseconds = 0;
    // The local time's offset from UTC in seconds, positive east.
    int utcOffset = 0;
    int level = 0;
    // The logger's category name.
    const char* category = "";
    // The value of the pattern conversion "%s": the logger's process text.
    const char* processText = "";
    // The calling thread's identifier printed with "%5p".
    char threadText[kThreadTextSize] = {};
};
