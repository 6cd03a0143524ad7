#pragma once

// The udev events of one subsystem ("video4linux", "hidraw") handed to the
// watchers registered for them. One thread receives them while at least one
// watcher is registered; it is woken through an eventfd and joined when the
// last watcher leaves.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct udev;
struct udev_device;
struct udev_monitor;

namespace avfoundation {

class UdevMonitor {
public:
    // Called on the monitor's thread with each event's device (valid during
    // the call only).
    using Handler = std::function<void(udev_device* device)>;

    explicit UdevMonitor(std::string subsystem);
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    // The watcher's id. Without udev (no netlink socket) the watcher is kept
    // but never called.
    int watch(Handler handler);
    // Returns once no call of that watcher runs; none follows.
    void unwatch(int watchId);

private:
    void start();
    void stop();
    void release();
    void loop();

    const std::string subsystem_;
    // Held while watchers are called, so unwatch waits for a call in progress.
    std::mutex watchMutex_;
    // Orders starting and stopping the thread; the thread never takes it.
    std::mutex lifecycleMutex_;
    std::map<int, Handler> watchers_;
    int nextWatch_ = 1;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace avfoundation
