#pragma once

#include <QtCore/QSizeF>
#include <QtCore/QString>

class QAbstractScrollArea;
class QAbstractButton;
class QColor;
class QFont;
class QLineEdit;
class QTableView;
class QToolBar;

namespace kit {

// Measuring and the small view helpers of the interface. Main thread only.
namespace KvViewExtras {

// The largest single-precision value: an unbounded width or height.
constexpr double UNBOUNDED = 3.4028234663852886e38;

// The laid-out size of the text in the font within `bound` (wrapped at its
// width, lines that do not fit its height left out); the empty text gives a
// zero size and one trailing line end adds no height.
QSizeF sizeOfString(const QString& text, const QFont& font, const QSizeF& bound);
QSizeF maxSizeOfString(const QString& text, const QFont& font);
// The size at the width, with an unbounded height.
QSizeF maxHeightOfString(const QString& text, double width, const QFont& font);

// The document's top, or its bottom.
void scrollToTop(QAbstractScrollArea* view);
void scrollToBottom(QAbstractScrollArea* view);
// Repaints a row below the row count; nothing otherwise.
void redrawRow(QTableView* table, int row);
void redrawLastRow(QTableView* table);
// The field is being edited: it has the keyboard focus.
bool isFirstResponder(const QLineEdit* field);
// An empty selection after the last character.
void setInsertionPointToEnd(QLineEdit* field);
// Removes every item; an empty toolbar is left as it is.
void removeAllToolbarItems(QToolBar* toolbar);
// The title's colour, keeping the font and the rest of the palette.
void setTitleColor(QAbstractButton* button, const QColor& color);

}  // namespace KvViewExtras

}  // namespace kit
