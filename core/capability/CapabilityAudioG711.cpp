#include "capability/CapabilityAudioG711.h"

#include <algorithm>

#include "capability/detail/CapabilityJsonReader.h"

// --- the shared frame-count rules ---------------------------------------------

CapabilityAudioFrameCount::CapabilityAudioFrameCount(int type, int defaultValue)
    : CapabilityAudio(type), value_(defaultValue) {
    clockRate_ = 8000;
}

int CapabilityAudioFrameCount::pcmOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP || value_ <= 0) return -1;
    const long long packetBytes = static_cast<long long>(value_) * 8;
    return static_cast<int>((8000000 / packetBytes) * 320 / 1000);
}

JSON_object CapabilityAudioFrameCount::toJSON() const {
    JSON_object json = CapabilityAudio::toJSON();
    capJsonPut(json, "value", static_cast<int>(value_));
    return json;
}

bool CapabilityAudioFrameCount::fromJSON(const JSON_object& json) {
    const bool baseOk = CapabilityAudio::fromJSON(json);
    CapabilityJsonReader reader(json, typeName(getType()));
    reader.readInt("value", value_);
    return baseOk && reader.ok();
}

void CapabilityAudioFrameCount::copyTo(Capability& target) const {
    CapabilityAudio::copyTo(target);
    if (auto* frames = dynamic_cast<CapabilityAudioFrameCount*>(&target)) frames->value_ = value_;
}

int CapabilityAudioFrameCount::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    if (!takeMarks(CapabilityAudio::compare(other, mask), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    const auto* theirs = dynamic_cast<const CapabilityAudioFrameCount*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    if (!(mask & MASK_VALUE)) markOrdered(value_, theirs->value_, plus, minus);
    return resultOfMarks(plus, minus);
}

bool CapabilityAudioFrameCount::isUsable(int mask) const {
    return isUsableWithFrames(mask, MASK_VALUE, value_);
}

void CapabilityAudioFrameCount::intersect(const Capability& other, int mask) {
    CapabilityAudio::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityAudioFrameCount*>(&other);
    if (theirs != nullptr && !(mask & MASK_VALUE)) value_ = std::min(value_, theirs->value_);
}

// --- the codecs -----------------------------------------------------------------

Capability* CapabilityAudioG711::clone() const {
    return cloneInto(new CapabilityAudioG711(type_));
}

Capability* CapabilityAudioG711A::clone() const {
    return cloneInto(new CapabilityAudioG711A());
}

Capability* CapabilityAudioG711U::clone() const {
    return cloneInto(new CapabilityAudioG711U());
}

Capability* CapabilityAudioG722::clone() const {
    return cloneInto(new CapabilityAudioG722());
}

Capability* CapabilityAudioG728::clone() const {
    return cloneInto(new CapabilityAudioG728());
}

int CapabilityAudioG728::getPacketizationOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP || value_ <= 0) return -1;
    return 128000 / value_;
}
