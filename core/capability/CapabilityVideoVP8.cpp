#include "capability/CapabilityVideoVP8.h"

#include <algorithm>

#include "base/text/UniStrBuf.h"
#include "capability/detail/CapabilityJsonReader.h"
#include "capability/detail/VideoCapabilityRules.h"
#include "log/json/JSON_primitive.h"

CapabilityVideoVP8::CapabilityVideoVP8() : CapabilityVideo(TYPE_VP8) {
    clockRate_ = 90000;
}

Capability* CapabilityVideoVP8::clone() const {
    CapabilityVideoVP8* copy = new CapabilityVideoVP8();
    copyTo(*copy);
    return copy;
}

int CapabilityVideoVP8::getMaxBitRate() const {
    return maxBitRate_ >= -1 ? maxBitRate_ : -1;
}

int CapabilityVideoVP8::getMinBitRate() const {
    return capability_detail::kVideoMinBitRate;
}

int CapabilityVideoVP8::getPacketizationOverhead(int kind) const {
    return capability_detail::packetizationOverhead(kind, getMaxBitRate());
}

JSON_object CapabilityVideoVP8::toJSON() const {
    JSON_object json = CapabilityVideo::toJSON();
    capJsonPut(json, "f_maxBitRate", static_cast<int>(maxBitRate_));
    capJsonPut(json, "f_max_fr", static_cast<int>(maxFr_));
    capJsonPut(json, "f_max_fs", static_cast<int>(maxFs_));
    return json;
}

bool CapabilityVideoVP8::fromJSON(const JSON_object& json) {
    const bool ok = CapabilityVideo::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityVideoVP8");
    reader.readInt("f_maxBitRate", maxBitRate_);
    reader.readInt("f_max_fr", maxFr_);
    reader.readInt("f_max_fs", maxFs_);
    return ok && reader.ok();
}

void CapabilityVideoVP8::copyTo(Capability& target) const {
    CapabilityVideo::copyTo(target);
    if (CapabilityVideoVP8* vp8 = dynamic_cast<CapabilityVideoVP8*>(&target)) {
        vp8->maxBitRate_ = maxBitRate_;
        vp8->maxFr_ = maxFr_;
        vp8->maxFs_ = maxFs_;
    }
}

UniStr CapabilityVideoVP8::getDetails() const {
    UniStrBuf out;
    out.appendFormat("max-fr=%d max-fs=%d", maxFr_, maxFs_);
    return UniStr(out);
}

int CapabilityVideoVP8::getVideoFormats() const {
    int formats = 0;
    for (int bit = VF_SQCIF; bit <= VF_HIGHEST; bit <<= 1) {
        if (videoFormatMacroblocks(bit) <= maxFs_) formats |= bit;
    }
    return formats;
}

double CapabilityVideoVP8::getMaxFrameRate(int /*format*/) const {
    return maxFr_;
}

int CapabilityVideoVP8::compare64(const Capability& other, uint64_t mask) const {
    const CapabilityVideoVP8* vp8 = sameClass<CapabilityVideoVP8>(other);
    if (vp8 == nullptr) return COMPARE_INCOMPARABLE;
    bool plus = false;
    bool minus = false;
    if (!compareVideoFields(*vp8, mask, plus, minus)) return COMPARE_INCOMPARABLE;
    if ((mask & MASK_MAXBITRATE) == 0) markLimit(maxBitRate_, vp8->maxBitRate_, plus, minus);
    if ((mask & MASK_MAX_FR) == 0) markSmaller(maxFr_, vp8->maxFr_, plus, minus);
    if ((mask & MASK_MAX_FS) == 0) markSmaller(maxFs_, vp8->maxFs_, plus, minus);
    return resultOfMarks(plus, minus);
}

void CapabilityVideoVP8::intersect64(const Capability& other, uint64_t mask) {
    const CapabilityVideoVP8* vp8 = sameClass<CapabilityVideoVP8>(other);
    if (vp8 == nullptr) {
        CapabilityVideo::intersect64(other, mask);
        return;
    }
    intersectVideoFields(*vp8, mask);
    if ((mask & MASK_MAXBITRATE) == 0) {
        maxBitRate_ = capability_detail::intersectLimit(maxBitRate_, vp8->maxBitRate_);
    }
    if ((mask & MASK_MAX_FR) == 0) maxFr_ = std::min(maxFr_, vp8->maxFr_);
    if ((mask & MASK_MAX_FS) == 0) maxFs_ = std::min(maxFs_, vp8->maxFs_);
}

bool CapabilityVideoVP8::isUsable64(uint64_t mask) const {
    return CapabilityVideo::isUsable64(mask) && ((mask & MASK_MAX_FR) != 0 || maxFr_ > 0) &&
           ((mask & MASK_MAX_FS) != 0 || maxFs_ > 0);
}
