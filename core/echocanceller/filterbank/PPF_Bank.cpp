/*
 * Turns 960-sample frames into spectra and back by weighted overlap-add. Analysis filters the new
 * frame into its newest history block, folds six weighted blocks into 1920 points and transforms
 * them; synthesis transforms back, adds the weighted result into six accumulators and emits the
 * oldest through the output filter. Both rotate block pointers instead of moving samples. The
 * prototype table and the transform are built once and shared, and an analysis bank has to be
 * constructed before a synthesis bank, whose constructor checks a flag for it.
 */
#include "echocanceller/filterbank/PPF_Bank.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "echocanceller/filterbank/PPF_Prototype.h"
#include "echocanceller/tools/Rozer.h"

namespace {

// Set by the first analysis bank; a synthesis bank before it is a programming error.
std::atomic<bool> ppfReorderFlag{false};

}  // namespace

const float* PPF_InterleavedPrototype() {
    static float table[kPPF_PrototypeLength];
    static std::once_flag once;
    std::call_once(once, [] {
        const float* h = kPPF_PrototypeNatural;
        for (int i = 0; i < kPPF_FrameSize; ++i) {
            float* group = table + 6 * i;
            // The groups list blocks 0, 2, 4 and then 1, 3, 5, the order in which Process reads
            // them. For i = 0 the first weight is h[5759], for the oldest sample; for i = 959 the
            // last is h[0], for the newest.
            group[0] = h[5759 - i];
            group[1] = h[3839 - i];
            group[2] = h[1919 - i];
            group[3] = h[4799 - i];
            group[4] = h[2879 - i];
            group[5] = h[959 - i];
        }
    });
    return table;
}

const C_PFA_RealFFT_5x2N& PPF_FFT() {
    static const C_PFA_RealFFT_5x2N transform(kPPF_FrameSize, 80);
    return transform;
}

C_PPF_Analysis::C_PPF_Analysis() {
    PPF_InterleavedPrototype();
    PPF_FFT();
    ppfReorderFlag.store(true);
    for (int b = 0; b < kPPF_Blocks; ++b) blocks_[b] = history_[b];
    Reset();
}

// The block pointers stay where the last rotation left them, which does no harm because all blocks
// are zero afterwards.
void C_PPF_Analysis::Reset() {
    ResetInputFilter();
    std::memset(history_, 0, sizeof history_);
}

void C_PPF_Analysis::ResetInputFilter() {
    y1_ = x1_ = x2_ = 0.0f;
}

void C_PPF_Analysis::InputFilter(float* out, const float* in) {
    // DC blocker 0.993225 (1 - z^-1) / (1 - 0.98645 z^-1) with the pre-emphasis (1 - 0.9329 z^-1).
    const float g = Gain * 0.993225f;
    float y1 = y1_, x1 = x1_, x2 = x2_;
    for (int n = 0; n < kPPF_FrameSize; ++n) {
        const float x = g * in[n];
        const float y = x - 1.9329f * x1 + 0.9329f * x2 + 0.98645f * y1;
        out[n] = y;
        x2 = x1;
        x1 = x;
        y1 = y;
    }
    y1_ = y1;
    x1_ = x1;
    x2_ = x2;
}

void C_PPF_Analysis::Process(CplxF* spectrum, const float* samples) {
    InputFilter(blocks_[5], samples);
    const float* t = PPF_InterleavedPrototype();
    const float *b0 = blocks_[0], *b1 = blocks_[1], *b2 = blocks_[2], *b3 = blocks_[3],
                *b4 = blocks_[4], *b5 = blocks_[5];
    for (int i = 0; i < kPPF_FrameSize; ++i) {
        const float* w = t + 6 * i;
        // Samples 1920 apart share a transform point, so 5760 weighted samples fold into 1920:
        // point 0 sums the first samples of blocks 0, 2 and 4, point 960 those of blocks 1, 3 and
        // 5.
        buffer_[i] = w[0] * b0[i] + w[1] * b2[i] + w[2] * b4[i];
        buffer_[kPPF_FrameSize + i] = w[3] * b1[i] + w[4] * b3[i] + w[5] * b5[i];
    }
    float* oldest = blocks_[0];
    for (int b = 0; b < kPPF_Blocks - 1; ++b) blocks_[b] = blocks_[b + 1];
    blocks_[kPPF_Blocks - 1] = oldest;
    PPF_FFT().RealDFFT(spectrum, buffer_);
}

C_PPF_Synthesis::C_PPF_Synthesis() {
    RozerCheck(ppfReorderFlag.load(), "ReorderFlag", "C_PPF_Synthesis", "PPF_Bank", __LINE__);
    for (int b = 0; b < kPPF_Blocks; ++b) blocks_[b] = accumulators_[b];
    Reset();
}

void C_PPF_Synthesis::Reset() {
    ResetOutputFilter();
    std::memset(accumulators_, 0, sizeof accumulators_);
}

void C_PPF_Synthesis::ResetOutputFilter() {
    m1_ = l1_ = l2_ = p1_ = p2_ = 0.0f;
}

void C_PPF_Synthesis::OutputFilter(float* out, const float* in) {
    // De-emphasis (the exact inverse of the analysis pre-emphasis), then a
    // fourth-order elliptic high-pass at about 68 Hz.
    float m1 = m1_, l1 = l1_, l2 = l2_, p1 = p1_, p2 = p2_;
    for (int n = 0; n < kPPF_FrameSize; ++n) {
        const float m = in[n] + 0.9329f * m1;
        const float l = m + 1.9811584f * l1 - 0.98130375f * l2;
        const float p = l - 1.9999951f * l1 + l2 + 1.996475f * p1 - 0.9965598f * p2;
        out[n] = 0.9775783f * (p - 1.9999744f * p1 + p2);
        m1 = m;
        l2 = l1;
        l1 = l;
        p2 = p1;
        p1 = p;
    }
    m1_ = m1;
    l1_ = l1;
    l2_ = l2;
    p1_ = p1;
    p2_ = p2;
}

void C_PPF_Synthesis::Process(float* samples, CplxF* spectrum) {
    PPF_FFT().RealIFFT(buffer_, spectrum);
    const float* t = PPF_InterleavedPrototype();
    float *a0 = blocks_[0], *a1 = blocks_[1], *a2 = blocks_[2], *a3 = blocks_[3], *a4 = blocks_[4],
          *a5 = blocks_[5];
    const float* y0 = buffer_;
    const float* y1 = buffer_ + kPPF_FrameSize;
    for (int i = 0; i < kPPF_FrameSize; ++i) {
        // Reading the groups backwards undoes the time reversal of the table: w[5] is then h[i]
        // and w[0] is h[4800 + i].
        const float* w = t + 6 * (kPPF_FrameSize - 1 - i);
        a0[i] += w[5] * y0[i];
        a1[i] += w[2] * y1[i];
        a2[i] += w[4] * y0[i];
        a3[i] += w[1] * y1[i];
        a4[i] += w[3] * y0[i];
        // Assigned, not added: this block still holds the frame emitted by the previous call, and
        // adding would replay it.
        a5[i] = w[0] * y1[i];
    }
    float* finished = blocks_[0];
    for (int b = 0; b < kPPF_Blocks - 1; ++b) blocks_[b] = blocks_[b + 1];
    blocks_[kPPF_Blocks - 1] = finished;
    OutputFilter(samples, finished);
}
