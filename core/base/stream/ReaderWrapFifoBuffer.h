#pragma once

#include "base/container/FifoBuffer.h"
#include "base/stream/Reader.h"

// Reads what a byte FIFO holds. The FIFO is borrowed (neither counted nor
// deleted); over a locked FIFO each call takes that FIFO's lock.
class ReaderWrapFifoBuffer : public Reader {
public:
    explicit ReaderWrapFifoBuffer(FifoBuffer* fifo) : fifo_(fifo) {}

    bool isSeekable() override { return true; }
    // Only skipping forward: whence 1 with offset >= 0 discards offset bytes
    // (fewer when the FIFO holds fewer) and returns 0, not a position.
    // Anything else is -1.
    long seek(long offset, int whence) override;
    // The bytes the FIFO holds.
    long getSize() override;
    // The FIFO's read(): 0 when it is empty.
    int readBytes(void* buffer, int size) override;

private:
    FifoBuffer* fifo_;
};
