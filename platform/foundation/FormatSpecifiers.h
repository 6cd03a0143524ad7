#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace fnd {

// The conversion specifiers of a format text, as the argument list they
// read: one kind per argument position. Positions are explicit ("%2$@") or
// counted from the left; a '*' width or precision reads an int argument of
// its own. Kinds, by what a variadic call reads:
//   "@" object, "d" signed int (d i), "u" unsigned (u o x X), "f" double
//   (f F e E g G a A), "c" char, "C" wide char, "s" C string, "S" wide
//   string, "p" pointer; each prefixed by its length ("l", "ll", "h", "hh",
//   "q", "z", "t", "j", "L").
// "%%" reads nothing. A text with "%n", an unknown conversion, a '%' at its
// end, or two kinds for one position has no valid list (none).
class FormatSpecifiers {
public:
    static std::optional<QStringList> argumentKinds(const QString& format);

    // Whether a translation may stand for its key as a format: both read the
    // same arguments, position by position. A key that is no valid format
    // admits only a translation with no specifiers at all.
    static bool agree(const QString& key, const QString& translation);
};

}  // namespace fnd
