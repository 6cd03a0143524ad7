#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "base/time/MillisecondClock.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/NetUtils.h"

namespace uni_detail {

// Waits for a non-blocking connect on fd to finish; true when connected.
// poll rather than select: a descriptor of any value can be watched.
inline bool waitConnected(int fd, int timeoutMs) {
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - MillisecondClock::monotonicNowMs64();
        if (left <= 0) return false;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // Writable also after a failure; only a named peer means connected.
        DSocketAddr peer;
        return NetUtils::getPeerName(fd, peer);
    }
}

}  // namespace uni_detail
