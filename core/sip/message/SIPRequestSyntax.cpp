#include "sip/message/SIPRequestSyntax.h"

#include <cstdint>

#include "sip/detail/SipText.h"

namespace {

using sip_syntax::Fault;

constexpr int kSyntaxBadRequest = 400;
constexpr int kSyntaxVersionNotSupported = 505;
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
        return {kSyntaxBadRequest, "Extra Spaces In Request-Line"};
    }
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last || first == 0) {
        return {kSyntaxBadRequest, "Malformed Request-Line"};
    }
    if (!isToken(line.substr(0, first))) return {kSyntaxBadRequest, "Malformed Method"};
    const std::string_view uri = line.substr(first + 1, last - first - 1);
    if (uri.find(' ') != std::string_view::npos) return {kSyntaxBadRequest, "Spaces In Request-URI"};
    if (uri.front() == '<') return {kSyntaxBadRequest, "Request-URI Enclosed In <>"};
    const std::string_view version = line.substr(last + 1);
    if (sip_text::equalsIgnoreCase(version, kSipVersion)) return {};
    if (version.size() > kVersionPrefix.size() &&
        sip_text::equalsIgnoreCase(version.substr(0, kVersionPrefix.size()), kVersionPrefix)) {
        return {kSyntaxVersionNotSupported, "SIP Version Not Supported"};
    }
    return {kSyntaxBadRequest, "Malformed SIP-Version"};
}

Fault checkFieldLine(std::string_view name, std::string_view value) {
    if (name.empty()) return {};
    switch (name.front()) {
        case 'V': case 'v':
            if (isNameOf(name, "Via", "v") && !isViaValueSound(value)) {
                return {kSyntaxBadRequest, "Malformed Via"};
            }
            break;
        case 'T': case 't': case 'F': case 'f': case 'M': case 'm':
            if (isNameOf(name, "To", "t") || isNameOf(name, "From", "f") ||
                isNameOf(name, "Contact", "m")) {
                if (!hasBalancedQuotes(value)) {
                    return {kSyntaxBadRequest, "Unterminated Quoted String In Display Name"};
                }
            } else if (isNameOf(name, "Max-Forwards") &&
                       !isNumberUpTo(trimLinearSpace(value), kMaxForwardsLimit)) {
                return {kSyntaxBadRequest, "Bad Max-Forwards"};
            }
            break;
        case 'C': case 'c':
            if (isNameOf(name, "CSeq") && !isCSeqSound(value)) return {kSyntaxBadRequest, "Bad CSeq"};
            [[fallthrough]];
        case 'L': case 'l':
            if (isNameOf(name, "Content-Length", "l") &&
                !isNumberUpTo(trimLinearSpace(value), kMaxContentLength)) {
                return {kSyntaxBadRequest, "Bad Content-Length"};
            }
            break;
        default:
            break;
    }
    return {};
}

}  // namespace sip_syntax
