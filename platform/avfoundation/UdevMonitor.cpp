#include "platform/avfoundation/UdevMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace avfoundation {

UdevMonitor::UdevMonitor(std::string subsystem) : subsystem_(std::move(subsystem)) {}

UdevMonitor::~UdevMonitor() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    stop();
}

int UdevMonitor::watch(Handler handler) {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    int id = 0;
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        id = nextWatch_++;
        watchers_[id] = std::move(handler);
    }
    if (!thread_.joinable()) start();
    return id;
}

void UdevMonitor::unwatch(int watchId) {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        watchers_.erase(watchId);
        last = watchers_.empty();
    }
    if (last) stop();
}

void UdevMonitor::start() {
    udev_ = udev_new();
    if (udev_ == nullptr) return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem_.c_str(), nullptr) <
            0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        release();
        return;
    }
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        release();
        return;
    }
    thread_ = std::thread([this] { loop(); });
}

void UdevMonitor::stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // One write to a fresh eventfd cannot fail for lack of room.
    }
    thread_.join();
    close(wake_);
    wake_ = -1;
    release();
}

void UdevMonitor::release() {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
}

void UdevMonitor::loop() {
    const int monitorFd = udev_monitor_get_fd(monitor_);
    for (;;) {
        pollfd fds[2] = {{monitorFd, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) continue;
        {
            std::lock_guard<std::mutex> guard(watchMutex_);
            for (const auto& watcher : watchers_) watcher.second(device);
        }
        udev_device_unref(device);
    }
}

}  // namespace avfoundation
