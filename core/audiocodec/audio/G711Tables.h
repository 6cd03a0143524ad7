#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The G.711 tables and per-sample coders (private to the G.711 codec; in a
// header so that the short calls of the media path inline).
namespace g711 {

inline constexpr int kClip = 32635;
inline constexpr int kULawBias = 132;

// ITU-T G.711 expansions.
inline constexpr int16_t expandULaw(uint8_t code) {
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

inline constexpr int16_t expandALaw(uint8_t code) {
    const int a = code ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude = (magnitude + 0x108) << (segment - 1);
    }
    return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

inline constexpr int highestBit(int value) {
    int position = 0;
    while (value > 1) {
        value >>= 1;
        ++position;
    }
    return position;
}

template <typename T, size_t N, typename F>
inline constexpr std::array<T, N> makeTable(F entry) {
    std::array<T, N> table{};
    for (size_t i = 0; i < N; ++i) table[i] = entry(static_cast<int>(i));
    return table;
}

inline constexpr auto kULawDecode = makeTable<int16_t, 256>([](int i) { return expandULaw(i); });
inline constexpr auto kALawDecode = makeTable<int16_t, 256>([](int i) { return expandALaw(i); });
// Indexed by (value >> 7) & 0xFF: position of the highest set bit.
inline constexpr auto kULawSegment =
    makeTable<uint8_t, 256>([](int i) { return static_cast<uint8_t>(highestBit(i)); });
// Indexed by (value >> 8) & 0x7F: 1 + position of the highest set bit.
inline constexpr auto kALawSegment =
    makeTable<uint8_t, 128>([](int i) { return static_cast<uint8_t>(1 + highestBit(i)); });

inline constexpr uint8_t encodeULaw(int x, int clip, int bias) {
    const int sign = x < 0 ? 0x80 : 0;
    int d = x < 0 ? -x : x;
    if (d > clip) d = clip;
    d += bias;
    const int e = kULawSegment[(d >> 7) & 0xFF];
    const int m = (d >> (e + 3)) & 0x0F;
    const uint8_t code = static_cast<uint8_t>(~(sign | e << 4 | m));
    // An all-zero octet is avoided on the line (it once meant trunk signalling).
    return code == 0x00 ? 0x02 : code;
}

inline constexpr uint8_t encodeALaw(int x, int clip) {
    const int sign = x < 0 ? 0x80 : 0;
    int c = x < 0 ? -x : x;
    if (c > clip) c = clip;
    int v;
    if (c < 256) {
        v = c >> 4;
    } else {
        const int e = kALawSegment[(c >> 8) & 0x7F];
        v = e << 4 | ((c >> (e + 3)) & 0x0F);
    }
    return static_cast<uint8_t>((sign ^ v ^ 0xD5) & 0xFF);
}

inline constexpr auto kALawToULaw = makeTable<uint8_t, 256>([](int a) {
    return encodeULaw(kALawDecode[a], kClip, kULawBias);
});
inline constexpr auto kULawToALaw =
    makeTable<uint8_t, 256>([](int u) { return encodeALaw(kULawDecode[u], kClip); });

static_assert(kULawDecode[0x00] == -32124 && kULawDecode[0x80] == 32124);
static_assert(kALawDecode[0x55] == -8 && kALawDecode[0xAA] == 32256);
static_assert(kALawToULaw[0xD5] == 0xFE && kULawToALaw[0x7F] == 0xD5);

}  // namespace g711
