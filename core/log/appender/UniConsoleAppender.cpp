#include "log/appender/UniConsoleAppender.h"

#include <cstdio>

#include "log/appender/detail/AppenderSettings.h"

UniConsoleAppender::UniConsoleAppender(const UniStrAbstract& name, UniConfig* configuration)
    : UniAppender(log_detail::appenderPattern(configuration, name)) {}

void UniConsoleAppender::write(const UniLoggingEvent& /*event*/, const char* line) {
    std::fputs(line ? line : "", stdout);
}
