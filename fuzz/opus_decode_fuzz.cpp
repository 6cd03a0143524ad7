// Fuzz target of the Opus decoder wrapper: the input is a received packet,
// decoded normally and with forward error correction into outputs of
// several sizes (the capacity in bytes, as every decoder takes it), each in
// a heap block of exactly that size so that a write past it is caught.
// Checks what must hold: never more PCM than the capacity, whole samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/audio/CodecOpus.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

DecoderOpus* decoder() {
    static DecoderOpus* instance = new DecoderOpus;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1500) return 0;
    DecoderOpus* opus = decoder();
    opus->reset();
    std::unique_ptr<uint8_t[]> packet(new uint8_t[size > 0 ? size : 1]);
    for (size_t i = 0; i < size; ++i) packet[i] = data[i];
    // 2.5 ms .. 120 ms of room, and a few sizes that are no whole frame.
    const int capacities[] = {240, 1920, 3 * 1920, 11520, 19200, 1000, 2};
    for (int capacity : capacities) {
        for (bool fec : {false, true}) {
            std::unique_ptr<int16_t[]> pcm(new int16_t[capacity / 2]);
            const int n =
                opus->decode(packet.get(), static_cast<int>(size), pcm.get(), capacity, fec);
            check(n <= capacity);
            if (n > 0) check(n % 2 == 0);
        }
    }
    return 0;
}
