#pragma once

#include "base/text/UniStr.h"
#include "log/appender/ContextLogger.h"

// The context in which the network utilities log name-resolution errors: at
// most one line per 5 seconds, the next one telling how many were held back.
class LogContextDNSErrors : public ContextLogger::Context {
public:
    LogContextDNSErrors();
    ~LogContextDNSErrors() override;

    // Empty: the message says it all.
    UniStr getPrefix() override;
    // "Total DNS resolve errors = N. Event will not be logged for <interval> ms".
    UniStr getSuppressedText() override;
    // Empty, so a summary logs nothing.
    UniStr getSummary(int level) override;
    // Keeps the counters: the context lives as long as the process.
    void reset() override;
};
