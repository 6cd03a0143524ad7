#pragma once

// Scripted USB devices for the unit tests: the descriptor bytes a device
// answers GET_DESCRIPTOR with (and which lengths it refuses), and the bytes
// of each class control; every class request is recorded.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/iokit/UsbControl.h"

namespace iokit {

class FakeUsbDevice : public UsbDevice {
public:
    struct Request {
        UsbSetup setup;
        std::vector<uint8_t> data;
    };

    uint32_t locationId() override { return location; }
    uint16_t vendorId() override { return vendor; }
    uint16_t productId() override { return product; }
    uint16_t releaseNumber() override { return release; }
    int32_t deviceRequest(const UsbSetup& setup, uint8_t* data) override;
    bool hasVideoControlInterface() override { return videoControl; }
    int32_t openInterface() override;
    void closeInterface() override;
    int32_t interfaceRequest(const UsbSetup& setup, uint8_t* data) override;

    // The bytes a control answers GET requests with, by (request, unit,
    // selector); a GET of a control not listed fails.
    void setControl(uint8_t request, uint8_t unit, uint8_t selector, std::vector<uint8_t> bytes);
    std::vector<Request> requests();
    void clearRequests();

    uint32_t location = 0;
    uint16_t vendor = 0x046d, product = 0x0845, release = 0x0100;
    bool videoControl = true;
    std::vector<uint8_t> deviceDescriptor;
    std::vector<std::vector<uint8_t>> configurations;
    // Configuration reads of exactly this length fail (a device that refuses
    // a short first read).
    int refusedConfigurationLength = -1;
    std::atomic<int32_t> openAnswer{kIOReturnSuccess};
    std::atomic<int32_t> setAnswer{kIOReturnSuccess};
    std::atomic<int> opens{0}, closes{0};

private:
    std::mutex mutex_;
    std::map<uint32_t, std::vector<uint8_t>> controls_;
    std::vector<Request> requests_;
};

class FakeUsbBackend : public UsbBackend {
public:
    std::vector<std::shared_ptr<UsbDevice>> devices() override {
        return std::vector<std::shared_ptr<UsbDevice>>(list.begin(), list.end());
    }
    std::vector<std::shared_ptr<FakeUsbDevice>> list;
};

// A UVC camera's descriptors: device descriptor, and one configuration with a
// VideoControl interface holding an input terminal (unit 1) with the given
// control bits, a processing unit (unit 2) and extension units with the given
// GUID bytes (unit ids from 3).
struct UvcDescriptorBuilder {
    static std::vector<uint8_t> deviceDescriptor(uint8_t configurationCount);
    static std::vector<uint8_t> configuration(
        uint32_t terminalControls, const std::vector<std::vector<uint8_t>>& extensionGuids);
    // The 16 GUID bytes of a text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
    static std::vector<uint8_t> guidBytes(const std::string& text);
};

}  // namespace iokit
