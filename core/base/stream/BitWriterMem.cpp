#include "base/stream/BitWriterMem.h"

#include "base/stream/BitOpsDetail.h"

BitWriterMem::BitWriterMem(unsigned char* data, int startBit) {
    start(data, startBit, NO_CAPACITY);
}

BitWriterMem::BitWriterMem(unsigned char* data, int startBit, int capacity) {
    start(data, startBit, capacity);
}

BitWriterMem::~BitWriterMem() {
    if (mask_ != FIRST_BIT) storeWord(4);
}

void BitWriterMem::start(unsigned char* data, int startBit, int capacity) {
    cur_ = 0;
    cache_ = 0;
    if (data == nullptr || startBit < 0 || startBit > 31) {
        // Nowhere to write: every bit is refused.
        start_ = nullptr;
        startBit_ = 31;
        mask_ = FIRST_BIT;
        capacity_ = 0;
        lastError_ = INVALID_PARAMS;
        return;
    }
    start_ = data;
    startBit_ = startBit;
    mask_ = 1u << startBit;
    // A computed capacity that went negative means no room, never no limit.
    capacity_ = capacity == NO_CAPACITY ? NO_CAPACITY : (capacity < 0 ? 0 : capacity);
    // The bits above startBit keep what the buffer holds: read the bytes that
    // carry them (those within the capacity) into the word.
    const int keptBytes = (31 - startBit + 7) / 8;
    for (int i = 0; i < keptBytes && (capacity_ == NO_CAPACITY || i < capacity_); ++i)
        cache_ |= uint32_t(data[i]) << (24 - 8 * i);
    cache_ &= ~static_cast<uint32_t>(bit_ops_detail::lowBits(startBit + 1));
}

bool BitWriterMem::setBuffer(unsigned char* data, int startBit) {
    return setBuffer(data, startBit, NO_CAPACITY);
}

bool BitWriterMem::setBuffer(unsigned char* data, int startBit, int capacity) {
    if (data == nullptr || startBit < 0 || startBit > 31) return false;
    if (mask_ != FIRST_BIT) storeWord(4);
    lastError_ = NO_ERROR;
    start(data, startBit, capacity);
    return true;
}

int BitWriterMem::roomInWord() const {
    const int bitsLeftInWord = bit_ops_detail::bitIndex(mask_) + 1;
    if (capacity_ == NO_CAPACITY) return bitsLeftInWord;
    int bytesAllowed = capacity_ - cur_;
    if (bytesAllowed <= 0) return 0;
    if (bytesAllowed > 4) bytesAllowed = 4;
    const int room = bitsLeftInWord - (32 - 8 * bytesAllowed);
    return room > 0 ? room : 0;
}

void BitWriterMem::storeWord(int byteCount) {
    int stored = byteCount;
    if (capacity_ != NO_CAPACITY && stored > capacity_ - cur_) stored = capacity_ - cur_;
    for (int i = 0; i < stored; ++i)
        start_[cur_ + i] = static_cast<unsigned char>(cache_ >> (24 - 8 * i));
    cur_ += byteCount;
    cache_ = 0;
    mask_ = FIRST_BIT;
}

int BitWriterMem::writeBit(int bit) {
    if (roomInWord() == 0) {
        if (start_ != nullptr) lastError_ = OUT_OF_MEMORY;
        return 0;
    }
    if (bit != 0) cache_ |= mask_;
    mask_ >>= 1;
    if (mask_ == 0) storeWord(4);
    ++bitsWritten_;
    return 1;
}

int BitWriterMem::writeBits(unsigned value, int count) {
    int written = 0;
    while (count > 0) {
        const int room = roomInWord();
        if (room == 0) {
            if (start_ != nullptr) lastError_ = OUT_OF_MEMORY;
            break;
        }
        const int taken = count < room ? count : room;
        // Bits count-1 .. count-taken of value; those above bit 31 are 0.
        const int below = count - taken;
        const uint64_t bits =
            below >= 32 ? 0 : (uint64_t(value) >> below) & bit_ops_detail::lowBits(taken);
        cache_ |= static_cast<uint32_t>(bits << (bit_ops_detail::bitIndex(mask_) + 1 - taken));
        mask_ = static_cast<uint32_t>(uint64_t(mask_) >> taken);
        if (mask_ == 0) storeWord(4);
        bitsWritten_ += taken;
        written += taken;
        count -= taken;
    }
    return written;
}

int BitWriterMem::writeBytes(const void* data, int size) {
    if (size <= 0) return 0;
    if (data == nullptr) return INVALID_PARAMS;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int total = 0;
    for (int i = 0; i < size; ++i) total += writeByte(bytes[i]);
    return total;
}

bool BitWriterMem::flush() {
    // A word with no pending bit is not stored: an explicit flush after the
    // last word filled must not write 4 bytes past the data.
    if (mask_ != FIRST_BIT) storeWord(4);
    return true;
}

bool BitWriterMem::flushBytes() {
    if (mask_ == FIRST_BIT) return true;
    const int usedBits = 31 - bit_ops_detail::bitIndex(mask_);
    storeWord((usedBits + 7) / 8);
    return true;
}
