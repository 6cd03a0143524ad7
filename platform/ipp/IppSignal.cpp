#include "platform/ipp/IppSignal.h"

#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

struct IppsFFTSpec_R_16s32s {
    int size = 0;
    double outputScale = 1.0;
    fftw_plan plan = nullptr;
};

namespace {

// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex& fftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Scratch of one transform: the samples as doubles, then the complex bins.
size_t realScratchBytes(int size) {
    return sizeof(double) * static_cast<size_t>(size);
}
size_t scratchBytes(int size) {
    return realScratchBytes(size) + sizeof(fftw_complex) * static_cast<size_t>(size / 2 + 1);
}

int32_t roundSaturated(double value) {
    const double rounded = std::nearbyint(value);
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(rounded);
}

double forwardScale(int flag, int size) {
    switch (flag) {
        case IPP_FFT_DIV_FWD_BY_N:
            return 1.0 / size;
        case IPP_FFT_DIV_BY_SQRTN:
            return 1.0 / std::sqrt(static_cast<double>(size));
        default:
            return 1.0;  // IPP_FFT_DIV_INV_BY_N and IPP_FFT_NODIV_BY_ANY leave the forward
                         // transform alone
    }
}

bool knownFlag(int flag) {
    return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N ||
           flag == IPP_FFT_DIV_BY_SQRTN || flag == IPP_FFT_NODIV_BY_ANY;
}

}  // namespace

IppStatus ippsFFTInitAlloc_R_16s32s(IppsFFTSpec_R_16s32s** spec, int order, int flag,
                                    IppHintAlgorithm /*hint*/) {
    if (spec == nullptr) return ippStsNullPtrErr;
    *spec = nullptr;
    if (order < kIppsFftMinOrder || order > kIppsFftMaxOrder) return ippStsFftOrderErr;
    if (!knownFlag(flag)) return ippStsFftFlagErr;

    const int size = 1 << order;
    void* scratch = fftw_malloc(scratchBytes(size));
    if (scratch == nullptr) return ippStsMemAllocErr;
    auto* in = static_cast<double*>(scratch);
    auto* out =
        reinterpret_cast<fftw_complex*>(static_cast<char*>(scratch) + realScratchBytes(size));
    fftw_plan plan = nullptr;
    {
        // Unaligned: every transform runs on the caller's buffer, aligned or not.
        std::lock_guard<std::mutex> guard(fftwPlannerMutex());
        plan = fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    fftw_free(scratch);
    if (plan == nullptr) return ippStsMemAllocErr;

    auto* made = new IppsFFTSpec_R_16s32s;
    made->size = size;
    made->outputScale = forwardScale(flag, size);
    made->plan = plan;
    *spec = made;
    return ippStsNoErr;
}

IppStatus ippsFFTFree_R_16s32s(IppsFFTSpec_R_16s32s* spec) {
    if (spec == nullptr) return ippStsNullPtrErr;
    {
        std::lock_guard<std::mutex> guard(fftwPlannerMutex());
        fftw_destroy_plan(spec->plan);
    }
    delete spec;
    return ippStsNoErr;
}

IppStatus ippsFFTGetBufSize_R_16s32s(const IppsFFTSpec_R_16s32s* spec, int* size) {
    if (spec == nullptr || size == nullptr) return ippStsNullPtrErr;
    *size = static_cast<int>(scratchBytes(spec->size));
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToCCS_16s32s_Sfs(const int16_t* src, int32_t* dst,
                                       const IppsFFTSpec_R_16s32s* spec, int scaleFactor,
                                       uint8_t* buffer) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    const int size = spec->size;
    void* scratch = buffer;
    void* owned = nullptr;
    if (scratch == nullptr) {
        owned = std::malloc(scratchBytes(size));
        if (owned == nullptr) return ippStsMemAllocErr;
        scratch = owned;
    }
    auto* in = static_cast<double*>(scratch);
    auto* out =
        reinterpret_cast<fftw_complex*>(static_cast<char*>(scratch) + realScratchBytes(size));
    for (int i = 0; i < size; ++i) in[i] = src[i];
    fftw_execute_dft_r2c(spec->plan, in, out);

    const double scale = spec->outputScale * std::ldexp(1.0, -scaleFactor);
    for (int bin = 0; bin <= size / 2; ++bin) {
        dst[2 * bin] = roundSaturated(out[bin][0] * scale);
        dst[2 * bin + 1] = roundSaturated(out[bin][1] * scale);
    }
    std::free(owned);
    return ippStsNoErr;
}

IppStatus ippsMagnitude_32sc32s_Sfs(const Ipp32sc* src, int32_t* dst, int len, int scaleFactor) {
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    const double scale = std::ldexp(1.0, -scaleFactor);
    for (int i = 0; i < len; ++i) {
        dst[i] = roundSaturated(
            std::hypot(static_cast<double>(src[i].re), static_cast<double>(src[i].im)) * scale);
    }
    return ippStsNoErr;
}
