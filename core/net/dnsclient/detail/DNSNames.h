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

// RFC 1035 2.3.4: a name is at most 255 octets on the wire, which is at
// most 253 characters of text without the final dot.
constexpr int kMaxNameTextLength = 253;

// The one rule for a name the hosts file gives, on an ordinary line and on an
// extended entry alike: 1 to kMaxNameTextLength characters, not starting
// with a digit, "-" or ".", and not ending with "-" or ".".
inline bool isHostsName(const UniStrAbstract& name) {
    const int length = name.length();
    if (length < 1 || length > kMaxNameTextLength) return false;
    const char first = name.c_str()[0];
    const char last = name.c_str()[length - 1];
    return !(first >= '0' && first <= '9') && first != '-' && first != '.' && last != '-' &&
           last != '.';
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
