#pragma once

#include <pulse/pulseaudio.h>

#include "platform/coreaudio/pulse/PulseConnection.h"

namespace coreaudio::detail {

// Holds a connection's main-loop lock for its scope (none when the
// connection has no loop).
class PulseLock {
public:
    explicit PulseLock(PulseConnection& connection) : loop_(connection.loop()) {
        if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
    }
    ~PulseLock() {
        if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
    }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace coreaudio::detail
