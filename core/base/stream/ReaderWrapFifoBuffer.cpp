#include "base/stream/ReaderWrapFifoBuffer.h"

#include <climits>

long ReaderWrapFifoBuffer::seek(long offset, int whence) {
    if (fifo_ == nullptr || whence != SEEK_FROM_CURRENT || offset < 0) return -1;
    // Skipping: the FIFO drops up to offset bytes (it cannot hold more than INT_MAX).
    fifo_->read(nullptr, offset > INT_MAX ? INT_MAX : static_cast<int>(offset));
    return 0;
}

long ReaderWrapFifoBuffer::getSize() {
    return fifo_ == nullptr ? -1 : fifo_->getUsedSpace();
}

int ReaderWrapFifoBuffer::readBytes(void* buffer, int size) {
    if (fifo_ == nullptr) return setLastError(OPEN_ERROR);
    return fifo_->read(buffer, size);
}
