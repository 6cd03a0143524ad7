#pragma once

#include "base/text/UniStr.h"

// The field names of date and span fields in the table queries: a field's
// name matched as a prefix, optionally followed by '@' and a date pattern of
// UniDate::format ("start_date@%H:%M"), so that a query can read a date in
// any layout and sort by its time of day alone. Shared by the calls-log
// entries and the recordings.
class DateFieldName {
public:
    // name begins with base. pattern receives the text after the first '@'
    // and hasPattern whether there is one.
    static bool matches(const UniStrAbstract& name, const char* base, UniStr& pattern,
                        bool& hasPattern);
    // A pattern that holds none of "%Y", "%y", "%m", "%d": it shows a time of
    // day only.
    static bool isTimeOfDayPattern(const UniStrAbstract& pattern);
};
