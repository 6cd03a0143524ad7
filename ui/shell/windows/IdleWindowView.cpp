/*
 * Turns pointer activity over the main window's content into the goneIdle and anyShown flags of
 * the shared DataManager. Movement and a newly connected line both restart one idle timer, and its
 * expiry sets goneIdle. The trackingArea_ flag, kept in step by updateTrackingAreas(), decides
 * whether the mouse handlers act on what Qt sends them.
 */
#include "ui/shell/windows/IdleWindowView.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPalette>

#include "platform/appkitqt/Window.h"
#include "ui/shell/kit/KvViewExtras.h"
#include "ui/state/DataManager.h"

namespace shell {

using state::DataManager;

IdleWindowView::IdleWindowView(ak::Window* window, DataManager& data, fnd::RunLoopClock* clock)
    : QWidget(window), data_(data), window_(window), clock_(clock) {
    // trackingEnabled_ starts out true, so this first pass brings Qt's mouse tracking in line with
    // it; setTrackingEnabled(true) would return early.
    updateTrackingAreas();
}

IdleWindowView::~IdleWindowView() = default;

void IdleWindowView::awakeFromNib() {
    // The system's grey (white 0.5) behind every view of the main window.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.5, 0.5, 0.5));
    setPalette(palette);
    setAutoFillBackground(true);
    if (window_ != nullptr) {
        window_->setPalette(palette);
        window_->setAutoFillBackground(true);
    }
}

void IdleWindowView::initialize() {
    // The role in place now is the one observed, so setCallsRole() has to come before this call.
    if (fnd::ObservableObject* calls = calls_->observable())
        observer_.observe(calls, "lineConnected",
                          [this](const QVariant&) { handleLineConnectedChanged(); });
}

void IdleWindowView::handleLineConnectedChanged() {
    if (calls_->lineConnected()) startIdleTimer();
}

void IdleWindowView::setTrackingEnabled(bool enabled) {
    if (enabled == trackingEnabled_) return;
    trackingEnabled_ = enabled;
    DataManager::log("-[IdleWindowView setTrackingEnabled:]", "trackingEnabled=%d",
                     enabled ? 1 : 0);
    updateTrackingAreas();
}

void IdleWindowView::updateTrackingAreas() {
    trackingArea_ = false;
    if (!trackingEnabled_) {
        // With the timer dropped, this view leaves goneIdle at its last value until
        // startIdleTimer() runs again.
        fnd::invalidateTimer(idleTimer_);
        setMouseTracking(false);
        return;
    }
    // Entries, exits and movements over the whole view.
    trackingArea_ = true;
    setMouseTracking(true);
}

void IdleWindowView::startIdleTimer() {
    fnd::invalidateTimer(idleTimer_);
    idleTimer_ = fnd::RunLoopTimer::scheduled(
        IDLE_SECONDS, [this] { idleTimerPopped(); }, clock_);
    // Movement calls this constantly, so the flag is written only when it really flips back.
    if (data_.goneIdle.get()) data_.goneIdle = false;
}

void IdleWindowView::idleTimerPopped() {
    if (!data_.goneIdle.get()) data_.goneIdle = true;
}

void IdleWindowView::cancelOperation() {
    if (!kit::KvViewExtras::isFullScreen(window_)) return;
    DataManager::log("-[IdleWindowView cancelOperation:]", "canceling full sceen");
    window_->toggleFullScreen();
}

unsigned IdleWindowView::willUseFullScreenPresentationOptions(unsigned) const {
    return FULL_SCREEN_PRESENTATION_OPTIONS;
}

void IdleWindowView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    // A drag is reported whether tracking is on or not; a plain movement
    // only through the tracking area.
    if (trackingArea_ || event->buttons() != Qt::NoButton) startIdleTimer();
}

void IdleWindowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (trackingArea_) data_.anyShown = true;
}

void IdleWindowView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (trackingArea_) data_.anyShown = false;
}

void IdleWindowView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancelOperation();
        // Returning here leaves the event accepted, so Escape goes no further even outside full
        // screen. Other keys go to QWidget, which passes them on to the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace shell
