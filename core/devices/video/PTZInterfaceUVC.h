#pragma once

// Pan, tilt, zoom and focus of a USB camera over its UVC controls. A control
// the camera moves only by absolute position is stepped again on a timer
// ("Timer PTZ Abs", |speed| x 10 + 100 ms) so that it moves continuously.
//
// Threads: moves and stops come from call-control and application threads,
// the repeats from the timer's thread; the current control and speed are
// atomics, and each UVC request stands alone.

#include <atomic>
#include <memory>

#include "base/event/EvEventListener.h"
#include "base/object/UniRef.h"
#include "devicemodel/CameraControls.h"

class CapturerVideo;
class UniLogger;
class UniTimer;

// The repeat timer the interface steps absolute controls with; tests drive a
// scripted one.
class PtzRepeatTimer {
public:
    virtual ~PtzRepeatTimer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setPeriod(int ms) = 0;
    virtual int getPeriod() const = 0;
    virtual bool isRunning() const = 0;
};

class PTZInterfaceUVC : public PTZInterface, public EvEventListener {
public:
    static constexpr int kTimerPeriodMs = 100;
    static constexpr const char* kTimerName = "Timer PTZ Abs";

    // With a null timer the interface makes its own UniTimer; a given one is
    // owned and must call onTimerTick() when it fires.
    explicit PTZInterfaceUVC(CapturerVideo* capturer,
                             std::unique_ptr<PtzRepeatTimer> timer = nullptr);
    ~PTZInterfaceUVC() override;

    UniStr toString() override;
    bool isAvailable() override;
    bool movePan(int speed) override { return move(UVCInterface::CONTROL_PAN, speed); }
    bool moveTilt(int speed) override { return move(UVCInterface::CONTROL_TILT, speed); }
    bool moveZoom(int speed) override { return move(UVCInterface::CONTROL_ZOOM, speed); }
    bool moveFocus(int speed) override { return move(UVCInterface::CONTROL_FOCUS, speed); }
    void stopAll() override;
    bool resetPosition() override;
    void logCapabilities() override;
    void onEvent(EvEvent* event) override;

    // One repeat of the current control at the current speed.
    void onTimerTick();
    int getCurrentControl() const { return control_.load(); }
    int getCurrentSpeed() const { return speed_.load(); }

private:
    bool move(int control, int speed);

    UniRef<CapturerVideo> capturer_;
    UniLogger* logger_;
    std::unique_ptr<PtzRepeatTimer> timer_;
    UniTimer* uniTimer_ = nullptr;  // the default timer's, for the event check
    std::atomic<int> control_{0};
    std::atomic<int> speed_{0};
    UniRef<UVCInterface> uvc_;
};
