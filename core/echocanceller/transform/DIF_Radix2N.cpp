#include "echocanceller/transform/DIF_Radix2N.h"

#include <cmath>

#include "echocanceller/tools/Rozer.h"
#include "echocanceller/transform/detail/SmallDft.h"

C_DIF_Radix2N::C_DIF_Radix2N(int radix, int stride) : n_(stride), radix_(radix) {
    if (radix == 1) return;
    if (radix != 2 && radix != 4 && radix != 8 && radix != 12 && radix != 16)
        RozerAssertFailed("FALSE", "C_DIF_Radix2N", "DIF_Radix2N", __LINE__);
    const float step = 6.2831855f / static_cast<float>(radix * stride);
    twiddle_.resize(static_cast<size_t>(stride) * (radix - 1));
    for (size_t k = 0; k < twiddle_.size(); ++k) {
        const float angle = static_cast<float>(k) * step;
        twiddle_[k] = CplxF{std::cos(angle), std::sin(angle)};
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

void C_DIF_Radix2N::DifForward(CplxF* x) const {
    switch (radix_) {
        case 2: run<2, false>(x); break;
        case 4: run<4, false>(x); break;
        case 8: run<8, false>(x); break;
        case 12: run<12, false>(x); break;
        case 16: run<16, false>(x); break;
        default: break;
    }
}

void C_DIF_Radix2N::DifInverse(CplxF* x) const {
    switch (radix_) {
        case 2: run<2, true>(x); break;
        case 4: run<4, true>(x); break;
        case 8: run<8, true>(x); break;
        case 12: run<12, true>(x); break;
        case 16: run<16, true>(x); break;
        default: break;
    }
}
