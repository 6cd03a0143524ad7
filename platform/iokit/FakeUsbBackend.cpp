#include "platform/iokit/FakeUsbBackend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace iokit {

namespace {

constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;

uint32_t controlKey(uint8_t request, uint8_t unit, uint8_t selector) {
    return (static_cast<uint32_t>(request) << 16) | (static_cast<uint32_t>(unit) << 8) | selector;
}

}  // namespace

int32_t FakeUsbDevice::deviceRequest(const UsbSetup& setup, uint8_t* data) {
    if (setup.bmRequestType != 0x80 || setup.bRequest != kGetDescriptor)
        return kIOReturnUnsupported;
    const std::vector<uint8_t>* source = nullptr;
    const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.wValue);
    if (type == kDescriptorDevice) {
        source = &deviceDescriptor;
    } else if (type == kDescriptorConfiguration && index < configurations.size()) {
        if (setup.wLength == refusedConfigurationLength) return kIOReturnNotResponding;
        source = &configurations[index];
    }
    if (source == nullptr || source->empty()) return kIOReturnError;
    std::memset(data, 0, setup.wLength);
    std::memcpy(data, source->data(), std::min<size_t>(setup.wLength, source->size()));
    return kIOReturnSuccess;
}

int32_t FakeUsbDevice::openInterface() {
    ++opens;
    return openAnswer;
}

void FakeUsbDevice::closeInterface() {
    ++closes;
}

int32_t FakeUsbDevice::interfaceRequest(const UsbSetup& setup, uint8_t* data) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto unit = static_cast<uint8_t>(setup.wIndex >> 8);
    const auto selector = static_cast<uint8_t>(setup.wValue >> 8);
    Request request{setup, {}};
    if ((setup.bmRequestType & 0x80) != 0) {
        const auto it = controls_.find(controlKey(setup.bRequest, unit, selector));
        requests_.push_back(request);
        if (it == controls_.end()) return kIOReturnNotResponding;
        std::memset(data, 0, setup.wLength);
        std::memcpy(data, it->second.data(), std::min<size_t>(setup.wLength, it->second.size()));
        return kIOReturnSuccess;
    }
    request.data.assign(data, data + setup.wLength);
    requests_.push_back(request);
    // A SET_CUR also becomes what GET_CUR answers.
    if (setAnswer == kIOReturnSuccess) controls_[controlKey(0x81, unit, selector)] = request.data;
    return setAnswer;
}

void FakeUsbDevice::setControl(uint8_t request, uint8_t unit, uint8_t selector,
                               std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    controls_[controlKey(request, unit, selector)] = std::move(bytes);
}

std::vector<FakeUsbDevice::Request> FakeUsbDevice::requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

void FakeUsbDevice::clearRequests() {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.clear();
}

std::vector<uint8_t> UvcDescriptorBuilder::deviceDescriptor(uint8_t configurationCount) {
    std::vector<uint8_t> d(18, 0);
    d[0] = 18;
    d[1] = kDescriptorDevice;
    d[17] = configurationCount;
    return d;
}

std::vector<uint8_t> UvcDescriptorBuilder::guidBytes(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c != '-') hex += c;
    }
    std::vector<uint8_t> raw;
    for (size_t i = 0; i + 1 < hex.size() && raw.size() < 16; i += 2) {
        raw.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    raw.resize(16, 0);
    // The first three fields are stored little-endian.
    std::vector<uint8_t> out(raw);
    for (int i = 0; i < 4; ++i) out[i] = raw[3 - i];
    out[4] = raw[5];
    out[5] = raw[4];
    out[6] = raw[7];
    out[7] = raw[6];
    return out;
}

std::vector<uint8_t> UvcDescriptorBuilder::configuration(
    uint32_t terminalControls, const std::vector<std::vector<uint8_t>>& extensionGuids) {
    std::vector<uint8_t> c = {9, kDescriptorConfiguration, 0, 0, 2, 1, 0, 0x80, 250};
    // Interface 0: VideoControl (class 14, subclass 1).
    const std::vector<uint8_t> controlInterface = {9, 4, 0, 0, 0, 14, 1, 0, 0};
    c.insert(c.end(), controlInterface.begin(), controlInterface.end());
    // The VideoControl class header (descriptor type 36, subtype 1).
    const std::vector<uint8_t> header = {13, 36, 1, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    c.insert(c.end(), header.begin(), header.end());
    // Input (camera) terminal 1 with three control bytes.
    const std::vector<uint8_t> terminal = {18,
                                           36,
                                           2,
                                           1,
                                           0x01,
                                           0x02,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           3,
                                           static_cast<uint8_t>(terminalControls),
                                           static_cast<uint8_t>(terminalControls >> 8),
                                           static_cast<uint8_t>(terminalControls >> 16)};
    c.insert(c.end(), terminal.begin(), terminal.end());
    // Processing unit 2.
    const std::vector<uint8_t> processing = {11, 36, 5, 2, 1, 0, 0, 2, 0xFF, 0x03, 0};
    c.insert(c.end(), processing.begin(), processing.end());
    uint8_t unit = 3;
    for (const std::vector<uint8_t>& guid : extensionGuids) {
        std::vector<uint8_t> xu = {26, 36, 6, unit++};
        xu.insert(xu.end(), guid.begin(), guid.end());
        const std::vector<uint8_t> tail = {2, 1, 2, 1, 0x03, 0};
        xu.insert(xu.end(), tail.begin(), tail.end());
        c.insert(c.end(), xu.begin(), xu.end());
    }
    // Interface 1: VideoStreaming (class 14, subclass 2) with an endpoint.
    const std::vector<uint8_t> streaming = {9, 4, 1, 0, 1, 14, 2, 0, 0, 7, 5, 0x81, 2, 0, 2, 0};
    c.insert(c.end(), streaming.begin(), streaming.end());
    c[2] = static_cast<uint8_t>(c.size());
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    return c;
}

}  // namespace iokit
