#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The child pointers of a container, in order. A parsed or copied container
// gets an array of exactly its count, from its tree's arena or the heap;
// the first change that needs more room moves the pointers into a heap array
// of its own, which then doubles as it fills (from kFirstCapacity). The
// children themselves are the container's business: this list only holds
// their addresses.
//
// Growth that cannot get memory leaves the list as it was and reports false.
namespace uni_detail {

template <typename T>
class JsonChildren {
public:
    static constexpr std::uint32_t kFirstCapacity = 4;
    static constexpr std::uint32_t kMaxCount = 0x40000000;

    JsonChildren() = default;
    ~JsonChildren() { releaseArray(); }
    JsonChildren(const JsonChildren&) = delete;
    JsonChildren& operator=(const JsonChildren&) = delete;

    int size() const { return static_cast<int>(count_); }
    bool empty() const { return count_ == 0; }
    // The child at index, or null outside [0, size).
    T* get(int index) const {
        return index >= 0 && static_cast<std::uint32_t>(index) < count_ ? items_[index] : nullptr;
    }
    T* const* begin() const { return items_; }
    T* const* end() const { return items_ + count_; }

    bool add(T* child) {
        if (count_ >= capacity_ && !grow(count_ + 1)) return false;
        items_[count_++] = child;
        return true;
    }
    // Room for count children in all, so that adding them cannot fail.
    bool reserve(std::uint32_t count) { return count <= count_ || count <= capacity_ || grow(count); }
    void setAt(int index, T* child) { items_[index] = child; }
    // Removes the pointer at index; the later ones move down.
    void removeAt(int index) {
        std::memmove(items_ + index, items_ + index + 1,
                     (count_ - static_cast<std::uint32_t>(index) - 1) * sizeof(T*));
        --count_;
    }
    void removeLast() { --count_; }

    // Takes an array of exactly count pointers that the list does not own (an
    // arena's); the list must be empty.
    void adoptExternal(T** items, std::uint32_t count) {
        releaseArray();
        items_ = items;
        count_ = count;
    }
    // Forgets every pointer and gives up the array.
    void reset() {
        releaseArray();
        items_ = nullptr;
        count_ = 0;
    }
    void swap(JsonChildren& other) {
        T** items = items_;
        const std::uint32_t count = count_;
        const std::uint32_t capacity = capacity_;
        items_ = other.items_;
        count_ = other.count_;
        capacity_ = other.capacity_;
        other.items_ = items;
        other.count_ = count;
        other.capacity_ = capacity;
    }

private:
    // Moves the pointers into a heap array of the next capacity that holds
    // needed; an external array is copied, never freed.
    bool grow(std::uint32_t needed) {
        if (needed > kMaxCount) return false;
        if (needed < count_) needed = count_;
        std::uint32_t capacity = capacity_ > 0 ? capacity_ : kFirstCapacity;
        while (capacity < needed) capacity *= 2;
        if (capacity_ > 0) {
            void* block = std::realloc(items_, capacity * sizeof(T*));
            if (block == nullptr) return false;
            items_ = static_cast<T**>(block);
        } else {
            void* block = std::malloc(capacity * sizeof(T*));
            if (block == nullptr) return false;
            if (count_ > 0) std::memcpy(block, items_, count_ * sizeof(T*));
            items_ = static_cast<T**>(block);
        }
        capacity_ = capacity;
        return true;
    }
    void releaseArray() {
        if (capacity_ > 0) std::free(items_);
        capacity_ = 0;
    }

    T** items_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;  // 0: items_ is not ours (none, or an arena's)
};

}  // namespace uni_detail
