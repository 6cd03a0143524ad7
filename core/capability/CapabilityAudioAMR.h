#pragma once

#include "capability/CapabilityAudio.h"

// AMR (narrowband) with its rate code and comfort-noise options.
class CapabilityAudioAMR : public CapabilityAudio {
public:
    static constexpr int MASK_MAX_AL_SDU_AUDIO_FRAMES = 0x100000;
    static constexpr int MASK_BIT_RATE = 0x200000;
    static constexpr int MASK_GSM_AMR_COMFORT_NOISE = 0x400000;
    static constexpr int MASK_GSM_EFR_COMFORT_NOISE = 0x800000;
    static constexpr int MASK_IS641_COMFORT_NOISE = 0x1000000;
    static constexpr int MASK_PDC_EFR_COMFORT_NOISE = 0x2000000;

    CapabilityAudioAMR();

    Capability* clone() const override;
    int getMaxBitRate() const override { return 122; }
    int getMinBitRate() const override { return 48; }
    int getPacketizationOverhead(int kind) const override;
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    virtual int getMaxAlSduAudioFrames() const { return maxAlSduAudioFrames_; }
    // The AMR rate code.
    virtual int getBitRate() const { return bitRate_; }
    virtual bool getGsmAmrComfortNoise() const { return gsmAmrComfortNoise_; }
    virtual bool getGsmEfrComfortNoise() const { return gsmEfrComfortNoise_; }
    virtual bool getIs641ComfortNoise() const { return is641ComfortNoise_; }
    virtual bool getPdcEfrComfortNoise() const { return pdcEfrComfortNoise_; }
    virtual void setMaxAlSduAudioFrames(int frames) { maxAlSduAudioFrames_ = frames; }
    virtual void setBitRate(int rateCode) { bitRate_ = rateCode; }
    virtual void setGsmAmrComfortNoise(bool on) { gsmAmrComfortNoise_ = on; }
    virtual void setGsmEfrComfortNoise(bool on) { gsmEfrComfortNoise_ = on; }
    virtual void setIs641ComfortNoise(bool on) { is641ComfortNoise_ = on; }
    virtual void setPdcEfrComfortNoise(bool on) { pdcEfrComfortNoise_ = on; }

protected:
    int32_t maxAlSduAudioFrames_ = 1;
    int32_t bitRate_ = 7;
    bool gsmAmrComfortNoise_ = false;
    bool gsmEfrComfortNoise_ = false;
    bool is641ComfortNoise_ = false;
    bool pdcEfrComfortNoise_ = false;
};
