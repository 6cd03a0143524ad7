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

    // What the H.264 encoder copies into its core's parameters.
    // 1 main camera stream, 3 presentation (0 and 2 also defined).
    int contentMode = 1;
    // 0: no periodic key frames.
    int keyFramePeriod = 0;
    // 1 is 4:2:0; larger values fall back to it.
    int chromaFormat = 1;
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
    // Slice layout: an explicit count with an RTP limit, or the per-thread
    // initial count of automatic slicing, or a fixed layout of
    // macroblocksPerSlice (0: one slice per picture).
    int sliceCount = 0;
    int sliceRtpLimit = 0;
    int slicesPerThread = 1;
    bool fixedSliceLayout = false;
    int macroblocksPerSlice = 0;
    // Partition options; the encoder turns them into a three-level option.
    bool partitionFlags[6] = {false, false, false, false, false, false};
    int deblockingFilterIdc = 0;
    int deblockingAlpha = 0;
    int deblockingBeta = 0;
    // Passed to the core unchanged.
    int furtherFlag = 0;
    int entropyCodingMode = 0;  // 0 CAVLC
    int numRefFrames = 1;

    // 0, 1 or 2 from the partition flags.
    int partitionLevel() const {
        if (partitionFlags[0] && partitionFlags[1] && partitionFlags[2]) return 1;
        if (partitionFlags[0] && partitionFlags[1]) return 1;
        return 0;
    }
};
