#include "base/container/UniTable.h"

#include <mutex>

#include "base/logging/UniLogger.h"

namespace {

UniLogger* tableLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitbase.UniTable");
    return logger;
}

using Guard = std::lock_guard<UniMutex>;

}  // namespace

// --- construction ---------------------------------------------------------

UniTable::UniTable(int keyType) : records_(kInitialCapacity), keyType_(keyType) {}

UniTable::~UniTable() {
    releaseAll();
}

void UniTable::releaseAll() {
    Guard guard(mutex_);
    while (records_.size() > 0) {
        UniRecord* record = records_[0];
        records_.removeAt(0);
        record->release();
    }
}

// --- adding, replacing, removing -------------------------------------------

bool UniTable::add(UniRecord* record) {
    if (!record) return false;
    Guard guard(mutex_);
    if (record->getKeyType() != keyType_) {
        // Another flavour's key would be read as this table's key type.
        tableLogger()->warn("add: refused a record of key type %d in a table of key type %d",
                            record->getKeyType(), keyType_);
        return false;
    }
    if (record->hasKey()) {
        UniRecord* existing = findSameKey(record);
        if (existing) {
            existing->release();
            return false;
        }
        noteKey(record);
    } else {
        assignKey(record);
    }
    if (!records_.add(record)) return false;
    record->addRef();
    return true;
}

bool UniTable::replace(UniRecord* oldRecord, UniRecord* newRecord) {
    if (!oldRecord || !newRecord) return false;
    Guard guard(mutex_);
    if (newRecord->getKeyType() != keyType_) {
        tableLogger()->warn("replace: refused a record of key type %d in a table of key type %d",
                            newRecord->getKeyType(), keyType_);
        return false;
    }
    const int index = records_.indexOf(oldRecord);
    if (index < 0) return false;
    newRecord->addRef();
    records_.setAt(newRecord, index);
    oldRecord->release();
    return true;
}

bool UniTable::remove(UniRecord* record) {
    if (!record) return false;
    Guard guard(mutex_);
    const int dropped = records_.removeAll(record);
    for (int i = 0; i < dropped; ++i) record->release();
    return dropped > 0;
}

bool UniTable::removeAt(int index) {
    UniRecord* record = getAt(index);
    if (!record) return false;
    const bool removed = remove(record);
    record->release();
    return removed;
}

bool UniTable::removeAll() {
    Guard guard(mutex_);
    while (getCount() > 0) {
        // A subclass's remove that refused would otherwise loop for ever.
        if (!removeAt(0)) break;
    }
    return true;
}

int UniTable::changeUpdateCount(bool begin) {
    return updateCount_ += begin ? 1 : -1;
}

// --- reading ----------------------------------------------------------------

int UniTable::getCount() {
    Guard guard(mutex_);
    return records_.size();
}

UniRecord* UniTable::getAt(int index) {
    Guard guard(mutex_);
    UniRecord* record = records_.get(index);
    if (record) record->addRef();
    return record;
}

UniStrList UniTable::getFieldValues(const char* fieldName) {
    UniStrList values;
    const UniStr name(fieldName);
    Guard guard(mutex_);
    for (int i = 0; i < getCount(); ++i) {
        UniRecord* record = getAt(i);
        if (!record) break;
        values.add(record->getValue(name));
        record->release();
    }
    return values;
}

UniRecord* UniTable::find(const void* key) {
    if (!isValidKey(key)) return nullptr;
    Guard guard(mutex_);
    for (UniRecord* record : records_) {
        if (record->compareKey(key) == 0) {
            record->addRef();
            return record;
        }
    }
    return nullptr;
}

UniRecord* UniTable::findSameKey(const UniRecord* record) {
    if (!record) return nullptr;
    Guard guard(mutex_);
    for (UniRecord* candidate : records_) {
        if (candidate->compareKeyWith(record) == 0) {
            candidate->addRef();
            return candidate;
        }
    }
    return nullptr;
}

bool UniTable::removeByKey(const void* key) {
    Guard guard(mutex_);
    UniRecord* record = find(key);
    if (!record) return false;
    const bool removed = remove(record);
    record->release();
    return removed;
}

bool UniTable::replaceAt(int index, UniRecord* newRecord) {
    Guard guard(mutex_);
    UniRecord* record = getAt(index);
    if (!record) return false;
    const bool replaced = replace(record, newRecord);
    record->release();
    return replaced;
}

bool UniTable::replaceByKey(const void* key, UniRecord* newRecord) {
    Guard guard(mutex_);
    UniRecord* record = find(key);
    if (!record) return false;
    const bool replaced = replace(record, newRecord);
    record->release();
    return replaced;
}

bool UniTable::contains(const void* key) {
    UniRecord* record = find(key);
    if (!record) return false;
    record->release();
    return true;
}

bool UniTable::containsKeyOf(const UniRecord* record) {
    UniRecord* found = findSameKey(record);
    if (!found) return false;
    found->release();
    return true;
}

UniTable::Snapshot* UniTable::getRecords() {
    Guard guard(mutex_);
    Snapshot* snapshot = new Snapshot(kInitialCapacity);
    for (UniRecord* record : records_) {
        if (!snapshot->add(record)) break;
        record->addRef();
    }
    return snapshot;
}

int UniTable::copyRecordsInto(UniTable* target) {
    if (!target || target == this) return 0;
    // Taken from a snapshot so that the two tables' locks are never held
    // together: two tables copying into each other cannot deadlock.
    Snapshot* snapshot = getRecords();
    int appended = 0;
    {
        Guard guard(target->mutex_);
        for (void* entry : *snapshot) {
            UniRecord* record = static_cast<UniRecord*>(entry);
            if (record->getKeyType() == target->keyType_ && target->records_.add(record)) {
                record->addRef();
                ++appended;
            }
        }
    }
    for (void* entry : *snapshot) static_cast<UniRecord*>(entry)->release();
    delete snapshot;
    return appended;
}

UniRecord* UniTable::findBySipUri(const UniStrAbstract& fieldName, const UniStrAbstract& uri) {
    if (fieldName.isEmpty()) return nullptr;
    Guard guard(mutex_);
    for (UniRecord* record : records_) {
        const UniStr candidate = "sip:" + record->getValue(fieldName);
        if (candidate.length() == uri.length() && candidate.compare(uri.c_str()) == 0) {
            record->addRef();
            return record;
        }
    }
    return nullptr;
}

void UniTable::restartKeyGenerator(const void* key) {
    Guard guard(mutex_);
    setFirstKey(key);
    resetKeyGenerator();
}

// --- sorting ------------------------------------------------------------------

void UniTable::setSortOrder(const UniStrAbstract& fieldName, bool ascending) {
    Guard guard(mutex_);
    sortField_ = fieldName;
    ascending_ = ascending ? 1 : 0;
    sortIndex_ = -1;
}

bool UniTable::prepareSort() {
    const UniRecord* first = records_.get(0);
    if (!first) return false;
    sortIndex_ = first->getFieldIndex(sortField_);
    return sortIndex_ >= 0;
}

bool UniTable::sortsBefore(const UniRecord* a, const UniRecord* b) const {
    const int order = a->compareField(sortIndex_, b);
    return ascending_ ? order < 0 : order > 0;
}

bool UniTable::sortsAfter(const UniRecord* a, const UniRecord* b) const {
    const int order = a->compareField(sortIndex_, b);
    return ascending_ ? order > 0 : order < 0;
}

bool UniTable::sortQuick() {
    Guard guard(mutex_);
    if (!prepareSort()) return false;
    return quickSort(0, records_.size() - 1);
}

bool UniTable::sortMerge() {
    Guard guard(mutex_);
    if (!prepareSort()) return false;
    return mergeSort(0, records_.size() - 1);
}

// Hoare partition around the middle record. The smaller side recurses and the
// larger one loops, so the stack stays logarithmic whatever the data.
bool UniTable::quickSort(int lo, int hi) {
    if (lo >= hi) return false;
    UniRecord** items = records_.begin();
    while (lo < hi) {
        const UniRecord* pivot = items[lo + (hi - lo) / 2];
        int i = lo;
        int j = hi;
        while (i <= j) {
            while (i < hi && sortsAfter(pivot, items[i])) ++i;
            while (j > lo && sortsBefore(pivot, items[j])) --j;
            if (i <= j) {
                if (items[i]->compareField(sortIndex_, items[j]) != 0) {
                    std::swap(items[i], items[j]);
                }
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            if (lo < j) quickSort(lo, j);
            lo = i;
        } else {
            if (i < hi) quickSort(i, hi);
            hi = j;
        }
    }
    return true;
}

// Top-down merge sort with an in-place merge: a record of the right half moves
// in front of the left half's record only when it sorts strictly before it,
// so equal records keep their order.
bool UniTable::mergeSort(int lo, int hi) {
    if (lo >= hi) return true;
    const int mid = lo + (hi - lo) / 2;
    if (!mergeSort(lo, mid) || !mergeSort(mid + 1, hi)) return false;
    UniRecord** items = records_.begin();
    int k = lo;
    int i = mid + 1;
    while (i <= hi && k < i) {
        UniRecord* right = items[i];
        if (!right || !items[k]) return false;
        if (sortsBefore(right, items[k])) {
            std::copy_backward(items + k, items + i, items + i + 1);
            items[k] = right;
            ++i;
        }
        ++k;
    }
    return true;
}

// --- UniTableInt ------------------------------------------------------------------

void UniTableInt::resetKeyGenerator() {
    lastKey_ = firstKey_ - 1;
}

void UniTableInt::setFirstKey(const void* key) {
    if (!key) return;
    firstKey_ = *static_cast<const int32_t*>(key);
    resetKeyGenerator();
}

void UniTableInt::nextKey(void* out) {
    lastKey_ += 1;
    if (out) *static_cast<int32_t*>(out) = lastKey_;
}

bool UniTableInt::isValidKey(const void* key) const {
    return key != nullptr && *static_cast<const int32_t*>(key) >= 0;
}

void UniTableInt::assignKey(UniRecord* record) {
    if (!record || record->getKeyType() != getKeyType()) return;
    int32_t key = 0;
    nextKey(&key);
    static_cast<UniRecordInt*>(record)->setKey(key);
}

void UniTableInt::noteKey(const UniRecord* record) {
    if (!record || record->getKeyType() != getKeyType()) return;
    const int32_t key = static_cast<const UniRecordInt*>(record)->key();
    if (key > lastKey_) lastKey_ = key;
}

// --- UniTableINT64_T ----------------------------------------------------------------

void UniTableINT64_T::resetKeyGenerator() {
    lastKey_ = firstKey_ - 1;
}

void UniTableINT64_T::setFirstKey(const void* key) {
    if (!key) return;
    firstKey_ = *static_cast<const int64_t*>(key);
    resetKeyGenerator();
}

void UniTableINT64_T::nextKey(void* out) {
    lastKey_ += 1;
    if (out) *static_cast<int64_t*>(out) = lastKey_;
}

bool UniTableINT64_T::isValidKey(const void* key) const {
    return key != nullptr;
}

void UniTableINT64_T::assignKey(UniRecord* record) {
    if (!record || record->getKeyType() != getKeyType()) return;
    int64_t key = 0;
    nextKey(&key);
    static_cast<UniRecordINT64_T*>(record)->setKey(key);
}

void UniTableINT64_T::noteKey(const UniRecord* record) {
    if (!record || record->getKeyType() != getKeyType()) return;
    const int64_t key = static_cast<const UniRecordINT64_T*>(record)->key();
    if (key > lastKey_) lastKey_ = key;
}

// --- UniTableStr -----------------------------------------------------------------

UniTableStr::~UniTableStr() {
    lock();
    index_.clear();
    unlock();
}

bool UniTableStr::add(UniRecord* record) {
    if (!record) return false;
    lock();
    bool added = false;
    if (record->getKeyType() == getKeyType() && record->hasKey()) {
        // One search of the index: the entry is made, or the one already
        // there refuses the record, as the base table's findSameKey would.
        UniRecordStr* keyed = static_cast<UniRecordStr*>(record);
        if (index_.insertNew(keyed)) {
            added = records().add(record);
            if (added) {
                record->addRef();
            } else {
                index_.eraseIf(keyed->key().view(), record);
            }
        }
    } else {
        // Refused with the base table's warning, or added unkeyed: the empty
        // key's entry names the last unkeyed record.
        added = UniTable::add(record);
        if (added) index_.assign(static_cast<UniRecordStr*>(record));
    }
    unlock();
    return added;
}

bool UniTableStr::replace(UniRecord* oldRecord, UniRecord* newRecord) {
    if (!oldRecord || !newRecord) return false;
    lock();
    // The old key is copied first: the old record may die in the replacement.
    const bool oldIsStr = oldRecord->getKeyType() == UniRecord::KEY_TYPE_STR;
    const UniStr oldKey = oldIsStr ? static_cast<UniRecordStr*>(oldRecord)->key() : UniStr();
    oldRecord->addRef();
    const bool replaced = UniTable::replace(oldRecord, newRecord);
    if (replaced) {
        if (oldIsStr && records().indexOf(oldRecord) < 0) unindex(oldKey.view(), oldRecord);
        index_.assign(static_cast<UniRecordStr*>(newRecord));
    }
    oldRecord->release();
    unlock();
    return replaced;
}

bool UniTableStr::remove(UniRecord* record) {
    if (!record) return false;
    lock();
    const bool isStr = record->getKeyType() == UniRecord::KEY_TYPE_STR;
    const UniStr key = isStr ? static_cast<UniRecordStr*>(record)->key() : UniStr();
    // Kept alive until its index entry is gone, so the pointer compared there
    // cannot be reused by a new record meanwhile.
    record->addRef();
    const bool removed = UniTable::remove(record);
    if (removed && isStr) unindex(key.view(), record);
    unlock();
    record->release();
    return removed;
}

void UniTableStr::unindex(std::string_view key, const UniRecord* record) {
    // Only the entry that names this record: a record copied in with an equal
    // key, or replaced over, keeps its own entry.
    index_.eraseIf(key, record);
}

UniRecord* UniTableStr::lookup(std::string_view key) {
    UniRecord* record = index_.find(key);
    if (record) record->addRef();
    return record;
}

UniRecord* UniTableStr::find(const void* key) {
    if (!isValidKey(key)) return nullptr;
    lock();
    UniRecord* record = lookup(static_cast<const UniStrAbstract*>(key)->view());
    unlock();
    return record;
}

UniRecord* UniTableStr::findSameKey(const UniRecord* record) {
    if (!record || record->getKeyType() != UniRecord::KEY_TYPE_STR) return nullptr;
    lock();
    UniRecord* found = lookup(static_cast<const UniRecordStr*>(record)->key().view());
    unlock();
    return found;
}

bool UniTableStr::isValidKey(const void* key) const {
    return key != nullptr && !static_cast<const UniStrAbstract*>(key)->isEmpty();
}

void UniTableStr::assignKey(UniRecord* record) {
    if (!record || record->getKeyType() != getKeyType()) return;
    static_cast<UniRecordStr*>(record)->setKey(UniStr());
}

// --- UniTableStr::KeyIndex -------------------------------------------------------

size_t UniTableStr::KeyIndex::slotOf(std::string_view key, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (!slot.record || (slot.hash == hash && slot.record->key().view() == key)) return at;
    }
}

UniRecordStr* UniTableStr::KeyIndex::find(std::string_view key) const {
    if (count_ == 0) return nullptr;
    return slots_[slotOf(key, hashOf(key))].record;
}

void UniTableStr::KeyIndex::reserveOneMore() {
    if ((count_ + 1) * 2 <= slots_.size()) return;
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    // The keys are distinct: each goes to the first free slot from its own.
    for (const Slot& slot : old) {
        if (!slot.record) continue;
        size_t at = slot.hash & mask;
        while (slots_[at].record) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

bool UniTableStr::KeyIndex::insertNew(UniRecordStr* record) {
    reserveOneMore();
    const std::string_view key = record->key().view();
    const size_t hash = hashOf(key);
    Slot& slot = slots_[slotOf(key, hash)];
    if (slot.record) return false;
    slot = Slot{hash, record};
    ++count_;
    return true;
}

void UniTableStr::KeyIndex::assign(UniRecordStr* record) {
    if (insertNew(record)) return;
    const std::string_view key = record->key().view();
    slots_[slotOf(key, hashOf(key))].record = record;
}

void UniTableStr::KeyIndex::eraseIf(std::string_view key, const UniRecord* record) {
    if (count_ == 0) return;
    const size_t mask = slots_.size() - 1;
    size_t hole = slotOf(key, hashOf(key));
    if (!slots_[hole].record || slots_[hole].record != record) return;
    // Each later slot of the run moves back into the hole unless its key's
    // own slot lies after the hole, so that every key stays reachable from
    // its own slot without a free slot on the way.
    for (size_t at = (hole + 1) & mask; slots_[at].record; at = (at + 1) & mask) {
        const size_t home = slots_[at].hash & mask;
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            slots_[hole] = slots_[at];
            hole = at;
        }
    }
    slots_[hole] = Slot{};
    --count_;
}

void UniTableStr::KeyIndex::clear() {
    slots_.clear();
    count_ = 0;
}
