#pragma once

// The benchmarks' reference encodes through openh264's own API: an I420
// frame of width x height in one buffer as the picture it takes.

#include <wels/codec_api.h>

#include <cstdint>

inline SSourcePicture openh264Picture(uint8_t* i420, int width, int height, long long timeMs) {
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = width;
    picture.iPicHeight = height;
    picture.iStride[0] = width;
    picture.iStride[1] = picture.iStride[2] = width / 2;
    picture.pData[0] = i420;
    picture.pData[1] = i420 + width * height;
    picture.pData[2] = i420 + width * height * 5 / 4;
    picture.uiTimeStamp = timeMs;
    return picture;
}
