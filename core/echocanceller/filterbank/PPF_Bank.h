#pragma once

#include "echocanceller/transform/Complex.h"
#include "echocanceller/transform/PFA_RealFFT_5x2N.h"

// The canceller's weighted overlap-add DFT filter bank: frames of 960 samples
// at 48000 Hz become 960 complex slots 25 Hz apart (slot 0 holds the DC bin and
// the 24000 Hz bin) and back, through a 1920-point real transform with a hop of
// one frame and one 5760-tap prototype (analysis window time-reversed,
// synthesis window as is). Analysis followed by synthesis returns the input one
// frame later. The analysis input is scaled, DC-blocked and pre-emphasised; the
// synthesis output de-emphasised and high-passed (fourth order, about 68 Hz).
//
// Shared by all banks and read-only: the interleaved prototype and the
// 1920-point transform. Each bank owns its work buffer, so banks of different
// engines may run on different threads at once.

constexpr int kPPF_FrameSize = 960;
constexpr int kPPF_Blocks = 6;

class C_PPF_Analysis {
public:
    // The first analysis bank of the process marks the shared table ready.
    C_PPF_Analysis();

    // Zeroes the pre-filter state and the history; Gain stays.
    void Reset();
    // 960 samples in, one spectrum frame (960 slots) out; the input is kept.
    void Process(CplxF* spectrum, const float* samples);
    // The pre-filter alone over 960 samples (scaled by Gain), and its reset.
    void InputFilter(float* out, const float* in);
    void ResetInputFilter();

    float Gain = 1.0f;  // linear input gain; the microphone bank's gain setting

private:
    float y1_ = 0.0f, x1_ = 0.0f, x2_ = 0.0f;
    float history_[kPPF_Blocks][kPPF_FrameSize];
    float* blocks_[kPPF_Blocks];  // B0 oldest .. B5 newest
    float buffer_[2 * kPPF_FrameSize];
};

class C_PPF_Synthesis {
public:
    // An analysis bank must exist first (assertion otherwise).
    C_PPF_Synthesis();

    void Reset();
    // One spectrum frame in (used as work space), 960 samples out.
    void Process(float* samples, CplxF* spectrum);
    // The output filter alone over 960 samples, and its reset.
    void OutputFilter(float* out, const float* in);
    void ResetOutputFilter();

private:
    float m1_ = 0.0f, l1_ = 0.0f, l2_ = 0.0f, p1_ = 0.0f, p2_ = 0.0f;
    float accumulators_[kPPF_Blocks][kPPF_FrameSize];
    float* blocks_[kPPF_Blocks];  // A0 emitted next .. A5 newest
    float buffer_[2 * kPPF_FrameSize];
};

// The shared 1920-point real transform (960 complex points over an 80-point core).
const C_PFA_RealFFT_5x2N& PPF_FFT();
// The prototype in the interleaved layout: T[6i + j] holds, for history sample
// i, the six weights h[5759 - i], h[3839 - i], h[1919 - i], h[4799 - i],
// h[2879 - i], h[959 - i].
const float* PPF_InterleavedPrototype();
