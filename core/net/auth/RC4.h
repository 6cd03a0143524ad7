#pragma once

#include <cstdint>

class UniBuffer;

// RC4 stream cipher, our own implementation, for NTLM's encrypted session key
// and signatures. A fresh state is keyed by the first call that uses it; later
// calls with the same state continue the key stream (the key argument is then
// ignored), so each user that wants one encryption passes a fresh state.
struct RC4State {
    uint32_t i = 0;
    uint32_t j = 0;
    int32_t permutation[256] = {};
    uint8_t keyed = 0;  // 0 while fresh
};

// data XOR key stream, in a new buffer the caller releases. Null when the state
// is fresh and the key is empty (RC4 has no key schedule for an empty key), or
// when memory runs out. Empty data gives an empty buffer.
UniBuffer* rc4Process(RC4State& state, const UniBuffer& key, const UniBuffer& data);
// The same over raw bytes: length bytes of source, result to destination (the
// two may be the same). False, destination untouched, where the buffer form
// gives null or for a negative length.
bool rc4Process(RC4State& state, const UniBuffer& key, int length, const void* source,
                void* destination);
