#pragma once

#include "capability/CapabilityAudio.h"

// G.711 (A-law and mu-law), G.722 and G.728: codecs whose one parameter is a
// frames-per-packet count ("value" in JSON).

// The shared rules of those codecs: the count is written and read as "value",
// compared and intersected as an ordered field under MASK_VALUE, and must be
// above 0 for the capability to be usable.
class CapabilityAudioFrameCount : public CapabilityAudio {
public:
    static constexpr int MASK_VALUE = 0x100000;

    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    virtual int getValue() const { return value_; }
    virtual void setValue(int value) { value_ = value; }

protected:
    // Sets the 8000 Hz clock rate of all three codecs.
    CapabilityAudioFrameCount(int type, int defaultValue);

    // Headers of RTP over UDP and IP (40 bytes a packet) at 64 kbit/s with a
    // packet every `value` 1 ms frames; -1 for other kinds or no frames.
    int pcmOverhead(int kind) const;

    int32_t value_;
};

// G.711 and G.722 keep the maximum packet duration in 1 ms frames.
class CapabilityAudioG711 : public CapabilityAudioFrameCount {
public:
    static constexpr int kDefaultValue = 20;

    // type: TYPE_G711A or TYPE_G711U.
    explicit CapabilityAudioG711(int type) : CapabilityAudioFrameCount(type, kDefaultValue) {}

    Capability* clone() const override;
    int getPacketizationOverhead(int kind) const override { return pcmOverhead(kind); }

    virtual void setFramesPerPacket(int frames) { setValue(frames); }
    virtual int getFramesPerPacket() const { return getValue(); }
};

class CapabilityAudioG711A : public CapabilityAudioG711 {
public:
    CapabilityAudioG711A() : CapabilityAudioG711(TYPE_G711A) {}
    Capability* clone() const override;
    void copyTo(Capability& target) const override { CapabilityAudioG711::copyTo(target); }
    int getMaxBitRate() const override { return 640; }
    int getMinBitRate() const override { return 640; }
    int getDefaultPayloadType() const override { return 8; }
};

class CapabilityAudioG711U : public CapabilityAudioG711 {
public:
    CapabilityAudioG711U() : CapabilityAudioG711(TYPE_G711U) {}
    Capability* clone() const override;
    void copyTo(Capability& target) const override { CapabilityAudioG711::copyTo(target); }
    int getMaxBitRate() const override { return 640; }
    int getMinBitRate() const override { return 640; }
    int getDefaultPayloadType() const override { return 0; }
};

// G.722 at 64 kbit/s, with the frame rules of G.711 (but not a G.711 class).
class CapabilityAudioG722 : public CapabilityAudioFrameCount {
public:
    static constexpr int kDefaultValue = 20;

    CapabilityAudioG722() : CapabilityAudioFrameCount(TYPE_G722, kDefaultValue) {}

    Capability* clone() const override;
    int getMaxBitRate() const override { return 640; }
    int getMinBitRate() const override { return 640; }
    int getDefaultPayloadType() const override { return 9; }
    int getPacketizationOverhead(int kind) const override { return pcmOverhead(kind); }

    virtual void setFramesPerPacket(int frames) { setValue(frames); }
    virtual int getFramesPerPacket() const { return getValue(); }
};

// G.728: "value" is the maximum number of frames per packet.
class CapabilityAudioG728 : public CapabilityAudioFrameCount {
public:
    static constexpr int kDefaultValue = 8;

    CapabilityAudioG728() : CapabilityAudioFrameCount(TYPE_G728, kDefaultValue) {}

    Capability* clone() const override;
    int getMaxBitRate() const override { return 160; }
    int getMinBitRate() const override { return 160; }
    int getDefaultPayloadType() const override { return 15; }
    int getPacketizationOverhead(int kind) const override;
};
