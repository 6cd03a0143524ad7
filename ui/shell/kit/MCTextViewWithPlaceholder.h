#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QTextEdit>

namespace kit {

// A multi-line text view that shows a grey placeholder while its text is
// empty (focused or not), drawn with its top left at (6, -4) of the view.
// It takes plain text only: pasted or dropped rich text comes in as its
// plain text. Text: 13-pixel "Helvetica Neue" (DejaVu Sans stands in where
// it is absent), black at alpha 0.78. Main thread only.
class MCTextViewWithPlaceholder : public QTextEdit {
public:
    static constexpr int kPlaceholderX = 6;
    static constexpr int kPlaceholderY = -4;
    static constexpr int kFontPixels = 13;

    explicit MCTextViewWithPlaceholder(QWidget* parent = nullptr);

    // A null text removes the placeholder; any set redraws the view.
    void setPlaceholder(const QString& placeholder);
    const QString& placeholder() const { return placeholder_; }

    // The font and colours the view and its placeholder use.
    static QFont textFont();
    static QColor textColor() { return QColor::fromRgbF(0, 0, 0, 0.78f); }
    static QColor placeholderColor() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    QString placeholder_;
};

// The content of the preference panes' pop-up buttons: the label shown and
// the value stored; its title is the value.
class PopUpButtonItem {
public:
    static PopUpButtonItem popUpButtomItemWithLabel(const QString& label, const QString& value) {
        PopUpButtonItem item;
        item.label = label;
        item.value = value;
        return item;
    }
    const QString& title() const { return value; }

    QString label;
    QString value;
};

}  // namespace kit
