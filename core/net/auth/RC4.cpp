#include "net/auth/RC4.h"

#include <cstring>

#include "base/container/UniBuffer.h"

namespace {

void schedule(RC4State& state, const unsigned char* key, int keyLength) {
    for (int n = 0; n < 256; ++n) state.permutation[n] = n;
    uint32_t j = 0;
    for (int n = 0; n < 256; ++n) {
        j = (j + static_cast<uint32_t>(state.permutation[n]) + key[n % keyLength]) & 0xFF;
        const int32_t t = state.permutation[n];
        state.permutation[n] = state.permutation[j];
        state.permutation[j] = t;
    }
    state.i = 0;
    state.j = 0;
    state.keyed = 1;
}

void crypt(RC4State& state, const unsigned char* in, unsigned char* out, int length) {
    uint32_t i = state.i;
    uint32_t j = state.j;
    for (int n = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + static_cast<uint32_t>(state.permutation[i])) & 0xFF;
        const int32_t t = state.permutation[i];
        state.permutation[i] = state.permutation[j];
        state.permutation[j] = t;
        const auto k = static_cast<uint32_t>(state.permutation[i] + state.permutation[j]) & 0xFF;
        out[n] = static_cast<unsigned char>(in[n] ^ state.permutation[k]);
    }
    state.i = i;
    state.j = j;
}

// Keys a fresh state; false when it cannot be keyed.
bool ensureKeyed(RC4State& state, const UniBuffer& key) {
    if (state.keyed) return true;
    // An empty key has no schedule (every step would index key[n % 0]).
    if (key.getLength() <= 0 || key.getData() == nullptr) return false;
    schedule(state, key.getData(), key.getLength());
    return true;
}

}  // namespace

UniBuffer* rc4Process(RC4State& state, const UniBuffer& key, const UniBuffer& data) {
    if (!ensureKeyed(state, key)) return nullptr;
    auto* out = new UniBuffer(data.getLength());
    if (out->getLength() != data.getLength()) {
        out->release();
        return nullptr;
    }
    if (data.getLength() > 0) crypt(state, data.getData(), out->getData(), data.getLength());
    return out;
}

bool rc4Process(RC4State& state, const UniBuffer& key, int length, const void* source,
                void* destination) {
    if (length < 0 || (length > 0 && (source == nullptr || destination == nullptr))) return false;
    UniBuffer input(source, length);
    if (input.getLength() != length) return false;
    UniBuffer* output = rc4Process(state, key, input);
    if (output == nullptr) return false;
    if (length > 0) std::memcpy(destination, output->getData(), static_cast<size_t>(length));
    output->release();
    return true;
}
