#include "base/stream/BitReaderMem.h"

#include "base/stream/BitOpsDetail.h"

namespace {

constexpr uint32_t BYTE_FIRST_BITS = 0x80808080u;

}  // namespace

BitReaderMem::BitReaderMem(const unsigned char* data) {
    setBuffer(data, 31);
}

BitReaderMem::BitReaderMem(const unsigned char* data, int byteCount) {
    setBuffer(data, 31);
    setEnd(byteCount);
}

bool BitReaderMem::setBuffer(const unsigned char* data, int startBit) {
    if (startBit < 0 || startBit > 31) return false;
    start_ = data;
    firstMask_ = 1u << startBit;
    nextWord_ = 0;
    mask_ = 0;
    stopMask_ = 0;
    cache_ = 0;
    end_ = NO_END;
    atEnd_ = false;
    lastError_ = NO_ERROR;
    return true;
}

void BitReaderMem::setEnd(int byteCount) {
    end_ = byteCount > 0 ? byteCount : 0;
    if (nextWord_ == 0 || atEnd_) return;
    // A word is loaded: cut it to the new end, or take in the bytes that the new
    // end adds to it.
    const int wordOffset = nextWord_ - 4;
    const int readable = end_ - wordOffset;
    uint32_t word = 0;
    for (int i = 0; i < 4 && i < readable; ++i)
        word |= uint32_t(start_[wordOffset + i]) << (24 - 8 * i);
    cache_ = word;
    stopMask_ = stopMaskFor(wordOffset);
}

uint32_t BitReaderMem::stopMaskFor(int wordOffset) const {
    if (end_ == NO_END) return 0;
    const int readable = end_ - wordOffset;
    if (readable >= 4) return 0;
    if (readable <= 0) return 0xFFFFFFFFu;
    return 1u << (31 - 8 * readable);
}

bool BitReaderMem::loadWord() {
    if (atEnd_) return false;
    if (start_ == nullptr || (end_ != NO_END && nextWord_ >= end_)) {
        atEnd_ = true;
        return false;
    }
    const unsigned char* word = start_ + nextWord_;
    if (end_ == NO_END || end_ - nextWord_ >= 4) {
        cache_ =
            uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
    } else {
        // The last bytes before the end: never touch what lies past it.
        cache_ = 0;
        for (int i = 0; i < end_ - nextWord_; ++i) cache_ |= uint32_t(word[i]) << (24 - 8 * i);
    }
    stopMask_ = stopMaskFor(nextWord_);
    mask_ = nextWord_ == 0 ? firstMask_ : FIRST_BIT;
    nextWord_ += 4;
    return true;
}

int BitReaderMem::bitsAvailable() const {
    if (mask_ <= stopMask_) return 0;
    const int stopIndex = stopMask_ == 0 ? -1 : bit_ops_detail::bitIndex(stopMask_);
    return bit_ops_detail::bitIndex(mask_) - stopIndex;
}

int BitReaderMem::readBit() {
    while (mask_ <= stopMask_) {
        if (!loadWord()) return END_OF_FILE;
    }
    const int bit = (cache_ & mask_) != 0 ? 1 : 0;
    mask_ >>= 1;
    ++bitsRead_;
    return bit;
}

int BitReaderMem::readBits(int count) {
    if (count <= 0) return 0;
    // Whole runs of bits from the cached word instead of one bit at a time; the
    // result is the same, including the bits lost when the end comes first.
    uint64_t value = 0;
    int remaining = count;
    while (remaining > 0) {
        const int available = bitsAvailable();
        if (available == 0) {
            if (!loadWord()) return END_OF_FILE;
            continue;
        }
        const int taken = remaining < available ? remaining : available;
        const int shift = bit_ops_detail::bitIndex(mask_) + 1 - taken;
        const uint64_t bits = (uint64_t(cache_) >> shift) & ((uint64_t(1) << taken) - 1);
        value = (value << taken) | bits;
        mask_ = static_cast<uint32_t>(uint64_t(mask_) >> taken);
        bitsRead_ += taken;
        remaining -= taken;
    }
    return static_cast<int>(static_cast<uint32_t>(value));
}

void BitReaderMem::alignToByte() {
    if (nextWord_ == 0) {
        // Nothing loaded yet: the first word starts at the aligned bit (or, for
        // a startBit below 7, is skipped whole).
        while (firstMask_ != 0 && (firstMask_ & BYTE_FIRST_BITS) == 0) firstMask_ >>= 1;
        return;
    }
    while (mask_ != 0 && (mask_ & BYTE_FIRST_BITS) == 0) mask_ >>= 1;
}
