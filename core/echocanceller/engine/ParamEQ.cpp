#include "echocanceller/engine/ParamEQ.h"

#include <cmath>

#include "echocanceller/canceller/CancellerGeometry.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr float kPeqTwoPi = 6.2831855f;
constexpr float kPeqMaxQ = 10.0f;
constexpr float kPeqMinGain = -40.0f;
constexpr float kPeqMaxGain = 20.0f;

constexpr const char* kPeqNames[8] = {"",
                                      "Low Pass filter     ",
                                      "High Pass filter    ",
                                      "Band Pass filter    ",
                                      "Notch filter        ",
                                      "Peaking band filter ",
                                      "Low shelf filter    ",
                                      "High shelf filter   "};

}  // namespace

bool C_ParamEQ::DesignStage(int index, int type, float f, float Q, float gain_dB) {
    if (index < 0 || index >= kStages) {
        PrintWarning("Biquad index out of range");
        return false;
    }
    const float w0 = kPeqTwoPi * f / static_cast<float>(SAMPLE_FREQ);
    const float cs = std::cos(w0), sn = std::sin(w0);
    if (f <= 0.0f || f >= static_cast<float>(SAMPLE_FREQ / 2)) {
        PrintWarning("f out of range");
        return false;
    }
    if (Q <= 0.0f || Q > kPeqMaxQ) {
        PrintWarning("It must be %2.1f < Q <= %2.1f", 0.0, static_cast<double>(kPeqMaxQ));
        return false;
    }
    if (gain_dB < kPeqMinGain || gain_dB > kPeqMaxGain) {
        PrintWarning("It must be %2.1f <= Gain_dB <= %2.1f", static_cast<double>(kPeqMinGain),
                     static_cast<double>(kPeqMaxGain));
        return false;
    }
    Stage& s = stages_[index];
    s.type = type;
    s.f = f;
    s.Q = Q;
    s.gain = gain_dB;
    if (type < 0 || type > kHighShelf) {
        PrintWarning("Unknow Parametric EQ stage: flat filter is used");
        s.type = kUnitGain;
    }
    if (s.type == kUnitGain) {
        s.f = 0.0f;
        s.Q = 1.0f;
        s.gain = 0.0f;
        s.g0 = 1.0f;
        s.c1 = s.c2 = s.c3 = s.c4 = 0.0f;
        return true;
    }
    const float alpha = sn / (2.0f * Q);
    const float G = std::pow(10.0f, gain_dB / 20.0f);
    const float A = std::pow(10.0f, gain_dB / 40.0f);
    const float beta = 2.0f * std::sqrt(A) * alpha;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f + alpha, a1 = -2.0f * cs, a2 = 1.0f - alpha;
    switch (s.type) {
        case kLowPass:
            b0 = G * (1.0f - cs) / 2.0f;
            b1 = G * (1.0f - cs);
            b2 = b0;
            break;
        case kHighPass:
            b0 = G * (1.0f + cs) / 2.0f;
            b1 = -G * (1.0f + cs);
            b2 = b0;
            break;
        case kBandPass:
            b0 = G * alpha;
            b1 = 0.0f;
            b2 = -G * alpha;
            break;
        case kNotch:
            b0 = G;
            b1 = -2.0f * G * cs;
            b2 = G;
            break;
        case kPeaking:
            b0 = 1.0f + alpha * A;
            b1 = -2.0f * cs;
            b2 = 1.0f - alpha * A;
            a0 = 1.0f + alpha / A;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha / A;
            break;
        case kLowShelf:
            b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + beta);
            b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - beta);
            a0 = (A + 1.0f) + (A - 1.0f) * cs + beta;
            a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs);
            a2 = (A + 1.0f) + (A - 1.0f) * cs - beta;
            break;
        case kHighShelf:
            b0 = A * ((A + 1.0f) + (A - 1.0f) * cs + beta);
            b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) + (A - 1.0f) * cs - beta);
            a0 = (A + 1.0f) - (A - 1.0f) * cs + beta;
            a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs);
            a2 = (A + 1.0f) - (A - 1.0f) * cs - beta;
            break;
        default:
            break;
    }
    s.g0 = b0 / a0;
    s.c1 = b1 / b0;
    s.c2 = b2 / b0;
    s.c3 = -a1 / a0;
    s.c4 = -a2 / a0;
    s.w1 = s.w2 = 0.0f;
    return true;
}

void C_ParamEQ::PrintStage(int index) const {
    if (index < 0 || index >= kStages) {
        PrintWarning("Biquad index out of range");
        return;
    }
    PrintMessage("PEQ Stage %d: ", index);
    const Stage& s = stages_[index];
    if (s.type == kUnitGain) {
        PrintMessage("Flat EQ unit gain \n");
        return;
    }
    PrintMessage("%s: f = %4.0f Hz, Q = %2.1f, Gain = %2.1f dB \n", kPeqNames[s.type],
                 static_cast<double>(s.f), static_cast<double>(s.Q), static_cast<double>(s.gain));
}

void C_ParamEQ::ProcessFrame(float* samples) {
    Stage& s0 = stages_[0];
    Stage& s1 = stages_[1];
    Stage& s2 = stages_[2];
    Stage& s3 = stages_[3];
    auto step = [](Stage& s, float x) {
        const float w = x + s.c3 * s.w1 + s.c4 * s.w2;
        const float y = s.g0 * (w + s.c1 * s.w1 + s.c2 * s.w2);
        s.w2 = s.w1;
        s.w1 = w;
        return y;
    };
    for (int n = 0; n < FRAME_SIZE; ++n)
        samples[n] = step(s3, step(s2, step(s1, step(s0, samples[n]))));
}

void C_ParamEQ::ClearStates() {
    for (Stage& s : stages_) s.w1 = s.w2 = 0.0f;
}
