#include "base/text/UniStrBuf.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text/TextScan.h"
#include "base/text/detail/UniStrFormat.h"

namespace {

// appendFormat's working area: the formatted text is cut to fit it.
constexpr int kFormatAreaSize = 4096;
constexpr int kFormatLimit = kFormatAreaSize - 1;  // NUL included, so 4094 characters

int findIgnoreCase(const char* text, int length, const char* pattern, int patternLength, int from) {
    for (int i = from; i <= length - patternLength; ++i) {
        int k = 0;
        while (k < patternLength && text_scan::lower(text[i + k]) == text_scan::lower(pattern[k])) {
            ++k;
        }
        if (k == patternLength) return i;
    }
    return -1;
}

int find(const char* text, int length, const char* pattern, int patternLength, int from) {
    if (from > length - patternLength) return -1;
    const void* hit = memmem(text + from, static_cast<size_t>(length - from), pattern,
                             static_cast<size_t>(patternLength));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - text);
}

}  // namespace

// --- construction and assignment --------------------------------------------------

UniStrBuf::UniStrBuf(int capacity) : UniStrAbstract() {
    if (capacity > INLINE_CAPACITY) grow(capacity - 1, Growth::PowerOfTwo, true);
}

UniStrBuf::UniStrBuf(const char* text) : UniStrAbstract() {
    append(text);
}

UniStrBuf::UniStrBuf(const UniStrBuf& other) : UniStrAbstract() {
    appendBytes(other.c_str(), other.length(), Growth::PowerOfTwo);
}

UniStrBuf::UniStrBuf(const UniStrAbstract& other) : UniStrAbstract() {
    appendBytes(other.c_str(), other.length(), Growth::PowerOfTwo);
}

UniStrBuf& UniStrBuf::operator=(const char* text) {
    if (text == nullptr) {
        clear();
        return *this;
    }
    const int n = textLength(text);
    if (n >= 0) assignBytes(text, n, Growth::PowerOfTwo);
    return *this;
}

void UniStrBuf::assign(const UniStrAbstract& source) {
    assignBytes(source.c_str(), source.length(), Growth::PowerOfTwo);
}

// --- appending -------------------------------------------------------------------

int UniStrBuf::append(const char* text, int n) {
    if (text == nullptr || n <= 0) return 0;
    appendBytes(text, n, Growth::PowerOfTwo);
    return length_;
}

int UniStrBuf::append(const UniStrAbstract& other) {
    if (other.isEmpty()) return 0;
    appendBytes(other.c_str(), other.length(), Growth::PowerOfTwo);
    return length_;
}

int UniStrBuf::appendSlow(char c) {
    appendBytes(&c, 1, Growth::PowerOfTwo);
    return length_;
}

int UniStrBuf::append(int value) {
    return append(static_cast<long long>(value));
}

int UniStrBuf::append(unsigned int value) {
    return append(static_cast<unsigned long long>(value));
}

int UniStrBuf::append(long value) {
    return append(static_cast<long long>(value));
}

int UniStrBuf::append(unsigned long value) {
    return append(static_cast<unsigned long long>(value));
}

int UniStrBuf::append(long long value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatSigned(value, text));
}

int UniStrBuf::append(unsigned long long value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatUnsigned(value, text));
}

int UniStrBuf::append(double value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatDouble(value, text));
}

int UniStrBuf::append(const void* pointer) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatPointer(pointer, text));
}

int UniStrBuf::appendHex64(unsigned long long value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatHex(value, 16, text));
}

int UniStrBuf::appendHexLong(unsigned long value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatHex(value, 8, text));
}

int UniStrBuf::appendHex32(unsigned int value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatHex(value, 8, text));
}

int UniStrBuf::appendHex16(unsigned int value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatHex(value, 4, text));
}

int UniStrBuf::appendHex8(unsigned int value) {
    char text[uni_detail::kNumberTextSize];
    return appendNumberText(text, uni_detail::formatHex(value, 2, text));
}

int UniStrBuf::appendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = appendFormatV(format, args);
    va_end(args);
    return result;
}

int UniStrBuf::appendFormatV(const char* format, va_list args) {
    if (format == nullptr) return length_;
    // Formatting first into a separate area keeps arguments that point into this
    // builder intact.
    char area[kFormatAreaSize];
    const int produced = std::vsnprintf(area, kFormatLimit, format, args);
    if (produced <= 0) return length_;
    const int n = produced < kFormatLimit - 1 ? produced : kFormatLimit - 1;
    appendBytes(area, n, Growth::PowerOfTwo);
    return length_;
}

int UniStrBuf::appendCounted(const char* text, int n) {
    if (text == nullptr || n <= 0) return 0;
    appendBytes(text, n, Growth::PowerOfTwo);
    return length_;
}

// --- editing in place ----------------------------------------------------------------

int UniStrBuf::setLength(int n) {
    if (n < 0) return length_;
    if (n <= length_) {
        setLengthRaw(n);
        return n;
    }
    if (!ensureCapacity(n, Growth::PowerOfTwo, true)) return length_;
    std::memset(data_ + length_, ' ', static_cast<size_t>(n - length_));
    setLengthRaw(n);
    return n;
}

int UniStrBuf::truncate(int n) {
    if (n >= 0 && n < length_) setLengthRaw(n);
    return length_;
}

void UniStrBuf::erase(int pos, int count) {
    if (pos < 0 || pos >= length_ || count <= 0) return;
    if (count > length_ - pos) count = length_ - pos;
    std::memmove(data_ + pos, data_ + pos + count, static_cast<size_t>(length_ - pos - count));
    setLengthRaw(length_ - count);
}

void UniStrBuf::replace(char from, char to) {
    for (int i = 0; i < length_; ++i) {
        if (data_[i] == from) data_[i] = to;
    }
}

bool UniStrBuf::insert(const char* text, int pos) {
    const int n = textLength(text);
    if (n <= 0 || pos < 0 || pos > length_) return false;
    if (isWithin(text)) {
        // Moving the tail would change the text being inserted.
        const UniStr copy(text, n);
        return insert(copy, pos);
    }
    if (length_ > kMaxLength - n || !ensureCapacity(length_ + n, Growth::PowerOfTwo, true)) {
        return false;
    }
    std::memmove(data_ + pos + n, data_ + pos, static_cast<size_t>(length_ - pos));
    std::memcpy(data_ + pos, text, static_cast<size_t>(n));
    setLengthRaw(length_ + n);
    return true;
}

bool UniStrBuf::insert(const UniStrAbstract& text, int pos) {
    if (text.isEmpty() || pos < 0 || pos > length_) return false;
    if (&text == this) {
        const UniStr copy(text);
        return insert(copy, pos);
    }
    const int n = text.length();
    if (length_ > kMaxLength - n || !ensureCapacity(length_ + n, Growth::PowerOfTwo, true)) {
        return false;
    }
    std::memmove(data_ + pos + n, data_ + pos, static_cast<size_t>(length_ - pos));
    std::memcpy(data_ + pos, text.c_str(), static_cast<size_t>(n));
    setLengthRaw(length_ + n);
    return true;
}

int UniStrBuf::replaceAll(const char* pattern, const char* replacement, int from) {
    const int p = textLength(pattern);
    const int r = textLength(replacement);
    if (p <= 0 || r < 0) return length_;
    return replaceMatches(pattern, p, replacement ? replacement : "", r, from, false);
}

int UniStrBuf::replaceAll(const UniStrAbstract& pattern, const UniStrAbstract& replacement,
                          int from) {
    return replaceMatches(pattern.c_str(), pattern.length(), replacement.c_str(),
                          replacement.length(), from, false);
}

int UniStrBuf::replaceAllIgnoreCase(const UniStrAbstract& pattern,
                                    const UniStrAbstract& replacement, int from) {
    return replaceMatches(pattern.c_str(), pattern.length(), replacement.c_str(),
                          replacement.length(), from, true);
}

// Replacing in place and resuming the search r bytes behind each match start is
// the same as scanning the original text left to right and resuming behind each
// match, so the result is built aside and taken over in one step: the text is
// either fully replaced or, when growth fails, left as it was. Pattern and
// replacement may even be this builder's own text.
int UniStrBuf::replaceMatches(const char* pattern, int patternLength, const char* replacement,
                              int replacementLength, int from, bool ignoreCase) {
    if (patternLength <= 0) return length_;
    if (from < 0) from = 0;
    auto next = [&](int at) {
        return ignoreCase ? findIgnoreCase(data_, length_, pattern, patternLength, at)
                          : find(data_, length_, pattern, patternLength, at);
    };
    int at = next(from);
    if (at < 0) return length_;

    std::string result;
    int copied = 0;
    for (; at >= 0; at = next(at + patternLength)) {
        result.append(data_ + copied, static_cast<size_t>(at - copied));
        result.append(replacement, static_cast<size_t>(replacementLength));
        copied = at + patternLength;
    }
    result.append(data_ + copied, static_cast<size_t>(length_ - copied));
    if (result.size() > static_cast<size_t>(kMaxLength)) return length_;
    assignBytes(result.data(), static_cast<int>(result.size()), Growth::PowerOfTwo);
    return length_;
}

void UniStrBuf::toLowerCase(int from, int count) {
    if (from < 0) from = 0;
    const long long end = count <= 0 ? length_ : static_cast<long long>(from) + count;
    for (int i = from; i < length_ && i < end; ++i) {
        if (data_[i] >= 'A' && data_[i] <= 'Z') data_[i] = static_cast<char>(data_[i] - 'A' + 'a');
    }
}

void UniStrBuf::toUpperCase(int from, int count) {
    if (from < 0) from = 0;
    const long long end = count <= 0 ? length_ : static_cast<long long>(from) + count;
    for (int i = from; i < length_ && i < end; ++i) {
        if (data_[i] >= 'a' && data_[i] <= 'z') data_[i] = static_cast<char>(data_[i] - 'a' + 'A');
    }
}

void UniStrBuf::toLowerCaseLocale() {
    for (int i = 0; i < length_; ++i) {
        data_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(data_[i])));
    }
}

void UniStrBuf::toUpperCaseLocale() {
    for (int i = 0; i < length_; ++i) {
        data_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(data_[i])));
    }
}
