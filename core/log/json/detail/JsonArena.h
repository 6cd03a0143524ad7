#pragma once

#include <cstddef>

// The storage of a tree that is built in one go: a parse, or the deep copy of
// a container. A parsed megabyte holds some hundred thousand nodes and names;
// one block each would cost a heap header and an allocator call per node, and
// destroying the tree as many frees. The arena hands out nodes and child
// lists from the front of a chunk upwards and token text from its back
// downwards (so that text needs no alignment), and frees all chunks at once.
//
// The container that started the build owns the arena, and every node in it
// is a descendant of that container: nodes are never moved between trees
// (every operation that stores a value copies it). So when the container is
// destroyed or cleared, no node of its arena is left, and the arena goes.
// Nodes taken out of the tree (a removed member, a replaced value) only run
// their destructors; their bytes stay until the arena goes.
//
// Chunk sizes: a small document gets one chunk sized from its text. When
// that is used up, the next chunk is sized for the rest of the text from what
// the part read so far took (the builder tells its position, see
// followText). A tree that passes half of kChunk gets kChunk bytes at a time.
// A thread keeps up to kCachedChunks of the full chunks that its arenas gave
// back, and the last few smaller ones, for its next arenas: the allocator
// would otherwise hand the pages of each tree back to the system and fault
// them in again for the next document. A request that does not fit in a chunk of its own (a very
// long string or child list) gets a block of its own.
namespace uni_detail {

class JsonArena {
public:
    static constexpr std::size_t kMinChunk = 256;
    static constexpr std::size_t kChunk = 64 * 1024;
    static constexpr std::size_t kCachedChunks = 64;
    static constexpr std::size_t kAlignment = alignof(void*);

    // A new arena whose first chunk has room for about firstChunkBytes; throws
    // std::bad_alloc when that memory cannot be had.
    static JsonArena* create(std::size_t firstChunkBytes);
    // Frees every chunk (the arena itself lives in the first one); null is
    // ignored.
    static void destroy(JsonArena* arena) noexcept;

    // Bytes for nodes, aligned for pointers.
    void* allocateNode(std::size_t size) {
        size = (size + kAlignment - 1) & ~(kAlignment - 1);
        if (size > static_cast<std::size_t>(back_ - front_)) return allocateNodeSlow(size);
        void* block = front_;
        front_ += size;
        return block;
    }
    // Bytes for text, without alignment.
    char* allocateText(std::size_t size) {
        if (size > static_cast<std::size_t>(back_ - front_)) return allocateTextSlow(size);
        back_ -= size;
        return back_;
    }

    // Bytes of all chunks together.
    std::size_t bytesHeld() const { return held_; }

    // The builder reads a text of length bytes and keeps its position (the
    // bytes read so far) at *position while it allocates; null: no text.
    void followText(const int* position, int length) {
        position_ = position;
        textLength_ = length;
    }

    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;

private:
    struct Chunk {
        Chunk* next;
        std::size_t size;  // the whole block, this header included
    };

    JsonArena() = default;
    ~JsonArena() = default;

    void* allocateNodeSlow(std::size_t size);
    char* allocateTextSlow(std::size_t size);
    // A block of at least size bytes: a new current chunk, or a chunk of its
    // own for a large request (the current chunk then stays current).
    char* allocateSeparate(std::size_t size);
    void startChunk(std::size_t minimum);
    // A chunk of exactly size bytes (a cached one for kChunk), not yet linked.
    static Chunk* newChunk(std::size_t size);
    static void freeChunk(Chunk* chunk) noexcept;

    // The size of the next chunk, for at least minimum bytes.
    std::size_t nextChunkSize(std::size_t minimum) const;

    char* front_ = nullptr;
    char* back_ = nullptr;
    Chunk* chunks_ = nullptr;
    std::size_t held_ = 0;
    const int* position_ = nullptr;
    int textLength_ = 0;
};

}  // namespace uni_detail
