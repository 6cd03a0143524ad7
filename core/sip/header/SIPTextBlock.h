#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

// One block of memory per received message: a copy of the message's text,
// which the fields read from it refer into, and room for those field objects
// themselves. Fields hold references on the block, so it lives until the last
// of them goes, even after its message.
//
// Only the thread parsing the message allocates from the block; references
// are atomic, so fields may be released on any thread.
class SIPTextBlock {
public:
    // A block (one reference) holding a copy of text and room for about
    // objectBytes of field objects.
    static SIPTextBlock* create(std::string_view text, size_t objectBytes);

    SIPTextBlock(const SIPTextBlock&) = delete;
    SIPTextBlock& operator=(const SIPTextBlock&) = delete;

    void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }

    // The copied text.
    std::string_view text() const { return std::string_view(text_, textLength_); }
    // Whether a view lies inside the copied text.
    bool holds(std::string_view view) const {
        return view.data() >= text_ && view.data() + view.size() <= text_ + textLength_;
    }

    // Memory for one object of size bytes, aligned as malloc's, with a
    // reference added for it; null when the block has no room left (the
    // caller then allocates elsewhere).
    void* allocate(size_t size);

private:
    SIPTextBlock() = default;
    ~SIPTextBlock() = default;
    void destroy();

    std::atomic<int> refs_{1};
    const char* text_ = nullptr;
    size_t textLength_ = 0;
    char* free_ = nullptr;
    char* end_ = nullptr;
};
