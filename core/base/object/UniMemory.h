#pragma once

// The core's plain memory functions: thin wrappers of the system allocator.
// Blocks from uniMalloc and uniRealloc are freed with uniFree. A failed
// allocation returns null; uniRealloc then leaves the old block untouched.
void* uniMalloc(unsigned size);
void* uniRealloc(void* block, unsigned size);
void uniFree(void* block);
