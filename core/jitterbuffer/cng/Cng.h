#pragma once

// Comfort-noise codec (RFC 3389 silence descriptors): a decoder that turns
// descriptors into background noise through a 12th-order all-pole filter
// driven by Gaussian noise, and an encoder that describes speech frames as
// descriptors at a configured interval. All arithmetic is fixed point.
//
// SID payload: byte 0 is the energy index (0..93, larger read as 93; one dB
// per step), bytes 1..N the reflection coefficients. With N = 12 each is a
// two's-complement byte, k = byte << 8 (Q15); with fewer each is an offset
// byte, k = (byte - 127) << 8. A payload longer than 13 bytes is read as 13.

#include <cstdint>

inline constexpr int kCngMaxOrder = 12;
inline constexpr int kCngMaxSidBytes = kCngMaxOrder + 1;
inline constexpr int kCngMaxFrame = 640;
inline constexpr int kCngLevelCount = 94;

// Error codes stored in the states.
inline constexpr int16_t kCngErrEncoderNotInit = 6120;
inline constexpr int16_t kCngErrBadOrder = 6130;
inline constexpr int16_t kCngErrFrameTooLong = 6140;
inline constexpr int16_t kCngErrDecoderNotInit = 6220;

struct JbCngEncoder {
    int16_t order;  // number of coefficients, 1..12
    uint16_t sampleRate;
    int16_t sidIntervalMs;
    int16_t msSinceSid;
    int32_t energy;                  // smoothed energy
    int16_t refl[kCngMaxOrder + 1];  // smoothed reflection coefficients, Q15
    uint32_t seed;
    int16_t error;
    int16_t initialised;
};

struct JbCngDecoder {
    uint32_t seed;
    int32_t targetEnergy;
    int32_t usedEnergy;
    int16_t targetRefl[kCngMaxOrder + 1];  // Q15
    int16_t usedRefl[kCngMaxOrder + 1];    // Q15
    int16_t stateHi[kCngMaxOrder + 1];
    int16_t stateLow[kCngMaxOrder + 1];
    int16_t order;
    int16_t usedScale;
    int16_t error;
    int16_t initialised;
};

// The level table: entry i = round(1081109975 x 10^(-i/10)), the last five 1.
extern const int32_t kCngLevels[kCngLevelCount];

int JbCngEncoderCreate(JbCngEncoder** handle);
int JbCngDecoderCreate(JbCngDecoder** handle);
int JbCngEncoderFree(JbCngEncoder* encoder);
int JbCngDecoderFree(JbCngDecoder* decoder);

int JbCngEncoderInit(JbCngEncoder* encoder, uint16_t sampleRate, int16_t sidIntervalMs,
                     int16_t order);
int JbCngDecoderInit(JbCngDecoder* decoder);

// Returns the SID length written to sid (0 when none is due), or -1.
int JbCngEncode(JbCngEncoder* encoder, const int16_t* speech, int count, uint8_t* sid,
                int16_t* sidLength, int16_t forceSid);
int JbCngTakeSid(JbCngDecoder* decoder, const uint8_t* sid, int length);
int JbCngSynthesize(JbCngDecoder* decoder, int16_t* out, int count, int16_t newPeriod);

int16_t JbCngEncoderError(const JbCngEncoder* encoder);
int16_t JbCngDecoderError(const JbCngDecoder* decoder);

// Step-up recursion: out[0] = 4096 and order further predictor coefficients (Q12).
void JbCngReflToLpc(const int16_t* reflQ15, int order, int16_t* lpcQ12);
