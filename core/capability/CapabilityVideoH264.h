#pragma once

#include "capability/CapabilityVideo.h"

// H.264 video (type H264): profiles, a level and the H.241-style custom limits
// above the level (MaxMBPS, MaxFS, MaxDPB, MaxCPB, MaxBR), the packetization
// mode of RFC 6184 and the SVC variants. Levels are kept as level_idc (ten
// times the level), 9 standing for level 1b; every look-up by level snaps the
// code to a listed level (9 and 10 as 1, 13..19 as 1.3, 22..29 as 2.2, 32..39
// as 3.2, 42..49 as 4.2, 51 and above as 5.1; below 9 there is no level and
// every limit is -1).
class CapabilityVideoH264 : public CapabilityVideo {
public:
    // Profile bits (H.241 order) and their profile_idc.
    static constexpr int PROFILE_BASELINE = 64;  // 66, "B"
    static constexpr int PROFILE_MAIN = 32;      // 77, "M"
    static constexpr int PROFILE_EXTENDED = 16;  // 88, "E"
    static constexpr int PROFILE_HIGH = 8;       // 100, "H"
    static constexpr int PROFILE_HIGH10 = 4;     // 110, "H10"
    static constexpr int PROFILE_HIGH422 = 2;    // 122, "H422"
    static constexpr int PROFILE_HIGH444 = 1;    // 244, "H444"

    // Level codes (level_idc).
    static constexpr int LEVEL_1B = 9;
    static constexpr int LEVEL_1 = 10;
    static constexpr int LEVEL_1_1 = 11;
    static constexpr int LEVEL_1_2 = 12;
    static constexpr int LEVEL_1_3 = 13;
    static constexpr int LEVEL_2 = 20;
    static constexpr int LEVEL_2_1 = 21;
    static constexpr int LEVEL_2_2 = 22;
    static constexpr int LEVEL_3 = 30;
    static constexpr int LEVEL_3_1 = 31;
    static constexpr int LEVEL_3_2 = 32;
    static constexpr int LEVEL_4 = 40;
    static constexpr int LEVEL_4_1 = 41;
    static constexpr int LEVEL_4_2 = 42;
    static constexpr int LEVEL_5 = 50;
    static constexpr int LEVEL_5_1 = 51;

    // MST modes by index ("SST", "NI-T", "NI-C", "NI-TC", "I-C").
    static constexpr int MST_SST = 0;
    static constexpr int MST_NI_T = 1;
    static constexpr int MST_NI_C = 2;
    static constexpr int MST_NI_TC = 3;
    static constexpr int MST_I_C = 4;

    // svcMode values: plain, "H264-SVC", "X-H264UC".
    static constexpr int SVC_NONE = 0;
    static constexpr int SVC_H264_SVC = 1;
    static constexpr int SVC_X_H264UC = 2;

    // 64-bit mask bits of compare64/intersect64/isUsable64.
    static constexpr uint64_t MASK_MAXBITRATE = 0x100000;
    static constexpr uint64_t MASK_PROFILE = 0x200000;
    static constexpr uint64_t MASK_LEVEL = 0x400000;
    static constexpr uint64_t MASK_PROFILE_IOP = 0x800000;
    static constexpr uint64_t MASK_MAX_MBPS = 0x1000000;
    static constexpr uint64_t MASK_MAX_FS = 0x2000000;
    static constexpr uint64_t MASK_MAX_DPB = 0x4000000;
    static constexpr uint64_t MASK_MAX_CPB = 0x8000000;
    static constexpr uint64_t MASK_MAX_BR = 0x10000000;
    static constexpr uint64_t MASK_MAX_STATIC_MBPS = 0x20000000;
    static constexpr uint64_t MASK_ADDITIONAL_MODES = 0x200000000ULL;
    static constexpr uint64_t MASK_PACKETIZATION_MODE = 0x800000000ULL;

    // Clock rate 90000, Baseline at level 1, no custom limits, packetization
    // mode unset (-1, so not usable until it is set).
    CapabilityVideoH264();

    // --- overrides ---------------------------------------------------------------
    Capability* clone() const override;
    // "H264_", the profile letters, the printed snapped level ("H264_B1.3").
    UniStr getTypeName() const override;
    // "H264-SVC" or "X-H264UC" by svcMode, else "H264".
    UniStr getEncodingName() const override;
    // maxBitRate when 0 or more; else customMaxBR x 12 when 0 or more; else -1.
    int getMaxBitRate() const override;
    // 160 (16 kbit/s).
    int getMinBitRate() const override;
    int getDefaultPayloadType() const override { return -1; }
    // Kind 1: 5 % of getMaxBitRate() x 100 plus 2000; -1 otherwise.
    int getPacketizationOverhead(int kind) const override;
    // The members of CapabilityVideo, then "f_maxBitRate", "f_profile",
    // "f_level" (the level's JSON name), "f_profileIOP", "f_customMaxMBPS",
    // "f_customMaxFS", "f_customMaxDPB_bytes", "f_customMaxCPB",
    // "f_customMaxBR", "f_maxStaticMBPS", "f_packetizationMode",
    // "f_additionalModesSupported", "f_mstMode" (the mode's name).
    JSON_object toJSON() const override;
    // "f_level" is always applied: missing or unknown sets level 0.
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    // " MaxMBPS=.. MaxFS=.. MaxDPB=.. MaxFormat=.. PacketizationMode=..
    // maxStaticMBPS=.. additionalModesSupported=.. mstMode=.." run together.
    UniStr getDetails() const override;
    // Every format of at most getMaxFS() macroblocks.
    int getVideoFormats() const override;
    // getMaxMBPS() / macroblocks of the format; 0 when not supported.
    double getMaxFrameRate(int format) const override;
    int compare64(const Capability& other, uint64_t mask) const override;
    void intersect64(const Capability& other, uint64_t mask) override;
    // The base rule, a profile (or additional mode 0x40) unless MASK_PROFILE,
    // and a packetization mode of 0 to 2 unless MASK_PACKETIZATION_MODE.
    bool isUsable64(uint64_t mask) const override;

    // --- H.264 operations, in slot order ----------------------------------------
    virtual int getPacketizationModeValue() const { return packetizationMode_; }
    virtual void setPacketizationMode(int mode) { packetizationMode_ = mode; }

    // 0 for an unset (negative) mode.
    int getPacketizationMode() const { return packetizationMode_ < 0 ? 0 : packetizationMode_; }

    int getProfile() const { return profile_; }
    // Sets the profile bits; with constraintFlags, ORs into profileIOP 0x80
    // for Baseline, 0x40 for Main and 0x20 for Extended among them (a
    // profileIOP of -1 stays -1).
    void setProfile(int profileBits, bool constraintFlags);
    // 0 when profile is -1, else its lowest set bit.
    int getProfileBit() const;
    int getLevel() const { return level_; }
    void setLevel(int level) { level_ = level; }
    int getProfileIOP() const { return profileIOP_; }
    void setProfileIOP(int iop) { profileIOP_ = iop; }
    void setMaxBitRate(int maxBitRate) { maxBitRate_ = maxBitRate; }
    int getMaxBitRateValue() const { return maxBitRate_; }
    int getCustomMaxMBPS() const { return customMaxMBPS_; }
    int getCustomMaxFS() const { return customMaxFS_; }
    int getCustomMaxDPB() const { return customMaxDPB_; }
    int getCustomMaxCPB() const { return customMaxCPB_; }
    int getCustomMaxBR() const { return customMaxBR_; }
    void setCustomMaxMBPS(int value) { customMaxMBPS_ = value; }
    void setCustomMaxFS(int value) { customMaxFS_ = value; }
    void setCustomMaxDPB(int value) { customMaxDPB_ = value; }
    void setCustomMaxCPB(int value) { customMaxCPB_ = value; }
    void setCustomMaxBR(int value) { customMaxBR_ = value; }
    int getMaxStaticMBPS() const { return maxStaticMBPS_; }
    void setMaxStaticMBPS(int value) { maxStaticMBPS_ = value; }
    int getAdditionalModesSupported() const { return additionalModesSupported_; }
    void setAdditionalModesSupported(int value) { additionalModesSupported_ = value; }
    int getMstMode() const { return mstMode_; }
    void setMstMode(int mode) { mstMode_ = mode; }
    int getSvcMode() const { return svcMode_; }
    // Only 0 to 2 are taken; false otherwise.
    bool setSvcMode(int mode);

    // The custom value when 0 or more, else the snapped level's (-1 without a
    // level). MaxFS in macroblocks, MaxMBPS per second, MaxDPB in bytes, MaxBR
    // in units of 1000 bit/s.
    int getMaxFS() const;
    int getMaxMBPS() const;
    int getMaxDPB() const;
    int getMaxBR() const;
    // customMaxCPB when 0 or more; else with customMaxBR the level's MaxCPB
    // scaled by customMaxBR / the level's MaxBR; else the level's MaxCPB.
    int getMaxCPB() const;

    // Six lowercase hex digits: profile_idc of the lowest profile bit (66 when
    // none is known), profileIOP (0 when negative) and level.
    UniStr profileLevelIdString() const;
    // Only a text of exactly six hex digits is taken (false otherwise, nothing
    // changed): profile (0 gives 0; 77, 88, 100, 110, 122, 244 their profile;
    // any other Baseline), profileIOP and level.
    bool setFromProfileLevelId(const UniStrAbstract& text);

    // Fits the level to the limits and keeps the excess as custom values
    // (H.241). Negative fs or mbps take getMaxFS()/getMaxMBPS(); br -1 leaves
    // the bit rate out.
    void setCustomLimits(int fs, int mbps, int br);
    // The limits of a picture of the format at the frame rate (mbps from
    // getMaxMBPS() when the rate is not positive); a format without a size
    // changes nothing. Returns the frame rate.
    double setMaxFormat(int format, int br, double frameRate);
    // With a level above 8: customMaxBR = bitRate / divisor when that exceeds
    // the level's MaxBR, else -1.
    void setMaxBRFromBitrate(int bitRate, int divisor);

    // --- tables ----------------------------------------------------------------------
    // "SST", "NI-T", "NI-C", "NI-TC", "I-C"; "?" otherwise.
    static const char* mstModeName(int index);
    // The printed level ("1b", "1", "1.1", ... "5.1"), "?" for an unlisted code.
    static const char* levelName(int code);
    // The JSON name ("H264LEV_1_3"), "H264LEV_unknown" for an unlisted code.
    static const char* levelJsonName(int code);
    // The code of a JSON name; 0 for none.
    static int levelFromJsonName(const UniStrAbstract& name);
    // Limits of the snapped level; -1 without a level.
    static int levelMaxMBPS(int code);
    static int levelMaxFS(int code);
    static int levelMaxDPB(int code);
    static int levelMaxBR(int code);
    static int levelMaxCPB(int code);
    // The level fitting of setCustomLimits: the first candidate level whose
    // limit holds the value, one level lower (in the full order, never below
    // level 1) when the value is below that limit.
    static int levelForMaxFS(int fs);
    static int levelForMaxMBPS(int mbps);
    static int levelForMaxBR(int br);
    // The highest of the three levels, MaxBR only when above 0.
    static int levelForLimits(int fs, int mbps, int br);
    // profile_idc of a profile bit (66 for an unknown bit) and back (Baseline
    // for an unknown idc, 0 for 0).
    static int profileIdc(int profileBit);
    static int profileFromIdc(int idc);

private:
    int32_t maxBitRate_ = -1;
    int32_t profile_ = PROFILE_BASELINE;
    int32_t level_ = LEVEL_1;
    int32_t profileIOP_ = -1;
    int32_t customMaxMBPS_ = -1;
    int32_t customMaxFS_ = -1;
    int32_t customMaxDPB_ = -1;
    int32_t customMaxCPB_ = -1;
    int32_t customMaxBR_ = -1;
    int32_t maxStaticMBPS_ = -1;
    int32_t additionalModesSupported_ = -1;
    int32_t packetizationMode_ = -1;
    int32_t mstMode_ = MST_SST;
    int32_t svcMode_ = SVC_NONE;
};
