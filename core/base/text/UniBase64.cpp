#include "base/text/UniBase64.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/container/UniBuffer.h"
#include "base/text/UniStrAbstract.h"
#include "base/text/UniStrBuf.h"

namespace {

constexpr int ALPHABET_COUNT = 3;
constexpr int ALPHABET_SIZE = 64;

const char STANDARD_ALPHABET[ALPHABET_SIZE + 1] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char XXENCODE_ALPHABET[ALPHABET_SIZE + 1] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Value 0 is the grave accent, values 1..63 the characters '!' to '_'.
struct UuencodeAlphabet {
    char chars[ALPHABET_SIZE + 1];
    UuencodeAlphabet() {
        chars[0] = '`';
        for (int value = 1; value < ALPHABET_SIZE; ++value) chars[value] = char(0x20 + value);
        chars[ALPHABET_SIZE] = '\0';
    }
};

const char* alphabetChars(int index) {
    static const UuencodeAlphabet uuencode;
    switch (index) {
        case CodecBase64::ALPHABET_STANDARD:
            return STANDARD_ALPHABET;
        case CodecBase64::ALPHABET_UUENCODE:
            return uuencode.chars;
        case CodecBase64::ALPHABET_XXENCODE:
            return XXENCODE_ALPHABET;
        default:
            return nullptr;
    }
}

struct ReverseTable {
    unsigned char values[256] = {};  // characters outside the alphabet give 0
    ReverseTable() = default;
    explicit ReverseTable(const char* alphabet) {
        for (int value = 0; value < ALPHABET_SIZE; ++value)
            values[static_cast<unsigned char>(alphabet[value])] = static_cast<unsigned char>(value);
    }
};

// Built on first use (thread-safe static initialisation) and kept for the life
// of the process. An unknown index shares an all-zero table.
const unsigned char* reverseTable(int index) {
    static const ReverseTable standard(STANDARD_ALPHABET);
    static const ReverseTable xxencode(XXENCODE_ALPHABET);
    static const ReverseTable none;
    switch (index) {
        case CodecBase64::ALPHABET_STANDARD:
            return standard.values;
        case CodecBase64::ALPHABET_UUENCODE: {
            static const ReverseTable uuencode(alphabetChars(index));
            return uuencode.values;
        }
        case CodecBase64::ALPHABET_XXENCODE:
            return xxencode.values;
        default:
            return none.values;
    }
}

// The largest input whose text length still fits an int.
constexpr int MAX_ENCODABLE = INT_MAX / 4 * 3;

}  // namespace

// ---------------------------------------------------------------------------
// CodecBase64

CodecBase64::CodecBase64(int alphabetIndex)
    : alphabetIndex_(alphabetIndex >= 0 && alphabetIndex < ALPHABET_COUNT ? alphabetIndex : -1),
      reverse_(reverseTable(alphabetIndex_)),
      alphabet_(alphabetChars(alphabetIndex_)) {}

int CodecBase64::getDecodedLength(const UniStrAbstract& text) {
    return getDecodedLength(text.c_str(), text.length());
}

int CodecBase64::getDecodedLength(const char* text, int length) {
    if (text == nullptr || length <= 0) return 0;
    int decoded = (length / 4 + (length % 4 != 0 ? 1 : 0)) * 3;
    if (length >= 2 && text[length - 1] == PAD && text[length - 2] == PAD) {
        decoded -= 2;
    } else if (text[length - 1] == PAD) {
        decoded -= 1;
    }
    return decoded;
}

// ---------------------------------------------------------------------------
// EncoderBase64

EncoderBase64::EncoderBase64(int alphabetIndex) : CodecBase64(alphabetIndex) {}

int EncoderBase64::getEncodedLength(int length) {
    if (length <= 0 || length > MAX_ENCODABLE) return 0;
    return (length + 2) / 3 * 4;
}

int EncoderBase64::encode(char* out, const void* data, int length) const {
    const int encodedLength = getEncodedLength(length);
    if (encodedLength == 0 || out == nullptr || data == nullptr || alphabet_ == nullptr) return 0;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    const char* const chars = alphabet_;
    const unsigned char* const wholeEnd = in + (length - length % 3);
    while (in < wholeEnd) {
        const uint32_t group = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        out[0] = chars[group >> 18];
        out[1] = chars[(group >> 12) & 63];
        out[2] = chars[(group >> 6) & 63];
        out[3] = chars[group & 63];
        in += 3;
        out += 4;
    }
    switch (length % 3) {
        case 1:
            out[0] = chars[in[0] >> 2];
            out[1] = chars[(in[0] & 3) << 4];
            out[2] = PAD;
            out[3] = PAD;
            break;
        case 2:
            out[0] = chars[in[0] >> 2];
            out[1] = chars[(in[0] & 3) << 4 | in[1] >> 4];
            out[2] = chars[(in[1] & 15) << 2];
            out[3] = PAD;
            break;
        default:
            break;
    }
    return encodedLength;
}

UniStr EncoderBase64::encode(const UniBuffer& data) const {
    return encode(data.getData(), data.getLength());
}

UniStr EncoderBase64::encode(const void* data, int length) const {
    const int encodedLength = getEncodedLength(length);
    UniStrBuf text;
    if (encodedLength == 0 || text.setLength(encodedLength) != encodedLength) return UniStr();
    const int written = encode(text.data(), data, length);
    text.truncate(written);
    return UniStr(static_cast<const UniStrAbstract&>(text));
}

// ---------------------------------------------------------------------------
// DecoderBase64

DecoderBase64::DecoderBase64(Reader* source, int alphabetIndex)
    : CodecBase64(alphabetIndex), source_(source) {
    if (source_ != nullptr) source_->addRef();
}

DecoderBase64::~DecoderBase64() {
    uniReleaseAndClear(source_);
}

int DecoderBase64::decodeGroup(const char* group, unsigned char* out) const {
    int count = 3;
    if (group[3] == PAD) count = 2;
    if (group[2] == PAD) count -= 1;
    const unsigned a = valueOf(group[0]);
    const unsigned b = valueOf(group[1]);
    const unsigned c = valueOf(group[2]);
    const unsigned d = valueOf(group[3]);
    out[0] = static_cast<unsigned char>(a << 2 | b >> 4);
    if (count > 1) out[1] = static_cast<unsigned char>((b & 15) << 4 | c >> 2);
    if (count > 2) out[2] = static_cast<unsigned char>((c & 3) << 6 | d);
    return count;
}

int DecoderBase64::decode(const char* text, void* out) const {
    if (text == nullptr) return 0;
    const size_t length = std::strlen(text);
    return decode(text, length > size_t(INT_MAX) ? INT_MAX : static_cast<int>(length), out);
}

int DecoderBase64::decode(const char* text, int length, void* out) const {
    if (text == nullptr || out == nullptr || length <= 0 || alphabet_ == nullptr) return 0;
    // The groups are written back to back, and a malformed text (a pad in the
    // middle, a length that is not a multiple of 4) must not make them longer
    // than the size a caller got from getDecodedLength().
    const int budget = getDecodedLength(text, length);
    unsigned char* const first = static_cast<unsigned char*>(out);
    unsigned char* dst = first;
    const char* const wholeEnd = text + (length - length % 4);
    // Groups without a pad, with room for their 3 bytes: the bulk of any text.
    const unsigned char* const reverse = reverse_;
    const char* const fastEnd =
        budget >= 3 ? text + std::min(length / 4, budget / 3 - 1) * 4 : text;
    while (text < fastEnd && text[2] != PAD && text[3] != PAD) {
        const uint32_t group = uint32_t(reverse[static_cast<unsigned char>(text[0])]) << 18 |
                               uint32_t(reverse[static_cast<unsigned char>(text[1])]) << 12 |
                               uint32_t(reverse[static_cast<unsigned char>(text[2])]) << 6 |
                               reverse[static_cast<unsigned char>(text[3])];
        dst[0] = static_cast<unsigned char>(group >> 16);
        dst[1] = static_cast<unsigned char>(group >> 8);
        dst[2] = static_cast<unsigned char>(group);
        dst += 3;
        text += 4;
    }
    while (text < wholeEnd) {
        const int room = budget - static_cast<int>(dst - first);
        if (room >= 3) {
            dst += decodeGroup(text, dst);
        } else {
            unsigned char bytes[3];
            const int count = decodeGroup(text, bytes);
            const int kept = count < room ? count : room;
            std::memcpy(dst, bytes, static_cast<size_t>(kept));
            dst += kept;
        }
        text += 4;
    }
    if (length % 4 != 0) {
        char group[4];
        std::memset(group, alphabet_[0], sizeof group);
        std::memcpy(group, text, static_cast<size_t>(length % 4));
        unsigned char bytes[3];
        const int count = decodeGroup(group, bytes);
        const int room = budget - static_cast<int>(dst - first);
        const int kept = count < room ? count : room;
        if (kept > 0) {
            std::memcpy(dst, bytes, static_cast<size_t>(kept));
            dst += kept;
        }
    }
    return static_cast<int>(dst - first);
}

UniStr DecoderBase64::decode(const UniStrAbstract& text) const {
    const int decodedLength = getDecodedLength(text);
    UniStrBuf bytes;
    if (decodedLength == 0 || bytes.setLength(decodedLength) != decodedLength) return UniStr();
    const int written = decode(text.c_str(), text.length(), bytes.data());
    bytes.truncate(written);
    return UniStr(static_cast<const UniStrAbstract&>(bytes));
}

int DecoderBase64::getLastError() {
    return source_ != nullptr ? source_->getLastError() : NO_ERROR;
}

int DecoderBase64::readBytes(void* buffer, int size) {
    if (size < 1 || source_ == nullptr) return 0;
    if (buffer == nullptr) return INVALID_PARAMS;
    if (alphabet_ == nullptr) return INVALID_PARAMS;
    unsigned char* dst = static_cast<unsigned char*>(buffer);
    int delivered = 0;
    while (delivered < size) {
        if (pending_ == 0) {
            // Gather a whole group even from a source that hands out its text in
            // pieces; only the source's end (or error) leaves a group short.
            std::memset(group_, alphabet_[0], sizeof group_);
            int got = 0;
            int result = 0;
            while (got < 4) {
                result = source_->readBytes(group_ + got, 4 - got);
                if (result < 1) break;
                got += result;
            }
            if (got == 0) return delivered > 0 ? delivered : result;
            groupCount_ = decodeGroup(group_, out_);
            pending_ = groupCount_;
        }
        const int wanted = size - delivered;
        const int n = pending_ < wanted ? pending_ : wanted;
        std::memcpy(dst + delivered, out_ + (groupCount_ - pending_), static_cast<size_t>(n));
        pending_ -= n;
        delivered += n;
    }
    return delivered;
}
