#pragma once

#include "capability/CapabilityAudio.h"

// G.722.1 at 24 or 32 kbit/s. The constructor leaves maxBitRate unset (-1):
// whoever creates one (SDP, the negotiator, JSON) sets 24000 or 32000; until
// then the capability is not usable and reports no bit rate.
class CapabilityAudioG7221 : public CapabilityAudio {
public:
    static constexpr int kUnsetMaxBitRate = -1;
    static constexpr int MASK_MAX_BIT_RATE = 0x100000;
    static constexpr int MASK_MAX_FRAMES_PER_PACKET = 0x200000;

    CapabilityAudioG7221();

    Capability* clone() const override;
    // maxBitRate (bit/s) divided by 100; -1 while unset.
    int getMaxBitRate() const override;
    int getMinBitRate() const override { return getMaxBitRate(); }
    int getPacketizationOverhead(int kind) const override;
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    // Bit/s (24000 or 32000).
    virtual int getMaxBitRateBps() const { return maxBitRate_; }
    virtual int getMaxFramesPerPacket() const { return maxFramesPerPacket_; }
    virtual void setMaxBitRateBps(int bitsPerSecond) { maxBitRate_ = bitsPerSecond; }
    virtual void setMaxFramesPerPacket(int frames) { maxFramesPerPacket_ = frames; }

protected:
    int32_t maxBitRate_ = kUnsetMaxBitRate;
    int32_t maxFramesPerPacket_ = 1;
};

// G.722.1 Annex C (14 kHz); its rates are the supported extended modes.
class CapabilityAudioG7221C : public CapabilityAudio {
public:
    static constexpr int MODE_48K = 0x10;
    static constexpr int MODE_32K = 0x20;
    static constexpr int MODE_24K = 0x40;
    static constexpr int ALL_MODES = MODE_48K | MODE_32K | MODE_24K;
    static constexpr int MASK_SUPPORTED_EXTENDED_MODES = 0x100000;
    static constexpr int MASK_MAX_FRAMES_PER_PACKET = 0x200000;

    CapabilityAudioG7221C();

    Capability* clone() const override;
    // Rate of the highest (lowest) supported mode; -1 when no mode is set.
    int getMaxBitRate() const override;
    int getMinBitRate() const override;
    int getPacketizationOverhead(int kind) const override;
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    virtual int getSupportedExtendedModes() const { return supportedExtendedModes_; }
    virtual int getMaxFramesPerPacket() const { return maxFramesPerPacket_; }
    virtual void setSupportedExtendedModes(int modes) { supportedExtendedModes_ = modes; }
    virtual void setMaxFramesPerPacket(int frames) { maxFramesPerPacket_ = frames; }

    // Units of 100 bit/s of one mode bit: 0x10 480, 0x20 320, 0x40 240, else -1.
    static int modeBitRate(int mode);
    // 0x10 before 0x20 before 0x40; 0 when none.
    int getHighestMode() const;
    // 0x40 before 0x20 before 0x10; 0 when none.
    int getLowestMode() const;
    // True when any of the bits is supported.
    bool supportsMode(int bits) const { return (supportedExtendedModes_ & bits) != 0; }

protected:
    int32_t maxFramesPerPacket_ = 1;
    int32_t supportedExtendedModes_ = ALL_MODES;
};
