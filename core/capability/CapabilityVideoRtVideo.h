#pragma once

#include "capability/CapabilityVideo.h"

// RtVideo (type RTVIDEO, encoding "x-rtvc1"): a fixed set of four formats,
// QCIF, CIF, VGA and HD-720, each with its own frame rate and bit rate. JSON,
// copy and comparison are those of CapabilityVideo.
class CapabilityVideoRtVideo : public CapabilityVideo {
public:
    static constexpr int32_t kFormats = VF_QCIF | VF_CIF | VF_VGA | VF_HD_720;  // 0x1032

    // Clock rate 90000.
    CapabilityVideoRtVideo();

    Capability* clone() const override;
    // 160 (16 kbit/s).
    int getMinBitRate() const override;
    int getVideoFormats() const override { return kFormats; }
    // 15.0 for QCIF, 30.0 for CIF, VGA and HD-720, else 0.0.
    double getMaxFrameRate(int format) const override;
    // The base rule and a non-empty format set.
    bool isUsable64(uint64_t mask) const override;

    // The height of a supported format, else 0.
    int formatHeight(int format) const;
    // Bit/s: QCIF 300000, CIF 600000, VGA 1000000, HD-720 1500000; else 0.
    int formatBitRate(int format) const;
};
