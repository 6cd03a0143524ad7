#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log/json/detail/JsonArena.h"
#include "log/json/detail/JsonNodeData.h"

// The children of a container, as its JsonNodeData holds them (count and
// pointer, with the JsonListFlags in its form byte):
//
// - none: no storage;
// - slots: the children side by side (SlotBytes each), in the tree's arena;
//   the container at the top of the tree has a JsonListHeader before them
//   that holds the arena;
// - pointers: a heap block of a JsonListHeader and pointers to the children,
//   which doubles as it fills (from kFirstCapacity). Children added by a
//   caller are heap objects; those that were slots stay where they are.
//
// Reading needs no change of form. The first change of the list (adding,
// removing, replacing a child) turns slots into pointers to the same slots,
// so that no child moves. Growth that cannot get memory leaves the list as
// it was and reports false. The children themselves are the container's
// business: this view only holds their addresses.
namespace uni_detail {

template <typename Child, std::size_t SlotBytes>
class JsonChildList {
public:
    static constexpr std::uint32_t kFirstCapacity = 4;
    static constexpr std::uint32_t kMaxCount = 0x40000000;

    explicit JsonChildList(const JsonNodeData& data) : data_(const_cast<JsonNodeData&>(data)) {}

    int size() const { return static_cast<int>(data_.count); }
    bool empty() const { return data_.count == 0; }
    bool inSlots() const { return (data_.form & kListSlots) != 0; }

    // The child at index, which must lie in [0, size).
    Child* at(std::uint32_t index) const {
        if (inSlots()) {
            unsigned char* slots = static_cast<unsigned char*>(const_cast<void*>(data_.pointer));
            return std::launder(reinterpret_cast<Child*>(slots + index * SlotBytes));
        }
        return static_cast<Child* const*>(data_.pointer)[index];
    }
    // The child at index, or null outside [0, size).
    Child* get(int index) const {
        return index >= 0 && static_cast<std::uint32_t>(index) < data_.count
                   ? at(static_cast<std::uint32_t>(index))
                   : nullptr;
    }
    // Calls f(child) for every child in order.
    template <typename F>
    void forEach(F&& f) const {
        const std::uint32_t count = data_.count;
        if (inSlots()) {
            unsigned char* slots = static_cast<unsigned char*>(const_cast<void*>(data_.pointer));
            for (std::uint32_t i = 0; i < count; ++i) {
                f(std::launder(reinterpret_cast<Child*>(slots + i * SlotBytes)));
            }
        } else {
            Child* const* items = static_cast<Child* const*>(data_.pointer);
            for (std::uint32_t i = 0; i < count; ++i) f(items[i]);
        }
    }

    // Pointers with room for count children in all, so that adding them
    // cannot fail; false (with the list unchanged) without memory.
    bool reserve(std::uint32_t count) {
        if (count < data_.count) count = data_.count;
        if (count > kMaxCount) return false;
        const bool pointers = (data_.form & kListHeapBlock) != 0;
        if (pointers && count <= header()->capacity) return true;
        std::uint32_t capacity = pointers ? header()->capacity : kFirstCapacity;
        while (capacity < count) capacity *= 2;
        const std::size_t bytes = sizeof(JsonListHeader) + capacity * sizeof(Child*);
        if (pointers) {
            void* block = std::realloc(header(), bytes);
            if (block == nullptr) return false;
            static_cast<JsonListHeader*>(block)->capacity = capacity;
            data_.pointer = static_cast<JsonListHeader*>(block) + 1;
            return true;
        }
        void* block = std::malloc(bytes);
        if (block == nullptr) return false;
        JsonListHeader* fresh = ::new (block) JsonListHeader();
        // The arena of a tree's top container stays the container's.
        fresh->arena = (data_.form & kListHeader) != 0 ? header()->arena : nullptr;
        fresh->capacity = capacity;
        Child** items = reinterpret_cast<Child**>(fresh + 1);
        for (std::uint32_t i = 0; i < data_.count; ++i) items[i] = at(i);
        data_.pointer = items;
        data_.form = kListHeader | kListHeapBlock;
        return true;
    }
    // Appends after a successful reserve.
    void add(Child* child) { pointers()[data_.count++] = child; }
    // The next two need pointers (reserve first).
    void setAt(int index, Child* child) { pointers()[index] = child; }
    // Removes the pointer at index; the later ones move down.
    void removeAt(int index) {
        Child** items = pointers();
        std::memmove(items + index, items + index + 1,
                     (data_.count - static_cast<std::uint32_t>(index) - 1) * sizeof(Child*));
        --data_.count;
    }
    // Forgets the last child (in either form).
    void removeLast() { --data_.count; }

    // Gives up the storage once the children are gone: the heap block, and
    // the arena that the header holds (the children's slots were in it).
    void release() {
        JsonArena* arena = (data_.form & kListHeader) != 0 ? header()->arena : nullptr;
        if ((data_.form & kListHeapBlock) != 0) std::free(header());
        data_.form = 0;
        data_.count = 0;
        data_.pointer = nullptr;
        JsonArena::destroy(arena);
    }

private:
    JsonListHeader* header() const {
        return static_cast<JsonListHeader*>(const_cast<void*>(data_.pointer)) - 1;
    }
    Child** pointers() const { return static_cast<Child**>(const_cast<void*>(data_.pointer)); }

    JsonNodeData& data_;
};

}  // namespace uni_detail
