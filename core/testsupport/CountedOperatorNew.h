#pragma once

// The replaced global allocation functions of the allocation-counting test
// sources: operator new and new[] (throwing and nothrow) over malloc, each
// calling note() first, and every operator delete over free. note is a
// function of no arguments that must not allocate. Expanded once in a
// source at namespace scope; a test executable holds at most one such
// source (each replaces the sanitizers' allocator only in the suites that
// link it).

#include <cstddef>
#include <cstdlib>
#include <new>

#define UNI_DEFINE_COUNTED_OPERATOR_NEW(note)                                \
    void* operator new(std::size_t size) {                                   \
        note();                                                              \
        void* block = std::malloc(size == 0 ? 1 : size);                     \
        if (block == nullptr) throw std::bad_alloc();                        \
        return block;                                                        \
    }                                                                        \
    void* operator new[](std::size_t size) {                                 \
        return operator new(size);                                           \
    }                                                                        \
    void* operator new(std::size_t size, const std::nothrow_t&) noexcept {   \
        note();                                                              \
        return std::malloc(size == 0 ? 1 : size);                            \
    }                                                                        \
    void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { \
        note();                                                              \
        return std::malloc(size == 0 ? 1 : size);                            \
    }                                                                        \
    void operator delete(void* block) noexcept {                             \
        std::free(block);                                                    \
    }                                                                        \
    void operator delete[](void* block) noexcept {                           \
        std::free(block);                                                    \
    }                                                                        \
    void operator delete(void* block, std::size_t) noexcept {                \
        std::free(block);                                                    \
    }                                                                        \
    void operator delete[](void* block, std::size_t) noexcept {              \
        std::free(block);                                                    \
    }                                                                        \
    void operator delete(void* block, const std::nothrow_t&) noexcept {      \
        std::free(block);                                                    \
    }                                                                        \
    void operator delete[](void* block, const std::nothrow_t&) noexcept {    \
        std::free(block);                                                    \
    }
