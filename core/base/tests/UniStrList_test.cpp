#include "base/text/UniStrList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

Texts textsOf(const UniStrList& list) {
    Texts out;
    for (int i = 0; i < list.size(); ++i) out.emplace_back(list.get(i).c_str());
    return out;
}

UniStrList listOf(const Texts& texts) {
    UniStrList list;
    for (const std::string& t : texts) list.addCString(t.c_str());
    return list;
}

TEST(UniStrList, SplitsAtSeparatorCharacters) {
    struct Case {
        const char* text;
        const char* separators;
        bool skipEmpty;
        Texts expected;
    };
    const Case cases[] = {
        {"a,,b", ",", false, {"a", "", "b"}},
        {"a,,b", ",", true, {"a", "b"}},
        {"a,", ",", false, {"a", ""}},
        {",", ",", false, {"", ""}},
        {",a,", ",", true, {"a"}},
        {",a,", ",", false, {"", "a", ""}},
        {"x", ",", false, {"x"}},
        {"x", ",", true, {"x"}},
        {"", ",", false, {}},
        {"", ",", true, {}},
        {",,,", ",", true, {}},
        {"a b;c", " ;", false, {"a", "b", "c"}},
        {" a ", ",", true, {" a "}},
        {"a,b", "", false, {"a,b"}},
        {"a,b", nullptr, true, {"a,b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' skip " << c.skipEmpty);
        EXPECT_EQ(textsOf(UniStrList(UniStr(c.text), c.separators, c.skipEmpty)), c.expected);
    }
    EXPECT_EQ(textsOf(UniStrList(UniStr("1.2..3"), '.', false)), (Texts{"1", "2", "", "3"}));
    EXPECT_EQ(textsOf(UniStrList(UniStr("1.2..3"), '.', true)), (Texts{"1", "2", "3"}));
}

TEST(UniStrList, SplitReplacesTheContents) {
    UniStrList list(UniStr("a,b"), ',', false);
    list.split(UniStr("c d"), " ", true);
    EXPECT_EQ(textsOf(list), (Texts{"c", "d"}));
}

TEST(UniStrList, OutOfRangeReadsGiveTheSharedEmptyString) {
    UniStrList list = listOf({"a", "b"});
    for (int index : {-1, 2, 7}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(&list.get(index), &UniStr::EMPTY);
        EXPECT_EQ(&list.getAt(index), &UniStr::EMPTY);
    }
    EXPECT_STREQ(list.get(1).c_str(), "b");
}

TEST(UniStrList, AddInsertsAtAnIndexOrAppends) {
    struct Case {
        int index;
        Texts expected;
    };
    const Case cases[] = {
        {0, {"x", "a", "b"}},  {1, {"a", "x", "b"}}, {2, {"a", "b", "x"}},
        {-1, {"a", "b", "x"}}, {9, {"a", "b", "x"}}, {-7, {"a", "b", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        UniStrList list = listOf({"a", "b"});
        EXPECT_TRUE(list.add(UniStr("x"), c.index));
        EXPECT_EQ(textsOf(list), c.expected);
        UniStrList viaText = listOf({"a", "b"});
        EXPECT_TRUE(viaText.addCString("x", c.index));
        EXPECT_EQ(textsOf(viaText), c.expected);
    }
    UniStrList list;
    list.addCString(nullptr);
    EXPECT_EQ(textsOf(list), (Texts{""}));
}

TEST(UniStrList, AddAllInsertsCopiesInOrder) {
    struct Case {
        int index;
        Texts expected;
    };
    const Case cases[] = {
        {0, {"x", "y", "a", "b"}},  {1, {"a", "x", "y", "b"}}, {2, {"a", "b", "x", "y"}},
        {-1, {"a", "b", "x", "y"}}, {5, {"a", "b", "x", "y"}},
    };
    const UniStrList other = listOf({"x", "y"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        UniStrList list = listOf({"a", "b"});
        EXPECT_EQ(list.addAll(other, c.index), 2);
        EXPECT_EQ(textsOf(list), c.expected);
    }
    UniStrList self = listOf({"a", "b"});
    EXPECT_EQ(self.appendAll(self), 2);
    EXPECT_EQ(textsOf(self), (Texts{"a", "b", "a", "b"}));
}

TEST(UniStrList, SetAndRemoveOnlyInRange) {
    UniStrList list = listOf({"a", "b", "c"});
    EXPECT_TRUE(list.setAt(UniStr("B"), 1));
    EXPECT_TRUE(list.setAtCString("C", 2));
    EXPECT_FALSE(list.setAtCString("z", 3));
    EXPECT_FALSE(list.setAt(UniStr("z"), -1));
    EXPECT_EQ(textsOf(list), (Texts{"a", "B", "C"}));
    EXPECT_FALSE(list.removeAt(3));
    EXPECT_FALSE(list.removeAt(-1));
    EXPECT_TRUE(list.removeAt(0));
    EXPECT_EQ(textsOf(list), (Texts{"B", "C"}));
}

TEST(UniStrList, SearchesExactOrIgnoringCase) {
    const UniStrList list = listOf({"alpha", "Beta", "beta", ""});
    struct Case {
        const char* text;
        int exact;
        int noCase;
    };
    const Case cases[] = {
        {"beta", 2, 1}, {"BETA", -1, 1}, {"alph", -1, -1}, {"alphas", -1, -1}, {"", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list.indexOfCString(c.text), c.exact);
        EXPECT_EQ(list.indexOf(UniStr(c.text)), c.exact);
        EXPECT_EQ(list.indexOfNoCaseCString(c.text), c.noCase);
        EXPECT_EQ(list.indexOfNoCase(UniStr(c.text)), c.noCase);
        EXPECT_EQ(list.containsCString(c.text), c.exact >= 0);
        EXPECT_EQ(list.containsNoCase(UniStr(c.text)), c.noCase >= 0);
    }
    EXPECT_EQ(list.indexOfCString(nullptr), -1);
}

TEST(UniStrList, SortsByteOrderOrIgnoringCase) {
    UniStrList list = listOf({"b", "B", "a"});
    EXPECT_TRUE(list.sort(true));
    EXPECT_EQ(textsOf(list), (Texts{"B", "a", "b"}));

    list = listOf({"b", "B", "a"});
    EXPECT_TRUE(list.sort(false));
    EXPECT_STREQ(list.get(0).c_str(), "a");

    list = listOf({"b", "B", "a"});
    EXPECT_TRUE(list.sortDescending(true));
    EXPECT_EQ(textsOf(list), (Texts{"b", "a", "B"}));

    UniStrList empty;
    EXPECT_TRUE(empty.sort(true));
}

TEST(UniStrList, SortOrdersLargerListsCompletely) {
    Texts texts;
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        texts.push_back(std::string(1 + seed % 3, static_cast<char>('A' + (seed >> 8) % 40)));
    }
    texts.insert(texts.end(), 50, "same");  // many equal keys
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending);
        UniStrList list = listOf(texts);
        EXPECT_TRUE(descending ? list.sortDescending(true) : list.sort(true));
        Texts expected = texts;
        std::sort(expected.begin(), expected.end());
        if (descending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(textsOf(list), expected);
    }
    Texts ascending(500, "");
    for (int i = 0; i < 500; ++i) ascending[i] = std::to_string(100000 + i);
    UniStrList sorted = listOf(ascending);
    EXPECT_TRUE(sorted.sort(true));
    EXPECT_EQ(textsOf(sorted), ascending);
}

TEST(UniStrList, JoinQuotesAndSeparates) {
    EXPECT_STREQ(listOf({"a", "b"}).join(", ", "\"").c_str(), "\"a\", \"b\"");
    EXPECT_STREQ(listOf({"a"}).join(", ", "\"").c_str(), "\"a\"");
    EXPECT_STREQ(UniStrList().join(", ", "\"").c_str(), "");
    EXPECT_STREQ(listOf({"a", "b"}).join(nullptr, nullptr).c_str(), "ab");
}

TEST(UniStrList, CopiesOwnTheirStrings) {
    UniStrList source = listOf({"a", "b"});
    UniStrList copy(source);
    copy.setAtCString("z", 0);
    EXPECT_EQ(textsOf(source), (Texts{"a", "b"}));

    UniStrList assigned = listOf({"q"});
    assigned = source;
    assigned = assigned;
    EXPECT_EQ(textsOf(assigned), (Texts{"a", "b"}));

    UniStr one("one");
    UniStrList::Strings raw;
    raw.add(&one);
    raw.add(nullptr);
    const UniStrList fromVector(raw);
    EXPECT_EQ(textsOf(fromVector), (Texts{"one", ""}));
    EXPECT_NE(fromVector.strings()[0], &one);
}

}  // namespace
