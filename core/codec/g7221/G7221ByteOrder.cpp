#include "codec/g7221/G7221ByteOrder.h"

#include <string>
#include <string_view>

// Which peers send which order, by product and version:
//
//   rule  product text (lower case, "product version")      SWAPPED when
//   1     "quenbit" and "tavesh"                            version < 5.2
//   2     "quenbit" and "qrv.ms"                            version < 4.1
//   3     "quenbit", otherwise                              never
//   4     "codian"                                          version <= 2.0 (IP GW: <= 1.0); never
//   for 0.x 5     "korvanta" without "pellamor", "media server",    always
//         "softphone"
//   6     "lg executive"                                    always
//   7     starts with "vsx", "v500", "v700"                 release < 8.5.2
//   8     anything else                                     never
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A decimal number from the start of field (no digits: 0); capped so that
// a flood of digits cannot overflow.
int leadingNumber(std::string_view field) {
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') break;
        if (value < 100000) value = value * 10 + (c - '0');
    }
    return value;
}

// The field of text that starts after `skip` separators and runs to the next
// separator (or the end).
std::string_view field(std::string_view text, char separator, int skip) {
    for (int i = 0; i < skip; ++i) {
        const size_t at = text.find(separator);
        if (at == std::string_view::npos) return {};
        text.remove_prefix(at + 1);
    }
    const size_t end = text.find(separator);
    return end == std::string_view::npos ? text : text.substr(0, end);
}

std::string_view from(std::string_view text, size_t position) {
    return position < text.size() ? text.substr(position) : std::string_view{};
}

// Rules 1 and 2: the version is read from position 15 of the text.
int byVersionAt15(std::string_view s, int swappedMajorBelow, int swappedMinorUpTo) {
    const std::string_view version = from(s, 15);
    const int major = leadingNumber(field(version, '.', 0));
    const int minor = leadingNumber(field(version, '.', 1));
    const bool swapped =
        major < swappedMajorBelow || (major == swappedMajorBelow && minor <= swappedMinorUpTo);
    return swapped ? kByteOrderSwapped : kByteOrderStandard;
}

int codian(std::string_view s) {
    const size_t blank = s.rfind(' ');
    std::string_view text = blank == std::string_view::npos ? s : s.substr(blank + 1);
    if (blank != std::string_view::npos && blank != 0 && !text.empty() && text.front() == '(') {
        // "2.0 (1.2)": take the word before the parenthesis.
        size_t end = blank;
        while (end > 0 && s[end - 1] == ' ') --end;
        size_t start = end;
        while (start > 0 && s[start - 1] != ' ') --start;
        text = s.substr(start);
    }
    const size_t parenthesis = text.find('(');
    if (parenthesis != std::string_view::npos) text = text.substr(0, parenthesis);
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    const int major = leadingNumber(field(text, '.', 0));
    const int minor = leadingNumber(field(text, '.', 1));
    if (major <= 0) return kByteOrderStandard;
    if (contains(s, "ip gw"))
        return major == 1 && minor <= 0 ? kByteOrderSwapped : kByteOrderStandard;
    return major < 2 || (major == 2 && minor <= 0) ? kByteOrderSwapped : kByteOrderStandard;
}

int byRelease(std::string_view s) {
    const size_t release = s.rfind("release ");
    std::string_view text = release == std::string_view::npos ? from(s, 7) : s.substr(release + 8);
    const size_t dash = text.find('-');
    if (dash != std::string_view::npos) text = text.substr(0, dash);
    const int major = leadingNumber(field(text, '.', 0));
    const int minor = leadingNumber(field(text, '.', 1));
    // The patch is everything after the second point.
    const size_t first = text.find('.');
    const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
    const int patch = second == std::string_view::npos ? 0 : leadingNumber(text.substr(second + 1));
    const bool swapped =
        major < 8 || (major == 8 && minor < 5) || (major == 8 && minor == 5 && patch < 2);
    return swapped ? kByteOrderSwapped : kByteOrderStandard;
}

}  // namespace

int G7221ByteOrderByProduct(const UniStr& productName, const UniStr& version) {
    std::string s(productName.c_str(), static_cast<size_t>(productName.length()));
    if (version.length() > 0) {
        s += ' ';
        s.append(version.c_str(), static_cast<size_t>(version.length()));
    }
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (s.empty()) return kByteOrderUnknown;
    const std::string_view text = s;
    if (contains(text, "quenbit")) {
        if (contains(text, "tavesh")) return byVersionAt15(text, 5, 1);
        if (contains(text, "qrv.ms")) return byVersionAt15(text, 4, 0);
        return kByteOrderStandard;
    }
    if (contains(text, "codian")) return codian(text);
    if (contains(text, "korvanta")) {
        const bool standard = contains(text, "pellamor") || contains(text, "media server") ||
                              contains(text, "softphone");
        return standard ? kByteOrderStandard : kByteOrderSwapped;
    }
    if (contains(text, "lg executive")) return kByteOrderSwapped;
    if (text.starts_with("vsx") || text.starts_with("v500") || text.starts_with("v700"))
        return byRelease(text);
    return kByteOrderStandard;
}

const char* G7221ByteOrderName(int byteOrder) {
    switch (byteOrder) {
        case kByteOrderStandard:
            return "STANDARD";
        case kByteOrderSwapped:
            return "SWAPPED";
        default:
            return "UNKNOWN";
    }
}
