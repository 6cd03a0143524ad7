#include "sip/header/SIPTextBlock.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kBlockAlign = alignof(std::max_align_t);

constexpr size_t roundUp(size_t size) {
    return (size + kBlockAlign - 1) & ~(kBlockAlign - 1);
}

}  // namespace

SIPTextBlock* SIPTextBlock::create(std::string_view text, size_t objectBytes) {
    const size_t head = roundUp(sizeof(SIPTextBlock));
    const size_t objects = roundUp(objectBytes);
    const size_t total = head + objects + text.size() + 1;
    char* memory = static_cast<char*>(std::malloc(total));
    if (memory == nullptr) throw std::bad_alloc();
    auto* block = new (memory) SIPTextBlock();
    block->free_ = memory + head;
    block->end_ = memory + head + objects;
    char* copy = block->end_;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    block->text_ = copy;
    block->textLength_ = text.size();
    return block;
}

void* SIPTextBlock::allocate(size_t size) {
    const size_t rounded = roundUp(size);
    if (static_cast<size_t>(end_ - free_) < rounded) return nullptr;
    void* memory = free_;
    free_ += rounded;
    addRef();
    return memory;
}

void SIPTextBlock::destroy() {
    this->~SIPTextBlock();
    std::free(this);
}
