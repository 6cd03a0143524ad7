#pragma once

// Picture helpers of the video tests, compiled optimised (VideoTestPattern.cpp):
// the sending and receiving tests draw and compare hundreds of HD pictures.

#include <cstddef>
#include <cstdint>

namespace video_test_pattern {

// Frame n of a moving I420 pattern (a diagonal gradient scrolling right, a
// box moving down, chroma ramps), w x h, into out (w*h*3/2 bytes).
void draw(int n, int w, int h, uint8_t* out);

// PSNR in dB of n bytes of b against a; 99 where they are equal.
double psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace video_test_pattern
