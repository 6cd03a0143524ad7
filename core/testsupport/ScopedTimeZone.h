#pragma once

#include <stdlib.h>

#include <ctime>
#include <string>

// Sets the process's time zone for one test (a POSIX TZ text such as
// "AAA-14" or "UTC0") and restores the previous one, so that local-time
// results do not depend on the machine the tests run on.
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

    // Moves to another zone; the destructor still restores the first one's
    // predecessor.
    static void set(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};
