#pragma once

#include <cstdint>

// The CRC-32 of IEEE 802.3 / gzip: reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, final complement ("123456789" gives 0xCBF43926). Used by
// NTLMv1 message signatures. 0 for an empty input, null data or a negative
// length.
uint32_t computeCRC32(const void* data, int length);
