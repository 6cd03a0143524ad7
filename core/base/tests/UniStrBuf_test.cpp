#include "base/text/UniStrBuf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/text/UniOStream.h"

namespace {

std::string text(const UniStrAbstract& s) {
    return std::string(s.c_str(), s.length());
}

// --- storage and growth ----------------------------------------------------------

TEST(UniStrBuf, CapacityOfConstruction) {
    struct Case {
        int requested;
        int capacity;
        bool inlineExpected;
    };
    const Case cases[] = {{0, 128, true},    {100, 128, true},   {128, 128, true},
                          {129, 256, false}, {200, 256, false},  {256, 256, false},
                          {257, 512, false}, {5000, 8192, false}};
    for (const Case& c : cases) {
        const UniStrBuf b(c.requested);
        EXPECT_EQ(b.capacity(), c.capacity) << c.requested;
        EXPECT_EQ(b.isInline(), c.inlineExpected) << c.requested;
        EXPECT_EQ(b.length(), 0);
    }
}

TEST(UniStrBuf, CharacterAppendsDoubleTheCapacity) {
    UniStrBuf b;
    for (int i = 0; i < 127; ++i) b.append('a');
    EXPECT_EQ(b.length(), 127);
    EXPECT_TRUE(b.isInline());
    EXPECT_EQ(b.capacity(), 128);
    b.append('b');  // the 128th character
    EXPECT_FALSE(b.isInline());
    EXPECT_EQ(b.capacity(), 256);
    for (int i = 128; i < 255; ++i) b.append('c');
    EXPECT_EQ(b.capacity(), 256);
    b.append('d');  // 256 characters
    EXPECT_EQ(b.capacity(), 512);
    for (int i = 256; i < 1024; ++i) b.append('e');
    EXPECT_EQ(b.capacity(), 2048);
    EXPECT_EQ(b.length(), 1024);
    EXPECT_EQ(b.c_str()[127], 'b');
    EXPECT_EQ(b.c_str()[1024], '\0');
}

TEST(UniStrBuf, AssignmentUsesPowerOfTwoAndKeepsTheBlock) {
    UniStrBuf b;
    b = std::string(300, 'x').c_str();
    EXPECT_EQ(b.capacity(), 512);
    b = "short";
    EXPECT_EQ(b.capacity(), 512);
    EXPECT_FALSE(b.isInline());
    EXPECT_EQ(text(b), "short");
    b = static_cast<const char*>(nullptr);
    EXPECT_EQ(text(b), "");

    const UniStr big(std::string(600, 'y').c_str());
    UniStrBuf c;
    c = big;
    EXPECT_EQ(c.capacity(), 1024);
    EXPECT_EQ(text(c), text(big));
    UniStrBuf d(c);
    EXPECT_EQ(d.capacity(), 1024);
    const UniStrBuf& same = d;
    d = same;
    EXPECT_EQ(text(d), text(big));
    const UniStrAbstract& asBase = d;
    d = asBase;  // self-assignment through the base is skipped as well
    EXPECT_EQ(text(d), text(big));
}

// --- appending ------------------------------------------------------------------

TEST(UniStrBuf, TextAppendsReturnTheNewLength) {
    UniStrBuf b("ab");
    EXPECT_EQ(b.append(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(b.append(""), 0);
    EXPECT_EQ(text(b), "ab");
    EXPECT_EQ(b.append("cd"), 4);
    EXPECT_EQ(b.append("xyz", 2), 6);
    EXPECT_EQ(b.append("q", 0), 0);
    EXPECT_EQ(b.append(UniStr("!")), 7);
    EXPECT_EQ(b.append(UniStr()), 0);
    EXPECT_EQ(b.appendCounted("12", 2), 9);
    EXPECT_EQ(b.append('\0'), 10);  // any byte value
    EXPECT_EQ(text(b), std::string("abcdxy!12\0", 10));
    EXPECT_EQ(b.append(b), 20);  // its own text
    EXPECT_EQ(text(b), std::string("abcdxy!12\0abcdxy!12\0", 20));
}

TEST(UniStrBuf, NumberFormats) {
    struct Case {
        const char* what;
        std::string got;
        const char* expected;
    };
    auto with = [](auto append) {
        UniStrBuf b("[");
        append(b);
        return text(b);
    };
    const Case cases[] = {
        {"int", with([](UniStrBuf& b) { b.append(-5); }), "[-5"},
        {"int min", with([](UniStrBuf& b) { b.append(-2147483647 - 1); }), "[-2147483648"},
        {"unsigned", with([](UniStrBuf& b) { b.append(4294967295u); }), "[4294967295"},
        {"long", with([](UniStrBuf& b) { b.append(-7L); }), "[-7"},
        {"long long", with([](UniStrBuf& b) { b.append(-9000000000LL); }), "[-9000000000"},
        {"unsigned long long", with([](UniStrBuf& b) { b.append(18446744073709551615ULL); }),
         "[18446744073709551615"},
        {"unsigned long", with([](UniStrBuf& b) { b.append(0UL); }), "[0"},
        {"hex64", with([](UniStrBuf& b) { b.appendHex64(0xABCULL); }), "[0000000000000abc"},
        {"hexLong", with([](UniStrBuf& b) { b.appendHexLong(0x1234567890UL); }), "[1234567890"},
        {"hex32", with([](UniStrBuf& b) { b.appendHex32(10); }), "[0000000a"},
        {"hex16", with([](UniStrBuf& b) { b.appendHex16(0xBEEF); }), "[beef"},
        {"hex16 wide", with([](UniStrBuf& b) { b.appendHex16(0x12345); }), "[12345"},
        {"hex8", with([](UniStrBuf& b) { b.appendHex8(0x1FF); }), "[1ff"},
        {"hex8 small", with([](UniStrBuf& b) { b.appendHex8(7); }), "[07"},
        {"double", with([](UniStrBuf& b) { b.append(-0.125); }), "[-0.125000"},
        {"null pointer", with([](UniStrBuf& b) { b.append(static_cast<const void*>(nullptr)); }),
         "[(nil)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    int marker = 0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "[%p", static_cast<void*>(&marker));
    EXPECT_EQ(with([&](UniStrBuf& b) { b.append(static_cast<const void*>(&marker)); }), expected);

    char huge[400];
    std::snprintf(huge, sizeof huge, "[%f", -1.7976931348623157e308);
    EXPECT_EQ(with([](UniStrBuf& b) { b.append(-1.7976931348623157e308); }), huge);
}

TEST(UniStrBuf, AppendFormatCutsAt4094Characters) {
    UniStrBuf b("x");
    EXPECT_EQ(b.appendFormat("%d-%s", 12, "ab"), 6);
    EXPECT_EQ(text(b), "x12-ab");

    UniStrBuf big;
    const std::string long5000(5000, 'L');
    EXPECT_EQ(big.appendFormat("%s", long5000.c_str()), 4094);
    EXPECT_EQ(text(big), std::string(4094, 'L'));
    EXPECT_EQ(big.capacity(), 4096);

    UniStrBuf exact;
    EXPECT_EQ(exact.appendFormat("%s", std::string(4094, 'E').c_str()), 4094);
    UniStrBuf nothing("n");
    EXPECT_EQ(nothing.appendFormat("%s", ""), 1);

    // Arguments may point into the builder itself.
    UniStrBuf self("abc");
    self.appendFormat("%s%s", self.c_str(), self.c_str());
    EXPECT_EQ(text(self), "abcabcabc");
}

// --- editing ---------------------------------------------------------------------

TEST(UniStrBuf, SetLengthAndTruncate) {
    UniStrBuf b("ab");
    EXPECT_EQ(b.setLength(5), 5);
    EXPECT_EQ(text(b), "ab   ");
    EXPECT_EQ(b.setLength(1), 1);
    EXPECT_EQ(text(b), "a");
    UniStrBuf t("ab");
    EXPECT_EQ(t.truncate(9), 2);
    EXPECT_EQ(text(t), "ab");
    EXPECT_EQ(t.truncate(1), 1);
    EXPECT_EQ(text(t), "a");

    UniStrBuf grown;
    EXPECT_EQ(grown.setLength(300), 300);
    EXPECT_EQ(grown.capacity(), 512);
    EXPECT_EQ(grown.setLength(3), 3);
    EXPECT_EQ(grown.capacity(), 512);  // never shrinks
    EXPECT_EQ(text(grown), "   ");
}

TEST(UniStrBuf, EraseTable) {
    struct Case {
        int pos;
        int count;
        const char* expected;
    };
    const Case cases[] = {{1, 100, "a"}, {4, 1, "abcd"}, {-1, 2, "abcd"}, {0, 0, "abcd"},
                          {1, 2, "ad"},  {0, 4, ""},     {3, 1, "abc"},   {9, 1, "abcd"}};
    for (const Case& c : cases) {
        UniStrBuf b("abcd");
        b.erase(c.pos, c.count);
        EXPECT_EQ(text(b), c.expected) << c.pos << "," << c.count;
    }
}

TEST(UniStrBuf, InsertTable) {
    struct Case {
        const char* what;
        int pos;
        bool result;
        const char* expected;
    };
    const Case cases[] = {{"X", 2, true, "abXcd"},  {"X", 4, true, "abcdX"},
                          {"X", 0, true, "Xabcd"},  {"X", 5, false, "abcd"},
                          {"X", -1, false, "abcd"}, {"", 1, false, "abcd"}};
    for (const Case& c : cases) {
        UniStrBuf b("abcd");
        EXPECT_EQ(b.insert(c.what, c.pos), c.result) << c.pos;
        EXPECT_EQ(text(b), c.expected) << c.pos;
        UniStrBuf viaString("abcd");
        EXPECT_EQ(viaString.insert(UniStr(c.what), c.pos), c.result) << c.pos;
        EXPECT_EQ(text(viaString), c.expected) << c.pos;
    }
    UniStrBuf b("abcd");
    EXPECT_FALSE(b.insert(static_cast<const char*>(nullptr), 0));

    // Inserting its own text, also across the inline boundary.
    UniStrBuf self(std::string(100, 's').c_str());
    EXPECT_TRUE(self.insert(self, 50));
    EXPECT_EQ(text(self), std::string(200, 's'));
    EXPECT_EQ(self.capacity(), 256);
    UniStrBuf part("abcd");
    EXPECT_TRUE(part.insert(part.c_str() + 2, 1));
    EXPECT_EQ(text(part), "acdbcd");
}

TEST(UniStrBuf, ReplaceAllTable) {
    struct Case {
        const char* input;
        const char* pattern;
        const char* replacement;
        int from;
        const char* expected;
    };
    const Case cases[] = {
        {"aXa", "a", "aa", 0, "aaXaa"}, {"ab", "ab", "c", 0, "c"},
        {"abab", "ab", "c", 0, "cc"},   {"abab", "ab", "c", 2, "abc"},
        {"abab", "ab", "c", 3, "abab"}, {"aaaa", "aa", "", 0, ""},
        {"abc", "", "x", 0, "abc"},     {"a-b-c", "-", "--", 0, "a--b--c"},
        {"xyz", "q", "r", 0, "xyz"},    {"abab", "ab", "c", 9, "abab"},
    };
    for (const Case& c : cases) {
        UniStrBuf b(c.input);
        const int length = b.replaceAll(c.pattern, c.replacement, c.from);
        EXPECT_EQ(text(b), c.expected) << c.input << " / " << c.pattern << " @" << c.from;
        EXPECT_EQ(length, b.length());
        UniStrBuf viaStrings(c.input);
        viaStrings.replaceAll(UniStr(c.pattern), UniStr(c.replacement), c.from);
        EXPECT_EQ(text(viaStrings), c.expected) << c.input << " / " << c.pattern;
    }
}

TEST(UniStrBuf, ReplaceAllGrowsByPowersOfTwo) {
    UniStrBuf b(std::string(100, 'a').c_str());
    EXPECT_EQ(b.replaceAll("a", "bbb", 0), 300);
    EXPECT_EQ(b.capacity(), 512);
    EXPECT_EQ(text(b), std::string(300, 'b'));
    // The builder's own text as the pattern.
    UniStrBuf own("abc");
    own.replaceAll(own, UniStr("x"), 0);
    EXPECT_EQ(text(own), "x");
}

TEST(UniStrBuf, ReplaceAllIgnoreCase) {
    UniStrBuf b("abAbaB");
    b.replaceAllIgnoreCase(UniStr("AB"), UniStr("x"), 0);
    EXPECT_EQ(text(b), "xxx");
    UniStrBuf keep("AbAb");
    keep.replaceAllIgnoreCase(UniStr("ab"), UniStr("aB"), 2);
    EXPECT_EQ(text(keep), "AbaB");
    UniStrBuf none("abc");
    EXPECT_EQ(none.replaceAllIgnoreCase(UniStr(""), UniStr("x"), 0), 3);
    UniStrBuf latin("\xc9\xe9");  // Latin-1 E-acute pair: not ASCII letters
    latin.replaceAllIgnoreCase(UniStr("\xe9"), UniStr("e"), 0);
    EXPECT_EQ(text(latin),
              "\xc9"
              "e");
}

TEST(UniStrBuf, CaseChangesInPlace) {
    struct Case {
        int from;
        int count;
        bool upper;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {1, 2, true, "abcd", "aBCd"},  {2, 0, true, "abcd", "abCD"},  {0, -1, true, "ab", "AB"},
        {1, 9, false, "ABCD", "Abcd"}, {5, 1, false, "ABCD", "ABCD"}, {0, 0, false, "A1[Z", "a1[z"},
    };
    for (const Case& c : cases) {
        UniStrBuf b(c.input);
        if (c.upper) {
            b.toUpperCase(c.from, c.count);
        } else {
            b.toLowerCase(c.from, c.count);
        }
        EXPECT_EQ(text(b), c.expected) << c.input << " " << c.from << "," << c.count;
    }
    // The read-only forms of the base class stay reachable.
    const UniStrBuf b("MiX");
    EXPECT_EQ(text(b.toLowerCase()), "mix");
    EXPECT_EQ(text(b.toUpperCase()), "MIX");

    UniStrBuf locale("aB1");
    locale.toUpperCaseLocale();
    EXPECT_EQ(text(locale), "AB1");
    locale.toLowerCaseLocale();
    EXPECT_EQ(text(locale), "ab1");

    UniStrBuf r("a.b.c");
    r.replace('.', '/');
    EXPECT_EQ(text(r), "a/b/c");
}

// --- stream ------------------------------------------------------------------------

TEST(UniOStream, InsertionsLandInTheBuilder) {
    UniOStream out;
    out << "x=" << 42;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(text(out.str()), "x=42");
    out << ' ' << 1.5 << std::string(200, 'z');
    EXPECT_EQ(out.str().length(), 4 + 1 + 3 + 200);
    EXPECT_EQ(out.str().capacity(), 256);
}

}  // namespace
