#include "capability/CapabilityAudioAMR.h"

#include <algorithm>

#include "capability/detail/CapabilityJsonReader.h"

CapabilityAudioAMR::CapabilityAudioAMR() : CapabilityAudio(TYPE_AMR) {
    clockRate_ = 8000;
}

Capability* CapabilityAudioAMR::clone() const {
    return cloneInto(new CapabilityAudioAMR());
}

int CapabilityAudioAMR::getPacketizationOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP || maxAlSduAudioFrames_ <= 0) return -1;
    return 16000 / maxAlSduAudioFrames_;
}

JSON_object CapabilityAudioAMR::toJSON() const {
    JSON_object json = CapabilityAudio::toJSON();
    capJsonPut(json, "f_maxAl_sduAudioFrames", static_cast<int>(maxAlSduAudioFrames_));
    capJsonPut(json, "f_bitRate", static_cast<int>(bitRate_));
    capJsonPut(json, "f_gsmAmrComfortNoise", gsmAmrComfortNoise_);
    capJsonPut(json, "f_gsmEfrComfortNoise", gsmEfrComfortNoise_);
    capJsonPut(json, "f_is_641ComfortNoise", is641ComfortNoise_);
    capJsonPut(json, "f_pdcEFRComfortNoise", pdcEfrComfortNoise_);
    return json;
}

bool CapabilityAudioAMR::fromJSON(const JSON_object& json) {
    const bool baseOk = CapabilityAudio::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityAudioAMR");
    reader.readInt("f_maxAl_sduAudioFrames", maxAlSduAudioFrames_);
    reader.readInt("f_bitRate", bitRate_);
    reader.readBool("f_gsmAmrComfortNoise", gsmAmrComfortNoise_);
    reader.readBool("f_gsmEfrComfortNoise", gsmEfrComfortNoise_);
    reader.readBool("f_is_641ComfortNoise", is641ComfortNoise_);
    reader.readBool("f_pdcEFRComfortNoise", pdcEfrComfortNoise_);
    return baseOk && reader.ok();
}

void CapabilityAudioAMR::copyTo(Capability& target) const {
    CapabilityAudio::copyTo(target);
    if (auto* amr = dynamic_cast<CapabilityAudioAMR*>(&target)) {
        amr->maxAlSduAudioFrames_ = maxAlSduAudioFrames_;
        amr->bitRate_ = bitRate_;
        amr->gsmAmrComfortNoise_ = gsmAmrComfortNoise_;
        amr->gsmEfrComfortNoise_ = gsmEfrComfortNoise_;
        amr->is641ComfortNoise_ = is641ComfortNoise_;
        amr->pdcEfrComfortNoise_ = pdcEfrComfortNoise_;
    }
}

int CapabilityAudioAMR::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    if (!takeMarks(CapabilityAudio::compare(other, mask), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    const auto* theirs = dynamic_cast<const CapabilityAudioAMR*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    const struct {
        int maskBit;
        long long mine;
        long long other;
    } fields[] = {
        {MASK_MAX_AL_SDU_AUDIO_FRAMES, maxAlSduAudioFrames_, theirs->maxAlSduAudioFrames_},
        {MASK_BIT_RATE, bitRate_, theirs->bitRate_},
        {MASK_GSM_AMR_COMFORT_NOISE, gsmAmrComfortNoise_, theirs->gsmAmrComfortNoise_},
        {MASK_GSM_EFR_COMFORT_NOISE, gsmEfrComfortNoise_, theirs->gsmEfrComfortNoise_},
        {MASK_IS641_COMFORT_NOISE, is641ComfortNoise_, theirs->is641ComfortNoise_},
        {MASK_PDC_EFR_COMFORT_NOISE, pdcEfrComfortNoise_, theirs->pdcEfrComfortNoise_},
    };
    for (const auto& field : fields) {
        if (!(mask & field.maskBit)) markOrdered(field.mine, field.other, plus, minus);
    }
    return resultOfMarks(plus, minus);
}

bool CapabilityAudioAMR::isUsable(int mask) const {
    if (!isUsableWithFrames(mask, MASK_MAX_AL_SDU_AUDIO_FRAMES, maxAlSduAudioFrames_)) {
        return false;
    }
    return (mask & MASK_BIT_RATE) || bitRate_ >= 0;
}

void CapabilityAudioAMR::intersect(const Capability& other, int mask) {
    CapabilityAudio::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityAudioAMR*>(&other);
    if (theirs == nullptr) return;
    if (!(mask & MASK_MAX_AL_SDU_AUDIO_FRAMES)) {
        maxAlSduAudioFrames_ = std::min(maxAlSduAudioFrames_, theirs->maxAlSduAudioFrames_);
    }
    if (!(mask & MASK_BIT_RATE)) bitRate_ = std::min(bitRate_, theirs->bitRate_);
    auto both = [mask](int maskBit, bool& mine, bool theirsValue) {
        if (!(mask & maskBit)) mine = mine && theirsValue;
    };
    both(MASK_GSM_AMR_COMFORT_NOISE, gsmAmrComfortNoise_, theirs->gsmAmrComfortNoise_);
    both(MASK_GSM_EFR_COMFORT_NOISE, gsmEfrComfortNoise_, theirs->gsmEfrComfortNoise_);
    both(MASK_IS641_COMFORT_NOISE, is641ComfortNoise_, theirs->is641ComfortNoise_);
    both(MASK_PDC_EFR_COMFORT_NOISE, pdcEfrComfortNoise_, theirs->pdcEfrComfortNoise_);
}
