#include "echocanceller/transform/PFA_FFT_5x2N.h"

#include <array>
#include <mutex>

#include "base/sysinfo/CPUInfo.h"
#include "echocanceller/tools/Rozer.h"
#include "echocanceller/transform/detail/SimdCplx2.h"
#include "echocanceller/transform/detail/SmallDft.h"
#include "echocanceller/transform/detail/TransformAvx2.h"

namespace {

constexpr const char* kPfaUnit = "PFA_FFT_5x2N";

struct PfaScrambleTables {
    int in5[C_PFA_FFT_5x2N::kPfaFftSizeMax];
    int out5[C_PFA_FFT_5x2N::kPfaFftSizeMax];
    int inQ[C_PFA_FFT_5x2N::kPfaFftSizeMax];
    int outQ[C_PFA_FFT_5x2N::kPfaFftSizeMax];
};

// Tables of one core length, built once and read-only afterwards.
const PfaScrambleTables& pfaScrambleTables(int length) {
    static std::array<PfaScrambleTables, 4> tables;
    static std::array<std::once_flag, 4> once;
    const int slot = length / 20 - 1;
    std::call_once(once[slot], [length, slot] {
        const int factors[2] = {length == 20 ? 4 : 5, length == 20 ? 5 : length / 5};
        PfaScrambleTables& t = tables[slot];
        for (const int n : factors) {
            const int b = length / n;
            int* in = n == 5 ? t.in5 : t.inQ;
            int* out = n == 5 ? t.out5 : t.outQ;
            for (int g = 0; g < b; ++g)
                for (int m = 0; m < n; ++m) {
                    in[g * n + m] = (g * n + m * b) % length;
                    out[g * n + (m * b) % n] = in[g * n + m];
                }
        }
    });
    return tables[slot];
}

// count groups of an n-point module, gathering through inTable and scattering
// through outTable (scaled by outScale and offset by outOffset).
template <int N, bool Inverse>
inline void pfaModulePass(CplxF* out, const CplxF* in, const int* inTable, const int* outTable,
                          int count, int outScale = 1, int outOffset = 0) {
    CplxF a[N], y[N];
    for (int g = 0; g < count; ++g) {
        const int* gather = inTable + g * N;
        const int* scatter = outTable + g * N;
        for (int m = 0; m < N; ++m) a[m] = in[gather[m]];
        small_dft::Dft<N, Inverse>(y, a);
        for (int k = 0; k < N; ++k) out[outOffset + outScale * scatter[k]] = y[k];
    }
}

}  // namespace

C_PFA_FFT_5x2N::C_PFA_FFT_5x2N(int pfaFftSize, int fftSize)
    : pfaFftSize_(pfaFftSize),
      fftSize_(fftSize),
      q_(pfaFftSize / 5),
      dif_(
          (RozerCheck(pfaFftSize > 0 && fftSize > 0 && (fftSize % pfaFftSize) == 0,
                      "(FFT_Size % PFA_FFT_Size) == 0", "C_ScrambleTables5x2N", kPfaUnit, __LINE__),
           RozerCheck((pfaFftSize % 5) == 0, "(PFA_FFT_Size % 5) == 0", "C_ScrambleTables5x2N",
                      kPfaUnit, __LINE__),
           RozerCheck(pfaFftSize == 20 || pfaFftSize == 40 || pfaFftSize == 60 || pfaFftSize == 80,
                      "FALSE", "C_ScrambleTables5x2N", kPfaUnit, __LINE__),
           fftSize / pfaFftSize),
          pfaFftSize),
      sse2_(CPUInfo::sse2Usable()),
      avx2_((fftSize / pfaFftSize) % 4 == 0 && transform_avx2::avx2Usable()) {
    const PfaScrambleTables& tables = pfaScrambleTables(pfaFftSize);
    scrambleIn5_ = tables.in5;
    scrambleOut5_ = tables.out5;
    scrambleInQ_ = tables.inQ;
    scrambleOutQ_ = tables.outQ;
    const int radix = fftSize / pfaFftSize;
    for (int j = 0; j < kPfaFftSizeMax; ++j)
        scrambleOutQR_[j] = j < pfaFftSize ? radix * scrambleOutQ_[j] : 0;
}

template <int Q, bool Inverse>
void C_PFA_FFT_5x2N::composite(CplxF* out, CplxF* in) const {
    const int length = pfaFftSize_;
    const int radix = fftSize_ / length;
    if (radix == 1) {
        // Five-point pass into out, then the Q-point pass in place: in stays as it was.
        pfaModulePass<5, Inverse>(out, in, scrambleIn5_, scrambleOut5_, Q);
        pfaModulePass<Q, Inverse>(out, out, scrambleInQ_, scrambleOutQ_, 5);
        return;
    }
    if (Inverse)
        dif_.DifInverse(in);
    else
        dif_.DifForward(in);
    for (int k = 0; k < radix; ++k) {
        CplxF* block = in + k * length;
        pfaModulePass<5, Inverse>(block, block, scrambleIn5_, scrambleOut5_, Q);
        pfaModulePass<Q, Inverse>(out, block, scrambleInQ_, scrambleOutQR_, 5, 1, k);
    }
}

template <int Q, bool Inverse>
void C_PFA_FFT_5x2N::compositeSse2(CplxF* out, CplxF* in) const {
#if defined(__SSE2__)
    using small_dft::Cplx2;
    const int length = pfaFftSize_;
    const int radix = fftSize_ / length;
    if (Inverse)
        dif_.DifInverse(in);
    else
        dif_.DifForward(in);
    Cplx2 a[Q > 5 ? Q : 5], y[Q > 5 ? Q : 5];
    // Blocks k and k + 1 side by side: their outputs k + R m and k + 1 + R m are neighbours.
    for (int k = 0; k < radix; k += 2) {
        CplxF* first = in + k * length;
        CplxF* second = first + length;
        for (int g = 0; g < Q; ++g) {
            const int* gather = scrambleIn5_ + g * 5;
            const int* scatter = scrambleOut5_ + g * 5;
            for (int m = 0; m < 5; ++m)
                a[m] = small_dft::LoadTwo(first + gather[m], second + gather[m]);
            small_dft::Dft<5, Inverse>(y, a);
            for (int m = 0; m < 5; ++m)
                small_dft::StoreTwo(first + scatter[m], second + scatter[m], y[m]);
        }
        for (int g = 0; g < 5; ++g) {
            const int* gather = scrambleInQ_ + g * Q;
            const int* scatter = scrambleOutQR_ + g * Q;
            for (int m = 0; m < Q; ++m)
                a[m] = small_dft::LoadTwo(first + gather[m], second + gather[m]);
            small_dft::Dft<Q, Inverse>(y, a);
            for (int m = 0; m < Q; ++m) small_dft::StorePair(out + k + scatter[m], y[m]);
        }
    }
#else
    composite<Q, Inverse>(out, in);
#endif
}

void C_PFA_FFT_5x2N::UseSse2(bool on) {
    sse2_ = on && CPUInfo::sse2Usable();
    dif_.UseSse2(on);
}

void C_PFA_FFT_5x2N::UseAvx2(bool on) {
    avx2_ = on && (fftSize_ / pfaFftSize_) % 4 == 0 && transform_avx2::avx2Usable();
    dif_.UseAvx2(on);
}

template <bool Inverse>
void C_PFA_FFT_5x2N::transform(CplxF* out, CplxF* in) const {
    if (avx2_) {
        const transform_avx2::PfaTables tables{
            q_, pfaFftSize_, scrambleIn5_, scrambleOut5_, scrambleInQ_, scrambleOutQR_};
        transform_avx2::composite(out, in, fftSize_ / pfaFftSize_, dif_.TwiddleByK().data(), tables,
                                  Inverse);
        return;
    }
    // Every composite radix is even; a single core transform has no pair.
    const bool pairs = sse2_ && fftSize_ > pfaFftSize_;
    switch (q_) {
        case 4:
            pairs ? compositeSse2<4, Inverse>(out, in) : composite<4, Inverse>(out, in);
            break;
        case 8:
            pairs ? compositeSse2<8, Inverse>(out, in) : composite<8, Inverse>(out, in);
            break;
        case 12:
            pairs ? compositeSse2<12, Inverse>(out, in) : composite<12, Inverse>(out, in);
            break;
        case 16:
            pairs ? compositeSse2<16, Inverse>(out, in) : composite<16, Inverse>(out, in);
            break;
        default:
            RozerAssertFailed("FALSE", "C_PFA_FFT_5x2N", kPfaUnit, __LINE__);
    }
}

void C_PFA_FFT_5x2N::PFA_DFFT(CplxF* out, CplxF* in) const {
    transform<false>(out, in);
}

bool transform_avx2::avx2Usable() {
#if defined(__x86_64__) || defined(__i386__)
    if (!kAvx2FormsBuilt) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

void C_PFA_FFT_5x2N::PFA_IFFT(CplxF* out, CplxF* in) const {
    transform<true>(out, in);
}
