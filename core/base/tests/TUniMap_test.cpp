#include "base/container/TUniMap.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using StrMap = TUniMap<UniStr const*, UniStr const*, false, UniMapFunctor::CompareString,
                       UniMapFunctor::Delete, UniMapFunctor::CompareString, UniMapFunctor::Delete>;
using NamedMap =
    TUniMap<UniStr const*, void*, false, UniMapFunctor::CompareString, UniMapFunctor::Delete,
            UniMapFunctor::ComparePtr, UniMapFunctor::Functor_NULL>;
using SyncNamedMap =
    TUniMap<UniStr const*, void*, true, UniMapFunctor::CompareString, UniMapFunctor::Delete,
            UniMapFunctor::ComparePtr, UniMapFunctor::Functor_NULL>;

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const StrMap& map) {
    Pairs out;
    for (int i = 0; i < map.size(); ++i) {
        out.emplace_back(map.keyTextAt(i).c_str(), map.valueTextAt(i).c_str());
    }
    return out;
}

std::string valueOf(StrMap& map, const char* key) {
    const UniStr* value = map.get(key);
    return value ? value->c_str() : "<none>";
}

// An element that counts its live instances, to see who deletes what.
struct Counted {
    explicit Counted(int* live) : live_(live) { ++*live_; }
    Counted(const Counted& other) : live_(other.live_) { ++*live_; }
    ~Counted() { --*live_; }
    int* live_;
};
using OwningMap = TUniMap<Counted*, Counted*, false, UniMapFunctor::ComparePtr,
                          UniMapFunctor::Delete, UniMapFunctor::ComparePtr, UniMapFunctor::Delete>;
using BorrowingMap =
    TUniMap<Counted*, Counted*, false, UniMapFunctor::ComparePtr, UniMapFunctor::Functor_NULL,
            UniMapFunctor::ComparePtr, UniMapFunctor::Functor_NULL>;

TEST(TUniMap, PutAppendsAndReplacesAnEqualKeyAtTheEnd) {
    struct Case {
        const char* name;
        bool caseSensitive;
        Pairs expected;
    };
    const Case cases[] = {
        {"ignoring case", false, {{"b", "2"}, {"A", "3"}}},
        {"case sensitive", true, {{"a", "1"}, {"b", "2"}, {"A", "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrMap map(c.caseSensitive);
        EXPECT_TRUE(map.put("a", "1"));
        EXPECT_TRUE(map.put("b", "2"));
        EXPECT_TRUE(map.put("A", "3"));
        EXPECT_EQ(pairsOf(map), c.expected);
    }
}

TEST(TUniMap, PutRefusesNullOrEmptyKeyAndNullValue) {
    StrMap map;
    map.put("k", "v");
    EXPECT_FALSE(map.put("", "x"));
    EXPECT_FALSE(map.put(nullptr, "x"));
    EXPECT_FALSE(map.put("k", nullptr));
    EXPECT_TRUE(map.put("e", ""));
    EXPECT_EQ(pairsOf(map), (Pairs{{"k", "v"}, {"e", ""}}));
}

TEST(TUniMap, LookupsFollowTheKeyCaseFlag) {
    StrMap map;
    EXPECT_FALSE(map.isKeysCaseSensitive());
    map.put("Name", "x");
    EXPECT_EQ(valueOf(map, "NAME"), "x");
    EXPECT_EQ(valueOf(map, "Nam"), "<none>");
    EXPECT_EQ(valueOf(map, "Names"), "<none>");
    map.setKeysCaseSensitive(true);
    EXPECT_EQ(valueOf(map, "NAME"), "<none>");
    EXPECT_EQ(valueOf(map, "Name"), "x");
    EXPECT_EQ(&map.get("missing"), &StrMap::NULL_ValueData);
    EXPECT_EQ(map.get(static_cast<const char*>(nullptr)), nullptr);
}

TEST(TUniMap, ValueSearchFollowsTheValueCaseFlag) {
    StrMap map(false, true);
    map.put("k", "Value");
    const UniStr lower("value");
    EXPECT_FALSE(map.containsValue(&lower));
    map.setValuesCaseSensitive(false);
    EXPECT_EQ(map.indexOfValue(&lower), 0);
}

TEST(TUniMap, RemoveDeletesAsThePoliciesSay) {
    int live = 0;
    {
        OwningMap owning;
        Counted* key = new Counted(&live);
        owning.put(key, new Counted(&live));
        owning.put(new Counted(&live), new Counted(&live));
        EXPECT_EQ(live, 4);
        EXPECT_TRUE(owning.remove(key));
        EXPECT_EQ(live, 2);
        EXPECT_FALSE(owning.remove(key));
        EXPECT_EQ(owning.size(), 1);
    }
    EXPECT_EQ(live, 0);  // the destructor cleared the rest

    Counted a(&live);
    Counted b(&live);
    {
        BorrowingMap borrowing;
        borrowing.put(&a, &b);
        borrowing.remove(&a);
        borrowing.put(&a, &b);
        borrowing.clear();
        borrowing.put(&b, &a);
    }
    EXPECT_EQ(live, 2);
}

TEST(TUniMap, PuttingTheSameObjectsAgainKeepsThem) {
    int live = 0;
    OwningMap map;
    Counted* key = new Counted(&live);
    Counted* value = new Counted(&live);
    map.put(key, value);
    map.put(key, value);
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(live, 2);
    map.put(key, new Counted(&live));  // the old value goes, the key stays
    EXPECT_EQ(live, 2);
    EXPECT_NE(map.get(key), value);
    map.clear();
    EXPECT_EQ(live, 0);
}

TEST(TUniMap, ParseReadsTrimmedPairs) {
    struct Case {
        const char* text;
        int stored;
        Pairs expected;
    };
    const Case cases[] = {
        {"a = 1\r\n\r\n b=2 ", 2, {{"a", "1"}, {"b", "2"}}},
        {"", 0, {}},
        {"\r\n\r\n", 0, {}},
        {"noseparator\nk=v", 1, {{"k", "v"}}},
        {"=5\nk=\nx=y=z", 2, {{"k", ""}, {"x", "y=z"}}},
        {"a=1\na=2", 2, {{"a", "2"}}},
        {"  spaced key  =  spaced value  ", 1, {{"spaced key", "spaced value"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StrMap map;
        EXPECT_EQ(map.parse(UniStr(c.text), "\r\n", "="), c.stored);
        EXPECT_EQ(pairsOf(map), c.expected);
    }
}

TEST(TUniMap, ToStringJoinsEntriesInOrder) {
    StrMap map;
    map.parse(UniStr("a = 1\r\n\r\n b=2 "), "\r\n", "=");
    EXPECT_STREQ(map.toString("; ", "=", "=", false).c_str(), "a=1; b=2");
    EXPECT_STREQ(map.toString("; ", "=", "=", true).c_str(), "a=1; b=2; ");
    map.put("flag", "");
    EXPECT_STREQ(map.toString("\n", "=", "", true).c_str(), "a=1\nb=2\nflag\n");
    StrMap empty;
    EXPECT_STREQ(empty.toString("; ", "=", "=", true).c_str(), "");
}

TEST(TUniMap, PutAllStopsAtTheFirstEmptyKey) {
    StrMap source;
    source.put("a", "1");
    source.put("b", "2");
    source.put(new UniStr(""), new UniStr("x"));
    source.put("c", "3");
    StrMap target;
    target.put("B", "old");
    EXPECT_EQ(target.putAll(source), 2);
    EXPECT_EQ(pairsOf(target), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(target.putAll(target), 0);
}

TEST(TUniMap, CopiesTakeFlagsAndDeepCopies) {
    StrMap source(true, true);
    source.put("a", "1");
    source.put("b", "2");
    StrMap copy(source);
    EXPECT_TRUE(copy.isKeysCaseSensitive());
    EXPECT_TRUE(copy.isValuesCaseSensitive());
    EXPECT_EQ(pairsOf(copy), pairsOf(source));
    EXPECT_NE(copy.getKeyAt(0), source.getKeyAt(0));

    StrMap assigned;
    assigned.put("z", "9");
    assigned = source;
    copy.put("a", "changed");
    EXPECT_EQ(pairsOf(assigned), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(valueOf(source, "a"), "1");
}

TEST(TUniMap, IndexAccessOutsideGivesNullsAndEmptyTexts) {
    StrMap map;
    map.put("k", "v");
    EXPECT_EQ(map.getKeyAt(1), nullptr);
    EXPECT_EQ(map.getValueAt(-1), nullptr);
    EXPECT_EQ(&map.keyTextAt(5), &UniStr::EMPTY);
    EXPECT_EQ(&map.valueTextAt(-1), &UniStr::EMPTY);
    EXPECT_TRUE(map.removeAt(0));
    EXPECT_FALSE(map.removeAt(0));
    EXPECT_TRUE(map.isEmpty());
}

TEST(TUniMap, VectorsGrowInStepBeyondTheirCapacity) {
    NamedMap map;
    std::vector<int> objects(100);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(map.put(new UniStr(UniStr("obj") + i), &objects[i]));
    }
    EXPECT_EQ(map.size(), 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(map.get((UniStr("OBJ") + i).c_str()), &objects[i]);
        EXPECT_EQ(map.indexOfKey((UniStr("obj") + i).c_str()), i);
    }
    EXPECT_TRUE(map.remove("obj7"));
    EXPECT_FALSE(map.containsKey("obj7"));
    EXPECT_EQ(map.getValueAt(7), &objects[8]);
}

TEST(TUniMapThreads, LockedFindThenPutRegistersEachNameOnce) {
    constexpr int kThreads = 4;
    constexpr int kNames = 100;
    SyncNamedMap map(true);
    std::vector<int> objects(kThreads * kNames);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&map, &objects, t] {
            for (int n = 0; n < kNames; ++n) {
                const UniStr name = UniStr("logger.") + n;
                map.lock();
                if (!map.containsKey(name.c_str())) {
                    map.put(new UniStr(name), &objects[t * kNames + n]);
                }
                map.unlock();
                map.get(name.c_str());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(map.size(), kNames);
    for (int n = 0; n < kNames; ++n) {
        EXPECT_NE(map.get((UniStr("logger.") + n).c_str()), nullptr);
    }
}

}  // namespace
