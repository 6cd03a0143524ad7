#include "video/frame/PixelFormat.h"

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

const char* pixelFormatName(int pixelFormat) {
    switch (pixelFormat) {
    case PIXEL_FORMAT_RGB15: return "RGB15";
    case PIXEL_FORMAT_RGB16: return "RGB16";
    case PIXEL_FORMAT_RGB24: return "RGB24";
    case PIXEL_FORMAT_RGB32: return "RGB32";
    case PIXEL_FORMAT_I420: return "I420";
    case PIXEL_FORMAT_I420A: return "I420A";
    case PIXEL_FORMAT_YUY2: return "YUY2";
    case PIXEL_FORMAT_UYVY: return "UYVY";
    case PIXEL_FORMAT_HDYC: return "HDYC";
    case PIXEL_FORMAT_YV12: return "YV12";
    case PIXEL_FORMAT_MONO: return "MONO";
    case PIXEL_FORMAT_NV21: return "NV21";
    case PIXEL_FORMAT_NV12: return "NV12";
    case PIXEL_FORMAT_MJPG: return "MJPG";
    case PIXEL_FORMAT_H264: return "H264";
    default: return "?";
    }
}
