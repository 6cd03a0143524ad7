#include "capability/CapabilityAudio.h"

CapabilityAudio::CapabilityAudio(int type) : Capability(type) {
    mediaClass_ = CLASS_AUDIO;
}

Capability* CapabilityAudio::clone() const {
    return cloneInto(new CapabilityAudio(type_));
}

int CapabilityAudio::getFramesPerSecond() const {
    switch (getType()) {
        case TYPE_G7231:
            return 33;
        case TYPE_G711A:
        case TYPE_G711U:
        case TYPE_G722:
            return 1000;
        case TYPE_GSM:
        case TYPE_AMR:
        case TYPE_G7221:
        case TYPE_G7221C:
            return 50;
        case TYPE_G728:
            return 400;
        case TYPE_G729:
            return 100;
        default:
            return -1;
    }
}

bool CapabilityAudio::isUsableWithFrames(int mask, int framesMaskBit, int frames) const {
    if (!Capability::isUsable(mask)) return false;
    return (mask & framesMaskBit) || frames > 0;
}
