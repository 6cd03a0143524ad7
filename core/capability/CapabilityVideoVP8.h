#pragma once

#include "capability/CapabilityVideo.h"

// VP8 video (type VP8): a maximum frame rate and frame size (RFC 7741 max-fr
// and max-fs) and a maximum bit rate.
class CapabilityVideoVP8 : public CapabilityVideo {
public:
    // 64-bit mask bits of compare64/intersect64/isUsable64.
    static constexpr uint64_t MASK_MAXBITRATE = 0x100000;
    static constexpr uint64_t MASK_MAX_FR = 0x200000;
    static constexpr uint64_t MASK_MAX_FS = 0x400000;

    // Clock rate 90000, 60 frames per second, 3600 macroblocks.
    CapabilityVideoVP8();

    Capability* clone() const override;
    // maxBitRate when -1 or more, else -1.
    int getMaxBitRate() const override;
    // 160 (16 kbit/s).
    int getMinBitRate() const override;
    // Kind 1: 5 % of getMaxBitRate() x 100 plus 2000; -1 otherwise.
    int getPacketizationOverhead(int kind) const override;
    // The members of CapabilityVideo, then "f_maxBitRate", "f_max_fr",
    // "f_max_fs".
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    // "max-fr=<maxFr> max-fs=<maxFs>".
    UniStr getDetails() const override;
    // Every format of at most maxFs macroblocks.
    int getVideoFormats() const override;
    // maxFr, for any format.
    double getMaxFrameRate(int format) const override;
    int compare64(const Capability& other, uint64_t mask) const override;
    void intersect64(const Capability& other, uint64_t mask) override;
    // The base rule, maxFr above 0 (unless MASK_MAX_FR) and maxFs above 0
    // (unless MASK_MAX_FS).
    bool isUsable64(uint64_t mask) const override;

    int getMaxFr() const { return maxFr_; }
    int getMaxFs() const { return maxFs_; }
    void setMaxFr(int maxFr) { maxFr_ = maxFr; }
    void setMaxFs(int maxFs) { maxFs_ = maxFs; }
    // Units of 100 bit/s; -1 none.
    void setMaxBitRate(int maxBitRate) { maxBitRate_ = maxBitRate; }

private:
    int32_t maxBitRate_ = -1;
    int32_t maxFr_ = 60;
    int32_t maxFs_ = 3600;
};
