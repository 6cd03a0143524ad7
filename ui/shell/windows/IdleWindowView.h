#pragma once

#include <QtWidgets/QWidget>
#include <memory>

#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/shell/windows/ShellRoles.h"

namespace ak {
class Window;
}
namespace state {
class DataManager;
}

namespace shell {

// The main window's content view that follows the pointer: it tells the
// state singleton when the user has gone idle (no movement over the window
// for IDLE_SECONDS) and whether the pointer is inside the window, and leaves
// full screen on Escape. The mouse tracking stands for the tracking area:
// on while tracking is enabled, off (with the idle timer dropped) otherwise.
//
// Main thread only; the timer runs on the given clock (the main one unless
// given).
class IdleWindowView : public QWidget {
public:
    static constexpr double IDLE_SECONDS = 5.0;
    // Full screen with the Dock and the menu bar hidden until needed.
    static constexpr unsigned FULL_SCREEN_PRESENTATION_OPTIONS = 1030;

    IdleWindowView(ak::Window* window, state::DataManager& data,
                   fnd::RunLoopClock* clock = nullptr);
    ~IdleWindowView() override;

    void setCallsRole(ShellCallsRole* role) { calls_ = role != nullptr ? role : &noCalls_; }

    // The window's content and its grey background.
    virtual void awakeFromNib();
    // Observes the call manager's "lineConnected".
    virtual void initialize();
    virtual void handleLineConnectedChanged();

    bool trackingEnabled() const { return trackingEnabled_; }
    void setTrackingEnabled(bool enabled);
    void updateTrackingAreas();
    bool hasTrackingArea() const { return trackingArea_; }

    void startIdleTimer();
    void idleTimerPopped();
    bool idleTimerPending() const { return idleTimer_ && idleTimer_->isValid(); }

    // Escape: out of full screen; nothing otherwise.
    void cancelOperation();
    unsigned willUseFullScreenPresentationOptions(unsigned proposed) const;

    ak::Window* window() const { return window_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    state::DataManager& data_;
    ak::Window* window_;
    fnd::RunLoopClock* clock_;
    ShellCallsRole noCalls_;
    ShellCallsRole* calls_ = &noCalls_;
    fnd::KeyPathObserver observer_;

private:
    bool trackingEnabled_ = true;
    bool trackingArea_ = false;
    std::unique_ptr<fnd::RunLoopTimer> idleTimer_;
};

}  // namespace shell
