/*
 * Checks the placeholder text view by looking at what it paints: the view is rendered to an image
 * and grey pixels are counted, or whole images are compared. Every picture is taken after pending
 * events have run, since a change to the text or the placeholder may reach the screen only then.
 * Two further tests cover pasting and the label and title of a pop-up item.
 */
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>

#include "ui/shell/kit/MCTextViewWithPlaceholder.h"

using kit::MCTextViewWithPlaceholder;

namespace {

// The view's picture, with the events that a set or an edit queued run.
QImage picture(MCTextViewWithPlaceholder& view) {
    QApplication::processEvents();
    return view.grab().toImage();
}

// Pixels of the placeholder's grey (within antialiasing) in the band where
// the placeholder is drawn.
int greyPixels(const QImage& image) {
    // Counts pixels whose channels differ by less than 4 and whose red is within 110 to 200. A
    // grey of (160, 160, 160) counts, while black text at 0 and a white background at 255 do not.
    int found = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 6; x < std::min(image.width(), 120); ++x) {
            const QColor c = image.pixelColor(x, y);
            found += std::abs(c.red() - c.green()) < 4 && std::abs(c.green() - c.blue()) < 4 &&
                     c.red() >= 110 && c.red() <= 200;
        }
    }
    return found;
}

// The view is a child of the window, which deletes it, so the raw pointer is valid as long as this
// struct lives.
struct PlaceholderView {
    QWidget window;
    MCTextViewWithPlaceholder* view = new MCTextViewWithPlaceholder(&window);
    PlaceholderView() {
        view->setGeometry(0, 0, 240, 60);
        // A frame would shift the text and could add grey pixels of its own to the counted band.
        view->setFrameStyle(0);
        window.resize(240, 60);
        window.show();
    }
};

}  // namespace

TEST(Placeholder, ShownWhileEmpty) {
    PlaceholderView p;
    const QImage blank = picture(*p.view);
    EXPECT_EQ(greyPixels(blank), 0);
    p.view->setPlaceholder("Type your chat message");
    const QImage withHint = picture(*p.view);
    EXPECT_GT(greyPixels(withHint), 20);
    withHint.save(QString::fromUtf8(::testing::TempDir().c_str()) + "/placeholder.png");

    p.view->setPlainText("hello");
    const QImage typed = picture(*p.view);
    p.view->setPlaceholder(QString());
    EXPECT_EQ(picture(*p.view), typed);  // with text, the placeholder plays no part

    p.view->setPlaceholder("Offline");
    p.view->clear();  // deleted to empty: the placeholder is back
    EXPECT_GT(greyPixels(picture(*p.view)), 10);
    p.view->setPlaceholder(QString());
    // Clearing the placeholder must restore the very first picture, pixel for pixel.
    EXPECT_EQ(picture(*p.view), blank);
}

TEST(Placeholder, PastesPlainTextOnly) {
    PlaceholderView p;
    auto* data = new QMimeData;
    data->setHtml("<b>bold</b> text");
    data->setText("bold text");
    // The clipboard takes ownership of the data, so the test does not delete it.
    QGuiApplication::clipboard()->setMimeData(data);
    p.view->paste();
    EXPECT_EQ(p.view->toPlainText(), "bold text");
    // Had the bold run survived the paste, the exported HTML would carry this weight.
    EXPECT_FALSE(p.view->toHtml().contains("font-weight:700"));
    EXPECT_EQ(p.view->font().pixelSize(), MCTextViewWithPlaceholder::kFontPixels);
}

TEST(Placeholder, PopUpButtonItemTitleIsTheValue) {
    const kit::PopUpButtonItem item =
        kit::PopUpButtonItem::popUpButtomItemWithLabel("Auto", "auto");
    // The title gives the second argument, the value, and not the label that the first one sets.
    EXPECT_EQ(item.title(), "auto");
    EXPECT_EQ(item.label, "Auto");
}
