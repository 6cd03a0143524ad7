#pragma once

#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "ui/shell/windows/IdleWindowView.h"

namespace fnd {
class UserDefaults;
}

namespace shell {

// The main window's size states. The state follows the sign-in, the camera,
// the chat panel and the call; the window's limits and target size follow
// the state, and the sizes the user gave the window in each state are
// remembered in the user defaults. While the facade does not support
// contextual resizing (it never does today) the window stays in
// DynSizeInitial: freely resizable above the sign-out size.
//
//   state            limits (min / max)                    target            full screen
//   0 Initial        sign-out w x (h + 40) / unlimited     active w x h      allowed
//   1 LoggedOut      sign-out size / sign-out size         sign-out size     no
//   2 IdleSingle     1-col w x sign-out h / 1-col w x inf  1-col w, idle h   no
//   3 IdleChats      sign-out size / unlimited             chats w, idle h   no
//   4 ActiveUser     sign-out size / unlimited             active w x h      allowed
//   5 Quitting       unchanged                             unchanged         no
//
// A change of state is applied 0.1 s later (RESIZE_SECONDS), so a burst of
// changes ends in one animated resize that keeps the window's top edge.
//
// Main thread only.
class MainWindowView : public IdleWindowView {
public:
    enum DynSizeState {
        DynSizeInitial = 0,
        DynSizeLoggedOut = 1,
        DynSizeIdleSingle = 2,
        DynSizeIdleChats = 3,
        DynSizeActiveUser = 4,
        DynSizeQuitting = 5,
    };
    static constexpr const char* REQUEST_RESIZE_NOTIFICATION =
        "MainWindowViewRequestContextualWindowResize";
    static constexpr double RESIZE_SECONDS = 0.1;
    static constexpr double FULL_SCREEN_RETRY_SECONDS = 2.0;
    static constexpr double INITIAL_EXTRA_HEIGHT = 40;

    MainWindowView(ak::Window* window, state::DataManager& data, fnd::UserDefaults& defaults,
                   fnd::RunLoopClock* clock = nullptr,
                   fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter());
    ~MainWindowView() override;

    void setApplicationRole(ShellApplicationRole* role) {
        application_ = role != nullptr ? role : &noApplication_;
    }
    void setFacadeRole(ShellFacadeRole* role) { facade_ = role != nullptr ? role : &noFacade_; }
    void setContactsRole(ShellContactsRole* role) {
        contacts_ = role != nullptr ? role : &noContacts_;
    }

    void awakeFromNib() override;
    void initialize() override;
    void handleLineConnectedChanged() override;
    void updateTracking();
    void updateWindowSizeBasedOnContext();
    bool transitionToNewState(int state);
    void handleResizeTimer();

    bool isStateInitial() const { return dynSizeState_ == DynSizeInitial; }
    bool isStateIdle() const {
        return dynSizeState_ == DynSizeIdleSingle || dynSizeState_ == DynSizeIdleChats;
    }
    bool isStateActive() const { return dynSizeState_ == DynSizeActiveUser; }

    int dynSizeState() const { return dynSizeState_; }
    QSizeF dynSizeLogoutSize() const { return logoutSize_; }
    long dynSizeIdleHeight() const { return idleHeight_; }
    long dynSizeIdleSingleWidth() const { return idleSingleWidth_; }
    long dynSizeIdleChatsWidth() const { return idleChatsWidth_; }
    long dynSizeIdleChatsMinWidth() const { return idleChatsMinWidth_; }
    long dynSizeActiveUserWidth() const { return activeUserWidth_; }
    long dynSizeActiveUserHeight() const { return activeUserHeight_; }
    QRectF dynSizeResizeRect() const { return resizeRect_; }
    bool resizePending() const { return resizeTimer_ && resizeTimer_->isValid(); }
    bool fullScreenRetryPending() const { return fullScreenTimer_ && fullScreenTimer_->isValid(); }

private:
    void setLimits(const QSizeF& minimum, const QSizeF& maximum);

    fnd::UserDefaults& defaults_;
    fnd::NotificationObservations notifications_;
    ShellApplicationRole noApplication_;
    ShellApplicationRole* application_ = &noApplication_;
    ShellFacadeRole noFacade_;
    ShellFacadeRole* facade_ = &noFacade_;
    ShellContactsRole noContacts_;
    ShellContactsRole* contacts_ = &noContacts_;

    int dynSizeState_ = DynSizeInitial;
    QSizeF logoutSize_;
    long idleHeight_ = 0;
    long idleSingleWidth_ = 0;
    long idleChatsWidth_ = 0;
    long idleChatsMinWidth_ = 0;
    long activeUserWidth_ = 0;
    long activeUserHeight_ = 0;
    QRectF resizeRect_;
    std::unique_ptr<fnd::RunLoopTimer> resizeTimer_;
    std::unique_ptr<fnd::RunLoopTimer> fullScreenTimer_;
};

}  // namespace shell
