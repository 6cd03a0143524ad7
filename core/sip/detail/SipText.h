#pragma once

#include <cstdint>
#include <string_view>

#include "base/text/UniStr.h"

// Text helpers of the SIP parsers; each reads only inside the view it gets.
namespace sip_text {

inline UniStr toUniStr(std::string_view text) {
    return UniStr(text.data(), static_cast<int>(text.size()));
}

// Without leading and trailing spaces (the space character only; tabs stay).
inline std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Cuts a text at any character of a separator set; runs count as one and no
// empty piece arises.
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
    bool isSeparator(char c) const {
        for (char s : separators_) {
            if (c == s) return true;
        }
        return false;
    }

    std::string_view text_;
    std::string_view separators_;
};

// atoi: leading white space, one sign, digits up to the first other
// character, 0 without digits; held at the int range instead of overflowing.
inline int readInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    constexpr int64_t kLimit = 2147483648LL;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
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

}  // namespace sip_text
