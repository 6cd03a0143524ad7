/*
 * Turns receive and transmit figures into rows of display text, and writes a row out as
 * comma-separated text or as an HTML table row. Each value kind of CallStatItemMaker formats its
 * two figures with a helper from the unnamed namespace and hands the texts to row(), while
 * headings come from section(). Both end in finish(), the one place where a presentation maker
 * blanks columns. Figures that count as unknown become the placeholder text before that step, so a
 * row holds no numbers that still need checking.
 */
#include "ui/state/CallStatItem.h"

#include "ui/shell/kit/KitFormat.h"
#include "ui/shell/kit/UIUtils.h"

namespace state {

namespace {

QString localized(const char* key) {
    return kit::UIUtils::bundleString(QString::fromUtf8(key));
}

// Only a null label picks the default: QString() gives the default text, while QString("") is kept
// and leaves the label blank.
QString labelOr(const QString& label, const char* defaultKey) {
    return label.isNull() ? localized(defaultKey) : label;
}

QString placeholder() {
    return QString::fromLatin1(CALL_STAT_PLACEHOLDER);
}

QString withUnit(const char* formatKey, int64_t value) {
    return kit::fillFormat(localized(formatKey), {QString::number(value)});
}

// The limit is -1024 because that is the first value whose quotient is below zero: -1023 / 1024 is
// 0 and shows "0 kb/s", while 2047 shows "1 kb/s".
QString kbpsText(int64_t bitsPerSecond) {
    if (bitsPerSecond <= -1024) return placeholder();
    return withUnit("%ld kb/s", bitsPerSecond / 1024);  // toward zero: -1 shows 0
}

// Six significant digits print usual sizes in full, as in "1920x1080"; from a million up the 'g'
// format may switch to an exponent.
QString sizeText(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return placeholder();
    return QString::number(static_cast<double>(width), 'g', 6) + u'x' +
           QString::number(static_cast<double>(height), 'g', 6);
}

// Adding a half before the truncating cast rounds to nearest: 29.97 becomes 30.47 and shows 30.
// The sign is tested first, so -0.4 gives the placeholder and not 0.
QString fpsText(double fps) {
    if (fps < 0) return placeholder();
    return withUnit("%ld f/s", static_cast<int64_t>(fps + 0.5));
}

QString msText(int64_t value) {
    return value < 0 ? placeholder() : withUnit("%ld ms", value);
}

QString hzText(int64_t value) {
    if (value < 0) return placeholder();
    if (value >= 1000) return QString::number(value / 1000) + u' ' + localized("kHz");
    return QString::number(value) + u' ' + localized("Hz");
}

// 0.256 becomes 26.1 and shows "26 %"; a small loss such as 0.004 shows "0 %".
QString percentText(double fraction) {
    if (fraction < 0) return placeholder();
    return QString::number(static_cast<int64_t>(fraction * 100 + 0.5)) + QStringLiteral(" %");
}

QString intText(int64_t value) {
    return value < 0 ? placeholder() : QString::number(value);
}

QString securityText(bool encrypted) {
    return localized(encrypted ? "Encrypted" : "Unencrypted");
}

// Both arguments go into a single arg() call, which replaces the markers in one pass, so a "%1"
// inside the text stays as it is.
QString cell(const char* tag, const QString& text) {
    return QStringLiteral("  <%1>%2</%1>\n").arg(QString::fromLatin1(tag), text.toHtmlEscaped());
}

}  // namespace

// The spacer is tested first because row() gives it an indented label, which would otherwise count
// as a label here.
QString CallStatItem::toString() const {
    if (isSpacer) return QStringLiteral("\n");
    if (!label.isEmpty()) return label + u',' + rx + u',' + tx + u'\n';
    return rx + u',' + tx + u'\n';
}

QString CallStatItem::toHtml() const {
    if (isSpacer) return QStringLiteral("<tr>\n  <td colspan=\"3\">&nbsp;</td>\n");
    const char* tag = isSection ? "th" : "td";
    return QStringLiteral("<tr>\n") + cell(tag, label) + cell(tag, rx) + cell(tag, tx) +
           QStringLiteral("</tr>\n");
}

// The two tests are independent: with both directions started both columns go blank, with neither
// both keep their texts.
CallStatItem CallStatItemMaker::finish(CallStatItem item) const {
    if (presentation_) {
        if (state_.rxStarted) item.tx = QString("");
        if (state_.txStarted) item.rx = QString("");
    }
    return item;
}

CallStatItem CallStatItemMaker::row(const QString& label, const QString& rx,
                                    const QString& tx) const {
    CallStatItem item;
    item.label = kit::fillFormat(localized("  %@"), {label});
    item.rx = rx;
    item.tx = tx;
    return finish(std::move(item));
}

CallStatItem CallStatItemMaker::section(const QString& title) const {
    CallStatItem item;
    item.label = title;
    item.rx = localized("Receive");
    item.tx = localized("Transmit");
    item.isSection = true;
    return finish(std::move(item));
}

CallStatItem CallStatItemMaker::spacer() const {
    CallStatItem item = row(QString(""), QString(""), QString(""));
    item.isSpacer = true;
    return item;
}

// Placeholders are filled in before row() runs, so finish() can still blank the column of the
// unused direction.
CallStatItem CallStatItemMaker::codec(const QString& label, const QString& rx,
                                      const QString& tx) const {
    const QString shown = label.isEmpty() ? localized("Codec") : label;
    return row(shown, rx.isEmpty() ? placeholder() : rx, tx.isEmpty() ? placeholder() : tx);
}

CallStatItem CallStatItemMaker::kbps(const QString& label, int64_t rx, int64_t tx) const {
    return row(labelOr(label, "Bandwidth"), kbpsText(rx), kbpsText(tx));
}

CallStatItem CallStatItemMaker::res(const QString& label, int64_t rxWidth, int64_t rxHeight,
                                    int64_t txWidth, int64_t txHeight) const {
    return row(labelOr(label, "Resolution"), sizeText(rxWidth, rxHeight),
               sizeText(txWidth, txHeight));
}

CallStatItem CallStatItemMaker::fps(const QString& label, double rx, double tx) const {
    return row(labelOr(label, "Frame Rate"), fpsText(rx), fpsText(tx));
}

CallStatItem CallStatItemMaker::ms(const QString& label, int64_t rx, int64_t tx) const {
    return row(label, msText(rx), msText(tx));
}

CallStatItem CallStatItemMaker::hz(const QString& label, int64_t rx, int64_t tx) const {
    return row(label, hzText(rx), hzText(tx));
}

CallStatItem CallStatItemMaker::percent(const QString& label, double rx, double tx) const {
    return row(label, percentText(rx), percentText(tx));
}

CallStatItem CallStatItemMaker::ints(const QString& label, int64_t rx, int64_t tx) const {
    return row(label, intText(rx), intText(tx));
}

CallStatItem CallStatItemMaker::security(const QString& label, bool rx, bool tx) const {
    return row(labelOr(label, "Security"), securityText(rx), securityText(tx));
}

}  // namespace state
