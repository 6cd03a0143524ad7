#include "media/handler/MediumCodecTag.h"

#include "capability/Capability.h"
#include "capability/CapabilityAudioG729.h"
#include "capability/CapabilityVideoH263.h"

namespace {

constexpr int kRate24k = 24000;
constexpr int kRate32k = 32000;
constexpr int kBaselineH263Level = 1;
constexpr int kFirstDynamicPayloadType = 96;

// The capability's bit rate in bit/s (its value counts 100 bit/s).
int bitRateOf(const Capability& capability, int rateBps) {
    if (rateBps >= 0) return rateBps;
    const int units = capability.getMaxBitRate();
    return units < 0 ? units : units * 100;
}

bool hasAnnexB(const Capability& capability) {
    const auto* g729 = dynamic_cast<const CapabilityAudioG729*>(&capability);
    return g729 != nullptr && g729->getAnnexB();
}

bool isBeyondBaselineH263(const Capability& capability) {
    if (capability.getPayloadType() >= kFirstDynamicPayloadType) return true;
    const auto* h263 = dynamic_cast<const CapabilityVideoH263*>(&capability);
    return h263 != nullptr && h263->getH263Level() > kBaselineH263Level;
}

}  // namespace

uint32_t MediumCodecTag::of(const Capability* capability, int rateBps) {
    if (!capability) return NONE;
    switch (capability->getType()) {
        case Capability::TYPE_G7231:
            return make('G', '7', '2', '3');
        case Capability::TYPE_G711A:
            return make('G', '7', '1', 'A');
        case Capability::TYPE_G711U:
            return make('G', '7', '1', 'U');
        case Capability::TYPE_G728:
            return make('G', '7', '2', '8');
        case Capability::TYPE_G729:
            return hasAnnexB(*capability) ? make('7', '2', '9', 'B') : make('G', '7', '2', '9');
        case Capability::TYPE_OPUS:
            return make('O', 'P', 'U', 'S');
        // The audio send path of AMR tags its packets 0x33323637 ("3267"):
        // the recording's own AMR tag is settled with the AMR codec.
        case Capability::TYPE_AMR:
            return make('A', 'M', 'R', '\xFF');
        case Capability::TYPE_G722:
            return make('G', '7', '2', '2');
        case Capability::TYPE_G7221:
            return bitRateOf(*capability, rateBps) == kRate24k ? make('S', '7', '3', '2')
                                                               : make('S', '7', '2', '4');
        case Capability::TYPE_G7221C: {
            const int rate = bitRateOf(*capability, rateBps);
            if (rate == kRate24k) return make('S', '1', '4', '1');
            if (rate == kRate32k) return make('S', '1', '4', '2');
            return make('S', '1', '4', '3');
        }
        case Capability::TYPE_H261:
            return make('H', '2', '6', '1');
        case Capability::TYPE_H263:
            return isBeyondBaselineH263(*capability) ? make('2', '4', '2', '9')
                                                     : make('H', '2', '6', '3');
        case Capability::TYPE_H264:
            return make('H', '2', '6', '4');
        case Capability::TYPE_VP8:
            return make('V', 'P', '8', '\0');
        case Capability::TYPE_UI_RFC2833:
            return make('2', '8', '3', '3');
        default:
            return NONE;
    }
}
