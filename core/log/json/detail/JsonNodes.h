#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/detail/JsonArena.h"
#include "log/json/detail/JsonChildren.h"
#include "log/json/detail/JsonNodeData.h"

// Making, placing, destroying and copying nodes: the one place besides the
// node classes that touches their records (detail/JsonNodeData.h).
//
// A node is "placed" when its storage belongs to something else: a member's
// value, a slot of a child list in an arena. Its owner ends its life with
// destroy (or destroyInPlace) and never frees it alone. Any other node is a
// heap object, freed by destroy.
namespace uni_detail {

using JsonMemberList = JsonChildList<JSON_member, sizeof(JSON_member)>;
using JsonElementList = JsonChildList<JSON_abstract, sizeof(JsonNodeData)>;

struct JsonNodes {
    // --- lives ------------------------------------------------------------------
    // Runs the destructor of what the node is (object, array or primitive),
    // freeing nothing of the node's own storage.
    static void destroyInPlace(JSON_abstract* node) noexcept;
    // Ends a child's life: destroyInPlace for a placed one, else delete.
    static void destroy(JSON_abstract* node) noexcept;
    static void destroy(JSON_member* member) noexcept;

    // A node built from its record in storage of 16 bytes: the record is the
    // node's from now on (whatever it points to included).
    static JSON_abstract* placeFromData(void* storage, const JsonNodeData& data);
    // A member built likewise from the records of its value and its name.
    static JSON_member* placeMember(void* storage, const JsonNodeData& value,
                                    const JsonNameData& name);
    // A deep copy of value built in storage of 16 bytes (a member's value).
    static void placeCopy(void* storage, const JSON_abstract& value);
    // The member's value replaced by a copy of value (which may be a part of
    // the old one: the copy is made first).
    static void replaceValue(JSON_member& member, const JSON_abstract& value);
    // The member's value replaced by what value holds; value is left empty
    // (nothing for its destructor to free).
    static void moveValue(JSON_member& member, JSON_abstract& value);

    // --- records -----------------------------------------------------------------
    static const JsonNodeData& dataOf(const JSON_abstract& node) { return node.data_; }
    static const JsonNameData& nameOf(const JSON_member& member) { return member.name_; }
    // A scalar's record for text: held in the record when short, else copied
    // into the arena (borrowed) or, without one, into a heap block (owned).
    // readable: the bytes from text on that may be read (at least length).
    static JsonNodeData scalarData(const char* text, std::size_t length, JsonArena* arena,
                                   std::size_t readable = 0) {
        JsonNodeData data;
        data.type = JSON_abstract::TYPE_PRIMITIVE;
        data.count = static_cast<std::uint32_t>(length);
        if (length > JsonNodeData::kShortText) {
            data.pointer = farText(text, length, arena, data.form);
        } else if (readable >= JsonNodeData::kShortText) {
            // Eight bytes at once where they can be read; those past the
            // text's length are never looked at.
            std::memcpy(data.shortText, text, JsonNodeData::kShortText);
        } else if (length > 0) {
            std::memcpy(data.shortText, text, length);
        }
        return data;
    }
    // A name's record likewise.
    static JsonNameData nameData(const char* name, std::size_t length, JsonArena* arena,
                                 bool needsEscape, std::size_t readable = 0) {
        JsonNameData data;
        data.length = static_cast<std::uint32_t>(length);
        data.flags = needsEscape ? kNameNeedsEscape : 0;
        if (length > JsonNameData::kShortText) {
            data.pointer = farText(name, length, arena, data.form);
        } else if (readable >= JsonNameData::kShortText) {
            std::memcpy(data.shortText, name, JsonNameData::kShortText);
        } else if (length > 0) {
            std::memcpy(data.shortText, name, length);
        }
        return data;
    }
    // A copy of a text too long for a record: in the arena (form borrowed)
    // or, without one, a heap block (form owned).
    static const char* farText(const char* text, std::size_t length, JsonArena* arena,
                               std::uint8_t& form);
    // The record of an empty container of that type.
    static JsonNodeData containerData(int type) {
        JsonNodeData data;
        data.type = static_cast<std::uint8_t>(type);
        return data;
    }
    // Replaces the scalar's text (as scalarData).
    static void setScalarText(JSON_primitive& primitive, const char* text, std::size_t length);
    // Replaces the member's name (as nameData without an arena).
    static void setStoredName(JSON_member& member, const char* name, std::size_t length,
                              JsonArena* arena, bool needsEscape);
    // The other member's stored name, copied likewise.
    static void copyName(const JSON_member& from, JSON_member& to, JsonArena* arena);

    // --- child lists ----------------------------------------------------------------
    static JsonMemberList children(const JSON_object& object) {
        return JsonMemberList(object.data_);
    }
    static JsonElementList children(const JSON_array& array) {
        return JsonElementList(array.data_);
    }
    // Destroys every child, last first, and gives up the list's storage (and
    // the arena of a tree's top container).
    static void releaseChildren(JSON_object& object) noexcept;
    static void releaseChildren(JSON_array& array) noexcept;
    // Destroys the children from index count on, last first.
    static void truncate(JSON_object& object, int count) noexcept;
    static void truncate(JSON_array& array, int count) noexcept;
    // Exchanges the child lists of two containers of one type.
    static void swapChildren(JSON_abstract& a, JSON_abstract& b) noexcept;
    // Makes the empty container the top of a tree whose children are the
    // count slots after header, in header->arena.
    static void adoptSlots(JSON_abstract& container, JsonListHeader* header, std::uint32_t count);

    // Fills the empty target with deep copies of source's children, all in one
    // new arena of the target's, sized exactly.
    static void copyChildren(const JSON_object& source, JSON_object& target);
    static void copyChildren(const JSON_array& source, JSON_array& target);
    // Appends heap copies of source's children to target's; false (with
    // nothing appended) without memory.
    static bool appendCopies(const JSON_object& source, JSON_object& target);
    static bool appendCopies(const JSON_array& source, JSON_array& target);
};

// Reads a primitive (an object's member or an array's element, null when
// there is none) with one of its readers: the value, or the fallback and found
// false when there is none or the reader refuses.
template <typename T, typename Read>
T readPrimitiveWith(const JSON_primitive* primitive, bool* found, T fallback, Read read) {
    T value = fallback;
    const bool ok = primitive != nullptr && read(*primitive, value);
    if (found != nullptr) *found = ok;
    return ok ? value : fallback;
}

}  // namespace uni_detail
