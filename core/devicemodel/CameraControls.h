#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// The camera-control objects a camera hands out; the media-device back-ends
// implement them, the device model only creates, caches and releases them.

// Pan, tilt, zoom and focus of a camera, moved at a signed speed (-1, 1; 0
// stops the control).
class PTZInterface : public virtual ReferencedObject {
public:
    ~PTZInterface() override = default;
    virtual UniStr toString() { return UniStr("PTZInterface"); }
    virtual bool isAvailable() { return false; }
    virtual bool movePan(int speed) { return (void)speed, false; }
    virtual bool moveTilt(int speed) { return (void)speed, false; }
    virtual bool moveZoom(int speed) { return (void)speed, false; }
    virtual bool moveFocus(int speed) { return (void)speed, false; }
    // Stops every pan, tilt, zoom and focus movement.
    virtual void stopAll() = 0;
    virtual bool resetPosition() { return false; }
    virtual void logCapabilities() {}
};

// An external pan-tilt-zoom controller.
class PTZControllerInterface : public virtual ReferencedObject {
public:
    ~PTZControllerInterface() override = default;
    // Whether the controller has a device.
    virtual bool isConnected() { return false; }
};

// The UVC camera controls: per control the way the camera moves it, and
// query, set and reset by control type.
class UVCInterface : public virtual ReferencedObject {
public:
    // Control types.
    static constexpr int CONTROL_PAN = 1;
    static constexpr int CONTROL_TILT = 2;
    static constexpr int CONTROL_ZOOM = 3;
    static constexpr int CONTROL_FOCUS = 6;
    // Control modes.
    static constexpr int MODE_UNKNOWN = -1;
    static constexpr int MODE_ABSOLUTE = 0;
    static constexpr int MODE_RELATIVE = 1;
    static constexpr int MODE_RELATIVE_PANTILT = 2;

    // Minimum, maximum, step and default of a control.
    struct Range {
        int64_t minimum = 0;
        int64_t maximum = 0;
        int64_t step = 0;
        int64_t defaultValue = 0;
    };

    ~UVCInterface() override = default;
    virtual UniStr toString() { return UniStr("UVCInterface"); }
    // Settles the control's mode (pan and tilt together); 0.
    virtual int queryControl(int type) { return (void)type, 0; }
    // Moves the control one step at the signed speed; the request's return
    // code, 0 when nothing was sent.
    virtual int setControl(int type, int value) { return (void)type, (void)value, 0; }
    virtual int resetControl(int type) { return (void)type, 0; }
    virtual void logCapabilities() {}

    // The mode of a control type; MODE_UNKNOWN for any other type.
    int getMode(int type) const {
        const int slot = slotOf(type);
        return slot < 0 ? MODE_UNKNOWN : modes_[slot];
    }
    Range getRange(int type) const {
        const int slot = slotOf(type);
        return slot < 0 ? Range() : ranges_[slot];
    }
    // "UNKNOWN", "ABSOLUTE", "RELATIVE", "RELATIVE_PANTILT"; "?" for others.
    static const char* modeName(int mode) {
        static const char* const kNames[] = {"UNKNOWN", "ABSOLUTE", "RELATIVE", "RELATIVE_PANTILT"};
        return mode >= -1 && mode <= 2 ? kNames[mode + 1] : "?";
    }

protected:
    static int slotOf(int type) {
        switch (type) {
            case CONTROL_PAN:
                return 0;
            case CONTROL_TILT:
                return 1;
            case CONTROL_ZOOM:
                return 2;
            case CONTROL_FOCUS:
                return 3;
            default:
                return -1;
        }
    }
    void setMode(int type, int mode) {
        const int slot = slotOf(type);
        if (slot >= 0) modes_[slot] = mode;
    }

private:
    int modes_[4] = {MODE_UNKNOWN, MODE_UNKNOWN, MODE_UNKNOWN, MODE_UNKNOWN};
    Range ranges_[4];
};
