#include "video/frame/FrameMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "base/logging/UniLogger.h"

FrameMemory::FrameMemory(size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    // Private and anonymous: zero pages on first read, a page of memory on
    // first write. No reservation of swap for pages never written.
    void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        UniLogger::getLogger("FrameMemory")->error("No room for %zu picture bytes.", bytes);
        return;
    }
    data_ = static_cast<uint8_t*>(room);
}

FrameMemory::~FrameMemory() {
    if (data_ != nullptr) munmap(data_, size_);
}

size_t FrameMemory::residentBytes() const {
    if (data_ == nullptr) return 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((size_ + page - 1) / page);
    if (mincore(data_, size_, pages.data()) != 0) return 0;
    size_t resident = 0;
    for (unsigned char p : pages) resident += (p & 1u) != 0 ? page : 0;
    return resident;
}
