/*
 * Declares the Opus capability as one integer array, params_, indexed by a private enum, with two
 * ways of reading it. The defaulted getters suit code that needs a working value, and the raw ones
 * code that must know whether a parameter was given at all. Setters write straight into the array
 * without a check, so isUsable() has to be asked before set or parsed values are relied on.
 */
#pragma once

#include "capability/CapabilityAudio.h"

// Opus with the RFC 7587 fmtp parameters. Every parameter is optional: -1
// means "not given", and the defaulted getters then answer the RFC default.
// JSON carries only the given parameters.
class CapabilityAudioOpus : public CapabilityAudio {
public:
    // Lies outside the values a flag can take, so "given as 0" and "not given" stay distinct.
    static constexpr int NOT_GIVEN = -1;

    // One bit per parameter, for the mask arguments of compare(), isUsable() and intersect().
    // Other audio classes use the same bits for their own fields, so a mask fits one capability
    // type.
    static constexpr int MASK_MAXPLAYBACKRATE = 0x100000;
    static constexpr int MASK_SPROP_MAXCAPTURERATE = 0x200000;
    static constexpr int MASK_MAXPTIME = 0x400000;
    static constexpr int MASK_PTIME = 0x800000;
    static constexpr int MASK_MINPTIME = 0x1000000;
    static constexpr int MASK_MAXAVERAGEBITRATE = 0x2000000;
    static constexpr int MASK_STEREO = 0x4000000;
    static constexpr int MASK_SPROP_STEREO = 0x8000000;
    static constexpr int MASK_CBR = 0x10000000;
    static constexpr int MASK_USEINBANDFEC = 0x20000000;
    // Bit 30, the highest one a positive 32-bit int can hold, so no further mask fits above it.
    static constexpr int MASK_USEDTX = 0x40000000;

    CapabilityAudioOpus();

    Capability* clone() const override;
    // getMaxAverageBitRate() / 100.
    int getMaxBitRate() const override { return getMaxAverageBitRate() / 100; }
    // In units of 100 bit/s like getMaxBitRate() and independent of the parameters; with the
    // defaults the pair is 60 and 1280.
    int getMinBitRate() const override { return 60; }
    int getPacketizationOverhead(int kind) const override;
    JSON_object toJSON() const override;
    // Resets every parameter to "not given" first.
    bool fromJSON(const JSON_object& json) override;
    // Copies the raw values, so what is not given here is not given in the target either.
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    // Constant, one frame per 20 ms; setPtime() does not change it.
    int getFramesPerSecond() const override { return 50; }

    // Defaulted getters: the value, or the default when not given.
    virtual int getMaxPlaybackRate() const;      // 48000
    virtual int getSpropMaxCaptureRate() const;  // 48000
    virtual int getMaxPtime() const;             // 120 ms
    virtual int getPtime() const;                // 20 ms
    virtual int getMinPtime() const;             // 3 ms
    virtual int getMaxAverageBitRate() const;    // 128000 bit/s
    virtual int getStereo() const;               // 0
    virtual int getSpropStereo() const;          // 0
    virtual int getCbr() const;                  // 0
    virtual int getUseInbandFec() const;         // 0
    virtual int getUseDtx() const;               // 0
    // Raw getters: -1 when not given.
    virtual int getRawMaxPlaybackRate() const { return params_[kMaxPlaybackRate]; }
    // After setStereo(0) the raw getter answers 0, and after a reset -1, whereas getStereo()
    // answers 0 in both cases.
    virtual int getRawSpropMaxCaptureRate() const { return params_[kSpropMaxCaptureRate]; }
    virtual int getRawMaxPtime() const { return params_[kMaxPtime]; }
    virtual int getRawPtime() const { return params_[kPtime]; }
    virtual int getRawMinPtime() const { return params_[kMinPtime]; }
    virtual int getRawMaxAverageBitRate() const { return params_[kMaxAverageBitRate]; }
    virtual int getRawStereo() const { return params_[kStereo]; }
    virtual int getRawSpropStereo() const { return params_[kSpropStereo]; }
    virtual int getRawCbr() const { return params_[kCbr]; }
    virtual int getRawUseInbandFec() const { return params_[kUseInbandFec]; }
    virtual int getRawUseDtx() const { return params_[kUseDtx]; }
    // Setters; -1 makes the parameter "not given" again.
    virtual void setMaxPlaybackRate(int v) { params_[kMaxPlaybackRate] = v; }
    virtual void setSpropMaxCaptureRate(int v) { params_[kSpropMaxCaptureRate] = v; }
    virtual void setMaxPtime(int v) { params_[kMaxPtime] = v; }
    virtual void setPtime(int v) { params_[kPtime] = v; }
    virtual void setMinPtime(int v) { params_[kMinPtime] = v; }
    virtual void setMaxAverageBitRate(int v) { params_[kMaxAverageBitRate] = v; }
    virtual void setStereo(int v) { params_[kStereo] = v; }
    virtual void setSpropStereo(int v) { params_[kSpropStereo] = v; }
    virtual void setCbr(int v) { params_[kCbr] = v; }
    virtual void setUseInbandFec(int v) { params_[kUseInbandFec] = v; }
    virtual void setUseDtx(int v) { params_[kUseDtx] = v; }
    // Every parameter back to "not given".
    virtual void resetParameters();

private:
    // Indexes of params_, in the order of the parameter table (and JSON).
    enum Param : int {
        // Must stay at 0, and the values must stay without gaps, because loops run from 0 to
        // kParamCount over params_ and kParams alike.
        kMaxPlaybackRate,
        kSpropMaxCaptureRate,
        kMaxPtime,
        kPtime,
        kMinPtime,
        kMaxAverageBitRate,
        kStereo,
        kSpropStereo,
        kCbr,
        kUseInbandFec,
        kUseDtx,
        // Not a parameter but the size of both arrays; a new entry goes before it and needs its
        // table row at the same position.
        kParamCount
    };
    // Left incomplete here; the definition stands beside the table, where the range type it uses
    // is visible.
    struct ParamInfo;
    static const ParamInfo kParams[kParamCount];

    // The index is not checked, so it must be a Param value below kParamCount.
    int defaulted(int index) const;

    int32_t params_[kParamCount];
};
