#pragma once

#include "base/logging/UniAppender.h"

class UniConfig;

// Appender that prints each line to standard output, without flushing. One
// line is one stdio call, so the stream's own lock keeps lines whole.
// Setting: "appender.<name>.Pattern".
class UniConsoleAppender : public UniAppender {
public:
    UniConsoleAppender(const UniStrAbstract& name, UniConfig* configuration);

    void write(const UniLoggingEvent& event, const char* line) override;
};
