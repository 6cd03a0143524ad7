#pragma once

// The process-wide registry of HID device objects: finds interfaces by
// criteria (platform/iokit's hidraw interfaces on Linux) and hands out shared,
// counted device objects, one per interface.

#include <mutex>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "devices/hid/USBHIDDevice.h"

class USBHIDManager : public ReferencedObject {
public:
    // The manager with a reference for the caller, made on first use.
    static USBHIDManager* getInstance();
    ~USBHIDManager() override;

    // Appends the matching devices, each with a reference for the caller;
    // the number appended.
    int findDevices(std::vector<USBHIDDevice*>* out, const HIDMatchCriteria& criteria);
    void removeDevice(USBHIDDevice* device);
    int deviceCount();

protected:
    USBHIDManager() = default;
    void beforeDestroy() override;
    virtual int findPlatformDevices(std::vector<USBHIDDevice*>* out, const HIDMatchCriteria& criteria) = 0;
    // The listed object of an interface with a reference added, or null.
    USBHIDDevice* listedDevice(const std::string& path);

private:
    std::recursive_mutex listMutex_;
    std::vector<USBHIDDevice*> devices_;
};

// The HID interfaces of hidraw (platform/iokit).
class USBHIDManagerOSX : public USBHIDManager {
public:
    USBHIDManagerOSX() = default;

protected:
    int findPlatformDevices(std::vector<USBHIDDevice*>* out, const HIDMatchCriteria& criteria) override;
};
