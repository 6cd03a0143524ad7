#include "log/json/detail/JsonText.h"

#include "base/text/UniStrBuf.h"

namespace uni_detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// What a replaced character decodes to: U+FFFD in UTF-8.
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int jsonUnicodeEscapeAt(std::string_view text, size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int value = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hexValue(text[k]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool jsonIsShortEscape(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        default:
            return false;
    }
}

namespace {

bool isHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUtf8(unsigned int codePoint, UniStrBuf& out) {
    char bytes[4];
    int n;
    if (codePoint < 0x80) {
        bytes[0] = static_cast<char>(codePoint);
        n = 1;
    } else if (codePoint < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        n = 2;
    } else if (codePoint < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (codePoint >> 18));
        bytes[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        n = 4;
    }
    out.append(bytes, n);
}

// The two-character escape of a byte, or 0 when it has none.
char shortEscape(unsigned char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 0x08:
            return 'b';
        case 0x09:
            return 't';
        case 0x0A:
            return 'n';
        case 0x0C:
            return 'f';
        case 0x0D:
            return 'r';
        default:
            return 0;
    }
}

void appendControlEscape(unsigned char c, UniStrBuf& out) {
    const char escaped[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
    out.append(escaped, 6);
}

// Bytes that a string written by the escaper (or a printed name) never holds raw.
bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '/';
}

// Length of the valid escape sequence at name[i] (a backslash), or 0.
size_t validEscapeLength(std::string_view name, size_t i) {
    if (i + 1 >= name.size()) return 0;
    if (jsonIsShortEscape(name[i + 1])) return 2;
    return name[i + 1] == 'u' && jsonUnicodeEscapeAt(name, i) >= 0 ? 6 : 0;
}

// Walks a name as the printer writes it: calls emit(raw bytes) for runs kept as
// they are and emit(escape) for every replacement.
template <typename Emit>
void walkPrintedName(std::string_view name, Emit&& emit) {
    size_t runStart = 0;
    size_t i = 0;
    while (i < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\\') {
            const size_t kept = validEscapeLength(name, i);
            if (kept > 0) {
                i += kept;
                continue;
            }
        } else if (c >= 0x20 && c != '"') {
            ++i;
            continue;
        }
        emit(name.substr(runStart, i - runStart), false, c);
        emit(std::string_view(), true, c);
        ++i;
        runStart = i;
    }
    emit(name.substr(runStart), false, 0);
}

int escapeLength(unsigned char c) {
    return shortEscape(c) != 0 ? 2 : 6;
}

void appendEscape(unsigned char c, UniStrBuf& out) {
    const char shortForm = shortEscape(c);
    if (shortForm != 0) {
        const char escaped[2] = {'\\', shortForm};
        out.append(escaped, 2);
    } else {
        appendControlEscape(c, out);
    }
}

}  // namespace

std::string_view jsonTrim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && jsonIsBlank(text[begin])) ++begin;
    while (end > begin && jsonIsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string_view jsonUnquote(std::string_view text) {
    std::string_view inner = jsonTrim(text);
    if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
        inner = inner.substr(1, inner.size() - 2);
    }
    return inner;
}

bool jsonIsNumberStart(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && jsonIsBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size()) return false;
    if (isDigit(text[i])) return true;
    if (text[i] == '.') return i + 1 < text.size() && isDigit(text[i + 1]);
    if (text.size() - i < 3) return false;
    const char word[3] = {static_cast<char>(text[i] | 0x20), static_cast<char>(text[i + 1] | 0x20),
                          static_cast<char>(text[i + 2] | 0x20)};
    return (word[0] == 'i' && word[1] == 'n' && word[2] == 'f') ||
           (word[0] == 'n' && word[1] == 'a' && word[2] == 'n');
}

void jsonEscapeTo(std::string_view raw, UniStrBuf& out) {
    size_t runStart = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (!needsEscape(c)) continue;
        out.append(raw.data() + runStart, static_cast<int>(i - runStart));
        appendEscape(c, out);
        runStart = i + 1;
    }
    out.append(raw.data() + runStart, static_cast<int>(raw.size() - runStart));
}

int jsonEscapedLength(std::string_view raw) {
    int length = 0;
    for (const char ch : raw) {
        const unsigned char c = static_cast<unsigned char>(ch);
        length += needsEscape(c) ? escapeLength(c) : 1;
    }
    return length;
}

void jsonUnescapeTo(std::string_view escaped, UniStrBuf& out) {
    size_t runStart = 0;
    size_t i = 0;
    while (i < escaped.size()) {
        if (escaped[i] != '\\') {
            ++i;
            continue;
        }
        out.append(escaped.data() + runStart, static_cast<int>(i - runStart));
        if (i + 1 >= escaped.size()) {  // a lone backslash at the end stays
            runStart = i;
            break;
        }
        const char next = escaped[i + 1];
        const int unit = next == 'u' ? jsonUnicodeEscapeAt(escaped, i) : -1;
        size_t consumed = 2;
        if (unit >= 0) {
            consumed = 6;
            if (isHighSurrogate(unit)) {
                const int low = jsonUnicodeEscapeAt(escaped, i + 6);
                if (isLowSurrogate(low)) {
                    appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                    consumed = 12;
                } else {
                    out.append(kReplacementCharacter, 3);
                }
            } else if (isLowSurrogate(unit)) {
                out.append(kReplacementCharacter, 3);
            } else {
                appendUtf8(static_cast<unsigned int>(unit), out);
            }
        } else {
            switch (next) {
                case 'b':
                    out.append('\b');
                    break;
                case 'f':
                    out.append('\f');
                    break;
                case 'n':
                    out.append('\n');
                    break;
                case 'r':
                    out.append('\r');
                    break;
                case 't':
                    out.append('\t');
                    break;
                default:
                    out.append(next);
                    break;  // '"', '\\', '/', a bad \u, any byte
            }
        }
        i += consumed;
        runStart = i;
    }
    out.append(escaped.data() + runStart, static_cast<int>(escaped.size() - runStart));
}

void jsonPrintNameTo(std::string_view name, UniStrBuf& out) {
    walkPrintedName(name, [&out](std::string_view run, bool isEscape, unsigned char c) {
        if (isEscape) {
            appendEscape(c, out);
        } else if (!run.empty()) {
            out.append(run.data(), static_cast<int>(run.size()));
        }
    });
}

int jsonPrintedNameLength(std::string_view name) {
    int length = 0;
    walkPrintedName(name, [&length](std::string_view run, bool isEscape, unsigned char c) {
        length += isEscape ? escapeLength(c) : static_cast<int>(run.size());
    });
    return length;
}

bool jsonEqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x == y) continue;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
        if (x != y) return false;
    }
    return true;
}

}  // namespace uni_detail
