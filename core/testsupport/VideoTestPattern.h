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

// A frame's number drawn into the luma plane as five square blocks along the
// top, white a one and black a zero, coarse enough to come through a codec
// unharmed, and read back from a decoded picture.
struct FrameCounter {
    static constexpr int kBits = 5;
    int block;  // a block's side in pixels
    int top;    // the blocks' top row
    int left;   // the first block's left column
    int gap;    // pixels between two blocks

    int blockLeft(int bit) const { return left + bit * (block + gap); }
    // Draws n (its low five bits) into a luma plane of the given width.
    void draw(int n, uint8_t* luma, int width) const;
    // The number a picture shows: each block's middle half against mid-grey.
    int read(const uint8_t* luma, int width) const;
};

}  // namespace video_test_pattern
