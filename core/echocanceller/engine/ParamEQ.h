#pragma once

// The receive parametric equaliser: four second-order stages in cascade that
// shape what the loudspeaker plays (enable flag RxParamEQ). Each stage is
// designed at 48000 Hz from a type, a frequency, a quality factor and a gain;
// a refused design leaves the stage as it was. The stages run after the
// played frame has been queued as echo reference, so the canceller never sees
// them. No allocation; one thread at a time.
class C_ParamEQ {
public:
    static constexpr int kStages = 4;

    enum Type {
        kUnitGain = 0,
        kLowPass = 1,
        kHighPass = 2,
        kBandPass = 3,
        kNotch = 4,
        kPeaking = 5,
        kLowShelf = 6,
        kHighShelf = 7,
    };

    struct Stage {
        int type = kUnitGain;
        float f = 0.0f;
        float Q = 0.0f;
        float gain = 0.0f;
        // y = g0 * (w + c1 w1 + c2 w2), w = x + c3 w1 + c4 w2.
        float g0 = 1.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
        float w1 = 0.0f, w2 = 0.0f;
    };

    C_ParamEQ() = default;

    // False, with a warning, for an index outside 0..3 or a refused design.
    bool DesignStage(int index, int type, float f, float Q, float gain_dB);
    // "PEQ Stage %d: " and the stage text, or the warning for a bad index.
    void PrintStage(int index) const;
    // The four stages over 960 samples, in place.
    void ProcessFrame(float* samples);
    // Clears the stages' states (restart); coefficients stay.
    void ClearStates();

    const Stage& GetStage(int index) const { return stages_[index]; }

private:
    Stage stages_[kStages];
};
