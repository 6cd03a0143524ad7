#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sip_detail {

// The readiness wait of the SIP monitor loop: epoll over the descriptors the
// loop names on each pass, level-triggered, with no limit on descriptor
// numbers (select stops at 1024). A descriptor is registered under a token
// that names its owner; when the number comes back with another token (the
// old socket closed and the system reused the number) the registration is
// renewed, so a reused number is never left unwatched. An eventfd lets other
// threads cut a wait short when a new connection joins.
//
// Used by the monitor thread only, except wake(), which any thread may call.
class SIPPoller {
public:
    SIPPoller();
    ~SIPPoller();

    SIPPoller(const SIPPoller&) = delete;
    SIPPoller& operator=(const SIPPoller&) = delete;

    bool isValid() const { return epollFd_ >= 0; }

    // Starts a pass: every descriptor not watched again before wait() is
    // dropped from the set.
    void beginPass();
    // Watches the descriptor for reading during this pass.
    void watch(int fd, uint64_t token);
    // Number of descriptors watched in this pass.
    int watchedCount() const { return static_cast<int>(current_.size()); }
    // Waits at most timeoutMs; the number of ready descriptors (0 on time-out,
    // -1 with errno on failure). A wake() counts as nothing ready.
    int wait(int timeoutMs);
    // Whether the descriptor was reported readable by the last wait().
    bool isReady(int fd) const;
    // Cuts a running or the next wait short.
    void wake();

private:
    int epollFd_ = -1;
    int wakeFd_ = -1;
    // Registered descriptors and their tokens; the descriptors of this pass.
    std::unordered_map<int, uint64_t> registered_;
    std::unordered_map<int, uint64_t> current_;
    std::vector<int> ready_;
};

}  // namespace sip_detail
