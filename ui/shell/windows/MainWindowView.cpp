/*
 * Chooses the main window's size, limits and full-screen permission from the sign-in, camera,
 * guest and panel state, and remembers the user's sizes in the defaults. The observed changes and
 * the resize notification lead to one method that picks a state and a target frame. On a change of
 * state, the size of the state being left is stored first. The frame is not set at once but by a
 * one-shot timer, which reads the window's position again. awakeFromNib must run before
 * initialize, which builds on the size taken there.
 */
#include "ui/shell/windows/MainWindowView.h"

#include <cmath>

#include "platform/appkitqt/Window.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/shell/kit/KvViewExtras.h"
#include "ui/state/DataManager.h"

namespace shell {

using state::DataManager;

namespace {

// Keys in the user's defaults: renaming one loses the size stored under it. The idle height is
// shared by the single-column and the chats state.
constexpr const char* kIdleChatsWidthKey = "zunLastIdleChatsWidth";
constexpr const char* kIdleHeightKey = "zunLastIdleHeight";
constexpr const char* kActiveUserWidthKey = "zunLastActiveUserWidth";
constexpr const char* kActiveUserHeightKey = "zunLastActiveUserHeight";

QString rectText(const QRectF& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// The bytes live in the returned array, so constData() may be used only within the same full
// expression, as the log calls do.
QByteArray mainWindowUtf8(const QString& text) {
    return text.toUtf8();
}

}  // namespace

MainWindowView::MainWindowView(ak::Window* window, DataManager& data, fnd::UserDefaults& defaults,
                               fnd::RunLoopClock* clock, fnd::NotificationCenter& center)
    : IdleWindowView(window, data, clock), defaults_(defaults), notifications_(center) {}

MainWindowView::~MainWindowView() = default;

void MainWindowView::awakeFromNib() {
    IdleWindowView::awakeFromNib();
    // The minimum size from the layout serves as the signed-out size. It must be read before
    // initialize raises that minimum, or the extra height would be counted twice.
    if (window_ != nullptr) logoutSize_ = window_->minSize();
    notifications_.observe(QString::fromLatin1(REQUEST_RESIZE_NOTIFICATION), nullptr,
                           [this](const fnd::Notification&) { updateWindowSizeBasedOnContext(); });
}

// Starts the observations, then loads the remembered sizes. A role whose observable() is null is
// skipped, and its changes then trigger no update.
void MainWindowView::initialize() {
    IdleWindowView::initialize();
    const auto update = [this](const QVariant&) { updateWindowSizeBasedOnContext(); };
    if (fnd::ObservableObject* calls = calls_->observable())
        observer_.observe(calls, "hasVideo", update);
    observer_.observe(&data_, "zunAuthenticated", update);
    observer_.observe(&data_, "presentationState", update);
    if (fnd::ObservableObject* facade = facade_->observable())
        observer_.observe(facade, "supportsContextualAutoResize", update);
    if (fnd::ObservableObject* contacts = contacts_->observable())
        observer_.observe(contacts, "currentButton", update);
    if (fnd::ObservableObject* application = application_->observable()) {
        observer_.observe(application, "appQuitting", update);
        observer_.observe(application, "callInWindowOn",
                          [this](const QVariant&) { updateTracking(); });
    }
    if (window_ != nullptr)
        window_->setMinSize(
            QSizeF(logoutSize_.width(), logoutSize_.height() + INITIAL_EXTRA_HEIGHT));
    // Read after the new minimum is set, since that can enlarge the window at once; the fallbacks
    // below then start from the enlarged frame.
    const QRectF frame = window_ != nullptr ? window_->frame() : QRectF();
    // Without a stored value the current frame is used, cut to a whole number: a first run in a
    // 900 by 600 window remembers 900 and 600 for both modes.
    const auto remembered = [this](const char* key, double fallback) {
        const QVariant value = defaults_.objectForKey(QString::fromLatin1(key));
        return value.isValid() && !value.isNull() ? long(value.toLongLong()) : long(fallback);
    };
    idleChatsWidth_ = remembered(kIdleChatsWidthKey, frame.width());
    idleHeight_ = remembered(kIdleHeightKey, frame.height());
    activeUserWidth_ = remembered(kActiveUserWidthKey, frame.width());
    activeUserHeight_ = remembered(kActiveUserHeightKey, frame.height());
    DataManager::log(
        "-[MainWindowView initialize]",
        "logoutSize=%s activeUser=%ldx%ld idleHeight=%ld chatsWidth=%ld",
        mainWindowUtf8(
            QStringLiteral("{%1, %2}").arg(logoutSize_.width()).arg(logoutSize_.height()))
            .constData(),
        activeUserWidth_, activeUserHeight_, idleHeight_, idleChatsWidth_);
}

void MainWindowView::handleLineConnectedChanged() {
    IdleWindowView::handleLineConnectedChanged();
    updateWindowSizeBasedOnContext();
}

// Tracking is the inverse of the flag: on while callInWindowOn is false.
void MainWindowView::updateTracking() {
    setTrackingEnabled(!application_->callInWindowOn());
}

// The maximum goes first. Leaving the fixed-width single column, say 320 wide, for a larger
// minimum would otherwise leave the minimum above the maximum for a moment.
void MainWindowView::setLimits(const QSizeF& minimum, const QSizeF& maximum) {
    if (window_ == nullptr) return;
    window_->setMaxSize(maximum);
    window_->setMinSize(minimum);
}

// Picks the state, applies its limits and schedules the move to its frame. The first matching
// branch wins, so quitting comes before any sign-in state. In each branch transitionToNewState
// runs before setLimits, because new limits can resize the window at once and the wrong size would
// be remembered. Without a window the state still advances, but no frame is set.
void MainWindowView::updateWindowSizeBasedOnContext() {
    constexpr double unlimited = ak::Window::UNLIMITED;
    if (idleSingleWidth_ == 0) {
        // Zero while the panel is not laid out yet: computed again next time.
        idleSingleWidth_ = long(std::trunc(contacts_->singleColumnWidth()));
        DataManager::log("-[MainWindowView updateWindowSizeBasedOnContext]", "singleWidth=%ld",
                         idleSingleWidth_);
        // Chats need room for two columns: a single width of 320 gives a minimum of 640, and a
        // remembered 500 is raised to 640.
        idleChatsMinWidth_ = 2 * idleSingleWidth_;
        if (idleChatsWidth_ < idleChatsMinWidth_) idleChatsWidth_ = idleChatsMinWidth_;
    }
    const QRectF current = window_ != nullptr ? window_->frame() : QRectF();
    QRectF target = current;
    bool fullScreenAllowed = false;
    const bool fullScreen = kit::KvViewExtras::isFullScreen(window_);
    const QSizeF logout = logoutSize_;

    if (!facade_->supportsContextualAutoResize()) {
        fullScreenAllowed = true;
        // Compared before transitionToNewState overwrites dynSizeState_. As size and limits are
        // set on entry only, later calls in this state leave a user's resize alone.
        if (dynSizeState_ != DynSizeInitial) target.setHeight(double(activeUserHeight_));
        if (transitionToNewState(DynSizeInitial)) {
            setLimits(QSizeF(logout.width(), logout.height() + INITIAL_EXTRA_HEIGHT),
                      QSizeF(unlimited, unlimited));
            target.setWidth(double(activeUserWidth_));
        }
    } else if (application_->appQuitting()) {
        // Entered for its side effect: it stores the size of the state being left before the
        // application ends. The target stays the current frame.
        transitionToNewState(DynSizeQuitting);
    } else if (data_.zunAuthenticated.get() && (data_.cameraOn.get() || data_.zunGuest.get())) {
        fullScreenAllowed = true;
        // In full screen the state is not entered at all, so a later call outside full screen
        // still counts as the entry and applies the size.
        if (!fullScreen) {
            if (dynSizeState_ != DynSizeActiveUser) target.setHeight(double(activeUserHeight_));
            if (transitionToNewState(DynSizeActiveUser)) {
                setLimits(logout, QSizeF(unlimited, unlimited));
                target.setWidth(double(activeUserWidth_));
            }
        }
    } else if (data_.zunAuthenticated.get()) {
        // Applied on every call while idle: a user's resize lasts until the next.
        if (contacts_->showingChats()) {
            transitionToNewState(DynSizeIdleChats);
            setLimits(logout, QSizeF(unlimited, unlimited));
            target.setWidth(double(idleChatsWidth_));
        } else {
            transitionToNewState(DynSizeIdleSingle);
            // Equal minimum and maximum widths fix the column's width; the height stays free above
            // the signed-out height.
            setLimits(QSizeF(double(idleSingleWidth_), logout.height()),
                      QSizeF(double(idleSingleWidth_), unlimited));
            target.setWidth(double(idleSingleWidth_));
        }
        // Read after the transition, which may just have stored it: going from chats at 900 by 700
        // to the single column keeps the height of 700.
        target.setHeight(double(idleHeight_));
    } else if (transitionToNewState(DynSizeLoggedOut)) {
        // Equal limits make the signed-out window a fixed size.
        setLimits(logout, logout);
        target.setSize(logout);
    }

    if (fullScreen && !fullScreenAllowed) {
        // The window leaves full screen meanwhile; the frame is applied then.
        fnd::invalidateTimer(fullScreenTimer_);
        fullScreenTimer_ = fnd::RunLoopTimer::scheduled(
            FULL_SCREEN_RETRY_SECONDS, [this] { updateWindowSizeBasedOnContext(); }, clock_);
    }
    kit::KvViewExtras::setFullScreenPrimarySupported(window_, fullScreenAllowed);
    if (window_ == nullptr || target == current) return;
    // A newer target replaces a pending one, so a burst of changes ends in a single move to the
    // last target.
    fnd::invalidateTimer(resizeTimer_);
    resizeRect_ = target;
    DataManager::log("-[MainWindowView updateWindowSizeBasedOnContext]", "frame=%s",
                     mainWindowUtf8(rectText(target)).constData());
    resizeTimer_ = fnd::RunLoopTimer::scheduled(
        RESIZE_SECONDS, [this] { handleResizeTimer(); }, clock_);
}

// Returns true when the state changes, which callers take as the moment to apply entry sizes.
// Before that it stores the window's size under the state being left; the initial, signed-out and
// quitting states store nothing. Values go to the defaults only when they differ.
bool MainWindowView::transitionToNewState(int state) {
    if (state == dynSizeState_) return false;
    DataManager::log("-[MainWindowView transitionToNewState:]", "from=%ld to=%ld",
                     long(dynSizeState_), long(state));
    // A full-screen frame is the screen's size, not one the user chose, so it must not replace the
    // remembered size.
    if (window_ != nullptr && !kit::KvViewExtras::isFullScreen(window_)) {
        const QRectF frame = window_->frame();
        const long width = long(std::trunc(frame.width()));
        const long height = long(std::trunc(frame.height()));
        if (dynSizeState_ == DynSizeIdleChats) {
            // Never stores less than two columns: a frame 600 wide with a minimum of 640 is
            // remembered as 640.
            const long chatsWidth = std::max(width, idleChatsMinWidth_);
            if (chatsWidth != idleChatsWidth_) {
                idleChatsWidth_ = chatsWidth;
                defaults_.setValue(kIdleChatsWidthKey, qlonglong(chatsWidth));
                DataManager::log("-[MainWindowView transitionToNewState:]", "saved chat width %ld",
                                 chatsWidth);
            }
        }
        if (dynSizeState_ == DynSizeIdleSingle || dynSizeState_ == DynSizeIdleChats) {
            if (height != idleHeight_) {
                idleHeight_ = height;
                defaults_.setValue(kIdleHeightKey, qlonglong(height));
                DataManager::log("-[MainWindowView transitionToNewState:]", "saved idle height %ld",
                                 height);
            }
        }
        if (dynSizeState_ == DynSizeActiveUser) {
            if (width != activeUserWidth_) {
                activeUserWidth_ = width;
                defaults_.setValue(kActiveUserWidthKey, qlonglong(width));
                DataManager::log("-[MainWindowView transitionToNewState:]",
                                 "saved active width %ld", width);
            }
            if (height != activeUserHeight_) {
                activeUserHeight_ = height;
                defaults_.setValue(kActiveUserHeightKey, qlonglong(height));
                DataManager::log("-[MainWindowView transitionToNewState:]",
                                 "saved active height %ld", height);
            }
        }
    }
    dynSizeState_ = state;
    return true;
}

// Moves the window to the stored target, using the frame of this moment because the user or new
// limits may have changed it since. y is the bottom edge and grows upwards: at y 100 and height
// 700 the top is 800, so a target height of 500 gives y = 100 + 200 = 300 and the top stays at
// 800.
void MainWindowView::handleResizeTimer() {
    if (window_ == nullptr) return;
    const QRectF current = window_->frame();
    QRectF target = resizeRect_;
    if (target == current) return;
    DataManager::log("-[MainWindowView handleResizeTimer]", "frame=%s",
                     mainWindowUtf8(rectText(target)).constData());
    // The top edge stays; the left edge stays where it was when the target was
    // taken. Qt applies new limits at once (keeping the top edge), so the
    // top is the current frame's, which without limits applied is the
    // target's own.
    target.moveTop(current.y() + std::trunc(current.height() - target.height()));
    window_->setFrame(target, true);
}

}  // namespace shell
