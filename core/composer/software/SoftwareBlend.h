#pragma once

#include <cstdint>

// One row of a picture with alpha blended over the output in place, with the
// overlay kernel's bytes (blendOverlayMMX): per byte
// dst + ((overlay * a) >> 8) - ((dst * a) >> 8), saturated, and every group of
// four bytes (counted from the row's start) whose alpha is 255 in all four
// takes the overlay's bytes; a last part shorter than four bytes takes the
// per-byte rule alone. 32 bytes a step in 256-bit registers when the
// processor has them (the software composer's widest cost after the
// scaling), else the overlay kernel itself.
void blendSoftwareRow(uint8_t* dst, const uint8_t* overlay, const uint8_t* alpha, int count);
