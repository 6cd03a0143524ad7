/*
 * Plays HID devices in memory: a test scripts a node by path, and the interface opened on it reads
 * from the node's inbox and records what is written. Each node's mutex guards its queues and
 * flags, and its condition variable wakes a waiting reader. Where the list mutex and a node's
 * mutex are held together, the list's is taken first. Nodes are never removed, so pointers to them
 * last as long as the backend.
 */
#include "platform/iokit/FakeHidBackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace iokit {

namespace {

class FakeHidInterface : public HidInterface {
public:
    // Holds a plain pointer to the node, so the interface must not outlive the backend; opened
    // counts the interfaces currently open.
    explicit FakeHidInterface(FakeHidBackend::Node* node) : node_(node) { ++node_->opened; }
    ~FakeHidInterface() override { --node_->opened; }

    int readReport(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        std::unique_lock<std::mutex> lock(node_->mutex);
        node_->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return !node_->inbox.empty() || node_->unplugged || node_->woken;
        });
        // A wake is used up by one read and goes before queued reports, which stay for the next
        // read. With no reader waiting the flag persists, and the next read returns 0 at once.
        if (node_->woken) {
            node_->woken = false;
            return 0;
        }
        // The inbox is emptied before the unplugging is reported, so reports queued earlier are
        // still delivered.
        if (!node_->inbox.empty()) {
            const std::vector<uint8_t> report = std::move(node_->inbox.front());
            node_->inbox.pop_front();
            // A report longer than the buffer is cut and the rest is lost: with room for 4 of 8
            // bytes, 4 are returned and the next read starts on the next report.
            const size_t n = std::min(capacity, report.size());
            std::memcpy(buffer, report.data(), n);
            return static_cast<int>(n);
        }
        return node_->unplugged ? -1 : 0;
    }

    bool writeOutputReport(const uint8_t* bytes, size_t length) override {
        std::lock_guard<std::mutex> guard(node_->mutex);
        if (node_->refuseWrites || node_->unplugged) return false;
        node_->outputs.emplace_back(bytes, bytes + length);
        return true;
    }

    bool sendFeatureReport(const uint8_t* bytes, size_t length) override {
        std::lock_guard<std::mutex> guard(node_->mutex);
        // An empty report has no first byte to look an answer up by, so it is refused.
        if (node_->refuseWrites || node_->unplugged || length == 0) return false;
        node_->features.emplace_back(bytes, bytes + length);
        const auto answer = node_->featureAnswers.find(bytes[0]);
        if (answer != node_->featureAnswers.end()) {
            // The answer joins the back of the inbox, behind input already waiting, and is queued
            // again each time such a report is sent.
            node_->inbox.push_back(answer->second);
            node_->ready.notify_all();
        }
        return true;
    }

    void wake() override {
        std::lock_guard<std::mutex> guard(node_->mutex);
        node_->woken = true;
        node_->ready.notify_all();
    }

private:
    FakeHidBackend::Node* node_;
};

}  // namespace

std::vector<HidInterfaceInfo> FakeHidBackend::interfaces() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<HidInterfaceInfo> list;
    for (const auto& n : nodes_) {
        std::lock_guard<std::mutex> nodeGuard(n->mutex);
        if (!n->unplugged) list.push_back(n->info);
    }
    return list;
}

// An unplugged node can still be opened; its reads then return -1 once the inbox is empty, and its
// writes fail.
std::unique_ptr<HidInterface> FakeHidBackend::open(const std::string& path) {
    Node* n = node(path);
    if (n == nullptr || n->refuseOpen) return nullptr;
    return std::make_unique<FakeHidInterface>(n);
}

FakeHidBackend::Node& FakeHidBackend::add(const HidInterfaceInfo& info) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Held by pointer so that growing the list does not move nodes that interfaces refer to.
    nodes_.push_back(std::make_unique<Node>());
    nodes_.back()->info = info;
    return *nodes_.back();
}

FakeHidBackend::Node* FakeHidBackend::node(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& n : nodes_) {
        if (n->info.path == path) return n.get();
    }
    return nullptr;
}

void FakeHidBackend::push(const std::string& path, std::vector<uint8_t> report) {
    Node* n = node(path);
    if (n == nullptr) return;
    std::lock_guard<std::mutex> guard(n->mutex);
    n->inbox.push_back(std::move(report));
    n->ready.notify_all();
}

void FakeHidBackend::unplug(const std::string& path) {
    Node* n = node(path);
    if (n == nullptr) return;
    std::lock_guard<std::mutex> guard(n->mutex);
    n->unplugged = true;
    n->ready.notify_all();
}

int FakeHidBackend::watchPresence(PresenceCallback callback) {
    std::lock_guard<std::mutex> guard(watchMutex_);
    watchers_[nextWatch_] = std::move(callback);
    // Ids count up from 1 and are not reused after a watcher is removed.
    return nextWatch_++;
}

void FakeHidBackend::unwatchPresence(int watchId) {
    std::lock_guard<std::mutex> guard(watchMutex_);
    watchers_.erase(watchId);
}

bool FakeHidBackend::udevEvent(const std::string& action, const std::string& subsystem,
                               const HidInterfaceInfo& info) {
    if (subsystem != "hidraw" || (action != "add" && action != "remove")) return false;
    const bool added = action == "add";
    Node* n = node(info.path);
    // Adding a known path revives its node with inbox and records intact. Removing an unknown path
    // creates nothing, yet the watchers are still told.
    if (added && n == nullptr) {
        add(info);
    } else if (n != nullptr) {
        std::lock_guard<std::mutex> guard(n->mutex);
        if (added) n->info = info;
        n->unplugged = !added;
        n->ready.notify_all();
    }
    // A removal carries the path alone, the other fields keeping their defaults.
    HidInterfaceInfo told = added ? info : HidInterfaceInfo{};
    told.path = info.path;
    // Held while the callbacks run, so a callback must not call watchPresence or unwatchPresence
    // itself. The node's lock is already released, so it may open or list interfaces.
    std::lock_guard<std::mutex> guard(watchMutex_);
    for (const auto& watcher : watchers_) watcher.second(added, told);
    return true;
}

std::vector<std::vector<uint8_t>> FakeHidBackend::features(const std::string& path) {
    Node* n = node(path);
    if (n == nullptr) return {};
    std::lock_guard<std::mutex> guard(n->mutex);
    // Returns a copy made under the lock, which later writes do not change.
    return n->features;
}

std::vector<std::vector<uint8_t>> FakeHidBackend::outputs(const std::string& path) {
    Node* n = node(path);
    if (n == nullptr) return {};
    std::lock_guard<std::mutex> guard(n->mutex);
    return n->outputs;
}

}  // namespace iokit
