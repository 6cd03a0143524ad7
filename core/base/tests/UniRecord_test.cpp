#include "base/container/UniRecord.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "TestRecords.h"

namespace {

// Holds the creator's reference of a record for one test.
template <typename Record>
struct Held {
    Record* record;
    explicit Held(Record* r) : record(r) {}
    ~Held() { record->release(); }
    Record* operator->() const { return record; }
    Record* get() const { return record; }
};

TEST(UniRecord, NewRecordsHaveNoKeyAndTheirFlavoursKeyType) {
    Held<IntRecord> intRecord(new IntRecord);
    Held<Int64Record> int64Record(new Int64Record);
    Held<StrRecord> strRecord(new StrRecord);

    EXPECT_EQ(intRecord->getKeyType(), UniRecord::KEY_TYPE_INT);
    EXPECT_EQ(int64Record->getKeyType(), UniRecord::KEY_TYPE_INT64);
    EXPECT_EQ(strRecord->getKeyType(), UniRecord::KEY_TYPE_STR);
    EXPECT_EQ(intRecord->getRefCount(), 1);
    EXPECT_FALSE(intRecord->hasKey());
    EXPECT_FALSE(int64Record->hasKey());
    EXPECT_FALSE(strRecord->hasKey());
    EXPECT_EQ(intRecord->key(), -1);
    EXPECT_EQ(int64Record->key(), -1);
}

TEST(UniRecord, OnlyTheNoKeyValueMeansNoKey) {
    Held<IntRecord> intRecord(new IntRecord);
    intRecord->setKey(0);
    EXPECT_TRUE(intRecord->hasKey());  // 0 is a valid key
    intRecord->setKey(-2);
    EXPECT_TRUE(intRecord->hasKey());
    intRecord->setKey(-1);
    EXPECT_FALSE(intRecord->hasKey());

    Held<Int64Record> int64Record(new Int64Record);
    int64Record->setKey(INT64_MIN);
    EXPECT_TRUE(int64Record->hasKey());

    Held<StrRecord> strRecord(new StrRecord);
    strRecord->setKey(UniStr("k"));
    EXPECT_TRUE(strRecord->hasKey());
    strRecord->setKey(UniStr(""));
    EXPECT_FALSE(strRecord->hasKey());
}

TEST(UniRecord, FieldsReadAndWriteByNameThroughTheIndex) {
    Held<IntRecord> record(new IntRecord("alice", 7));
    EXPECT_EQ(record->getFieldCount(), 2);
    EXPECT_EQ(record->getValue(UniStr("name")), "alice");
    EXPECT_EQ(record->getValue(UniStr("rank")), "7");
    EXPECT_EQ(record->getValue(UniStr("unknown")), "");
    EXPECT_EQ(record->getValue(UniStr("")), "");
    EXPECT_EQ(record->getValue(5), "");
    EXPECT_EQ(record->getValueText(0), record->getValue(0));
    EXPECT_EQ(record->getFieldName(1), "rank");
    EXPECT_EQ(record->getFieldIndex(UniStr("rank")), 1);
    EXPECT_TRUE(record->hasField(UniStr("name")));
    EXPECT_FALSE(record->hasField(UniStr("Name")));

    EXPECT_TRUE(record->setValue(UniStr("rank"), UniStr("42")));
    EXPECT_TRUE(record->setValue(UniStr("name"), UniStr("bob")));
    EXPECT_FALSE(record->setValue(UniStr("age"), UniStr("3")));
    EXPECT_EQ(record->getValue(UniStr("rank")), "42");
    EXPECT_EQ(record->getValue(UniStr("name")), "bob");
    EXPECT_TRUE(record->isValid());
}

TEST(UniRecord, BaseNamesNoField) {
    // A record class that does not override getFieldName gets the base's answer.
    class Bare final : public UniRecordInt {
    public:
        int getFieldCount() const override { return 0; }
        using UniRecord::getValue;
        UniStr getValue(int) const override { return UniStr(); }
        bool setValue(const UniStrAbstract&, const UniStrAbstract&) override { return false; }
        bool hasField(const UniStrAbstract&) const override { return false; }
        int getFieldIndex(const UniStrAbstract&) const override { return -1; }
        int compareField(int, const UniRecord*) const override { return 0; }
        UniRecord* clone() const override { return nullptr; }
    };
    Held<Bare> bare(new Bare);
    EXPECT_EQ(bare->getFieldName(0), "");
    bare->setKey(3);
    EXPECT_EQ(bare->cloneWithKey(), nullptr);  // clone() gave none
}

struct IntKeyCase {
    int64_t own;
    int64_t other;
    int expected;
};

class UniRecordIntKeys : public testing::TestWithParam<IntKeyCase> {};

TEST_P(UniRecordIntKeys, CompareKeyIsSignedThreeWay) {
    const IntKeyCase& c = GetParam();
    Held<IntRecord> intRecord(new IntRecord);
    intRecord->setKey(static_cast<int32_t>(c.own));
    const int32_t intKey = static_cast<int32_t>(c.other);
    EXPECT_EQ(intRecord->compareKey(&intKey), c.expected);

    Held<Int64Record> int64Record(new Int64Record);
    int64Record->setKey(c.own * 1000000000LL);
    const int64_t int64Key = c.other * 1000000000LL;
    EXPECT_EQ(int64Record->compareKey(&int64Key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UniRecordIntKeys,
                         testing::Values(IntKeyCase{5, 7, -1}, IntKeyCase{5, 5, 0},
                                         IntKeyCase{5, -1, 1}, IntKeyCase{-3, 2, -1},
                                         IntKeyCase{0, 0, 0}));

TEST(UniRecord, StringKeysCompareByteWiseAndCaseSensitively) {
    Held<StrRecord> record(new StrRecord);
    record->setKey(UniStr("bob"));
    const UniStr same("bob");
    const UniStr later("carol");
    const UniStr upper("Bob");
    EXPECT_EQ(record->compareKey(nullptr), 1);
    EXPECT_EQ(record->compareKey(static_cast<const UniStrAbstract*>(&same)), 0);
    EXPECT_LT(record->compareKey(static_cast<const UniStrAbstract*>(&later)), 0);
    EXPECT_GT(record->compareKey(static_cast<const UniStrAbstract*>(&upper)), 0);
}

TEST(UniRecord, GetKeyStoresTheKeyOfEachFlavour) {
    Held<IntRecord> intRecord(new IntRecord);
    intRecord->setKey(12);
    int32_t intKey = 0;
    intRecord->getKey(&intKey);
    EXPECT_EQ(intKey, 12);

    Held<Int64Record> int64Record(new Int64Record);
    int64Record->setKey(int64_t{1} << 40);
    int64_t int64Key = 0;
    int64Record->getKey(&int64Key);
    EXPECT_EQ(int64Key, int64_t{1} << 40);

    Held<StrRecord> strRecord(new StrRecord);
    strRecord->setKey(UniStr("k1"));
    UniStr strKey("previous");
    strRecord->getKey(static_cast<UniStrAbstract*>(&strKey));
    EXPECT_EQ(strKey, "k1");
}

TEST(UniRecord, KeysNeverCrossFlavours) {
    Held<IntRecord> intRecord(new IntRecord);
    intRecord->setKey(4);
    Held<StrRecord> strRecord(new StrRecord);
    strRecord->setKey(UniStr("4"));
    Held<Int64Record> int64Record(new Int64Record);
    int64Record->setKey(4);

    EXPECT_EQ(intRecord->compareKeyWith(strRecord.get()), 1);
    EXPECT_EQ(strRecord->compareKeyWith(intRecord.get()), 1);
    EXPECT_EQ(intRecord->compareKeyWith(int64Record.get()), 1);
    EXPECT_EQ(intRecord->compareKeyWith(nullptr), 1);
    EXPECT_FALSE(intRecord->hasSameKeyType(nullptr));
    EXPECT_FALSE(intRecord->hasSameKeyType(int64Record.get()));

    intRecord->copyKeyTo(strRecord.get());
    EXPECT_EQ(strRecord->key(), "4");
    strRecord->copyKeyTo(intRecord.get());
    intRecord->copyKeyTo(int64Record.get());
    EXPECT_EQ(intRecord->key(), 4);
    EXPECT_EQ(int64Record->key(), 4);
}

TEST(UniRecord, CompareKeyWithAndCopyKeyToWithinAFlavour) {
    Held<StrRecord> a(new StrRecord);
    Held<StrRecord> b(new StrRecord);
    a->setKey(UniStr("alpha"));
    b->setKey(UniStr("beta"));
    EXPECT_LT(a->compareKeyWith(b.get()), 0);
    EXPECT_GT(b->compareKeyWith(a.get()), 0);
    a->copyKeyTo(b.get());
    EXPECT_EQ(b->key(), "alpha");
    EXPECT_EQ(a->compareKeyWith(b.get()), 0);

    Held<IntRecord> x(new IntRecord);
    Held<IntRecord> y(new IntRecord);
    x->setKey(9);
    y->setKey(3);
    EXPECT_EQ(x->compareKeyWith(y.get()), 1);
    EXPECT_EQ(y->compareKeyWith(x.get()), -1);
}

TEST(UniRecord, CloneCopiesFieldsButNotTheKeyCloneWithKeyBoth) {
    Held<StrRecord> original(new StrRecord("carol", 3));
    original->setKey(UniStr("c1"));

    Held<StrRecord> copy(static_cast<StrRecord*>(original->clone()));
    EXPECT_EQ(copy->getRefCount(), 1);
    EXPECT_EQ(copy->name(), "carol");
    EXPECT_EQ(copy->rank(), 3);
    EXPECT_FALSE(copy->hasKey());

    Held<StrRecord> keyed(static_cast<StrRecord*>(original->cloneWithKey()));
    EXPECT_EQ(keyed->key(), "c1");
    EXPECT_EQ(keyed->name(), "carol");
    EXPECT_NE(keyed.get(), original.get());
}

}  // namespace
