#pragma once

#include <cstdint>
#include <string_view>

#include "base/text/TextScan.h"
#include "base/text/UniStr.h"

// Text helpers of the SIP parsers; each reads only inside the view it gets.
namespace sip_text {

using text_scan::equalsIgnoreCase;
using text_scan::lower;
using text_scan::Pieces;
using text_scan::readInt;

// Every byte of the view, NUL bytes included: a received quoted string may
// hold an escaped NUL (RFC 3261 quoted-pair), and what follows it is still
// the message.
inline UniStr toUniStr(std::string_view text) {
    UniStr result;
    result.assign(text.data(), static_cast<int>(text.size()));
    return result;
}

// Without leading and trailing spaces (the space character only; tabs stay).
inline std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// RFC 3261 token characters (method names, parameter names, option tags).
inline bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '!':
        case '%':
        case '*':
        case '_':
        case '+':
        case '`':
        case '\'':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace sip_text
