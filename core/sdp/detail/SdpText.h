#pragma once

#include <cstdint>
#include <string_view>

#include "base/text/TextScan.h"
#include "base/text/UniStr.h"

// Text helpers of the SDP line parsers. Every helper works on views into the
// text it is given and reads nothing outside them.
namespace sdp_text {

using text_scan::equalsIgnoreCase;
using text_scan::isDigit;
using text_scan::isDigits;
using text_scan::Pieces;
using text_scan::readDecimalWrapping;
using text_scan::readInt;
using text_scan::startsWithIgnoreCase;
using text_scan::toUniStr;

inline std::string_view view(const UniStrAbstract& text) {
    return text.view();
}

inline bool isLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// kbit/s to bit/s, held at the int range so that a remote value cannot wrap.
inline int kbpsToBps(int kbps) {
    const int64_t bps = static_cast<int64_t>(kbps) * 1000;
    if (bps > INT32_MAX) return INT32_MAX;
    if (bps < INT32_MIN) return INT32_MIN;
    return static_cast<int>(bps);
}

// One or more decimal digits of a value of at most max (not negative), else
// -1. The value is bounded digit by digit, so no run of digits can wrap it
// back into the range (a port of "70000" or of twenty digits is no port).
inline int readBoundedNumber(std::string_view text, int max) {
    if (!isDigits(text)) return -1;
    int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > max) return -1;
    }
    return value;
}

// Cuts a value into tokens at blanks, tabs, CR and LF; runs of these count as
// one separator and no empty token arises.
class Tokens : public Pieces {
public:
    explicit Tokens(std::string_view text) : Pieces(text, " \t\r\n") {}
};

}  // namespace sdp_text
