/*
 * Checks the parser and printer of string tables, and the rule that decides whether a translated
 * format may replace its key. Parsing runs a table of byte inputs through StringsFile::parse() and
 * compares either the resulting table or the refusal with what the row wants. Printing is checked
 * by feeding its bytes back to the parser, so the two must agree on escapes and encoding. The
 * format checks compare the arguments that key and translation read, row by row.
 */
#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <optional>
#include <string>

#include "platform/foundation/FormatSpecifiers.h"
#include "platform/foundation/StringsFile.h"

using fnd::FormatSpecifiers;
using fnd::StringsFile;
using fnd::StringsTable;

namespace {

struct ParseCase {
    const char* name;
    QByteArray bytes;
    // std::nullopt asks for a refusal; an empty table asks for success without entries, as for a
    // file of comments alone.
    std::optional<StringsTable> wanted;
};

}  // namespace

TEST(StringsFileLayer, ParsesTheFormat) {
    // The UTF-16 rows give QByteArray their length, 2 mark bytes plus 8 characters of 2 bytes =
    // 18, because a length taken from the literal would stop at its first zero byte. In the
    // escapes row \101 is octal for 65, the letter A.
    const ParseCase cases[] = {
        {"empty", "", StringsTable{}},
        {"comments only", "/* a */ // b\n  /* c\n d */", StringsTable{}},
        {"quoted", "\"Hello\" = \"Hallo\";", StringsTable{{"Hello", "Hallo"}}},
        {"unquoted and comments", "/* x */ key_1 = value.2; // y\n\"b\"=\"c\";",
         StringsTable{{"key_1", "value.2"}, {"b", "c"}}},
        {"key alone", "\"Cancel\";", StringsTable{{"Cancel", "Cancel"}}},
        {"escapes", R"("a\"b\\c" = "l1\nl2\t\U00e9\101\u20AC";)",
         StringsTable{{"a\"b\\c", QString::fromUtf8("l1\nl2\t\xc3\xa9"
                                                    "A\xe2\x82\xac")}}},
        {"last wins", "\"k\" = \"1\"; \"k\" = \"2\";", StringsTable{{"k", "2"}}},
        {"utf-8 mark", "\xEF\xBB\xBF\"k\" = \"\xC3\xBC\";",
         StringsTable{{"k", QString::fromUtf8("\xC3\xBC")}}},
        {"utf-16 le", QByteArray("\xFF\xFE\"\0k\0\"\0=\0\"\0v\0\"\0;\0", 18),
         StringsTable{{"k", "v"}}},
        {"utf-16 be", QByteArray("\xFE\xFF\0\"\0k\0\"\0=\0\"\0v\0\"\0;", 18),
         StringsTable{{"k", "v"}}},
        {"no semicolon", "\"k\" = \"v\"", std::nullopt},
        {"no value", "\"k\" = ;", std::nullopt},
        {"open string", "\"k\" = \"v;", std::nullopt},
        {"open comment", "\"k\" = \"v\"; /* x", std::nullopt},
        {"bad \\U", R"("k" = "\U12";)", std::nullopt},
        {"bad utf-8", "\"k\" = \"\xC3\x28\";", std::nullopt},
        {"stray", "= \"v\";", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        QString error;
        std::optional<StringsTable> got = StringsFile::parse(c.bytes, &error);
        EXPECT_EQ(got.has_value(), c.wanted.has_value()) << c.name << ": " << error.toStdString();
        if (got && c.wanted) {
            EXPECT_EQ(*got, *c.wanted) << c.name;
        }
        // A refusal must also explain itself through the error pointer.
        if (!c.wanted) {
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
    }
}

TEST(StringsFileLayer, PrintThenParseIsEqual) {
    // The entries hold what a text file carries badly: quotes, control characters, a zero
    // character and a lone surrogate, which UTF-8 cannot encode and which therefore has to come
    // back from an escape.
    const StringsTable table{{"plain", "text"},
                             {"quote \" and \\ back", "new\nline\ttab\r"},
                             {QString(QChar(1)) + "ctl", QString(QChar(0))},
                             {QString::fromUtf8("\xF0\x9F\x98\x80 emoji"), QString(QChar(0xD800))},
                             {"%1$@ of %2$d", "%2$d von %1$@"}};
    const QByteArray printed = StringsFile::print(table);
    std::optional<StringsTable> again = StringsFile::parse(printed);
    // Stops here on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, table);
    // The emoji is printed as plain UTF-8, not as an escape.
    EXPECT_TRUE(printed.contains("\xF0\x9F\x98\x80"));
}

// The mend: a translation may stand for its key only when both read the same
// arguments.
TEST(StringsFileLayer, TranslationsMustReadTheKeysArguments) {
    // Order in the text does not matter, the kind at each position does: "%2$@ und %1$@" still
    // reads two objects, while "%2$@ %1$d" makes argument 1 an int where the key passes an object.
    // Precision and the case of x are not compared.
    struct Case {
        const char* key;
        const char* translation;
        bool admitted;
    } cases[] = {
        {"Hello", "Hallo", true},
        {"Calling %@", "Anruf an %@", true},
        {"%d participants", "%i Teilnehmer", true},
        {"%1$@ invited %2$@", "%2$@ wurde von %1$@ eingeladen", true},
        {"%@ and %@", "%2$@ und %1$@", true},
        {"%lu keys", "%lu Schlüssel", true},
        {"%.1f hours", "%.2f Stunden", true},
        {"%x", "%X", true},
        {"100%% sure", "100%% sicher", true},
        {"Calling %@", "Anruf", false},     // fewer
        {"Calling", "Anruf an %@", false},  // more
        {"%d items", "%@ Dinge", false},    // another kind
        {"%d items", "%ld Dinge", false},   // another length
        {"%@", "%s", false},
        {"%@", "%n", false},                // writes through the argument list
        {"%@", "%@ %", false},              // '%' at the end
        {"%1$@ %2$d", "%2$@ %1$d", false},  // kinds swapped by position
        {"%1$@ %3$@", "%1$@ %3$@", false},  // a gap in the positions: unknown kind
        {"%*d", "%d", false},               // '*' reads an int of its own
        {"%*d", "%*d", true},
        {"50%", "50%", false},  // the key is no format: none admitted
        {"50%", "50 Prozent", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FormatSpecifiers::agree(QString::fromUtf8(c.key), QString::fromUtf8(c.translation)),
            c.admitted)
            << c.key << " -> " << c.translation;
    }
    // Position and precision drop out while the length stays: %2$lld gives lld, %3$.2f gives f.
    EXPECT_EQ(*FormatSpecifiers::argumentKinds("%1$@ %2$lld %3$.2f %4$s"),
              (QStringList{"@", "lld", "f", "s"}));
}
