#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "codec/video/FrameProducer.h"

// The scaling core of the video pipeline.
//
// FrameRescaler::scale resamples one frame into a separate buffer: exact
// kernels for the ratios 4:1, 2:1 and 1:2 (interpolation indices 0 and 1),
// the image primitives (platform/ipp) for everything else. Interpolation
// indices: 0 nearest, 1 linear, 2 cubic, 3 super-sampling, 4 Lanczos; any
// other index fails on the general path.
//
// The in-place family (rescaleInPlace, fitInPlace, cropOrPad*) fits camera
// frames to the encoder's size without a second frame buffer.
//
// As a FrameProducer it wraps another producer and delivers its I420 frames at
// a fixed size (nearest neighbour); one consumer thread pulls it.
class FrameRescaler : public FrameProducer {
public:
    FrameRescaler(FrameProducer* source, int outputWidth, int outputHeight);
    ~FrameRescaler() override;
    FrameRescaler(const FrameRescaler&) = delete;
    FrameRescaler& operator=(const FrameRescaler&) = delete;

    bool hasTimestamp() override;
    uint32_t getTimestamp() override;
    int getSupportedPixelFormats() override;
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    int getWidth() override { return outputWidth_; }
    int getHeight() override { return outputHeight_; }
    // Grows the scratch buffer to size bytes; false (buffer unchanged) without memory.
    virtual bool reserveBuffer(unsigned size);

    // One frame of pixelFormat from src (srcWidth x srcHeight) into the
    // separate buffer dst (dstWidth x dstHeight). True when the whole frame was
    // written; the destination may be partly written on false.
    static bool scale(const uint8_t* src, int pixelFormat, int srcWidth, int srcHeight,
                      uint8_t* dst, int dstWidth, int dstHeight, int interpolationIndex);

    // Single-kernel entry points (false without the vector unit they stand for).
    static bool scaleQuarterPlane(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleHalfPlane(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleQuarter16(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleQuarter32(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleHalf16(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleHalfYuy2Averaged(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleHalf32(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleHalfRgb32Averaged(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleHalfPlaneAveraged(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleDoublePlaneInterpolated(const uint8_t* src, int w, int h, uint8_t* dst);
    static bool scaleDoublePlane(const uint8_t* src, int w, int h, uint8_t* dst);

    // ---- in place, cropping and bars ----

    // Rescales I420/YV12 (per-plane rule, forward when shrinking, backward when
    // growing) or I420A (through a temporary copy of each alpha part) inside
    // buffer, which holds both frames. False, untouched, for other formats and
    // planes below 2 samples in either direction.
    static bool rescaleInPlace(uint8_t* buffer, int pixelFormat, int srcWidth, int srcHeight,
                               int dstWidth, int dstHeight, int average);
    // The per-plane rule: step = ((sw-1)*256)/(dw-1), row (y*(sh-1))/(dh-1);
    // averaged = two-tap horizontal average. False for planes below 2.
    static bool rescalePlaneForward(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
                                    int dh);
    static bool rescalePlaneForwardAveraged(const uint8_t* src, int sw, int sh, uint8_t* dst,
                                            int dw, int dh);
    static bool rescalePlaneBackward(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
                                     int dh);
    static bool rescalePlaneBackwardAveraged(const uint8_t* src, int sw, int sh, uint8_t* dst,
                                             int dw, int dh);
    // Scales an I420/YV12 picture inside buffer to the largest size that keeps
    // its aspect ratio in frameWidth x frameHeight, with black bars (luma 0,
    // chroma 128).
    static bool fitInPlace(uint8_t* buffer, int pixelFormat, int srcWidth, int srcHeight,
                           int frameWidth, int frameHeight, bool average);
    // Centres src in dst, cropping what does not fit and filling the rest.
    static bool cropOrPadPlane(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int fill);
    static bool cropOrPadPlaneEx(bool alignLeft, const uint8_t* src, int srcWidth, int srcHeight,
                                 int srcExtraStride, uint8_t* dst, int dstWidth, int dstHeight,
                                 int fill);
    static bool cropOrPadPlaneLeft(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst,
                                   int dstWidth, int dstHeight, int fill);
    static bool cropOrPadI420(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst,
                              int dstWidth, int dstHeight, int fillY, int fillU, int fillV);
    static bool cropOrPadI420Planes(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                                    int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                                    int dstHeight, int fillY, int fillU, int fillV);
    static bool cropOrPadNV12(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst,
                              int dstWidth, int dstHeight, int fillY, int fillC);
    static bool cropOrPadNV12Planes(const uint8_t* srcY, const uint8_t* srcUV, int srcWidth,
                                    int srcHeight, uint8_t* dst, int dstWidth, int dstHeight,
                                    int fillY, int fillC);
    static bool cropOrPadRGB32(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int fill);

    // Grows a packed image (not I420, I420A, YV12, NV21, NV12; MONO is one
    // byte per pixel) from sw x sh to dw x dh by inserting dw - sw columns and
    // dh - sh rows along a stepped seam through (y1, x1) and (y2, x2); the
    // inserted samples repeat their neighbours (FrameStretch.cpp). False,
    // nothing written, for the planar and compressed formats, a destination
    // smaller than the source or a seam point outside 0..sw x 0..sh. src and
    // dst are separate buffers.
    static bool stretchPacked(const uint8_t* src, int pixelFormat, int srcWidth, int srcHeight,
                              uint8_t* dst, int dstWidth, int dstHeight, int y1, int x1, int y2,
                              int x2);

private:
    UniRef<FrameProducer> source_;
    int outputWidth_;
    int outputHeight_;
    uint8_t* scratch_ = nullptr;
    unsigned scratchCapacity_ = 0;
};
