#include "base/text/UniUtf8.h"

#include <cstdlib>
#include <cstring>

namespace {

inline bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Lead-byte masks by sequence length (index 1 to 6).
constexpr unsigned char kLeadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

// Length of the valid sequence at text within the bytes left, and its value;
// 0 when no valid sequence starts there (also when it would run past the end).
int decodeBounded(const unsigned char* text, int left, unsigned int* value) {
    const int n = uniUtf8SequenceLength(text[0]);
    if (n < 1 || n > left) return 0;
    unsigned int v = text[0] & kLeadMask[n];
    for (int i = 1; i < n; ++i) {
        if (!isContinuation(text[i])) return 0;
        v = (v << 6) | (text[i] & 0x3F);
    }
    *value = v;
    return n;
}

// A character that CESU-8 writes as two 3-byte surrogates instead of 4 bytes.
inline bool isSupplementary(int sequenceLength, unsigned int value) {
    return sequenceLength == 4 && value >= 0x10000 && value <= 0x10FFFF;
}

// Walks the first length bytes and, when out is set, writes their CESU-8 form;
// returns the byte count of that form.
long long convertToCesu8(const unsigned char* text, int length, char* out) {
    long long produced = 0;
    int i = 0;
    while (i < length) {
        unsigned int value = 0;
        const int n = decodeBounded(text + i, length - i, &value);
        if (n == 0) {
            // Not valid UTF-8: the byte is copied as it is.
            if (out) out[produced] = static_cast<char>(text[i]);
            ++produced;
            ++i;
            continue;
        }
        if (isSupplementary(n, value)) {
            if (out) {
                unsigned short high = 0;
                unsigned short low = 0;
                uniToSurrogatePair(value, &high, &low);
                uniUtf8Encode(high, out + produced);
                uniUtf8Encode(low, out + produced + 3);
            }
            produced += 6;
        } else {
            if (out) std::memcpy(out + produced, text + i, static_cast<size_t>(n));
            produced += n;
        }
        i += n;
    }
    return produced;
}

}  // namespace

int uniUtf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    if ((lead & 0xFC) == 0xF8) return 5;
    if ((lead & 0xFE) == 0xFC) return 6;
    return -1;
}

int uniUtf8Decode(int* codePoint, const char* text) {
    if (text == nullptr) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const int n = uniUtf8SequenceLength(bytes[0]);
    if (n < 0) {
        if (codePoint) *codePoint = 0;
        return -1;
    }
    unsigned int value = bytes[0] & kLeadMask[n];
    // A NUL is no continuation byte, so the loop never reads past the text's end.
    for (int i = 1; i < n; ++i) {
        if (!isContinuation(bytes[i])) return -1;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (codePoint) *codePoint = static_cast<int>(value);
    return n;
}

int uniUtf8CharCount(const char* text) {
    if (text == nullptr) return 0;
    int count = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (!isContinuation(*p)) ++count;
    }
    return count;
}

int uniUtf8DecodeString(int* codePoints, const char* text) {
    if (codePoints == nullptr) return 0;
    int written = 0;
    if (text != nullptr) {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        while (*p != 0) {
            int value = 0;
            const int n = uniUtf8Decode(&value, reinterpret_cast<const char*>(p));
            if (n > 0) {
                codePoints[written++] = value;
                p += n;
                continue;
            }
            // An invalid lead counts as a character of its own (uniUtf8CharCount
            // counts it too); stray continuation bytes are skipped (it does not).
            if (!isContinuation(*p)) codePoints[written++] = *p;
            ++p;
            // The rest of a broken sequence is skipped up to the next lead.
            while (*p != 0 && isContinuation(*p)) ++p;
        }
    }
    codePoints[written] = 0;
    return written;
}

int uniUtf8DecodeSequence(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length < 1 || length > 6) return 0;
    unsigned int value = bytes[0] & kLeadMask[length];
    for (int i = 1; i < length; ++i) value = (value << 6) | (bytes[i] & 0x3F);
    return static_cast<int>(value);
}

bool uniIsBmp(unsigned int value) {
    return value < 0x10000;
}

bool uniToSurrogatePair(unsigned int value, unsigned short* high, unsigned short* low) {
    if (value < 0x10000 || value > 0x10FFFF) return false;
    if (high) *high = static_cast<unsigned short>(0xD800 + ((value - 0x10000) >> 10));
    if (low) *low = static_cast<unsigned short>(0xDC00 + (value & 0x3FF));
    return true;
}

int uniUtf8EncodedLength(unsigned short unit) {
    if (unit < 0x80) return 1;
    if (unit < 0x800) return 2;
    return 3;
}

int uniUtf8Encode(unsigned short unit, char out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (unit < 0x80) {
        out[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = static_cast<char>(0xC0 | (unit >> 6));
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (unit >> 12));
    out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
}

int uniCesu8Length(const char* text) {
    if (text == nullptr) return 0;
    const size_t n = std::strlen(text);
    const int length = n > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<int>(n);
    const long long produced =
        convertToCesu8(reinterpret_cast<const unsigned char*>(text), length, nullptr);
    return produced > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(produced);
}

bool uniNeedsCesu8(const char* text, int length) {
    if (text == nullptr) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    while (i < length) {
        unsigned int value = 0;
        const int n = decodeBounded(bytes + i, length - i, &value);
        if (n == 0) {
            ++i;
            continue;
        }
        if (isSupplementary(n, value)) return true;
        i += n;
    }
    return false;
}

char* uniUtf8ToCesu8(const char* text, int length) {
    if (text == nullptr || length < 1) return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const long long size = convertToCesu8(bytes, length, nullptr);
    auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (out == nullptr) return nullptr;
    convertToCesu8(bytes, length, out);
    out[size] = '\0';
    return out;
}
