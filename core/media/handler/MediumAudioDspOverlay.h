#pragma once

#include <cstdint>

// What draws a call's analysed audio (the audio DSP window): one analysed
// block at a time, on the receive thread that fed it.
class MediumAudioDspOverlay {
public:
    virtual ~MediumAudioDspOverlay() = default;

    virtual void onAudioBlock(uint32_t timeMs, const int16_t* samples, int count, int peak,
                              const int32_t* spectrum, int bins) = 0;
};
