#include "base/container/UniTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "TestRecords.h"

namespace {

// The keys of a table's records in table order.
template <typename Record, typename Table>
std::vector<int64_t> keysOf(Table& table) {
    std::vector<int64_t> keys;
    for (int i = 0; i < table->getCount(); ++i) {
        auto* record = static_cast<Record*>(table->getAt(i));
        keys.push_back(static_cast<int64_t>(record->key()));
        record->release();
    }
    return keys;
}

// Names of the records in table order.
template <typename Table>
std::vector<std::string> namesOf(Table& table) {
    std::vector<std::string> names;
    const UniStrList values = table->getFieldValues("name");
    for (int i = 0; i < values.size(); ++i) names.emplace_back(values.get(i).c_str());
    return names;
}

// Adds a new record and gives the creator's reference back to the table.
template <typename Record, typename Table>
Record* addNew(Table& table, const char* name, int rank) {
    Record* record = new Record(name, rank);
    EXPECT_TRUE(table->add(record));
    record->release();
    return record;
}

// --- keys -----------------------------------------------------------------------

TEST(UniTable, KeyGeneratorNumbersUnkeyedRecordsPastAddedKeys) {
    TableRef<UniTableInt> table;
    for (int i = 0; i < 3; ++i) addNew<IntRecord>(table, "r", i);
    IntRecord* keyed = new IntRecord("k", 0);
    keyed->setKey(10);
    EXPECT_TRUE(table->add(keyed));
    keyed->release();
    addNew<IntRecord>(table, "after", 0);
    EXPECT_EQ((keysOf<IntRecord>(table)), (std::vector<int64_t>{0, 1, 2, 10, 11}));

    // A lower key brought along does not move the generator back.
    IntRecord* low = new IntRecord("low", 0);
    low->setKey(5);
    EXPECT_TRUE(table->add(low));
    low->release();
    addNew<IntRecord>(table, "next", 0);
    EXPECT_EQ(table->getLastKey(), 12);

    // Removing does not lower it; a restart does.
    EXPECT_TRUE(table->removeAll());
    addNew<IntRecord>(table, "again", 0);
    EXPECT_EQ(keysOf<IntRecord>(table).back(), 13);
    const int32_t first = 100;
    table->restartKeyGenerator(&first);
    addNew<IntRecord>(table, "restarted", 0);
    EXPECT_EQ(keysOf<IntRecord>(table).back(), 100);
}

TEST(UniTable, Int64GeneratorAndAnyKeyIsSearchable) {
    TableRef<UniTableINT64_T> table;
    const int64_t first = int64_t{1} << 40;
    table->setFirstKey(&first);
    addNew<Int64Record>(table, "a", 0);
    Int64Record* negative = new Int64Record("neg", 0);
    negative->setKey(-5);
    EXPECT_TRUE(table->add(negative));
    negative->release();
    EXPECT_EQ((keysOf<Int64Record>(table)), (std::vector<int64_t>{first, -5}));

    const int64_t minusFive = -5;
    UniRecord* found = table->find(&minusFive);
    ASSERT_EQ(found, negative);
    found->release();
    const int64_t minusOne = -1;
    EXPECT_EQ(table->find(&minusOne), nullptr);  // searched, but nothing has it
    EXPECT_EQ(table->find(nullptr), nullptr);
}

TEST(UniTable, DuplicateKeyIsRefusedWithNothingChanged) {
    TableRef<UniTableInt> table;
    IntRecord* first = addNew<IntRecord>(table, "first", 0);
    IntRecord* duplicate = new IntRecord("dup", 0);
    duplicate->setKey(first->key());

    EXPECT_FALSE(table->add(duplicate));
    EXPECT_EQ(table->getCount(), 1);
    EXPECT_EQ(duplicate->getRefCount(), 1);
    EXPECT_EQ(first->getRefCount(), 1);  // the lookup's reference was given back
    EXPECT_FALSE(table->add(nullptr));
    duplicate->release();

    TableRef<UniTableStr> strTable;
    StrRecord* a = new StrRecord("a", 0);
    a->setKey(UniStr("same"));
    StrRecord* b = new StrRecord("b", 0);
    b->setKey(UniStr("same"));
    EXPECT_TRUE(strTable->add(a));
    EXPECT_FALSE(strTable->add(b));
    EXPECT_EQ(strTable->getCount(), 1);
    EXPECT_EQ(b->getRefCount(), 1);
    a->release();
    b->release();
}

TEST(UniTable, RecordOfAnotherKeyTypeIsRefused) {
    // Its key would otherwise be read as this table's key type by find.
    TableRef<UniTableInt> table;
    StrRecord* foreign = new StrRecord("s", 0);
    foreign->setKey(UniStr("k"));
    EXPECT_FALSE(table->add(foreign));
    IntRecord* own = addNew<IntRecord>(table, "own", 0);
    EXPECT_FALSE(table->replace(own, foreign));
    EXPECT_EQ(table->getCount(), 1);
    EXPECT_EQ(foreign->getRefCount(), 1);
    foreign->release();
}

// --- finding ----------------------------------------------------------------------

TEST(UniTable, FindAddsAReferenceForTheCaller) {
    TableRef<UniTableInt> table;
    IntRecord* record = addNew<IntRecord>(table, "x", 0);
    const int32_t key = 0;
    UniRecord* found = table->find(&key);
    ASSERT_EQ(found, record);
    EXPECT_EQ(found->getRefCount(), 2);

    // The caller's reference keeps it alive after removal.
    EXPECT_TRUE(table->removeByKey(&key));
    EXPECT_EQ(table->getCount(), 0);
    EXPECT_EQ(found->getRefCount(), 1);
    EXPECT_EQ(found->getValue(UniStr("name")), "x");
    found->release();

    const int32_t noKey = -1;
    EXPECT_EQ(table->find(&noKey), nullptr);
    EXPECT_FALSE(table->contains(&key));
}

TEST(UniTable, StringTableFindsByExactKeyFromItsIndex) {
    TableRef<UniTableStr> table;
    StrRecord* alice = new StrRecord("alice", 1);
    alice->setKey(UniStr("Alice"));
    EXPECT_TRUE(table->add(alice));
    const UniStr exact("Alice");
    const UniStr folded("alice");
    const UniStr empty;

    UniRecord* found = table->find(static_cast<const UniStrAbstract*>(&exact));
    EXPECT_EQ(found, alice);
    EXPECT_EQ(alice->getRefCount(), 3);
    found->release();
    EXPECT_EQ(table->find(static_cast<const UniStrAbstract*>(&folded)), nullptr);
    EXPECT_EQ(table->find(static_cast<const UniStrAbstract*>(&empty)), nullptr);
    EXPECT_TRUE(table->containsKeyOf(alice));

    // Two unkeyed records are kept, both with the empty key, and unfindable.
    StrRecord* u1 = new StrRecord("u1", 0);
    StrRecord* u2 = new StrRecord("u2", 0);
    EXPECT_TRUE(table->add(u1));
    EXPECT_TRUE(table->add(u2));
    EXPECT_EQ(table->getCount(), 3);
    EXPECT_EQ(table->find(static_cast<const UniStrAbstract*>(&empty)), nullptr);
    UniRecord* sameAsUnkeyed = table->findSameKey(u1);  // the index maps "" to u2
    EXPECT_EQ(sameAsUnkeyed, u2);
    sameAsUnkeyed->release();

    EXPECT_TRUE(table->remove(alice));
    EXPECT_EQ(table->find(static_cast<const UniStrAbstract*>(&exact)), nullptr);
    alice->release();
    u1->release();
    u2->release();
}

TEST(UniTable, StringTableReplaceMovesTheIndexEntry) {
    TableRef<UniTableStr> table;
    StrRecord* old = new StrRecord("old", 0);
    old->setKey(UniStr("k-old"));
    StrRecord* fresh = new StrRecord("fresh", 0);
    fresh->setKey(UniStr("k-new"));
    EXPECT_TRUE(table->add(old));
    EXPECT_TRUE(table->replace(old, fresh));
    const UniStr oldKey("k-old");
    const UniStr newKey("k-new");
    EXPECT_EQ(table->find(static_cast<const UniStrAbstract*>(&oldKey)), nullptr);
    UniRecord* found = table->find(static_cast<const UniStrAbstract*>(&newKey));
    EXPECT_EQ(found, fresh);
    found->release();
    EXPECT_EQ(old->getRefCount(), 1);
    EXPECT_EQ(fresh->getRefCount(), 2);
    old->release();
    fresh->release();
}

TEST(UniTable, StringTableRemoveKeepsTheIndexEntryOfAnotherRecord) {
    // A copy with an equal key (copied in without key checks) must not make
    // the indexed record unfindable when the copy is removed.
    TableRef<UniTableStr> source;
    TableRef<UniTableStr> target;
    StrRecord* indexed = new StrRecord("indexed", 0);
    indexed->setKey(UniStr("k"));
    EXPECT_TRUE(target->add(indexed));
    StrRecord* copy = new StrRecord("copy", 0);
    copy->setKey(UniStr("k"));
    EXPECT_TRUE(source->add(copy));
    EXPECT_EQ(source->copyRecordsInto(target.table), 1);
    EXPECT_EQ(target->getCount(), 2);

    EXPECT_TRUE(target->remove(copy));
    const UniStr key("k");
    UniRecord* found = target->find(static_cast<const UniStrAbstract*>(&key));
    EXPECT_EQ(found, indexed);
    if (found) found->release();
    indexed->release();
    copy->release();
}

TEST(UniTable, FindBySipUriMatchesExactly) {
    TableRef<UniTableInt> table;
    IntRecord* alice = addNew<IntRecord>(table, "alice", 0);
    addNew<IntRecord>(table, "bob", 0);
    UniRecord* found = table->findBySipUri(UniStr("name"), UniStr("sip:alice"));
    EXPECT_EQ(found, alice);
    if (found) found->release();
    EXPECT_EQ(table->findBySipUri(UniStr("name"), UniStr("SIP:alice")), nullptr);
    EXPECT_EQ(table->findBySipUri(UniStr("name"), UniStr("sip:alic")), nullptr);
    EXPECT_EQ(table->findBySipUri(UniStr(""), UniStr("sip:")), nullptr);
}

// --- replacing and removing ------------------------------------------------------------

TEST(UniTable, RecordStandingTwiceIsRemovedWithBothEntries) {
    TableRef<UniTableInt> table;
    IntRecord* a = addNew<IntRecord>(table, "a", 0);
    IntRecord* b = addNew<IntRecord>(table, "b", 0);
    IntRecord* c = addNew<IntRecord>(table, "c", 0);
    b->addRef();                        // the test's own reference, to watch b after removal
    EXPECT_TRUE(table->replace(c, b));  // c dies: the table held its only reference
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"a", "b", "b"}));
    EXPECT_EQ(b->getRefCount(), 3);

    EXPECT_TRUE(table->remove(b));
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"a"}));
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_FALSE(table->remove(b));
    b->release();

    EXPECT_FALSE(table->replace(nullptr, a));
    EXPECT_FALSE(table->replace(a, nullptr));
    EXPECT_FALSE(table->removeAt(1));
    EXPECT_FALSE(table->removeAt(-1));
    EXPECT_TRUE(table->removeAt(0));
    EXPECT_EQ(table->getCount(), 0);
}

TEST(UniTable, ReplaceAtAndByKey) {
    TableRef<UniTableInt> table;
    addNew<IntRecord>(table, "a", 0);
    addNew<IntRecord>(table, "b", 0);
    IntRecord* x = new IntRecord("x", 0);
    IntRecord* y = new IntRecord("y", 0);
    EXPECT_TRUE(table->replaceAt(0, x));
    const int32_t keyOfB = 1;
    EXPECT_TRUE(table->replaceByKey(&keyOfB, y));
    EXPECT_FALSE(table->replaceAt(5, y));
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"x", "y"}));
    x->release();
    y->release();
}

// --- snapshots and copies ----------------------------------------------------------------

TEST(UniTable, SnapshotHoldsReferencesBeyondRemoval) {
    TableRef<UniTableInt> table;
    for (int i = 0; i < 40; ++i) addNew<IntRecord>(table, "r", i);
    UniTable::Snapshot* snapshot = table->getRecords();
    ASSERT_EQ(snapshot->size(), 40);
    EXPECT_TRUE(table->removeAll());
    EXPECT_EQ(table->getCount(), 0);
    for (int i = 0; i < snapshot->size(); ++i) {
        auto* record = static_cast<IntRecord*>(snapshot->get(i));
        EXPECT_EQ(record->rank(), i);
        EXPECT_EQ(record->getRefCount(), 1);
        record->release();
    }
    delete snapshot;
}

TEST(UniTable, CopyRecordsIntoAppendsWithoutKeyChecks) {
    TableRef<UniTableInt> source;
    TableRef<UniTableInt> target;
    IntRecord* a = addNew<IntRecord>(source, "a", 0);
    addNew<IntRecord>(source, "b", 0);
    addNew<IntRecord>(target, "t", 0);  // key 0, as a's

    EXPECT_EQ(source->copyRecordsInto(target.table), 2);
    EXPECT_EQ(namesOf(target), (std::vector<std::string>{"t", "a", "b"}));
    EXPECT_EQ(a->getRefCount(), 2);
    EXPECT_EQ(source->copyRecordsInto(nullptr), 0);
    EXPECT_EQ(source->copyRecordsInto(source.table), 0);

    TableRef<UniTableStr> other;
    EXPECT_EQ(source->copyRecordsInto(other.table), 0);  // other key type
}

// --- sorting -----------------------------------------------------------------------------

TEST(UniTable, SortsOfOneRecordAndOfAMissingField) {
    TableRef<UniTableInt> table;
    EXPECT_FALSE(table->sortQuick());  // empty
    EXPECT_FALSE(table->sortMerge());
    addNew<IntRecord>(table, "only", 0);
    table->setSortOrder(UniStr("rank"), true);
    EXPECT_FALSE(table->sortQuick());
    EXPECT_TRUE(table->sortMerge());

    addNew<IntRecord>(table, "b", 2);
    addNew<IntRecord>(table, "a", 1);
    table->setSortOrder(UniStr("missing"), true);
    EXPECT_FALSE(table->sortQuick());
    EXPECT_FALSE(table->sortMerge());
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"only", "b", "a"}));
}

TEST(UniTable, MergeSortIsStableInBothDirections) {
    TableRef<UniTableInt> table;
    const int ranks[] = {3, 1, 2, 1, 3, 2, 1};
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (int i = 0; i < 7; ++i) addNew<IntRecord>(table, names[i], ranks[i]);

    table->setSortOrder(UniStr("rank"), true);
    EXPECT_TRUE(table->sortMerge());
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"b", "d", "g", "c", "f", "a", "e"}));

    table->setSortOrder(UniStr("rank"), false);
    EXPECT_TRUE(table->sortMerge());
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"a", "e", "c", "f", "b", "d", "g"}));
}

TEST(UniTable, AscendingAndDescendingSortsAreExactReverses) {
    TableRef<UniTableInt> table;
    // Distinct ranks in a scrambled order (a permutation of 0..96).
    for (int i = 0; i < 97; ++i) {
        const int rank = (i * 37) % 97;
        addNew<IntRecord>(table, (UniStr("n") + rank).c_str(), rank);
    }
    for (bool merge : {false, true}) {
        table->setSortOrder(UniStr("rank"), true);
        EXPECT_TRUE(merge ? table->sortMerge() : table->sortQuick());
        std::vector<std::string> ascending = namesOf(table);
        table->setSortOrder(UniStr("rank"), false);
        EXPECT_TRUE(merge ? table->sortMerge() : table->sortQuick());
        std::vector<std::string> descending = namesOf(table);
        std::reverse(descending.begin(), descending.end());
        EXPECT_EQ(ascending, descending);
        const UniStrList ranks = table->getFieldValues("rank");
        for (int i = 0; i < ranks.size(); ++i) EXPECT_EQ(ranks.get(i).toInt(), 96 - i);
    }
}

TEST(UniTable, QuickSortHandlesManyEqualValues) {
    TableRef<UniTableInt> table;
    for (int i = 0; i < 300; ++i) addNew<IntRecord>(table, "r", (i * 7) % 3);
    table->setSortOrder(UniStr("rank"), true);
    EXPECT_TRUE(table->sortQuick());
    const UniStrList ranks = table->getFieldValues("rank");
    ASSERT_EQ(ranks.size(), 300);
    for (int i = 1; i < ranks.size(); ++i)
        EXPECT_LE(ranks.get(i - 1).toInt(), ranks.get(i).toInt());
}

TEST(UniTable, SortByTextField) {
    TableRef<UniTableStr> table;
    for (const char* name : {"carol", "alice", "dave", "bob"}) {
        StrRecord* record = new StrRecord(name, 0);
        record->setKey(UniStr(name));
        EXPECT_TRUE(table->add(record));
        record->release();
    }
    table->setSortOrder(UniStr("name"), true);
    EXPECT_TRUE(table->sortQuick());
    EXPECT_EQ(namesOf(table), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
}

// --- change nesting ---------------------------------------------------------------------

// A store that defers its saving until the outermost batch of changes ends.
class DeferringTable : public UniTableInt {
public:
    int changeUpdateCount(bool begin) override {
        const int count = UniTableInt::changeUpdateCount(begin);
        if (count == 0) ++flushes;
        return count;
    }
    int flushes = 0;
};

TEST(UniTable, ChangeCountingNestsAndFlushesAtTheOutermostEnd) {
    TableRef<DeferringTable> table;
    EXPECT_EQ(table->changeUpdateCount(true), 1);
    EXPECT_EQ(table->changeUpdateCount(true), 2);
    EXPECT_EQ(table->changeUpdateCount(false), 1);
    EXPECT_EQ(table->getUpdateCount(), 1);
    EXPECT_EQ(table->flushes, 0);
    EXPECT_EQ(table->changeUpdateCount(false), 0);
    EXPECT_EQ(table->flushes, 1);
}

// --- threads -------------------------------------------------------------------------------

TEST(UniTableThreads, ConcurrentAddFindRemoveKeepsKeysUnique) {
    TableRef<UniTableInt> table;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&table, &failed, t] {
            std::vector<int32_t> keys;
            for (int i = 0; i < kPerThread; ++i) {
                IntRecord* record = new IntRecord("w", t);
                if (!table->add(record)) failed = true;
                keys.push_back(record->key());
                record->release();
            }
            for (int32_t key : keys) {
                UniRecord* found = table->find(&key);
                if (!found || static_cast<IntRecord*>(found)->rank() != t) failed = true;
                if (found) found->release();
            }
            for (size_t i = 0; i < keys.size(); i += 2) {
                if (!table->removeByKey(&keys[i])) failed = true;
            }
        });
    }
    // A reader iterating over snapshots while the writers change the table.
    threads.emplace_back([&table, &failed] {
        for (int round = 0; round < 50; ++round) {
            UniTable::Snapshot* snapshot = table->getRecords();
            for (void* entry : *snapshot) {
                auto* record = static_cast<IntRecord*>(entry);
                if (record->rank() < 0 || record->rank() >= kThreads) failed = true;
                record->release();
            }
            delete snapshot;
        }
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_FALSE(failed.load());
    EXPECT_EQ(table->getCount(), kThreads * kPerThread / 2);
    const std::vector<int64_t> keys = keysOf<IntRecord>(table);
    EXPECT_EQ(std::set<int64_t>(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_EQ(table->getLastKey(), kThreads * kPerThread - 1);
}

TEST(UniTableThreads, StringTableConcurrentAddAndFind) {
    TableRef<UniTableStr> table;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::atomic<int> refused{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Every thread tries the same keys: each key is added exactly once.
            for (int i = 0; i < kPerThread; ++i) {
                const UniStr key = UniStr("k") + i;
                StrRecord* record = new StrRecord("s", i);
                record->setKey(key);
                if (!table->add(record)) ++refused;
                record->release();
                UniRecord* found = table->find(static_cast<const UniStrAbstract*>(&key));
                if (!found) failed = true;
                if (found) found->release();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(table->getCount(), kPerThread);
    EXPECT_EQ(refused.load(), (kThreads - 1) * kPerThread);
}

}  // namespace
