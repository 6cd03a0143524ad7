#pragma once

#include <string>
#include <string_view>

#include "base/time/UniDate.h"

// The date column of the core's TAB-separated data files ("log.db", the chat
// files of recordings): "%d-%02d-%02d %02d:%02d:%02d" of year, month, day,
// hour, minute and second, in local time.
//
// Reading splits the text at any of '-', ' ' and ':' (empty pieces skipped)
// into year, month, day, hour, minute and second, each read as atoi reads a
// number (0 when not one, bounded to int) and a missing piece 0; millisecond
// 0, no weekday, zone 0, the RFC 1123 text layout.
class TabLineDate {
public:
    static void append(std::string& out, const UniDate& date);
    static UniDate parse(std::string_view text);
    // A decimal number as atoi reads it: leading blanks, a sign, digits; 0 for
    // anything else. Bounded to int.
    static int decimalOf(std::string_view text);
};
