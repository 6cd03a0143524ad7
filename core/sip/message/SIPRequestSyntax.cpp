#include "sip/message/SIPRequestSyntax.h"
#include "sip/header/SIPStatusCodes.h"

#include <cstdint>
#include <initializer_list>

#include "sip/header/SipText.h"

namespace {

using sip_syntax::Fault;

constexpr std::string_view kSipVersion = "SIP/2.0";
constexpr std::string_view kVersionPrefix = "SIP/";
// CSeq numbers stay below 2^31 (RFC 3261 section 8.1.1.5).
constexpr uint64_t kMaxCSeq = 0x7FFFFFFFu;
constexpr uint64_t kMaxForwardsLimit = 255;
constexpr uint64_t kMaxContentLength = 0x7FFFFFFFu;
// More digits than any accepted value has: the number is not read further.
constexpr size_t kMaxDigits = 10;

bool isLinearSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimLinearSpace(std::string_view text) {
    while (!text.empty() && isLinearSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isLinearSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool isNameOf(std::string_view name, std::string_view full, std::string_view compact = {}) {
    return sip_text::equalsIgnoreCase(name, full) ||
           (!compact.empty() && sip_text::equalsIgnoreCase(name, compact));
}

// 1*DIGIT no greater than the limit; false for anything else (a sign, a
// fraction, trailing text, an empty value).
bool isNumberUpTo(std::string_view digits, uint64_t limit) {
    if (digits.empty() || digits.size() > kMaxDigits) return false;
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= limit;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!sip_text::isTokenChar(c)) return false;
    }
    return true;
}

// Every via-parm has a sent-protocol and a sent-by, and no parameter is
// empty: a value made only of separators (";;,;,,") is no Via.
bool isViaValueSound(std::string_view value) {
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] != ',') continue;
        const std::string_view parm = trimLinearSpace(value.substr(start, i - start));
        start = i + 1;
        if (parm.empty() || parm.find('/') == std::string_view::npos) return false;
        sip_text::Pieces params(parm, ";");
        size_t pieces = 0;
        size_t separators = 0;
        std::string_view piece;
        while (params.next(piece)) {
            if (trimLinearSpace(piece).empty()) return false;
            ++pieces;
        }
        for (const char c : parm) separators += c == ';' ? 1 : 0;
        if (parm.front() == ';' || separators + 1 != pieces) return false;
    }
    return true;
}

// Double quotes pair up; inside a quoted string a backslash escapes the
// next character.
bool hasBalancedQuotes(std::string_view value) {
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        if (quoted && value[i] == '\\') {
            ++i;
        } else if (value[i] == '"') {
            quoted = !quoted;
        }
    }
    return !quoted;
}

// Calls each(element) for the comma-separated elements of a name-addr
// field value; commas inside double quotes or angle brackets do not
// separate. Stops at the first element for which each answers a fault.
template <class Each>
Fault forEachAddressElement(std::string_view value, Each each) {
    bool quoted = false;
    bool bracketed = false;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            const char c = value[i];
            if (quoted && c == '\\') {
                ++i;
                continue;
            }
            if (c == '"' && !bracketed) quoted = !quoted;
            if (!quoted && c == '<') bracketed = true;
            if (!quoted && c == '>') bracketed = false;
            if (c != ',' || quoted || bracketed) continue;
        }
        if (const Fault fault = each(trimLinearSpace(value.substr(start, i - start)))) return fault;
        start = i + 1;
    }
    return {};
}

// An unquoted display name is tokens and blanks (bytes above 127 allowed:
// names in UTF-8 that a peer forgot to quote carry no separator).
bool isTokenDisplayName(std::string_view name) {
    for (const char c : name) {
        if (!sip_text::isTokenChar(c) && !isLinearSpace(c) &&
            static_cast<unsigned char>(c) < 0x80) {
            return false;
        }
    }
    return true;
}

// One name-addr or addr-spec of a To, From or Contact value (its quotes are
// balanced).
Fault checkAddressElement(std::string_view element) {
    size_t open = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < element.size(); ++i) {
        if (quoted && element[i] == '\\') {
            ++i;
        } else if (element[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && element[i] == '<') {
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) {
        // addr-spec: with headers it must have been enclosed.
        const size_t params = element.find(';');
        if (element.substr(0, params).find('?') != std::string_view::npos) {
            return {sip_status::kBadRequest, "URI With Headers Not Enclosed In <>"};
        }
        return {};
    }
    const std::string_view name = trimLinearSpace(element.substr(0, open));
    if (!name.empty() && name.front() != '"' && !isTokenDisplayName(name)) {
        return {sip_status::kBadRequest, "Non-Token Characters In Display Name"};
    }
    const size_t close = element.find('>', open);
    if (close == std::string_view::npos) return {};
    if (close > open + 1 &&
        (isLinearSpace(element[open + 1]) || isLinearSpace(element[close - 1]))) {
        return {sip_status::kBadRequest, "Spaces Within addr-spec"};
    }
    return {};
}

// A To, From or Contact value: its quotes balanced, and each address in it
// (one, or a list) sound.
Fault checkAddressField(std::string_view value, bool list) {
    if (!hasBalancedQuotes(value)) {
        return {sip_status::kBadRequest, "Unterminated Quoted String In Display Name"};
    }
    return list ? forEachAddressElement(value, checkAddressElement)
                : checkAddressElement(trimLinearSpace(value));
}

bool isDigits(std::string_view text, size_t count) {
    if (text.size() != count) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        if (text == name) return true;
    }
    return false;
}

// rfc1123-date in GMT, as RFC 3261 section 25.1 has it:
// "Sat, 13 Nov 2010 23:29:00 GMT".
bool isSipDate(std::string_view value) {
    value = trimLinearSpace(value);
    constexpr size_t kLength = 29;
    if (value.size() != kLength || value.substr(3, 2) != ", " || value[7] != ' ' ||
        value[11] != ' ' || value[16] != ' ' || value[19] != ':' || value[22] != ':' ||
        value.substr(25) != " GMT") {
        return false;
    }
    return isOneOf(value.substr(0, 3), {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) &&
           isDigits(value.substr(5, 2), 2) &&
           isOneOf(value.substr(8, 3), {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"}) &&
           isDigits(value.substr(12, 4), 4) && isDigits(value.substr(17, 2), 2) &&
           isDigits(value.substr(20, 2), 2) && isDigits(value.substr(23, 2), 2);
}

bool isCSeqSound(std::string_view value) {
    value = trimLinearSpace(value);
    size_t digits = 0;
    while (digits < value.size() && !isLinearSpace(value[digits])) ++digits;
    if (!isNumberUpTo(value.substr(0, digits), kMaxCSeq)) return false;
    return isToken(trimLinearSpace(value.substr(digits)));
}

}  // namespace

namespace sip_syntax {

Fault checkRequestLine(std::string_view line) {
    // Exactly one space between the three elements and none after the last:
    // a space inside the Request-URI would make its text ambiguous.
    if (line.find("  ") != std::string_view::npos || line.find('\t') != std::string_view::npos ||
        (!line.empty() && line.back() == ' ')) {
        return {sip_status::kBadRequest, "Extra Spaces In Request-Line"};
    }
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last || first == 0) {
        return {sip_status::kBadRequest, "Malformed Request-Line"};
    }
    if (!isToken(line.substr(0, first))) return {sip_status::kBadRequest, "Malformed Method"};
    const std::string_view uri = line.substr(first + 1, last - first - 1);
    if (uri.find(' ') != std::string_view::npos)
        return {sip_status::kBadRequest, "Spaces In Request-URI"};
    if (uri.front() == '<') return {sip_status::kBadRequest, "Request-URI Enclosed In <>"};
    // Headers ("?" after the host; a user part may hold "?") have no place in
    // a SIP Request-URI.
    const std::string_view scheme = uri.substr(0, uri.find(':'));
    const size_t at = uri.find('@');
    if ((sip_text::equalsIgnoreCase(scheme, "sip") || sip_text::equalsIgnoreCase(scheme, "sips")) &&
        uri.find('?', at == std::string_view::npos ? 0 : at) != std::string_view::npos) {
        return {sip_status::kBadRequest, "Headers In Request-URI"};
    }
    const std::string_view version = line.substr(last + 1);
    if (sip_text::equalsIgnoreCase(version, kSipVersion)) return {};
    if (version.size() > kVersionPrefix.size() &&
        sip_text::equalsIgnoreCase(version.substr(0, kVersionPrefix.size()), kVersionPrefix)) {
        return {sip_status::kVersionNotSupported, "SIP Version Not Supported"};
    }
    return {sip_status::kBadRequest, "Malformed SIP-Version"};
}

Fault checkFieldLine(std::string_view name, std::string_view value) {
    if (name.empty()) return {};
    switch (name.front()) {
        case 'V':
        case 'v':
            if (isNameOf(name, "Via", "v") && !isViaValueSound(value)) {
                return {sip_status::kBadRequest, "Malformed Via"};
            }
            break;
        case 'T':
        case 't':
        case 'F':
        case 'f':
        case 'M':
        case 'm':
        case 'C':
        case 'c':
            // To and From hold one address (a comma in them is no list);
            // Contact a list of them.
            if (isNameOf(name, "To", "t") || isNameOf(name, "From", "f")) {
                return checkAddressField(value, false);
            }
            if (isNameOf(name, "Contact", "m")) return checkAddressField(value, true);
            if (isNameOf(name, "Max-Forwards") &&
                !isNumberUpTo(trimLinearSpace(value), kMaxForwardsLimit)) {
                return {sip_status::kBadRequest, "Bad Max-Forwards"};
            }
            if (isNameOf(name, "CSeq") && !isCSeqSound(value))
                return {sip_status::kBadRequest, "Bad CSeq"};
            [[fallthrough]];
        case 'L':
        case 'l':
            if (isNameOf(name, "Content-Length", "l") &&
                !isNumberUpTo(trimLinearSpace(value), kMaxContentLength)) {
                return {sip_status::kBadRequest, "Bad Content-Length"};
            }
            break;
        case 'D':
        case 'd':
            if (isNameOf(name, "Date") && !isSipDate(value))
                return {sip_status::kBadRequest, "Bad Date"};
            break;
        default:
            break;
    }
    return {};
}

}  // namespace sip_syntax
