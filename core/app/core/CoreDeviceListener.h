#pragma once

#include "app/core/CoreContext.h"
#include "audio/registry/DeviceHandler.h"

// The core as the device handler's listener: every change report goes to
// the core object's device-change handling (TaveshCoreDevices.cpp): the
// media manager's refreshed lists, the fallback devices, the network
// reaction and the application's device events.
//
// Called on the device handler's thread.
class CoreDeviceListener : public DeviceChangeListener {
public:
    explicit CoreDeviceListener(CoreContext& context) : context_(context) {}
    void onDeviceChange(int mask) override;

private:
    CoreContext& context_;
};
