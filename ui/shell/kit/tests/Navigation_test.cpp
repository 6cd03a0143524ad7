/*
 * Drives a navigation controller through pushes, pops and whole-stack replacements and checks the
 * resulting stack, view parents and hook order. Pages and the delegate append to one shared log,
 * so a single comparison covers both who was called and in what sequence. A test clears the log
 * just before the step whose calls it compares, otherwise earlier transitions would show up in the
 * expected list. Unanimated steps are checked as soon as the call returns, while animated ones
 * need the event loop to run until the view stops animating.
 */
#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QApplication>
#include <string>
#include <vector>

#include "platform/appkitqt/Animator.h"
#include "ui/shell/kit/MCNavigationController.h"

using kit::MCNavigationController;
using kit::MCViewController;

namespace {

using Log = std::vector<std::string>;

// A page that writes its appearance hooks into the caller's log, for example
// "root.willAppear(NO)". The name also becomes the view's object name, which is how the delegate
// below can label the same page. The log is held by reference and must outlive the page.
class Page : public MCViewController {
public:
    Page(const char* name, Log& log) : name_(name), log_(log) { view()->setObjectName(name); }
    void navControllerViewWillAppear(bool a) override { note("willAppear", a); }
    void navControllerViewDidAppear(bool a) override { note("didAppear", a); }
    void navControllerViewWillDisappear(bool a) override { note("willDisappear", a); }
    void navControllerViewDidDisappear(bool a) override { note("didDisappear", a); }

private:
    void note(const char* hook, bool animated) {
        log_.push_back(name_ + "." + hook + (animated ? "(YES)" : "(NO)"));
    }
    std::string name_;
    Log& log_;
};

// Logs under a "delegate." prefix in the same list as the pages, so that the order between
// delegate calls and page hooks can be compared.
struct Delegate : kit::MCNavigationControllerDelegate {
    explicit Delegate(Log& log) : log(log) {}
    void willShowViewController(MCNavigationController*, MCViewController* c, bool) override {
        log.push_back("delegate.willShow " + c->view()->objectName().toStdString());
    }
    void didShowViewController(MCNavigationController*, MCViewController* c, bool) override {
        log.push_back("delegate.didShow " + c->view()->objectName().toStdString());
    }
    Log& log;
};

// Pumps events until the condition holds or ten seconds have passed. The condition is asked once
// more at the end, so a timeout comes back as false and the caller's ASSERT stops the test instead
// of hanging it.
bool runUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace

TEST(Navigation, PushAndPopWithTheirHooks) {
    Log log;
    Page root("root", log), a("A", log);
    MCNavigationController nav(QRect(0, 0, 300, 200), &root);
    // By the time the constructor returns, the root has had its will-hook but not yet a did-hook.
    EXPECT_EQ(log, Log{"root.willAppear(NO)"});
    Delegate delegate(log);
    nav.setDelegate(&delegate);
    log.clear();
    nav.pushViewController(&a, false);
    EXPECT_EQ(a.navController(), &nav);
    EXPECT_EQ(a.view()->parentWidget(), nav.view());
    // The covered page's view is taken out of the controller's view, not merely hidden behind the
    // new one. The pop below has to put it back.
    EXPECT_EQ(root.view()->parentWidget(), nullptr);
    log.clear();
    EXPECT_EQ(nav.popViewControllerAnimated(false), &a);
    EXPECT_EQ(nav.viewControllers(), std::vector<MCViewController*>{&root});
    // In both phases the delegate comes first, then the page that appears, then the page that
    // leaves. The whole will-phase ends before the did-phase starts.
    EXPECT_EQ(log, (Log{"delegate.willShow root", "root.willAppear(NO)", "A.willDisappear(NO)",
                        "delegate.didShow root", "root.didAppear(NO)", "A.didDisappear(NO)"}));
    EXPECT_EQ(a.navController(), nullptr);
    EXPECT_EQ(root.view()->parentWidget(), nav.view());
    EXPECT_EQ(nav.popViewControllerAnimated(false), nullptr);  // the root stays
}

TEST(Navigation, PopToRootAndToAController) {
    Log log;
    Page root("root", log), a("A", log), b("B", log);
    MCNavigationController nav(QRect(0, 0, 300, 200), &root);
    nav.pushViewController(&a, false);
    nav.pushViewController(&b, false);
    EXPECT_TRUE(nav.popToViewController(&b, false).empty());  // the top: nothing
    Page stranger("stranger", log);
    // A controller that is not on the stack leaves it unchanged and gives an empty result, just as
    // the top one does.
    EXPECT_TRUE(nav.popToViewController(&stranger, false).empty());
    log.clear();
    // The popped pages are returned from the bottom up. Hooks go only to the page that was visible
    // (B) and the one uncovered (root): A was already covered, so it logs nothing although it is
    // removed too.
    EXPECT_EQ(nav.popToRootViewControllerAnimated(false), (std::vector<MCViewController*>{&a, &b}));
    EXPECT_EQ(log, (Log{"root.willAppear(NO)", "B.willDisappear(NO)", "root.didAppear(NO)",
                        "B.didDisappear(NO)"}));
    EXPECT_EQ(a.navController(), nullptr);
    EXPECT_EQ(b.navController(), nullptr);
    EXPECT_EQ(nav.topViewController(), &root);
}

// setViewControllers slides as a pop when its last entry lies below the top
// of the current stack, else as a push; the animated slide takes input away
// from the pages and calls the did-hooks with YES after it.
TEST(Navigation, AnimatedTransitionsAndTheirDirection) {
    Log log;
    Page root("root", log), a("A", log), fresh("fresh", log);
    MCNavigationController nav(QRect(0, 0, 300, 200), &root);
    nav.view()->show();
    nav.pushViewController(&a, false);
    log.clear();
    // The new last entry, root, lies below the current top A, so this runs as a pop.
    nav.setViewControllers({&root}, true);
    ASSERT_TRUE(nav.view()->isAnimating());
    // A pop: the old page slides out to the right, the root comes from the left.
    QApplication::processEvents();
    // How far the slide has come depends on timing, so just the side is checked: at or left of its
    // resting place.
    EXPECT_LE(root.view()->x(), 0);
    EXPECT_EQ(nav.view()->hitTest(QPoint(150, 100)), nullptr);
    EXPECT_NE(nav.view()->childAt(QPoint(150, 100)), root.view());  // the shield takes the click
    EXPECT_EQ(log, (Log{"root.willAppear(YES)", "A.willDisappear(YES)"}));
    ASSERT_TRUE(runUntil([&] { return !nav.view()->isAnimating(); }));
    EXPECT_EQ(log, (Log{"root.willAppear(YES)", "A.willDisappear(YES)", "root.didAppear(YES)",
                        "A.didDisappear(YES)"}));
    EXPECT_EQ(root.view()->pos(), QPoint(0, 0));
    EXPECT_EQ(nav.view()->hitTest(QPoint(150, 100)), root.view());
    EXPECT_EQ(a.navController(), &nav);  // dropped by setViewControllers: kept

    // The last entry is not in the current stack, which is now root alone, so this runs as a push.
    nav.setViewControllers({&root, &fresh}, true);
    QApplication::processEvents();
    EXPECT_GE(fresh.view()->x(), 0);  // a push: from the right
    ASSERT_TRUE(runUntil([&] { return !nav.view()->isAnimating(); }));
    EXPECT_EQ(fresh.view()->pos(), QPoint(0, 0));
    EXPECT_EQ(nav.topViewController(), &fresh);
}
