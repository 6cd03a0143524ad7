#include "log/json/detail/JsonNodePool.h"

#include <new>

namespace uni_detail {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPoolEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kPoolEnabled = false;
#else
constexpr bool kPoolEnabled = true;
#endif
#else
constexpr bool kPoolEnabled = true;
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 16;  // blocks up to 256 bytes
// Free blocks kept per class and thread: enough to recycle a tree of a few
// hundred kilobytes of text. Scalars and members share one 192-byte class, so
// an idle thread keeps at most about 1.5 MB there (plus 8192 48-byte blocks of
// containers).
constexpr int kMaxFreePerClass = 8192;

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, so that it stays usable while the thread's destructors run.
struct FreeLists {
    FreeBlock* head[kClasses];
    int count[kClasses];
    bool closed;
};

thread_local FreeLists tLists;

// Gives the cached blocks back when the thread ends; later frees on this
// thread go straight to the allocator.
struct FreeListsDrain {
    bool armed = false;
    ~FreeListsDrain() {
        tLists.closed = true;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (tLists.head[c] != nullptr) {
                FreeBlock* block = tLists.head[c];
                tLists.head[c] = block->next;
                ::operator delete(block);
            }
            tLists.count[c] = 0;
        }
    }
};

thread_local FreeListsDrain tDrain;

std::size_t classOf(std::size_t size) {
    return (size + kGranule - 1) / kGranule - 1;
}

}  // namespace

void* jsonNodeAllocate(std::size_t size) {
    if (kPoolEnabled && size > 0 && size <= kGranule * kClasses) {
        const std::size_t c = classOf(size);
        FreeBlock* block = tLists.head[c];
        if (block != nullptr) {
            tLists.head[c] = block->next;
            --tLists.count[c];
            return block;
        }
        return ::operator new((c + 1) * kGranule);
    }
    return ::operator new(size);
}

void jsonNodeFree(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    if (kPoolEnabled && size > 0 && size <= kGranule * kClasses && !tLists.closed) {
        const std::size_t c = classOf(size);
        if (tLists.count[c] < kMaxFreePerClass) {
            // The first block kept makes sure that the thread's end returns them.
            if (tLists.head[c] == nullptr) tDrain.armed = true;
            FreeBlock* free = static_cast<FreeBlock*>(block);
            free->next = tLists.head[c];
            tLists.head[c] = free;
            ++tLists.count[c];
            return;
        }
    }
    ::operator delete(block);
}

}  // namespace uni_detail
