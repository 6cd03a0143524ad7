#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SharedTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLoggingEvent.h"

// Helpers of the logger and appender tests.
namespace log_test {

inline bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Replaces a file in one step, as editors and installers do, so that a
// watcher never reads it half written.
inline bool replaceText(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    return writeText(temporary, text) && std::rename(temporary.c_str(), path.c_str()) == 0;
}

inline constexpr auto* readText = &shared_test::readFile;
inline constexpr auto* linesOf = &shared_test::splitLines;

inline bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// Sets the process's time zone for one test (a POSIX zone text such as
// "AAA-14") and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = getenv("TZ");
        if (old != nullptr) {
            old_ = old;
            hadOld_ = true;
        }
        set(zone);
    }
    ~ScopedTimeZone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    static void set(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

using shared_test::LineCapture;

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
