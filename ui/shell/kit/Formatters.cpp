/*
 * Checks and cuts text typed into fields, and turns plain text into attributed text with links.
 * The formatters answer whether a text is acceptable and may hand back a shortened one;
 * FormatterValidator translates that answer into Qt's validator states. The length rule sits in
 * properLength, and the digit formatter adds its own test after it. The transformers are thin
 * wrappers over detectLinksAndColor or a trim, and a text view setup and a centring helper
 * complete the set.
 */
#include "Formatters.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFontDatabase>
#include <QtGui/QTextCursor>

#include "ColorHolder.h"
#include "UIUtils.h"

namespace kit {

void LengthFormatter::setMaxLength(Formatter* formatter, int64_t maxLength) {
    // A null pointer or another kind of formatter is left alone. A PasscodeFormatter stores the
    // value but keeps its limit of 10, because its maxLength() override ignores it.
    if (auto* length = dynamic_cast<LengthFormatter*>(formatter)) length->setMaxLength(maxLength);
}

bool LengthFormatter::properLength(const QString& text, QString* replacement) const {
    // Goes through the virtual getter, not the field, so that a subclass's fixed limit holds.
    // `replacement` is written only when the text is too long.
    const int64_t limit = maxLength();
    if (limit == 0 || text.size() <= limit) return true;
    if (replacement != nullptr) *replacement = text.left(static_cast<qsizetype>(limit));
    return false;
}

std::optional<QString> LengthFormatter::stringForObjectValue(const QVariant& value) const {
    if (value.typeId() == QMetaType::QString) return value.toString();
    return std::nullopt;
}

// A finished value that is too long is refused, not cut: no replacement slot is passed. `object`
// stays untouched on failure.
bool LengthFormatter::getObjectValue(QVariant* object, const QString& text, QString* error) const {
    if (!properLength(text, nullptr)) {
        if (error != nullptr) *error = UIUtils::bundleString(QString::fromLatin1(kTooLongText));
        return false;
    }
    if (object != nullptr) *object = text;
    return true;
}

bool LengthFormatter::isPartialStringValid(const QString& partial, QString* newEditing,
                                           QString*) const {
    return properLength(partial, newEditing);
}

bool LengthFormatter::isPartialStringValid(QString* partial, TextRange* proposedSelection,
                                           const QString&, TextRange, QString*) const {
    if (partial == nullptr) return true;
    // The same string is input and output here. That works because the length is compared first
    // and the cut copy is made before it is assigned. False with a changed `partial` means cut,
    // which FormatterValidator relies on.
    if (properLength(*partial, partial)) return true;
    // The slot holds the cut text: the insertion point goes to its end.
    if (proposedSelection != nullptr) *proposedSelection = TextRange{partial->size(), 0};
    return false;
}

// An empty text passes, so a field can be cleared.
bool DigitsOnlyFormatter::containsOnlyDigits(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9') return false;
    }
    return true;
}

bool DigitsOnlyFormatter::getObjectValue(QVariant* object, const QString& text,
                                         QString* error) const {
    // Passes a null object so that nothing is stored before the digit test has passed too. For a
    // text that fails both tests, the length error is the one reported.
    if (!LengthFormatter::getObjectValue(nullptr, text, error)) return false;
    if (!containsOnlyDigits(text)) {
        if (error != nullptr) *error = UIUtils::bundleString(QString::fromLatin1(kDigitsOnlyText));
        return false;
    }
    if (object != nullptr) *object = text;
    return true;
}

bool DigitsOnlyFormatter::isPartialStringValid(const QString& partial, QString* newEditing,
                                               QString* error) const {
    // Runs first, so `newEditing` receives the cut text even if the input also holds other
    // characters.
    const bool proper = LengthFormatter::isPartialStringValid(partial, newEditing, error);
    return proper && containsOnlyDigits(partial);
}

bool DigitsOnlyFormatter::isPartialStringValid(QString* partial, TextRange* proposedSelection,
                                               const QString& original, TextRange originalSelection,
                                               QString* error) const {
    if (partial == nullptr) return true;
    if (!LengthFormatter::isPartialStringValid(partial, proposedSelection, original,
                                               originalSelection, error)) {
        return false;
    }
    return containsOnlyDigits(*partial);
}

QValidator::State FormatterValidator::validate(QString& input, int& position) const {
    if (formatter_ == nullptr) return Acceptable;
    QString partial = input;
    TextRange selection{position, 0};
    if (formatter_->isPartialStringValid(&partial, &selection, input, TextRange{position, 0},
                                         nullptr)) {
        return Acceptable;
    }
    // Tells a cut from a refusal by comparing with the input. With a limit of 4, "12345" comes
    // back as "1234" and is accepted with the cursor at 4; under the digit formatter "12a" comes
    // back unchanged and ends as Invalid, on which QLineEdit drops the edit.
    if (partial != input) {
        // Cut to the limit: the field takes the cut text, cursor at its end.
        input = partial;
        position = static_cast<int>(selection.location);
        return Acceptable;
    }
    return Invalid;
}

namespace {

QFont defaultTextFont() {
    QFont font(QFontDatabase::hasFamily(QStringLiteral("Helvetica Neue"))
                   ? QStringLiteral("Helvetica Neue")
                   : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    return font;
}

const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:(?:https?|ftp)://[^\s<>"]+)|(?:\bwww\.[^\s<>"]+)|)"
                       R"((?:\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b))"));
    return pattern;
}

}  // namespace

AttributedText detectLinksAndColor(const QString& text, const QColor& color,
                                   const std::optional<QFont>& font) {
    const QFont used = font ? *font : defaultTextFont();
    AttributedText result;
    result.text = text;
    if (text.isEmpty()) return result;
    // Covers the whole text and must stay first: the link runs after it overlap it and carry their
    // own colour. An empty text has no runs at all.
    result.runs.push_back({0, text.size(), used, color, std::nullopt, false, false});
    auto matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QString found = match.captured(0);
        // Sentence punctuation after a link is not part of it.
        while (!found.isEmpty() && QStringLiteral(".,;:!?)'").contains(found.back())) found.chop(1);
        if (found.isEmpty()) continue;
        QUrl url;
        // The text as typed is not always a full URL, so a missing scheme is added here; the
        // displayed text stays unchanged.
        if (found.contains(QStringLiteral("://"))) {
            url = QUrl(found);
        } else if (found.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) {
            url = QUrl(QStringLiteral("http://") + found);
        } else {
            url = QUrl(QStringLiteral("mailto:") + found);
        }
        // A match that QUrl rejects stays ordinary text under the first run.
        if (!url.isValid()) continue;
        // The length comes from the trimmed text, not the match: 20 units ending in "!)" give a
        // run of 18. The start still holds because trimming works from the end.
        result.runs.push_back({match.capturedStart(0), found.size(), used,
                               ColorHolder::detectedLinkTextColor(), url, true, true});
    }
    return result;
}

std::optional<AttributedText> DetectLinksColorWhite::transformedValue(
    const std::optional<QString>& text) {
    // A missing value stays missing, unlike an empty text, which yields an empty result.
    if (!text) return std::nullopt;
    return detectLinksAndColor(*text, Qt::white);
}
std::optional<QString> DetectLinksColorWhite::reverseTransformedValue(
    const std::optional<AttributedText>& value) {
    if (!value) return std::nullopt;
    // Fonts, colours and links are dropped; the text itself was never altered, so the round trip
    // is exact.
    return value->text;
}
std::optional<AttributedText> ChatMessageTextValueTransformer::transformedValue(
    const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return detectLinksAndColor(*text, ColorHolder::chatMessageTextColor());
}
std::optional<QString> ChatMessageTextValueTransformer::reverseTransformedValue(
    const std::optional<AttributedText>& value) {
    if (!value) return std::nullopt;
    return value->text;
}

std::optional<QString> TrimWhitespaceValueTransformer::transformedValue(
    const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Blanks inside the text are kept.
    return text->trimmed();
}

// The constructors do not call this, so the look applies once the caller has run it.
void KvTextViewColorLinks::awakeFromNib() {
    QPalette colours = palette();
    colours.setColor(QPalette::Link, QColor::fromRgbF(0.6f, 0.6f, 1.0f, 1.0f));
    setPalette(colours);
    document()->setDocumentMargin(0);
    setViewportMargins(0, 0, 0, 0);
}

void KvTextViewColorLinks::focusOutEvent(QFocusEvent* event) {
    QTextCursor cursor = textCursor();
    // Moving the cursor without keeping its anchor clears the selection, before the base class
    // handles the focus loss.
    cursor.setPosition(0);
    setTextCursor(cursor);
    QTextEdit::focusOutEvent(event);
}

QRectF verticallyCenteredDrawingRect(const QRectF& baseRect, const QSizeF& cellSize) {
    QRectF rect = baseRect;
    const double excess = rect.height() - cellSize.height();
    if (excess > 0) {
        // setHeight keeps the top and moveTop keeps the height, so the two steps do not disturb
        // each other. A base 30 high at top 10 with a text 20 high becomes 20 high at top 15.
        rect.setHeight(rect.height() - excess);
        rect.moveTop(rect.top() + excess / 2);
    }
    return rect;
}

}  // namespace kit
