#include "KvViewExtras.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolBar>
#include <algorithm>

#include "platform/appkitqt/Pasteboard.h"
#include "platform/appkitqt/Window.h"

namespace kit {

namespace KvViewExtras {

namespace {

// Text layout takes widths as qreal but loses precision far beyond any
// screen; an unbounded width is laid out at this one.
constexpr double kWidestLine = 1.0e7;

}  // namespace

namespace {

QSizeF laidOut(const QString& text, const QFont& font,
               const QList<QTextLayout::FormatRange>& formats, const QSizeF& bound) {
    if (text.isEmpty()) return QSizeF(0, 0);
    QString laid = text;
    if (laid.endsWith(u'\n')) laid.chop(1);
    if (laid.endsWith(u'\r')) laid.chop(1);
    laid.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    laid.replace(u'\n', QChar::LineSeparator);
    laid.replace(u'\r', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double width = std::min(bound.width(), kWidestLine);
    double used = 0;
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (height + line.height() > bound.height() && height > 0) break;
        line.setPosition(QPointF(0, height));
        height += line.height();
        used = std::max(used, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(used, height);
}

}  // namespace

QSizeF sizeOfString(const QString& text, const QFont& font, const QSizeF& bound) {
    return laidOut(text, font, {}, bound);
}

QSizeF sizeForSize(const AttributedText& text, const QSizeF& bound) {
    QFont base;
    QList<QTextLayout::FormatRange> formats;
    for (const AttributedText::Run& run : text.runs) {
        if (run.start == 0 && run.length == text.text.size()) base = run.font;
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(run.start);
        range.length = static_cast<int>(run.length);
        range.format.setFont(run.font);
        formats.append(range);
    }
    return laidOut(text.text, base, formats, bound);
}

float heightForWidth(const AttributedText& text, float width) {
    return static_cast<float>(sizeForSize(text, QSizeF(width, UNBOUNDED)).height());
}

float widthForHeight(const AttributedText& text, float height) {
    return static_cast<float>(sizeForSize(text, QSizeF(UNBOUNDED, height)).width());
}

AttributedText hyperlinkFromString(const QString& text, const QUrl& url, const QColor& color) {
    AttributedText linked;
    linked.text = text;
    if (text.isEmpty()) return linked;
    AttributedText::Run run;
    run.length = text.size();
    run.color = color.isValid() ? color : QColor(0, 0, 238);
    run.link = url;
    run.underline = true;
    run.pointingHandCursor = true;
    linked.runs.push_back(run);
    return linked;
}

QSizeF maxSizeOfString(const QString& text, const QFont& font) {
    return sizeOfString(text, font, QSizeF(UNBOUNDED, UNBOUNDED));
}

QSizeF maxHeightOfString(const QString& text, double width, const QFont& font) {
    return sizeOfString(text, font, QSizeF(width, UNBOUNDED));
}

void scrollToTop(QAbstractScrollArea* view) {
    if (view == nullptr) return;
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
}

void scrollToBottom(QAbstractScrollArea* view) {
    if (view == nullptr) return;
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void redrawRow(QTableView* table, int row) {
    if (table == nullptr || table->model() == nullptr || row < 0 ||
        row >= table->model()->rowCount())
        return;
    const int top = table->rowViewportPosition(row);
    table->viewport()->update(QRect(0, top, table->viewport()->width(), table->rowHeight(row)));
}

void redrawLastRow(QTableView* table) {
    if (table == nullptr || table->model() == nullptr || table->model()->rowCount() == 0) return;
    redrawRow(table, table->model()->rowCount() - 1);
}

bool isFirstResponder(const QLineEdit* field) {
    return field != nullptr && field->hasFocus();
}

void setInsertionPointToEnd(QLineEdit* field) {
    if (field == nullptr) return;
    field->deselect();
    field->setCursorPosition(static_cast<int>(field->text().size()));
    field->update();
}

void removeAllToolbarItems(QToolBar* toolbar) {
    if (toolbar != nullptr) toolbar->clear();
}

void setTitleColor(QAbstractButton* button, const QColor& color) {
    if (button == nullptr) return;
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    button->setPalette(palette);
}

void clearSearch(QLineEdit* field) {
    if (field != nullptr) field->clear();
}

bool isFullScreen(const ak::Window* window) {
    return window != nullptr && (window->styleMask() & ak::Window::FULL_SCREEN) != 0;
}

void setFullScreenPrimarySupported(ak::Window* window, bool supported) {
    if (window == nullptr) return;
    if (supported) {
        window->setCollectionBehavior(window->collectionBehavior() |
                                      ak::Window::FULL_SCREEN_PRIMARY);
        return;
    }
    if (isFullScreen(window)) window->toggleFullScreen();
    window->setCollectionBehavior(window->collectionBehavior() & ~ak::Window::FULL_SCREEN_PRIMARY);
}

void setMiniaturizableWindowMask(ak::Window* window, bool miniaturizable) {
    if (window == nullptr) return;
    const unsigned mask = window->styleMask();
    window->setStyleMask(miniaturizable ? mask | ak::Window::MINIATURIZABLE
                                        : mask & ~ak::Window::MINIATURIZABLE);
}

bool isOcculded(const ak::Window* window) {
    return window != nullptr && window->isOccluded();
}

int heightOfTitleBar(const QWidget* window) {
    if (window == nullptr) return 0;
    return std::max(0, window->frameGeometry().height() - window->geometry().height());
}

}  // namespace KvViewExtras

KvLabel::KvLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void KvLabel::copy() {
    const QString selected = selectedText();
    if (!selected.isEmpty()) ak::Pasteboard::setString(selected);
}

void KvLabel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

}  // namespace kit
