#include "codec/audio/CodecG722.h"

#include <new>

CodecG722::CodecG722(int mode) : mode_(mode) {
    low_.det = 32;
    high_.det = 8;
}

CodecG722::~CodecG722() {
    delete[] lowWork_;
    delete[] highWork_;
}

bool CodecG722::growWork(int bytes) {
    if (workBytes_ >= bytes) return true;
    const int samples = (bytes + 1) / 2;
    int16_t* low = new (std::nothrow) int16_t[samples];
    int16_t* high = new (std::nothrow) int16_t[samples];
    if (low == nullptr || high == nullptr) {
        delete[] low;
        delete[] high;
        return false;
    }
    delete[] lowWork_;
    delete[] highWork_;
    lowWork_ = low;
    highWork_ = high;
    workBytes_ = bytes;
    return true;
}
