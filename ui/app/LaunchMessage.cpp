/*
 * Converts between a URL and its one-line message, applying the same size limit and character
 * check in both directions.
 */
#include "ui/app/LaunchMessage.h"

#include <QtCore/QStringDecoder>

namespace launch {

namespace {

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        // The two separators have Unicode categories of their own, so the control category alone
        // would let them through.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<QByteArray> encode(const QString& url) {
    if (hasControlCharacter(url)) return std::nullopt;
    QByteArray bytes = url.toUtf8();
    // The 1 counts the line feed: 4096 URL bytes fit, 4097 do not.
    if (bytes.size() + 1 > MAX_BYTES) return std::nullopt;
    bytes.append('\n');
    return bytes;
}

std::optional<QString> decode(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > MAX_BYTES || bytes.back() != '\n') return std::nullopt;
    const QByteArrayView body(bytes.constData(), bytes.size() - 1);
    // Stateless makes a sequence cut off at the end an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString url = utf8.decode(body);
    if (utf8.hasError() || hasControlCharacter(url)) return std::nullopt;
    return url;
}

}  // namespace launch
