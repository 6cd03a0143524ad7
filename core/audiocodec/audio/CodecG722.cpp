#include "audiocodec/audio/CodecG722.h"

#include <new>

#include "audiocodec/audio/G722Tables.h"

namespace {

int32_t saturate16(int32_t value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return value;
}

}  // namespace

CodecG722::CodecG722(int mode) : mode_(mode) {
    low_.det = 32;
    high_.det = 8;
}

CodecG722::~CodecG722() {
    delete[] lowWork_;
    delete[] highWork_;
}

bool CodecG722::growWork(int bytes) {
    if (workBytes_ >= bytes) return true;
    const int samples = (bytes + 1) / 2;
    int16_t* low = new (std::nothrow) int16_t[samples];
    int16_t* high = new (std::nothrow) int16_t[samples];
    if (low == nullptr || high == nullptr) {
        delete[] low;
        delete[] high;
        return false;
    }
    delete[] lowWork_;
    delete[] highWork_;
    lowWork_ = low;
    highWork_ = high;
    workBytes_ = bytes;
    return true;
}

void CodecG722::adaptLow(Band& band, int il4) {
    int32_t nb = ((band.nb * 32512) >> 15) + g722::kWL[g722::kRL42[il4]];
    if (nb < 0) nb = 0;
    if (nb > 18432) nb = 18432;
    band.nb = nb;
    const int32_t shift = 8 - (nb >> 11);
    const int32_t base = g722::kILB[(nb >> 6) & 31];
    band.det = (shift < 0 ? base << -shift : base >> shift) << 2;
}

void CodecG722::adaptHigh(Band& band, int ih) {
    int32_t nb = ((band.nb * 32512) >> 15) + g722::kWH[g722::kRH2[ih]];
    if (nb < 0) nb = 0;
    if (nb > 22528) nb = 22528;
    band.nb = nb;
    const int32_t shift = 10 - (nb >> 11);
    const int32_t base = g722::kILB[(nb >> 6) & 31];
    band.det = (shift < 0 ? base << -shift : base >> shift) << 2;
}

void CodecG722::predict(Band& band, int32_t dx) {
    // RECONS and PARREC.
    band.d[0] = dx;
    band.r[0] = saturate16(band.s + dx);
    band.p[0] = saturate16(band.sz + dx);

    // UPPOL2.
    int32_t sg0 = band.p[0] >> 15;
    int32_t sg1 = band.p[1] >> 15;
    const int32_t sg2 = band.p[2] >> 15;
    int32_t wd1 = saturate16(band.a[1] * 4);
    int32_t wd2 = (sg0 == sg1) ? -wd1 : wd1;
    if (wd2 > 32767) wd2 = 32767;
    int32_t wd3 = (sg0 == sg2) ? 128 : -128;
    wd3 += wd2 >> 7;
    wd3 += (band.a[2] * 32512) >> 15;
    if (wd3 > 12288) wd3 = 12288;
    if (wd3 < -12288) wd3 = -12288;
    band.ap[2] = wd3;

    // UPPOL1.
    wd1 = (sg0 == sg1) ? 192 : -192;
    wd2 = (band.a[1] * 32640) >> 15;
    band.ap[1] = saturate16(wd1 + wd2);
    wd3 = saturate16(15360 - band.ap[2]);
    if (band.ap[1] > wd3) band.ap[1] = wd3;
    if (band.ap[1] < -wd3) band.ap[1] = -wd3;

    // UPZERO.
    wd1 = (dx == 0) ? 0 : 128;
    sg0 = dx >> 15;
    for (int i = 1; i < 7; ++i) {
        sg1 = band.d[i] >> 15;
        wd2 = (sg1 == sg0) ? wd1 : -wd1;
        wd3 = (band.b[i] * 32640) >> 15;
        band.bp[i] = saturate16(wd2 + wd3);
    }

    // DELAYA.
    for (int i = 6; i > 0; --i) {
        band.d[i] = band.d[i - 1];
        band.b[i] = band.bp[i];
    }
    for (int i = 2; i > 0; --i) {
        band.r[i] = band.r[i - 1];
        band.p[i] = band.p[i - 1];
        band.a[i] = band.ap[i];
    }

    // FILTEP.
    wd1 = saturate16(band.r[1] + band.r[1]);
    wd1 = (band.a[1] * wd1) >> 15;
    wd2 = saturate16(band.r[2] + band.r[2]);
    wd2 = (band.a[2] * wd2) >> 15;
    band.sp = saturate16(wd1 + wd2);

    // FILTEZ.
    int32_t sz = 0;
    for (int i = 6; i > 0; --i) {
        wd1 = saturate16(band.d[i] + band.d[i]);
        sz += (band.b[i] * wd1) >> 15;
    }
    band.sz = saturate16(sz);

    // PREDIC.
    band.s = saturate16(band.sp + band.sz);
}
