#include "capability/CapabilityAudioG7221.h"

#include <algorithm>

#include "capability/detail/CapabilityJsonReader.h"

// --- G.722.1 --------------------------------------------------------------------

CapabilityAudioG7221::CapabilityAudioG7221() : CapabilityAudio(TYPE_G7221) {
    clockRate_ = 16000;
}

Capability* CapabilityAudioG7221::clone() const {
    return cloneInto(new CapabilityAudioG7221());
}

int CapabilityAudioG7221::getMaxBitRate() const {
    return maxBitRate_ < 0 ? -1 : maxBitRate_ / 100;
}

int CapabilityAudioG7221::getPacketizationOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP || maxFramesPerPacket_ <= 0) return -1;
    return 16000 / maxFramesPerPacket_;
}

JSON_object CapabilityAudioG7221::toJSON() const {
    JSON_object json = CapabilityAudio::toJSON();
    capJsonPut(json, "f_maxBitRate", static_cast<int>(maxBitRate_));
    capJsonPut(json, "f_maxFramesPerPacket", static_cast<int>(maxFramesPerPacket_));
    return json;
}

bool CapabilityAudioG7221::fromJSON(const JSON_object& json) {
    const bool baseOk = CapabilityAudio::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityAudioG7221");
    reader.readInt("f_maxBitRate", maxBitRate_);
    reader.readInt("f_maxFramesPerPacket", maxFramesPerPacket_);
    return baseOk && reader.ok();
}

void CapabilityAudioG7221::copyTo(Capability& target) const {
    CapabilityAudio::copyTo(target);
    if (auto* g7221 = dynamic_cast<CapabilityAudioG7221*>(&target)) {
        g7221->maxBitRate_ = maxBitRate_;
        g7221->maxFramesPerPacket_ = maxFramesPerPacket_;
    }
}

int CapabilityAudioG7221::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    if (!takeMarks(CapabilityAudio::compare(other, mask), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    const auto* theirs = dynamic_cast<const CapabilityAudioG7221*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    if (!(mask & MASK_MAX_BIT_RATE)) markOrdered(maxBitRate_, theirs->maxBitRate_, plus, minus);
    if (!(mask & MASK_MAX_FRAMES_PER_PACKET)) {
        markOrdered(maxFramesPerPacket_, theirs->maxFramesPerPacket_, plus, minus);
    }
    return resultOfMarks(plus, minus);
}

bool CapabilityAudioG7221::isUsable(int mask) const {
    if (!CapabilityAudio::isUsable(mask)) return false;
    if (!(mask & MASK_MAX_BIT_RATE) && maxBitRate_ < 0) return false;
    return (mask & MASK_MAX_FRAMES_PER_PACKET) || maxFramesPerPacket_ > 0;
}

void CapabilityAudioG7221::intersect(const Capability& other, int mask) {
    CapabilityAudio::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityAudioG7221*>(&other);
    if (theirs == nullptr) return;
    if (!(mask & MASK_MAX_BIT_RATE)) maxBitRate_ = std::min(maxBitRate_, theirs->maxBitRate_);
    if (!(mask & MASK_MAX_FRAMES_PER_PACKET)) {
        maxFramesPerPacket_ = std::min(maxFramesPerPacket_, theirs->maxFramesPerPacket_);
    }
}

// --- G.722.1 Annex C ------------------------------------------------------------

CapabilityAudioG7221C::CapabilityAudioG7221C() : CapabilityAudio(TYPE_G7221C) {
    clockRate_ = 32000;
}

Capability* CapabilityAudioG7221C::clone() const {
    return cloneInto(new CapabilityAudioG7221C());
}

int CapabilityAudioG7221C::modeBitRate(int mode) {
    switch (mode) {
        case MODE_48K:
            return 480;
        case MODE_32K:
            return 320;
        case MODE_24K:
            return 240;
        default:
            return -1;
    }
}

int CapabilityAudioG7221C::getHighestMode() const {
    for (int mode : {MODE_48K, MODE_32K, MODE_24K}) {
        if (supportedExtendedModes_ & mode) return mode;
    }
    return 0;
}

int CapabilityAudioG7221C::getLowestMode() const {
    for (int mode : {MODE_24K, MODE_32K, MODE_48K}) {
        if (supportedExtendedModes_ & mode) return mode;
    }
    return 0;
}

int CapabilityAudioG7221C::getMaxBitRate() const {
    return modeBitRate(getHighestMode());
}

int CapabilityAudioG7221C::getMinBitRate() const {
    return modeBitRate(getLowestMode());
}

int CapabilityAudioG7221C::getPacketizationOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP || maxFramesPerPacket_ <= 0) return -1;
    return 16000 / maxFramesPerPacket_;
}

JSON_object CapabilityAudioG7221C::toJSON() const {
    JSON_object json = CapabilityAudio::toJSON();
    capJsonPut(json, "f_maxFramesPerPacket", static_cast<int>(maxFramesPerPacket_));
    capJsonPut(json, "f_supportedExtendedModes", static_cast<int>(supportedExtendedModes_));
    return json;
}

bool CapabilityAudioG7221C::fromJSON(const JSON_object& json) {
    const bool baseOk = CapabilityAudio::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityAudioG7221C");
    reader.readInt("f_maxFramesPerPacket", maxFramesPerPacket_);
    reader.readInt("f_supportedExtendedModes", supportedExtendedModes_);
    return baseOk && reader.ok();
}

void CapabilityAudioG7221C::copyTo(Capability& target) const {
    CapabilityAudio::copyTo(target);
    if (auto* g7221c = dynamic_cast<CapabilityAudioG7221C*>(&target)) {
        g7221c->maxFramesPerPacket_ = maxFramesPerPacket_;
        g7221c->supportedExtendedModes_ = supportedExtendedModes_;
    }
}

int CapabilityAudioG7221C::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    if (!takeMarks(CapabilityAudio::compare(other, mask), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    const auto* theirs = dynamic_cast<const CapabilityAudioG7221C*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    if (!(mask & MASK_MAX_FRAMES_PER_PACKET)) {
        markOrdered(maxFramesPerPacket_, theirs->maxFramesPerPacket_, plus, minus);
    }
    if (!(mask & MASK_SUPPORTED_EXTENDED_MODES)) {
        // Modes compare as sets: fewer modes count toward -1, and sets that do
        // not contain each other cannot be ordered at all.
        const auto mine = static_cast<uint32_t>(supportedExtendedModes_);
        const auto other_ = static_cast<uint32_t>(theirs->supportedExtendedModes_);
        if (mine != other_) {
            if ((mine & other_) == mine) {
                minus = true;
            } else if ((mine & other_) == other_) {
                plus = true;
            } else {
                return COMPARE_INCOMPARABLE;
            }
        }
    }
    return resultOfMarks(plus, minus);
}

bool CapabilityAudioG7221C::isUsable(int mask) const {
    if (!CapabilityAudio::isUsable(mask)) return false;
    if (!(mask & MASK_MAX_FRAMES_PER_PACKET) && maxFramesPerPacket_ <= 0) return false;
    if (mask & MASK_SUPPORTED_EXTENDED_MODES) return true;
    return supportedExtendedModes_ != 0 && (supportedExtendedModes_ & ~ALL_MODES) == 0;
}

void CapabilityAudioG7221C::intersect(const Capability& other, int mask) {
    CapabilityAudio::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityAudioG7221C*>(&other);
    if (theirs == nullptr) return;
    if (!(mask & MASK_MAX_FRAMES_PER_PACKET)) {
        maxFramesPerPacket_ = std::min(maxFramesPerPacket_, theirs->maxFramesPerPacket_);
    }
    if (!(mask & MASK_SUPPORTED_EXTENDED_MODES)) {
        supportedExtendedModes_ &= theirs->supportedExtendedModes_;
    }
}
