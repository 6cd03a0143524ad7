#pragma once

// The USB services the UVC camera control is written against: the USB
// devices with their location id, vendor, product and release; standard
// requests to the device (GET_DESCRIPTOR) and class requests to its
// VideoControl interface, each answering an IOKit-style return code.
//
// Back-ends: the Linux one (sysfs descriptors; camera-terminal requests
// translated to V4L2 camera controls, extension-unit requests through
// uvcvideo's UVCIOC_CTRL_QUERY) and FakeUsbBackend (scripted descriptors and
// controls for the unit tests).

#include <cstdint>
#include <memory>
#include <vector>

namespace iokit {

constexpr int32_t kIOReturnSuccess = 0;
constexpr int32_t kIOReturnError = static_cast<int32_t>(0xE00002BC);
constexpr int32_t kIOReturnExclusiveAccess = static_cast<int32_t>(0xE00002C5);
constexpr int32_t kIOReturnUnsupported = static_cast<int32_t>(0xE00002C7);
constexpr int32_t kIOReturnInternalError = static_cast<int32_t>(0xE00002C9);
constexpr int32_t kIOReturnNotResponding = static_cast<int32_t>(0xE00002ED);

// A USB setup packet.
struct UsbSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual uint32_t locationId() = 0;
    virtual uint16_t vendorId() = 0;
    virtual uint16_t productId() = 0;
    virtual uint16_t releaseNumber() = 0;
    // A standard request to the device (data of wLength bytes).
    virtual int32_t deviceRequest(const UsbSetup& setup, uint8_t* data) = 0;
    // Whether the device has a VideoControl interface (class 14, subclass 1).
    virtual bool hasVideoControlInterface() = 0;
    virtual int32_t openInterface() = 0;
    virtual void closeInterface() = 0;
    // A class request to the open VideoControl interface, on pipe 0.
    virtual int32_t interfaceRequest(const UsbSetup& setup, uint8_t* data) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // The USB devices now present, in the system's order.
    virtual std::vector<std::shared_ptr<UsbDevice>> devices() = 0;
};

UsbBackend* getUsbBackend();
void setUsbBackend(UsbBackend* backend);
std::unique_ptr<UsbBackend> createLinuxUsbBackend();

}  // namespace iokit
