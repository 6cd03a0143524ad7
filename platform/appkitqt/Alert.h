#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QMessageBox>
#include <functional>
#include <vector>

namespace ak {

// A dialog of the shell run as a sheet on a window: window-modal (never
// application-modal, so that other windows stay usable), with buttons in
// the order they were added answering 1000, 1001, 1002, ... to the
// completion, and an optional accessory view above the buttons.
// Main thread only; the alert deletes its box when it is dismissed.
class Alert {
public:
    static constexpr int kFirstButtonReturn = 1000;
    static constexpr int kSecondButtonReturn = 1001;
    static constexpr int kThirdButtonReturn = 1002;
    enum class Style { Warning, Informational, Critical };

    Alert();
    ~Alert();
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;

    void setMessageText(const QString& text);
    void setInformativeText(const QString& text);
    void setAlertStyle(Style style);
    QAbstractButton* addButtonWithTitle(const QString& title);
    // Not owned until shown; the box takes it then.
    void setAccessoryView(QWidget* view);

    void beginSheetModalForWindow(QWidget* window, std::function<void(int code)> completion);
    QMessageBox* box() const { return box_; }
    const std::vector<QAbstractButton*>& buttons() const { return buttons_; }

private:
    QPointer<QMessageBox> box_;
    std::vector<QAbstractButton*> buttons_;
    QPointer<QWidget> accessory_;
};

}  // namespace ak
