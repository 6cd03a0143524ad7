/*
 * Tests when the search field tells its delegate about Return and about gaining focus. Events are
 * sent straight to the field, and the delegate counts the calls that come back. Return is reported
 * only while the field has focus, so the fixture first parks the focus in another widget. Focus is
 * reported later, from the event loop, so that test pumps events before it expects the count to
 * change.
 */
#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "ui/shell/kit/KvSearchField.h"

using kit::KvSearchField;

namespace {

// Counts the calls. The withReturn switch is the answer to implementsReturnTyped, which lets one
// delegate play both the kind that handles Return and the kind that does not.
struct Delegate : kit::KvSearchFieldDelegate {
    bool withReturn = true;
    int returns = 0;
    int focuses = 0;
    bool implementsReturnTyped() const override { return withReturn; }
    void returnTyped(KvSearchField*) override { ++returns; }
    void becameFirstResponder(KvSearchField*) override { ++focuses; }
};

// Sends a release without a press, as the field reacts to the release. sendEvent delivers before
// it returns, so the counters can be read on the next line and the event can live on the stack.
void release(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Focus and activation may arrive through the event loop, so waits are bounded at five seconds and
// report failure as false.
bool runUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A window with a second widget, so that focus can move into the field.
struct FieldWindow {
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    KvSearchField* field = new KvSearchField(&window);
    FieldWindow() {
        field->move(0, 40);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // The field must start without focus, or a later setFocus on it would change nothing and
        // send no focus event.
        other->setFocus();
        runUntil([&] { return other->hasFocus(); });
    }
};

}  // namespace

TEST(SearchField, KeyCodes) {
    // Return and the keypad's Enter have separate codes, and a key outside the mapping gives -1.
    EXPECT_EQ(KvSearchField::keyCodeOf(Qt::Key_Return, Qt::NoModifier), 36);
    EXPECT_EQ(KvSearchField::keyCodeOf(Qt::Key_Enter, Qt::KeypadModifier), 76);
    EXPECT_EQ(KvSearchField::keyCodeOf(Qt::Key_A, Qt::NoModifier), -1);
}

TEST(SearchField, ReturnWhileEditingCallsTheDelegateOnce) {
    FieldWindow w;
    Delegate delegate;
    w.field->setKvDelegate(&delegate);
    release(w.field, Qt::Key_Return);  // not being edited yet
    EXPECT_EQ(delegate.returns, 0);
    w.field->setFocus();
    ASSERT_TRUE(runUntil([&] { return w.field->hasFocus(); }));
    release(w.field, Qt::Key_Return);
    EXPECT_EQ(delegate.returns, 1);
    release(w.field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(delegate.returns, 2);
    release(w.field, Qt::Key_A);
    EXPECT_EQ(delegate.returns, 2);
    // A delegate that says it does not implement the call must not receive it, so the count stays
    // at 2.
    delegate.withReturn = false;
    release(w.field, Qt::Key_Return);
    EXPECT_EQ(delegate.returns, 2);
}

// The focus is told once, on the next pass after the click that gave it (the
// click's focus change, then its release, which the field swallows).
TEST(SearchField, FocusIsToldAfterTheClick) {
    FieldWindow w;
    Delegate delegate;
    w.field->setKvDelegate(&delegate);
    w.field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(w.field->hasFocus());
    // Neither the focus change nor the release below may call the delegate directly: the count is
    // still 0 after both.
    EXPECT_EQ(delegate.focuses, 0);
    const QPointF inside(5, 5);
    // The left button is the one that changed, and no button is held any more, which is how Qt
    // describes a release.
    QMouseEvent up(QEvent::MouseButtonRelease, inside, w.field->mapToGlobal(inside), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.field, &up);
    EXPECT_TRUE(up.isAccepted());
    EXPECT_EQ(delegate.focuses, 0);
    ASSERT_TRUE(runUntil([&] { return delegate.focuses == 1; }));
    // One more pass gives a wrongly queued second call the chance to arrive before the count is
    // checked again.
    QApplication::processEvents();
    EXPECT_EQ(delegate.focuses, 1);
}
