#include "audiocodec/audio/CodecG722.h"

#include <cstring>
#include <new>

#include "audiocodec/audio/G722Tables.h"
#include "base/stream/Reader.h"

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

bool DecoderG722::decodeOctets(const uint8_t* octets, int n, int16_t* pcm) {
    if (!growWork(2 * n)) return false;
    for (int k = 0; k < n; ++k) {
        const int octet = octets[k];

        // Low band: INVQBL by mode, RECONS and LIMIT give the output rL; the
        // predictor adapts from the 4-bit code (INVQAL) as in the encoder.
        const int il = octet & 0x3F;
        int32_t qm;
        if (mode_ == 1) {
            qm = g722::kQM6[il];
        } else if (mode_ == 2) {
            qm = g722::kQM5[il >> 1];
        } else {
            qm = g722::kQM4[il >> 2];
        }
        const int32_t dlx = (low_.det * qm) >> 15;
        lowWork_[k] = static_cast<int16_t>(
            g722::clamp(g722::clamp(low_.s + dlx, -32768, 32767), -16384, 16383));
        const int32_t dl = (low_.det * g722::kQM4[il >> 2]) >> 15;
        adaptLow(low_, il >> 2);
        predict(low_, dl);

        // High band.
        const int ih = octet >> 6;
        const int32_t dh = (high_.det * g722::kQM2[ih]) >> 15;
        highWork_[k] = static_cast<int16_t>(g722::clamp(dh + high_.s, -16384, 16383));
        adaptHigh(high_, ih);
        predict(high_, dh);
    }

    // Receive QMF: two output samples per band pair.
    for (int k = 0; k < n; ++k) {
        for (int i = 11; i > 0; --i) {
            xd_[i] = xd_[i - 1];
            xs_[i] = xs_[i - 1];
        }
        xd_[0] = g722::clamp(lowWork_[k] - highWork_[k], -16384, 16383);
        xs_[0] = g722::clamp(lowWork_[k] + highWork_[k], -16384, 16383);
        int32_t out1 = 0;
        int32_t out2 = 0;
        for (int i = 0; i < 12; ++i) {
            out1 += xd_[i] * g722::kQmf[2 * i];
            out2 += xs_[i] * g722::kQmf[2 * i + 1];
        }
        pcm[2 * k] = static_cast<int16_t>(g722::clamp(out1 >> 12, -16384, 16383) * 2);
        pcm[2 * k + 1] = static_cast<int16_t>(g722::clamp(out2 >> 12, -16384, 16383) * 2);
    }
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
