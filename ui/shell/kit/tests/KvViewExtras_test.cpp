// Measuring text and the small view helpers.
#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>

#include "platform/appkitqt/Pasteboard.h"
#include "platform/appkitqt/Window.h"
#include "ui/shell/kit/KvViewExtras.h"

namespace KvViewExtras = kit::KvViewExtras;

TEST(KvViewExtras, MeasuringText) {
    const QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    // Null text measures exactly zero, not the height of one empty line.
    EXPECT_EQ(KvViewExtras::maxSizeOfString(QString(), font), QSizeF(0, 0));
    const QSizeF one = KvViewExtras::maxSizeOfString(QStringLiteral("one line"), font);
    EXPECT_NEAR(one.height(), metrics.height(), 1.0);
    // The helper's own line height is the unit for the later checks, so multiples of it can be
    // compared without the tolerance used against the font metrics.
    const double line = one.height();
    EXPECT_NEAR(one.width(), metrics.horizontalAdvance(QStringLiteral("one line")), 1.0);
    // A trailing line end adds no height; a line end inside adds a line.
    EXPECT_EQ(KvViewExtras::maxSizeOfString(QStringLiteral("one line\n"), font), one);
    EXPECT_DOUBLE_EQ(KvViewExtras::maxSizeOfString(QStringLiteral("one\nline"), font).height(),
                     2 * line);
    // A narrow width wraps; a low bound keeps only the lines that fit.
    const double narrow = metrics.horizontalAdvance(QStringLiteral("words")) + 1;
    // The width fits one "words" plus a single unit, so each of the three words takes a line of
    // its own.
    const QSizeF wrapped =
        KvViewExtras::maxHeightOfString(QStringLiteral("words words words"), narrow, font);
    EXPECT_DOUBLE_EQ(wrapped.height(), 3 * line);
    EXPECT_LE(wrapped.width(), narrow);
    // A bound of 2.5 lines holds two whole lines. The third is dropped instead of being counted in
    // part, so the height is 2 lines and not 2.5.
    EXPECT_DOUBLE_EQ(KvViewExtras::sizeOfString(QStringLiteral("words words words"), font,
                                                QSizeF(narrow, 2.5 * line))
                         .height(),
                     2 * line);
}

TEST(KvViewExtras, RowsFieldsToolbarsAndButtons) {
    QTableView table;
    QStandardItemModel model(0, 1);
    table.setModel(&model);
    table.resize(200, 100);
    table.show();
    // The calls on the table have no result to compare; they pass if an index out of range does no
    // harm. Row 0 is out of range while the model is empty, and row 1 is once it holds a single
    // row.
    KvViewExtras::redrawRow(&table, 0);  // no rows: nothing
    KvViewExtras::redrawLastRow(&table);
    model.appendRow(new QStandardItem(QStringLiteral("row")));
    KvViewExtras::redrawRow(&table, 1);
    KvViewExtras::redrawLastRow(&table);

    QWidget window;
    auto* first = new QLineEdit(QStringLiteral("first"), &window);
    auto* second = new QLineEdit(QStringLiteral("second text"), &window);
    window.show();
    window.activateWindow();
    first->setFocus();
    // Activation and focus arrive as events, so they are processed before focus is checked. The
    // assertion after it stops the test if the field never got focus, since the checks below would
    // then mean nothing.
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_TRUE(KvViewExtras::isFirstResponder(first));
    EXPECT_FALSE(KvViewExtras::isFirstResponder(second));
    // Gives the next call a selection to clear, so that moving the cursor without deselecting
    // would be noticed.
    second->setSelection(0, 3);
    KvViewExtras::setInsertionPointToEnd(second);
    EXPECT_FALSE(second->hasSelectedText());
    // "second text" has 11 characters, so position 11 is just after the last one.
    EXPECT_EQ(second->cursorPosition(), 11);

    QToolBar toolbar;
    // An empty toolbar must be accepted too.
    KvViewExtras::removeAllToolbarItems(&toolbar);
    toolbar.addAction(QStringLiteral("a"));
    toolbar.addAction(QStringLiteral("b"));
    KvViewExtras::removeAllToolbarItems(&toolbar);
    EXPECT_TRUE(toolbar.actions().isEmpty());

    QPushButton button(QStringLiteral("Title"));
    // Bold is set first to show that colouring the title leaves the button's font as it was.
    QFont bold = button.font();
    bold.setBold(true);
    button.setFont(bold);
    KvViewExtras::setTitleColor(&button, Qt::red);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(Qt::red));
    EXPECT_TRUE(button.font().bold());
}

TEST(KvViewExtras, ScrollingToEitherEnd) {
    QTextEdit view;
    view.resize(200, 80);
    QString text;
    // A hundred lines are far more than a view 80 high can show, which gives the scroll bar a
    // range to move through.
    for (int i = 0; i < 100; ++i) text += QStringLiteral("line %1\n").arg(i);
    view.setPlainText(text);
    view.show();
    QApplication::processEvents();
    // With a maximum of 0, top and bottom would be the same position and both checks would pass
    // without any scrolling.
    ASSERT_GT(view.verticalScrollBar()->maximum(), 0);
    KvViewExtras::scrollToBottom(&view);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    KvViewExtras::scrollToTop(&view);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

TEST(KvViewExtras, WindowSwitches) {
    ak::Window window;
    window.resize(300, 200);
    window.show();
    KvViewExtras::setFullScreenPrimarySupported(&window, true);
    // Compared as a whole value, so any other behaviour flag being set would also fail.
    EXPECT_EQ(window.collectionBehavior(), ak::Window::FULL_SCREEN_PRIMARY);
    ASSERT_TRUE(window.toggleFullScreen());
    EXPECT_TRUE(KvViewExtras::isFullScreen(&window));
    // Off while in full screen: full screen goes first, then the flag.
    KvViewExtras::setFullScreenPrimarySupported(&window, false);
    EXPECT_FALSE(KvViewExtras::isFullScreen(&window));
    EXPECT_EQ(window.collectionBehavior(), 0u);
    // With the flag gone the window refuses to enter full screen, so the toggle now reports false.
    EXPECT_FALSE(window.toggleFullScreen());

    // Taken before the switch, so the two comparisons show that only the miniaturizable bit
    // changes and the rest of the mask survives.
    const unsigned mask = window.styleMask();
    KvViewExtras::setMiniaturizableWindowMask(&window, false);
    EXPECT_EQ(window.styleMask(), mask & ~ak::Window::MINIATURIZABLE);
    KvViewExtras::setMiniaturizableWindowMask(&window, true);
    EXPECT_EQ(window.styleMask(), mask | ak::Window::MINIATURIZABLE);
    EXPECT_FALSE(KvViewExtras::isOcculded(&window));
    EXPECT_GE(KvViewExtras::heightOfTitleBar(&window), 0);

    QLineEdit search(QStringLiteral("query"));
    KvViewExtras::clearSearch(&search);
    EXPECT_TRUE(search.text().isEmpty());
}

TEST(KvViewExtras, LabelCopiesItsSelectionAsPlainText) {
    // A known marker, so that a copy with nothing selected can be seen to leave the pasteboard as
    // it was.
    ak::Pasteboard::setString(QStringLiteral("before"));
    kit::KvLabel label(QStringLiteral("copy <b>this</b> text"));
    label.copy();
    EXPECT_EQ(ak::Pasteboard::string(), QStringLiteral("before")) << "nothing selected";
    // "copy " takes 5 characters and "<b>this</b>" takes 3 + 4 + 4 = 11. The offsets count the
    // tags because the label shows its text literally and does not read it as markup.
    label.setSelection(5, 11);
    label.copy();
    EXPECT_EQ(ak::Pasteboard::string(), QStringLiteral("<b>this</b>"));
    EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(KvViewExtras, AttributedTextMeasuringAndHyperlinks) {
    const QFont font = QApplication::font();
    // Ends with a line end on purpose: the measured size must still equal that of the same text
    // without it.
    const kit::AttributedText plain =
        kit::detectLinksAndColor(QStringLiteral("one line\n"), Qt::black, font);
    const QSizeF one = KvViewExtras::maxSizeOfString(QStringLiteral("one line"), font);
    EXPECT_EQ(
        KvViewExtras::sizeForSize(plain, QSizeF(KvViewExtras::UNBOUNDED, KvViewExtras::UNBOUNDED)),
        one);
    // 1000 is far wider than the text, so nothing wraps and the height is that of one line.
    EXPECT_FLOAT_EQ(KvViewExtras::heightForWidth(plain, 1000.0f), static_cast<float>(one.height()));
    EXPECT_FLOAT_EQ(KvViewExtras::widthForHeight(plain, 1000.0f), static_cast<float>(one.width()));
    EXPECT_EQ(KvViewExtras::sizeForSize(kit::AttributedText{}, QSizeF(100, 100)), QSizeF(0, 0));
    // A larger font in a run makes the text larger.
    kit::AttributedText big = plain;
    QFont large = font;
    large.setPointSizeF(font.pointSizeF() * 3);
    // Added after the base run and covering the same first three characters, "one", so the later
    // run's font has to win. The font is three times the size, while the check asks only for more
    // than double the height, which leaves room for how a font's metrics scale.
    big.runs.push_back({0, 3, large, Qt::black, std::nullopt, false, false});
    EXPECT_GT(KvViewExtras::heightForWidth(big, 1000.0f), one.height() * 2);

    const kit::AttributedText link = KvViewExtras::hyperlinkFromString(
        QStringLiteral("Help"), QUrl(QStringLiteral("https://example.com/help")));
    ASSERT_EQ(link.runs.size(), 1u);
    // The single run spans all four characters of "Help".
    EXPECT_EQ(link.runs[0].start, 0);
    EXPECT_EQ(link.runs[0].length, 4);
    EXPECT_EQ(link.runs[0].link, QUrl(QStringLiteral("https://example.com/help")));
    EXPECT_TRUE(link.runs[0].underline);
    EXPECT_TRUE(link.runs[0].pointingHandCursor);
    EXPECT_EQ(link.runs[0].color, QColor(0, 0, 238));
    // A colour passed by the caller replaces the default link blue, and an empty URL still
    // produces a run.
    EXPECT_EQ(KvViewExtras::hyperlinkFromString(QStringLiteral("x"), QUrl(), Qt::red).runs[0].color,
              QColor(Qt::red));
}
