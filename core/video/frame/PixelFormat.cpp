#include "video/frame/PixelFormat.h"

#include <climits>
#include <cstdint>
#include <cstring>

int computeFrameSize(int pixelFormat, int width, int height) {
    // A side below 0 has no frame. The table's sums are taken in 64 bits from
    // a pixel count that fits an int, and a frame whose bytes do not fit an
    // int has no size: a wrapped one would be a small buffer for a large
    // picture.
    if (width < 0 || height < 0) return -1;
    const int64_t n = static_cast<int64_t>(width) * height;
    if (n > INT_MAX) return -1;
    int64_t bytes;
    switch (pixelFormat) {
        case PIXEL_FORMAT_RGB15:
        case PIXEL_FORMAT_RGB16:
        case PIXEL_FORMAT_YUY2:
        case PIXEL_FORMAT_UYVY:
        case PIXEL_FORMAT_HDYC:
            bytes = 2 * n;
            break;
        case PIXEL_FORMAT_RGB24:
            bytes = 3 * n;
            break;
        case PIXEL_FORMAT_RGB32:
            bytes = 4 * n;
            break;
        case PIXEL_FORMAT_I420:
        case PIXEL_FORMAT_YV12:
        case PIXEL_FORMAT_NV21:
        case PIXEL_FORMAT_NV12:
            bytes = n + n / 2;
            break;
        case PIXEL_FORMAT_I420A:
            bytes = 3 * n / 4 + 2 * n;
            break;
        case PIXEL_FORMAT_MONO:
            bytes = n;
            break;
        default:
            return -1;
    }
    return bytes <= INT_MAX ? static_cast<int>(bytes) : -1;
}

int pixelFormatBitsPerPixel(int pixelFormat) {
    switch (pixelFormat) {
        case PIXEL_FORMAT_RGB15:
        case PIXEL_FORMAT_RGB16:
        case PIXEL_FORMAT_YUY2:
        case PIXEL_FORMAT_UYVY:
        case PIXEL_FORMAT_HDYC:
            return 16;
        case PIXEL_FORMAT_RGB24:
            return 24;
        case PIXEL_FORMAT_RGB32:
            return 32;
        case PIXEL_FORMAT_I420:
        case PIXEL_FORMAT_YV12:
        case PIXEL_FORMAT_NV21:
        case PIXEL_FORMAT_NV12:
            return 12;
        case PIXEL_FORMAT_I420A:
            return 22;
        case PIXEL_FORMAT_MONO:
            return 8;
        default:
            return 0;
    }
}

int pixelFormatAlphaBits(int pixelFormat) {
    switch (pixelFormat) {
        case PIXEL_FORMAT_RGB15:
            return 1;
        case PIXEL_FORMAT_RGB32:
        case PIXEL_FORMAT_I420A:
            return 8;
        default:
            return 0;
    }
}

bool isPlanarPixelFormat(int pixelFormat) {
    switch (pixelFormat) {
        case PIXEL_FORMAT_I420:
        case PIXEL_FORMAT_I420A:
        case PIXEL_FORMAT_YV12:
        case PIXEL_FORMAT_NV21:
        case PIXEL_FORMAT_NV12:
            return true;
        default:
            return false;
    }
}

namespace {

struct PixelFormatEntry {
    int bit;
    const char* name;
    uint32_t fourCC;
};

const PixelFormatEntry kPixelFormatTable[] = {
    {PIXEL_FORMAT_RGB15, "RGB15", 0},
    {PIXEL_FORMAT_RGB16, "RGB16", 3},
    {PIXEL_FORMAT_RGB24, "RGB24", 0},
    {PIXEL_FORMAT_RGB32, "RGB32", 0},
    {PIXEL_FORMAT_I420, "I420", makeFourCC('I', '4', '2', '0')},
    {PIXEL_FORMAT_I420A, "I420A", kNoFourCC},
    {PIXEL_FORMAT_YUY2, "YUY2", makeFourCC('Y', 'U', 'Y', '2')},
    {PIXEL_FORMAT_UYVY, "UYVY", makeFourCC('U', 'Y', 'V', 'Y')},
    {PIXEL_FORMAT_HDYC, "HDYC", makeFourCC('H', 'D', 'Y', 'C')},
    {PIXEL_FORMAT_YV12, "YV12", makeFourCC('Y', 'V', '1', '2')},
    {PIXEL_FORMAT_MONO, "MONO", makeFourCC('Y', '8', '0', '0')},
    {PIXEL_FORMAT_NV21, "NV21", makeFourCC('N', 'V', '2', '1')},
    {PIXEL_FORMAT_NV12, "NV12", makeFourCC('N', 'V', '1', '2')},
    {PIXEL_FORMAT_MJPG, "MJPG", makeFourCC('M', 'J', 'P', 'G')},
    {PIXEL_FORMAT_H264, "H264", kNoFourCC},
};

const PixelFormatEntry* findPixelFormatEntry(int bit) {
    for (const PixelFormatEntry& e : kPixelFormatTable) {
        if (e.bit == bit) return &e;
    }
    return nullptr;
}

}  // namespace

const char* pixelFormatName(int pixelFormat) {
    const PixelFormatEntry* e = findPixelFormatEntry(pixelFormat);
    return e ? e->name : "?";
}

int pixelFormatFromName(const char* name) {
    if (name == nullptr) return 0;
    for (const PixelFormatEntry& e : kPixelFormatTable) {
        if (std::strcmp(e.name, name) == 0) return e.bit;
    }
    return 0;
}

uint32_t pixelFormatToFourCC(int pixelFormat) {
    const PixelFormatEntry* e = findPixelFormatEntry(pixelFormat);
    return e ? e->fourCC : kNoFourCC;
}

int pixelFormatFromFourCC(uint32_t code, int bitCount) {
    if (code == 0 || code == makeFourCC('R', 'G', 'B', '2')) {
        switch (bitCount) {
            case 16:
                return PIXEL_FORMAT_RGB15;
            case 24:
                return PIXEL_FORMAT_RGB24;
            case 32:
                return PIXEL_FORMAT_RGB32;
            default:
                return 0;
        }
    }
    struct Alias {
        uint32_t code;
        int bit;
    };
    static const Alias kAliases[] = {
        {makeFourCC('Y', '8', ' ', ' '), PIXEL_FORMAT_MONO},
        {makeFourCC('Y', '8', '0', '0'), PIXEL_FORMAT_MONO},
        {makeFourCC('G', 'R', 'E', 'Y'), PIXEL_FORMAT_MONO},
        {makeFourCC('I', '4', '2', '0'), PIXEL_FORMAT_I420},
        {makeFourCC('I', 'Y', 'U', 'V'), PIXEL_FORMAT_I420},
        {makeFourCC('Y', 'V', '1', '2'), PIXEL_FORMAT_YV12},
        {makeFourCC('N', 'V', '1', '2'), PIXEL_FORMAT_NV12},
        {makeFourCC('N', 'V', '2', '1'), PIXEL_FORMAT_NV21},
        {makeFourCC('U', 'Y', 'V', 'Y'), PIXEL_FORMAT_UYVY},
        {makeFourCC('H', 'D', 'Y', 'C'), PIXEL_FORMAT_HDYC},
        {makeFourCC('M', 'J', 'P', 'G'), PIXEL_FORMAT_MJPG},
        {makeFourCC('Y', 'U', 'Y', '2'), PIXEL_FORMAT_YUY2},
        {makeFourCC('Y', 'U', 'Y', 'V'), PIXEL_FORMAT_YUY2},
        {makeFourCC('Y', 'U', 'N', 'V'), PIXEL_FORMAT_YUY2},
        {makeFourCC('Y', 'U', 'V', 'S'), PIXEL_FORMAT_YUY2},
        {makeFourCC('V', '4', '2', '2'), PIXEL_FORMAT_YUY2},
    };
    for (const Alias& a : kAliases) {
        if (a.code == code) return a.bit;
    }
    return 0;
}
