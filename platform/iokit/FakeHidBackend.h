#pragma once

// Scripted HID interfaces for the unit tests: reports queued for reading, a
// record of every report sent, a way to unplug, refusals, and udev events
// for arrival and removal.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/iokit/HidRaw.h"

namespace iokit {

class FakeHidBackend : public HidBackend {
public:
    struct Node {
        HidInterfaceInfo info;
        bool refuseOpen = false;
        bool refuseWrites = false;
        // Answers to each feature report sent, queued for reading: by the
        // report's first byte.
        std::map<uint8_t, std::vector<uint8_t>> featureAnswers;
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::vector<uint8_t>> inbox;
        std::vector<std::vector<uint8_t>> features, outputs;
        bool unplugged = false;
        bool woken = false;
        std::atomic<int> opened{0};
    };

    std::vector<HidInterfaceInfo> interfaces() override;
    std::unique_ptr<HidInterface> open(const std::string& path) override;
    int watchPresence(PresenceCallback callback) override;
    void unwatchPresence(int watchId) override;

    Node& add(const HidInterfaceInfo& info);
    Node* node(const std::string& path);
    // Queues an input report for the reader.
    void push(const std::string& path, std::vector<uint8_t> report);
    void unplug(const std::string& path);
    // One uevent as the udev monitor would hear it, delivered to the watchers
    // on the calling thread: "add" plugs the interface (again), "remove"
    // unplugs it; another subsystem or action is ignored as the monitor's
    // filter would. True when the watchers were called.
    bool udevEvent(const std::string& action, const std::string& subsystem,
                   const HidInterfaceInfo& info);
    std::vector<std::vector<uint8_t>> features(const std::string& path);
    std::vector<std::vector<uint8_t>> outputs(const std::string& path);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::mutex watchMutex_;
    std::map<int, PresenceCallback> watchers_;
    int nextWatch_ = 1;
};

}  // namespace iokit
