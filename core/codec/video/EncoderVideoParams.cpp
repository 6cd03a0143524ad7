/*
 * Translates H.263 annex letters to their settings and works out the H.264 level a stream needs.
 * The level is the highest of three table answers, for frame size, macroblock rate and bit rate,
 * so the tightest limit decides.
 */
#include "codec/video/EncoderVideoParams.h"

#include <cmath>

namespace {

constexpr char kAnnexOrder[] = "DEFGIJST";

// Clears the bit that separates lower from upper case in ASCII: 'd' (0x64) becomes 'D' (0x44).
char upper(char letter) {
    return static_cast<char>(letter & 0xDF);
}

// The tables return ten times the level number. Values beyond the last limit still answer 51, so
// no caller sees a failure.
int levelForFrameSize(long mbs) {
    if (mbs < 100) return 10;
    if (mbs < 397) return 11;
    if (mbs < 793) return 21;
    if (mbs <= 1620) return 22;
    if (mbs <= 3600) return 31;
    if (mbs < 5121) return 32;
    if (mbs < 8193) return 40;
    if (mbs < 8705) return 42;
    if (mbs > 22080) return 51;
    return 50;
}

int levelForMbRate(long rate) {
    if (rate < 1486) return 10;
    if (rate <= 3000) return 11;
    if (rate < 6001) return 12;
    if (rate < 11881) return 13;
    if (rate < 19801) return 21;
    if (rate < 20251) return 22;
    if (rate < 40501) return 30;
    if (rate < 108001) return 31;
    if (rate < 216001) return 32;
    if (rate < 245761) return 40;
    if (rate < 522241) return 42;
    if (rate > 589824) return 51;
    return 50;
}

int levelForRateUnits(long units) {
    if (units <= 64) return 10;
    if (units <= 192) return 11;
    if (units <= 384) return 12;
    if (units <= 768) return 13;
    if (units <= 2000) return 20;
    if (units <= 4000) return 21;
    if (units < 10001) return 30;
    if (units < 14001) return 31;
    if (units < 20001) return 32;
    if (units < 50001) return 41;
    if (units > 135000) return 51;
    return 50;
}

}  // namespace

bool* EncoderVideoParamsH263::flagOf(char letter) {
    switch (letter) {
        case 'D':
            return &annexD;
        case 'E':
            return &annexE;
        case 'F':
            return &annexF;
        case 'I':
            return &annexI;
        case 'J':
            return &annexJ;
        case 'S':
            return &annexS;
        case 'T':
            return &annexT;
        default:
            return nullptr;
    }
}

bool EncoderVideoParamsH263::isAnnexEnabled(char letter) const {
    const char u = upper(letter);
    if (u == 'G') return annexG > 1;
    // The cast lets this const query share flagOf() with setAnnex(); the flag is only read here.
    bool* flag = const_cast<EncoderVideoParamsH263*>(this)->flagOf(u);
    return flag != nullptr && *flag;
}

bool EncoderVideoParamsH263::setAnnex(char letter, bool enabled) {
    const char u = upper(letter);
    // G is a number, not a flag, and flagOf() answers null for it, so it has to be handled first.
    if (u == 'G') {
        if (!enabled) annexG = 1;
        return true;
    }
    bool* flag = flagOf(u);
    if (flag == nullptr) return false;
    *flag = enabled;
    return true;
}

UniStr EncoderVideoParamsH263::getAnnexesString() const {
    UniStr letters;
    for (const char* p = kAnnexOrder; *p != '\0'; ++p) {
        if (isAnnexEnabled(*p)) letters += *p;
    }
    return letters;
}

int EncoderVideoParamsH264::computeLevel() const {
    // Partly filled macroblocks count as whole ones. 352x288 gives 22 * 18 = 396 (level 11), and
    // at 30 frames per second 11880 per second (level 13), so the result is 13 when no bit rate is
    // set.
    const long frameMbs = static_cast<long>((width + 15) / 16) * ((height + 15) / 16);
    const long mbRate = static_cast<long>(std::ceil(static_cast<double>(frameMbs) * frameRate));
    // Units of 1200 bit/s, rounded down. A bit rate below 1200, including the default 0, gives 0
    // and leaves the level to the other two limits.
    const long rateUnits = bitrate / 1200;
    int level = levelForFrameSize(frameMbs);
    const int byRate = levelForMbRate(mbRate);
    if (byRate > level) level = byRate;
    if (rateUnits > 0) {
        const int byBits = levelForRateUnits(rateUnits);
        if (byBits > level) level = byBits;
    }
    return level;
}
