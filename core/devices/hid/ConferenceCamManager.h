#pragma once

// The conference cameras (speakerphone cameras with call buttons and PTZ
// keys) that belong to the devices the media manager uses: one counted
// ConferenceCamDevice per device of a known camera kind, found again by the
// device's name. This system knows no conference-camera kind yet: the base
// manager makes no device for any kind (makeDevice answers null), so
// createDevice only logs and findDevice answers null. A subclass that knows
// a kind overrides makeDevice.
//
// The core reports line 0's call events, its hold changes and the SIP
// registration (onCallEvent, onHoldChanged, onRegistrationStatus); the
// manager derives what the cameras must show (ConferenceCamCallState) and,
// once it has a camera, its own thread pushes that about every 100 ms with
// the remote party and the running call time read from the core's call
// source. A camera added during a call is brought to the call's state at the
// next cycle.
//
// Threads: every operation takes the manager's mutex; the push thread calls
// the cameras and the call source without it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/hid/ConferenceCamCallState.h"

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
    // The call state to show (the manager's push thread, without its lock).
    virtual void showCallState(const ConferenceCamCallState::Push& push) { (void)push; }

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

    // Line 0's call events, its hold state, the endpoints' registration
    // (only SIP's counts).
    void onCallEvent(int line, int event, int detail);
    void onHoldChanged(int line, bool on);
    void onRegistrationStatus(int status, int protocol);
    // Where the pushes read the remote party and the call time; an empty
    // source (the core going) reads nothing, and returns once no read of the
    // old source runs.
    void setCallSource(const ConferenceCamCallState::CallSource& source);
    ConferenceCamCallState::Display getTargetState();
    ConferenceCamCallState::Display getCurrentState();
    // One push cycle at that time (the thread's; tests call it directly).
    void runCycle(int64_t nowMs);
    static int64_t nowMs();

protected:
    ~ConferenceCamManager() override;
    // A new conference camera for the device, or empty when its kind is
    // unknown.
    virtual UniRef<ConferenceCamDevice> makeDevice(UniDevice* device);

private:
    void startThread();
    void run();

    std::recursive_mutex mutex_;
    std::vector<UniRef<ConferenceCamDevice>> devices_;
    // Added since the last cycle: brought to the state first.
    std::vector<UniRef<ConferenceCamDevice>> pending_;
    ConferenceCamCallState callState_;
    // Guards the source and its count of reads in progress; a read runs
    // outside it (and outside mutex_). Setting a source never waits (the core
    // may set it from a call's event, under that call's locks); clearing it
    // waits until no read of the old one runs.
    std::mutex sourceMutex_;
    std::condition_variable sourceIdle_;
    int sourceReads_ = 0;
    ConferenceCamCallState::CallSource source_;
    UniLogger* logger_;
    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
