#pragma once

#include "capability/CapabilityAudio.h"

// G.729 with its annexes A and B. Its JSON writer puts the frame count under
// "value" while the reader takes it from "value_", so a written count does not
// come back through JSON.
class CapabilityAudioG729 : public CapabilityAudio {
public:
    static constexpr int kDefaultValue = 2;
    static constexpr int MASK_VALUE = 0x100000;
    static constexpr int MASK_ANNEX_A = 0x200000;
    static constexpr int MASK_ANNEX_B = 0x400000;

    CapabilityAudioG729();

    Capability* clone() const override;
    int getMaxBitRate() const override { return 80; }
    int getMinBitRate() const override { return 80; }
    int getDefaultPayloadType() const override { return 18; }
    // "A"/"a" sets annex A to enable, "B"/"b" annex B; other characters are
    // ignored. Always false.
    bool setAnnexes(const UniStrAbstract& letters, bool enable) override;
    // "AB", "A", "B" or "".
    UniStr getAnnexes() const override;
    int getPacketizationOverhead(int kind) const override;
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    // Maximum number of 10 ms frames per packet.
    virtual int getValue() const { return value_; }
    virtual void setValue(int value) { value_ = value; }
    virtual bool getAnnexA() const { return annexA_; }
    virtual void setAnnexA(bool on) { annexA_ = on; }
    virtual bool getAnnexB() const { return annexB_; }
    virtual void setAnnexB(bool on) { annexB_ = on; }

protected:
    int32_t value_ = kDefaultValue;
    bool annexA_ = false;
    bool annexB_ = false;
};

// G.723.1; silence suppression shows as annex "A".
class CapabilityAudioG7231 : public CapabilityAudio {
public:
    static constexpr int kDefaultMaxAlSduAudioFrames = 1;
    static constexpr int MASK_MAX_AL_SDU_AUDIO_FRAMES = 0x100000;
    static constexpr int MASK_SILENCE_SUPPRESSION = 0x200000;

    CapabilityAudioG7231();

    Capability* clone() const override;
    int getMaxBitRate() const override { return 63; }
    int getMinBitRate() const override { return 53; }
    int getDefaultPayloadType() const override { return 4; }
    // "A" when silence suppression is on, else "".
    UniStr getAnnexes() const override;
    int getPacketizationOverhead(int kind) const override;
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    virtual int getMaxAlSduAudioFrames() const { return maxAlSduAudioFrames_; }
    virtual bool getSilenceSuppression() const { return silenceSuppression_; }
    virtual void setMaxAlSduAudioFrames(int frames) { maxAlSduAudioFrames_ = frames; }
    virtual void setSilenceSuppression(bool on) { silenceSuppression_ = on; }

protected:
    int32_t maxAlSduAudioFrames_ = kDefaultMaxAlSduAudioFrames;
    bool silenceSuppression_ = false;
};
