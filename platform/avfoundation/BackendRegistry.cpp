#include <atomic>
#include <cstdlib>

#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/avfoundation/V4l2Backend.h"

namespace avfoundation {

namespace {

std::atomic<Backend*> installedCameraBackend{nullptr};

}  // namespace

Backend* getBackend() {
    Backend* backend = installedCameraBackend.load(std::memory_order_acquire);
    if (backend != nullptr) return backend;
    static std::unique_ptr<Backend> v4l2 = createV4l2Backend();
    return v4l2.get();
}

void setBackend(Backend* backend) {
    installedCameraBackend.store(backend, std::memory_order_release);
}

uint32_t usbLocationFromPortPath(const std::string& portPath) {
    // "<bus>-<port>[.<port>...]": the bus, then up to six ports of 1..15.
    constexpr int kMaxPorts = 6;
    const size_t dash = portPath.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= portPath.size()) return 0;
    uint32_t bus = 0;
    for (size_t i = 0; i < dash; ++i) {
        const char c = portPath[i];
        if (c < '0' || c > '9') return 0;
        bus = bus * 10 + static_cast<uint32_t>(c - '0');
        if (bus > 0xFF) return 0;
    }
    uint32_t location = bus << 24;
    int ports = 0;
    uint32_t port = 0;
    bool digits = false;
    for (size_t i = dash + 1; i <= portPath.size(); ++i) {
        const char c = i < portPath.size() ? portPath[i] : '.';
        if (c >= '0' && c <= '9') {
            port = port * 10 + static_cast<uint32_t>(c - '0');
            if (port > 15) return 0;
            digits = true;
        } else if (c == '.') {
            if (!digits || port == 0 || ports == kMaxPorts) return 0;
            location |= port << (20 - 4 * ports);
            ++ports;
            port = 0;
            digits = false;
        } else {
            return 0;
        }
    }
    return location;
}

}  // namespace avfoundation
