#pragma once

#include <cstdint>

#include "platform/ipp/IppStatus.h"

// Our signal primitives, named after the platform library's that the audio
// code calls: the forward real FFT of 16-bit samples into 32-bit bins and the
// magnitude of 32-bit complex bins. Backed by FFTW (double precision), each
// result rounded to nearest and saturated to 32 bits.

// Normalisation flags of a transform set-up.
constexpr int IPP_FFT_DIV_FWD_BY_N = 1;
constexpr int IPP_FFT_DIV_INV_BY_N = 2;
constexpr int IPP_FFT_DIV_BY_SQRTN = 4;
constexpr int IPP_FFT_NODIV_BY_ANY = 8;

// Hints are accepted and change nothing: every transform is computed the same way.
enum IppHintAlgorithm { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 };

// Orders this layer accepts (2^1 to 2^20 points).
constexpr int kIppsFftMinOrder = 1;
constexpr int kIppsFftMaxOrder = 20;

struct Ipp32sc {
    int32_t re;
    int32_t im;
};

// A transform of 2^order points; opaque to the callers.
struct IppsFFTSpec_R_16s32s;

// Creates the set-up: ippStsNullPtrErr for a null destination,
// ippStsFftOrderErr for an order outside the accepted range, ippStsFftFlagErr
// for an unknown flag, ippStsMemAllocErr when no plan could be made.
IppStatus ippsFFTInitAlloc_R_16s32s(IppsFFTSpec_R_16s32s** spec, int order, int flag,
                                    IppHintAlgorithm hint);
IppStatus ippsFFTFree_R_16s32s(IppsFFTSpec_R_16s32s* spec);
// Bytes of the work buffer a transform of this set-up uses.
IppStatus ippsFFTGetBufSize_R_16s32s(const IppsFFTSpec_R_16s32s* spec, int* size);

// Forward transform of 2^order samples into 2^order + 2 values: bins 0 to
// 2^(order-1), real and imaginary parts interleaved (the conjugate-symmetric
// layout), normalised as the set-up's flag says and multiplied by
// 2^-scaleFactor. The work buffer holds at least ippsFFTGetBufSize_R_16s32s
// bytes; without one the transform takes its scratch from the heap. Several
// threads may run transforms of one set-up, each with its own buffer.
IppStatus ippsFFTFwd_RToCCS_16s32s_Sfs(const int16_t* src, int32_t* dst,
                                       const IppsFFTSpec_R_16s32s* spec, int scaleFactor,
                                       uint8_t* buffer);

// The magnitude of each of len complex values, multiplied by 2^-scaleFactor.
// ippStsNullPtrErr for a null array, ippStsSizeErr for len below 1.
IppStatus ippsMagnitude_32sc32s_Sfs(const Ipp32sc* src, int32_t* dst, int len, int scaleFactor);
