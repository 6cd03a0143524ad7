#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The address rules of the address book's lookups, on plain text: SIP
// addresses without scheme, blanks and default port, and comparisons that
// ignore the case of ASCII letters. The address book and the contact's own
// lookup keys use them, so that both sides of a comparison are made alike.
class ContactAddress {
public:
    static constexpr std::string_view DEFAULT_SIP_PORT_SUFFIX = ":5060";

    // Trimmed of blanks at both ends, a leading "sip:" or "sips:" (any case)
    // dropped, and cut at its last ':' when the text ends with ":5060".
    static std::string normalizeSipUri(std::string_view address);
    // The same, as the part of address it is.
    static std::string_view normalizedSipUriIn(std::string_view address);
    // Trimmed of blanks at both ends, without a leading "sip:" or "sips:"
    // (any case).
    static std::string stripSipScheme(std::string_view address);

    // ASCII letters compared without case; equal lengths required.
    static bool equalsIgnoreCase(std::string_view a, std::string_view b);
    // a equals b followed by suffix, ASCII letters without case.
    static bool equalsJoinedIgnoreCase(std::string_view a, std::string_view b,
                                       std::string_view suffix);
    static bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);
    // Only blanks (space characters), or nothing.
    static bool isBlank(std::string_view text);

    // A hash of the text with ASCII letters folded: texts that equalsIgnoreCase
    // finds equal hash alike, so a differing hash rules a match out without
    // reading the texts.
    static constexpr uint32_t FOLDED_HASH_OF_EMPTY = 2166136261u;
    static uint32_t foldedHash(std::string_view text);
};
