#pragma once

#include <type_traits>

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"

// Comparison and ownership policies of TUniMap. A comparison policy answers
// equals(a, b, caseSensitive); an ownership policy destroys an element that
// leaves the map and copies one when a map is copied (a deep copy for owned
// elements, the same pointer for borrowed ones).
struct UniMapFunctor {
    // String keys (UniStr const*): equal lengths and equal bytes, or equal
    // ignoring ASCII case when the map's flag says so. Two nulls are equal.
    struct CompareString {
        static bool equals(const UniStrAbstract* a, const UniStrAbstract* b, bool caseSensitive) {
            if (a == b) return true;
            if (!a || !b || a->length() != b->length()) return false;
            const char* x = a->c_str();
            const char* y = b->c_str();
            for (int i = 0; i < a->length(); ++i) {
                if (x[i] == y[i]) continue;
                if (caseSensitive || foldCase(x[i]) != foldCase(y[i])) return false;
            }
            return true;
        }

    private:
        static char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
    };

    struct ComparePtr {
        template <typename P>
        static bool equals(const P& a, const P& b, bool /*caseSensitive*/) {
            return a == b;
        }
    };

    // The map owns the element.
    struct Delete {
        template <typename P>
        static void destroy(P item) {
            delete item;
        }
        template <typename P>
        static P copy(P item) {
            using Object = std::remove_cv_t<std::remove_pointer_t<P>>;
            return item ? new Object(*item) : nullptr;
        }
    };

    // The map borrows the element.
    struct Functor_NULL {
        template <typename P>
        static void destroy(P /*item*/) {}
        template <typename P>
        static P copy(P item) {
            return item;
        }
    };
};

// The core's associative container: two vectors in step, keys[i] mapping to
// values[i], kept in insertion order; lookups scan linearly with CompareK.
// Elements are deleted on removal as DeleteK and DeleteV say.
//
// Both case flags are clear after construction (string keys then match
// ignoring ASCII case). The value flag is not read by the map's own
// operations but by code that searches values (containsValue).
//
// The synchronized variant guards every operation with its own recursive
// mutex; lock()/unlock() hold it across a sequence (iteration, find-then-put).
template <typename K, typename V, bool Synchronized, typename CompareK, typename DeleteK,
          typename CompareV, typename DeleteV>
class TUniMap {
    static constexpr bool kStringMap =
        std::is_same_v<K, const UniStr*> && std::is_same_v<V, const UniStr*>;
    static constexpr bool kStringKeys = std::is_same_v<K, const UniStr*>;

public:
    using Keys = TUniVector<K, false, K&>;
    using Values = TUniVector<V, false, V&>;

    // The null value that lookups of a missing key refer to.
    inline static V NULL_ValueData{};

    explicit TUniMap(bool keysCaseSensitive = false, bool valuesCaseSensitive = false)
        : keysCaseSensitive_(keysCaseSensitive), valuesCaseSensitive_(valuesCaseSensitive) {}

    TUniMap(const TUniMap& other) { copyFrom(other); }

    // Copies both flags, clears, then takes a copy of each of the other's
    // pairs in order (a deep copy of owned elements).
    TUniMap& operator=(const TUniMap& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }

    ~TUniMap() { clear(); }

    // The value slot of the first key equal to key, or NULL_ValueData.
    V& get(const K& key) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        const int index = find(key);
        return index >= 0 ? values_[index] : NULL_ValueData;
    }

    const V& get(const K& key) const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        const int index = find(key);
        return index >= 0 ? values_[index] : NULL_ValueData;
    }

    // Removes an entry with an equal key, then appends the pair; the map now
    // owns key and value as its policies say. False only when the vectors
    // cannot grow: then nothing changed and the caller still owns both.
    bool put(const K& key, const V& value) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        // Copies first: the arguments may refer into the vectors that change.
        const K newKey = key;
        const V newValue = value;
        const int index = find(newKey);
        if (index >= 0) {
            removeEntry(index, newKey, newValue);
        } else if (!makeRoom()) {
            return false;
        }
        keys_.add(newKey);
        values_.add(newValue);
        return true;
    }

    // Removes the first entry with an equal key, deleting as the policies say.
    bool remove(const K& key) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        const int index = find(key);
        if (index < 0) return false;
        removeEntry(index, K{}, V{});
        return true;
    }

    // Removes the entry at index, deleting as the policies say.
    bool removeAt(int index) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        if (index < 0 || index >= keys_.size()) return false;
        removeEntry(index, K{}, V{});
        return true;
    }

    // Index of the first key equal to key, or -1.
    int indexOfKey(const K& key) const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return find(key);
    }

    bool containsKey(const K& key) const { return indexOfKey(key) >= 0; }

    // Index of the first value equal to value under CompareV and the value
    // case flag, or -1.
    int indexOfValue(const V& value) const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        for (int i = 0; i < values_.size(); ++i) {
            if (CompareV::equals(values_[i], value, valuesCaseSensitive_)) return i;
        }
        return -1;
    }

    bool containsValue(const V& value) const { return indexOfValue(value) >= 0; }

    // Index access in insertion order; NULL_ValueData of the vectors outside.
    const K& getKeyAt(int index) const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return keys_[index];
    }

    V& getValueAt(int index) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return values_[index];
    }

    const V& getValueAt(int index) const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return values_[index];
    }

    int size() const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return keys_.size();
    }

    bool isEmpty() const { return size() == 0; }

    // Deletes every key, then every value, as the policies say; empties both.
    void clear() {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        for (K& key : keys_) DeleteK::destroy(key);
        for (V& value : values_) DeleteV::destroy(value);
        keys_.clear();
        values_.clear();
    }

    // --- string keys (UniStr const*): lookups by a plain text ----------------

    V& get(const char* key) requires kStringKeys {
        if (!key) return NULL_ValueData;
        const UniStr text(key);
        return get(&text);
    }

    bool remove(const char* key) requires kStringKeys {
        if (!key) return false;
        const UniStr text(key);
        return remove(&text);
    }

    int indexOfKey(const char* key) const requires kStringKeys {
        if (!key) return -1;
        const UniStr text(key);
        return indexOfKey(&text);
    }

    bool containsKey(const char* key) const requires kStringKeys { return indexOfKey(key) >= 0; }

    // The key at index as text; the empty string outside the range.
    const UniStr& keyTextAt(int index) const requires kStringKeys {
        const K& key = getKeyAt(index);
        return key ? *key : UniStr::EMPTY;
    }

    // --- string maps (UniStr const* to UniStr const*, both owned) -----------

    // Refuses a null key, a null value or an empty key (false). Otherwise
    // removes an entry with an equal key and appends copies of both texts.
    bool put(const char* key, const char* value) requires kStringMap {
        if (!key || !value || !*key) return false;
        const UniStr* keyCopy = new UniStr(key);
        const UniStr* valueCopy = new UniStr(value);
        if (put(keyCopy, valueCopy)) return true;
        delete keyCopy;
        delete valueCopy;
        return false;
    }

    // The value at index as text; the empty string outside the range.
    const UniStr& valueTextAt(int index) const requires kStringMap {
        const V& value = getValueAt(index);
        return value ? *value : UniStr::EMPTY;
    }

    // Puts a copy of every pair of the other map in its order, stopping at the
    // first empty key; the number stored.
    int putAll(const TUniMap& other) requires kStringMap {
        if (&other == this) return 0;
        uni_detail::ContainerGuard<Synchronized> guardOther(other.lock_);
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        int stored = 0;
        for (int i = 0; i < other.keys_.size(); ++i) {
            const K& key = other.keys_[i];
            const V& value = other.values_[i];
            if (!key || key->isEmpty()) break;
            if (put(key->c_str(), value ? value->c_str() : nullptr)) ++stored;
        }
        return stored;
    }

    // Reads key/value lines: the text is cut into lines at any character of
    // lineSeparators (empty lines skipped), each line is trimmed of spaces and
    // cut at its first character of keyValueSeparators, both halves are
    // trimmed of spaces and put. A line without a separator is not a pair and
    // is passed over. The number of pairs stored.
    int parse(const UniStrAbstract& text, const char* lineSeparators,
              const char* keyValueSeparators) requires kStringMap {
        if (!lineSeparators) lineSeparators = "";
        if (!keyValueSeparators) return 0;
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        int stored = 0;
        const int length = text.length();
        for (int start = 0; start < length;) {
            int end = text.indexOfAny(lineSeparators, start);
            if (end < 0) end = length;
            if (end > start) {
                const UniStr line = UniStr(text, start, end - start).trim();
                const int cut = line.indexOfAny(keyValueSeparators, 0);
                if (cut >= 0) {
                    const UniStr key = line.substring(0, cut).trim();
                    const UniStr value = line.substring(cut + 1).trim();
                    if (put(key.c_str(), value.c_str())) ++stored;
                }
            }
            start = end + 1;
        }
        return stored;
    }

    // Each entry in order as key, separatorWithValue (non-empty value) or
    // separatorWithoutValue (empty value), value, then terminator, which
    // follows the last entry only with terminateLast.
    UniStr toString(const char* terminator, const char* separatorWithValue,
                    const char* separatorWithoutValue,
                    bool terminateLast) const requires kStringMap {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        UniStr out;
        const int count = keys_.size();
        for (int i = 0; i < count; ++i) {
            const UniStr& key = keys_[i] ? *keys_[i] : UniStr::EMPTY;
            const UniStr& value = values_[i] ? *values_[i] : UniStr::EMPTY;
            out += key;
            out += value.isEmpty() ? separatorWithoutValue : separatorWithValue;
            out += value;
            if (i + 1 < count || terminateLast) out += terminator;
        }
        return out;
    }

    bool isKeysCaseSensitive() const { return keysCaseSensitive_; }
    bool isValuesCaseSensitive() const { return valuesCaseSensitive_; }
    void setKeysCaseSensitive(bool caseSensitive) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        keysCaseSensitive_ = caseSensitive;
    }
    void setValuesCaseSensitive(bool caseSensitive) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        valuesCaseSensitive_ = caseSensitive;
    }

    void lock() const requires Synchronized { lock_.lock(); }

    void unlock() const requires Synchronized { lock_.unlock(); }

private:
    int find(const K& key) const {
        for (int i = 0; i < keys_.size(); ++i) {
            if (CompareK::equals(keys_[i], key, keysCaseSensitive_)) return i;
        }
        return -1;
    }

    // Grows both vectors in step so that one more pair always fits in both.
    bool makeRoom() {
        const int count = keys_.size();
        if (count < keys_.getCapacity() && count < values_.getCapacity()) return true;
        if (count > INT_MAX / 2) return false;
        const int capacity = count > 0 ? count * 2 : Keys::kDefaultCapacity;
        return keys_.ensureCapacity(capacity) && values_.ensureCapacity(capacity);
    }

    // Deletes the pair at index unless the element is the one being put in
    // its place (putting the same object again must not free it).
    void removeEntry(int index, const K& keptKey, const V& keptValue) {
        K key = keys_[index];
        V value = values_[index];
        keys_.removeAt(index);
        values_.removeAt(index);
        if (key != keptKey) DeleteK::destroy(key);
        if (value != keptValue) DeleteV::destroy(value);
    }

    void copyFrom(const TUniMap& other) {
        uni_detail::ContainerGuard<Synchronized> guardOther(other.lock_);
        clear();
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        keysCaseSensitive_ = other.keysCaseSensitive_;
        valuesCaseSensitive_ = other.valuesCaseSensitive_;
        for (int i = 0; i < other.keys_.size(); ++i) {
            K key = DeleteK::copy(other.keys_[i]);
            V value = DeleteV::copy(other.values_[i]);
            if (!put(key, value)) {
                DeleteK::destroy(key);
                DeleteV::destroy(value);
            }
        }
    }

    uni_detail::ContainerLock<Synchronized> lock_;
    Keys keys_;
    Values values_;
    bool keysCaseSensitive_ = false;
    bool valuesCaseSensitive_ = false;
};
