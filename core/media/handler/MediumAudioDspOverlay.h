#pragma once

#include <cstdint>

// What draws a call's analysed audio (the audio DSP window): one analysed
// block at a time, on the receive thread that fed it, at the decoder's
// sample rate (which the spectrum's bins follow).
class MediumAudioDspOverlay {
public:
    virtual ~MediumAudioDspOverlay() = default;

    virtual void onAudioBlock(uint32_t timeMs, const int16_t* samples, int count, int sampleRate,
                              int peak, const int32_t* spectrum, int bins) = 0;
};
