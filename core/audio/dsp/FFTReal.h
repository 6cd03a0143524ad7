#pragma once

#include <cstdint>

#include "platform/ipp/IppSignal.h"

class UniLogger;

// A forward real FFT of 2^order 16-bit samples into 32-bit bins, normalised
// by the square root of the size. It keeps the library's transform set-up and
// work buffer; the library's failures become log lines with their status
// names. A transform that failed once is never tried again.
class FFTReal {
public:
    explicit FFTReal(int order);
    ~FFTReal();

    FFTReal(const FFTReal&) = delete;
    FFTReal& operator=(const FFTReal&) = delete;

    int getOrder() const { return order_; }
    int getSize() const { return 1 << order_; }
    // The status of the set-up's creation or of the last failed transform.
    IppStatus getStatus() const { return status_; }

    // 2^order samples into 2^order + 2 values: bins 0 to size / 2, real and
    // imaginary parts interleaved. False when the set-up is missing or
    // a transform failed, now or before.
    bool forward(const int16_t* samples, int32_t* spectrum);
    // The magnitude of each of binCount complex bins of a spectrum.
    bool magnitude(const int32_t* spectrum, int32_t* magnitudes, int binCount);

    // "ippStsFftFlagErr", ... for the statuses a log line can name; "?" otherwise.
    static const char* statusName(IppStatus status);

private:
    UniLogger* logger_;
    IppsFFTSpec_R_16s32s* spec_ = nullptr;
    uint8_t* workBuffer_ = nullptr;
    int order_;
    IppStatus status_ = ippStsNoErr;
};
