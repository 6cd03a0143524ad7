#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

namespace kit {

class MCNavigationController;

// A page of a navigation stack: its view and the four hooks the stack calls
// around a change of page (the base does nothing in them). The page owns its
// view; the navigation view shows it while it is on top.
class MCViewController {
public:
    MCViewController();
    virtual ~MCViewController();
    MCViewController(const MCViewController&) = delete;
    MCViewController& operator=(const MCViewController&) = delete;

    QWidget* view() const { return view_; }
    MCNavigationController* navController() const { return navController_; }

    virtual void navControllerViewWillAppear(bool) {}
    virtual void navControllerViewDidAppear(bool) {}
    virtual void navControllerViewWillDisappear(bool) {}
    virtual void navControllerViewDidDisappear(bool) {}

private:
    friend class MCNavigationController;
    QPointer<QWidget> view_;
    MCNavigationController* navController_ = nullptr;
};

class MCNavigationControllerDelegate {
public:
    virtual ~MCNavigationControllerDelegate() = default;
    virtual void willShowViewController(MCNavigationController*, MCViewController*, bool) {}
    virtual void didShowViewController(MCNavigationController*, MCViewController*, bool) {}
};

// The container view: while a transition runs its hit test finds nothing,
// and a shield over its pages takes every mouse event.
class MCNavigationView : public QWidget {
public:
    explicit MCNavigationView(QWidget* parent = nullptr);
    bool isAnimating() const { return animating_; }
    void setAnimating(bool animating);
    // The subview under a point (y-down, of this view); null while animating.
    QWidget* hitTest(const QPoint& point) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool animating_ = false;
    QWidget* shield_ = nullptr;
};

// A stack of pages in one view, showing the top one: a push slides the new
// page in from the right, a pop the older one from the left, in 0.2 s when
// animated. The stack is never empty. Pages are not owned (the owner of the
// stack keeps them alive while they are on it); a page popped off has its
// navController cleared. Main thread only.
class MCNavigationController {
public:
    static constexpr double kTransitionSeconds = 0.2;

    MCNavigationController(const QRect& frame, MCViewController* root, QWidget* parent = nullptr);
    ~MCNavigationController();
    MCNavigationController(const MCNavigationController&) = delete;
    MCNavigationController& operator=(const MCNavigationController&) = delete;

    MCNavigationView* view() const { return view_; }
    std::vector<MCViewController*> viewControllers() const { return stack_; }
    MCViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    MCViewController* visibleViewController() const { return topViewController(); }
    void setDelegate(MCNavigationControllerDelegate* delegate) { delegate_ = delegate; }

    void pushViewController(MCViewController* controller, bool animated);
    MCViewController* popViewControllerAnimated(bool animated);
    std::vector<MCViewController*> popToViewController(MCViewController* controller, bool animated);
    std::vector<MCViewController*> popToRootViewControllerAnimated(bool animated);
    void setViewControllers(const std::vector<MCViewController*>& controllers,
                            bool animated = false);

private:
    void navigate(MCViewController* from, MCViewController* to, bool animated, bool push);

    QPointer<MCNavigationView> view_;
    std::vector<MCViewController*> stack_;
    MCNavigationControllerDelegate* delegate_ = nullptr;
    // Ends when the controller goes, so that a transition's completion never
    // reaches a freed controller.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kit
