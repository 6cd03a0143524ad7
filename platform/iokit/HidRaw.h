#pragma once

// The HID services of the USB HID device classes: the HID interfaces present
// (hidraw nodes with their ids, name, physical path, USB location and report
// descriptor), and one opened interface that reads input reports and writes
// output and feature reports.
//
// Back-ends: hidraw (HIDIOCGRAWINFO, HIDIOCGRDESC, HIDIOCGRAWNAME,
// HIDIOCGRAWPHYS, read, write, HIDIOCSFEATURE) and FakeHidBackend (scripted
// interfaces and reports for the unit tests). Presence comes from libudev's
// "hidraw" subsystem.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace iokit {

struct HidInterfaceInfo {
    std::string path;  // the node, e.g. /dev/hidraw3
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t locationId = 0;  // of the USB device, as cameras have it; 0 when not on USB
    std::string product;
    std::string manufacturer;
    std::string serialNumber;
    std::vector<uint8_t> reportDescriptor;
};

class HidInterface {
public:
    virtual ~HidInterface() = default;
    // One input report (report id first when the device uses ids) within
    // timeoutMs: its length, 0 on timeout or wake(), -1 when the device is gone.
    virtual int readReport(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
    virtual bool writeOutputReport(const uint8_t* bytes, size_t length) = 0;
    virtual bool sendFeatureReport(const uint8_t* bytes, size_t length) = 0;
    // Ends a readReport in progress at once.
    virtual void wake() = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual std::vector<HidInterfaceInfo> interfaces() = 0;
    // Null when the node cannot be opened.
    virtual std::unique_ptr<HidInterface> open(const std::string& path) = 0;

    // Arrival and removal of interfaces after the start: added with the
    // interface's description, removed with its path only. Called on the
    // back-end's monitor thread; unwatchPresence returns once no call of that
    // watcher runs any more, and must not be called from one.
    using PresenceCallback = std::function<void(bool added, const HidInterfaceInfo& info)>;
    virtual int watchPresence(PresenceCallback callback) = 0;
    virtual void unwatchPresence(int watchId) = 0;
};

HidBackend* getHidBackend();
void setHidBackend(HidBackend* backend);
std::unique_ptr<HidBackend> createHidRawBackend();

}  // namespace iokit
