#pragma once

#include <cstddef>

// The storage of a tree that is built in one go: a parse, or the deep copy of
// a container. A parsed megabyte holds some hundred thousand nodes and names;
// one block each would cost a heap header and an allocator call per node, and
// destroying the tree as many frees. The arena hands out nodes from the front
// of a chunk upwards and token text from its back downwards (so that text
// needs no alignment), and frees all chunks at once.
//
// The container that started the build owns the arena, and every node in it
// is a descendant of that container: nodes are never moved between trees
// (every operation that stores a value copies it). So when the container is
// destroyed or cleared, no node of its arena is left, and the arena goes.
// Nodes taken out of the tree (a removed member, a replaced value) only run
// their destructors; their bytes stay until the arena goes, so a document that
// is edited in place holds at most its parsed size in dead bytes.
//
// Chunk sizes follow the text being parsed: the first is sized from the text
// length, later ones a quarter of what the arena already holds, at most
// kMaxChunk, so that the unused tail of the last chunk stays small. A request
// larger than half of kMaxChunk (a long string) gets a chunk of its own.
namespace uni_detail {

class JsonArena {
public:
    static constexpr std::size_t kMinChunk = 1024;
    static constexpr std::size_t kMaxChunk = 256 * 1024;
    static constexpr std::size_t kAlignment = alignof(void*);

    // A new arena whose first chunk has room for about firstChunkBytes; throws
    // std::bad_alloc when that memory cannot be had.
    static JsonArena* create(std::size_t firstChunkBytes);
    // Frees every chunk (the arena itself lives in the first one).
    static void destroy(JsonArena* arena) noexcept;

    // Bytes for a node, aligned for pointers.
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
    Chunk* newChunk(std::size_t size);

    char* front_ = nullptr;
    char* back_ = nullptr;
    Chunk* chunks_ = nullptr;
    std::size_t held_ = 0;
};

}  // namespace uni_detail
