#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "base/container/TUniVector.h"
#include "codec/video/EncoderVideo.h"
#include "codec/video/FrameProducer.h"

// Every video decoder is a codec object (class id, direction, logger,
// capability queries) and a frame producer: the consumer pulls decoded frames
// into its own buffer with getFrame().
class DecoderVideo : public CodecVideo, public FrameProducer {
public:
    explicit DecoderVideo(int codecClass) : CodecVideo(DIR_DECODER, codecClass) {}
    ~DecoderVideo() override = default;

    // Debug visualisation switches; nothing by default.
    virtual void setXRayMode1(bool on) { (void)on; }
    virtual void setXRayMode2(bool on) { (void)on; }
    // Every concrete decoder answers getMaxFrameSizeMB().
    virtual int getMaxFrameSize2() = 0;
    // Payload of the last SEI unit; by default one process-wide empty vector.
    virtual TUniVector<unsigned char>& getSEIData();

    // A consumer that keeps its buffer at the size of the pictures in use
    // gives a sizer. A decoder that takes one (takesFrameSizer) asks it, just
    // before it writes a picture, for a buffer of the picture's I420 bytes and
    // writes there instead of into getFrame's buffer; the sizer answers a
    // buffer of at least that many bytes. Other decoders write into getFrame's
    // buffer, which must then hold the largest picture. Called on the thread
    // that calls getFrame.
    using FrameSizer = std::function<uint8_t*(int bytes)>;
    void setFrameSizer(FrameSizer sizer) { sizer_ = std::move(sizer); }
    bool hasFrameSizer() const { return static_cast<bool>(sizer_); }
    virtual bool takesFrameSizer() const { return false; }

protected:
    // Where a picture of `bytes` goes: the sizer's buffer, else `given`.
    uint8_t* bufferForPicture(uint8_t* given, int bytes) {
        return sizer_ && given != nullptr ? sizer_(bytes) : given;
    }

private:
    FrameSizer sizer_;
};

// The common base of the two H.264 decoders: a stored pixel aspect ratio.
class DecoderVideoH264 : public DecoderVideo {
public:
    DecoderVideoH264() : DecoderVideo(CLASS_H264) {}

    double getPixelAspectRatio() override { return pixelAspectRatio_; }
    virtual void setPixelAspectRatio(double ratio) { pixelAspectRatio_ = ratio; }

protected:
    double pixelAspectRatio_ = 1.0;
};

// The H.263 branch (base of the H.263 decoder).
class DecoderVideoH263 : public DecoderVideo {
public:
    DecoderVideoH263() : DecoderVideo(CLASS_H263) {}
};

// The fields of a sequence parameter set that decide its pixel aspect ratio,
// named as in ITU-T H.264.
struct SpsAspectFields {
    int aspect_ratio_info_present_flag = 0;
    int aspect_ratio_idc = 0;
    int sar_width = 0;
    int sar_height = 0;
    int pic_width_in_mbs_minus1 = 0;
    int pic_height_in_map_units_minus1 = 0;
};

class H264RBSP_SPS;

// The pixel aspect ratio of a sequence parameter set: the VUI's aspect ratio
// when it gives one (Table E-1, Extended_SAR in single precision), else the
// coded-size table; 0.0 for a missing set; -1.0 when the size says nothing.
double pixelAspectRatioForSps(const SpsAspectFields& sps);
double pixelAspectRatioForSps(const H264RBSP_SPS* sps);
// The ratio a frame size implies on its own.
double pixelAspectRatioForSize(int width, int height, bool squareCif);
