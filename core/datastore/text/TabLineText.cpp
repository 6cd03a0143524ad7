#include "datastore/text/TabLineText.h"

#include <cstring>

namespace {

// The sequence letter of a byte that is written escaped; 0 for any other.
char escapeLetterOf(char c) {
    switch (c) {
        case '\\':
            return '\\';
        case '\t':
            return 't';
        case '\r':
            return 'r';
        case '\n':
            return 'n';
        default:
            return 0;
    }
}

// The byte a sequence letter stands for; 0 when the letter starts no sequence.
char byteOfEscapeLetter(char letter) {
    switch (letter) {
        case '\\':
            return '\\';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'n':
            return '\n';
        default:
            return 0;
    }
}

}  // namespace

void TabLineText::appendEscaped(std::string& out, std::string_view value) {
    size_t from = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char letter = escapeLetterOf(value[i]);
        if (letter == 0) continue;
        out.append(value.data() + from, i - from);
        out += ESCAPE;
        out += letter;
        from = i + 1;
    }
    out.append(value.data() + from, value.size() - from);
}

void TabLineText::appendUnescaped(std::string& out, std::string_view text) {
    size_t from = 0;
    while (from < text.size()) {
        const void* hit = std::memchr(text.data() + from, ESCAPE, text.size() - from);
        if (hit == nullptr) break;
        const size_t at = static_cast<const char*>(hit) - text.data();
        const char byte = at + 1 < text.size() ? byteOfEscapeLetter(text[at + 1]) : 0;
        if (byte == 0) {
            // Not one of our sequences: the backslash is part of the value.
            out.append(text.data() + from, at + 1 - from);
            from = at + 1;
            continue;
        }
        out.append(text.data() + from, at - from);
        out += byte;
        from = at + 2;
    }
    out.append(text.data() + from, text.size() - from);
}

std::string TabLineText::unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUnescaped(out, text);
    return out;
}

bool TabLineText::needsEscaping(std::string_view text) {
    for (char c : text) {
        if (escapeLetterOf(c) != 0) return true;
    }
    return false;
}

void TabLineText::split(std::string_view line, std::vector<std::string_view>& columns) {
    columns.clear();
    size_t from = 0;
    while (from < line.size()) {
        const void* hit = std::memchr(line.data() + from, SEPARATOR, line.size() - from);
        if (hit == nullptr) break;
        const size_t at = static_cast<const char*>(hit) - line.data();
        columns.push_back(line.substr(from, at - from));
        from = at + 1;
    }
    columns.push_back(line.substr(from));
}

std::string_view TabLineText::trimBlanks(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return text.substr(begin, end - begin);
}
