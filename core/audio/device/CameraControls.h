#pragma once

#include "base/object/ReferencedObject.h"

// The camera-control objects a camera hands out; the media-device back-ends
// implement them, the device model only creates, caches and releases them.

// Pan, tilt, zoom and focus of a camera.
class PTZInterface : public virtual ReferencedObject {
public:
    ~PTZInterface() override = default;
    // Stops every pan, tilt, zoom and focus movement.
    virtual void stopAll() = 0;
};

// An external pan-tilt-zoom controller.
class PTZControllerInterface : public virtual ReferencedObject {
public:
    ~PTZControllerInterface() override = default;
    // Whether the controller has a device.
    virtual bool isConnected() { return false; }
};

// The UVC camera controls.
class UVCInterface : public virtual ReferencedObject {
public:
    ~UVCInterface() override = default;
};
