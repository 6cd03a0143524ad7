#include "capability/CapabilityVideoH264.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>

#include "base/text/UniStrBuf.h"
#include "capability/detail/CapabilityJsonReader.h"
#include "capability/detail/H264LevelTable.h"
#include "capability/detail/VideoCapabilityRules.h"
#include "log/json/JSON_primitive.h"

namespace {

using capability_detail::H264LevelRow;
using capability_detail::snappedH264LevelRow;

struct ProfileRow {
    int bit;
    int idc;
    const char* letters;
};

// H.241 order: the order of the letters in the type name.
constexpr ProfileRow kProfiles[] = {
    {CapabilityVideoH264::PROFILE_BASELINE, 66, "B"},
    {CapabilityVideoH264::PROFILE_MAIN, 77, "M"},
    {CapabilityVideoH264::PROFILE_EXTENDED, 88, "E"},
    {CapabilityVideoH264::PROFILE_HIGH, 100, "H"},
    {CapabilityVideoH264::PROFILE_HIGH10, 110, "H10"},
    {CapabilityVideoH264::PROFILE_HIGH422, 122, "H422"},
    {CapabilityVideoH264::PROFILE_HIGH444, 244, "H444"},
};

constexpr const char* kMstModeNames[] = {"SST", "NI-T", "NI-C", "NI-TC", "I-C"};

// The candidate levels of the H.241 level fitting, per limit: the levels at
// which that limit grows.
constexpr int kFullLevelOrder[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51};
constexpr int kLevelsByMaxFS[] = {10, 11, 21, 22, 31, 32, 40, 42, 50, 51};
constexpr int kLevelsByMaxMBPS[] = {10, 11, 12, 13, 21, 22, 30, 31, 32, 40, 42, 50, 51};
constexpr int kLevelsByMaxBR[] = {10, 11, 12, 13, 20, 21, 30, 31, 32, 41, 50, 51};

// The first candidate whose limit holds the value (the last one when none
// does); one level lower in the full order when the value is below that
// limit, never below level 1.
template <size_t N>
int fitLevel(const int (&candidates)[N], int H264LevelRow::*limit, long long value) {
    int level = candidates[N - 1];
    for (int code : candidates) {
        if (capability_detail::findH264LevelRow(code)->*limit >= value) {
            level = code;
            break;
        }
    }
    if (value < capability_detail::findH264LevelRow(level)->*limit) {
        const int* at = std::find(std::begin(kFullLevelOrder), std::end(kFullLevelOrder), level);
        if (at != std::begin(kFullLevelOrder)) level = *(at - 1);
    }
    return level;
}

int snappedLimit(int code, int H264LevelRow::*limit) {
    const H264LevelRow* row = snappedH264LevelRow(code);
    return row != nullptr ? row->*limit : -1;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A negative value of a bit-set field counts as no bits.
int32_t bitsOrZero(int32_t value) {
    return value < 0 ? 0 : value;
}

}  // namespace

CapabilityVideoH264::CapabilityVideoH264() : CapabilityVideo(TYPE_H264) {
    clockRate_ = 90000;
}

Capability* CapabilityVideoH264::clone() const {
    CapabilityVideoH264* copy = new CapabilityVideoH264();
    copyTo(*copy);
    return copy;
}

UniStr CapabilityVideoH264::getTypeName() const {
    UniStrBuf out("H264_");
    for (const ProfileRow& row : kProfiles) {
        if ((profile_ & row.bit) != 0) out.append(row.letters);
    }
    out.append(levelName(capability_detail::snapH264Level(level_)));
    return UniStr(out);
}

UniStr CapabilityVideoH264::getEncodingName() const {
    if (svcMode_ == SVC_H264_SVC) return UniStr("H264-SVC");
    if (svcMode_ == SVC_X_H264UC) return UniStr("X-H264UC");
    return CapabilityVideo::getEncodingName();
}

int CapabilityVideoH264::getMaxBitRate() const {
    if (maxBitRate_ >= 0) return maxBitRate_;
    if (customMaxBR_ >= 0) {
        return static_cast<int>(std::min<long long>(customMaxBR_ * 12LL, INT_MAX));
    }
    return -1;
}

int CapabilityVideoH264::getMinBitRate() const {
    return capability_detail::kVideoMinBitRate;
}

int CapabilityVideoH264::getPacketizationOverhead(int kind) const {
    return capability_detail::packetizationOverhead(kind, getMaxBitRate());
}

// --- limits -------------------------------------------------------------------------

int CapabilityVideoH264::getMaxFS() const {
    return customMaxFS_ >= 0 ? customMaxFS_ : levelMaxFS(level_);
}

int CapabilityVideoH264::getMaxMBPS() const {
    return customMaxMBPS_ >= 0 ? customMaxMBPS_ : levelMaxMBPS(level_);
}

int CapabilityVideoH264::getMaxDPB() const {
    return customMaxDPB_ >= 0 ? customMaxDPB_ : levelMaxDPB(level_);
}

int CapabilityVideoH264::getMaxBR() const {
    return customMaxBR_ >= 0 ? customMaxBR_ : levelMaxBR(level_);
}

int CapabilityVideoH264::getMaxCPB() const {
    if (customMaxCPB_ >= 0) return customMaxCPB_;
    const H264LevelRow* row = snappedH264LevelRow(level_);
    if (row == nullptr) return -1;
    if (customMaxBR_ >= 0) {
        // The coded picture buffer grows with the bit rate above the level's.
        const long long scaled = static_cast<long long>(row->maxCPB) * customMaxBR_ / row->maxBR;
        return static_cast<int>(std::min<long long>(scaled, INT_MAX));
    }
    return row->maxCPB;
}

int CapabilityVideoH264::getVideoFormats() const {
    const int maxFS = getMaxFS();
    int formats = 0;
    for (int bit = VF_SQCIF; bit <= VF_HIGHEST; bit <<= 1) {
        if (videoFormatMacroblocks(bit) <= maxFS) formats |= bit;
    }
    return formats;
}

double CapabilityVideoH264::getMaxFrameRate(int format) const {
    if (!isVideoFormatSupported(format)) return 0.0;
    const int macroblocks = videoFormatMacroblocks(format);
    const int mbps = getMaxMBPS();
    if (macroblocks <= 0 || mbps < 0) return 0.0;
    return static_cast<double>(mbps) / macroblocks;
}

UniStr CapabilityVideoH264::getDetails() const {
    UniStrBuf out;
    out.appendFormat(
        " MaxMBPS=%d MaxFS=%d MaxDPB=%d MaxFormat=%s PacketizationMode=%d maxStaticMBPS=%d"
        " additionalModesSupported=%d mstMode=%s",
        getMaxMBPS(), getMaxFS(), getMaxDPB(), videoFormatName(getMaxVideoFormat()),
        packetizationMode_, maxStaticMBPS_, additionalModesSupported_, mstModeName(mstMode_));
    return UniStr(out);
}

// --- profile and level ---------------------------------------------------------------

void CapabilityVideoH264::setProfile(int profileBits, bool constraintFlags) {
    profile_ = profileBits;
    if (!constraintFlags || profileIOP_ == -1) return;
    if ((profileBits & PROFILE_BASELINE) != 0) profileIOP_ |= 0x80;
    if ((profileBits & PROFILE_MAIN) != 0) profileIOP_ |= 0x40;
    if ((profileBits & PROFILE_EXTENDED) != 0) profileIOP_ |= 0x20;
}

int CapabilityVideoH264::getProfileBit() const {
    if (profile_ == -1) return 0;
    const uint32_t bits = static_cast<uint32_t>(profile_);
    return static_cast<int>(bits & (0u - bits));
}

bool CapabilityVideoH264::setSvcMode(int mode) {
    if (mode < SVC_NONE || mode > SVC_X_H264UC) return false;
    svcMode_ = mode;
    return true;
}

UniStr CapabilityVideoH264::profileLevelIdString() const {
    const int idc = profile_ == -1 ? 66 : profileIdc(getProfileBit());
    const int iop = profileIOP_ < 0 ? 0 : profileIOP_;
    char text[16];
    std::snprintf(text, sizeof(text), "%02x%02x%02x", idc & 0xFF, iop & 0xFF, level_ & 0xFF);
    return UniStr(text);
}

bool CapabilityVideoH264::setFromProfileLevelId(const UniStrAbstract& text) {
    if (text.length() != 6) return false;
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(text.charAt(2 * i));
        const int low = hexDigit(text.charAt(2 * i + 1));
        if (high < 0 || low < 0) return false;
        bytes[i] = high * 16 + low;
    }
    profile_ = profileFromIdc(bytes[0]);
    profileIOP_ = bytes[1];
    level_ = bytes[2];
    return true;
}

void CapabilityVideoH264::setCustomLimits(int fs, int mbps, int br) {
    if (fs < 0) fs = getMaxFS();
    if (mbps < 0) mbps = getMaxMBPS();
    customMaxMBPS_ = customMaxFS_ = customMaxDPB_ = customMaxCPB_ = customMaxBR_ = -1;

    const int levelFS = levelForMaxFS(fs);
    const int levelMBPS = levelForMaxMBPS(mbps);
    const int levelBR = br >= 0 ? levelForMaxBR(br) : 0;
    level_ = std::min(levelFS, levelMBPS);
    if (br >= 0) level_ = std::min(level_, levelBR);

    if (fs > levelMaxFS(level_)) {
        customMaxFS_ = fs;
        customMaxDPB_ = levelMaxDPB(levelFS);
    }
    if (mbps > levelMaxMBPS(level_)) customMaxMBPS_ = mbps;
    if (br >= 0 && br > levelMaxBR(level_)) {
        customMaxBR_ = br;
        customMaxCPB_ = levelMaxCPB(levelBR);
    }
    // Very low rates (a still picture now and then) are always signalled.
    if (mbps <= 98) customMaxMBPS_ = mbps;
}

double CapabilityVideoH264::setMaxFormat(int format, int br, double frameRate) {
    const int width = videoFormatWidth(format);
    const int height = videoFormatHeight(format);
    if (width == 0) return frameRate;
    const int fs = ((height + 15) & ~15) * ((width + 15) & ~15) / 256;
    int mbps = getMaxMBPS();
    if (frameRate > 0) {
        const double product = fs * frameRate;
        mbps = product >= INT_MAX ? INT_MAX : static_cast<int>(product);
    }
    setCustomLimits(fs, mbps, br);
    return frameRate;
}

void CapabilityVideoH264::setMaxBRFromBitrate(int bitRate, int divisor) {
    // A divisor of 0 or less gives no rate; nothing is changed.
    if (level_ <= 8 || divisor <= 0) return;
    const int br = bitRate / divisor;
    customMaxBR_ = br > levelMaxBR(level_) ? br : -1;
}

// --- tables -----------------------------------------------------------------------------

const char* CapabilityVideoH264::mstModeName(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kMstModeNames))) return "?";
    return kMstModeNames[index];
}

const char* CapabilityVideoH264::levelName(int code) {
    const H264LevelRow* row = capability_detail::findH264LevelRow(code);
    return row != nullptr ? row->printed : "?";
}

const char* CapabilityVideoH264::levelJsonName(int code) {
    const H264LevelRow* row = capability_detail::findH264LevelRow(code);
    return row != nullptr ? row->jsonName : "H264LEV_unknown";
}

int CapabilityVideoH264::levelFromJsonName(const UniStrAbstract& name) {
    for (const H264LevelRow& row : capability_detail::kH264Levels) {
        if (name == row.jsonName) return row.code;
    }
    return 0;
}

int CapabilityVideoH264::levelMaxMBPS(int code) {
    return snappedLimit(code, &H264LevelRow::maxMBPS);
}
int CapabilityVideoH264::levelMaxFS(int code) {
    return snappedLimit(code, &H264LevelRow::maxFS);
}
int CapabilityVideoH264::levelMaxDPB(int code) {
    return snappedLimit(code, &H264LevelRow::maxDPBBytes);
}
int CapabilityVideoH264::levelMaxBR(int code) {
    return snappedLimit(code, &H264LevelRow::maxBR);
}
int CapabilityVideoH264::levelMaxCPB(int code) {
    return snappedLimit(code, &H264LevelRow::maxCPB);
}

int CapabilityVideoH264::levelForMaxFS(int fs) {
    return fitLevel(kLevelsByMaxFS, &H264LevelRow::maxFS, fs);
}

int CapabilityVideoH264::levelForMaxMBPS(int mbps) {
    return fitLevel(kLevelsByMaxMBPS, &H264LevelRow::maxMBPS, mbps);
}

int CapabilityVideoH264::levelForMaxBR(int br) {
    return fitLevel(kLevelsByMaxBR, &H264LevelRow::maxBR, br);
}

int CapabilityVideoH264::levelForLimits(int fs, int mbps, int br) {
    int level = std::max(levelForMaxFS(fs), levelForMaxMBPS(mbps));
    if (br > 0) level = std::max(level, levelForMaxBR(br));
    return level;
}

int CapabilityVideoH264::profileIdc(int profileBit) {
    for (const ProfileRow& row : kProfiles) {
        if (row.bit == profileBit) return row.idc;
    }
    return 66;
}

int CapabilityVideoH264::profileFromIdc(int idc) {
    if (idc == 0) return 0;
    for (const ProfileRow& row : kProfiles) {
        if (row.idc == idc) return row.bit;
    }
    return PROFILE_BASELINE;
}

// --- JSON and copy ---------------------------------------------------------------------

JSON_object CapabilityVideoH264::toJSON() const {
    JSON_object json = CapabilityVideo::toJSON();
    capJsonPut(json, "f_maxBitRate", static_cast<int>(maxBitRate_));
    capJsonPut(json, "f_profile", static_cast<int>(profile_));
    capJsonPut(json, "f_level", levelJsonName(level_));
    capJsonPut(json, "f_profileIOP", static_cast<int>(profileIOP_));
    capJsonPut(json, "f_customMaxMBPS", static_cast<int>(customMaxMBPS_));
    capJsonPut(json, "f_customMaxFS", static_cast<int>(customMaxFS_));
    capJsonPut(json, "f_customMaxDPB_bytes", static_cast<int>(customMaxDPB_));
    capJsonPut(json, "f_customMaxCPB", static_cast<int>(customMaxCPB_));
    capJsonPut(json, "f_customMaxBR", static_cast<int>(customMaxBR_));
    capJsonPut(json, "f_maxStaticMBPS", static_cast<int>(maxStaticMBPS_));
    capJsonPut(json, "f_packetizationMode", static_cast<int>(packetizationMode_));
    capJsonPut(json, "f_additionalModesSupported", static_cast<int>(additionalModesSupported_));
    capJsonPut(json, "f_mstMode", mstModeName(mstMode_));
    return json;
}

bool CapabilityVideoH264::fromJSON(const JSON_object& json) {
    const bool ok = CapabilityVideo::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityVideoH264");
    reader.readInt("f_maxBitRate", maxBitRate_);
    reader.readInt("f_profile", profile_);
    // The level is always taken: a missing or unknown name leaves no level.
    UniStr levelText;
    reader.readString("f_level", levelText);
    level_ = levelFromJsonName(levelText);
    reader.readInt("f_profileIOP", profileIOP_);
    reader.readInt("f_customMaxMBPS", customMaxMBPS_);
    reader.readInt("f_customMaxFS", customMaxFS_);
    reader.readInt("f_customMaxDPB_bytes", customMaxDPB_);
    reader.readInt("f_customMaxCPB", customMaxCPB_);
    reader.readInt("f_customMaxBR", customMaxBR_);
    reader.readInt("f_maxStaticMBPS", maxStaticMBPS_);
    reader.readInt("f_packetizationMode", packetizationMode_);
    reader.readInt("f_additionalModesSupported", additionalModesSupported_);
    UniStr mstText;
    if (reader.readString("f_mstMode", mstText)) {
        for (int i = 0; i < static_cast<int>(std::size(kMstModeNames)); ++i) {
            if (mstText == kMstModeNames[i]) mstMode_ = i;
        }
    }
    return ok && reader.ok();
}

void CapabilityVideoH264::copyTo(Capability& target) const {
    CapabilityVideo::copyTo(target);
    CapabilityVideoH264* h264 = dynamic_cast<CapabilityVideoH264*>(&target);
    if (h264 == nullptr || h264 == this) return;
    h264->maxBitRate_ = maxBitRate_;
    h264->profile_ = profile_;
    h264->level_ = level_;
    h264->profileIOP_ = profileIOP_;
    h264->customMaxMBPS_ = customMaxMBPS_;
    h264->customMaxFS_ = customMaxFS_;
    h264->customMaxDPB_ = customMaxDPB_;
    h264->customMaxCPB_ = customMaxCPB_;
    h264->customMaxBR_ = customMaxBR_;
    h264->maxStaticMBPS_ = maxStaticMBPS_;
    h264->additionalModesSupported_ = additionalModesSupported_;
    h264->packetizationMode_ = packetizationMode_;
    h264->mstMode_ = mstMode_;
    h264->svcMode_ = svcMode_;
}

// --- compare, intersect, usability --------------------------------------------------------

int CapabilityVideoH264::compare64(const Capability& other, uint64_t mask) const {
    const CapabilityVideoH264* h264 = sameClass<CapabilityVideoH264>(other);
    if (h264 == nullptr) return COMPARE_INCOMPARABLE;
    bool plus = false;
    bool minus = false;
    if (!compareVideoFields(*h264, mask, plus, minus)) return COMPARE_INCOMPARABLE;
    const CapabilityVideoH264& o = *h264;
    if ((mask & MASK_MAXBITRATE) == 0) markLimit(maxBitRate_, o.maxBitRate_, plus, minus);
    if ((mask & MASK_PROFILE) == 0 &&
        !markSubsetTowardMinus(static_cast<uint32_t>(profile_), static_cast<uint32_t>(o.profile_),
                               plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    if ((mask & MASK_LEVEL) == 0) markSmaller(level_, o.level_, plus, minus);
    if ((mask & MASK_PROFILE_IOP) == 0 &&
        !markSubsetTowardPlus(bitsOrZero(profileIOP_), bitsOrZero(o.profileIOP_), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    if ((mask & MASK_MAX_MBPS) == 0) markSmaller(getMaxMBPS(), o.getMaxMBPS(), plus, minus);
    if ((mask & MASK_MAX_FS) == 0) markSmaller(getMaxFS(), o.getMaxFS(), plus, minus);
    if ((mask & MASK_MAX_DPB) == 0) markSmaller(getMaxDPB(), o.getMaxDPB(), plus, minus);
    if ((mask & MASK_MAX_CPB) == 0) markSmaller(getMaxCPB(), o.getMaxCPB(), plus, minus);
    if ((mask & MASK_MAX_BR) == 0) markSmaller(getMaxBR(), o.getMaxBR(), plus, minus);
    if ((mask & MASK_MAX_STATIC_MBPS) == 0) {
        markLimit(maxStaticMBPS_, o.maxStaticMBPS_, plus, minus);
    }
    if ((mask & MASK_ADDITIONAL_MODES) == 0 &&
        !markSubsetTowardMinus(bitsOrZero(additionalModesSupported_),
                               bitsOrZero(o.additionalModesSupported_), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    if ((mask & MASK_PACKETIZATION_MODE) == 0) {
        markSmaller(bitsOrZero(packetizationMode_), bitsOrZero(o.packetizationMode_), plus, minus);
    }
    return resultOfMarks(plus, minus);
}

void CapabilityVideoH264::intersect64(const Capability& other, uint64_t mask) {
    const CapabilityVideoH264* h264 = sameClass<CapabilityVideoH264>(other);
    if (h264 == nullptr) {
        CapabilityVideo::intersect64(other, mask);
        return;
    }
    const CapabilityVideoH264& o = *h264;
    intersectVideoFields(o, mask);
    if ((mask & MASK_MAXBITRATE) == 0) {
        maxBitRate_ = capability_detail::intersectLimit(maxBitRate_, o.maxBitRate_);
    }
    if ((mask & MASK_PROFILE) == 0) profile_ &= o.profile_;
    if ((mask & MASK_LEVEL) == 0) level_ = std::min(level_, o.level_);
    // Bit-set and mode fields given by neither side stay "not given".
    if ((mask & MASK_PROFILE_IOP) == 0 && (profileIOP_ >= 0 || o.profileIOP_ >= 0)) {
        profileIOP_ = bitsOrZero(profileIOP_) | bitsOrZero(o.profileIOP_);
    }
    if ((mask & MASK_MAX_MBPS) == 0) customMaxMBPS_ = std::min(customMaxMBPS_, o.customMaxMBPS_);
    if ((mask & MASK_MAX_FS) == 0) customMaxFS_ = std::min(customMaxFS_, o.customMaxFS_);
    if ((mask & MASK_MAX_DPB) == 0) customMaxDPB_ = std::min(customMaxDPB_, o.customMaxDPB_);
    if ((mask & MASK_MAX_CPB) == 0) customMaxCPB_ = std::min(customMaxCPB_, o.customMaxCPB_);
    if ((mask & MASK_MAX_BR) == 0) customMaxBR_ = std::min(customMaxBR_, o.customMaxBR_);
    if ((mask & MASK_MAX_STATIC_MBPS) == 0) {
        if (maxStaticMBPS_ < 0) {
            maxStaticMBPS_ = o.maxStaticMBPS_;
        } else if (o.maxStaticMBPS_ >= 0) {
            maxStaticMBPS_ = std::min(maxStaticMBPS_, o.maxStaticMBPS_);
        }
    }
    if ((mask & MASK_ADDITIONAL_MODES) == 0 &&
        (additionalModesSupported_ >= 0 || o.additionalModesSupported_ >= 0)) {
        additionalModesSupported_ =
            bitsOrZero(additionalModesSupported_) & bitsOrZero(o.additionalModesSupported_);
    }
    if ((mask & MASK_PACKETIZATION_MODE) == 0 &&
        (packetizationMode_ >= 0 || o.packetizationMode_ >= 0)) {
        packetizationMode_ =
            std::min(bitsOrZero(packetizationMode_), bitsOrZero(o.packetizationMode_));
    }
}

bool CapabilityVideoH264::isUsable64(uint64_t mask) const {
    if (!CapabilityVideo::isUsable64(mask)) return false;
    const bool hasProfile = profile_ != 0 || (bitsOrZero(additionalModesSupported_) & 0x40) != 0;
    if ((mask & MASK_PROFILE) == 0 && !hasProfile) return false;
    const bool modeKnown = packetizationMode_ >= 0 && packetizationMode_ <= 2;
    return (mask & MASK_PACKETIZATION_MODE) != 0 || modeKnown;
}
