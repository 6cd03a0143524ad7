#pragma once

#include <ctime>
#include <string>

#include "base/logging/UniLoggingEvent.h"
#include "testsupport/ScopedTimeZone.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

// Helpers of the logger and appender tests.
namespace log_test {

// An event of the current local time, for writing to appenders directly.
struct NowEvent {
    NowEvent() {
        const time_t now = ::time(nullptr);
        localtime_r(&now, &local);
        event.localTime = &local;
        event.utcOffset = static_cast<int>(local.tm_gmtoff);
        event.level = 3;
        event.category = "test.appender";
    }
    std::tm local{};
    UniLoggingEvent event;
};

}  // namespace log_test
