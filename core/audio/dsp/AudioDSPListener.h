#pragma once

#include <cstdint>

class AudioDSP;

// Told of every analysed block: its samples and their spectrum (bins 0 to
// 512 of a 1024-point real transform, real and imaginary parts interleaved).
// Runs on the thread that fed the samples.
class AudioDSPListener {
public:
    virtual ~AudioDSPListener() = default;
    virtual int onDspBlock(AudioDSP* dsp, const int16_t* samples, int sampleCount,
                           const int32_t* spectrum, int spectrumCount) = 0;
};
