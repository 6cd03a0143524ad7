#pragma once

#include "base/object/UniErrorCode.h"

// Shared by readers whose readBytes() is readByte() in a loop and that owe a
// code met after some bytes to their next call.
namespace read_bytes_detail {

// First hands back (and clears) keptError when one is owed. Then calls readByte()
// (a byte 0..255 or a negative code) up to size times into buffer. A code met
// before any byte is returned at once; one met later ends the call with the
// count so far and, when keepsCode(code) agrees, is kept for the next call.
// KeptError is an int or the reader's atomic last-error slot.
template <typename KeptError, typename ReadByte, typename KeepsCode>
int readByteByByte(void* buffer, int size, KeptError& keptError, ReadByte readByte,
                   KeepsCode keepsCode) {
    if (keptError != NO_ERROR) {
        const int code = keptError;
        keptError = NO_ERROR;
        return code;
    }
    if (size <= 0) return 0;
    if (buffer == nullptr) return INVALID_PARAMS;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (int count = 0; count < size; ++count) {
        const int value = readByte();
        if (value < 0) {
            if (count == 0) return value;
            if (keepsCode(value)) keptError = value;
            return count;
        }
        bytes[count] = static_cast<unsigned char>(value);
    }
    return size;
}

}  // namespace read_bytes_detail
