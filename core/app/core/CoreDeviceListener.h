#pragma once

#include "app/core/CoreContext.h"
#include "audio/registry/DeviceHandler.h"

// The core as the device handler's listener: a change of the device lists
// reaches the media manager, which refreshes its enumerators (the core's
// choice of fall-back devices and the application's device events come with
// the core's device-change handling).
//
// Called on the device handler's thread.
class CoreDeviceListener : public DeviceChangeListener {
public:
    explicit CoreDeviceListener(CoreContext& context) : context_(context) {}
    void onDeviceChange(int mask) override;

private:
    CoreContext& context_;
};
