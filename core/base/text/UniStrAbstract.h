#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

class UniStr;

// Common base of the core's strings (UniStr, UniStrBuf). It owns the storage --
// a 128-byte buffer inside the object, a heap block once a text needs more -- and
// every read-only operation. Text is 8-bit and NUL-terminated; lengths and
// indices count bytes; case operations fold ASCII letters only.
//
// Invariants: data_[length_] == '\0'; length_ < capacity_; data_ is inline_ exactly
// while heap_ is null. A heap block, once taken, stays until destruction: a string
// never moves back into its inline buffer.
//
// Derived classes differ only in their growth rule (UniStr grows exactly, UniStrBuf
// to powers of two) and in the editing operations they offer.
class UniStrAbstract {
public:
    // Bytes of the inline buffer, the terminating NUL included.
    static constexpr int INLINE_CAPACITY = 128;

    UniStrAbstract() noexcept { inline_[0] = '\0'; }
    virtual ~UniStrAbstract() {
        if (heap_ != nullptr) std::free(heap_);
    }

    // Slots 2 to 5: equal means equal lengths and byte-equal text. A null text
    // equals nothing.
    virtual bool operator==(const UniStrAbstract& other) const;
    virtual bool operator==(const char* text) const;
    virtual bool operator!=(const UniStrAbstract& other) const;
    virtual bool operator!=(const char* text) const;

    // Slot 6: replaces the text with the source's, with the derived class's growth.
    virtual void assign(const UniStrAbstract& source) = 0;

    // --- storage -------------------------------------------------------------
    const char* c_str() const { return data_; }
    int length() const { return length_; }
    // Bytes usable at c_str(), the NUL included; 128 while inline.
    int capacity() const { return capacity_; }
    bool isEmpty() const { return length_ == 0; }
    bool isInline() const { return heap_ == nullptr; }
    // The byte at index; '\0' for an index outside the text.
    char charAt(int index) const { return (index >= 0 && index < length_) ? data_[index] : '\0'; }
    char operator[](int index) const { return charAt(index); }
    std::string_view view() const { return std::string_view(data_, length_); }

    // Length 0; the storage is kept.
    void clear() {
        length_ = 0;
        data_[0] = '\0';
    }
    // Room for n characters: the capacity becomes n + 1 (a heap block is resized,
    // an inline text moves to a new heap block). A request that does not exceed the
    // current capacity changes nothing, so reserve never cuts the text. False when
    // the allocation fails; the string then keeps its buffer, capacity and text.
    bool reserve(int n);

    // --- search: byte indices, -1 when not found; from must not be negative ----
    // First c at or after from; -1 when from > length.
    int indexOf(char c, int from = 0) const;
    // Last c at or before from; from 0 or from at or past the end searches all.
    int lastIndexOf(char c, int from = 0) const;
    // First byte at or after from that belongs to set; -1 when from >= length.
    int indexOfAny(const char* set, int from = 0) const;
    // First occurrence starting at or after from; -1 when from >= length.
    int indexOf(const char* pattern, int from = 0) const;
    // Last occurrence ending at or before index from; from 0 or past the end
    // means up to the last character.
    int lastIndexOf(const char* pattern, int from = 0) const;
    // As indexOf, ASCII letters without case; -1 when from + pattern length > length.
    int indexOfIgnoreCase(const char* pattern, int from = 0) const;
    // As lastIndexOf, ASCII letters without case.
    int lastIndexOfIgnoreCase(const char* pattern, int from = 0) const;
    // Occurrences of c at or after from; 0 when from > length.
    int count(char c, int from = 0) const;

    // --- comparison (character-array arguments must not be null) ------------
    bool startsWith(const UniStrAbstract& prefix) const;
    bool startsWith(const char* prefix) const;
    bool endsWith(const char* suffix) const;
    bool endsWith(char c) const;
    bool endsWithIgnoreCase(const char* suffix) const;
    bool equals(const char* text) const;
    bool equalsIgnoreCase(const char* text) const;
    // Byte order: negative, 0 or positive.
    int compare(const char* text) const;
    int compareIgnoreCase(const char* text) const;

    // --- conversion to numbers: leading white space skipped, parsing stops at
    // the first character that does not fit, 0 for text without a number -------
    // "true" in any case, or a non-zero decimal integer.
    bool toBool() const;
    int toInt() const;
    long toLong() const;
    unsigned long toULong() const;
    unsigned long toULong(int base) const;
    long long toInt64(int base = 10) const;
    unsigned long long toUInt64(int base = 10) const;
    unsigned long long toUInt64Hex() const;
    double toDouble() const;
    // Spaces and lowercase 'x' skipped; each hex digit shifts in four bits; any
    // other character ends the scan.
    unsigned long long parseHex() const;
    // Every byte a decimal digit; true for the empty string.
    bool isNumeric() const;

    // --- derived strings, each a new UniStr -----------------------------------
    UniStr substring(int from) const;
    UniStr substring(int from, int count) const;
    // Without leading and trailing spaces (the space character only).
    UniStr trim() const;
    // Without leading and trailing bytes that belong to set.
    UniStr trim(const char* set) const;
    UniStr toUpperCase() const;
    UniStr toLowerCase() const;

protected:
    enum class Growth { Exact, PowerOfTwo };

    // Storage for the empty string that is built at compile time (UniStr::EMPTY).
    struct ConstantInit {};
    constexpr explicit UniStrAbstract(ConstantInit)
        : data_(inline_), length_(0), heap_(nullptr), capacity_(INLINE_CAPACITY), inline_{} {}

    // Copies and moves are spelled out by the derived classes, which know their
    // growth rule; the base never shares storage.
    UniStrAbstract(const UniStrAbstract&) = delete;
    UniStrAbstract& operator=(const UniStrAbstract&) = delete;

    // Makes room for a text of newLength bytes. keepText false tells that the
    // caller rewrites the text, so leaving the inline buffer moves only the NUL.
    bool ensureCapacity(int newLength, Growth growth, bool keepText) {
        return newLength < capacity_ || grow(newLength, growth, keepText);
    }
    bool grow(int newLength, Growth growth, bool keepText);

    // Sets the text to (or appends) n bytes; text may point into this string.
    // False, and no change, when growth fails.
    bool assignBytes(const char* text, int n, Growth growth);
    bool appendBytes(const char* text, int n, Growth growth) {
        if (n <= 0) return n == 0;
        if (length_ + n < capacity_ && length_ <= kMaxLength - n) {
            std::memcpy(data_ + length_, text, static_cast<size_t>(n));
            length_ += n;
            data_[length_] = '\0';
            return true;
        }
        return appendBytesSlow(text, n, growth);
    }
    bool appendBytesSlow(const char* text, int n, Growth growth);

    // Constructor helper: the first n bytes of text, inline below 128 bytes, else
    // in a heap block of exactly n + 1 bytes (empty when that allocation fails).
    void initExact(const char* text, int n) {
        if (n < INLINE_CAPACITY) {
            if (n > 0) std::memcpy(inline_, text, static_cast<size_t>(n));
            inline_[n > 0 ? n : 0] = '\0';
            length_ = n > 0 ? n : 0;
            return;
        }
        initHeap(text, n);
    }
    void initHeap(const char* text, int n);
    // Move helper: takes other's heap block, or copies its inline text; other is
    // left empty and inline.
    void takeFrom(UniStrAbstract& other) noexcept;

    // Sets the length of a text that the caller has written into data_.
    void setLengthRaw(int n) {
        length_ = n;
        data_[n] = '\0';
    }
    bool isWithin(const char* p) const { return p >= data_ && p < data_ + capacity_; }

    // Longest text that a string can hold, so that length + 1 fits an int.
    static constexpr int kMaxLength = 0x7FFFFFFE;

    // Length of a NUL-terminated text; 0 for null, -1 when no string can hold it.
    static int textLength(const char* text) {
        if (text == nullptr) return 0;
        const size_t n = std::strlen(text);
        return n > static_cast<size_t>(kMaxLength) ? -1 : static_cast<int>(n);
    }

    char* data_ = inline_;
    int length_ = 0;
    char* heap_ = nullptr;
    int capacity_ = INLINE_CAPACITY;
    char inline_[INLINE_CAPACITY];

private:
    bool resizeStorage(int newCapacity, bool keepText);
};
