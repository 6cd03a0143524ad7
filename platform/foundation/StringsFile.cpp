/*
 * Reads text made of "key" = "value"; entries into a StringsTable and prints a table back in the
 * same form. StringsFile::parse() chooses the encoding and decodes, then parseText() runs a
 * StringsParser over the text. Its methods share the position at_: table() loops over the entries,
 * skipSpace() moves between tokens and token() reads one. A method that fails may leave a precise
 * reason in failure_, which is preferred to the general one from table().
 */
#include "StringsFile.h"

#include <QtCore/QStringDecoder>
#include <algorithm>

namespace fnd {

namespace {

// A slash or colon inside a bare word is text, so a//b is one token; two slashes where a token
// would start are a comment, because skipSpace() runs first.
bool isUnquotedChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'-' || c == u'/' || c == u':' ||
           c == u'$';
}

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - '0';
    if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
    return -1;
}

class StringsParser {
public:
    explicit StringsParser(const QString& text) : text_(text) {}

    std::optional<StringsTable> table(QString* error) {
        StringsTable result;
        while (skipSpace()) {
            QString key;
            if (!token(key)) return fail(error, "a key was expected");
            if (!skipSpace()) return fail(error, "the file ends after a key");
            QString value;
            // A key followed directly by a semicolon stands for itself: Cancel; gives the key
            // Cancel the value Cancel.
            if (peek() == u';') {
                value = key;
            } else {
                if (peek() != u'=') return fail(error, "'=' was expected");
                ++at_;
                if (!skipSpace()) return fail(error, "the file ends after '='");
                if (!token(value)) return fail(error, "a value was expected");
                if (!skipSpace() || peek() != u';') return fail(error, "';' was expected");
            }
            ++at_;
            result.insert(key, value);
        }
        // skipSpace() returns false for an unclosed comment as well as for a normal end, and
        // failure_ tells the two apart. The null reason leaves its message in place.
        if (!failure_.isEmpty()) return fail(error, nullptr);
        return result;
    }

private:
    QChar peek() const { return text_.at(at_); }

    std::optional<StringsTable> fail(QString* error, const char* why) {
        // The first reason wins: for an unclosed value string, table() offers "a value was
        // expected", but the message recorded by quoted() is the one reported.
        if (why != nullptr && failure_.isEmpty()) failure_ = QString::fromUtf8(why);
        if (error != nullptr) *error = QStringLiteral("%1 (line %2)").arg(failure_).arg(line());
        return std::nullopt;
    }

    // Counts the line breaks before at_, and only when a failure is reported. An unclosed string
    // or comment has moved at_ to the end, so the line given is the last one, not the one where it
    // opened.
    int line() const {
        const qsizetype end = std::min(at_, text_.size());
        return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + end, u'\n'));
    }

    // Skips white space and comments; false at the end (or on an open comment).
    bool skipSpace() {
        while (at_ < text_.size()) {
            QChar c = text_.at(at_);
            if (c.isSpace()) {
                ++at_;
            } else if (c == u'/' && at_ + 1 < text_.size() && text_.at(at_ + 1) == u'*') {
                qsizetype end = text_.indexOf(QStringLiteral("*/"), at_ + 2);
                if (end < 0) {
                    failure_ = QStringLiteral("a comment is not closed");
                    at_ = text_.size();
                    return false;
                }
                at_ = end + 2;
            } else if (c == u'/' && at_ + 1 < text_.size() && text_.at(at_ + 1) == u'/') {
                qsizetype end = text_.indexOf(u'\n', at_ + 2);
                at_ = end < 0 ? text_.size() : end + 1;
            } else {
                return true;
            }
        }
        return false;
    }

    // Needs a character at at_, which a true result from skipSpace() has established. A bare word
    // must have at least one character, while a quoted token may be empty.
    bool token(QString& out) {
        if (peek() == u'"') return quoted(out);
        const qsizetype start = at_;
        while (at_ < text_.size() && isUnquotedChar(text_.at(at_))) ++at_;
        out = text_.mid(start, at_ - start);
        return at_ > start;
    }

    // Appends to out, so the caller passes an empty string. A raw line break between the quotes is
    // kept as part of the text.
    bool quoted(QString& out) {
        ++at_;
        while (at_ < text_.size()) {
            QChar c = text_.at(at_++);
            if (c == u'"') return true;
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            // A backslash as the very last character has nothing to escape and is reported as an
            // unclosed string.
            if (at_ >= text_.size()) break;
            if (!escape(out)) return false;
        }
        failure_ = QStringLiteral("a string is not closed");
        return false;
    }

    // Entered with at_ on the character after the backslash, and leaves it after the last
    // character the escape uses.
    bool escape(QString& out) {
        QChar c = text_.at(at_++);
        switch (c.unicode()) {
            case 'n':
                out.append(u'\n');
                return true;
            case 't':
                out.append(u'\t');
                return true;
            case 'r':
                out.append(u'\r');
                return true;
            case 'a':
                out.append(QChar(7));
                return true;
            case 'b':
                out.append(QChar(8));
                return true;
            case 'f':
                out.append(QChar(12));
                return true;
            case 'v':
                out.append(QChar(11));
                return true;
            case 'U':
            case 'u': {
                int value = 0;
                // Exactly four digits are read, so \U0041 gives 4 * 16 + 1 = 65, the letter A, and
                // a fifth digit is plain text. Each escape is one UTF-16 unit; a character beyond
                // U+FFFF takes two of them.
                for (int digit = 0; digit < 4; ++digit) {
                    int v = at_ < text_.size() ? hexValue(text_.at(at_)) : -1;
                    if (v < 0) {
                        failure_ = QStringLiteral("a \\U escape needs four hex digits");
                        return false;
                    }
                    value = value * 16 + v;
                    ++at_;
                }
                out.append(QChar(static_cast<char16_t>(value)));
                return true;
            }
            default:
                break;
        }
        if (c >= u'0' && c <= u'7') {
            int value = c.unicode() - '0';
            // One to three octal digits: \101 gives (1 * 8 + 0) * 8 + 1 = 65, the letter A. The
            // first character outside 0 to 7 ends the number, so \18 is the unit 1 followed by the
            // text 8.
            for (int digit = 1; digit < 3 && at_ < text_.size(); ++digit) {
                QChar next = text_.at(at_);
                if (next < u'0' || next > u'7') break;
                value = value * 8 + (next.unicode() - '0');
                ++at_;
            }
            out.append(QChar(static_cast<char16_t>(value)));
            return true;
        }
        // Any other escaped character stands for itself (\" and \\ among them).
        out.append(c);
        return true;
    }

    // A reference, not a copy: the text must outlive the parser.
    const QString& text_;
    qsizetype at_ = 0;
    QString failure_;
};

}  // namespace

std::optional<StringsTable> StringsFile::parseText(const QString& text, QString* error) {
    return StringsParser(text).table(error);
}

std::optional<StringsTable> StringsFile::parse(const QByteArray& bytes, QString* error) {
    // Tested before decoding, so an oversized input costs no second buffer. A size of exactly
    // kMaxBytes is accepted.
    if (bytes.size() > kMaxBytes) {
        if (error != nullptr)
            *error = QStringLiteral("the file is larger than %1 bytes").arg(kMaxBytes);
        return std::nullopt;
    }
    // The first two bytes decide: FF FE is little-endian UTF-16, FE FF is big-endian, and anything
    // else is decoded as UTF-8.
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
    }
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        if (error != nullptr) *error = QStringLiteral("the text is not valid in its encoding");
        return std::nullopt;
    }
    // The decoder keeps a UTF-8 byte-order mark as U+FEFF; UTF-16 ones it drops.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return parseText(text, error);
}

// Undoes what quoted() and escape() do, so that text put through here reads back unchanged.
QString StringsFile::quote(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar c = text.at(index);
        // A proper surrogate pair is copied whole, and the extra step of index keeps its second
        // half from being treated as a lone surrogate below.
        if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++index));
            continue;
        }
        switch (c.unicode()) {
            case '"':
                out.append(QStringLiteral("\\\""));
                break;
            case '\\':
                out.append(QStringLiteral("\\\\"));
                break;
            case '\n':
                out.append(QStringLiteral("\\n"));
                break;
            case '\t':
                out.append(QStringLiteral("\\t"));
                break;
            case '\r':
                out.append(QStringLiteral("\\r"));
                break;
            default:
                // Control characters and lone surrogates go as \U escapes, so
                // that the printed file is valid UTF-8 and reads back equal.
                if (c.unicode() < 0x20 || c.isSurrogate()) {
                    // Padded to the four digits that escape() requires: the unit 0x1B is written
                    // as \U001b. Its lower-case digits are accepted by hexValue().
                    out.append(QStringLiteral("\\U%1").arg(c.unicode(), 4, 16, QChar(u'0')));
                } else {
                    out.append(c);
                }
        }
    }
    out.append(u'"');
    return out;
}

QByteArray StringsFile::print(const StringsTable& table) {
    QStringList keys = table.keys();
    // Sorting makes the output depend on the contents alone, so equal tables print the same bytes.
    // The result has no byte-order mark, and parse() takes it as UTF-8.
    std::sort(keys.begin(), keys.end());
    QString text;
    for (const QString& key : keys) {
        text +=
            quote(key) + QStringLiteral(" = ") + quote(table.value(key)) + QStringLiteral(";\n");
    }
    return text.toUtf8();
}

}  // namespace fnd
