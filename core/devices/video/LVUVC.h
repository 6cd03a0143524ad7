#pragma once

// One USB camera's UVC control requests: finds the device by its location id
// (platform/iokit: sysfs on Linux), walks its configuration descriptors for
// the extension units, the camera terminal and the processing unit, and sends
// GET and SET requests to the VideoControl interface.
//
// The descriptor walk takes the device's bytes as untrusted: every length and
// offset is checked against the bytes left, and a bad one ends the walk with
// an error line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/iokit/UsbControl.h"

class UniLogger;

class LVUVC {
public:
    static constexpr int kMaxExtensionUnits = 30;
    static constexpr int kGuidTextLength = 39;
    static constexpr const char* kLoggerName = "libquenbitmm.UVC";
    // The vendor extension unit that moves pan and tilt and resets them.
    static constexpr const char* kPanTiltGuid = "FFE52D21-8030-4e2c-82D9-F587D00540BD";

    explicit LVUVC(uint32_t locationId);
    ~LVUVC();
    LVUVC(const LVUVC&) = delete;
    LVUVC& operator=(const LVUVC&) = delete;

    // Whether the camera terminal declares the camera-terminal control.
    bool CCTP(int selector);
    int32_t getCameraTerminal(uint8_t request, uint8_t* data, uint16_t length, uint8_t selector);
    int32_t setUnit(uint8_t request, uint8_t* data, uint16_t length, uint8_t selector, int unitId);
    int32_t setCameraTerminal(uint8_t request, uint8_t* data, uint16_t length, uint8_t selector);
    int32_t setExtensionUnit(uint8_t request, uint8_t* data, uint16_t length, uint8_t selector,
                             const char* guid);
    void release();

    // The walk over one configuration descriptor's bytes (also the fuzz
    // target's entry).
    void parseConfiguration(const uint8_t* data, size_t length);

    bool isValid() const { return !invalid_; }
    int extensionUnitCount() const { return extensionUnitCount_; }
    const char* extensionUnitGuid(int i) const { return extensionUnits_[i].guid; }
    int extensionUnitId(int i) const { return extensionUnits_[i].unitId; }
    int cameraTerminalId() const { return cameraTerminal_.unitId; }
    uint32_t cameraTerminalControls() const { return cameraTerminal_.controls; }
    int processingUnitId() const { return processingUnit_.unitId; }
    uint32_t processingUnitControls() const { return processingUnit_.controls; }
    bool hasVideoControlInterface() const { return videoControlKnown_; }
    int videoControlInterface() const { return videoControlInterface_; }

private:
    struct ExtensionUnit {
        char guid[kGuidTextLength + 1] = {};
        int unitId = 0;
    };
    struct Unit {
        int unitId = 255;
        int controlSize = 0;
        uint32_t controls = 0;
    };

    void attach(std::shared_ptr<iokit::UsbDevice> device);
    void readConfiguration(int index);
    void parseDescriptor(const uint8_t* d, size_t length, int subclass);
    int32_t sendRequest(iokit::UsbSetup setup, uint8_t* data);

    UniLogger* logger_;
    bool invalid_ = true;
    ExtensionUnit extensionUnits_[kMaxExtensionUnits];
    int extensionUnitCount_ = 0;
    Unit cameraTerminal_;
    Unit processingUnit_;
    // One request at a time: the timer thread's repeats and the callers'
    // moves share the control interface.
    std::mutex requestMutex_;
    std::shared_ptr<iokit::UsbDevice> device_;
    bool controlInterface_ = false;
    bool videoControlKnown_ = false;
    uint8_t videoControlInterface_ = 0;
    uint16_t productId_ = 0, vendorId_ = 0, releaseNumber_ = 0;
};
