#include "base/stream/ReaderHDLC.h"

#include "base/stream/ReadBytesDetail.h"

namespace {

// Five 1 bits are followed by a stuffed 0; six make a flag (01111110) when a 0
// follows; seven are an abort.
constexpr int STUFFING_RUN = 5;
constexpr int FLAG_RUN = 6;
constexpr int ABORT_RUN = 7;

}  // namespace

ReaderHDLC::ReaderHDLC(BitReader* source) : source_(source) {
    if (source_ != nullptr) source_->addRef();
}

ReaderHDLC::~ReaderHDLC() {
    uniReleaseAndClear(source_);
}

int ReaderHDLC::getLastError() {
    if (mask_ == BYTE_COMPLETE || source_ == nullptr) return NO_ERROR;
    return source_->getLastError();
}

bool ReaderHDLC::hasDuration() {
    return source_ != nullptr && source_->hasDuration();
}

int ReaderHDLC::getDurationMs() {
    return source_ != nullptr ? source_->getDurationMs() : 0;
}

long ReaderHDLC::spareHook1() {
    return source_ != nullptr ? source_->spareHook1() : 0;
}

long ReaderHDLC::spareHook2() {
    return source_ != nullptr ? source_->spareHook2() : 0;
}

int ReaderHDLC::deliver() {
    const int result = value_;
    mask_ = 1;
    value_ = 0;
    return result;
}

int ReaderHDLC::readByte() {
    if (mask_ == BYTE_COMPLETE) return deliver();
    if (source_ == nullptr) return END_OF_FILE;
    while (mask_ != BYTE_COMPLETE) {
        const int bit = source_->readBit();
        if (bit < 0) return bit;  // the state stays: the next call goes on from here
        atFlag_ = false;
        if (bit == 1) {
            if (++ones_ == ABORT_RUN) {
                ones_ = 0;
                return CODEC_ERROR;
            }
            value_ += mask_;
            mask_ <<= 1;
        } else if (ones_ == STUFFING_RUN) {
            ones_ = 0;  // the stuffed zero carries no data
        } else if (ones_ == FLAG_RUN) {
            atFlag_ = true;
            ones_ = 0;
            value_ = END_OF_RECORD;  // the bits of the partial byte are dropped
            return deliver();
        } else {
            ones_ = 0;
            mask_ <<= 1;
        }
    }
    return deliver();
}

int ReaderHDLC::readBytes(void* buffer, int size) {
    // The flag is told by isAtFlag(); any other code is owed to the next call.
    return read_bytes_detail::readByteByByte(
        buffer, size, keptError_, [this] { return readByte(); },
        [](int code) { return code != END_OF_RECORD; });
}

int ReaderHDLC::syncToFrame() {
    while (!atFlag_) {
        const int result = readByte();
        if (result < 0 && result != END_OF_RECORD) return result;
    }
    int result;
    do {
        result = readByte();
        if (result < 0 && result != END_OF_RECORD) return result;
    } while (atFlag_);
    value_ = result;
    mask_ = BYTE_COMPLETE;
    return NO_ERROR;
}
