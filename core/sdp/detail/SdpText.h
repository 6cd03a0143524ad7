#pragma once

#include <cstdint>
#include <string_view>

#include "base/text/UniStr.h"

// Text helpers of the SDP line parsers. Every helper works on views into the
// text it is given and reads nothing outside them.
namespace sdp_text {

inline std::string_view view(const UniStrAbstract& text) {
    return text.view();
}

inline UniStr toUniStr(std::string_view text) {
    return UniStr(text.data(), static_cast<int>(text.size()));
}

inline bool isLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Cuts a value into tokens at blanks, tabs, CR and LF; runs of these count as
// one separator and no empty token arises. Tokens are views into the text.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // The next token; false at the end of the text.
    bool next(std::string_view& token) {
        size_t i = 0;
        while (i < text_.size() && isLineBlank(text_[i])) ++i;
        if (i == text_.size()) {
            text_ = {};
            return false;
        }
        size_t end = i;
        while (end < text_.size() && !isLineBlank(text_[end])) ++end;
        token = text_.substr(i, end - i);
        text_ = text_.substr(end);
        return true;
    }
    // The text after the last token handed out (leading separators included).
    std::string_view rest() const { return text_; }

private:
    std::string_view text_;
};

// Cuts a text at any character of a separator set, runs counting as one, no
// empty pieces.
class Pieces {
public:
    Pieces(std::string_view text, std::string_view separators)
        : text_(text), separators_(separators) {}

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

private:
    bool isSeparator(char c) const { return separators_.find(c) != std::string_view::npos; }

    std::string_view text_;
    std::string_view separators_;
};

// A non-empty string of decimal digits.
inline bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// The value of a decimal number with the reading rules of atoi: leading
// blanks, one sign, digits up to the first other character, 0 without digits.
// The result is kept modulo 2^64 (callers that need 32 bits cut it), so a
// long run of digits never overflows a signed type.
inline uint64_t readDecimalWrapping(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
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

// As readDecimalWrapping, but saturated to the range of a signed 32-bit int,
// so that out-of-range numbers stay on their side of zero.
inline int readInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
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

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

inline bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace sdp_text
