#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// The G.722.1 / Annex C byte order to start with towards a peer, judged from
// the product and version texts it sent: kByteOrderStandard,
// kByteOrderSwapped, or kByteOrderUnknown when there is nothing to judge
// (both empty; the caller then uses STANDARD). The decoder's run-time
// detection corrects a wrong guess.
constexpr int kByteOrderStandard = 1;
constexpr int kByteOrderSwapped = 0;
constexpr int kByteOrderUnknown = -1;

int G7221ByteOrderByProduct(const UniStr& productName, const UniStr& version);

// "STANDARD", "SWAPPED", or "UNKNOWN" for any other value.
const char* G7221ByteOrderName(int byteOrder);

namespace g7221 {

// Exchanges the two bytes of each 16-bit word (the STANDARD <-> SWAPPED
// conversion), from src into dst (which may be src).
inline void swapPairs(const uint8_t* src, uint8_t* dst, int bytes) {
    for (int i = 0; i + 1 < bytes; i += 2) {
        const uint8_t first = src[i];
        dst[i] = src[i + 1];
        dst[i + 1] = first;
    }
}

}  // namespace g7221
