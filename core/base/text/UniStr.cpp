#include "base/text/UniStr.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/text/detail/UniStrFormat.h"

// Holds UniStr::EMPTY: built at compile time (so no static initialiser of another
// file can see it unconstructed) and never destroyed (so none can see it dead).
union UniStrEmptyHolder {
    constexpr UniStrEmptyHolder() : value(UniStr::ConstantInit{}) {}
    ~UniStrEmptyHolder() {}
    UniStr value;
};

namespace {
constinit UniStrEmptyHolder emptyHolder;
}  // namespace

const UniStr& UniStr::EMPTY = emptyHolder.value;

// --- construction --------------------------------------------------------------

UniStr::UniStr(const char* text, int n) : UniStrAbstract() {
    if (text == nullptr || n <= 0) return;
    initExact(text, static_cast<int>(strnlen(text, static_cast<size_t>(n))));
}

UniStr::UniStr(const wchar_t* text) : UniStrAbstract() {
    if (text == nullptr) return;
    const size_t characters = std::wcslen(text);
    const size_t budget = characters < static_cast<size_t>(kMaxLength) ? characters : kMaxLength;
    std::string converted;
    converted.reserve(budget);
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (size_t i = 0; i < characters; ++i) {
        size_t n = std::wcrtomb(bytes, text[i], &state);
        if (n == static_cast<size_t>(-1)) {
            // Not expressible in the current locale.
            state = std::mbstate_t{};
            bytes[0] = '?';
            n = 1;
        }
        // Like wcstombs with a limit: a character that would pass it is left out whole.
        if (converted.size() + n > budget) break;
        converted.append(bytes, n);
    }
    initExact(converted.data(), static_cast<int>(converted.size()));
}

UniStr::UniStr(const UniStrAbstract& source, int from, int count) : UniStrAbstract() {
    if (from < 0) from = 0;
    if (from >= source.length() || count <= 0) return;
    const int available = source.length() - from;
    initExact(source.c_str() + from, count < available ? count : available);
}

// --- assignment ----------------------------------------------------------------

UniStr& UniStr::operator=(const char* text) {
    if (text == nullptr) {
        clear();
        return *this;
    }
    const int n = textLength(text);
    if (n >= 0) assignBytes(text, n, Growth::Exact);
    return *this;
}

UniStr& UniStr::operator=(char c) {
    assignBytes(&c, 1, Growth::Exact);
    return *this;
}

void UniStr::assign(const UniStrAbstract& source) {
    assignBytes(source.c_str(), source.length(), Growth::Exact);
}

bool UniStr::assign(const char* text, int n) {
    return assignBytes(text, n, Growth::Exact);
}

bool UniStr::operator<(const UniStrAbstract& other) const {
    const int n = length_ < other.length() ? length_ : other.length();
    const int order = std::memcmp(data_, other.c_str(), static_cast<size_t>(n));
    return order < 0 || (order == 0 && length_ < other.length());
}

UniStr UniStr::replaceAll(const UniStrAbstract& pattern, const UniStrAbstract& replacement) const {
    const int p = pattern.length();
    if (p == 0 || p > length_) return *this;

    // Counting first lets the result take its exact size in one step.
    int matches = 0;
    for (int at = indexOf(pattern.c_str(), 0); at >= 0; at = indexOf(pattern.c_str(), at + p)) {
        ++matches;
    }
    if (matches == 0) return *this;
    const long long resultLength =
        length_ + static_cast<long long>(matches) * (replacement.length() - p);
    UniStr result;
    if (resultLength > kMaxLength || !result.reserve(static_cast<int>(resultLength))) {
        return *this;
    }
    int copied = 0;
    for (int at = indexOf(pattern.c_str(), 0); at >= 0; at = indexOf(pattern.c_str(), at + p)) {
        result.appendBytes(data_ + copied, at - copied, Growth::Exact);
        result.appendBytes(replacement.c_str(), replacement.length(), Growth::Exact);
        copied = at + p;
    }
    result.appendBytes(data_ + copied, length_ - copied, Growth::Exact);
    return result;
}

// --- appending -------------------------------------------------------------------

UniStr& UniStr::operator+=(const UniStrAbstract& other) {
    const int n = static_cast<int>(strnlen(other.c_str(), static_cast<size_t>(other.length())));
    appendBytes(other.c_str(), n, Growth::Exact);
    return *this;
}

UniStr& UniStr::operator+=(int value) {
    return *this += static_cast<long long>(value);
}

UniStr& UniStr::operator+=(unsigned int value) {
    return *this += static_cast<unsigned long long>(value);
}

UniStr& UniStr::operator+=(long value) {
    return *this += static_cast<long long>(value);
}

UniStr& UniStr::operator+=(unsigned long value) {
    return *this += static_cast<unsigned long long>(value);
}

UniStr& UniStr::operator+=(long long value) {
    char text[uni_detail::kNumberTextSize];
    appendBytes(text, uni_detail::formatSigned(value, text), Growth::Exact);
    return *this;
}

UniStr& UniStr::operator+=(unsigned long long value) {
    char text[uni_detail::kNumberTextSize];
    appendBytes(text, uni_detail::formatUnsigned(value, text), Growth::Exact);
    return *this;
}

UniStr& UniStr::operator+=(float value) {
    return *this += static_cast<double>(value);
}

UniStr& UniStr::operator+=(double value) {
    char text[uni_detail::kNumberTextSize];
    appendBytes(text, uni_detail::formatDouble(value, text), Growth::Exact);
    return *this;
}

// --- concatenation -----------------------------------------------------------------

namespace {

// Every concatenation is a copy of the left operand with the right one appended.
template <typename Left, typename Right>
UniStr concatenated(const Left& left, const Right& right) {
    UniStr result(left);
    result += right;
    return result;
}

}  // namespace

UniStr operator+(const UniStrAbstract& left, const char* right) {
    return concatenated(left, right);
}

UniStr operator+(const char* left, const UniStrAbstract& right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, const UniStrAbstract& right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, char right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, int right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, unsigned int right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, long right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, unsigned long right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, long long right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, unsigned long long right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, float right) {
    return concatenated(left, right);
}

UniStr operator+(const UniStrAbstract& left, double right) {
    return concatenated(left, right);
}
