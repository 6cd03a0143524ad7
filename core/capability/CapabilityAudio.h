#pragma once

#include "capability/Capability.h"

// Common base of the voice codec capabilities: sets the media class to AUDIO
// and answers the number of codec frames per second of its type.
class CapabilityAudio : public Capability {
public:
    explicit CapabilityAudio(int type);

    Capability* clone() const override;

    // Codec frames per second by type: G.723.1 33; G.711 and G.722 1000; GSM,
    // AMR, G.722.1 and G.722.1 Annex C 50; G.728 400; G.729 100; else -1.
    virtual int getFramesPerSecond() const;

protected:
    // The shared frames-per-packet rule of isUsable: the base rule, and the
    // frames parameter above 0 unless its mask bit is set.
    bool isUsableWithFrames(int mask, int framesMaskBit, int frames) const;
};
