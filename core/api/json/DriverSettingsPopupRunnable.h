#pragma once

#include "base/object/Runnable.h"

class TaveshCore;

// The body of the channel's driver-settings thread: asks the media manager
// to show the current camera capturer's driver settings window (device
// index 0), then returns, which ends the thread. The window is the
// capturer's business; without a media manager or a camera capturer the
// thread ends at once.
//
// Threads: run() on the channel's driver-settings thread only; the core
// outlives the channel's threads (the channel stops this one before the
// facade, and with it the core, goes).
class DriverSettingsPopupRunnable final : public Runnable {
public:
    explicit DriverSettingsPopupRunnable(TaveshCore& core) : core_(core) {}

    void run() override;
    // What the last run's request answered (false: no window was shown).
    bool lastShown() const { return lastShown_; }

private:
    TaveshCore& core_;
    bool lastShown_ = false;
};
