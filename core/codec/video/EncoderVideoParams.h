#pragma once

#include "base/text/UniStr.h"
#include "codec/video/H264EncoderParams.h"

// Settings of a video encoder, one subclass per codec family, with the
// defaults the front-ends start from. Values without a name of their own here
// are the encoders' to interpret.
struct EncoderVideoParams {
    virtual ~EncoderVideoParams() = default;

    bool flag0 = false;
    double frameRate = 30.0;
    int width = 352;
    int height = 288;
    // The size of the first pictures when smaller than width x height (the
    // largest the encoder takes); 0: the largest. The codec's buffers are
    // made for the size it codes, so a stream that starts small does not
    // pay for the largest picture it may grow to.
    int firstWidth = 0;
    int firstHeight = 0;
    int value0[2] = {0, 0};
    int motionSearchRange = 16;
    // The H.263 front-end sets the second to 1.
    int value1[2] = {0, 0};
    int bitrate = 0;  // bit/s
    // The H.263 and VP8 front-ends set 1250.
    int maxPacketSize = 1300;
    int value2 = 1;
    bool flag1[2] = {false, true};
    int value3 = 0;
};

struct EncoderVideoParamsVP8 : EncoderVideoParams {};

// H.263 with its annexes: D, E, F, I, J, S, T are flags; G is a value that
// means on when above 1.
struct EncoderVideoParamsH263 : EncoderVideoParams {
    static constexpr int kPayloadRfc2190 = 2190;
    static constexpr int kPayloadRfc2429 = 2429;

    // The letters of the annexes switched on, in the order D E F G I J S T.
    UniStr getAnnexesString() const;
    // For D, E, F, G, I, J, S, T in either case; any other letter: false.
    bool isAnnexEnabled(char letter) const;
    // Switching G on keeps its value; switching it off sets 1.
    bool setAnnex(char letter, bool enabled);

    bool annexD = false;
    bool annexE = false;
    bool annexF = false;
    int annexG = 1;
    bool annexI = false;
    bool annexJ = false;
    bool annexS = false;
    bool annexT = false;
    int value4 = 2;
    bool flag2 = true;
    // The front-end stores here whether the bit rate is at most 64000.
    int lowBitrate = 1;
    bool flag3 = false;
    // RTP payload format: 2190 or 2429, set by the front-end.
    int payloadFormat = 0;
    int value5[6] = {};

private:
    bool* flagOf(char upper);
};

struct EncoderVideoParamsH264 : EncoderVideoParams {
    int getProfile() const { return h264.profileIdc; }
    // The lowest level (10 x major + minor) that the frame size, the
    // macroblock rate and the bit rate all allow.
    int computeLevel() const;

    H264EncoderParams h264;
};
