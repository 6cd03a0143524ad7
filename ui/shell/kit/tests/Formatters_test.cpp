/*
 * Exercises text formatters by direct calls and through a real line edit, so that a rule and its
 * effect on typing and pasting are checked together. A small helper joins a formatter to a
 * QLineEdit by way of a validator; the tests insert text and read back what the edit kept. The
 * other tests cover transformers that turn plain text into coloured runs with links, a centring
 * helper, and a text view that drops its selection when it loses focus.
 */
#include <gtest/gtest.h>

#include <QtGui/QFocusEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include "ui/shell/kit/ColorHolder.h"
#include "ui/shell/kit/Formatters.h"

using namespace kit;

namespace {

// A field with the formatter, as the text system edits it: each change
// through the validator.
struct Field {
    explicit Field(const LengthFormatter& formatter) : validator(&formatter) {
        edit.setValidator(&validator);
    }
    // Declared before the edit, so it is destroyed after it: setValidator() does not take
    // ownership, and the edit must not outlive the validator it points to.
    FormatterValidator validator;
    QLineEdit edit;
};

}  // namespace

TEST(Formatters, LengthLimitAndPasting) {
    LengthFormatter unlimited;
    // With no maximum set, 5000 characters pass; the null pointer means the caller does not want
    // the shortened text.
    EXPECT_TRUE(unlimited.properLength(QString(5000, u'x'), nullptr));

    LengthFormatter five;
    Formatter* asBase = &five;
    // The setter takes the base type, and reading five.maxLength() shows that the limit reached
    // the derived object.
    LengthFormatter::setMaxLength(asBase, 5);
    EXPECT_EQ(five.maxLength(), 5);
    Field field(five);
    field.edit.insert("1234567");  // a paste into the empty field
    EXPECT_EQ(field.edit.text(), "12345");
    EXPECT_EQ(field.edit.cursorPosition(), 5);
    // UTF-16 units: one emoji is two.
    QString cut;
    // Four letters plus two units make 6, one over the limit of 5, so the text is refused and a
    // 5-unit version is handed back.
    EXPECT_FALSE(five.properLength(QString::fromUtf8("abcd\xF0\x9F\x98\x80"), &cut));
    EXPECT_EQ(cut.size(), 5);

    struct NotALength : Formatter {};
    NotALength other;
    LengthFormatter::setMaxLength(&other, 3);  // changes nothing, and does not fail
}

TEST(Formatters, DigitsAndPasscodes) {
    EXPECT_TRUE(DigitsOnlyFormatter::containsOnlyDigits(""));
    EXPECT_TRUE(DigitsOnlyFormatter::containsOnlyDigits("0123456789"));
    // Only ASCII 0 to 9 count. QChar::isDigit() would accept both characters tested here.
    EXPECT_FALSE(DigitsOnlyFormatter::containsOnlyDigits(
        QString::fromUtf8("12\xEF\xBC\x93")));  // full-width 3
    EXPECT_FALSE(
        DigitsOnlyFormatter::containsOnlyDigits(QString::fromUtf8("\xD9\xA3")));  // Arabic-Indic 3
    DigitsOnlyFormatter digits;
    digits.setMaxLength(4);
    QString error;
    QVariant value;
    // Each bad input breaks one rule only: "12a" fits within four characters but has a letter,
    // "123456" is all digits but two too long. That ties each message to its rule.
    EXPECT_FALSE(digits.getObjectValue(&value, "12a", &error));
    EXPECT_EQ(error, "Digits only.");
    EXPECT_FALSE(digits.getObjectValue(&value, "123456", &error));
    EXPECT_EQ(error, "Your entry is too long. Try entering a shorter value.");
    EXPECT_TRUE(digits.getObjectValue(&value, "1234", &error));
    EXPECT_EQ(value.toString(), "1234");

    Field typed(digits);
    typed.edit.insert("12");
    typed.edit.insert("a");  // a typed letter is refused
    EXPECT_EQ(typed.edit.text(), "12");

    PasscodeFormatter passcode;
    passcode.setMaxLength(20);
    // A request for 20 is lowered to the passcode's own ceiling of ten.
    EXPECT_EQ(passcode.maxLength(), 10);
    Field code(passcode);
    code.edit.insert("123456789012345");
    EXPECT_EQ(code.edit.text(), "1234567890");
    Field letters(passcode);
    letters.edit.insert("abcdefghijkl");  // cut to ten, without the digit test
    EXPECT_EQ(letters.edit.text(), "abcdefghij");
    // The field may hold letters, but reading the value still applies the digit rule, so they are
    // refused here.
    EXPECT_FALSE(passcode.getObjectValue(&value, letters.edit.text(), &error));
    EXPECT_EQ(error, "Digits only.");
    EXPECT_TRUE(passcode.isPartialStringValid(nullptr, nullptr, "", {}, nullptr));
}

TEST(Formatters, TransformersAndLinks) {
    const std::optional<AttributedText> chat = ChatMessageTextValueTransformer::transformedValue(
        QString("see https://example.org/a?b=1, then"));
    ASSERT_TRUE(chat.has_value());
    // One run carries the text colour and one the link. The comma after the address stays outside
    // the link.
    ASSERT_EQ(chat->runs.size(), 2u);
    EXPECT_EQ(chat->runs[0].color, ColorHolder::chatMessageTextColor());
    const AttributedText::Run& link = chat->runs[1];
    EXPECT_EQ(chat->text.mid(link.start, link.length), "https://example.org/a?b=1");
    EXPECT_EQ(link.link, QUrl("https://example.org/a?b=1"));
    EXPECT_TRUE(link.underline);
    EXPECT_EQ(link.color, ColorHolder::detectedLinkTextColor());
    EXPECT_EQ(ChatMessageTextValueTransformer::reverseTransformedValue(chat),
              "see https://example.org/a?b=1, then");

    const AttributedText more =
        detectLinksAndColor("mail ada@example.com or www.example.net.", Qt::black);
    ASSERT_EQ(more.runs.size(), 3u);
    EXPECT_EQ(more.runs[1].link, QUrl("mailto:ada@example.com"));
    EXPECT_EQ(more.runs[2].link, QUrl("http://www.example.net"));
    const AttributedText none = detectLinksAndColor("no links here", Qt::red);
    ASSERT_EQ(none.runs.size(), 1u);
    EXPECT_EQ(none.runs[0].color, QColor(Qt::red));
    EXPECT_FALSE(none.runs[0].link.has_value());
    // Empty text gives no run at all, so runs[0] may be read only for non-empty text.
    EXPECT_TRUE(detectLinksAndColor("", Qt::red).runs.empty());
    EXPECT_EQ(DetectLinksColorWhite::transformedValue("x")->runs[0].color, QColor(Qt::white));
    EXPECT_FALSE(DetectLinksColorWhite::transformedValue(std::nullopt).has_value());

    EXPECT_EQ(TrimWhitespaceValueTransformer::transformedValue(QString(" \n text \t\n")), "text");
    EXPECT_FALSE(TrimWhitespaceValueTransformer::reverseTransformedValue(std::nullopt).has_value());
}

TEST(Formatters, SmallControls) {
    // The spare height is 30 - 16 = 14, and half of it gives y = 7. In the next case the content
    // is taller than the bounds, so the bounds come back instead of a negative offset.
    EXPECT_EQ(verticallyCenteredDrawingRect(QRectF(0, 0, 100, 30), QSizeF(100, 16)),
              QRectF(0, 7, 100, 16));
    EXPECT_EQ(verticallyCenteredDrawingRect(QRectF(0, 0, 100, 10), QSizeF(100, 16)),
              QRectF(0, 0, 100, 10));

    KvTextViewColorLinks view;
    view.awakeFromNib();
    EXPECT_EQ(view.palette().color(QPalette::Link), QColor::fromRgbF(0.6f, 0.6f, 1.0f, 1.0f));
    EXPECT_EQ(view.document()->documentMargin(), 0.0);
    view.setPlainText("some text");
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(2);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    // Sent directly, so the result does not depend on the window system giving the view focus
    // first.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&view, &out);
    EXPECT_EQ(view.textCursor().position(), 0);
    EXPECT_FALSE(view.textCursor().hasSelection());
}
