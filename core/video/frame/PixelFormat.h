#pragma once

// The pixel-format vocabulary: a format is one bit of a 32-bit integer, so a
// producer can announce the set it supports as a mask.

enum PixelFormatBit : int {
    PIXEL_FORMAT_RGB15 = 1,
    PIXEL_FORMAT_RGB16 = 2,
    PIXEL_FORMAT_RGB24 = 4,
    PIXEL_FORMAT_RGB32 = 8,
    PIXEL_FORMAT_I420 = 16,
    PIXEL_FORMAT_I420A = 32,
    PIXEL_FORMAT_YUY2 = 64,
    PIXEL_FORMAT_UYVY = 128,
    PIXEL_FORMAT_HDYC = 256,
    PIXEL_FORMAT_YV12 = 512,
    PIXEL_FORMAT_MONO = 1024,
    PIXEL_FORMAT_NV21 = 2048,
    PIXEL_FORMAT_NV12 = 4096,
    PIXEL_FORMAT_MJPG = 8192,
    PIXEL_FORMAT_H264 = 16384,
};

// Bits per pixel of a format; 0 for compressed and unknown formats.
int pixelFormatBitsPerPixel(int pixelFormat);

// The format's name ("I420", "MJPG", ...); "?" for anything that is not one format.
const char* pixelFormatName(int pixelFormat);
