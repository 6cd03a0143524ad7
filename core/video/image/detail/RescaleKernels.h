#pragma once

#include <cstdint>

// The exact-ratio kernels of the rescaler, on packed rows (row step = width x
// bytes per unit). Each has a plain form and, where it pays, an SSE2 form that
// gives the same bytes; widths that are not a multiple of the vector group
// finish in the plain form. A "quarter sum" divides each sample by 4 with
// truncation before adding, so a 2 x 2 block of 255 gives 252.
namespace rescale_kernels {

// 1: sample (4x, 4y) of an 8-bit plane -> w/4 x h/4, 64 input bytes a step.
void pickQuarter8(const uint8_t* src, int w, int h, uint8_t* dst);
// 2: the same, 16 input bytes a step (planes not a multiple of 32 wide).
void pickQuarter8Narrow(const uint8_t* src, int w, int h, uint8_t* dst);
// 3: sample (2x, 2y) -> w/2 x h/2.
void pickHalf8(const uint8_t* src, int w, int h, uint8_t* dst);
// 4: 16-bit pixel (4x, 4y) -> w/4 x h/4.
void pickQuarter16(const uint8_t* src, int w, int h, uint8_t* dst);
// 5: 32-bit pixel (4x, 4y) -> w/4 x h/4.
void pickQuarter32(const uint8_t* src, int w, int h, uint8_t* dst);
// 6: 16-bit pixel (2x, 2y) -> w/2 x h/2.
void pickHalf16(const uint8_t* src, int w, int h, uint8_t* dst);
// 7: YUY2 (w pixels, even) -> w/2 x h/2 by quarter sums.
void averageHalfYuy2(const uint8_t* src, int w, int h, uint8_t* dst);
// 8: 32-bit unit (2x, 2y) -> w/2 x h/2 (w in units).
void pickHalf32(const uint8_t* src, int w, int h, uint8_t* dst);
// 9: RGB32 -> w/2 x h/2, each byte lane the quarter sum of its 2 x 2 block.
void averageHalf32(const uint8_t* src, int w, int h, uint8_t* dst);
// 10: 8-bit plane -> w/2 x h/2, quarter sums.
void averageHalf8(const uint8_t* src, int w, int h, uint8_t* dst);
// 11: 8-bit plane -> 2w x 2h with midpoints (see FrameRescaler.h).
void interpolateDouble8(const uint8_t* src, int w, int h, uint8_t* dst);
// 12: 8-bit plane -> 2w x 2h, each sample a 2 x 2 block.
void repeatDouble8(const uint8_t* src, int w, int h, uint8_t* dst);

// Every kernel but 11 has an SSE2 form, chosen when the CPU reports SSE2
// (video_cpu); kernels 3 and 10 also an AVX2 form, chosen over it when the
// CPU has AVX2. All forms give the same bytes; tests reach the narrower forms by
// narrowing the features, or through these.
void averageHalf8Plain(const uint8_t* src, int w, int h, uint8_t* dst);
void pickHalf8Plain(const uint8_t* src, int w, int h, uint8_t* dst);
void repeatDouble8Plain(const uint8_t* src, int w, int h, uint8_t* dst);

}  // namespace rescale_kernels
