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

}  // namespace

JsonArena::Chunk* JsonArena::newChunk(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    Chunk* chunk = static_cast<Chunk*>(block);
    chunk->size = size;
    held_ += size;
    return chunk;
}

JsonArena* JsonArena::create(std::size_t firstChunkBytes) {
    const std::size_t header = kChunkHeader + alignUp(sizeof(JsonArena));
    const std::size_t size = header + std::max(firstChunkBytes, kMinChunk - header);
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    Chunk* chunk = static_cast<Chunk*>(block);
    chunk->next = nullptr;
    chunk->size = size;
    JsonArena* arena = ::new (static_cast<char*>(block) + kChunkHeader) JsonArena();
    arena->chunks_ = chunk;
    arena->held_ = size;
    arena->front_ = static_cast<char*>(block) + header;
    arena->back_ = static_cast<char*>(block) + size;
    return arena;
}

void JsonArena::destroy(JsonArena* arena) noexcept {
    if (arena == nullptr) return;
    Chunk* chunk = arena->chunks_;
    arena->~JsonArena();
    // The first chunk, which holds the arena, is the last in the list.
    while (chunk != nullptr) {
        Chunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
}

char* JsonArena::allocateSeparate(std::size_t size) {
    Chunk* chunk = newChunk(kChunkHeader + size);
    chunk->next = chunks_;
    chunks_ = chunk;
    return reinterpret_cast<char*>(chunk) + kChunkHeader;
}

void JsonArena::startChunk(std::size_t minimum) {
    const std::size_t size =
        kChunkHeader + std::max(minimum, std::clamp(held_ / 4, kMinChunk, kMaxChunk));
    Chunk* chunk = newChunk(size);
    chunk->next = chunks_;
    chunks_ = chunk;
    front_ = reinterpret_cast<char*>(chunk) + kChunkHeader;
    back_ = reinterpret_cast<char*>(chunk) + size;
}

void* JsonArena::allocateNodeSlow(std::size_t size) {
    if (size > kMaxChunk / 2) return allocateSeparate(size);
    startChunk(size);
    void* block = front_;
    front_ += size;
    return block;
}

char* JsonArena::allocateTextSlow(std::size_t size) {
    if (size > kMaxChunk / 2) return allocateSeparate(size);
    startChunk(size);
    back_ -= size;
    return back_;
}

}  // namespace uni_detail
