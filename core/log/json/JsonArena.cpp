#include "log/json/detail/JsonArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace uni_detail {
namespace {

constexpr std::size_t kChunkHeader = 2 * sizeof(void*);

std::size_t alignUp(std::size_t size) {
    return (size + JsonArena::kAlignment - 1) & ~(JsonArena::kAlignment - 1);
}

// The chunks a thread's arenas gave back, for its next arenas: full-size
// ones, and a few smaller first chunks (documents of one kind tend to come
// in similar sizes). Plain data, never destroyed, so that trees that other
// thread-local objects destroy at the thread's end still find it; the closer
// below frees what it keeps when the thread ends, and from then on it keeps
// nothing.
constexpr std::size_t kCachedSmallChunks = 4;

struct ChunkCache {
    void* blocks[JsonArena::kCachedChunks];
    std::size_t count;
    void* small[kCachedSmallChunks];  // each begins with its Chunk header (its size)
    std::size_t nextSmall;            // the slot that the next small chunk takes
    bool closed;
};

thread_local ChunkCache tChunkCache = {};

struct ChunkCacheCloser {
    ChunkCacheCloser() = default;
    ChunkCacheCloser(const ChunkCacheCloser&) = delete;
    ChunkCacheCloser& operator=(const ChunkCacheCloser&) = delete;
    ~ChunkCacheCloser() {
        ChunkCache& cache = tChunkCache;
        for (std::size_t i = 0; i < cache.count; ++i) std::free(cache.blocks[i]);
        for (void*& block : cache.small) {
            std::free(block);
            block = nullptr;
        }
        cache.count = 0;
        cache.closed = true;
    }
};

thread_local ChunkCacheCloser tChunkCacheCloser;

std::size_t chunkSizeOf(const void* block) {
    // A chunk begins with its link and its size.
    return static_cast<const std::size_t*>(block)[1];
}

// A cached block of at least size bytes (a full chunk for kChunk; a smaller
// one of at most twice the size), or null.
void* takeCachedChunk(std::size_t size) {
    ChunkCache& cache = tChunkCache;
    if (size == JsonArena::kChunk) return cache.count > 0 ? cache.blocks[--cache.count] : nullptr;
    for (void*& block : cache.small) {
        if (block != nullptr && chunkSizeOf(block) >= size && chunkSizeOf(block) <= 2 * size) {
            void* taken = block;
            block = nullptr;
            return taken;
        }
    }
    return nullptr;
}

// False when the block is not kept (the caller frees it).
bool keepCachedChunk(void* block, std::size_t size) {
    ChunkCache& cache = tChunkCache;
    if (cache.closed) return false;
    // The first block kept makes sure the closer runs at the thread's end.
    static_cast<void>(&tChunkCacheCloser);
    if (size == JsonArena::kChunk) {
        if (cache.count == JsonArena::kCachedChunks) return false;
        cache.blocks[cache.count++] = block;
        return true;
    }
    if (size > JsonArena::kChunk) return false;
    // The oldest small chunk makes room.
    void*& slot = cache.small[cache.nextSmall];
    std::free(slot);
    slot = block;
    cache.nextSmall = (cache.nextSmall + 1) % kCachedSmallChunks;
    return true;
}

}  // namespace

JsonArena::Chunk* JsonArena::newChunk(std::size_t size) {
    if (void* cached = takeCachedChunk(size)) {
        Chunk* chunk = static_cast<Chunk*>(cached);
        chunk->next = nullptr;
        return chunk;  // its size is what it was made with
    }
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    Chunk* chunk = static_cast<Chunk*>(block);
    chunk->next = nullptr;
    chunk->size = size;
    return chunk;
}

void JsonArena::freeChunk(Chunk* chunk) noexcept {
    if (keepCachedChunk(chunk, chunk->size)) return;
    std::free(chunk);
}

JsonArena* JsonArena::create(std::size_t firstChunkBytes) {
    const std::size_t header = kChunkHeader + alignUp(sizeof(JsonArena));
    std::size_t size = header + std::max(firstChunkBytes, kMinChunk);
    // A chunk of nearly full size is a full one, so that it can come from and
    // go to the cache.
    if (size > kChunk - kChunk / 8 && size < kChunk) size = kChunk;
    Chunk* chunk = newChunk(size);
    JsonArena* arena = ::new (reinterpret_cast<char*>(chunk) + kChunkHeader) JsonArena();
    arena->chunks_ = chunk;
    arena->held_ = chunk->size;
    arena->front_ = reinterpret_cast<char*>(chunk) + header;
    arena->back_ = reinterpret_cast<char*>(chunk) + chunk->size;
    return arena;
}

void JsonArena::destroy(JsonArena* arena) noexcept {
    if (arena == nullptr) return;
    Chunk* chunk = arena->chunks_;
    arena->~JsonArena();
    // The first chunk, which holds the arena, is the last in the list.
    while (chunk != nullptr) {
        Chunk* next = chunk->next;
        freeChunk(chunk);
        chunk = next;
    }
}

char* JsonArena::allocateSeparate(std::size_t size) {
    Chunk* chunk = newChunk(kChunkHeader + size);
    chunk->next = chunks_;
    chunks_ = chunk;
    held_ += chunk->size;
    return reinterpret_cast<char*>(chunk) + kChunkHeader;
}

std::size_t JsonArena::nextChunkSize(std::size_t minimum) const {
    const std::size_t needed = kChunkHeader + minimum;
    if (held_ >= kChunk / 2 || needed > kChunk / 2) return std::max(needed, kChunk);
    // What the rest of the text will take at the rate of the part read so
    // far, with an eighth more; without a text, a quarter of what is held.
    std::size_t rest = held_ / 4;
    if (position_ != nullptr && *position_ > 0 && *position_ < textLength_) {
        const std::size_t used = held_ - static_cast<std::size_t>(back_ - front_);
        const std::size_t read = static_cast<std::size_t>(*position_);
        const std::size_t unread = static_cast<std::size_t>(textLength_) - read;
        rest = used / read * unread + used % read * unread / read;
        rest += rest / 8;
    }
    const std::size_t size = std::max(needed + kMinChunk, kChunkHeader + rest);
    return size > kChunk / 2 ? kChunk : size;
}

void JsonArena::startChunk(std::size_t minimum) {
    Chunk* chunk = newChunk(nextChunkSize(minimum));
    chunk->next = chunks_;
    chunks_ = chunk;
    held_ += chunk->size;
    front_ = reinterpret_cast<char*>(chunk) + kChunkHeader;
    back_ = reinterpret_cast<char*>(chunk) + chunk->size;
}

void* JsonArena::allocateNodeSlow(std::size_t size) {
    if (size > kChunk - kChunkHeader) return allocateSeparate(size);
    startChunk(size);
    void* block = front_;
    front_ += size;
    return block;
}

char* JsonArena::allocateTextSlow(std::size_t size) {
    if (size > kChunk - kChunkHeader) return allocateSeparate(size);
    startChunk(size);
    back_ -= size;
    return back_;
}

}  // namespace uni_detail
