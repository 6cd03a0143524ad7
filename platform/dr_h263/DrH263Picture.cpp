/*
 * Reads an H.263 picture header bit by bit into an H263PictureInfo and translates between standard
 * format codes and sizes. One bit reader runs front to back, so a field is found only if
 * everything before it was consumed, including fields whose value is thrown away. Parsing gives up
 * at the first value it cannot accept: valid then stays false while the fields read so far keep
 * their values. An extended header may omit format, clock and modes, which are then taken from the
 * previous picture's result.
 */
#include "platform/dr_h263/DrH263Picture.h"

namespace dr {

namespace {

// Reads big-endian bit fields; past the end it answers zeros and remembers it.
class DrPicBits {
public:
    DrPicBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Collects the bits most significant first, so 3 bits from 0xB0 give 5; n may be at most 32
    // before early bits shift out.
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t byte = pos_ >> 3;
            uint32_t bit = 0;
            if (byte < size_) {
                bit = (data_[byte] >> (7 - (pos_ & 7))) & 1u;
            } else {
                overrun_ = true;
            }
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }
    bool overrun() const { return overrun_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

constexpr uint32_t drAnnexBit(char letter) {
    return 1u << (letter - 'A');
}

}  // namespace

// Codes 6 and 7 give '?': the parser rejects them but leaves the code in place.
char H263PictureInfo::typeLetter() const {
    if (!plusType) {
        if (pbFrame) return 'b';
        return codingType == 0 ? 'i' : 'p';
    }
    switch (codingType) {
        case 0:
        case 4:
            return 'I';
        case 1:
        case 5:
            return 'P';
        case 2:
            return 'b';
        case 3:
            return 'B';
        default:
            return '?';
    }
}

// A default or rejected header can also answer true, because codingType starts at 0; check valid
// first.
bool H263PictureInfo::isIntra() const {
    return plusType ? (codingType == 0 || codingType == 4) : codingType == 0;
}

bool h263StandardSize(int format, int* width, int* height) {
    static const int kDrSizes[5][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    if (format < 1 || format > 5) return false;
    if (width != nullptr) *width = kDrSizes[format - 1][0];
    if (height != nullptr) *height = kDrSizes[format - 1][1];
    return true;
}

// Exact match only, found by asking the table: 352 x 288 gives 3, 288 x 352 gives 0.
int h263FormatForSize(int width, int height) {
    for (int f = 1; f <= 5; ++f) {
        int w = 0;
        int h = 0;
        h263StandardSize(f, &w, &h);
        if (w == width && h == height) return f;
    }
    return 0;
}

H263PictureInfo parseH263PictureHeader(const uint8_t* data, size_t size,
                                       const H263PictureInfo* previous) {
    H263PictureInfo info;
    if (data == nullptr || !isH263PictureStart(data, size)) return info;
    DrPicBits bits(data, size);
    // Leaves the low two bits of the third byte unread, as they are the top of the temporal
    // reference.
    bits.get(22);
    info.temporalReference = static_cast<int>(bits.get(8));
    if (bits.get(1) != 1 || bits.get(1) != 0) return info;  // PTYPE bits 1 and 2
    bits.get(3);  // split screen, document camera, freeze release
    info.sourceFormat = static_cast<int>(bits.get(3));
    if (info.sourceFormat == 0) return info;
    if (info.sourceFormat != 7) {
        // Format 6 ends here: it has no table entry and is accepted only inside an extended
        // header.
        if (!h263StandardSize(info.sourceFormat, &info.width, &info.height)) return info;
        info.codingType = static_cast<int>(bits.get(1));
        if (bits.get(1)) info.annexes |= drAnnexBit('D');
        if (bits.get(1)) info.annexes |= drAnnexBit('E');
        if (bits.get(1)) info.annexes |= drAnnexBit('F');
        info.pbFrame = bits.get(1) != 0;
        if (info.pbFrame) info.annexes |= drAnnexBit('G');
        info.quant = static_cast<int>(bits.get(5));
        info.valid = !bits.overrun();
        return info;
    }
    info.plusType = true;
    const uint32_t ufep = bits.get(3);
    bool customClock = previous != nullptr && previous->plusType && previous->customClock;
    if (ufep == 1) {
        info.sourceFormat = static_cast<int>(bits.get(3));
        customClock = bits.get(1) != 0;
        static const char kDrOptional[] = "DEFIJKNRST";
        for (const char* c = kDrOptional; *c != '\0'; ++c) {
            if (bits.get(1)) info.annexes |= drAnnexBit(*c);
        }
        if (bits.get(4) != 8) return info;  // "1000"
    } else if (ufep == 0 && previous != nullptr && previous->valid) {
        // Without a valid previous picture, UFEP 0 skips this branch and goes on with width 0,
        // which is refused further down.
        info.sourceFormat = previous->sourceFormat;
        info.width = previous->width;
        info.height = previous->height;
        info.clockFrequency = previous->clockFrequency;
        info.clockDivisor = previous->clockDivisor;
        // The optional modes hold until the next header with UFEP 1.
        info.annexes = previous->annexes &
                       ~(drAnnexBit('G') | drAnnexBit('M') | drAnnexBit('P') | drAnnexBit('Q'));
    } else if (ufep != 0) {
        return info;
    }
    info.codingType = static_cast<int>(bits.get(3));
    if (info.codingType > 5) return info;
    if (info.codingType == 2) info.annexes |= drAnnexBit('M');
    if (bits.get(1)) info.annexes |= drAnnexBit('P');
    if (bits.get(1)) info.annexes |= drAnnexBit('Q');
    bits.get(1);                        // RTYPE
    if (bits.get(3) != 1) return info;  // "001"
    if (bits.get(1)) bits.get(2);       // CPM, PSBI
    if (ufep == 1) {
        if (info.sourceFormat == 6) {
            const uint32_t par = bits.get(4);
            // Codes 79 and 60 give (79 + 1) * 4 = 320 and 60 * 4 = 240; a height code of 0 is
            // refused by the final check.
            info.width = static_cast<int>(bits.get(9) + 1) * 4;
            if (bits.get(1) != 1) return info;
            info.height = static_cast<int>(bits.get(9)) * 4;
            if (par == 15) bits.get(16);
        } else if (!h263StandardSize(info.sourceFormat, &info.width, &info.height)) {
            return info;
        }
        if (customClock) {
            const uint32_t code = bits.get(1);
            int divisor = static_cast<int>(bits.get(7));
            // Keeps the clock divisor from becoming zero. With code 1 and divisor 120 the clock is
            // 1800000 / 120120, about 14.99 pictures a second.
            if (divisor == 0) divisor = 1;
            info.clockFrequency = 1800000;
            info.clockDivisor = (code ? 1001 : 1000) * divisor;
        }
    } else if (info.width == 0) {
        return info;  // nothing to repeat the format from
    }
    // Stored so that a following UFEP 0 header knows to read the two extension bits.
    info.customClock = customClock;
    if (customClock) {
        info.extendedTemporalReference = true;
        info.temporalReference |= static_cast<int>(bits.get(2)) << 8;
    }
    // One overrun check covers the whole header, since missing bits read as zeros.
    info.valid = !bits.overrun() && info.width > 0 && info.height > 0;
    return info;
}

}  // namespace dr
