#include "datastore/callslog/DateFieldName.h"

bool DateFieldName::matches(const UniStrAbstract& name, const char* base, UniStr& pattern,
                            bool& hasPattern) {
    if (!name.startsWith(base)) return false;
    const int at = name.indexOf('@');
    hasPattern = at >= 0;
    pattern = hasPattern ? name.substring(at + 1) : UniStr();
    return true;
}

bool DateFieldName::isTimeOfDayPattern(const UniStrAbstract& pattern) {
    for (const char* dateCode : {"%Y", "%y", "%m", "%d"}) {
        if (pattern.indexOf(dateCode) >= 0) return false;
    }
    return true;
}
