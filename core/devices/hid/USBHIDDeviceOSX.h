#pragma once

// One hidraw interface (platform/iokit) as a USB HID device: its one-bit
// elements from the report descriptor, a reader thread that turns input
// reports into report and element notices, and report writing.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "devices/hid/USBHIDDevice.h"
#include "platform/iokit/HidRaw.h"
#include "platform/iokit/HidReportDescriptor.h"

class USBHIDDeviceOSX : public USBHIDDevice {
public:
    static constexpr int kInputReportBytes = 64;
    static constexpr int kReadSliceMs = 200;

    USBHIDDeviceOSX(USBHIDManager* manager, const iokit::HidInterfaceInfo& info,
                    std::unique_ptr<iokit::HidInterface> io);
    ~USBHIDDeviceOSX() override;

    bool isOpen() override { return true; }
    std::string getSerialNumber(bool* found) override { return text(info_.serialNumber, found); }
    std::string getManufacturer(bool* found) override { return text(info_.manufacturer, found); }
    std::string getProduct(bool* found) override { return text(info_.product, found); }
    int getElementCount(int kind) override;
    bool isElementAbsolute(int kind, int index) override;
    uint32_t getElementUsagePage(int kind, int index) override;
    uint32_t getElementUsage(int kind, int index) override;
    bool getElementState(int kind, int index) override;
    bool setElementValue(int kind, int index, int value) override;
    bool sendFeatureReport(const uint8_t* bytes, int length) override;
    bool sendOutputReport(const uint8_t* bytes, int length) override;
    uint64_t getLocationId() const override { return info_.locationId; }
    std::string getPath() const override { return info_.path; }
    void interfaceRemoved() override;

private:
    static std::string text(const std::string& value, bool* found) {
        *found = true;
        return value;
    }
    const iokit::HidElement* element(int kind, int index) const;
    void readLoop();
    void onReport(const uint8_t* bytes, int length);

    iokit::HidInterfaceInfo info_;
    std::unique_ptr<iokit::HidInterface> io_;
    std::vector<iokit::HidElement> elements_[3];
    std::unique_ptr<std::atomic<uint8_t>[]> states_[3];
    bool usesReportIds_ = false;
    std::mutex outputMutex_;
    std::vector<uint8_t> outputReport_;  // the last output bits written, by report
    std::atomic<bool> stopping_{false};
    std::atomic<bool> removed_{false};
    std::thread reader_;
};
