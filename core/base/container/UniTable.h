#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/container/TUniVector.h"
#include "base/container/UniRecord.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniMutex.h"

// An in-memory, ordered list of reference-counted records that share one key
// type, guarded by a recursive mutex. It refuses a second record with the same
// key, numbers unkeyed records from its key generator, finds, replaces and
// removes records, hands out snapshots and sorts by a named field.
//
// The table holds one reference per entry. Every getter that returns a record
// adds a reference for the caller, so a record stays alive after another
// thread removed it. Iterate over getRecords() rather than over indexes while
// other threads may change the table.
//
// Key types are untyped at this level: keys are passed as a pointer to an
// int32_t (UniTableInt), an int64_t (UniTableINT64_T) or a UniStrAbstract
// (UniTableStr). A record of another key type than the table's is refused.
class UniTable : public ReferencedObject {
public:
    using Records = TUniVector<UniRecord*, false, UniRecord*&>;
    using Snapshot = TUniVector<void*, false, void*&>;

    // False for null, for a record of another key type and for a key that is
    // already present (nothing added). An unkeyed record gets a generated key.
    virtual bool add(UniRecord* record);
    // Puts newRecord at the position of the first entry that is oldRecord; no
    // key checks are made. False for null, absent oldRecord or a newRecord of
    // another key type.
    virtual bool replace(UniRecord* oldRecord, UniRecord* newRecord);
    // Removes every entry that is record; true when at least one was.
    virtual bool remove(UniRecord* record);
    // remove() of the record at index; false outside the table.
    virtual bool removeAt(int index);
    // Removes the records one by one from the front; true.
    virtual bool removeAll();
    // Adds 1 (begin) or -1 to the nesting counter of changes and returns the
    // new value. Subclasses flush deferred work when it returns to 0.
    virtual int changeUpdateCount(bool begin);
    // Every record's getValue(fieldName), in table order.
    virtual UniStrList getFieldValues(const char* fieldName);
    // The first record with that key (a reference added), or null; null at
    // once when isValidKey(key) is false.
    virtual UniRecord* find(const void* key);
    // The record whose key equals record's key (a reference added), or null.
    virtual UniRecord* findSameKey(const UniRecord* record);

    // Key generator. These take no lock: add() calls them under the mutex,
    // and direct callers hold lock() or own the table alone.
    virtual void resetKeyGenerator() = 0;
    virtual void setFirstKey(const void* key) = 0;
    virtual void nextKey(void* out) = 0;
    virtual bool isValidKey(const void* key) const = 0;
    virtual void assignKey(UniRecord* record) = 0;
    virtual void noteKey(const UniRecord* record) = 0;

    int getKeyType() const { return keyType_; }
    int getCount();
    // The record at index (a reference added), or null outside the table.
    UniRecord* getAt(int index);
    bool removeByKey(const void* key);
    bool replaceAt(int index, UniRecord* newRecord);
    bool replaceByKey(const void* key, UniRecord* newRecord);
    bool contains(const void* key);
    bool containsKeyOf(const UniRecord* record);
    // A new vector holding every record with a reference added; the caller
    // owns the vector and the references.
    Snapshot* getRecords();
    // Appends every record of this table whose key type is target's, with a
    // reference added, to the end of target's list: no key checks, no index
    // entries. The number appended (0 for a null target or target == this).
    int copyRecordsInto(UniTable* target);
    // The first record for which "sip:" + getValue(fieldName) equals uri
    // exactly (a reference added); null when none or fieldName is empty.
    UniRecord* findBySipUri(const UniStrAbstract& fieldName, const UniStrAbstract& uri);

    void setSortOrder(const UniStrAbstract& fieldName, bool ascending);
    // Sort by the sort field with each record's compareField. False when the
    // table is empty or the records lack the field (nothing moves). The quick
    // sort is not stable and answers false for a single record; the merge sort
    // keeps equal records in order and answers true for a single record.
    bool sortQuick();
    bool sortMerge();

    // setFirstKey(key), then resetKeyGenerator().
    void restartKeyGenerator(const void* key);

    // Holds the table's recursive mutex across a sequence of calls.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    // Nesting counter of changes in progress.
    int getUpdateCount() const { return updateCount_.load(); }

protected:
    static constexpr int kInitialCapacity = 32;

    explicit UniTable(int keyType);
    // Releases every record.
    ~UniTable() override;

    // Called under the mutex: the entry list itself.
    Records& records() { return records_; }

private:
    bool quickSort(int lo, int hi);
    bool mergeSort(int lo, int hi);
    // Resolves the sort field on the first record; false when it cannot.
    bool prepareSort();
    // Whether a sorts before (after) b in the current direction, asked of a.
    bool sortsBefore(const UniRecord* a, const UniRecord* b) const;
    bool sortsAfter(const UniRecord* a, const UniRecord* b) const;
    void releaseAll();

    UniMutex mutex_;
    Records records_;
    std::atomic<int> updateCount_{0};
    int ascending_ = 1;
    UniStr sortField_;
    int sortIndex_ = -1;
    const int keyType_;
};

// Tables of records keyed by a 32-bit int; keys are generated from firstKey
// (0 unless set) upward, past any key that an added record brings along.
class UniTableInt : public UniTable {
public:
    UniTableInt() : UniTable(UniRecord::KEY_TYPE_INT) {}

    void resetKeyGenerator() override;
    void setFirstKey(const void* key) override;
    void nextKey(void* out) override;
    // Not null and not negative.
    bool isValidKey(const void* key) const override;
    void assignKey(UniRecord* record) override;
    void noteKey(const UniRecord* record) override;

    int32_t getLastKey() const { return lastKey_; }

protected:
    ~UniTableInt() override = default;

private:
    int32_t firstKey_ = 0;
    int32_t lastKey_ = -1;
};

// Tables of records keyed by a 64-bit int; every key value may be searched.
class UniTableINT64_T : public UniTable {
public:
    UniTableINT64_T() : UniTable(UniRecord::KEY_TYPE_INT64) {}

    void resetKeyGenerator() override;
    void setFirstKey(const void* key) override;
    void nextKey(void* out) override;
    // Not null.
    bool isValidKey(const void* key) const override;
    void assignKey(UniRecord* record) override;
    void noteKey(const UniRecord* record) override;

    int64_t getLastKey() const { return lastKey_; }

protected:
    ~UniTableINT64_T() override = default;

private:
    int64_t firstKey_ = 0;
    int64_t lastKey_ = -1;
};

// Tables of records keyed by a string, with a hash index from key to record
// (the key's exact bytes, case-sensitive) so that find takes constant time.
// The index is only searched, never walked: the table's order is its list's.
// There is no generator: an unkeyed record keeps the empty key and can then
// not be found by key.
class UniTableStr : public UniTable {
public:
    UniTableStr() : UniTable(UniRecord::KEY_TYPE_STR) {}

    bool add(UniRecord* record) override;
    bool replace(UniRecord* oldRecord, UniRecord* newRecord) override;
    bool remove(UniRecord* record) override;
    UniRecord* find(const void* key) override;
    UniRecord* findSameKey(const UniRecord* record) override;

    void resetKeyGenerator() override {}
    void setFirstKey(const void* /*key*/) override {}
    void nextKey(void* /*out*/) override {}
    // Not null and not empty.
    bool isValidKey(const void* key) const override;
    void assignKey(UniRecord* record) override;
    void noteKey(const UniRecord* /*record*/) override {}

protected:
    ~UniTableStr() override;

private:
    // The key index: open addressing with linear probing in one array of
    // slots, each the hash of a key and the record indexed under it, so that
    // a search reads one or two adjacent slots rather than a chain of nodes
    // spread over the heap, and the index makes no allocation per key. It
    // holds at most half as many keys as slots. A slot's key is its record's
    // own, read only where the hashes agree: every record it names is alive
    // (the table holds it, and removal keeps it until its entry is gone), and
    // a stored record keeps its key, as removal, which finds the entry by the
    // record's key, has always needed.
    class KeyIndex {
    public:
        // The record indexed under key, or null.
        UniRecordStr* find(std::string_view key) const;
        // Indexes record under its key unless that key is there; false when
        // it was.
        bool insertNew(UniRecordStr* record);
        // Indexes record under its key, in place of any record indexed under
        // it.
        void assign(UniRecordStr* record);
        // Drops the entry of key when it names record.
        void eraseIf(std::string_view key, const UniRecord* record);
        // Forgets every entry without reading the records.
        void clear();

    private:
        struct Slot {
            size_t hash = 0;
            UniRecordStr* record = nullptr;  // null: the slot is free
        };
        static size_t hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }
        // The slot holding key, or the free slot where it would go; the array
        // has a free slot.
        size_t slotOf(std::string_view key, size_t hash) const;
        // Makes room for one more key.
        void reserveOneMore();

        std::vector<Slot> slots_;
        size_t count_ = 0;
    };

    // Drops the index entry of key when it names record.
    void unindex(std::string_view key, const UniRecord* record);
    UniRecord* lookup(std::string_view key);

    KeyIndex index_;
};
