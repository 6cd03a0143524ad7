#pragma once

// The pan-tilt-zoom keys of the Logitech CC3000e camera, heard on its vendor
// HID interface (vendor 046D, product 0846, usage page FF00; a hidraw node on
// Linux): status reports 0A xx tell local control on/off and the keys
// pressed; feature reports ask for the status and toggle local control.

#include <atomic>
#include <mutex>
#include <string>

#include "devicemodel/CameraControls.h"
#include "devices/hid/USBHIDDevice.h"

class UniLogger;

// Hears a PTZ controller's local-control changes and key commands.
class PTZControllerListener {
public:
    virtual ~PTZControllerListener() = default;
    virtual void onLocalControlChanged(int state) = 0;
    virtual void onCommand(int localControlState, int command, bool active) = 0;
};

// The process-wide switch the configuration key "disable_CC3000e_ptz" sets.
void setCC3000ePtzDisabled(bool disabled);
bool isCC3000ePtzDisabled();

class PTZControllerColossus : public PTZControllerInterface, public USBHIDListener {
public:
    static constexpr int LOCAL_CONTROL_UNKNOWN = -1, LOCAL_CONTROL_OFF = 0, LOCAL_CONTROL_ON = 1;
    static constexpr int COMMAND_NONE = 0, TILT_UP = 1, TILT_DOWN = 2, PAN_RIGHT = 3, PAN_LEFT = 4,
                         ZOOM_IN = 5, ZOOM_OUT = 6, FOCUS_IN = 7, FOCUS_OUT = 8, SWITCH = 9;
    static constexpr uint8_t kStatusReportId = 0x0A;
    static constexpr int kStatusAttempts = 12;
    static constexpr int kStatusWaitMs = 50;

    // location: the camera's USB location id in hexadecimal, possibly empty.
    PTZControllerColossus(const std::string& location, UniLogger* logger);
    ~PTZControllerColossus() override;

    bool isValid() { return input_ != nullptr; }
    bool isConnected() override { return isValid(); }
    void setLocalControl(bool on);
    void setListener(PTZControllerListener* listener);
    int getLocalControl() const { return localControl_.load(); }
    int getActiveMask() const { return activeMask_.load(); }
    std::string getDescription() const;

    static const char* localControlName(int state);
    static const char* commandName(int command);

    void onInputReport(USBHIDDevice* device, int kind, const uint8_t* bytes, int length) override;

private:
    bool sendCommand(const char* name, int command);
    void notifyLocalControl(int state);
    void notifyCommand(int command, bool active);

    UniLogger* logger_;
    std::mutex listenerMutex_;
    PTZControllerListener* listener_ = nullptr;
    std::atomic<int> localControl_{LOCAL_CONTROL_UNKNOWN};
    std::atomic<int> activeMask_{0};
    UniRef<USBHIDDevice> input_;
    UniRef<USBHIDDevice> output_;
};
