#include "base/stream/BitReaderWrap.h"

#include "base/stream/BitOpsDetail.h"

namespace {

constexpr int REFILL_BYTES = 4;

}  // namespace

BitReaderWrap::BitReaderWrap(Reader* source) : source_(source) {
    if (source_ != nullptr) source_->addRef();
}

BitReaderWrap::~BitReaderWrap() {
    uniReleaseAndClear(source_);
}

int BitReaderWrap::getLastError() {
    if (bitsLeft_ > 0 || source_ == nullptr) return NO_ERROR;
    return source_->getLastError();
}

bool BitReaderWrap::hasDuration() {
    return source_ != nullptr && source_->hasDuration();
}

int BitReaderWrap::getDurationMs() {
    return source_ != nullptr ? source_->getDurationMs() : 0;
}

long BitReaderWrap::spareHook1() {
    return source_ != nullptr ? source_->spareHook1() : 0;
}

long BitReaderWrap::spareHook2() {
    return source_ != nullptr ? source_->spareHook2() : 0;
}

int BitReaderWrap::refill() {
    if (source_ == nullptr) return END_OF_FILE;
    unsigned char bytes[REFILL_BYTES];
    int count = source_->readBytes(bytes, REFILL_BYTES);
    if (count < 0) return count;
    if (count == 0) return END_OF_FILE;
    if (count > REFILL_BYTES) count = REFILL_BYTES;  // a source that claims more than asked
    uint32_t cache = 0;
    for (int i = 0; i < count; ++i) cache = cache << 8 | bytes[i];
    cache_ = cache;
    bitsLeft_ = 8 * count;
    return NO_ERROR;
}

int BitReaderWrap::readBit() {
    if (bitsLeft_ == 0) {
        const int result = refill();
        if (result < 0) return result;
    }
    --bitsLeft_;
    ++bitPosition_;
    return static_cast<int>((cache_ >> bitsLeft_) & 1);
}

int BitReaderWrap::readBits(int count) {
    if (count <= 0) return 0;
    uint64_t value = 0;
    while (count > 0) {
        if (bitsLeft_ == 0) {
            const int result = refill();
            if (result < 0) return result;
        }
        const int taken = count < bitsLeft_ ? count : bitsLeft_;
        bitsLeft_ -= taken;
        value = value << taken | ((uint64_t(cache_) >> bitsLeft_) & bit_ops_detail::lowBits(taken));
        bitPosition_ += static_cast<uint32_t>(taken);
        count -= taken;
    }
    return static_cast<int>(static_cast<uint32_t>(value));
}

int BitReaderWrap::readByte() {
    if (bitsLeft_ == 0) {
        if (source_ == nullptr) return END_OF_FILE;
        const int value = source_->readByte();
        if (value >= 0) bitPosition_ += 8;
        return value;
    }
    if (bitsLeft_ < 8) return readBits(8);
    bitsLeft_ -= 8;
    bitPosition_ += 8;
    return static_cast<int>((cache_ >> bitsLeft_) & 0xFF);
}

int BitReaderWrap::readBytes(void* buffer, int size) {
    if (bitsLeft_ > 0 || lastError_ != NO_ERROR) return BitReader::readBytes(buffer, size);
    if (size <= 0) return 0;
    if (buffer == nullptr) return INVALID_PARAMS;
    if (source_ == nullptr) return END_OF_FILE;
    const int count = source_->readBytes(buffer, size);
    if (count < 0) return count;
    if (count == 0) return END_OF_FILE;
    bitPosition_ += 8 * static_cast<uint32_t>(count);
    return count;
}

void BitReaderWrap::alignToByte() {
    bitsLeft_ -= bitsLeft_ % 8;
}
