#include "KvSearchField.h"

#include <QtGui/QKeyEvent>

namespace kit {

KvSearchField::KvSearchField(QWidget* parent) : QLineEdit(parent) {}

KvSearchField::~KvSearchField() = default;

int KvSearchField::keyCodeOf(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (qtKey == Qt::Key_Return) return kKeyCodeReturn;
    // Qt names the keypad's key Enter and marks it with the keypad modifier.
    if (qtKey == Qt::Key_Enter)
        return (modifiers & Qt::KeypadModifier) ? kKeyCodeKeypadEnter : kKeyCodeReturn;
    return -1;
}

void KvSearchField::keyReleaseEvent(QKeyEvent* event) {
    const int code = keyCodeOf(event->key(), event->modifiers());
    if ((code == kKeyCodeReturn || code == kKeyCodeKeypadEnter) && hasFocus() &&
        delegate_ != nullptr && delegate_->implementsReturnTyped()) {
        delegate_->returnTyped(this);
    }
    event->accept();
}

void KvSearchField::focusInEvent(QFocusEvent* event) {
    // A field gone before the next pass ends its timer with it.
    focusTimer_ = fnd::RunLoopTimer::scheduled(0, [this] { handleBecamerFirstResponderTimer(); });
    QLineEdit::focusInEvent(event);
}

void KvSearchField::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void KvSearchField::handleBecamerFirstResponderTimer() {
    if (delegate_ != nullptr && delegate_->implementsBecameFirstResponder())
        delegate_->becameFirstResponder(this);
}

}  // namespace kit
