#pragma once

#include <cerrno>

#include "base/thread/UniLockable.h"
#include "base/thread/UniMutex.h"

// Mix-in that makes a class lockable from outside with one recursive mutex.
class UniLockableImpl : public UniLockable {
public:
    // True unless the system reports the mutex invalid.
    bool lock() override { return mutex_.lock() != EINVAL; }
    // True when the system unlocked it (false, for one, when the caller does
    // not hold it).
    bool unlock() override { return mutex_.unlock() == 0; }

protected:
    UniMutex mutex_;
};
