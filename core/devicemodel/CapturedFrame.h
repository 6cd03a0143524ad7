#pragma once

#include <cstdint>

// One picture as a video capturer hands it on: its bytes and what they are,
// taken on the capture thread as the picture leaves, so that a listener
// never pairs the bytes with a format the capturer switched to since.
struct CapturedFrame {
    const uint8_t* data = nullptr;
    int size = 0;
    int width = 0;
    int height = 0;
    // A PIXEL_FORMAT_ value.
    int pixelFormat = 0;
    // The pixel aspect ratio (a pixel's width over its height; 1 is square).
    double scale = 1.0;
};
