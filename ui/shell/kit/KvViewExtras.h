#pragma once

#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QLabel>

#include "ui/shell/kit/Formatters.h"

class QAbstractScrollArea;
class QAbstractButton;
class QColor;
class QFont;
class QLineEdit;
class QTableView;
class QToolBar;
class QWidget;

namespace ak {
class Window;
}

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

// The laid-out size of attributed text (each run's font) within the bound,
// measured as sizeOfString measures plain text.
QSizeF sizeForSize(const AttributedText& text, const QSizeF& bound);
float heightForWidth(const AttributedText& text, float width);
float widthForHeight(const AttributedText& text, float height);
// The whole text as one link run to the URL: the link, an underline, the
// colour (the platform's link blue when none is given) and the pointing hand.
AttributedText hyperlinkFromString(const QString& text, const QUrl& url,
                                   const QColor& color = QColor());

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

// Empties a search field.
void clearSearch(QLineEdit* field);

// The window's full-screen style bit.
bool isFullScreen(const ak::Window* window);
// On: the full-screen-primary collection flag. Off: leaves full screen
// first when the window is in it, then drops the flag.
void setFullScreenPrimarySupported(ak::Window* window, bool supported);
// Sets or clears the miniaturizable style bit, keeping the others.
void setMiniaturizableWindowMask(ak::Window* window, bool miniaturizable);
// Qt reports no occlusion state: never occluded.
bool isOcculded(const ak::Window* window);
// The window manager's title bar: the frame's height less the content's (0
// where no window manager frames the window).
int heightOfTitleBar(const QWidget* window);

}  // namespace KvViewExtras

// A label whose text can be selected and copied; copying puts the selected
// part on the pasteboard as plain text. Qt's labels edit their selection
// themselves, so there is no shared field editor to hand out.
class KvLabel : public QLabel {
public:
    explicit KvLabel(const QString& text = QString(), QWidget* parent = nullptr);
    // The selected part as plain text on the pasteboard; nothing selected:
    // the pasteboard is left alone.
    void copy();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kit
