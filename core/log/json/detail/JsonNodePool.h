#pragma once

#include <cstddef>

// Recycles the blocks of the most numerous JSON nodes (scalars and members).
// Parsing and destroying a large tree allocates and frees thousands of blocks
// of one size; the general allocator keeps only a few of a size at hand and
// then falls back to its slow paths. Each thread keeps a bounded list of free
// blocks per size class; a block freed on another thread simply joins that
// thread's list. Sanitizer builds use the plain allocator, so that every use
// after free is still caught.
namespace uni_detail {

void* jsonNodeAllocate(std::size_t size);
void jsonNodeFree(void* block, std::size_t size) noexcept;

}  // namespace uni_detail
