#include "devices/video/UVCInterfaceOSX.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerVideo.h"

namespace {

constexpr int kCtPanTiltRelativeSelector = 14;
constexpr int kCtPanTiltAbsoluteSelector = 13;
constexpr int kCtZoomRelativeSelector = 12;
constexpr int kCtZoomAbsoluteSelector = 11;
constexpr uint8_t kXuResetValue = 3;

int32_t readLe32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

void writeLe32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

}  // namespace

UVCInterfaceOSX::UVCInterfaceOSX(CapturerVideo* capturer, uint64_t locationId)
    : name_(capturer != nullptr ? capturer->getDeviceName() : UniStr()),
      logger_(UniLogger::getLogger(LVUVC::kLoggerName)),
      uvc_(static_cast<uint32_t>(locationId)) {
    logCapabilities();
}

UVCInterfaceOSX::~UVCInterfaceOSX() {
    uvc_.release();
}

UniStr UVCInterfaceOSX::toString() {
    UniStr text("UVCInterface_");
    text += name_;
    return text;
}

bool UVCInterfaceOSX::getMaxSucceeds(uint8_t selector, uint16_t length) {
    uint8_t data[8] = {};
    return uvc_.getCameraTerminal(kGetMax, data, length, selector) == iokit::kIOReturnSuccess;
}

int UVCInterfaceOSX::queryControl(int type) {
    if (type == CONTROL_PAN || type == CONTROL_TILT) {
        int mode = MODE_UNKNOWN;
        if (getMaxSucceeds(kSelectorPanTiltRelative, 4) || uvc_.CCTP(kCtPanTiltRelativeSelector)) {
            mode = MODE_RELATIVE;
        } else if (getMaxSucceeds(kSelectorPanTiltAbsolute, 8) ||
                   uvc_.CCTP(kCtPanTiltAbsoluteSelector)) {
            mode = MODE_ABSOLUTE;
        } else if (getMaxSucceeds(kSelectorScanning, 4) || uvc_.CCTP(kCtPanTiltAbsoluteSelector)) {
            mode = MODE_RELATIVE_PANTILT;
        }
        setMode(CONTROL_PAN, mode);
        setMode(CONTROL_TILT, mode);
    } else if (type == CONTROL_ZOOM) {
        int mode = MODE_UNKNOWN;
        if (getMaxSucceeds(kSelectorZoomRelative, 3) || uvc_.CCTP(kCtZoomRelativeSelector)) {
            mode = MODE_RELATIVE;
        } else if (getMaxSucceeds(kSelectorZoomAbsolute, 2) || uvc_.CCTP(kCtZoomAbsoluteSelector)) {
            mode = MODE_ABSOLUTE;
        }
        setMode(CONTROL_ZOOM, mode);
    } else if (type == CONTROL_FOCUS) {
        setMode(CONTROL_FOCUS, MODE_UNKNOWN);
    }
    return 0;
}

int UVCInterfaceOSX::setControl(int type, int value) {
    uint8_t data[8] = {};
    if (type == CONTROL_PAN || type == CONTROL_TILT) {
        const int pan = getMode(CONTROL_PAN), tilt = getMode(CONTROL_TILT);
        const int offset = type == CONTROL_PAN ? 0 : 2;
        if (pan != MODE_ABSOLUTE && tilt != MODE_ABSOLUTE) {
            if (pan == MODE_RELATIVE || tilt == MODE_RELATIVE) {
                if (value != 0) {
                    data[offset] = static_cast<uint8_t>(value);
                    data[offset + 1] = 1;
                }
                logger_->debug("PGPR::KSPROPERTY_CAMERACONTROL_PAN_RELATIVE new:%d", value);
                return uvc_.setCameraTerminal(kSetCur, data, 4, kSelectorPanTiltRelative);
            }
            if (pan == MODE_RELATIVE_PANTILT || tilt == MODE_RELATIVE_PANTILT) {
                data[offset] = static_cast<uint8_t>(value);
                data[offset + 1] = value > 0 ? 0xFF : 1;
                return uvc_.setExtensionUnit(kSetCur, data, 4, kSelectorXuPanTilt,
                                             LVUVC::kPanTiltGuid);
            }
            return 0;
        }
        if (value == 0) return 0;
        const int32_t status = uvc_.getCameraTerminal(kGetCur, data, 8, kSelectorPanTiltAbsolute);
        if (status != iokit::kIOReturnSuccess) return status;
        const int at = type == CONTROL_PAN ? 0 : 4;
        writeLe32(data + at, static_cast<int32_t>(static_cast<uint32_t>(readLe32(data + at)) +
                                                  static_cast<uint32_t>(value)));
        return uvc_.setCameraTerminal(kSetCur, data, 8, kSelectorPanTiltAbsolute);
    }
    if (type == CONTROL_ZOOM) {
        const int mode = getMode(CONTROL_ZOOM);
        if (mode == MODE_RELATIVE) {
            if (value != 0) {
                data[0] = static_cast<uint8_t>(value);
                data[2] = 1;
            }
            return uvc_.setCameraTerminal(kSetCur, data, 3, kSelectorZoomRelative);
        }
        if (mode == MODE_ABSOLUTE && value != 0) {
            const int32_t status = uvc_.getCameraTerminal(kGetCur, data, 2, kSelectorZoomAbsolute);
            if (status != iokit::kIOReturnSuccess) return status;
            const auto focal = static_cast<uint16_t>((data[0] | (data[1] << 8)) + value);
            data[0] = static_cast<uint8_t>(focal);
            data[1] = static_cast<uint8_t>(focal >> 8);
            return uvc_.setCameraTerminal(kSetCur, data, 2, kSelectorZoomAbsolute);
        }
    }
    return 0;
}

int UVCInterfaceOSX::resetControl(int type) {
    const int mode = getMode(type);
    if ((type == CONTROL_PAN || type == CONTROL_TILT) &&
        (mode == MODE_RELATIVE || mode == MODE_RELATIVE_PANTILT)) {
        uint8_t value = kXuResetValue;
        return uvc_.setExtensionUnit(kSetCur, &value, 1, kSelectorXuReset, LVUVC::kPanTiltGuid);
    }
    if (mode == MODE_ABSOLUTE && (type == CONTROL_PAN || type == CONTROL_TILT ||
                                  type == CONTROL_ZOOM || type == CONTROL_FOCUS)) {
        return setControl(type, static_cast<int>(getRange(type).defaultValue));
    }
    return 0;
}

void UVCInterfaceOSX::logCapabilities() {
    static const struct {
        int type;
        const char* format;
    } kLines[] = {
        {CONTROL_PAN, "%s: PAN   [%d..%d] step=%d def=%d %s"},
        {CONTROL_TILT, "%s: TILT  [%d..%d] step=%d def=%d %s"},
        {CONTROL_ZOOM, "%s: ZOOM  [%d..%d] step=%d def=%d %s"},
        {CONTROL_FOCUS, "%s: FOCUS [%d..%d] step=%d def=%d %s"},
    };
    for (const auto& line : kLines) queryControl(line.type);
    const UniStr prefix = toString();
    for (const auto& line : kLines) {
        const Range r = getRange(line.type);
        logger_->info(line.format, prefix.c_str(), static_cast<int>(r.minimum),
                      static_cast<int>(r.maximum), static_cast<int>(r.step),
                      static_cast<int>(r.defaultValue), modeName(getMode(line.type)));
    }
}
