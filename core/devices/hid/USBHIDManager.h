#pragma once

// The process-wide registry of HID device objects: finds interfaces by
// criteria (platform/iokit's hidraw interfaces on Linux) and hands out shared,
// counted device objects, one per interface.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "devices/hid/USBHIDDevice.h"
#include "platform/iokit/HidRaw.h"

// Arrival and removal of HID interfaces after the manager started, heard on
// the platform's presence thread.
class USBHIDPresenceListener {
public:
    virtual ~USBHIDPresenceListener() = default;
    // An interface matching the listener's criteria arrived; findDevices with
    // the same criteria hands out its object.
    virtual void onDeviceMatched(const std::string& path) { (void)path; }
    // An interface went: its listed object (if any) heard onDeviceRemoved and
    // left the manager's list.
    virtual void onDeviceRemoved(const std::string& path) { (void)path; }
};

class USBHIDManager : public ReferencedObject {
public:
    // The manager, made on first use.
    static UniRef<USBHIDManager> getInstance();
    ~USBHIDManager() override;

    // Appends the matching devices; the number appended.
    int findDevices(std::vector<UniRef<USBHIDDevice>>* out, const HIDMatchCriteria& criteria);
    void removeDevice(USBHIDDevice* device);
    int deviceCount();
    void addPresenceListener(USBHIDPresenceListener* listener, const HIDMatchCriteria& criteria);
    void removePresenceListener(USBHIDPresenceListener* listener);

protected:
    USBHIDManager() = default;
    void beforeDestroy() override;
    virtual int findPlatformDevices(std::vector<UniRef<USBHIDDevice>>* out,
                                    const HIDMatchCriteria& criteria) = 0;
    // The listed object of an interface, or empty.
    UniRef<USBHIDDevice> listedDevice(const std::string& path);
    // The platform's presence notices.
    void interfaceArrived(const iokit::HidInterfaceInfo& info);
    void interfaceRemoved(const std::string& path);

private:
    std::recursive_mutex listMutex_;
    // One plain count each, taken and dropped by hand: a holder of the
    // device would drop it through the device's shared release, which asks
    // this list to let go of it.
    std::vector<USBHIDDevice*> devices_;
    std::vector<std::pair<USBHIDPresenceListener*, HIDMatchCriteria>> presenceListeners_;
};

// The HID interfaces of hidraw (platform/iokit).
class USBHIDManagerOSX : public USBHIDManager {
public:
    USBHIDManagerOSX();
    ~USBHIDManagerOSX() override;

protected:
    int findPlatformDevices(std::vector<UniRef<USBHIDDevice>>* out,
                            const HIDMatchCriteria& criteria) override;

private:
    // The back-end whose presence this manager hears (finds ask the current one).
    iokit::HidBackend* backend_;
    int presenceWatch_ = 0;
};
