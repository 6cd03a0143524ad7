/*
 * Shows the top page of a stack in one container view and changes pages by sliding or by swapping
 * at once. The push, pop and set methods change the stack first, then hand the outgoing and the
 * incoming page to navigate, which calls the will hooks, puts the new view in, and calls the did
 * hooks when the change is done. During a slide a shield widget lies above both pages and swallows
 * mouse input. Page views are only borrowed, so they are detached before the container is deleted.
 */
#include "MCNavigationController.h"

#include <QtGui/QMouseEvent>
#include <algorithm>

#include "platform/appkitqt/Animator.h"
#include "platform/foundation/AssertionHandler.h"

namespace kit {

namespace {

// Takes every mouse event while a transition runs.
class InputShield : public QWidget {
public:
    explicit InputShield(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

MCViewController::MCViewController() : view_(new QWidget) {}

MCViewController::~MCViewController() {
    // The pointer reads null if Qt already deleted the view with its parent, and deleting null
    // does nothing.
    delete view_.data();
}

MCNavigationView::MCNavigationView(QWidget* parent)
    : QWidget(parent), shield_(new InputShield(this)) {
    shield_->hide();
}

void MCNavigationView::setAnimating(bool animating) {
    animating_ = animating;
    shield_->setGeometry(rect());
    shield_->setVisible(animating);
    if (animating) shield_->raise();
}

QWidget* MCNavigationView::hitTest(const QPoint& point) const {
    if (animating_) return nullptr;
    return childAt(point);
}

void MCNavigationView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    shield_->setGeometry(rect());
}

MCNavigationController::MCNavigationController(const QRect& frame, MCViewController* root,
                                               QWidget* parent)
    : view_(new MCNavigationView(parent)) {
    view_->setGeometry(frame);
    if (!FND_PARAMETER_ASSERT(root != nullptr && "rootViewController cannot be nil!")) return;
    stack_.push_back(root);
    root->view()->setParent(view_);
    root->view()->setGeometry(view_->rect());
    root->view()->show();
    root->navController_ = this;
    root->navControllerViewWillAppear(false);
}

MCNavigationController::~MCNavigationController() {
    *alive_ = false;
    // The views are taken out first; as children of the container they would be deleted with it,
    // though they belong to their pages.
    for (MCViewController* controller : stack_) {
        if (controller->view() != nullptr) controller->view()->setParent(nullptr);
    }
    delete view_.data();
}

// Callers must have updated the stack already, so that hooks asking for the top page get `to`. The
// completion keeps raw page pointers: in an animated change both pages must live until the slide
// ends, a popped one included.
void MCNavigationController::navigate(MCViewController* from, MCViewController* to, bool animated,
                                      bool push) {
    if (!FND_PARAMETER_ASSERT(from != nullptr && to != nullptr && view_ != nullptr)) return;
    if (animated) view_->setAnimating(true);
    if (delegate_ != nullptr) delegate_->willShowViewController(this, to, animated);
    to->navControllerViewWillAppear(animated);
    from->navControllerViewWillDisappear(animated);
    auto complete = [this, from, to](bool flag) {
        if (delegate_ != nullptr) delegate_->didShowViewController(this, to, flag);
        to->navControllerViewDidAppear(flag);
        from->navControllerViewDidDisappear(flag);
    };
    QWidget* fromView = from->view();
    QWidget* toView = to->view();
    const QRect bounds = view_->rect();
    toView->setParent(view_);
    toView->setGeometry(bounds);
    if (!animated || from == to) {
        if (from != to) fromView->setParent(nullptr);
        toView->show();
        complete(false);
        return;
    }
    // The new page slides in from the right on a push (from the left on a
    // pop) while the old one slides out the other way.
    const int width = bounds.width();
    const int sign = push ? 1 : -1;
    // With a width of 300, a push starts the new view at x = 300; halfway it is at 150 and the old
    // one at -150, and they end at 0 and -300. A pop mirrors the signs.
    toView->move(sign * width, 0);
    toView->show();
    // Called again because the new view was just put on top of the shield; this raises the shield
    // over it.
    view_->setAnimating(true);
    std::weak_ptr<bool> alive = alive_;
    QPointer<QWidget> guardedFrom(fromView), guardedTo(toView);
    ak::Animator::animate(
        toView, 0.0, 1.0, kTransitionSeconds,
        [guardedFrom, guardedTo, width, sign](const QVariant& value) {
            const int offset = static_cast<int>(value.toDouble() * width);
            if (guardedTo) guardedTo->move(sign * (width - offset), 0);
            if (guardedFrom) guardedFrom->move(-sign * offset, 0);
        },
        [this, alive, guardedFrom, guardedTo, complete] {
            if (alive.expired() || !*alive.lock()) return;
            if (guardedFrom && guardedFrom != guardedTo) guardedFrom->setParent(nullptr);
            // Cleared before the did hooks, so they already see isAnimating() false.
            if (view_) view_->setAnimating(false);
            complete(true);
        });
}

void MCNavigationController::pushViewController(MCViewController* controller, bool animated) {
    if (!FND_PARAMETER_ASSERT(controller != nullptr)) return;
    MCViewController* from = topViewController();
    controller->navController_ = this;
    stack_.push_back(controller);
    navigate(from, controller, animated, true);
}

MCViewController* MCNavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    MCViewController* top = stack_.back();
    stack_.pop_back();
    navigate(top, stack_.back(), animated, false);
    // Cleared only after navigate, so the page's will-disappear hook can still reach the
    // controller.
    top->navController_ = nullptr;
    return top;
}

std::vector<MCViewController*> MCNavigationController::popToViewController(
    MCViewController* controller, bool animated) {
    auto found = std::find(stack_.begin(), stack_.end(), controller);
    if (found == stack_.end() || controller == stack_.back()) return {};
    MCViewController* top = stack_.back();
    // Copied before the erase, which invalidates the iterators. With A, B, C, D and a target of B
    // this gives C, D, but only D and B get hooks.
    std::vector<MCViewController*> removed(found + 1, stack_.end());
    stack_.erase(found + 1, stack_.end());
    navigate(top, controller, animated, false);
    for (MCViewController* gone : removed) gone->navController_ = nullptr;
    return removed;
}

std::vector<MCViewController*> MCNavigationController::popToRootViewControllerAnimated(
    bool animated) {
    if (stack_.size() < 2) return {};
    return popToViewController(stack_.front(), animated);
}

void MCNavigationController::setViewControllers(const std::vector<MCViewController*>& controllers,
                                                bool animated) {
    if (!FND_PARAMETER_ASSERT(!controllers.empty())) return;
    for (MCViewController* controller : controllers) controller->navController_ = this;
    MCViewController* from = topViewController();
    MCViewController* to = controllers.back();
    auto found = std::find(stack_.begin(), stack_.end(), to);
    // Judged on the old stack, before it is replaced: with A, B, C a new top of B is a pop (1 + 1
    // < 3), while C or an unknown page counts as a push.
    const bool pop =
        found != stack_.end() && static_cast<size_t>(found - stack_.begin()) + 1 < stack_.size();
    stack_ = controllers;
    navigate(from, to, animated, !pop);
}

}  // namespace kit
