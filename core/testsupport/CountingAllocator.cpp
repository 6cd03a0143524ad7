#include "testsupport/CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool tlsCounting = false;
thread_local long tlsAllocations = 0;

void* countedAllocation(std::size_t size) {
    if (tlsCounting) ++tlsAllocations;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace counting_allocator {

void start() {
    tlsAllocations = 0;
    tlsCounting = true;
}

long stop() {
    tlsCounting = false;
    return tlsAllocations;
}

}  // namespace counting_allocator

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (tlsCounting) ++tlsAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (tlsCounting) ++tlsAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
