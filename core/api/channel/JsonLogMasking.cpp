/*
 * Copies a text in one pass from left to right and replaces the values that follow secret member
 * names. masked() cuts the text into strings, bare names and single characters; secretName()
 * judges a token only when a colon follows it, and valueEnd() then tells how much to leave out. No
 * step needs well-formed JSON: each helper stops at the end of the text.
 */
#include "api/channel/JsonLogMasking.h"

#include <string>

#include "log/json/JSON_abstract.h"
#include "services/provisioning/SecretMasking.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// End of the string token that opens at pos (one past its closing quote, or
// the end of the text when it is not closed).
size_t stringEnd(std::string_view text, size_t pos) {
    size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] == '\\') {
            // An escape takes two characters, so an escaped quote does not close the string. After
            // a trailing backslash i is one past the end, which is why the fallthrough returns
            // text.size() and not i.
            i += 2;
        } else if (text[i] == '"') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return text.size();
}

// End of the value that starts at pos: a string, a container with its
// nesting (strings inside skipped whole), or a bare token up to a delimiter.
size_t valueEnd(std::string_view text, size_t pos) {
    if (pos >= text.size()) return pos;
    const char first = text[pos];
    if (first == '"') return stringEnd(text, pos);
    if (first == '{' || first == '[') {
        int depth = 0;
        size_t i = pos;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = stringEnd(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            // Only the depth counts, not the kind of bracket. In [{"a":"]"}] the depth goes 1, 2,
            // 1, 0, and the bracket inside the string is never seen.
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return text.size();
    }
    size_t i = pos;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !isBlank(text[i])) {
        ++i;
    }
    return i;
}

size_t skipBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

bool secretName(std::string_view token) {
    if (!token.empty() && token.front() == '"') {
        const size_t inner =
            token.size() >= 2 && token.back() == '"' ? token.size() - 2 : token.size() - 1;
        const UniStr raw(token.data() + 1, static_cast<int>(inner));
        return SecretMasking::isSecretKey(JSON_abstract::unescape(raw));
    }
    return SecretMasking::isSecretKey(UniStr(token.data(), static_cast<int>(token.size())));
}

}  // namespace

namespace JsonLogMasking {

// {"token":"abc","n":1} becomes {"token":"***","n":1}.
UniStr masked(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        size_t end = i;
        if (c == '"') {
            end = stringEnd(text, i);
        } else if (isNameChar(c)) {
            while (end < text.size() && isNameChar(text[end])) ++end;
        } else {
            out += c;
            ++i;
            continue;
        }
        const std::string_view token = text.substr(i, end - i);
        out.append(token);
        i = end;
        const size_t colon = skipBlanks(text, end);
        // After any other name the scan resumes right behind the token, so members nested in its
        // value get their own check.
        if (colon >= text.size() || text[colon] != ':' || !secretName(token)) continue;
        const size_t value = skipBlanks(text, colon + 1);
        out.append(text.substr(end, value - end));
        const size_t valueStop = valueEnd(text, value);
        // With no value, as in {"token":}, nothing is inserted.
        if (valueStop > value) out += kMaskedValue;
        // A container is skipped whole: one mask stands for all its members.
        i = valueStop;
    }
    return UniStr(out.data(), static_cast<int>(out.size()));
}

}  // namespace JsonLogMasking
