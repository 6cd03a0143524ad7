#include "base/text/UniStr.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>
#include <unordered_set>

#include "base/text/UniStrBuf.h"

namespace {

std::string text(const UniStrAbstract& s) {
    return std::string(s.c_str(), s.length());
}

// --- storage ---------------------------------------------------------------------

TEST(UniStr, NullTextsGiveTheEmptyString) {
    const UniStr fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.length(), 0);
    EXPECT_STREQ(fromNull.c_str(), "");

    UniStr s("abc");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(s.c_str(), "");
}

TEST(UniStr, InlineHeapBoundaryOfConstruction) {
    struct Case {
        int length;
        bool inlineExpected;
        int capacity;
    };
    const Case cases[] = {{0, true, 128},    {1, true, 128},    {126, true, 128}, {127, true, 128},
                          {128, false, 129}, {129, false, 130}, {300, false, 301}};
    for (const Case& c : cases) {
        const std::string source(static_cast<size_t>(c.length), 'q');
        const UniStr fromText(source.c_str());
        const UniStr fromCount(source.c_str(), c.length);
        const UniStr copy(fromText);
        const UniStrBuf builder(source.c_str());
        const UniStr fromBuilder(builder);
        for (const UniStr* s : {&fromText, &fromCount, &copy, &fromBuilder}) {
            SCOPED_TRACE(c.length);
            EXPECT_EQ(s->length(), c.length);
            EXPECT_EQ(s->isInline(), c.inlineExpected);
            EXPECT_EQ(s->capacity(), c.capacity);
            EXPECT_EQ(text(*s), source);
        }
    }
}

TEST(UniStr, HeapBlockStaysOnceTaken) {
    UniStr s(std::string(127, 'a').c_str());
    EXPECT_TRUE(s.isInline());
    s += 'b';  // 128 bytes: exact growth to 129
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 129);
    s = "hello";
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 129);
    EXPECT_EQ(text(s), "hello");
    s.clear();
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.length(), 0);
}

TEST(UniStr, ExactGrowthOnAppendAndAssign) {
    UniStr s;
    s = std::string(200, 'x').c_str();
    EXPECT_EQ(s.capacity(), 201);
    s += "yz";
    EXPECT_EQ(s.capacity(), 203);
    EXPECT_EQ(s.length(), 202);
    s = std::string(150, 'w').c_str();  // fits: no new block, no shrink
    EXPECT_EQ(s.capacity(), 203);
    EXPECT_EQ(text(s), std::string(150, 'w'));
    s = std::string(300, 'v').c_str();  // a new, larger block for a new text
    EXPECT_EQ(s.capacity(), 301);
    EXPECT_EQ(text(s), std::string(300, 'v'));
    s += std::string(1700, 'u').c_str();  // a large block resized in place or moved
    s += "t";
    EXPECT_EQ(s.capacity(), 2002);
    EXPECT_EQ(text(s), std::string(300, 'v') + std::string(1700, 'u') + "t");
}

TEST(UniStr, ReserveGrowsAndNeverCuts) {
    UniStr s("abc");
    EXPECT_TRUE(s.reserve(10));  // fits in the inline buffer already
    EXPECT_TRUE(s.isInline());
    EXPECT_TRUE(s.reserve(500));
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 501);
    EXPECT_EQ(text(s), "abc");
    EXPECT_TRUE(s.reserve(2));
    EXPECT_EQ(s.capacity(), 501);
    EXPECT_EQ(text(s), "abc");
    EXPECT_FALSE(s.reserve(-1));
}

TEST(UniStr, CountedConstructionStopsAtNul) {
    EXPECT_EQ(text(UniStr("abcdef", 3)), "abc");
    const char bytes[] = {'a', 'b', '\0', 'c', 'd', 'e'};
    EXPECT_EQ(text(UniStr(bytes, 5)), "ab");
    EXPECT_EQ(text(UniStr("ab", 0)), "");
    EXPECT_EQ(text(UniStr(nullptr, 4)), "");
}

TEST(UniStr, SelfReferencingAssignAndAppend) {
    UniStr s("abcdef");
    s = s.c_str() + 2;
    EXPECT_EQ(text(s), "cdef");
    const UniStr& same = s;
    s = same;
    EXPECT_EQ(text(s), "cdef");
    UniStr big(std::string(100, 'k').c_str());
    big += big;  // grows while the source lies in the old storage
    EXPECT_EQ(text(big), std::string(200, 'k'));
}

TEST(UniStr, MoveTakesTheHeapBlock) {
    UniStr big(std::string(300, 'm').c_str());
    const char* block = big.c_str();
    UniStr moved(std::move(big));
    EXPECT_EQ(moved.c_str(), block);
    EXPECT_EQ(moved.length(), 300);
    UniStr small("tiny");
    UniStr movedSmall(std::move(small));
    EXPECT_EQ(text(movedSmall), "tiny");
    EXPECT_TRUE(movedSmall.isInline());
}

TEST(UniStr, EmptyIsSharedAndEmpty) {
    EXPECT_EQ(UniStr::EMPTY.length(), 0);
    EXPECT_STREQ(UniStr::EMPTY.c_str(), "");
    EXPECT_TRUE(UniStr::EMPTY.isInline());
    EXPECT_EQ(&UniStr::EMPTY, &UniStr::EMPTY);
    const UniStr copy(UniStr::EMPTY);
    EXPECT_TRUE(copy == UniStr::EMPTY);
}

TEST(UniStr, CharAndCountedAssignment) {
    UniStr s("long text");
    s = 'z';
    EXPECT_EQ(text(s), "z");
    EXPECT_TRUE(s.assign("a\0b", 3));
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.charAt(2), 'b');
    EXPECT_EQ(s.charAt(3), '\0');
    EXPECT_EQ(s.charAt(-1), '\0');
}

TEST(UniStr, WideTextConversion) {
    EXPECT_EQ(text(UniStr(L"hello")), "hello");
    EXPECT_EQ(text(UniStr(static_cast<const wchar_t*>(nullptr))), "");
    // In the C locale a character above 0x7F cannot be expressed.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(text(UniStr(L"a\u00e9b")), "a?b");
}

// --- search -------------------------------------------------------------------------

TEST(UniStr, SearchTable) {
    const UniStr abcabc("abcabc");
    const UniStr abc("abc");
    struct Case {
        const char* what;
        int got;
        int expected;
    };
    const Case cases[] = {
        {"indexOf c from 0", abcabc.indexOf('c', 0), 2},
        {"indexOf c from 3", abcabc.indexOf('c', 3), 5},
        {"indexOf c from 6", abcabc.indexOf('c', 6), -1},
        {"indexOf c from 7", abcabc.indexOf('c', 7), -1},
        {"lastIndexOf c from 0", abcabc.lastIndexOf('c', 0), 5},
        {"lastIndexOf c from 4", abcabc.lastIndexOf('c', 4), 2},
        {"lastIndexOf c from 9", abcabc.lastIndexOf('c', 9), 5},
        {"lastIndexOf a from 2", abcabc.lastIndexOf('a', 2), 0},
        {"lastIndexOf z", abcabc.lastIndexOf('z', 0), -1},
        {"count b from 0", abcabc.count('b', 0), 2},
        {"count b from 2", abcabc.count('b', 2), 1},
        {"count b from 7", abcabc.count('b', 7), 0},
        {"indexOfAny cb from 0", abcabc.indexOfAny("cb", 0), 1},
        {"indexOfAny a from 1", abcabc.indexOfAny("a", 1), 3},
        {"indexOfAny a from 6", abcabc.indexOfAny("a", 6), -1},
        {"indexOf bc from 0", abcabc.indexOf("bc", 0), 1},
        {"indexOf bc from 2", abcabc.indexOf("bc", 2), 4},
        {"indexOf bcx", abcabc.indexOf("bcx", 0), -1},
        {"indexOf x from 3 in abc", abc.indexOf("x", 3), -1},
        {"indexOf c from 3 in abc", abc.indexOf("c", 3), -1},
        {"indexOf empty pattern", abc.indexOf("", 0), -1},
        {"lastIndexOf bc from 0", abcabc.lastIndexOf("bc", 0), 4},
        {"lastIndexOf bc from 4", abcabc.lastIndexOf("bc", 4), 1},
        {"lastIndexOf bc from 5", abcabc.lastIndexOf("bc", 5), 4},
        {"lastIndexOf bc from 1", abcabc.lastIndexOf("bc", 1), -1},
        {"lastIndexOf abcabcd", abcabc.lastIndexOf("abcabcd", 0), -1},
        {"indexOfIgnoreCase BC in abc", abc.indexOfIgnoreCase("BC", 0), 1},
        {"indexOfIgnoreCase BC from 2", abc.indexOfIgnoreCase("BC", 2), -1},
        {"indexOfIgnoreCase ABCD", abc.indexOfIgnoreCase("ABCD", 0), -1},
        {"lastIndexOfIgnoreCase CA", abcabc.lastIndexOfIgnoreCase("CA", 0), 2},
        {"lastIndexOfIgnoreCase BC from 4", abcabc.lastIndexOfIgnoreCase("BC", 4), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(UniStr, SearchSeesBytesBehindAnEmbeddedNul) {
    UniStr s;
    ASSERT_TRUE(s.assign("ab\0cd", 5));
    EXPECT_EQ(s.indexOf('d', 0), 4);
    EXPECT_EQ(s.indexOf("cd", 0), 3);
    EXPECT_EQ(s.count('\0', 0), 1);
}

// --- comparison -----------------------------------------------------------------------

TEST(UniStr, ComparisonTable) {
    const UniStr ab("ab");
    const UniStr ab2("ab");
    const UniStr abc("abc");
    const UniStr empty;
    EXPECT_TRUE(ab == ab2);
    EXPECT_TRUE(ab == "ab");
    EXPECT_FALSE(ab != ab2);
    EXPECT_FALSE(ab != "ab");
    EXPECT_FALSE(ab == abc);
    EXPECT_TRUE(ab != abc);
    EXPECT_TRUE(ab != "abc");
    EXPECT_FALSE(ab == static_cast<const char*>(nullptr));
    EXPECT_TRUE(ab < abc);
    EXPECT_FALSE(abc < ab);
    EXPECT_FALSE(ab < ab2);
    EXPECT_TRUE(UniStr("abc") < UniStr("ab\xff"));  // bytes are unsigned

    EXPECT_TRUE(abc.startsWith("ab"));
    EXPECT_TRUE(abc.startsWith(ab));
    EXPECT_TRUE(abc.startsWith(""));
    EXPECT_FALSE(ab.startsWith("abc"));
    EXPECT_FALSE(ab.startsWith(abc));
    EXPECT_TRUE(abc.endsWith("bc"));
    EXPECT_FALSE(ab.endsWith("xab"));
    EXPECT_TRUE(abc.endsWith('c'));
    EXPECT_FALSE(empty.endsWith('\0'));
    EXPECT_TRUE(abc.endsWithIgnoreCase("BC"));
    EXPECT_FALSE(abc.endsWithIgnoreCase("BD"));
    EXPECT_TRUE(ab.equals("ab"));
    EXPECT_FALSE(ab.equals("aB"));
    EXPECT_TRUE(ab.equalsIgnoreCase("aB"));
    EXPECT_FALSE(ab.equalsIgnoreCase("aBc"));

    EXPECT_LT(ab.compare("abc"), 0);
    EXPECT_EQ(ab.compare("ab"), 0);
    EXPECT_GT(abc.compare("ab"), 0);
    EXPECT_GT(ab.compare("aA"), 0);
    EXPECT_EQ(UniStr("HeLLo").compareIgnoreCase("hello"), 0);
    EXPECT_LT(UniStr("apple").compareIgnoreCase("BANANA"), 0);
}

TEST(UniStr, CaseFoldingIsAsciiOnly) {
    // 0xC9 and 0xE9 are E-acute in Latin-1: not letters for the core.
    EXPECT_FALSE(UniStr("\xc9").equalsIgnoreCase("\xe9"));
    EXPECT_EQ(UniStr("\xc9").indexOfIgnoreCase("\xe9", 0), -1);
    EXPECT_EQ(text(UniStr("a\xe9Z").toUpperCase()), "A\xe9Z");
    EXPECT_EQ(text(UniStr("a\xc9Z").toLowerCase()), "a\xc9z");
    // '[' and '{' sit 32 apart like case pairs but are no letters.
    EXPECT_FALSE(UniStr("[").equalsIgnoreCase("{"));
}

TEST(UniStr, OrderedAndHashedContainers) {
    std::map<UniStr, int> ordered;
    ordered[UniStr("b")] = 2;
    ordered[UniStr("a")] = 1;
    ordered[UniStr("ab")] = 3;
    std::string keys;
    for (const auto& entry : ordered) keys += text(entry.first) + ",";
    EXPECT_EQ(keys, "a,ab,b,");

    std::unordered_set<UniStr> hashed{UniStr("x"), UniStr("y"), UniStr("x")};
    EXPECT_EQ(hashed.size(), 2u);
}

// --- numbers --------------------------------------------------------------------------

TEST(UniStr, NumberConversions) {
    EXPECT_TRUE(UniStr("TRUE").toBool());
    EXPECT_TRUE(UniStr("true").toBool());
    EXPECT_TRUE(UniStr("7").toBool());
    EXPECT_TRUE(UniStr(" -3").toBool());
    EXPECT_FALSE(UniStr("yes").toBool());
    EXPECT_FALSE(UniStr("0").toBool());
    EXPECT_FALSE(UniStr("").toBool());

    EXPECT_EQ(UniStr("  42abc").toInt(), 42);
    EXPECT_EQ(UniStr("-17").toInt(), -17);
    EXPECT_EQ(UniStr("abc").toInt(), 0);
    EXPECT_EQ(UniStr("9000000000").toLong(), 9000000000L);
    EXPECT_EQ(UniStr("4000000000").toULong(), 4000000000UL);
    EXPECT_EQ(UniStr("ff").toULong(16), 255UL);
    EXPECT_EQ(UniStr("-9000000000").toInt64(10), -9000000000LL);
    EXPECT_EQ(UniStr("777").toInt64(8), 511LL);
    EXPECT_EQ(UniStr("18446744073709551615").toUInt64(10), 18446744073709551615ULL);
    EXPECT_EQ(UniStr("0xFFFFFFFFFFFF").toUInt64Hex(), 0xFFFFFFFFFFFFULL);
    EXPECT_DOUBLE_EQ(UniStr(" 2.5e3x").toDouble(), 2500.0);
    EXPECT_DOUBLE_EQ(UniStr("none").toDouble(), 0.0);
}

TEST(UniStr, ParseHexAndIsNumeric) {
    struct Case {
        const char* input;
        unsigned long long value;
    };
    const Case cases[] = {{"0x1F", 31}, {"1 f", 31}, {"1g2", 1},
                          {"", 0},      {"0X1F", 0}, {"DEAD beef", 0xDEADBEEFULL},
                          {"x x 2", 2}, {"-1", 0}};
    for (const Case& c : cases) EXPECT_EQ(UniStr(c.input).parseHex(), c.value) << c.input;

    EXPECT_TRUE(UniStr("").isNumeric());
    EXPECT_TRUE(UniStr("0123456789").isNumeric());
    EXPECT_FALSE(UniStr("12a").isNumeric());
    EXPECT_FALSE(UniStr("-1").isNumeric());
    EXPECT_FALSE(UniStr(" 1").isNumeric());
}

// --- derived strings -------------------------------------------------------------------

TEST(UniStr, SubstringsAndTrim) {
    const UniStr abc("abc");
    EXPECT_EQ(text(abc.substring(2)), "c");
    EXPECT_EQ(text(abc.substring(0)), "abc");
    EXPECT_EQ(text(abc.substring(3)), "");
    EXPECT_EQ(text(abc.substring(7)), "");
    EXPECT_EQ(text(abc.substring(1, 10)), "bc");
    EXPECT_EQ(text(abc.substring(1, 1)), "b");
    EXPECT_EQ(text(abc.substring(1, 0)), "");
    EXPECT_EQ(text(UniStr(abc, 1, 2)), "bc");

    EXPECT_EQ(text(UniStr("  a b  ").trim()), "a b");
    EXPECT_EQ(text(UniStr("   ").trim()), "");
    EXPECT_EQ(text(UniStr("\ta\t").trim()), "\ta\t");  // the space character only
    EXPECT_EQ(text(UniStr("\t x\r\n").trim(" \t\n\r")), "x");
    EXPECT_EQ(text(UniStr("xyx").trim("x")), "y");
}

TEST(UniStr, SubstringOfLongTextCrossesTheBoundary) {
    const UniStr source(std::string(400, 's').c_str());
    const UniStr inlinePart = source.substring(10, 127);
    const UniStr heapPart = source.substring(10, 128);
    EXPECT_TRUE(inlinePart.isInline());
    EXPECT_FALSE(heapPart.isInline());
    EXPECT_EQ(heapPart.capacity(), 129);
}

TEST(UniStr, ReplaceAllTable) {
    struct Case {
        const char* input;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"aaaa", "aa", "b", "bb"},       {"aaa", "aa", "b", "ba"}, {"abc", "", "x", "abc"},
        {"aXa", "a", "aa", "aaXaa"},     {"abab", "ab", "", ""},   {"abc", "x", "y", "abc"},
        {"a.b.c", ".", "::", "a::b::c"}, {"ab", "abc", "x", "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(UniStr(c.input).replaceAll(UniStr(c.pattern), UniStr(c.replacement))),
                  c.expected)
            << c.input << " / " << c.pattern;
    }
    // A result that leaves the inline buffer has exactly its own size.
    const UniStr grown =
        UniStr(std::string(100, 'a').c_str()).replaceAll(UniStr("a"), UniStr("bb"));
    EXPECT_EQ(grown.length(), 200);
    EXPECT_EQ(grown.capacity(), 201);
}

// --- concatenation -------------------------------------------------------------------------

TEST(UniStr, ConcatenationAndNumberFormats) {
    EXPECT_EQ(text(UniStr("n=") + 5), "n=5");
    EXPECT_EQ(text(UniStr("v=") + 0.5), "v=0.500000");
    EXPECT_EQ(text(UniStr("f=") + 1.25f), "f=1.250000");
    EXPECT_EQ(text(UniStr("u=") + 4000000000u), "u=4000000000");
    EXPECT_EQ(text(UniStr("l=") + -9000000000L), "l=-9000000000");
    EXPECT_EQ(text(UniStr("m=") + (-9223372036854775807LL - 1)), "m=-9223372036854775808");
    EXPECT_EQ(text(UniStr("q=") + 18446744073709551615ULL), "q=18446744073709551615");
    EXPECT_EQ(text(UniStr("ul=") + 7UL), "ul=7");
    EXPECT_EQ(text(UniStr("c=") + 'x'), "c=x");
    EXPECT_EQ(text(UniStr("a") + "b"), "ab");
    EXPECT_EQ(text("a" + UniStr("b")), "ab");
    EXPECT_EQ(text(UniStr("a") + static_cast<const char*>(nullptr)), "a");
    EXPECT_EQ(text(UniStr("a") + UniStr()), "a");
    EXPECT_EQ(text(UniStr("a") + UniStrBuf("b")), "ab");

    const UniStr huge = UniStr("") + 1e300;
    char expected[400];
    std::snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_EQ(text(huge), expected);
    EXPECT_EQ(huge.length(), 308);
}

TEST(UniStr, AppendOperators) {
    UniStr s;
    s += "a";
    s += static_cast<const char*>(nullptr);
    s += UniStr("b");
    s += UniStr();
    s += '-';
    s += 12;
    s += -3L;
    s += 2.0;
    EXPECT_EQ(text(s), "ab-12-32.000000");

    UniStr withNul;
    ASSERT_TRUE(withNul.assign("x\0y", 3));
    UniStr t("t");
    t += withNul;  // up to the other's first NUL
    EXPECT_EQ(text(t), "tx");
}

}  // namespace
