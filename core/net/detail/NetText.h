#pragma once

#include <string_view>

#include "base/text/UniStr.h"

// Text helpers shared by the header parsers of this library. Scanning helpers
// that every text protocol uses (digits, ASCII case) are in base/text/TextScan.h.
namespace net_text {

// Lower-case hexadecimal digits, indexed by a nibble.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// A blank between the words of a header value: space or horizontal tab.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

inline UniStr trimBlanks(const UniStrAbstract& text) {
    int begin = 0;
    int end = text.length();
    while (begin < end && isBlank(text.charAt(begin))) ++begin;
    while (end > begin && isBlank(text.charAt(end - 1))) --end;
    return UniStr(text, begin, end - begin);
}

}  // namespace net_text
