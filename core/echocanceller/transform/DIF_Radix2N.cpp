#include "echocanceller/transform/DIF_Radix2N.h"

#include <cmath>

#include "base/sysinfo/CPUInfo.h"
#include "echocanceller/tools/Rozer.h"
#include "echocanceller/transform/detail/SimdCplx2.h"
#include "echocanceller/transform/detail/SmallDft.h"
#include "echocanceller/transform/detail/TransformAvx2.h"

C_DIF_Radix2N::C_DIF_Radix2N(int radix, int stride)
    : n_(stride), radix_(radix), sse2_(CPUInfo::sse2Usable()) {
    if (radix == 1) return;
    if (radix != 2 && radix != 4 && radix != 8 && radix != 12 && radix != 16)
        RozerAssertFailed("FALSE", "C_DIF_Radix2N", "DIF_Radix2N", __LINE__);
    const float step = 6.2831855f / static_cast<float>(radix * stride);
    twiddle_.resize(static_cast<size_t>(stride) * (radix - 1));
    for (size_t k = 0; k < twiddle_.size(); ++k) {
        const float angle = static_cast<float>(k) * step;
        twiddle_[k] = CplxF{std::cos(angle), std::sin(angle)};
    }
    if (radix % 4 == 0 && stride % 4 == 0) {
        twiddleByK_.resize(twiddle_.size());
        for (int k = 1; k < radix; ++k) {
            for (int i = 0; i < stride; ++i)
                twiddleByK_[static_cast<size_t>((k - 1) * stride + i)] =
                    twiddle_[static_cast<size_t>(i * k)];
        }
        avx2_ = transform_avx2::avx2Usable();
    }
}

template <int R, bool Inverse>
void C_DIF_Radix2N::run(CplxF* x) const {
    const int n = n_;
    const CplxF* twiddle = twiddle_.data();
    CplxF a[R], y[R];
    for (int i = 0; i < n; ++i) {
        for (int q = 0; q < R; ++q) a[q] = x[i + q * n];
        small_dft::Dft<R, Inverse>(y, a);
        x[i] = y[0];
        for (int k = 1; k < R; ++k) {
            const CplxF w = twiddle[i * k];
            x[i + k * n] = Inverse ? y[k] * w : MulConj(y[k], w);
        }
    }
}

template <int R, bool Inverse>
void C_DIF_Radix2N::runSse2(CplxF* x) const {
#if defined(__SSE2__)
    using small_dft::Cplx2;
    const int n = n_;
    const CplxF* twiddle = twiddle_.data();
    Cplx2 a[R], y[R];
    for (int i = 0; i + 1 < n; i += 2) {
        for (int q = 0; q < R; ++q) a[q] = small_dft::LoadPair(x + i + q * n);
        small_dft::Dft<R, Inverse>(y, a);
        small_dft::StorePair(x + i, y[0]);
        for (int k = 1; k < R; ++k) {
            const Cplx2 w = small_dft::LoadTwo(twiddle + i * k, twiddle + (i + 1) * k);
            small_dft::StorePair(x + i + k * n, small_dft::MulPair<!Inverse>(y[k], w.v));
        }
    }
#else
    run<R, Inverse>(x);
#endif
}

void C_DIF_Radix2N::UseSse2(bool on) {
    sse2_ = on && CPUInfo::sse2Usable();
}

void C_DIF_Radix2N::UseAvx2(bool on) {
    avx2_ = on && !twiddleByK_.empty() && transform_avx2::avx2Usable();
}

template <bool Inverse>
void C_DIF_Radix2N::dispatch(CplxF* x) const {
    if (avx2_) {
        transform_avx2::difStage(x, radix_, n_, twiddleByK_.data(), Inverse);
        return;
    }
    // Every supported stride (20, 40, 60, 80) is even, so the pairs cover it.
    const bool pairs = sse2_ && (n_ % 2) == 0;
    switch (radix_) {
        case 2:
            pairs ? runSse2<2, Inverse>(x) : run<2, Inverse>(x);
            break;
        case 4:
            pairs ? runSse2<4, Inverse>(x) : run<4, Inverse>(x);
            break;
        case 8:
            pairs ? runSse2<8, Inverse>(x) : run<8, Inverse>(x);
            break;
        case 12:
            pairs ? runSse2<12, Inverse>(x) : run<12, Inverse>(x);
            break;
        case 16:
            pairs ? runSse2<16, Inverse>(x) : run<16, Inverse>(x);
            break;
        default:
            break;
    }
}

void C_DIF_Radix2N::DifForward(CplxF* x) const {
    dispatch<false>(x);
}

void C_DIF_Radix2N::DifInverse(CplxF* x) const {
    dispatch<true>(x);
}
