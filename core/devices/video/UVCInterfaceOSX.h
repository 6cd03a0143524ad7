#pragma once

// A USB camera's pan, tilt and zoom through UVC control requests (LVUVC over
// platform/iokit: sysfs descriptors, V4L2 camera controls and uvcvideo's
// extension-unit queries on Linux). Modes are settled once, at construction.

#include <cstdint>

#include "devicemodel/CameraControls.h"
#include "devices/video/LVUVC.h"

class CapturerVideo;
class UniLogger;

class UVCInterfaceOSX : public UVCInterface {
public:
    // UVC camera-terminal selectors and requests used.
    static constexpr uint8_t kSelectorScanning = 0x01;
    static constexpr uint8_t kSelectorZoomAbsolute = 0x0B;
    static constexpr uint8_t kSelectorZoomRelative = 0x0C;
    static constexpr uint8_t kSelectorPanTiltAbsolute = 0x0D;
    static constexpr uint8_t kSelectorPanTiltRelative = 0x0E;
    static constexpr uint8_t kSelectorXuPanTilt = 1;
    static constexpr uint8_t kSelectorXuReset = 2;
    static constexpr uint8_t kSetCur = 0x01;
    static constexpr uint8_t kGetCur = 0x81;
    static constexpr uint8_t kGetMax = 0x83;

    UVCInterfaceOSX(CapturerVideo* capturer, uint64_t locationId);
    ~UVCInterfaceOSX() override;

    UniStr toString() override;
    int queryControl(int type) override;
    int setControl(int type, int value) override;
    int resetControl(int type) override;
    void logCapabilities() override;

    LVUVC& device() { return uvc_; }

private:
    bool getMaxSucceeds(uint8_t selector, uint16_t length);

    UniStr name_;
    UniLogger* logger_;
    LVUVC uvc_;
};
