#include "codec/audio/CodecG722.h"

#include <array>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/stream/Reader.h"
#include "codec/audio/G722Adpcm.h"

namespace {

constexpr int kMsPerOctets = 8;  // 8 octets = 1 ms

}  // namespace

DecoderG722::DecoderG722(Reader* source, int mode)
    : CodecG722(mode), DecoderAudio(CLASS_G722), source_(source) {
    if (source_ != nullptr) source_->addRef();
    input_ = new (std::nothrow) uint8_t[kInputBufferBytes];
}

DecoderG722::~DecoderG722() {
    uniReleaseAndClear(source_);
    delete[] input_;
    delete[] pullPcm_;
}

namespace {

// The receive QMF's 12 taps over a window of 16 values, oldest first: out1
// takes h(2i) of xd(k - i), out2 h(2i + 1) of xs(k - i).
constexpr size_t kRxWindow = 16;
constexpr auto kRxEvenTaps = [] {
    std::array<int16_t, kRxWindow> taps{};
    for (size_t i = 0; i < 12; ++i) {
        taps[kRxWindow - 1 - i] = static_cast<int16_t>(g722::kQmf[2 * i]);
    }
    return taps;
}();
constexpr auto kRxOddTaps = [] {
    std::array<int16_t, kRxWindow> taps{};
    for (size_t i = 0; i < 12; ++i) {
        taps[kRxWindow - 1 - i] = static_cast<int16_t>(g722::kQmf[2 * i + 1]);
    }
    return taps;
}();

// out1 and out2 of one pair. Exact: 16-bit values times 16-bit taps summed
// in 32 bits (at most 16384 x 6481), so the order of the sum does not matter.
#if defined(__SSE2__)
void rxPair(const int16_t* xd, const int16_t* xs, int32_t& out1, int32_t& out2) {
    const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    const __m128i even = _mm_add_epi32(_mm_madd_epi16(load(xd), load(&kRxEvenTaps[0])),
                                       _mm_madd_epi16(load(xd + 8), load(&kRxEvenTaps[8])));
    const __m128i odd = _mm_add_epi32(_mm_madd_epi16(load(xs), load(&kRxOddTaps[0])),
                                      _mm_madd_epi16(load(xs + 8), load(&kRxOddTaps[8])));
    // Lanes e0+e1, o0+o1, e2+e3, o2+o3, then the halves added.
    const __m128i pairs =
        _mm_add_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
    const __m128i sums = _mm_add_epi32(pairs, _mm_unpackhi_epi64(pairs, pairs));
    out1 = _mm_cvtsi128_si32(sums);
    out2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(sums, 1));
}
#else
void rxPair(const int16_t* xd, const int16_t* xs, int32_t& out1, int32_t& out2) {
    out1 = 0;
    out2 = 0;
    for (size_t i = 0; i < kRxWindow; ++i) {
        out1 += int32_t{xd[i]} * kRxEvenTaps[i];
        out2 += int32_t{xs[i]} * kRxOddTaps[i];
    }
}
#endif

// Chunk of sample pairs filtered per pass over the stack buffers.
constexpr int kRxChunk = 64;

}  // namespace

bool DecoderG722::decodeOctets(const uint8_t* octets, int n, int16_t* pcm) {
    static_assert(kRxHistory == static_cast<int>(kRxWindow) - 1);
    if (!growWork(2 * n)) return false;
    // INVQBL by mode: the table and how many low bits of IL it ignores.
    const int32_t* const lowTable =
        mode_ == 1 ? g722::kQM6 : (mode_ == 2 ? g722::kQM5 : g722::kQM4);
    const int lowShift = mode_ == 1 ? 0 : (mode_ == 2 ? 1 : 2);
    for (int k = 0; k < n; ++k) {
        const int octet = octets[k];

        // Low band: INVQBL, RECONS and LIMIT give the output rL; the
        // predictor adapts from the 4-bit code (INVQAL) as in the encoder.
        const int il = octet & 0x3F;
        const int32_t dlx = (low_.det * lowTable[il >> lowShift]) >> 15;
        lowWork_[k] = static_cast<int16_t>(g722::clamp(low_.s + dlx, -16384, 16383));
        const int32_t dl = (low_.det * g722::kQM4[il >> 2]) >> 15;
        g722::adaptLow(low_, il >> 2);
        g722::predict(low_, dl);

        // High band.
        const int ih = octet >> 6;
        const int32_t dh = (high_.det * g722::kQM2[ih]) >> 15;
        highWork_[k] = static_cast<int16_t>(g722::clamp(dh + high_.s, -16384, 16383));
        g722::adaptHigh(high_, ih);
        g722::predict(high_, dh);
    }

    // Receive QMF: two output samples per band pair, over the history and the
    // new difference and sum signals laid out in time order.
    int16_t xd[kRxHistory + kRxChunk];
    int16_t xs[kRxHistory + kRxChunk];
    std::memcpy(xd, xd_, sizeof xd_);
    std::memcpy(xs, xs_, sizeof xs_);
    for (int start = 0; start < n; start += kRxChunk) {
        const int count = n - start < kRxChunk ? n - start : kRxChunk;
        for (int k = 0; k < count; ++k) {
            const int32_t low = lowWork_[start + k];
            const int32_t high = highWork_[start + k];
            xd[kRxHistory + k] = static_cast<int16_t>(g722::clamp(low - high, -16384, 16383));
            xs[kRxHistory + k] = static_cast<int16_t>(g722::clamp(low + high, -16384, 16383));
        }
        int16_t* out = pcm + 2 * start;
        for (int k = 0; k < count; ++k) {
            int32_t out1;
            int32_t out2;
            rxPair(xd + k, xs + k, out1, out2);
            out[2 * k] = static_cast<int16_t>(g722::clamp(out1 >> 12, -16384, 16383) * 2);
            out[2 * k + 1] = static_cast<int16_t>(g722::clamp(out2 >> 12, -16384, 16383) * 2);
        }
        std::memmove(xd, xd + count, sizeof xd_);
        std::memmove(xs, xs + count, sizeof xs_);
    }
    std::memcpy(xd_, xd, sizeof xd_);
    std::memcpy(xs_, xs, sizeof xs_);
    return true;
}

int DecoderG722::decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) {
    (void)lost;
    if (frame == nullptr || pcm == nullptr) return ERROR_NULL_POINTER;
    if (!decodeOctets(frame, kOctetsPerBlock, pcm)) return INVALID_PARAMS;
    return 4 * kOctetsPerBlock;
}

int DecoderG722::readBytes(void* dst, int len) {
    position_ = octetsConsumed_ / kMsPerOctets;
    if (source_ == nullptr || input_ == nullptr) return setLastError(NOT_IMPLEMENTED);
    if (dst == nullptr || len <= 0) return 0;
    if (pullPcm_ == nullptr) {
        pullPcm_ = new (std::nothrow) int16_t[2 * kInputBufferBytes];
        if (pullPcm_ == nullptr) return setLastError(OUT_OF_MEMORY);
    }
    uint8_t* out = static_cast<uint8_t*>(dst);
    int delivered = 0;
    // The rest of a sample pair that the previous call could not take.
    while (pendingBytes_ > 0 && delivered < len) {
        out[delivered++] = pending_[pendingStart_++];
        --pendingBytes_;
    }
    while (delivered < len) {
        int want = (len - delivered + 3) / 4;
        if (want > kInputBufferBytes) want = kInputBufferBytes;
        const int got = source_->readBytes(input_, want);
        if (got <= 0) {
            storedError_ = got < 0 ? got : source_->getLastError();
            if (storedError_ == NO_ERROR) storedError_ = END_OF_FILE;
            break;
        }
        octetsConsumed_ += got;
        if (!decodeOctets(input_, got, pullPcm_)) {
            storedError_ = INVALID_PARAMS;
            break;
        }
        const int produced = 4 * got;
        const int take = produced < len - delivered ? produced : len - delivered;
        std::memcpy(out + delivered, pullPcm_, take);
        delivered += take;
        // At most 3 bytes are left over: the output ended inside a sample pair.
        pendingBytes_ = produced - take;
        pendingStart_ = 0;
        if (pendingBytes_ > 0) {
            std::memcpy(pending_, reinterpret_cast<uint8_t*>(pullPcm_) + take, pendingBytes_);
        }
    }
    if (delivered == 0) return setLastError(storedError_);
    storedError_ = NO_ERROR;
    setLastError(NO_ERROR);
    return delivered;
}

int DecoderG722::getDurationMs() {
    if (source_ != nullptr && source_->hasDuration()) return source_->getDurationMs();
    return position_;
}
