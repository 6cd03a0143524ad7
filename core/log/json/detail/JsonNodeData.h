#pragma once

#include <cstdint>
#include <string_view>

// The bytes of the JSON model: every value node (object, array, scalar) is
// sixteen bytes, and a member is a value node followed by sixteen bytes of
// name. A parsed tree is mostly these records side by side in an arena, so
// their size is most of what a parsed document costs.
//
//   value node (JsonNodeData)             member name (JsonNameData)
//   +------+--------+------+-------+      +--------+------+-------+
//   | type | placed | form | hints |      | length | form | flags |
//   +------+--------+------+-------+      +--------+------+-------+
//   | count (u32)                  |      | short text (8 bytes)   |
//   +------------------------------+      |   or pointer           |
//   | short text (8 bytes)         |      +------------------------+
//   |   or pointer                 |
//   +------------------------------+
//
// A scalar's text (or a name) of at most kShortText bytes is held in the
// record itself; a longer one is a counted range elsewhere: in the tree's
// arena, or a heap block of the record's own. A container's count is its
// number of children, and its pointer leads to them (see JsonListFlags).
namespace uni_detail {

class JsonArena;

// Where a scalar's text or a member's name lies.
enum JsonTextForm : std::uint8_t {
    kTextShort = 0,     // in the record's own bytes
    kTextBorrowed = 1,  // in an arena: freed with it, never by the record
    kTextOwned = 2,     // a heap block that the record frees
};

// How a container holds its children (the form byte of a container).
enum JsonListFlags : std::uint8_t {
    // The pointer leads to the children themselves, side by side (value nodes
    // of 16 bytes, members of 32); without it, to an array of pointers to
    // them. A parsed or copied container has slots; the first change of its
    // child list turns it into pointers to the same slots, so that no child
    // ever moves while the caller may hold its address.
    kListSlots = 1,
    // A JsonListHeader lies right before the children (or pointers).
    kListHeader = 2,
    // The header and the pointers are one heap block of the list's own.
    kListHeapBlock = 4,
};

struct alignas(8) JsonNodeData {
    static constexpr std::uint32_t kShortText = 8;

    std::uint8_t type = 0;    // JSON_abstract::TYPE_*; 0 in a member without value
    std::uint8_t placed = 0;  // 1: in storage that is freed by its owner, never alone
    std::uint8_t form = 0;    // a scalar's JsonTextForm, a container's JsonListFlags
    std::uint8_t hints = 0;   // a scalar's JsonScalarHints
    std::uint32_t count = 0;  // a scalar's text length; a container's children
    union {
        const void* pointer = nullptr;  // a far text, or the children
        char shortText[kShortText];     // a short text
    };
};

struct alignas(8) JsonNameData {
    static constexpr std::uint32_t kShortText = 8;

    std::uint32_t length = 0;
    std::uint8_t form = kTextShort;  // JsonTextForm
    std::uint8_t flags = 0;          // JsonNameFlags
    std::uint16_t spare = 0;
    union {
        const char* pointer = nullptr;
        char shortText[kShortText];
    };
};

// What the parser learnt about a scalar's text on the way, so that a reader
// need not look again. Any change of the text clears them.
enum JsonScalarHints : std::uint8_t {
    // A JSON string whose content holds no backslash: its content is its value.
    kPlainString = 1,
};

enum JsonNameFlags : std::uint8_t {
    // The name prints differently from how it is stored (see JSON_member).
    kNameNeedsEscape = 1,
    // The member is a slot of its object's list (its storage is the list's).
    kMemberPlaced = 2,
};

// What a list with kListHeader keeps before its children: the arena that the
// container owns (the one its tree was parsed or copied into, if it is the
// top of that tree) and, for a heap block, the room for pointers.
struct alignas(8) JsonListHeader {
    JsonArena* arena = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t spare = 0;
};

static_assert(sizeof(JsonNodeData) == 16, "a value node is sixteen bytes");
static_assert(sizeof(JsonNameData) == 16, "a member's name is sixteen bytes");
static_assert(sizeof(JsonListHeader) == 16, "the list header keeps the children aligned");

inline std::string_view jsonTextOf(const JsonNodeData& data) {
    return data.form == kTextShort
               ? std::string_view(data.shortText, data.count)
               : std::string_view(static_cast<const char*>(data.pointer), data.count);
}

inline std::string_view jsonNameOf(const JsonNameData& name) {
    return name.form == kTextShort ? std::string_view(name.shortText, name.length)
                                   : std::string_view(name.pointer, name.length);
}

}  // namespace uni_detail
