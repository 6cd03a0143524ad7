#include "support/DevicesAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool devicesTlsCounting = false;
thread_local long devicesTlsAllocations = 0;

void* devicesCountedAllocation(std::size_t size) {
    if (devicesTlsCounting) ++devicesTlsAllocations;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace devices_allocations {

void start() {
    devicesTlsAllocations = 0;
    devicesTlsCounting = true;
}

long stop() {
    devicesTlsCounting = false;
    return devicesTlsAllocations;
}

}  // namespace devices_allocations

void* operator new(std::size_t size) {
    return devicesCountedAllocation(size);
}
void* operator new[](std::size_t size) {
    return devicesCountedAllocation(size);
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
    if (devicesTlsCounting) ++devicesTlsAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (devicesTlsCounting) ++devicesTlsAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
