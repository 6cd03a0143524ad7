#include "log/json/detail/JsonNodes.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "log/json/detail/JsonText.h"

namespace uni_detail {
namespace {

// What a tree costs per node: every value a record of 16 bytes, a member 32.
static_assert(sizeof(JSON_primitive) == 16, "scalar node grew");
static_assert(sizeof(JSON_object) == 16, "object node grew");
static_assert(sizeof(JSON_array) == 16, "array node grew");

constexpr std::size_t kSlotBytes[2] = {sizeof(JSON_member), sizeof(JsonNodeData)};

constexpr std::size_t alignedBytes(std::size_t size) {
    return (size + JsonArena::kAlignment - 1) & ~(JsonArena::kAlignment - 1);
}

}  // namespace

// --- lives --------------------------------------------------------------------------

void JsonNodes::destroyInPlace(JSON_abstract* node) noexcept {
    switch (node->getType()) {
        case JSON_abstract::TYPE_OBJECT:
            static_cast<JSON_object*>(node)->~JSON_object();
            break;
        case JSON_abstract::TYPE_ARRAY:
            static_cast<JSON_array*>(node)->~JSON_array();
            break;
        default:
            static_cast<JSON_primitive*>(node)->~JSON_primitive();
            break;
    }
}

void JsonNodes::destroy(JSON_abstract* node) noexcept {
    if (node == nullptr) return;
    if (node->data_.placed != 0) {
        destroyInPlace(node);
    } else {
        delete node;
    }
}

void JsonNodes::destroy(JSON_member* member) noexcept {
    if (member == nullptr) return;
    if ((member->name_.flags & kMemberPlaced) != 0) {
        member->~JSON_member();
    } else {
        delete member;
    }
}

JSON_abstract* JsonNodes::placeFromData(void* storage, const JsonNodeData& data) {
    JSON_abstract* node;
    switch (data.type) {
        case JSON_abstract::TYPE_OBJECT:
            node = ::new (storage) JSON_object(data);
            break;
        case JSON_abstract::TYPE_ARRAY:
            node = ::new (storage) JSON_array(data);
            break;
        default:
            node = ::new (storage) JSON_primitive(data);
            break;
    }
    node->data_.placed = 1;
    return node;
}

JSON_member* JsonNodes::placeMember(void* storage, const JsonNodeData& value,
                                    const JsonNameData& name) {
    JSON_member* member = ::new (storage) JSON_member(name);
    member->name_.flags |= kMemberPlaced;
    if (value.type != 0) placeFromData(member->value_, value);
    return member;
}

void JsonNodes::placeCopy(void* storage, const JSON_abstract& value) {
    JSON_abstract* node;
    switch (value.getType()) {
        case JSON_abstract::TYPE_OBJECT:
            node = ::new (storage) JSON_object(static_cast<const JSON_object&>(value));
            break;
        case JSON_abstract::TYPE_ARRAY:
            node = ::new (storage) JSON_array(static_cast<const JSON_array&>(value));
            break;
        default:
            node = ::new (storage) JSON_primitive(static_cast<const JSON_primitive&>(value));
            break;
    }
    node->data_.placed = 1;
}

void JsonNodes::replaceValue(JSON_member& member, const JSON_abstract& value) {
    // The copy is complete before the old value goes.
    alignas(JsonNodeData) unsigned char copy[sizeof(JsonNodeData)];
    placeCopy(copy, value);
    JSON_abstract* made = std::launder(reinterpret_cast<JSON_abstract*>(copy));
    moveValue(member, *made);
    destroyInPlace(made);
}

void JsonNodes::moveValue(JSON_member& member, JSON_abstract& value) {
    const JsonNodeData record = value.data_;
    value.data_ = containerData(value.getType());
    member.releaseValue();
    placeFromData(member.value_, record);
}

// --- records --------------------------------------------------------------------------

const char* JsonNodes::farText(const char* text, std::size_t length, JsonArena* arena,
                               std::uint8_t& form) {
    char* copy =
        arena != nullptr ? arena->allocateText(length) : static_cast<char*>(::operator new(length));
    std::memcpy(copy, text, length);
    form = arena != nullptr ? kTextBorrowed : kTextOwned;
    return copy;
}

void JsonNodes::setScalarText(JSON_primitive& primitive, const char* text, std::size_t length) {
    primitive.setOwnedText(text, length);
}

void JsonNodes::setStoredName(JSON_member& member, const char* name, std::size_t length,
                              JsonArena* arena, bool needsEscape) {
    // Made before the old name goes: name may point into it.
    const JsonNameData data = nameData(name, length, arena, needsEscape);
    const std::uint8_t placed = member.name_.flags & kMemberPlaced;
    member.releaseName();
    member.name_ = data;
    member.name_.flags |= placed;
}

void JsonNodes::copyName(const JSON_member& from, JSON_member& to, JsonArena* arena) {
    if (&from == &to) return;
    const std::string_view name = from.nameView();
    setStoredName(to, name.data(), name.size(), arena, (from.name_.flags & kNameNeedsEscape) != 0);
}

// --- child lists -----------------------------------------------------------------------

void JsonNodes::truncate(JSON_object& object, int count) noexcept {
    JsonMemberList list = children(object);
    for (int i = list.size() - 1; i >= count && i >= 0; --i) {
        destroy(list.at(static_cast<std::uint32_t>(i)));
        list.removeLast();
    }
}

void JsonNodes::truncate(JSON_array& array, int count) noexcept {
    JsonElementList list = children(array);
    for (int i = list.size() - 1; i >= count && i >= 0; --i) {
        destroy(list.at(static_cast<std::uint32_t>(i)));
        list.removeLast();
    }
}

namespace {

// What a value in a slot holds outside its arena: owned text, or the
// children of a container (whose own lists may hold more).
void releaseSlotValue(JSON_abstract* value) noexcept {
    const JsonNodeData& data = JsonNodes::dataOf(*value);
    switch (data.type) {
        case JSON_abstract::TYPE_OBJECT:
            JsonNodes::releaseChildren(*static_cast<JSON_object*>(value));
            break;
        case JSON_abstract::TYPE_ARRAY:
            JsonNodes::releaseChildren(*static_cast<JSON_array*>(value));
            break;
        default:
            if (data.form == kTextOwned) ::operator delete(const_cast<void*>(data.pointer));
            break;
    }
}

}  // namespace

// A list of slots is the common case of a parsed tree: its children are
// released in one pass that frees what they hold outside the arena (nothing,
// unless the tree was edited), without a destructor call per child. The
// storage of the slots goes with the arena.
void JsonNodes::releaseChildren(JSON_object& object) noexcept {
    JsonMemberList list = children(object);
    if (list.inSlots()) {
        list.forEach([](JSON_member* member) {
            if (member->name_.form == kTextOwned)
                ::operator delete(const_cast<char*>(member->name_.pointer));
            if (JSON_abstract* value = member->getValue()) releaseSlotValue(value);
        });
    } else {
        truncate(object, 0);
    }
    list.release();
}

void JsonNodes::releaseChildren(JSON_array& array) noexcept {
    JsonElementList list = children(array);
    if (list.inSlots()) {
        list.forEach([](JSON_abstract* element) { releaseSlotValue(element); });
    } else {
        truncate(array, 0);
    }
    list.release();
}

void JsonNodes::swapChildren(JSON_abstract& a, JSON_abstract& b) noexcept {
    JsonNodeData& left = a.data_;
    JsonNodeData& right = b.data_;
    std::swap(left.form, right.form);
    std::swap(left.count, right.count);
    std::swap(left.pointer, right.pointer);
}

void JsonNodes::adoptSlots(JSON_abstract& container, JsonListHeader* header, std::uint32_t count) {
    JsonNodeData& data = container.data_;
    data.form = kListSlots | kListHeader;
    data.count = count;
    data.pointer = header + 1;
}

namespace {

// Deep copies into one arena, sized exactly beforehand.
struct TreeCopier {
    JsonArena* arena = nullptr;

    static std::size_t textBytes(std::string_view text, std::size_t shortText) {
        return text.size() > shortText ? text.size() : 0;
    }
    // Bytes that the children of a container (and their subtrees) take.
    static std::size_t childrenBytes(const JSON_abstract& container);
    static std::size_t valueBytes(const JSON_abstract& node) {
        if (node.getType() == JSON_abstract::TYPE_PRIMITIVE) {
            return textBytes(static_cast<const JSON_primitive&>(node).textView(),
                             JsonNodeData::kShortText);
        }
        return childrenBytes(node);
    }

    // The record of a copy of node, its children (if any) placed in the arena.
    JsonNodeData copyOf(const JSON_abstract& node);
    // The copied children of a container, side by side in the arena at slots.
    void copyChildrenTo(const JSON_abstract& container, void* slots);
};

std::size_t TreeCopier::childrenBytes(const JSON_abstract& container) {
    std::size_t bytes = 0;
    if (container.getType() == JSON_abstract::TYPE_OBJECT) {
        const JsonMemberList list = JsonNodes::children(static_cast<const JSON_object&>(container));
        if (list.empty()) return 0;
        bytes += alignedBytes(static_cast<std::size_t>(list.size()) * kSlotBytes[0]);
        list.forEach([&bytes](const JSON_member* member) {
            bytes += textBytes(member->nameView(), JsonNameData::kShortText);
            if (const JSON_abstract* value = member->getValue()) bytes += valueBytes(*value);
        });
    } else {
        const JsonElementList list = JsonNodes::children(static_cast<const JSON_array&>(container));
        if (list.empty()) return 0;
        bytes += alignedBytes(static_cast<std::size_t>(list.size()) * kSlotBytes[1]);
        list.forEach([&bytes](const JSON_abstract* element) { bytes += valueBytes(*element); });
    }
    return bytes;
}

JsonNodeData TreeCopier::copyOf(const JSON_abstract& node) {
    if (node.getType() == JSON_abstract::TYPE_PRIMITIVE) {
        const std::string_view text = static_cast<const JSON_primitive&>(node).textView();
        JsonNodeData data = JsonNodes::scalarData(text.data(), text.size(), arena);
        data.hints = JsonNodes::dataOf(node).hints;  // the same text
        return data;
    }
    JsonNodeData data = JsonNodes::containerData(node.getType());
    const bool object = node.getType() == JSON_abstract::TYPE_OBJECT;
    const int count = object ? JsonNodes::children(static_cast<const JSON_object&>(node)).size()
                             : JsonNodes::children(static_cast<const JSON_array&>(node)).size();
    if (count == 0) return data;
    void* slots = arena->allocateNode(static_cast<std::size_t>(count) * kSlotBytes[object ? 0 : 1]);
    copyChildrenTo(node, slots);
    data.form = kListSlots;
    data.count = static_cast<std::uint32_t>(count);
    data.pointer = slots;
    return data;
}

void TreeCopier::copyChildrenTo(const JSON_abstract& container, void* slots) {
    unsigned char* slot = static_cast<unsigned char*>(slots);
    if (container.getType() == JSON_abstract::TYPE_OBJECT) {
        JsonNodes::children(static_cast<const JSON_object&>(container))
            .forEach([this, &slot](const JSON_member* member) {
                const std::string_view name = member->nameView();
                const JsonNameData nameData =
                    JsonNodes::nameData(name.data(), name.size(), arena,
                                        (JsonNodes::nameOf(*member).flags & kNameNeedsEscape) != 0);
                const JSON_abstract* value = member->getValue();
                JsonNodes::placeMember(slot, value != nullptr ? copyOf(*value) : JsonNodeData(),
                                       nameData);
                slot += sizeof(JSON_member);
            });
    } else {
        JsonNodes::children(static_cast<const JSON_array&>(container))
            .forEach([this, &slot](const JSON_abstract* element) {
                JsonNodes::placeFromData(slot, copyOf(*element));
                slot += sizeof(JsonNodeData);
            });
    }
}

template <typename Container>
void copyChildrenOf(const Container& source, Container& target) {
    const int count = JsonNodes::children(source).size();
    if (count == 0) return;
    const std::size_t bytes = sizeof(JsonListHeader) + TreeCopier::childrenBytes(source);
    constexpr std::size_t slotBytes =
        std::is_same_v<Container, JSON_object> ? kSlotBytes[0] : kSlotBytes[1];
    TreeCopier copier;
    copier.arena = JsonArena::create(bytes);
    // The header and the slots after it, in one block.
    void* block = copier.arena->allocateNode(sizeof(JsonListHeader) +
                                             static_cast<std::size_t>(count) * slotBytes);
    auto* header = ::new (block) JsonListHeader();
    header->arena = copier.arena;
    try {
        copier.copyChildrenTo(source, header + 1);
    } catch (...) {
        // Copies in an arena hold nothing outside it.
        JsonArena::destroy(copier.arena);
        throw;
    }
    JsonNodes::adoptSlots(target, header, static_cast<std::uint32_t>(count));
}

}  // namespace

void JsonNodes::copyChildren(const JSON_object& source, JSON_object& target) {
    copyChildrenOf(source, target);
}

void JsonNodes::copyChildren(const JSON_array& source, JSON_array& target) {
    copyChildrenOf(source, target);
}

bool JsonNodes::appendCopies(const JSON_object& source, JSON_object& target) {
    const JsonMemberList from = children(source);
    JsonMemberList to = children(target);
    if (!to.reserve(static_cast<std::uint32_t>(to.size() + from.size()))) return false;
    from.forEach([&to](const JSON_member* member) { to.add(new JSON_member(*member)); });
    return true;
}

bool JsonNodes::appendCopies(const JSON_array& source, JSON_array& target) {
    const JsonElementList from = children(source);
    JsonElementList to = children(target);
    if (!to.reserve(static_cast<std::uint32_t>(to.size() + from.size()))) return false;
    from.forEach([&to](const JSON_abstract* element) { to.add(element->clone()); });
    return true;
}

}  // namespace uni_detail
