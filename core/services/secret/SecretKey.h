#pragma once

#include <array>
#include <cstdint>

// A 16-byte AES-128 key. Its bytes are wiped when it goes.
class SecretKey {
public:
    static constexpr int SIZE = 16;

    SecretKey() { bytes_.fill(0); }
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey() { wipe(); }

    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }

    // Zero bytes through a volatile pointer, so the compiler keeps the writes.
    void wipe() {
        volatile uint8_t* p = bytes_.data();
        for (int i = 0; i < SIZE; ++i) p[i] = 0;
    }

private:
    std::array<uint8_t, SIZE> bytes_;
};
