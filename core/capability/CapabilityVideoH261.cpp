#include "capability/CapabilityVideoH261.h"

#include <algorithm>

#include "capability/detail/CapabilityJsonReader.h"
#include "capability/detail/VideoCapabilityRules.h"
#include "log/json/JSON_primitive.h"

using capability_detail::kVideoMinBitRate;
using capability_detail::packetizationOverhead;

CapabilityVideoH261::CapabilityVideoH261() : CapabilityVideo(TYPE_H261) {
    clockRate_ = 90000;
}

Capability* CapabilityVideoH261::clone() const {
    CapabilityVideoH261* copy = new CapabilityVideoH261();
    copyTo(*copy);
    return copy;
}

int CapabilityVideoH261::getMinBitRate() const {
    return kVideoMinBitRate;
}

UniStr CapabilityVideoH261::getAnnexes() const {
    return stillImageTransmission_ ? UniStr("D") : UniStr();
}

int CapabilityVideoH261::getPacketizationOverhead(int kind) const {
    return packetizationOverhead(kind, getMaxBitRate());
}

JSON_object CapabilityVideoH261::toJSON() const {
    JSON_object json = CapabilityVideo::toJSON();
    capJsonPut(json, "f_qcifMPI", static_cast<int>(qcifMPI_));
    capJsonPut(json, "f_cifMPI", static_cast<int>(cifMPI_));
    capJsonPut(json, "f_temporalSpatialTradeOffCapability", temporalSpatialTradeOff_);
    capJsonPut(json, "f_maxBitRate", static_cast<int>(maxBitRate_));
    capJsonPut(json, "f_stillImageTransmission", stillImageTransmission_);
    return json;
}

bool CapabilityVideoH261::fromJSON(const JSON_object& json) {
    const bool ok = CapabilityVideo::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityVideoH261");
    reader.readInt("f_qcifMPI", qcifMPI_);
    reader.readInt("f_cifMPI", cifMPI_);
    reader.readBool("f_temporalSpatialTradeOffCapability", temporalSpatialTradeOff_);
    reader.readInt("f_maxBitRate", maxBitRate_);
    reader.readBool("f_stillImageTransmission", stillImageTransmission_);
    return ok && reader.ok();
}

void CapabilityVideoH261::copyTo(Capability& target) const {
    CapabilityVideo::copyTo(target);
    if (CapabilityVideoH261* h261 = dynamic_cast<CapabilityVideoH261*>(&target)) {
        h261->maxBitRate_ = maxBitRate_;
        h261->qcifMPI_ = qcifMPI_;
        h261->cifMPI_ = cifMPI_;
        h261->temporalSpatialTradeOff_ = temporalSpatialTradeOff_;
        h261->stillImageTransmission_ = stillImageTransmission_;
    }
}

int CapabilityVideoH261::getVideoFormats() const {
    int formats = 0;
    if (qcifMPI_ > 0) formats |= VF_QCIF;
    if (cifMPI_ > 0) formats |= VF_CIF;
    return formats;
}

int CapabilityVideoH261::getMPIForFormat(int format) const {
    if (!isVideoFormatSupported(format)) return 0;
    if (format == VF_CIF) return cifMPI_;
    if (format == VF_QCIF) return qcifMPI_;
    return 0;
}

double CapabilityVideoH261::getMaxFrameRate(int format) const {
    const int mpi = getMPIForFormat(format);
    return mpi > 0 ? 29.97 / mpi : 0.0;
}

namespace {

// The formats that take part in a comparison or usability test: QCIF and CIF
// only when their flags are set.
int h261FormatsByFlags(int formats, uint64_t mask) {
    if ((mask & CapabilityVideoH261::MASK_QCIF) == 0) formats &= ~CapabilityVideo::VF_QCIF;
    if ((mask & CapabilityVideoH261::MASK_CIF) == 0) formats &= ~CapabilityVideo::VF_CIF;
    return formats;
}

}  // namespace

int CapabilityVideoH261::compare64(const Capability& other, uint64_t mask) const {
    const CapabilityVideoH261* h261 = sameClass<CapabilityVideoH261>(other);
    if (h261 == nullptr) return COMPARE_INCOMPARABLE;
    bool plus = false;
    bool minus = false;
    if (!compareVideoFields(*h261, mask, plus, minus)) return COMPARE_INCOMPARABLE;
    if ((mask & MASK_MAXBITRATE) == 0) markLimit(maxBitRate_, h261->maxBitRate_, plus, minus);
    capability_detail::compareFormats(*this, h261FormatsByFlags(getVideoFormats(), mask), *h261,
                                      h261FormatsByFlags(h261->getVideoFormats(), mask), plus,
                                      minus);
    if ((mask & MASK_TEMPORAL_SPATIAL_TRADEOFF) == 0) {
        markSmaller(temporalSpatialTradeOff_, h261->temporalSpatialTradeOff_, plus, minus);
    }
    if ((mask & MASK_STILL_IMAGE) == 0) {
        markSmaller(stillImageTransmission_, h261->stillImageTransmission_, plus, minus);
    }
    return resultOfMarks(plus, minus);
}

void CapabilityVideoH261::intersect64(const Capability& other, uint64_t mask) {
    const CapabilityVideoH261* h261 = sameClass<CapabilityVideoH261>(other);
    if (h261 == nullptr) {
        CapabilityVideo::intersect64(other, mask);
        return;
    }
    intersectVideoFields(*h261, mask);
    if ((mask & MASK_MAXBITRATE) == 0) {
        maxBitRate_ = capability_detail::intersectLimit(maxBitRate_, h261->maxBitRate_);
    }
    if ((mask & MASK_QCIF) == 0) qcifMPI_ = std::max(qcifMPI_, h261->qcifMPI_);
    if ((mask & MASK_CIF) == 0) cifMPI_ = std::max(cifMPI_, h261->cifMPI_);
    if ((mask & MASK_TEMPORAL_SPATIAL_TRADEOFF) == 0) {
        temporalSpatialTradeOff_ = temporalSpatialTradeOff_ && h261->temporalSpatialTradeOff_;
    }
    if ((mask & MASK_STILL_IMAGE) == 0) {
        stillImageTransmission_ = stillImageTransmission_ && h261->stillImageTransmission_;
    }
}

bool CapabilityVideoH261::isUsable64(uint64_t mask) const {
    return CapabilityVideo::isUsable64(mask) && h261FormatsByFlags(getVideoFormats(), mask) != 0;
}
