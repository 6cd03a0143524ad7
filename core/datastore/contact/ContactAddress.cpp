#include "datastore/contact/ContactAddress.h"

#include "datastore/text/TabLineText.h"

namespace {

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text without a leading "sip:" or "sips:", any case.
std::string_view withoutSipScheme(std::string_view text) {
    if (ContactAddress::startsWithIgnoreCase(text, "sip:")) return text.substr(4);
    if (ContactAddress::startsWithIgnoreCase(text, "sips:")) return text.substr(5);
    return text;
}

}  // namespace

std::string ContactAddress::normalizeSipUri(std::string_view address) {
    return std::string(normalizedSipUriIn(address));
}

std::string_view ContactAddress::normalizedSipUriIn(std::string_view address) {
    std::string_view text = withoutSipScheme(TabLineText::trimBlanks(address));
    if (text.size() >= DEFAULT_SIP_PORT_SUFFIX.size() &&
        text.substr(text.size() - DEFAULT_SIP_PORT_SUFFIX.size()) == DEFAULT_SIP_PORT_SUFFIX) {
        text = text.substr(0, text.rfind(':'));
    }
    return text;
}

std::string ContactAddress::stripSipScheme(std::string_view address) {
    return std::string(withoutSipScheme(TabLineText::trimBlanks(address)));
}

bool ContactAddress::equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

bool ContactAddress::equalsJoinedIgnoreCase(std::string_view a, std::string_view b,
                                            std::string_view suffix) {
    return a.size() == b.size() + suffix.size() && equalsIgnoreCase(a.substr(0, b.size()), b) &&
           equalsIgnoreCase(a.substr(b.size()), suffix);
}

bool ContactAddress::startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool ContactAddress::isBlank(std::string_view text) {
    return TabLineText::trimBlanks(text).empty();
}

uint32_t ContactAddress::foldedHash(std::string_view text) {
    // FNV-1a over the folded bytes.
    uint32_t hash = FOLDED_HASH_OF_EMPTY;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(foldAscii(c));
        hash *= 16777619u;
    }
    return hash;
}
