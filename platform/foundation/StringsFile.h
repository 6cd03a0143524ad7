#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <optional>

namespace fnd {

using StringsTable = QHash<QString, QString>;

// The strings-file format of the bundle's tables and of the user's override
// file, one parser for both:
//
//   /* a comment */  // a line comment
//   "key" = "value";
//   key = value;          (unquoted: letters, digits and _ . - / : $)
//   "key";                (the key is its own value)
//
// Quoted strings take the escapes \" \\ \n \t \r \a \b \f \v, \ooo (octal),
// \Uxxxx and \uxxxx (UTF-16 units). The bytes are UTF-16 when they start with
// a byte-order mark (either order), else UTF-8 (a UTF-8 mark is skipped);
// bytes that are not valid UTF-8 are refused. The last of two equal keys wins.
class StringsFile {
public:
    // Inputs above this size are refused unread.
    static constexpr qsizetype kMaxBytes = 8 * 1024 * 1024;

    // The table, or none with the reason (and line) in `error`.
    static std::optional<StringsTable> parse(const QByteArray& bytes, QString* error = nullptr);
    static std::optional<StringsTable> parseText(const QString& text, QString* error = nullptr);
    // The table in that format, keys in order, every string quoted and
    // escaped, UTF-8; parse(print(t)) == t.
    static QByteArray print(const StringsTable& table);
    static QString quote(const QString& text);
};

}  // namespace fnd
