#pragma once

#include "base/text/UniStr.h"

// The H.264 encoder's own parameter set, as the encoder settings record
// carries it. A plain record: the H.264 encoder reads it; what its remaining
// values mean is that encoder's business.
struct H264EncoderParams {
    static constexpr int kProfileBaseline = 66;

    int profileIdc = kProfileBaseline;
    // 0: the encoder selects the level from size, frame rate and bit rate.
    int levelIdc = 0;
    UniStr rateControlProfile{"b2r28b0e30b1e30b3e30b4e30"};
    UniStr texts[5];
    double quantizerFactors[6] = {0.65, 0.68, 2.0, 1.5, 1.5, 0.65};
};
