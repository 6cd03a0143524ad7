#pragma once

// USB HID interfaces as the conference-camera classes see them: devices found
// by criteria and shared between their users, their one-bit elements by
// report kind with the last on/off state, report sending and element
// writing, and listeners that hear input reports, element changes and
// removal. On Linux the interfaces are hidraw nodes (platform/iokit), the
// elements come from our own report-descriptor parser, and each device reads
// its reports on a thread of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class USBHIDDevice;
class USBHIDManager;

enum HIDReportKind : int { HID_REPORT_INPUT = 0, HID_REPORT_OUTPUT = 1, HID_REPORT_FEATURE = 2 };

class USBHIDListener {
public:
    virtual void onInputReport(USBHIDDevice* device, int kind, const uint8_t* bytes, int length) {
        (void)device, (void)kind, (void)bytes, (void)length;
    }
    virtual void onInputValue(USBHIDDevice* device, int kind, int index, uint32_t usagePage,
                              uint32_t usage, bool absolute, bool on) {
        (void)device, (void)kind, (void)index, (void)usagePage, (void)usage, (void)absolute,
            (void)on;
    }
    virtual void onDeviceRemoved(USBHIDDevice* device) { (void)device; }

protected:
    ~USBHIDListener() = default;
};

// One matching criterion: a kind and a number, or a text (kinds 8, 9, 10).
struct HIDMatchCriterion {
    static constexpr int VENDOR_ID = 1, PRODUCT_ID = 2, USAGE_PAGE = 3, USAGE = 4, INPUT_REPORT = 5,
                         OUTPUT_REPORT = 6, FEATURE_REPORT = 7, LOCATION_ID = 8, LOCATION_GROUP = 9,
                         SEARCH_TEXT = 10;
    int kind = 0;
    int number = 0;
    std::string text;
    bool hasText = false;
};

class HIDMatchCriteria {
public:
    void add(int kind, int number) { list_.push_back({kind, number, {}, false}); }
    void addText(int kind, const char* text, int number = 0) {
        list_.push_back({kind, number, text != nullptr ? text : "", true});
    }
    // The number of criteria of that kind removed.
    int removeKind(int kind);
    void clear() { list_.clear(); }
    int count() const { return static_cast<int>(list_.size()); }
    const HIDMatchCriterion& at(int index) const;

private:
    std::vector<HIDMatchCriterion> list_;
};

// Hexadecimal text: spaces and 'x' skipped, stops at the first other
// non-hex character; empty gives 0.
uint64_t parseHexText(const std::string& text);

class USBHIDDevice : public ReferencedObject {
public:
    explicit USBHIDDevice(USBHIDManager* manager);
    ~USBHIDDevice() override;

    // The reference release of a shared device: when only the manager's
    // reference is left, the device leaves the manager's list and goes.
    int release();

    virtual bool isOpen() { return false; }
    virtual std::string getSerialNumber(bool* found) { return *found = false, std::string(); }
    virtual std::string getManufacturer(bool* found) { return *found = false, std::string(); }
    virtual std::string getProduct(bool* found) { return *found = false, std::string(); }
    virtual int getElementCount(int kind) { return (void)kind, 0; }
    virtual bool isElementAbsolute(int kind, int index) { return (void)kind, (void)index, false; }
    virtual uint32_t getElementUsagePage(int kind, int index) {
        return (void)kind, (void)index, 0xFFFFFFFFu;
    }
    virtual uint32_t getElementUsage(int kind, int index) {
        return (void)kind, (void)index, 0xFFFFFFFFu;
    }
    virtual bool getElementState(int kind, int index) { return (void)kind, (void)index, false; }
    virtual bool setElementValue(int kind, int index, int value) {
        return (void)kind, (void)index, (void)value, false;
    }
    virtual bool sendFeatureReport(const uint8_t* bytes, int length) {
        return (void)bytes, (void)length, false;
    }
    virtual bool sendOutputReport(const uint8_t* bytes, int length) {
        return (void)bytes, (void)length, false;
    }
    virtual uint64_t getLocationId() const { return 0; }
    // The interface's node; one object per node.
    virtual std::string getPath() const { return std::string(); }
    // The manager heard the interface go (udev removal): the listeners hear
    // onDeviceRemoved on the device's own thread.
    virtual void interfaceRemoved() { notifyRemoved(); }

    bool addListener(USBHIDListener* listener);
    bool removeListener(USBHIDListener* listener);
    // "Logitech CC3000e Camera HID Usage: ff00:0001", "Vendor 1234 Product 5678 HID Usage: ...".
    std::string getDescription() const;
    static const char* reportKindName(int kind);
    static const char* usagePageName(uint32_t page) { return page == 9 ? "Button" : "Unknown"; }

    uint32_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;

protected:
    void notifyReport(int kind, const uint8_t* bytes, int length);
    void notifyValue(int kind, int index, uint32_t page, uint32_t usageId, bool absolute, bool on);
    void notifyRemoved();

private:
    UniRef<USBHIDManager> manager_;
    std::recursive_mutex listenersMutex_;
    std::vector<USBHIDListener*> listeners_;
    // Removal is told once, whether the reader or the udev monitor saw it first.
    std::atomic<bool> removalTold_{false};
};
