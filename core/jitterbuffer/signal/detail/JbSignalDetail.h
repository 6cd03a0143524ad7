#pragma once

// Helpers the signal operations share: the 4 kHz decimation filters, the
// correlation coefficient, and word alignment inside scratch areas.

#include <cstdint>

struct JbDecimator {
    int16_t coef[7];  // Q12
    int16_t taps;
    int16_t factor;
    int16_t delay;
};

// The decimation filter to 4 kHz for a rate; null for an unsupported rate.
inline const JbDecimator* JbDecimatorFor(uint16_t sampleRate) {
    static constexpr JbDecimator kJbDecimators[4] = {
        {{1229, 1638, 1229, 0, 0, 0, 0}, 3, 2, 2},
        {{614, 819, 1229, 819, 614, 0, 0}, 5, 4, 3},
        {{584, 512, 625, 667, 625, 512, 584}, 7, 8, 4},
        {{1019, 390, 427, 440, 427, 390, 1019}, 7, 12, 4},
    };
    switch (sampleRate) {
        case 8000:
            return &kJbDecimators[0];
        case 16000:
            return &kJbDecimators[1];
        case 32000:
            return &kJbDecimators[2];
        case 48000:
            return &kJbDecimators[3];
        default:
            return nullptr;
    }
}

// A count of 16-bit words rounded up to an even count, so that 32-bit values
// placed after them in a scratch area stay 4-byte aligned.
constexpr int JbAlignWords(int words) {
    return (words + 1) & ~1;
}

// Correlation coefficient (Q14, 0..16384) of a cross product and two energies
// of one scale: 0 when either energy is below 1.
int16_t JbCorrCoefficient(int32_t cross, int32_t e1, int32_t e2);

// log2 of FSMULT's power of two part as the fades use it: 0, 1, 2, 2 for 1, 2, 4, 6.
inline int JbLog2FsMult(int16_t fsMult) {
    return fsMult >= 4 ? 2 : (fsMult == 2 ? 1 : 0);
}
