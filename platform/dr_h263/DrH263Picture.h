#pragma once

#include <cstddef>
#include <cstdint>

// The fields of an H.263 picture header (ITU-T H.263 5.1 and, for the extended
// picture type, 5.1.4) that the kit's RTP layer and decoder report.
namespace dr {

struct H263PictureInfo {
    bool valid = false;
    // TR, with the two extension bits of ETR in front when present (10 bits).
    int temporalReference = 0;
    bool extendedTemporalReference = false;
    bool plusType = false;
    // Bits 6-8 of PTYPE (7: extended PTYPE); with PLUSPTYPE and UFEP 1 the
    // format of OPPTYPE (6: custom).
    int sourceFormat = 0;
    int width = 0;
    int height = 0;
    // Baseline: 0 intra, 1 inter. Extended: the three bits of MPPTYPE
    // (0 I, 1 P, 2 improved PB, 3 B, 4 EI, 5 EP).
    int codingType = 0;
    bool pbFrame = false;
    // Bit n for annex letter 'A' + n (D, E, F, G baseline; D E F I J K N R S T
    // M P Q extended).
    uint32_t annexes = 0;
    // Picture clock: frequency / divisor pictures per second (30000 / 1001
    // unless a custom picture clock is sent).
    int clockFrequency = 30000;
    int clockDivisor = 1001;
    bool customClock = false;
    // PQUANT (baseline only; 0 when not read).
    int quant = 0;

    // 'i', 'p', 'b' for baseline pictures, 'I', 'P', 'B' for extended ones.
    char typeLetter() const;
    bool isIntra() const;
};

// Parses the header at `data` (which starts with the picture start code).
// `previous` gives the format and clock of the last picture with UFEP 1 (an
// extended header with UFEP 0 repeats nothing of them); may be null.
H263PictureInfo parseH263PictureHeader(const uint8_t* data, size_t size,
                                       const H263PictureInfo* previous);

// Width and height of a standard source format (1 sub-QCIF ... 5 16CIF); false
// for any other.
bool h263StandardSize(int format, int* width, int* height);
// The source format code of a standard size, 0 for any other size.
int h263FormatForSize(int width, int height);

// Whether a byte-aligned picture start code (0x00 0x00 1000 00xx) begins at p.
inline bool isH263PictureStart(const uint8_t* p, size_t remaining) {
    return remaining >= 3 && p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80;
}
// Whether a byte-aligned picture, group or slice start code (16 zero bits and
// a one) begins at p.
inline bool isH263StartCode(const uint8_t* p, size_t remaining) {
    return remaining >= 3 && p[0] == 0 && p[1] == 0 && (p[2] & 0x80) != 0;
}

}  // namespace dr
