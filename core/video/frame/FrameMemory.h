#pragma once

#include <cstddef>
#include <cstdint>

// Room for the largest picture a stage may be handed, whose pages cost
// memory only once they are written. A stage that must accept any source
// size up to a limit (a camera of 3840 x 2176 behind a 640 x 360 encoder)
// keeps the whole limit addressable, while a call of small pictures touches
// a few hundred kilobytes of it. The room is an anonymous mapping of its
// own, given back to the system whole when the object goes: a heap block of
// that size would, once freed, stay in the allocator's pool of the thread
// that freed it and keep every page ever written.
class FrameMemory {
public:
    // bytes of room; none (data() null) when the system refuses the mapping.
    explicit FrameMemory(size_t bytes);
    ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return data_ != nullptr ? size_ : 0; }
    // Pages of the room that hold memory now (written at least once).
    size_t residentBytes() const;

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
