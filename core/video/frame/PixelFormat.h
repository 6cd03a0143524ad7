#pragma once

#include <cstdint>

// The pixel-format vocabulary: a format is one bit of a 32-bit integer, so a
// producer can announce the set it supports as a mask. The video pipeline
// works in I420.
//
// | bit   | name  | bpp | alpha | planar | frame bytes (n = w*h) | FourCC |
// |-------|-------|-----|-------|--------|-----------------------|--------|
// | 1     | RGB15 | 16  | 1     | no     | 2n                    | 0      |
// | 2     | RGB16 | 16  | 0     | no     | 2n                    | 3      |
// | 4     | RGB24 | 24  | 0     | no     | 3n                    | 0      |
// | 8     | RGB32 | 32  | 8     | no     | 4n                    | 0      |
// | 16    | I420  | 12  | 0     | yes    | n + n/2               | I420   |
// | 32    | I420A | 22  | 8     | yes    | 3n/4 + 2n             | -1     |
// | 64    | YUY2  | 16  | 0     | no     | 2n                    | YUY2   |
// | 128   | UYVY  | 16  | 0     | no     | 2n                    | UYVY   |
// | 256   | HDYC  | 16  | 0     | no     | 2n                    | HDYC   |
// | 512   | YV12  | 12  | 0     | yes    | n + n/2               | YV12   |
// | 1024  | MONO  | 8   | 0     | no     | n                     | Y800   |
// | 2048  | NV21  | 12  | 0     | yes    | n + n/2               | NV21   |
// | 4096  | NV12  | 12  | 0     | yes    | n + n/2               | NV12   |
// | 8192  | MJPG  | 0   | 0     | no     | -1                    | MJPG   |
// | 16384 | H264  | 0   | 0     | no     | -1                    | -1     |
//
// Packed RGB byte order: RGB24 is blue, green, red; RGB32 blue, green, red,
// alpha. I420A is the three I420 planes, a full-size alpha plane at 1.5n and a
// chroma-resolution alpha plane at 2.5n.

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

// FourCC answer of the formats that have none.
constexpr uint32_t kNoFourCC = 0xFFFFFFFFu;

// Bytes of one frame; -1 when width or height is negative, when the format has
// no frame size (compressed, unknown, several bits) or when the frame's bytes
// do not fit an int.
int computeFrameSize(int pixelFormat, int width, int height);
// Bits per pixel of a format; 0 for compressed and unknown formats.
int pixelFormatBitsPerPixel(int pixelFormat);
// 1 for RGB15, 8 for RGB32 and I420A, else 0.
int pixelFormatAlphaBits(int pixelFormat);
// I420, I420A, YV12, NV21 and NV12.
bool isPlanarPixelFormat(int pixelFormat);
// The format's name ("I420", "MJPG", ...); "?" for anything that is not one format.
const char* pixelFormatName(int pixelFormat);
// The bit of an exact (case-sensitive) name; 0 for any other text.
int pixelFormatFromName(const char* name);
// The FourCC (bytes in memory order) or the bitmap compression code 0 / 3;
// kNoFourCC for I420A, H264 and unknown values.
uint32_t pixelFormatToFourCC(int pixelFormat);
// The format of a FourCC or bitmap compression code; 0 when none fits.
int pixelFormatFromFourCC(uint32_t code, int bitCount);
// The four bytes of a FourCC text as the code.
constexpr uint32_t makeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24);
}
