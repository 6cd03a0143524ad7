#pragma once

#include <cstdint>
#include <string_view>

#include "base/text/UniStr.h"

// Scanning helpers for the text protocols (SDP, SIP): each works on a view and
// reads nothing outside it.
namespace text_scan {

inline UniStr toUniStr(std::string_view text) {
    return UniStr(text.data(), static_cast<int>(text.size()));
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A non-empty string of decimal digits.
inline bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// The white space that atoi skips.
inline bool isAtoiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Cuts a text at any character of a separator set; runs of separators count as
// one and no empty piece arises. Pieces are views into the text.
class Pieces {
public:
    Pieces(std::string_view text, std::string_view separators)
        : text_(text), separators_(separators) {}

    // The next piece; false at the end of the text.
    bool next(std::string_view& piece) {
        size_t i = 0;
        while (i < text_.size() && isSeparator(text_[i])) ++i;
        if (i == text_.size()) {
            text_ = {};
            return false;
        }
        size_t end = i;
        while (end < text_.size() && !isSeparator(text_[end])) ++end;
        piece = text_.substr(i, end - i);
        text_ = text_.substr(end);
        return true;
    }
    // The text after the last piece handed out (leading separators included).
    std::string_view rest() const { return text_; }

private:
    // A loop over the few separators: cheaper per character than a search call.
    bool isSeparator(char c) const {
        for (const char separator : separators_) {
            if (c == separator) return true;
        }
        return false;
    }

    std::string_view text_;
    std::string_view separators_;
};

// The value of a decimal number with the reading rules of atoi: leading white
// space, one sign, digits up to the first other character, 0 without digits.
// The result is kept modulo 2^64 (callers that need 32 bits cut it), so a long
// run of digits never overflows a signed type.
inline uint64_t readDecimalWrapping(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isAtoiSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    while (i < text.size() && isDigit(text[i])) {
        value = value * 10u + static_cast<uint64_t>(text[i] - '0');
        ++i;
    }
    return negative ? (~value + 1u) : value;
}

// As readDecimalWrapping, but held at the range of a signed 32-bit int, so
// out-of-range numbers stay on their side of zero.
inline int readInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isAtoiSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    constexpr int64_t kLimit = 2147483648LL;
    while (i < text.size() && isDigit(text[i])) {
        if (value <= kLimit) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (negative) return value >= kLimit ? INT32_MIN : static_cast<int>(-value);
    return value >= kLimit ? INT32_MAX : static_cast<int>(value);
}

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

inline bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace text_scan
