#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLineEdit>
#include <memory>

#include "platform/foundation/RunLoopTimer.h"

namespace kit {

class KvSearchField;

// The owner that hears of Return and focus; both optional.
class KvSearchFieldDelegate {
public:
    virtual ~KvSearchFieldDelegate() = default;
    virtual bool implementsReturnTyped() const { return true; }
    virtual bool implementsBecameFirstResponder() const { return true; }
    virtual void returnTyped(KvSearchField*) {}
    virtual void becameFirstResponder(KvSearchField*) {}
};

// The search field at the top of the contact and chat lists. The release of
// Return (key code 36) or the keypad's Enter (76) while the field is being
// edited calls the delegate's returnTyped; no key release reaches the base
// field. Taking the focus calls the delegate's becameFirstResponder on the
// next pass of the run loop (after the click that gave it). A mouse release
// is swallowed. Main thread only.
class KvSearchField : public QLineEdit {
public:
    // The key codes of the two Return keys.
    static constexpr int kKeyCodeReturn = 36;
    static constexpr int kKeyCodeKeypadEnter = 76;

    explicit KvSearchField(QWidget* parent = nullptr);
    ~KvSearchField() override;

    // Not owned; null-safe (a delegate is kept only while it lives).
    void setKvDelegate(KvSearchFieldDelegate* delegate) { delegate_ = delegate; }
    KvSearchFieldDelegate* kvDelegate() const { return delegate_; }

    // The key code of a Qt key event: 36, 76, or -1 for other keys.
    static int keyCodeOf(int qtKey, Qt::KeyboardModifiers modifiers);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void handleBecamerFirstResponderTimer();

    KvSearchFieldDelegate* delegate_ = nullptr;
    std::unique_ptr<fnd::RunLoopTimer> focusTimer_;
};

}  // namespace kit
