#pragma once

#include <cstring>

#include "base/text/UniStrAbstract.h"

// Domain-name comparisons of the DNS client. Names are compared byte by byte
// with ASCII letters folded (RFC 1035 2.3.3); a name may hold any byte, so
// lengths are compared, not terminators.
namespace dns_names {

inline char foldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalBytes(const char* a, const char* b, int length) {
    for (int i = 0; i < length; ++i) {
        if (a[i] != b[i] && foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

inline bool sameName(const UniStrAbstract& a, const char* b, int bLength) {
    return a.length() == bLength && equalBytes(a.c_str(), b, bLength);
}

inline bool sameName(const UniStrAbstract& a, const UniStrAbstract& b) {
    return sameName(a, b.c_str(), b.length());
}

// Whether name lies in zone: it is the zone itself or ends with "." + zone.
// Every name lies in the root (the empty zone).
inline bool isWithinZone(const UniStrAbstract& name, const UniStrAbstract& zone) {
    if (zone.isEmpty()) return true;
    if (sameName(name, zone)) return true;
    const int offset = name.length() - zone.length();
    return offset > 0 && name.c_str()[offset - 1] == '.' &&
           equalBytes(name.c_str() + offset, zone.c_str(), zone.length());
}

}  // namespace dns_names
