// Fuzz target of the G.722.1 and Annex C decoders: the input is a received
// payload of any size, decoded at the bit rate its first byte picks through
// the frame loop (with byte-order detection, into an output sized by the
// first byte, possibly too small), frame by frame with and without the lost
// flag, and in pull mode over a memory source. Checks what must hold: never more PCM than
// the output holds, whole frames only, and nothing read past the payload
// (AddressSanitizer sees the payload copied to an exact-size buffer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/stream/ReaderMem.h"
#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/CodecG7221C.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

template <typename Decoder>
void exercise(Decoder* decoder, const std::vector<uint8_t>& payload, int capacity) {
    const int frameBytes = decoder->getFrameSize(payload.data());
    const int frameOut = decoder->getDecodedFrameSize();
    std::vector<int16_t> pcm(static_cast<size_t>(capacity) / 2 + 1);
    const int n = decoder->decode(payload.data(), static_cast<int>(payload.size()), pcm.data(),
                                  capacity, false);
    check(n <= capacity);
    if (n > 0) {
        check(n % frameOut == 0);
        check(n / frameOut <= static_cast<int>(payload.size()) / frameBytes);
    }
    // Frame by frame, every other frame marked lost, the last one missing.
    std::vector<int16_t> frame(static_cast<size_t>(frameOut) / 2);
    size_t at = 0;
    for (int i = 0; at + static_cast<size_t>(frameBytes) <= payload.size(); ++i, at += frameBytes) {
        std::vector<uint8_t> exact(payload.begin() + static_cast<long>(at),
                                   payload.begin() + static_cast<long>(at) + frameBytes);
        const int r = decoder->decodeFrame(exact.data(), frame.data(), (i & 1) != 0);
        check(r == frameOut || r == DecoderAudio::ERROR_BAD_FRAME);
    }
    check(decoder->decodeFrame(nullptr, frame.data(), true) == frameOut);
}

template <typename Decoder>
void pull(Decoder* puller, size_t size) {
    const int frameBytes = puller->getBytesPerFrame();
    const int frameOut = puller->getDecodedFrameSize();
    std::vector<uint8_t> out(1001);
    long total = 0;
    for (int round = 0; round < 256; ++round) {
        const int n = puller->readBytes(out.data(), static_cast<int>(out.size()));
        if (n <= 0) break;
        check(n <= static_cast<int>(out.size()));
        total += n;
    }
    // PCM for each whole frame of the source that decoded, nothing more.
    check(total <= static_cast<long>(size / static_cast<size_t>(frameBytes)) * frameOut);
    check(total % frameOut == 0);
}

}  // namespace

// The first byte picks the codec and bit rate (five modes), the byte order
// and the output room; the whole input is the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    static constexpr int kRates[5] = {24000, 32000, 24000, 32000, 48000};
    const int mode = data[0] % 5;
    const bool swapped = (data[0] & 0x08) != 0;
    const int frames = (data[0] >> 4) % 8 + 1;
    const std::vector<uint8_t> payload(data, data + size);
    ReaderMem* source = new ReaderMem(payload.data(), static_cast<long>(payload.size()));
    if (mode < 2) {
        DecoderG7221* decoder = new DecoderG7221(nullptr, kRates[mode], swapped);
        exercise(decoder, payload, frames * 640 - (data[0] & 0x04 ? 2 : 0));
        decoder->release();
        DecoderG7221* puller = new DecoderG7221(source, kRates[mode], swapped);
        pull(puller, size);
        puller->release();
    } else {
        DecoderG7221C* decoder = new DecoderG7221C(nullptr, kRates[mode], swapped);
        exercise(decoder, payload, frames * 1280 - (data[0] & 0x04 ? 2 : 0));
        decoder->release();
        DecoderG7221C* puller = new DecoderG7221C(source, kRates[mode], swapped);
        pull(puller, size);
        puller->release();
    }
    source->release();
    return 0;
}
