#pragma once

#include "base/logging/UniLogger.h"

// A logger category at another level for the test's time; the old level
// comes back at the end of the scope.
class ScopedLogLevel {
public:
    ScopedLogLevel(const char* category, int level)
        : logger_(UniLogger::getLogger(category)), old_(logger_->getLevel()) {
        logger_->setLevel(level);
    }
    ~ScopedLogLevel() { logger_->setLevel(old_); }
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

private:
    UniLogger* logger_;
    int old_;
};
