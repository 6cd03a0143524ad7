#include "audio/dsp/FFTReal.h"

#include <new>

#include "base/logging/UniLogger.h"

FFTReal::FFTReal(int order) : logger_(UniLogger::getLogger("Codec.FFTReal")), order_(order) {
    status_ = ippsFFTInitAlloc_R_16s32s(&spec_, order, IPP_FFT_DIV_BY_SQRTN, ippAlgHintFast);
    if (status_ != ippStsNoErr) {
        spec_ = nullptr;
        logger_->error("Failed to initialize IPPs FFT, error: %s", statusName(status_));
        return;
    }
    int bufferSize = 0;
    const IppStatus sizeStatus = ippsFFTGetBufSize_R_16s32s(spec_, &bufferSize);
    if (sizeStatus != ippStsNoErr) {
        logger_->warn(
            "Failed to get size of working buffer for IPPs FFT, error: %s. FFT will be call "
            "without working buffer that decries FFT computation performance.",
            statusName(sizeStatus));
        return;
    }
    if (bufferSize > 0) workBuffer_ = new (std::nothrow) uint8_t[bufferSize];
}

FFTReal::~FFTReal() {
    if (spec_ != nullptr) ippsFFTFree_R_16s32s(spec_);
    delete[] workBuffer_;
}

bool FFTReal::forward(const int16_t* samples, int32_t* spectrum) {
    if (spec_ == nullptr || status_ != ippStsNoErr) return false;
    const IppStatus status = ippsFFTFwd_RToCCS_16s32s_Sfs(samples, spectrum, spec_, 0, workBuffer_);
    if (status != ippStsNoErr) {
        status_ = status;
        logger_->error("Failed to compute IPPs FFT, error: %s", statusName(status));
        return false;
    }
    return true;
}

bool FFTReal::magnitude(const int32_t* spectrum, int32_t* magnitudes, int binCount) {
    return ippsMagnitude_32sc32s_Sfs(reinterpret_cast<const Ipp32sc*>(spectrum), magnitudes,
                                     binCount, 0) == ippStsNoErr;
}

const char* FFTReal::statusName(IppStatus status) {
    switch (status) {
        case ippStsNoErr:
            return "ippStsNoErr";
        case ippStsFftFlagErr:
            return "ippStsFftFlagErr";
        case ippStsFftOrderErr:
            return "ippStsFftOrderErr";
        case ippStsMemAllocErr:
            return "ippStsMemAllocErr";
        case ippStsNullPtrErr:
            return "ippStsNullPtrErr";
        default:
            return "?";
    }
}
