#include "sip/manager/detail/SIPPoller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sip_detail {

namespace {
constexpr int kMaxEvents = 256;
}

SIPPoller::SIPPoller() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd_ >= 0 && wakeFd_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd_;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
    }
}

SIPPoller::~SIPPoller() {
    if (wakeFd_ >= 0) close(wakeFd_);
    if (epollFd_ >= 0) close(epollFd_);
}

void SIPPoller::beginPass() {
    current_.clear();
}

void SIPPoller::watch(int fd, uint64_t token) {
    if (fd < 0) return;
    current_[fd] = token;
}

int SIPPoller::wait(int timeoutMs) {
    ready_.clear();
    // Bring the registrations in line with this pass.
    for (auto it = registered_.begin(); it != registered_.end();) {
        auto now = current_.find(it->first);
        if (now == current_.end() || now->second != it->second) {
            // A closed descriptor has left the set already; the error is moot.
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
            it = registered_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [fd, token] : current_) {
        if (registered_.count(fd) != 0) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST) {
            epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
        }
        registered_[fd] = token;
    }

    epoll_event events[kMaxEvents];
    const int count = epoll_wait(epollFd_, events, kMaxEvents, timeoutMs);
    if (count < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd_) {
            uint64_t value = 0;
            while (read(wakeFd_, &value, sizeof(value)) > 0) {
            }
            continue;
        }
        ready_.push_back(fd);
    }
    std::sort(ready_.begin(), ready_.end());
    return static_cast<int>(ready_.size());
}

bool SIPPoller::isReady(int fd) const {
    return std::binary_search(ready_.begin(), ready_.end(), fd);
}

void SIPPoller::wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof(one));
}

}  // namespace sip_detail
