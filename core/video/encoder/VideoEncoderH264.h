#pragma once

#include "codec/video/EncoderVideoParams.h"
#include "video/encoder/VideoEncoder.h"

class EncoderH264IPP;

// The H.264 front-end: fills the H.264 settings record, creates the H.264
// encoder at the call's highest bit rate and offers its settings as a JSON
// object.
class VideoEncoderH264 : public VideoEncoder {
public:
    static constexpr int kFrameSizes = 21;
    static const int kFrameSizeTable[kFrameSizes][2];

    // width x height is the largest picture; firstWidth x firstHeight, when
    // given, the size the stream starts at.
    VideoEncoderH264(VideoEncoderOwner* owner, FrameProducer* source, int bitRate, int width,
                     int height, double frameRate, Capability* capability, int maxBitrate,
                     int firstWidth = 0, int firstHeight = 0);
    ~VideoEncoderH264() override;

    int getConfiguredWidth() override { return params_.width; }
    int getConfiguredHeight() override { return params_.height; }
    bool startThread() override { return VideoEncoder::startThread(); }
    void getSettings(JSON_object* object) override;
    void applySettings(JSON_object* object) override;
    double applyFrameRate(double fps) override;

    const EncoderVideoParamsH264& getParams() const { return params_; }
    int getRemotePacketizationMode() const { return remotePm_; }
    EncoderH264IPP* getH264Encoder();

    // The record's settings by stream kind and size (exposed for the tests).
    static void fillParams(EncoderVideoParamsH264& p, int bitRate, int width, int height,
                           double frameRate, bool presentation, int deblockingIdc);

private:
    EncoderVideoParamsH264 params_;
    int remotePm_ = 0;
};

// The VP8 front-end: its settings record only; the system has no VP8 codec.
class VideoEncoderVP8 : public VideoEncoder {
public:
    VideoEncoderVP8(VideoEncoderOwner* owner, FrameProducer* source, int bitRate, int width,
                    int height, double frameRate, Capability* capability);
    ~VideoEncoderVP8() override;

    int getConfiguredWidth() override { return params_.width; }
    int getConfiguredHeight() override { return params_.height; }
    bool startThread() override { return VideoEncoder::startThread(); }
    void getSettings(JSON_object* object) override { (void)object; }
    void applySettings(JSON_object* object) override { (void)object; }
    double applyFrameRate(double fps) override;

    const EncoderVideoParamsVP8& getParams() const { return params_; }

private:
    EncoderVideoParamsVP8 params_;
};
