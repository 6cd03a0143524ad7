#include "log/json/detail/JsonNodes.h"

#include <cstring>
#include <new>

#include "log/json/detail/JsonText.h"

namespace uni_detail {
namespace {

// What a parsed tree costs per node (x86-64): the derived classes' first fields
// fill the tail of JSON_abstract's 16 bytes.
static_assert(sizeof(void*) != 8 || sizeof(JSON_primitive) == 24, "scalar node grew");
static_assert(sizeof(void*) != 8 || sizeof(JSON_member) == 24, "member node grew");
static_assert(sizeof(void*) != 8 || sizeof(JSON_object) == 40, "object node grew");
static_assert(sizeof(void*) != 8 || sizeof(JSON_array) == 40, "array node grew");

constexpr std::size_t nodeBytes(std::size_t size) {
    return (size + JsonArena::kAlignment - 1) & ~(JsonArena::kAlignment - 1);
}

template <typename Node>
Node* makeNode(JsonArena* arena) {
    if (arena == nullptr) return new Node();
    return ::new (arena->allocateNode(sizeof(Node))) Node();
}

}  // namespace

// --- making and destroying -------------------------------------------------------

JSON_primitive* JsonNodes::newPrimitive(JsonArena* arena) {
    JSON_primitive* node = makeNode<JSON_primitive>(arena);
    node->inArena_ = arena != nullptr;
    return node;
}

JSON_object* JsonNodes::newObject(JsonArena* arena) {
    JSON_object* node = makeNode<JSON_object>(arena);
    node->inArena_ = arena != nullptr;
    return node;
}

JSON_array* JsonNodes::newArray(JsonArena* arena) {
    JSON_array* node = makeNode<JSON_array>(arena);
    node->inArena_ = arena != nullptr;
    return node;
}

JSON_member* JsonNodes::newMember(JsonArena* arena) {
    JSON_member* member = makeNode<JSON_member>(arena);
    member->inArena_ = arena != nullptr;
    return member;
}

void JsonNodes::destroy(JSON_abstract* node) noexcept {
    if (node == nullptr) return;
    if (!node->inArena_) {
        delete node;
        return;
    }
    // Arena nodes are always of these exact classes (only this file makes
    // them), so the destructor is called without a virtual dispatch.
    switch (node->type_) {
        case JSON_abstract::TYPE_OBJECT:
            static_cast<JSON_object*>(node)->JSON_object::~JSON_object();
            break;
        case JSON_abstract::TYPE_ARRAY:
            static_cast<JSON_array*>(node)->JSON_array::~JSON_array();
            break;
        default:
            static_cast<JSON_primitive*>(node)->JSON_primitive::~JSON_primitive();
            break;
    }
}

void JsonNodes::destroy(JSON_member* member) noexcept {
    if (member == nullptr) return;
    if (member->inArena_) {
        member->~JSON_member();
    } else {
        delete member;
    }
}

// --- text -------------------------------------------------------------------------

void JsonNodes::setScalarText(JSON_primitive& primitive, const char* text, std::size_t length,
                              JsonArena* arena) {
    if (const char* word = jsonSharedWord(std::string_view(text, length))) {
        primitive.setSharedText(word, length);
    } else if (arena != nullptr) {
        char* copy = arena->allocateText(length);
        if (length > 0) std::memcpy(copy, text, length);
        primitive.setSharedText(copy, length);
    } else {
        primitive.setOwnedText(text, length);
    }
}

void JsonNodes::setStoredName(JSON_member& member, const char* name, std::size_t length,
                              JsonArena* arena, bool needsEscape) {
    if (arena != nullptr) {
        char* copy = arena->allocateText(length);
        if (length > 0) std::memcpy(copy, name, length);
        if (member.ownsName_) member.releaseName();
        member.name_ = copy;
    } else {
        char* copy = static_cast<char*>(::operator new(length > 0 ? length : 1));
        if (length > 0) std::memcpy(copy, name, length);
        member.releaseName();
        member.name_ = copy;
        member.ownsName_ = true;
    }
    member.nameLength_ = static_cast<std::uint32_t>(length);
    member.nameNeedsEscape_ = needsEscape;
}

JsonArena* JsonNodes::arenaOf(JSON_object& object, std::size_t firstChunkBytes) {
    if (object.arena_ == nullptr) object.arena_ = JsonArena::create(firstChunkBytes);
    return object.arena_;
}

JsonArena* JsonNodes::arenaOf(JSON_array& array, std::size_t firstChunkBytes) {
    if (array.arena_ == nullptr) array.arena_ = JsonArena::create(firstChunkBytes);
    return array.arena_;
}

// --- deep copies into an arena ---------------------------------------------------------

void JsonNodes::copyName(const JSON_member& from, JSON_member& to, JsonArena* arena) {
    setStoredName(to, from.name_, from.nameLength_, arena, from.nameNeedsEscape_);
}

namespace {

struct TreeCopier {
    JsonArena* arena = nullptr;

    // Exact bytes that the copies of a subtree take in an arena.
    static std::size_t treeBytes(const JSON_abstract* node);
    static std::size_t childrenBytes(const JSON_object& object);
    static std::size_t childrenBytes(const JSON_array& array);

    JSON_abstract* copy(const JSON_abstract* node);
    void copyInto(const JSON_object& source, JSON_object& target);
    void copyInto(const JSON_array& source, JSON_array& target);
};

std::size_t TreeCopier::treeBytes(const JSON_abstract* node) {
    if (node == nullptr) return 0;
    switch (node->getType()) {
        case JSON_abstract::TYPE_OBJECT:
            return nodeBytes(sizeof(JSON_object)) +
                   childrenBytes(*static_cast<const JSON_object*>(node));
        case JSON_abstract::TYPE_ARRAY:
            return nodeBytes(sizeof(JSON_array)) +
                   childrenBytes(*static_cast<const JSON_array*>(node));
        default: {
            const std::string_view text = static_cast<const JSON_primitive*>(node)->textView();
            return nodeBytes(sizeof(JSON_primitive)) +
                   (jsonSharedWord(text) != nullptr ? 0 : text.size());
        }
    }
}

std::size_t TreeCopier::childrenBytes(const JSON_object& object) {
    const int count = object.getCount();
    if (count == 0) return 0;
    std::size_t bytes = nodeBytes(static_cast<std::size_t>(count) * sizeof(JSON_member*));
    for (int i = 0; i < count; ++i) {
        const JSON_member* member = object.getMemberAt(i);
        bytes += nodeBytes(sizeof(JSON_member)) + member->nameView().size() +
                 treeBytes(member->getValue());
    }
    return bytes;
}

std::size_t TreeCopier::childrenBytes(const JSON_array& array) {
    const int count = array.getCount();
    if (count == 0) return 0;
    std::size_t bytes = nodeBytes(static_cast<std::size_t>(count) * sizeof(JSON_abstract*));
    for (const JSON_abstract* element : JsonNodes::children(array)) {
        bytes += treeBytes(element);
    }
    return bytes;
}

JSON_abstract* TreeCopier::copy(const JSON_abstract* node) {
    if (node == nullptr) return nullptr;
    switch (node->getType()) {
        case JSON_abstract::TYPE_OBJECT: {
            JSON_object* object = JsonNodes::newObject(arena);
            copyInto(*static_cast<const JSON_object*>(node), *object);
            return object;
        }
        case JSON_abstract::TYPE_ARRAY: {
            JSON_array* array = JsonNodes::newArray(arena);
            copyInto(*static_cast<const JSON_array*>(node), *array);
            return array;
        }
        default: {
            JSON_primitive* primitive = JsonNodes::newPrimitive(arena);
            const std::string_view text = static_cast<const JSON_primitive*>(node)->textView();
            JsonNodes::setScalarText(*primitive, text.data(), text.size(), arena);
            return primitive;
        }
    }
}

void TreeCopier::copyInto(const JSON_object& source, JSON_object& target) {
    const int count = source.getCount();
    if (count == 0) return;
    auto** items = static_cast<JSON_member**>(
        arena->allocateNode(static_cast<std::size_t>(count) * sizeof(JSON_member*)));
    for (int i = 0; i < count; ++i) {
        const JSON_member* from = source.getMemberAt(i);
        JSON_member* member = JsonNodes::newMember(arena);
        JsonNodes::copyName(*from, *member, arena);
        JsonNodes::adoptValue(*member, copy(from->getValue()));
        items[i] = member;
    }
    JsonNodes::children(target).adoptExternal(items, static_cast<std::uint32_t>(count));
}

void TreeCopier::copyInto(const JSON_array& source, JSON_array& target) {
    const int count = source.getCount();
    if (count == 0) return;
    auto** items = static_cast<JSON_abstract**>(
        arena->allocateNode(static_cast<std::size_t>(count) * sizeof(JSON_abstract*)));
    int i = 0;
    for (const JSON_abstract* element : JsonNodes::children(source)) {
        items[i++] = copy(element);
    }
    JsonNodes::children(target).adoptExternal(items, static_cast<std::uint32_t>(count));
}

}  // namespace

void JsonNodes::copyChildren(const JSON_object& source, JSON_object& target) {
    const std::size_t bytes = TreeCopier::childrenBytes(source);
    if (bytes == 0) return;
    TreeCopier copier;
    copier.arena = arenaOf(target, bytes);
    copier.copyInto(source, target);
}

void JsonNodes::copyChildren(const JSON_array& source, JSON_array& target) {
    const std::size_t bytes = TreeCopier::childrenBytes(source);
    if (bytes == 0) return;
    TreeCopier copier;
    copier.arena = arenaOf(target, bytes);
    copier.copyInto(source, target);
}

}  // namespace uni_detail
