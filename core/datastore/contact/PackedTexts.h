#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

// A fixed number of texts kept one after the other in one block, each
// followed by a NUL (so that each reads as a C string too): one block for all
// of them, where a string each would make an object with that many string
// members and touch, clear and free all of them. Text i runs from starts_[i]
// to the NUL before starts_[i + 1]; changing one moves the texts after it,
// which suits texts that are set once, in order, and then read.
//
// The block may start in room that the owner gives (the end of the owner's
// own allocation), and moves to the heap once the texts outgrow it.
template <int N>
class PackedTexts {
public:
    // N empty texts.
    PackedTexts() {
        reserve(static_cast<size_t>(N));
        std::memset(data_, 0, static_cast<size_t>(N));
        size_ = static_cast<uint32_t>(N);
        for (int i = 0; i <= N; ++i) starts_[i] = static_cast<uint32_t>(i);
    }
    // A copy of initial, in the room given (roomSize bytes at room, which
    // outlive these texts) while it fits, else on the heap.
    PackedTexts(const PackedTexts& initial, char* room, size_t roomSize) {
        if (room != nullptr && roomSize >= initial.size_) {
            data_ = room;
            capacity_ = static_cast<uint32_t>(roomSize);
        }
        copyFrom(initial);
    }
    PackedTexts(const PackedTexts& other) { copyFrom(other); }
    PackedTexts& operator=(const PackedTexts& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    ~PackedTexts() {
        if (owned_) delete[] data_;
    }

    std::string_view operator[](int i) const {
        return std::string_view(data_ + starts_[i], starts_[i + 1] - starts_[i] - 1);
    }
    // The same text, up to its first NUL when it holds one.
    const char* c_str(int i) const { return data_ + starts_[i]; }

    void set(int i, std::string_view value) {
        const uint32_t start = starts_[i];
        const uint32_t oldLength = starts_[i + 1] - start - 1;
        if (oldLength == 0 && value.empty()) return;
        // A view of one of these texts is copied before the block changes.
        const std::less<const char*> before;
        if (!before(value.data(), data_) && before(value.data(), data_ + size_)) {
            const std::string copy(value);
            set(i, copy);
            return;
        }
        const uint32_t newLength = static_cast<uint32_t>(value.size());
        const uint32_t tail = size_ - start - oldLength;
        reserve(static_cast<size_t>(size_) - oldLength + newLength);
        std::memmove(data_ + start + newLength, data_ + start + oldLength, tail);
        if (newLength > 0) std::memcpy(data_ + start, value.data(), newLength);
        size_ = size_ - oldLength + newLength;
        for (int j = i + 1; j <= N; ++j) starts_[j] = starts_[j] - oldLength + newLength;
    }

private:
    void reserve(size_t needed) {
        if (needed <= capacity_) return;
        size_t capacity = static_cast<size_t>(capacity_) * 2;
        if (capacity < needed) capacity = needed;
        char* data = new char[capacity];
        if (size_ > 0) std::memcpy(data, data_, size_);
        if (owned_) delete[] data_;
        data_ = data;
        capacity_ = static_cast<uint32_t>(capacity);
        owned_ = true;
    }
    void copyFrom(const PackedTexts& other) {
        reserve(other.size_);
        std::memcpy(data_, other.data_, other.size_);
        size_ = other.size_;
        for (int i = 0; i <= N; ++i) starts_[i] = other.starts_[i];
    }

    char* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    bool owned_ = false;
    uint32_t starts_[N + 1];
};
