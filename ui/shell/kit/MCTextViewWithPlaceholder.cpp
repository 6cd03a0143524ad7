/*
 * Draws the placeholder over an empty plain-text editor and keeps rich formatting out of it. The
 * base class paints first and the placeholder goes on top; a change of placeholder or focus only
 * asks for a repaint. Pasted and dropped data goes through the two mime methods, which look at its
 * plain text alone.
 */
#include "MCTextViewWithPlaceholder.h"

#include <QtCore/QMimeData>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>

namespace kit {

QFont MCTextViewWithPlaceholder::textFont() {
    QFont font(QFontDatabase::hasFamily(QStringLiteral("Helvetica Neue"))
                   ? QStringLiteral("Helvetica Neue")
                   : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kFontPixels);
    return font;
}

MCTextViewWithPlaceholder::MCTextViewWithPlaceholder(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setFont(textFont());
    setTextColor(textColor());
    QPalette colours = palette();
    colours.setColor(QPalette::Text, textColor());
    setPalette(colours);
}

void MCTextViewWithPlaceholder::setPlaceholder(const QString& placeholder) {
    placeholder_ = placeholder;
    viewport()->update();
}

void MCTextViewWithPlaceholder::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    if (placeholder_.isNull() || !document()->isEmpty()) return;
    QPainter painter(viewport());
    painter.setFont(textFont());
    painter.setPen(placeholderColor());
    const QFontMetrics metrics(textFont());
    // drawText places the baseline, so the ascent is added to put the top of the line at -4; with
    // an ascent of 12 the baseline is at y = 8.
    painter.drawText(QPointF(kPlaceholderX, kPlaceholderY + metrics.ascent()), placeholder_);
}

void MCTextViewWithPlaceholder::focusInEvent(QFocusEvent* event) {
    viewport()->update();
    QTextEdit::focusInEvent(event);
}

void MCTextViewWithPlaceholder::focusOutEvent(QFocusEvent* event) {
    viewport()->update();
    QTextEdit::focusOutEvent(event);
}

bool MCTextViewWithPlaceholder::canInsertFromMimeData(const QMimeData* source) const {
    return source != nullptr && source->hasText();
}

void MCTextViewWithPlaceholder::insertFromMimeData(const QMimeData* source) {
    // Data without text, such as a bare image, is dropped; otherwise the text replaces the
    // selection.
    if (source == nullptr || !source->hasText()) return;
    textCursor().insertText(source->text());
}

}  // namespace kit
