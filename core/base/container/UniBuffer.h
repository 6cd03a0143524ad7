#pragma once

#include "base/object/ReferencedObject.h"

// A reference-counted, growable block of bytes (count 1 at construction).
// Bytes live in one block from the core allocator (uniMalloc), resized in
// place; a buffer of length 0 holds no block. Every operation that cannot get
// memory leaves the buffer as it was and reports it.
class UniBuffer : public ReferencedObject {
public:
    // size bytes, not initialised; 0 or less, or no memory, gives an empty buffer.
    explicit UniBuffer(int size);
    // A copy of length bytes; 0 or less, a null source or no memory gives an
    // empty buffer.
    UniBuffer(const void* data, int length);

    unsigned char* getData() { return data_; }
    const unsigned char* getData() const { return data_; }
    int getLength() const { return length_; }

    // The same size: true. 0: frees the block, true. Negative: false. Otherwise
    // the block is resized, keeping the bytes up to the smaller length: true,
    // or false with the buffer unchanged.
    bool resize(int size);
    // Grows to size when that is larger, never shrinks; the resulting length
    // (the old one when memory runs out).
    int ensureSize(int size);
    void fill(unsigned char value);

    // Copy into the start of this buffer as many bytes as both sides have; the
    // count copied. The length never changes.
    int copyFrom(const UniBuffer& source);
    int copyIn(const void* source, int n);
    // Copies min(n, length) bytes out; the count.
    int copyOut(void* destination, int n) const;

    // n bytes at the end. 0 bytes: true. Negative n, a null source, a total
    // beyond the 32-bit range or no memory: false, the buffer unchanged.
    bool append(const void* bytes, int n);
    bool append(unsigned char byte);

    ~UniBuffer() override;

private:
    unsigned char* block_ = nullptr;
    // Where the bytes start; every operation keeps it equal to block_.
    unsigned char* data_ = nullptr;
    int length_ = 0;
};
