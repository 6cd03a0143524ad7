#pragma once

// A fixed-size ring of bytes that one thread fills and another (or the same)
// drains. A ring of capacity N stores at most N - 2 bytes; a ring of capacity 2
// stores nothing. A full ring is not an error: write() stores what fits and
// returns the count, and the caller decides what to do with the rest.
//
// FifoBufferST is the unlocked form, FifoBufferMT the locked one.
class FifoBuffer {
public:
    virtual ~FifoBuffer() = default;

    // Values below 2 become 2. Content is kept in order; a capacity too small
    // for the bytes held, or storage that cannot be allocated, gives false and
    // leaves the ring as it was.
    virtual bool setCapacity(int capacity) = 0;
    virtual int getCapacity() const = 0;
    virtual int getFreeSpace() const = 0;
    virtual int getUsedSpace() const = 0;
    // Stores min(size, free space) bytes; returns the count (0 for size < 0).
    virtual int write(const void* data, int size) = 0;
    // Takes min(size, used space) bytes; a null buffer discards them.
    virtual int read(void* buffer, int size) = 0;
    // Copies up to size bytes that lie offset bytes after the read position,
    // leaving the ring unchanged; 0 when offset is negative or >= used space.
    virtual int peek(void* buffer, int size, int offset) const = 0;
    // Empties the ring (both positions back to 0).
    virtual void clear() = 0;
};
