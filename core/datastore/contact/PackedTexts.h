#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A fixed number of texts kept one after the other in one block, each
// followed by a NUL (so that each reads as a C string too): one allocation
// for all of them, where a string each would make an object with that many
// string members and touch, clear and free all of them. Text i runs from
// starts_[i] to the NUL before starts_[i + 1]; changing one moves the texts
// after it, which suits texts that are set once, in order, and then read.
template <int N>
class PackedTexts {
public:
    // N empty texts.
    PackedTexts() : pool_(static_cast<size_t>(N), '\0') {
        for (int i = 0; i <= N; ++i) starts_[i] = static_cast<uint32_t>(i);
    }
    // A copy of other with room for capacity bytes of texts in all.
    PackedTexts(const PackedTexts& other, size_t capacity) {
        pool_.reserve(capacity > other.pool_.size() ? capacity : other.pool_.size());
        pool_.assign(other.pool_);
        for (int i = 0; i <= N; ++i) starts_[i] = other.starts_[i];
    }
    PackedTexts(const PackedTexts&) = default;
    PackedTexts& operator=(const PackedTexts&) = default;

    std::string_view operator[](int i) const {
        return std::string_view(pool_.data() + starts_[i], starts_[i + 1] - starts_[i] - 1);
    }
    // The same text, up to its first NUL when it holds one.
    const char* c_str(int i) const { return pool_.data() + starts_[i]; }

    void set(int i, std::string_view value) {
        const uint32_t start = starts_[i];
        const uint32_t oldLength = starts_[i + 1] - start - 1;
        if (oldLength == 0 && value.empty()) return;
        const char* begin = pool_.data();
        // A view of one of these texts is copied before the block changes.
        const std::less<const char*> before;
        if (!before(value.data(), begin) && before(value.data(), begin + pool_.size())) {
            const std::string copy(value);
            set(i, copy);
            return;
        }
        pool_.replace(start, oldLength, value.data(), value.size());
        const uint32_t newLength = static_cast<uint32_t>(value.size());
        for (int j = i + 1; j <= N; ++j) starts_[j] = starts_[j] - oldLength + newLength;
    }

private:
    std::string pool_;
    uint32_t starts_[N + 1];
};
