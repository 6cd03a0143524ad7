#include "devices/video/PTZInterfaceUVC.h"

#include <cstdlib>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTimer.h"
#include "devicemodel/CapturerVideo.h"

namespace {

// The default repeat timer: a periodic UniTimer whose firings reach the
// interface as events.
class UniPtzRepeatTimer : public PtzRepeatTimer {
public:
    UniPtzRepeatTimer(EvEventListener* listener)
        : timer_(PTZInterfaceUVC::kTimerName, PTZInterfaceUVC::kTimerPeriodMs, true) {
        timer_.addListener(listener);
    }
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    void setPeriod(int ms) override { timer_.setPeriod(ms); }
    int getPeriod() const override { return timer_.getPeriod(); }
    bool isRunning() const override { return timer_.isRunning(); }
    UniTimer* timer() { return &timer_; }

private:
    UniTimer timer_;
};

}  // namespace

PTZInterfaceUVC::PTZInterfaceUVC(CapturerVideo* capturer, std::unique_ptr<PtzRepeatTimer> timer)
    : capturer_(capturer),
      logger_(UniLogger::getLogger("libquenbitmm.CapturerVideo")),
      timer_(std::move(timer)) {
    if (!timer_) {
        auto own = std::make_unique<UniPtzRepeatTimer>(this);
        uniTimer_ = own->timer();
        timer_ = std::move(own);
    }
    if (capturer_) uvc_ = capturer_->getUVCInterface();
    if (uvc_ == nullptr) logger_->error("%s: Failed to get UVC interface.", toString().c_str());
}

PTZInterfaceUVC::~PTZInterfaceUVC() {
    // The repeat timer stops before the controls it drives go.
    timer_.reset();
    uvc_.reset();
}

UniStr PTZInterfaceUVC::toString() {
    UniStr text("PTZInterface_");
    if (capturer_ != nullptr) {
        text += capturer_->getDeviceName();
        text += "_";
        text += capturer_->toString();
    }
    return text;
}

bool PTZInterfaceUVC::isAvailable() {
    if (uvc_ == nullptr) return false;
    for (int type : {UVCInterface::CONTROL_PAN, UVCInterface::CONTROL_TILT,
                     UVCInterface::CONTROL_ZOOM, UVCInterface::CONTROL_FOCUS}) {
        if (uvc_->getMode(type) != UVCInterface::MODE_UNKNOWN) return true;
    }
    return false;
}

bool PTZInterfaceUVC::move(int control, int speed) {
    if (control_.load() != control) {
        timer_->stop();
        control_ = control;
        if (uvc_ != nullptr && speed != 0 &&
            uvc_->getMode(control) == UVCInterface::MODE_ABSOLUTE) {
            timer_->setPeriod(std::abs(speed) * 10 + kTimerPeriodMs);
            timer_->start();
        }
    }
    speed_ = speed;
    if (uvc_ == nullptr) return false;
    return uvc_->setControl(control, speed) == 0;
}

void PTZInterfaceUVC::onEvent(EvEvent* event) {
    if (event == nullptr || uniTimer_ == nullptr || event->getSource() != uniTimer_) return;
    onTimerTick();
}

void PTZInterfaceUVC::onTimerTick() {
    const int control = control_.load();
    if (control != 0) move(control, speed_.load());
}

void PTZInterfaceUVC::stopAll() {
    if (capturer_ == nullptr || !capturer_->isDisconnected()) {
        movePan(0);
        moveTilt(0);
        moveZoom(0);
        moveFocus(0);
    }
    timer_->stop();
    control_ = 0;
    speed_ = 0;
}

bool PTZInterfaceUVC::resetPosition() {
    stopAll();
    speed_ = 0;
    if (uvc_ != nullptr) {
        for (int type : {UVCInterface::CONTROL_PAN, UVCInterface::CONTROL_TILT,
                         UVCInterface::CONTROL_ZOOM, UVCInterface::CONTROL_FOCUS}) {
            uvc_->resetControl(type);
        }
    }
    return true;
}

void PTZInterfaceUVC::logCapabilities() {
    if (uvc_ != nullptr) uvc_->logCapabilities();
}
