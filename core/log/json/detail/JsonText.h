#pragma once

#include <string_view>

#include "base/text/UniStrBuf.h"

// Byte-level helpers shared by the JSON printer and parser. They work on
// counted text and never read outside [text, text + length).
namespace uni_detail {

// White space as isspace() reports it in the default locale.
inline bool jsonIsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The range without leading and trailing white space.
std::string_view jsonTrim(std::string_view text);
// jsonTrim, then one pair of surrounding double quotes dropped.
std::string_view jsonUnquote(std::string_view text);
// True when the text begins like a number for the "%lf" conversion: optional
// white space and sign, then a digit, '.' and a digit, "inf" or "nan".
bool jsonIsNumberStart(std::string_view text);

// JSON string escaping of raw bytes (without the quotes) and its length.
void jsonEscapeTo(std::string_view raw, UniStrBuf& out);
int jsonEscapedLength(std::string_view raw);
// The UTF-16 unit of the "\uXXXX" escape at text[i] (the backslash), or -1
// when the six bytes are not there or not such an escape.
int jsonUnicodeEscapeAt(std::string_view text, size_t i);
// True for the bytes that make a two-byte escape after a backslash:
// '"', '\\', '/', b, f, n, r, t.
bool jsonIsShortEscape(char c);
// Resolves the escapes of a string's content; \uXXXX gives UTF-8.
void jsonUnescapeTo(std::string_view escaped, UniStrBuf& out);

// A member name as printed between its quotes: valid escape sequences are kept,
// a double quote, a lone backslash and bytes below 0x20 are escaped.
void jsonPrintNameTo(std::string_view name, UniStrBuf& out);
int jsonPrintedNameLength(std::string_view name);

// ASCII case-insensitive equality of two byte ranges of any content.
bool jsonEqualsIgnoreCase(std::string_view a, std::string_view b);

// A container's items between its brackets, separated by commas, and the
// length of that text. Items is a child list (forEach, size) of anything with
// appendTo and getTextLength.
template <typename Items>
void jsonAppendListTo(const Items& items, char open, char close, UniStrBuf& out) {
    out.append(open);
    bool first = true;
    items.forEach([&](const auto* item) {
        if (!first) out.append(',');
        first = false;
        item->appendTo(out);
    });
    out.append(close);
}

template <typename Items>
int jsonListTextLength(const Items& items) {
    const int count = items.size();
    int length = 2 + (count > 0 ? count - 1 : 0);
    items.forEach([&length](const auto* item) { length += item->getTextLength(); });
    return length;
}

}  // namespace uni_detail
