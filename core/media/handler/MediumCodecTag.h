#pragma once

#include <cstdint>

class Capability;

// The four-character codec tag that a call recording writes before each
// packet (first character in the most significant byte), by capability type:
//
//   G723 "G723"   G711A "G71A"  G711U "G71U"  G728 "G728"
//   G729 "729B" with Annex B, else "G729"
//   OPUS "OPUS"   AMR "AMR" + 0xFF            G722 "G722"
//   G7221  "S732" at 24000 bit/s, "S724" at any other rate
//   G7221C "S141" at 24000 bit/s, "S142" at 32000, "S143" at any other rate
//   H261 "H261"   H263 "2429" beyond baseline (level above 1, or a payload
//                 type of 96 or more), else "H263"
//   H264 "H264"   VP8 "VP8" + 0x00               UI_RFC2833 "2833"
//   anything else 0: the packet is not recorded.
//
// The G.722.1 tags are the recordings' own and are kept as such, even though
// "S732" names the 24 kbit/s rate.
struct MediumCodecTag {
    static constexpr uint32_t NONE = 0;

    // The tag of a capability (NONE for null). rateBps, when not negative,
    // replaces the capability's own bit rate for the G.722.1 tags.
    static uint32_t of(const Capability* capability, int rateBps = -1);
    // The tag of four characters.
    static constexpr uint32_t make(char a, char b, char c, char d) {
        return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
               (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
    }
};
