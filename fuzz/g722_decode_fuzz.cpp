// Fuzz target of the G.722 decoder: the input is a received payload, decoded
// in each mode through the frame loop (with an output sized by the first
// byte, possibly too small) and through pull mode over a memory source.
// Checks what must hold: never more PCM than the output holds, whole samples
// only, and every sample even (the QMF output is doubled).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/stream/ReaderMem.h"
#include "codec/audio/CodecG722.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::vector<uint8_t> payload(data, data + size);
    const int capacity = size > 0 ? (data[0] % 8 + 1) * 64 : 64;
    for (int mode : {1, 2, 3}) {
        DecoderG722* decoder = new DecoderG722(nullptr, mode);
        std::vector<int16_t> pcm(capacity / 2);
        const int n = decoder->decode(payload.empty() ? data : payload.data(),
                                      static_cast<int>(size), pcm.data(), capacity, false);
        check(n <= capacity);
        if (n > 0) {
            check(n % 32 == 0);
            for (int i = 0; i < n / 2; ++i) check((pcm[i] & 1) == 0);
        }
        decoder->release();
    }
    ReaderMem* source = new ReaderMem(payload.data(), static_cast<long>(payload.size()));
    DecoderG722* puller = new DecoderG722(source, 1);
    source->release();
    std::vector<uint8_t> out(1001);
    long total = 0;
    for (int round = 0; round < 64; ++round) {
        const int n = puller->readBytes(out.data(), static_cast<int>(out.size()));
        if (n <= 0) break;
        check(n <= static_cast<int>(out.size()));
        total += n;
    }
    check(total == static_cast<long>(size) * 4);
    puller->release();
    return 0;
}
