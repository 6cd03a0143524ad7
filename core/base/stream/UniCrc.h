#pragma once

#include <cstdint>

// The 16-bit CRC of HDLC framing (the H.224 data channel): polynomial 0x1021
// processed least significant bit first (reflected constant 0x8408), initial
// value 0xFFFF, no final inversion -- the CRC-16/MCRF4XX parameters, whose check
// value for the nine characters "123456789" is 0x6F91.
//
// Frame check sequence: the sender appends the one's complement of the CRC over
// the frame, low byte first. The receiver runs the CRC over frame and check
// sequence together; an intact frame gives CRC16_GOOD_FCS.
constexpr uint16_t CRC16_INITIAL = 0xFFFF;
constexpr uint16_t CRC16_GOOD_FCS = 0xF0B8;

// The CRC of length bytes; CRC16_INITIAL for a length of 0 or less or null data.
uint16_t computeCRC16(const void* data, int length);
