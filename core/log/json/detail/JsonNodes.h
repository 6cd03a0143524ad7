#pragma once

#include <cstddef>

#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/detail/JsonArena.h"
#include "log/json/detail/JsonChildren.h"

// Making, destroying and copying nodes, in an arena or on the heap: the one
// place besides the node classes that touches their storage fields.
namespace uni_detail {

struct JsonNodes {
    // New empty nodes (a primitive holds "null"): in the arena when one is
    // given, else on the heap.
    static JSON_primitive* newPrimitive(JsonArena* arena);
    static JSON_object* newObject(JsonArena* arena);
    static JSON_array* newArray(JsonArena* arena);
    static JSON_member* newMember(JsonArena* arena);

    // Ends a node's life: its destructor runs, and its block is freed unless
    // it belongs to an arena. Null is ignored.
    static void destroy(JSON_abstract* node) noexcept;
    static void destroy(JSON_member* member) noexcept;

    // A scalar's text: the words null, true and false as static text; any other
    // text copied into the arena when one is given, else into a heap block.
    static void setScalarText(JSON_primitive& primitive, const char* text, std::size_t length,
                              JsonArena* arena);
    // A member's name as stored (already without quotes), copied likewise.
    static void setStoredName(JSON_member& member, const char* name, std::size_t length,
                              JsonArena* arena, bool needsEscape);
    // The other member's stored name, copied likewise.
    static void copyName(const JSON_member& from, JSON_member& to, JsonArena* arena);
    static void adoptValue(JSON_member& member, JSON_abstract* value) { member.adoptValue(value); }

    static JsonChildren<JSON_member>& children(JSON_object& object) { return object.members_; }
    static JsonChildren<JSON_abstract>& children(JSON_array& array) { return array.elements_; }
    static const JsonChildren<JSON_member>& children(const JSON_object& object) {
        return object.members_;
    }
    static const JsonChildren<JSON_abstract>& children(const JSON_array& array) {
        return array.elements_;
    }
    // The container's arena, made on first use with a first chunk of about
    // firstChunkBytes.
    static JsonArena* arenaOf(JSON_object& object, std::size_t firstChunkBytes);
    static JsonArena* arenaOf(JSON_array& array, std::size_t firstChunkBytes);

    // Fills the empty target with deep copies of source's children, all in one
    // new arena of the target's, sized exactly.
    static void copyChildren(const JSON_object& source, JSON_object& target);
    static void copyChildren(const JSON_array& source, JSON_array& target);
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
