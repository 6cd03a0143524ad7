#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QValidator>
#include <QtWidgets/QTextEdit>
#include <cstdint>
#include <optional>
#include <vector>

namespace kit {

// The base of the text-field formatters, so that a field's formatter can be
// handed around without knowing its kind.
class Formatter {
public:
    virtual ~Formatter() = default;
};

struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
};

// Limits a field to maxLength UTF-16 units (0: no limit). Typing past the
// limit, or pasting a longer text, keeps the first maxLength units with the
// insertion point after them. Main thread only.
class LengthFormatter : public Formatter {
public:
    static constexpr const char* kTooLongText =
        "Your entry is too long. Try entering a shorter value.";

    // Sets the limit when the formatter is a LengthFormatter (or a subclass).
    static void setMaxLength(Formatter* formatter, int64_t maxLength);

    virtual int64_t maxLength() const { return maxLength_; }
    void setMaxLength(int64_t maxLength) { maxLength_ = maxLength; }

    // YES within the limit; else NO, with the cut text in `replacement`.
    bool properLength(const QString& text, QString* replacement) const;
    std::optional<QString> stringForObjectValue(const QVariant& value) const;
    virtual bool getObjectValue(QVariant* object, const QString& text, QString* error) const;
    virtual bool isPartialStringValid(const QString& partial, QString* newEditing,
                                      QString* error) const;
    // The variant the text system calls on every edit: `partial` may be
    // replaced by its cut form, the selection put at its end.
    virtual bool isPartialStringValid(QString* partial, TextRange* proposedSelection,
                                      const QString& original, TextRange originalSelection,
                                      QString* error) const;

private:
    int64_t maxLength_ = 0;
};

// Digits 0 to 9 only (ASCII; other scripts' digits are refused). A text cut
// to the limit is taken as cut, without the digit test; a change within the
// limit that brings in anything else is refused.
class DigitsOnlyFormatter : public LengthFormatter {
public:
    static constexpr const char* kDigitsOnlyText = "Digits only.";
    static bool containsOnlyDigits(const QString& text);

    bool getObjectValue(QVariant* object, const QString& text, QString* error) const override;
    bool isPartialStringValid(const QString& partial, QString* newEditing,
                              QString* error) const override;
    bool isPartialStringValid(QString* partial, TextRange* proposedSelection,
                              const QString& original, TextRange originalSelection,
                              QString* error) const override;
};

// Meeting passcodes: digits, at most 10 whatever was set.
class PasscodeFormatter : public DigitsOnlyFormatter {
public:
    static constexpr int64_t kPasscodeLength = 10;
    int64_t maxLength() const override { return kPasscodeLength; }
};

// A formatter on a QLineEdit: each edit goes through the range variant; a
// cut text replaces the edit with the cursor at its end, a refused one
// keeps the field's previous text.
class FormatterValidator : public QValidator {
public:
    explicit FormatterValidator(const LengthFormatter* formatter, QObject* parent = nullptr)
        : QValidator(parent), formatter_(formatter) {}
    State validate(QString& input, int& position) const override;

private:
    const LengthFormatter* formatter_;
};

// Text with runs of attributes, as the chat views show it.
struct AttributedText {
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        QFont font;
        QColor color;
        std::optional<QUrl> link;
        bool underline = false;
        bool pointingHandCursor = false;
    };
    QString text;
    std::vector<Run> runs;  // the whole text first, then one per link
};

// Links in a text: scheme URLs (http, https, ftp), "www." addresses (as
// http) and e-mail addresses (as mailto), trailing punctuation left out.
// Each link's run carries the link colour, an underline and the pointing
// hand; the whole text has the colour and the font (13-pixel "Helvetica
// Neue" or its stand-in when none is given).
AttributedText detectLinksAndColor(const QString& text, const QColor& color,
                                   const std::optional<QFont>& font = std::nullopt);

// The value transformers the interface files name.
class DetectLinksColorWhite {
public:
    static std::optional<AttributedText> transformedValue(const std::optional<QString>& text);
    static std::optional<QString> reverseTransformedValue(
        const std::optional<AttributedText>& value);
};
class ChatMessageTextValueTransformer {
public:
    static std::optional<AttributedText> transformedValue(const std::optional<QString>& text);
    static std::optional<QString> reverseTransformedValue(
        const std::optional<AttributedText>& value);
};
class TrimWhitespaceValueTransformer {
public:
    static std::optional<QString> transformedValue(const std::optional<QString>& text);
    static std::optional<QString> reverseTransformedValue(const std::optional<QString>& text) {
        return transformedValue(text);
    }
};

// A text view with its own link colour (0.6, 0.6, 1.0), no padding or inset,
// whose selection collapses to the start when editing ends.
class KvTextViewColorLinks : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    void awakeFromNib();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// A text cell's drawing rectangle centred vertically on its text: the base
// rectangle less the excess height, moved down by half of it; unchanged when
// the text is as tall or taller.
QRectF verticallyCenteredDrawingRect(const QRectF& baseRect, const QSizeF& cellSize);

}  // namespace kit
