#pragma once

#include <cstdint>
#include <vector>

#include "echocanceller/transform/Complex.h"
#include "echocanceller/transform/PFA_FFT_5x2N.h"

// The adaptive reference-delay estimator. On top of the configured delay it
// finds the remaining delay between what was played and its echo in the
// microphone, in whole 20 ms frames (0..16), and delays the speaker spectrum
// by that many frames before the canceller sees it.
//
// Per delay section s (lag 2s frames) a short sub-band echo model of four taps
// (lags 2s..2s+3) runs on bands 6..239: a background filter that adapts and a
// foreground filter that keeps the best taps. The section whose foreground
// explains the echo best is chosen, its strongest tap gives the lag, and one
// 240-point inverse transform of that tap across the bands tells whether the
// echo sits early or late within the frame (so a lag a may mean a or a - 1).
//
// All state belongs to the object (two engines never share it). No locks.
class C_BackForeFilters {
public:
    static constexpr int AD_LOW_BAND = 6;
    static constexpr int AD_MID_BAND = 80;
    static constexpr int AD_HIGH_BAND = 240;
    static constexpr int AD_NUM_PART = 6;
    static constexpr int AD_NUM_LOW_PART = 4;
    static constexpr int AD_NUM_SECTS = 8;
    static constexpr int AD_SECT_STEP = 2;
    static constexpr int AD_NUM_TAPS = 4;
    static constexpr int AD_NUM_TAPS_TOT = 2 * AD_NUM_SECTS + 2;
    static constexpr int AD_HISTORY = 32;
    static constexpr int AD_MAX_DELAY = 16;
    static constexpr int AD_FIFO_SLOTS = AD_MAX_DELAY + 1;
    static constexpr int AD_FRAME = 960;
    static constexpr int AD_FIFO_SIZE = AD_FIFO_SLOTS * AD_FRAME;
    static constexpr int AD_IFFT_SIZE = 240;

    C_BackForeFilters();

    // Everything the estimate learned (the restart): history, taps, energies
    // and ratios, section and tap results, the FIFO's contents and flags. The
    // current delay, the FIFO positions, the section count and DelayMax stay.
    void Reset();

    // One microphone frame: mic and spk are 960-slot spectra, spkPartNoise the
    // speaker noise of the canceller's parts 0..5. Writes the speaker spectrum
    // delayed by the current delay into delayedSpk (960 slots).
    void Process(const CplxF* mic, const CplxF* spk, const float* spkPartNoise, CplxF* delayedSpk);

    // Current delay = frames held to 0..16; the FIFO's read position follows.
    void SetDelay(int frames);
    int GetDelay() const { return AD_Delay; }
    void SetNumSections(int sections);
    int GetNumSections() const { return numSections_; }
    void SetDelayMax(int frames);
    int GetDelayMax() const { return DelayMax; }
    void SetFreeze(bool freeze) { freeze_ = freeze; }
    bool GetFreeze() const { return freeze_; }
    bool GetDelayUpdate() const { return AD_DelayUpdate; }
    bool GetDelayChanged() const { return delayChanged_; }
    int GetFifoReadPosition() const { return readPosition_; }
    int GetFifoWritePosition() const { return writePosition_; }

    // Energies of the current frame (mean squared magnitude per partition).
    float AD_MicPartEnergy[AD_NUM_PART];
    float AD_SpkPartEnergy[AD_NUM_SECTS][AD_NUM_PART];
    float AD_BackPartEnergy[AD_NUM_SECTS][AD_NUM_PART];
    float AD_ForePartEnergy[AD_NUM_SECTS][AD_NUM_PART];
    // Smoothed values.
    float SlowSpkPartEnergy[AD_NUM_SECTS][AD_NUM_PART];
    float SlowMicPartEnergy[AD_NUM_SECTS][AD_NUM_PART];
    float FastSpkPartEnergy[AD_NUM_SECTS][AD_NUM_PART];
    float AD_BackPartERL[AD_NUM_SECTS][AD_NUM_PART];
    float EchoPeakPartEnergy[AD_NUM_SECTS][AD_NUM_PART];
    float AD_BackPartERLE[AD_NUM_SECTS][AD_NUM_PART];
    float AD_ForePartERLE[AD_NUM_SECTS][AD_NUM_PART];
    // Per section.
    float AD_BackERLE[AD_NUM_SECTS];
    float AD_ForeERLE[AD_NUM_SECTS];
    float AD_BackForeRatio[AD_NUM_SECTS];
    float AD_ForeBackRatio[AD_NUM_SECTS];
    uint8_t AD_DoubleTalk[AD_NUM_SECTS];
    uint8_t AD_BackTapsReset[AD_NUM_SECTS];
    uint8_t AD_ForeTapsReset[AD_NUM_SECTS];
    uint8_t AD_TapsUpdate[AD_NUM_SECTS];
    // Best section and tap lag.
    float AD_BestSectionRatio[AD_NUM_SECTS];
    int32_t AD_BestSection = 0;
    bool AD_SectionUpdate = false;
    float AD_TapsRatio[AD_NUM_TAPS_TOT];
    int32_t AD_BestTapLag = 0;
    // Tap analysis.
    CplxF AD_TapsIFFT[AD_IFFT_SIZE];
    float AD_TapsPowerFloor = 0.0f;
    float AD_TapsPhaseRatio0 = 1.0f;
    float AD_TapsPhaseRatio1 = 1.0f;
    int32_t AD_TapsDelay = 0;
    // The delay applied.
    int32_t AD_Delay = 0;
    bool AD_DelayUpdate = false;
    int32_t DelayMax = AD_MAX_DELAY;

    // Taps [section][band][tap]; tap t of section s models lag 2s + t.
    CplxF BackTaps[AD_NUM_SECTS][AD_HIGH_BAND][AD_NUM_TAPS];
    CplxF ForeTaps[AD_NUM_SECTS][AD_HIGH_BAND][AD_NUM_TAPS];

private:
    CplxF history(int band, int lag) const {
        return history_[band][(historyIndex_ + lag) % AD_HISTORY];
    }
    void adaptSection(int s, const CplxF* mic, const CplxF* spk, const float* spkPartNoise);
    void smoothSection(int s);
    void chooseBestSection();
    bool findBestTapLag();
    bool analyseTap(int lag);

    CplxF history_[AD_HIGH_BAND][AD_HISTORY];
    int historyIndex_ = 0;
    CplxF stepError_[AD_NUM_SECTS][AD_HIGH_BAND];
    float smoothPower_[AD_NUM_SECTS][AD_HIGH_BAND];
    int numSections_ = AD_NUM_SECTS;
    bool freeze_ = false;
    bool delayChanged_ = false;
    float a1_, a2_, a3_, a4_, a5_;
    std::vector<CplxF> fifo_;
    int readPosition_ = 0;
    int writePosition_ = 0;
    C_PFA_FFT_5x2N ifft_;
    CplxF ifftWork_[AD_IFFT_SIZE];
};
