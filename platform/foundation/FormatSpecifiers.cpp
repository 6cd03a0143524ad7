/*
 * Parses printf-style text into the list of argument kinds it would read, and compares two such
 * lists. argumentKinds runs a temporary SpecifierReader, which jumps from one '%' to the next and
 * files each argument under its position in a map; agree does this for both texts. A specifier
 * that cannot be parsed ends the read with no list, which is not the same as the empty list of a
 * text without specifiers.
 */
#include "FormatSpecifiers.h"

#include <map>

namespace fnd {

namespace {

// Reads a decimal number at `at`; -1 when there is none.
int readNumber(const QString& text, qsizetype& at) {
    int value = -1;
    while (at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 128) {
        value = (value < 0 ? 0 : value) * 10 + (text.at(at).unicode() - '0');
        // Stopping above 10000 keeps the value far from int overflow; callers treat -2 as an
        // invalid format.
        if (value > 10000) return -2;
        ++at;
    }
    return value;
}

QString conversionKind(QChar conversion) {
    switch (conversion.unicode()) {
        case '@':
            return QStringLiteral("@");
        case 'd':
        case 'i':
            return QStringLiteral("d");
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return QStringLiteral("u");
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return QStringLiteral("f");
        case 'c':
            return QStringLiteral("c");
        case 'C':
            return QStringLiteral("C");
        case 's':
            return QStringLiteral("s");
        case 'S':
            return QStringLiteral("S");
        case 'p':
            return QStringLiteral("p");
        default:
            return QString();
    }
}

class SpecifierReader {
public:
    explicit SpecifierReader(const QString& text) : text_(text) {}

    std::optional<QStringList> read() {
        qsizetype at = 0;
        while (true) {
            at = text_.indexOf(u'%', at);
            if (at < 0) break;
            ++at;
            if (at < text_.size() && text_.at(at) == u'%') {
                ++at;
                continue;
            }
            if (!specifier(at)) return std::nullopt;
        }
        QStringList kinds;
        int expected = 1;
        // The map yields positions in ascending order, so they must run 1, 2, 3 and so on: "%2$@"
        // alone starts at 2 and gives no list.
        for (const auto& [position, kind] : kinds_) {
            // A gap in the positions leaves an argument of unknown kind.
            if (position != expected) return std::nullopt;
            kinds.append(kind);
            ++expected;
        }
        return kinds;
    }

private:
    bool add(int position, const QString& kind) {
        auto [found, inserted] = kinds_.emplace(position, kind);
        return inserted || found->second == kind;
    }

    bool specifier(qsizetype& at) {
        // An explicit position: digits and '$'.
        int position = 0;
        qsizetype save = at;
        int number = readNumber(text_, at);
        if (number == -2) return false;
        if (number > 0 && at < text_.size() && text_.at(at) == u'$') {
            position = number;
            ++at;
        } else {
            // Without a '$' the digits were flags or a width, so they are read again: in "%05d"
            // the rewind lets '0' count as a flag and 5 as the width.
            at = save;
        }
        while (at < text_.size() && QStringLiteral("-+ #0'").contains(text_.at(at))) ++at;
        if (!widthOrPrecision(at)) return false;
        if (at < text_.size() && text_.at(at) == u'.') {
            ++at;
            if (!widthOrPrecision(at)) return false;
        }
        QString length;
        // Two-letter lengths come before their one-letter starts: with "h" tried first, "%hhd"
        // would leave the second 'h' as its conversion and be rejected.
        static const char* const kLengths[] = {"hh", "ll", "h", "l", "q", "z", "t", "j", "L"};
        for (const char* candidate : kLengths) {
            QString prefix = QString::fromLatin1(candidate);
            if (text_.mid(at, prefix.size()) == prefix) {
                length = prefix;
                at += prefix.size();
                break;
            }
        }
        if (at >= text_.size()) return false;
        const QString kind = conversionKind(text_.at(at));
        if (kind.isEmpty()) return false;  // "%n" and unknown conversions among them
        ++at;
        if (position == 0) position = ++implicit_;
        return add(position, length + kind);
    }

    // A '*' takes its position before the conversion does, so "%*d" fills positions 1 and 2, both
    // with "d". A missing number is accepted.
    bool widthOrPrecision(qsizetype& at) {
        if (at < text_.size() && text_.at(at) == u'*') {
            ++at;
            return add(++implicit_, QStringLiteral("d"));
        }
        return readNumber(text_, at) != -2;
    }

    // Held by reference, so the text must outlive the reader.
    const QString& text_;
    std::map<int, QString> kinds_;
    int implicit_ = 0;
};

}  // namespace

std::optional<QStringList> FormatSpecifiers::argumentKinds(const QString& format) {
    return SpecifierReader(format).read();
}

bool FormatSpecifiers::agree(const QString& key, const QString& translation) {
    std::optional<QStringList> theirs = argumentKinds(translation);
    if (!theirs) return false;
    std::optional<QStringList> ours = argumentKinds(key);
    // The key "100%" has no list because of its final '%', so it accepts the translation "100" but
    // not "%d".
    if (!ours) return theirs->isEmpty();
    return *ours == *theirs;
}

}  // namespace fnd
