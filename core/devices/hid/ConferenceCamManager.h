#pragma once

// The conference cameras (speakerphone cameras with call buttons and PTZ
// keys) that belong to the devices the media manager uses: one counted
// ConferenceCamDevice per device of a known camera kind, found again by the
// device's name. This system knows no conference-camera kind yet: the base
// manager makes no device for any kind (makeDevice answers null), so
// createDevice only logs and findDevice answers null. A subclass that knows
// a kind overrides makeDevice.
//
// Threads: every operation takes the manager's mutex.

#include <mutex>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class UniDevice;
class UniLogger;

// One conference camera, bound to the name of the device it belongs to.
class ConferenceCamDevice : public ReferencedObject {
public:
    explicit ConferenceCamDevice(const UniStr& deviceName) : deviceName_(deviceName) {}
    const UniStr& getDeviceName() const { return deviceName_; }
    // A device whose hardware went away; removeInvalidDevices drops it.
    virtual bool isValid() { return true; }

private:
    UniStr deviceName_;
};

class ConferenceCamManager : public ReferencedObject {
public:
    ConferenceCamManager();

    // Makes the conference camera of the device unless one exists; logs
    // "Cannot create a ConferenceCamDevice for device %s \"%s\"" when the
    // device is of no known kind. Null does nothing.
    void createDevice(UniDevice* device);
    // The device's conference camera, or empty.
    UniRef<ConferenceCamDevice> findDevice(UniDevice* device);
    // Drops the conference camera bound to that device name.
    void removeDevice(ConferenceCamDevice* device);
    // Logs "Removing invalid devices." and drops every invalid device.
    void removeInvalidDevices();
    int getDeviceCount();

protected:
    ~ConferenceCamManager() override;
    // A new conference camera for the device, or empty when its kind is
    // unknown.
    virtual UniRef<ConferenceCamDevice> makeDevice(UniDevice* device);

private:
    std::recursive_mutex mutex_;
    std::vector<UniRef<ConferenceCamDevice>> devices_;
    UniLogger* logger_;
};
