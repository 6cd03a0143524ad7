#include "base/object/UniMemory.h"

#include <cstdlib>

void* uniMalloc(unsigned size) {
    return std::malloc(size);
}

void* uniRealloc(void* block, unsigned size) {
    return std::realloc(block, size);
}

void uniFree(void* block) {
    std::free(block);
}
