#include "audiocodec/audio/CodecG722.h"

#include "audiocodec/audio/G722Tables.h"

namespace {

// Ones' complement magnitude, 15 bits.
int32_t magnitude(int32_t e) { return e >= 0 ? e : -(e + 1); }

}  // namespace

EncoderG722::EncoderG722(int mode) : CodecG722(mode), EncoderAudio(CLASS_G722) {}

int EncoderG722::encode(const int16_t* pcm, uint8_t* out) {
    if (!growWork(kSamplesPerBlock)) return -1;

    // Transmit QMF: one low and one high sample per two inputs.
    for (int j = 0; j < kSamplesPerBlock; ++j) {
        for (int i = 23; i > 0; --i) delay_[i] = delay_[i - 1];
        delay_[0] = pcm[j] >> 1;
        if ((j & 1) == 0) continue;
        int32_t xa = 0;
        int32_t xb = 0;
        for (int i = 0; i < 12; ++i) {
            xa += g722::kQmf[2 * i] * delay_[2 * i];
            xb += g722::kQmf[2 * i + 1] * delay_[2 * i + 1];
        }
        lowWork_[j >> 1] = static_cast<int16_t>(g722::clamp((xa + xb) >> 13, -16384, 16383));
        highWork_[j >> 1] = static_cast<int16_t>(g722::clamp((xa - xb) >> 13, -16383, 16383));
    }

    for (int k = 0; k < kOctetsPerBlock; ++k) {
        // Low band: QUANTL, INVQAL, LOGSCL/SCALEL, block 4L.
        const int32_t el = g722::clamp(lowWork_[k] - low_.s, -32768, 32767);
        const int32_t wdl = magnitude(el);
        int i = 1;
        while (i < 30 && wdl >= ((g722::kQ6[i] * low_.det) >> 12)) ++i;
        const int il = el < 0 ? g722::kILN[i] : g722::kILP[i];
        const int32_t dl = (low_.det * g722::kQM4[il >> 2]) >> 15;
        adaptLow(low_, il >> 2);
        predict(low_, dl);

        // High band: QUANTH, INVQAH, LOGSCH/SCALEH, block 4H.
        const int32_t eh = g722::clamp(highWork_[k] - high_.s, -32768, 32767);
        const int m = magnitude(eh) >= ((high_.det * 4512) >> 15) ? 2 : 1;
        const int ih = eh < 0 ? g722::kIHN[m] : g722::kIHP[m];
        const int32_t dh = (high_.det * g722::kQM2[ih]) >> 15;
        adaptHigh(high_, ih);
        predict(high_, dh);

        uint8_t octet = static_cast<uint8_t>(il | ih << 6);
        // The lower bit rates drop the low band's least significant bits; the
        // predictor above used only the four most significant ones anyway.
        if (mode_ == 2) {
            octet &= 0xFE;
        } else if (mode_ != 1) {
            octet &= 0xFC;
        }
        out[k] = octet;
    }
    return kOctetsPerBlock;
}
