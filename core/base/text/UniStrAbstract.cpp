#include "base/text/UniStrAbstract.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "base/text/TextScan.h"
#include "base/text/UniStr.h"

namespace {

// Capacities above this are no longer powers of two: doubling past it would not
// fit an int.
constexpr int kLargestPowerOfTwo = 1 << 30;

// Blocks up to about this size come from glibc's per-thread cache; larger ones are
// better resized in place by realloc.
constexpr int kSmallBlockLimit = 1024;

inline bool equalIgnoreCase(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (text_scan::lower(a[i]) != text_scan::lower(b[i])) return false;
    }
    return true;
}

// Membership table of a NUL-terminated set of bytes.
struct ByteSet {
    explicit ByteSet(const char* set) {
        for (const char* p = set; *p != '\0'; ++p) bits[static_cast<unsigned char>(*p)] = true;
    }
    bool has(char c) const { return bits[static_cast<unsigned char>(c)]; }
    bool bits[256] = {};
};

int compareBytes(const char* a, int aLength, const char* b, int bLength, bool ignoreCase) {
    const int n = aLength < bLength ? aLength : bLength;
    for (int i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(ignoreCase ? text_scan::lower(a[i]) : a[i]);
        const auto cb = static_cast<unsigned char>(ignoreCase ? text_scan::lower(b[i]) : b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

}  // namespace

// --- storage ---------------------------------------------------------------

bool UniStrAbstract::resizeStorage(int newCapacity, bool keepText) {
    if (heap_ != nullptr && static_cast<size_t>(newCapacity) <= malloc_usable_size(heap_)) {
        // The allocator's rounding already left room: the block keeps its place and
        // the capacity still grows by exactly what was asked.
        capacity_ = newCapacity;
        if (!keepText) setLengthRaw(0);
        return true;
    }
    if (heap_ != nullptr && newCapacity > kSmallBlockLimit) {
        auto* block = static_cast<char*>(std::realloc(heap_, static_cast<size_t>(newCapacity)));
        if (block == nullptr) return false;
        heap_ = data_ = block;
    } else if (heap_ != nullptr) {
        // Small blocks: a fresh block and a copy of the text rather than realloc,
        // because the allocator's per-thread cache serves malloc and free but not
        // realloc, and only the text (not the whole old block) needs to move.
        auto* block = static_cast<char*>(std::malloc(static_cast<size_t>(newCapacity)));
        if (block == nullptr) return false;
        if (keepText) {
            std::memcpy(block, heap_, static_cast<size_t>(length_) + 1);
        } else {
            block[0] = '\0';
        }
        std::free(heap_);
        heap_ = data_ = block;
    } else {
        auto* block = static_cast<char*>(std::malloc(static_cast<size_t>(newCapacity)));
        if (block == nullptr) return false;
        if (keepText) {
            std::memcpy(block, inline_, static_cast<size_t>(length_) + 1);
        } else {
            block[0] = '\0';
        }
        heap_ = data_ = block;
    }
    capacity_ = newCapacity;
    if (!keepText) setLengthRaw(0);
    return true;
}

bool UniStrAbstract::reserve(int n) {
    if (n < 0 || n > kMaxLength) return false;
    if (n < capacity_) return true;  // never shrinks below the text
    return resizeStorage(n + 1, true);
}

bool UniStrAbstract::grow(int newLength, Growth growth, bool keepText) {
    if (newLength < 0 || newLength > kMaxLength) return false;
    if (newLength < capacity_) return true;
    int newCapacity = newLength + 1;
    if (growth == Growth::PowerOfTwo) {
        if (newCapacity > kLargestPowerOfTwo) {
            newCapacity = kMaxLength + 1;
        } else {
            int power = INLINE_CAPACITY;
            while (power < newCapacity) power <<= 1;
            newCapacity = power;
        }
    }
    return resizeStorage(newCapacity, keepText);
}

bool UniStrAbstract::assignBytes(const char* text, int n, Growth growth) {
    if (n < 0 || (n > 0 && text == nullptr)) return false;
    if (n < capacity_) {
        // The source may lie inside this string (s = s.c_str() + k).
        if (n > 0) std::memmove(data_, text, static_cast<size_t>(n));
        setLengthRaw(n);
        return true;
    }
    // A source longer than the storage cannot lie inside it.
    if (!grow(n, growth, false)) return false;
    std::memcpy(data_, text, static_cast<size_t>(n));
    setLengthRaw(n);
    return true;
}

bool UniStrAbstract::appendBytesSlow(const char* text, int n, Growth growth) {
    if (text == nullptr || length_ > kMaxLength - n) return false;
    const int newLength = length_ + n;
    // Growing may move the storage that the source lies in (s += s).
    const bool inside = isWithin(text);
    const ptrdiff_t offset = inside ? text - data_ : 0;
    if (!ensureCapacity(newLength, growth, true)) return false;
    if (inside) text = data_ + offset;
    std::memmove(data_ + length_, text, static_cast<size_t>(n));
    setLengthRaw(newLength);
    return true;
}

void UniStrAbstract::initHeap(const char* text, int n) {
    auto* block = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (block == nullptr) return;  // stays the empty inline string
    std::memcpy(block, text, static_cast<size_t>(n));
    block[n] = '\0';
    heap_ = data_ = block;
    capacity_ = n + 1;
    length_ = n;
}

void UniStrAbstract::takeFrom(UniStrAbstract& other) noexcept {
    if (other.heap_ != nullptr) {
        heap_ = data_ = other.heap_;
        capacity_ = other.capacity_;
        length_ = other.length_;
        other.heap_ = nullptr;
        other.data_ = other.inline_;
        other.capacity_ = INLINE_CAPACITY;
    } else {
        std::memcpy(inline_, other.inline_, static_cast<size_t>(other.length_) + 1);
        length_ = other.length_;
    }
    other.setLengthRaw(0);
}

// --- equality --------------------------------------------------------------

bool UniStrAbstract::operator==(const UniStrAbstract& other) const {
    return length_ == other.length_ &&
           std::memcmp(data_, other.data_, static_cast<size_t>(length_)) == 0;
}

bool UniStrAbstract::operator==(const char* text) const {
    if (text == nullptr) return false;
    return std::strlen(text) == static_cast<size_t>(length_) &&
           std::memcmp(data_, text, static_cast<size_t>(length_)) == 0;
}

bool UniStrAbstract::operator!=(const UniStrAbstract& other) const {
    return !(*this == other);
}

bool UniStrAbstract::operator!=(const char* text) const {
    return !(*this == text);
}

// --- search ------------------------------------------------------------------

int UniStrAbstract::indexOf(char c, int from) const {
    if (from < 0) from = 0;
    if (from >= length_) return -1;
    const void* hit = std::memchr(data_ + from, c, static_cast<size_t>(length_ - from));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - data_);
}

int UniStrAbstract::lastIndexOf(char c, int from) const {
    const int last = (from <= 0 || from >= length_) ? length_ - 1 : from;
    for (int i = last; i >= 0; --i) {
        if (data_[i] == c) return i;
    }
    return -1;
}

int UniStrAbstract::indexOfAny(const char* set, int from) const {
    if (set == nullptr) return -1;
    if (from < 0) from = 0;
    if (from >= length_) return -1;
    const ByteSet members(set);
    for (int i = from; i < length_; ++i) {
        if (members.has(data_[i])) return i;
    }
    return -1;
}

int UniStrAbstract::indexOf(const char* pattern, int from) const {
    const int patternLength = textLength(pattern);
    if (patternLength <= 0) return -1;
    if (from < 0) from = 0;
    if (from >= length_) return -1;
    const void* hit = memmem(data_ + from, static_cast<size_t>(length_ - from), pattern,
                             static_cast<size_t>(patternLength));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - data_);
}

int UniStrAbstract::lastIndexOf(const char* pattern, int from) const {
    const int patternLength = textLength(pattern);
    if (patternLength <= 0) return -1;
    const int lastEnd = (from <= 0 || from >= length_ - 1) ? length_ - 1 : from;
    for (int i = lastEnd - patternLength + 1; i >= 0; --i) {
        if (std::memcmp(data_ + i, pattern, static_cast<size_t>(patternLength)) == 0) return i;
    }
    return -1;
}

int UniStrAbstract::indexOfIgnoreCase(const char* pattern, int from) const {
    const int patternLength = textLength(pattern);
    if (patternLength <= 0) return -1;
    if (from < 0) from = 0;
    if (from > length_ - patternLength) return -1;
    for (int i = from; i <= length_ - patternLength; ++i) {
        if (equalIgnoreCase(data_ + i, pattern, patternLength)) return i;
    }
    return -1;
}

int UniStrAbstract::lastIndexOfIgnoreCase(const char* pattern, int from) const {
    const int patternLength = textLength(pattern);
    if (patternLength <= 0) return -1;
    const int lastEnd = (from <= 0 || from >= length_ - 1) ? length_ - 1 : from;
    for (int i = lastEnd - patternLength + 1; i >= 0; --i) {
        if (equalIgnoreCase(data_ + i, pattern, patternLength)) return i;
    }
    return -1;
}

int UniStrAbstract::count(char c, int from) const {
    if (from < 0) from = 0;
    int n = 0;
    for (int i = from; i < length_; ++i) {
        if (data_[i] == c) ++n;
    }
    return n;
}

// --- comparison --------------------------------------------------------------

bool UniStrAbstract::startsWith(const UniStrAbstract& prefix) const {
    return prefix.length_ <= length_ &&
           std::memcmp(data_, prefix.data_, static_cast<size_t>(prefix.length_)) == 0;
}

bool UniStrAbstract::startsWith(const char* prefix) const {
    const int n = textLength(prefix);
    return prefix != nullptr && n >= 0 && n <= length_ &&
           std::memcmp(data_, prefix, static_cast<size_t>(n)) == 0;
}

bool UniStrAbstract::endsWith(const char* suffix) const {
    const int n = textLength(suffix);
    return suffix != nullptr && n >= 0 && n <= length_ &&
           std::memcmp(data_ + length_ - n, suffix, static_cast<size_t>(n)) == 0;
}

bool UniStrAbstract::endsWith(char c) const {
    return length_ > 0 && data_[length_ - 1] == c;
}

bool UniStrAbstract::endsWithIgnoreCase(const char* suffix) const {
    const int n = textLength(suffix);
    return suffix != nullptr && n >= 0 && n <= length_ &&
           equalIgnoreCase(data_ + length_ - n, suffix, n);
}

bool UniStrAbstract::equals(const char* text) const {
    return *this == text;
}

bool UniStrAbstract::equalsIgnoreCase(const char* text) const {
    return text != nullptr && textLength(text) == length_ && equalIgnoreCase(data_, text, length_);
}

int UniStrAbstract::compare(const char* text) const {
    const int n = textLength(text);
    return compareBytes(data_, length_, text ? text : "", n > 0 ? n : 0, false);
}

int UniStrAbstract::compareIgnoreCase(const char* text) const {
    const int n = textLength(text);
    return compareBytes(data_, length_, text ? text : "", n > 0 ? n : 0, true);
}

// --- numbers -----------------------------------------------------------------
// The C library conversions read up to the first NUL, which is where the text
// ends for them as for the callers that handed it in.

bool UniStrAbstract::toBool() const {
    return equalsIgnoreCase("true") || std::strtol(data_, nullptr, 10) != 0;
}

int UniStrAbstract::toInt() const {
    return static_cast<int>(std::strtol(data_, nullptr, 10));
}

long UniStrAbstract::toLong() const {
    return std::strtol(data_, nullptr, 10);
}

unsigned long UniStrAbstract::toULong() const {
    return std::strtoul(data_, nullptr, 10);
}

unsigned long UniStrAbstract::toULong(int base) const {
    return std::strtoul(data_, nullptr, base);
}

long long UniStrAbstract::toInt64(int base) const {
    return std::strtoll(data_, nullptr, base);
}

unsigned long long UniStrAbstract::toUInt64(int base) const {
    return std::strtoull(data_, nullptr, base);
}

unsigned long long UniStrAbstract::toUInt64Hex() const {
    return std::strtoull(data_, nullptr, 16);
}

double UniStrAbstract::toDouble() const {
    return std::strtod(data_, nullptr);
}

unsigned long long UniStrAbstract::parseHex() const {
    unsigned long long value = 0;
    for (int i = 0; i < length_; ++i) {
        const char c = data_[i];
        int digit;
        if (c == ' ' || c == 'x') continue;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = (value << 4) | static_cast<unsigned long long>(digit);
    }
    return value;
}

bool UniStrAbstract::isNumeric() const {
    for (int i = 0; i < length_; ++i) {
        if (data_[i] < '0' || data_[i] > '9') return false;
    }
    return true;
}

// --- derived strings -----------------------------------------------------------

UniStr UniStrAbstract::substring(int from) const {
    return UniStr(*this, from, length_);
}

UniStr UniStrAbstract::substring(int from, int count) const {
    return UniStr(*this, from, count);
}

UniStr UniStrAbstract::trim() const {
    return trim(" ");
}

UniStr UniStrAbstract::trim(const char* set) const {
    if (set == nullptr) return UniStr(*this);
    const ByteSet members(set);
    int begin = 0;
    int end = length_;
    while (begin < end && members.has(data_[begin])) ++begin;
    while (end > begin && members.has(data_[end - 1])) --end;
    return UniStr(*this, begin, end - begin);
}

UniStr UniStrAbstract::toUpperCase() const {
    UniStr result(*this);
    char* text = result.data_;
    for (int i = 0; i < result.length_; ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
    return result;
}

UniStr UniStrAbstract::toLowerCase() const {
    UniStr result(*this);
    char* text = result.data_;
    for (int i = 0; i < result.length_; ++i) text[i] = text_scan::lower(text[i]);
    return result;
}
