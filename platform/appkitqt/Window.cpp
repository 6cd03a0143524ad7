#include "Window.h"

#include <QtGui/QMoveEvent>
#include <QtGui/QWindow>

#include "platform/appkitqt/Animator.h"
#include "platform/appkitqt/Geometry.h"

namespace ak {

namespace {

int limitFor(double length, int unlimited) {
    if (length >= Window::UNLIMITED || length > QWIDGETSIZE_MAX || length < 0) return unlimited;
    return static_cast<int>(length + 0.5);
}

QSizeF sizeFrom(const QSize& size, int unlimited) {
    return QSizeF(size.width() >= unlimited ? Window::UNLIMITED : size.width(),
                  size.height() >= unlimited ? Window::UNLIMITED : size.height());
}

}  // namespace

Window::Window(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {}

Window::~Window() {
    if (parent_ != nullptr) parent_->removeChildWindow(this);
    for (const QPointer<Window>& child : children_) {
        if (child != nullptr) child->parent_ = nullptr;
    }
}

QRectF Window::frame() const {
    return Geometry::frame(this);
}

void Window::setFrame(const QRectF& target, bool animate) {
    if (!animate) {
        Geometry::setFrame(this, target);
        return;
    }
    Animator::animate(this, frame(), target, 0.2,
                      [this](const QVariant& value) { Geometry::setFrame(this, value.toRectF()); });
}

void Window::setMinSize(const QSizeF& size) {
    setMinimumSize(limitFor(size.width(), 0), limitFor(size.height(), 0));
}

void Window::setMaxSize(const QSizeF& size) {
    setMaximumSize(limitFor(size.width(), QWIDGETSIZE_MAX),
                   limitFor(size.height(), QWIDGETSIZE_MAX));
}

QSizeF Window::minSize() const {
    return QSizeF(minimumSize());
}

QSizeF Window::maxSize() const {
    return sizeFrom(maximumSize(), QWIDGETSIZE_MAX);
}

unsigned Window::styleMask() const {
    const Qt::WindowFlags flags = windowFlags();
    unsigned mask = 0;
    if (!(flags & Qt::FramelessWindowHint)) mask |= TITLED;
    if (flags & Qt::WindowCloseButtonHint) mask |= CLOSABLE;
    if (flags & Qt::WindowMinimizeButtonHint) mask |= MINIATURIZABLE;
    if (flags & Qt::WindowMaximizeButtonHint) mask |= RESIZABLE;
    if (isFullScreenWindow()) mask |= FULL_SCREEN;
    return mask;
}

void Window::setStyleMask(unsigned mask) {
    Qt::WindowFlags flags = windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags.setFlag(Qt::FramelessWindowHint, !(mask & TITLED));
    flags.setFlag(Qt::WindowCloseButtonHint, (mask & CLOSABLE) != 0);
    flags.setFlag(Qt::WindowMinimizeButtonHint, (mask & MINIATURIZABLE) != 0);
    flags.setFlag(Qt::WindowMaximizeButtonHint, (mask & RESIZABLE) != 0);
    if (flags == windowFlags()) return;
    // Changing the flags of a shown window hides it; show it again.
    const bool shown = isVisible();
    setWindowFlags(flags);
    if (shown) show();
}

bool Window::isFullScreenWindow() const {
    return windowState().testFlag(Qt::WindowFullScreen);
}

bool Window::toggleFullScreen() {
    if (isFullScreenWindow()) {
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        return true;
    }
    if (!(collection_ & FULL_SCREEN_PRIMARY)) return false;
    setWindowState(windowState() | Qt::WindowFullScreen);
    return true;
}

void Window::miniaturize() {
    setWindowState(windowState() | Qt::WindowMinimized);
}

void Window::deminiaturize() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    if (isVisible()) {
        show();
        raise();
    }
}

bool Window::isMiniaturized() const {
    return windowState().testFlag(Qt::WindowMinimized);
}

void Window::addChildWindow(Window* child) {
    if (child == nullptr || child == this || child->parent_ == this) return;
    if (child->parent_ != nullptr) child->parent_->removeChildWindow(child);
    child->parent_ = this;
    children_.append(child);
    child->applyTransientParent();
}

void Window::removeChildWindow(Window* child) {
    for (qsizetype i = 0; i < children_.size(); ++i) {
        if (children_[i] == child || children_[i] == nullptr) children_.removeAt(i--);
    }
    if (child != nullptr && child->parent_ == this) {
        child->parent_ = nullptr;
        if (child->windowHandle() != nullptr) child->windowHandle()->setTransientParent(nullptr);
    }
}

QList<Window*> Window::childWindows() const {
    QList<Window*> windows;
    for (const QPointer<Window>& child : children_) {
        if (child != nullptr) windows.append(child);
    }
    return windows;
}

void Window::setLevel(int level) {
    level_ = level;
    const bool above = level > NORMAL_LEVEL;
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == above) return;
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, above);
    if (shown) show();
}

void Window::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    const QPoint delta = event->pos() - event->oldPos();
    if (delta.isNull()) return;
    for (const QPointer<Window>& child : children_) {
        if (child != nullptr) child->move(child->pos() + delta);
    }
}

void Window::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyTransientParent();
    for (const QPointer<Window>& child : children_) {
        if (child != nullptr) child->applyTransientParent();
    }
}

void Window::applyTransientParent() {
    if (parent_ == nullptr) return;
    // Native windows exist once shown; the parent's is made for the link.
    parent_->winId();
    winId();
    if (windowHandle() != nullptr) windowHandle()->setTransientParent(parent_->windowHandle());
}

}  // namespace ak
