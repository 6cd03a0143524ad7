#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "base/stream/BitReaderWrap.h"
#include "base/stream/BitWriterMem.h"
#include "base/stream/ReaderHDLC.h"
#include "base/stream/ReaderMem.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers

std::vector<unsigned char> randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// Bit index (0 = first byte's most significant bit) of a byte array.
unsigned bitAt(const std::vector<unsigned char>& bytes, size_t index) {
    return (bytes[index / 8] >> (7 - index % 8)) & 1;
}

uint32_t fieldAt(const std::vector<unsigned char>& bytes, size_t index, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 1 | bitAt(bytes, index + size_t(i));
    return value;
}

// A heap block of exactly size bytes, so that the address sanitizer sees any
// access past it.
std::unique_ptr<unsigned char[]> exactCopy(const std::vector<unsigned char>& bytes) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size()]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Hands out its bytes a few at a time, or fails with a code once drained.
class ChunkedReader : public Reader {
public:
    ChunkedReader(std::vector<unsigned char> bytes, int chunk, int endCode = 0)
        : bytes_(std::move(bytes)), chunk_(chunk), endCode_(endCode) {}
    int readBytes(void* buffer, int size) override {
        const int left = int(bytes_.size() - position_);
        if (left == 0) {
            if (endCode_ != 0) return setLastError(endCode_);
            setLastError(END_OF_FILE);
            return 0;
        }
        int n = size < chunk_ ? size : chunk_;
        if (n > left) n = left;
        std::memcpy(buffer, bytes_.data() + position_, size_t(n));
        position_ += size_t(n);
        return n;
    }
    long spareHook1() override { return 41; }

private:
    std::vector<unsigned char> bytes_;
    int chunk_;
    int endCode_;
    size_t position_ = 0;
};

// Exponential-Golomb codes as the codec parsers build them from readBit() and
// readBits(): ue(v) = 2^n - 1 + the n bits after n leading zeros.
int64_t readUe(BitReader& reader) {
    int zeros = 0;
    for (;;) {
        const int bit = reader.readBit();
        if (bit < 0) return bit;
        if (bit == 1) break;
        if (++zeros > 32) return INVALID_CONTENT;
    }
    if (zeros == 0) return 0;
    // The suffix in two halves: a 32-bit field does not fit a non-negative int.
    const int high = zeros > 16 ? reader.readBits(zeros - 16) : 0;
    if (high < 0) return high;
    const int low = reader.readBits(zeros > 16 ? 16 : zeros);
    if (low < 0) return low;
    const uint64_t suffix = uint64_t(high) << (zeros > 16 ? 16 : 0) | uint64_t(low);
    return int64_t((uint64_t(1) << zeros) - 1 + suffix);
}

// se(v): k = ue(v); k odd gives (k + 1) / 2, k even gives -k / 2.
bool readSe(BitReader& reader, int64_t& value) {
    const int64_t k = readUe(reader);
    if (k < 0) return false;
    value = (k & 1) ? (k + 1) / 2 : -(k / 2);
    return true;
}

void writeUe(BitWriter& writer, uint64_t value) {
    const uint64_t code = value + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    writer.writeBits(0, bits);
    if (bits >= 32) {
        writer.writeBits(unsigned(code >> 32), bits + 1 - 32);
        writer.writeBits(unsigned(code), 32);
    } else {
        writer.writeBits(unsigned(code), bits + 1);
    }
}

void writeSe(BitWriter& writer, int64_t value) {
    writeUe(writer, value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value));
}

// "0110 1" -> bytes, most significant bit first; blanks are ignored.
std::vector<unsigned char> bitsToBytes(const std::string& bits) {
    std::vector<unsigned char> bytes;
    int count = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (count % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= static_cast<unsigned char>(0x80 >> (count % 8));
        ++count;
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// BitReaderMem

TEST(BitReaderMem, ReadsMostSignificantBitFirst) {
    const unsigned char data[] = {0xA5, 0x0F, 0x00, 0x00};
    BitReaderMem reader(data, 4);
    EXPECT_EQ(reader.readBits(4), 0xA);
    EXPECT_EQ(reader.readBits(8), 0x50);
    EXPECT_EQ(reader.readBit(), 1);
    EXPECT_EQ(reader.getBitPosition(), 13);
    EXPECT_EQ(reader.readBits(0), 0);
    EXPECT_EQ(reader.readBits(-5), 0);
    EXPECT_EQ(reader.getBitPosition(), 13);
}

TEST(BitReaderMem, BytePositionRoundsUp) {
    const unsigned char data[] = {1, 2, 3, 4};
    BitReaderMem reader(data, 4);
    EXPECT_EQ(reader.getBytePosition(), 0);
    reader.readBit();
    EXPECT_EQ(reader.getBytePosition(), 1);
    reader.readBits(7);
    EXPECT_EQ(reader.getBytePosition(), 1);
    reader.readBit();
    EXPECT_EQ(reader.getBytePosition(), 2);
}

// Field widths that cross the 32-bit word boundaries in every phase, against a
// bit-by-bit reference, for the memory reader (bounded and not, at start bits
// inside the first word) and for the wrapping reader over sources that hand out
// 1, 3 or 4096 bytes at a time.
TEST(BitReader, FieldWidthsAcrossWordBoundaries) {
    const std::vector<unsigned char> bytes = randomBytes(64, 5);
    const int widths[] = {1, 3, 7, 8, 13, 17, 31, 32, 5, 24, 2, 30, 9, 16, 11, 29};
    const size_t totalBits = bytes.size() * 8;

    auto check = [&](BitReader& reader, size_t firstBit, const char* name) {
        size_t position = firstBit;
        for (int round = 0; position < totalBits; ++round) {
            const int width = widths[round % (sizeof widths / sizeof widths[0])];
            const int value = reader.readBits(width);
            if (position + size_t(width) > totalBits) {
                EXPECT_EQ(value, END_OF_FILE) << name;
                break;
            }
            ASSERT_EQ(uint32_t(value), fieldAt(bytes, position, width))
                << name << " bit " << position << " width " << width;
            position += size_t(width);
        }
        EXPECT_EQ(reader.readBit(), END_OF_FILE) << name;
        EXPECT_EQ(reader.readBits(3), END_OF_FILE) << name;
    };

    const auto exact = exactCopy(bytes);
    BitReaderMem bounded(exact.get(), int(bytes.size()));
    check(bounded, 0, "bounded");

    for (int startBit : {31, 30, 24, 23, 17, 1, 0}) {
        BitReaderMem reader(nullptr);
        ASSERT_TRUE(reader.setBuffer(exact.get(), startBit));
        reader.setEnd(int(bytes.size()));
        check(reader, size_t(31 - startBit), "start bit");
    }

    for (int chunk : {1, 3, 4096}) {
        ChunkedReader* source = new ChunkedReader(bytes, chunk);
        BitReaderWrap wrap(source);
        source->release();
        check(wrap, 0, "wrap");
        EXPECT_EQ(wrap.getBitPosition(), int(totalBits));
    }
}

TEST(BitReaderMem, EndIsStickyAndNothingPastItIsTouched) {
    for (int size = 0; size <= 9; ++size) {
        const std::vector<unsigned char> bytes = randomBytes(size_t(size), unsigned(size));
        const auto exact = exactCopy(bytes);
        BitReaderMem reader(exact.get(), size);
        for (int i = 0; i < size * 8; ++i)
            ASSERT_EQ(unsigned(reader.readBit()), bitAt(bytes, size_t(i)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.readBit(), END_OF_FILE) << size;
        EXPECT_EQ(reader.getBitPosition(), size * 8);
    }
}

TEST(BitReaderMem, SetEndOfFourBytes) {
    const unsigned char data[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA};
    BitReaderMem reader(data);
    reader.setEnd(4);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(reader.readBit(), 1);
    EXPECT_EQ(reader.readBit(), END_OF_FILE);
    EXPECT_EQ(reader.readBit(), END_OF_FILE);
    // Only setBuffer starts over.
    ASSERT_TRUE(reader.setBuffer(data + 4, 31));
    EXPECT_EQ(reader.readBits(8), 0xAA);
    EXPECT_EQ(reader.getBitPosition(), 40);  // not reset by setBuffer
}

TEST(BitReaderMem, SetEndAfterReadingBegan) {
    const std::vector<unsigned char> bytes = randomBytes(12, 9);
    BitReaderMem reader(bytes.data());
    EXPECT_EQ(uint32_t(reader.readBits(12)), fieldAt(bytes, 0, 12));
    reader.setEnd(2);  // cut inside the loaded word
    EXPECT_EQ(uint32_t(reader.readBits(4)), fieldAt(bytes, 12, 4));
    EXPECT_EQ(reader.readBit(), END_OF_FILE);

    BitReaderMem grown(bytes.data(), 2);
    EXPECT_EQ(uint32_t(grown.readBits(10)), fieldAt(bytes, 0, 10));
    grown.setEnd(6);  // the rest of the loaded word becomes readable
    EXPECT_EQ(uint32_t(grown.readBits(30)), fieldAt(bytes, 10, 30));
    EXPECT_EQ(uint32_t(grown.readBits(8)), fieldAt(bytes, 40, 8));
    EXPECT_EQ(grown.readBit(), END_OF_FILE);
}

TEST(BitReaderMem, AlignToByte) {
    const unsigned char data[] = {0xE0, 0x5A, 0xC3, 0x00};
    BitReaderMem reader(data, 4);
    reader.readBits(3);
    reader.alignToByte();
    EXPECT_EQ(reader.readBits(8), 0x5A);  // bit 8 onwards
    reader.alignToByte();                 // already at a byte's first bit
    EXPECT_EQ(reader.readBits(8), 0xC3);
    EXPECT_EQ(reader.getBitPosition(), 19);  // the skipped bits are not counted

    BitReaderMem unstarted(nullptr);
    ASSERT_TRUE(unstarted.setBuffer(data, 27));  // bit 4 of the first byte
    unstarted.setEnd(4);
    unstarted.alignToByte();
    EXPECT_EQ(unstarted.readBits(8), 0x5A);
}

TEST(BitReaderMem, RejectsBadStartBitsAndNullData) {
    const unsigned char data[] = {0xFF, 0xFF, 0xFF, 0xFF};
    BitReaderMem reader(data, 4);
    EXPECT_FALSE(reader.setBuffer(data, 32));
    EXPECT_FALSE(reader.setBuffer(data, -1));
    EXPECT_EQ(reader.readBits(4), 0xF);  // unchanged

    BitReaderMem none(nullptr);
    EXPECT_EQ(none.readBit(), END_OF_FILE);
    BitReaderMem negative(data, -4);
    EXPECT_EQ(negative.readBit(), END_OF_FILE);
}

TEST(BitReader, ReadBytesKeepsTheErrorForTheNextCall) {
    const unsigned char data[] = {0xAB, 0xCD, 0xEF, 0x12};
    BitReaderMem reader(data, 4);
    reader.readBits(4);
    unsigned char out[8] = {};
    // Whole bytes from bit 4; the last 4 bits do not make a byte.
    EXPECT_EQ(reader.readBytes(out, 8), 3);
    EXPECT_EQ(out[0], 0xBC);
    EXPECT_EQ(out[1], 0xDE);
    EXPECT_EQ(out[2], 0xF1);
    EXPECT_EQ(reader.getLastError(), END_OF_FILE);
    EXPECT_EQ(reader.readBytes(out, 8), END_OF_FILE);  // the kept code
    EXPECT_EQ(reader.getLastError(), NO_ERROR);
    EXPECT_EQ(reader.readBytes(out, 8), END_OF_FILE);  // still the end
    EXPECT_EQ(reader.readByte(), END_OF_FILE);
}

// ---------------------------------------------------------------------------
// BitReaderWrap

TEST(BitReaderWrap, SixBytesThenEnd) {
    const std::vector<unsigned char> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    ReaderMem* source = new ReaderMem(bytes.data(), 6);
    BitReaderWrap reader(source);
    source->release();
    for (size_t i = 0; i < 48; ++i) ASSERT_EQ(unsigned(reader.readBit()), bitAt(bytes, i)) << i;
    EXPECT_EQ(reader.getBitPosition(), 48);
    EXPECT_EQ(reader.readBit(), END_OF_FILE);
    EXPECT_EQ(reader.getLastError(), END_OF_FILE);
}

TEST(BitReaderWrap, ReadBytesAfterBitsAndAfterAlign) {
    const std::vector<unsigned char> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    ReaderMem* source = new ReaderMem(bytes.data(), long(bytes.size()));
    BitReaderWrap reader(source);
    source->release();
    EXPECT_EQ(reader.readBits(4), 0x1);
    EXPECT_EQ(reader.getLastError(), NO_ERROR);  // bits are cached
    unsigned char out[4] = {};
    EXPECT_EQ(reader.readBytes(out, 2), 2);  // whole bytes from bit 4
    EXPECT_EQ(out[0], 0x23);
    EXPECT_EQ(out[1], 0x45);
    reader.alignToByte();  // drops the 6 of 0x56; the cache now holds 0x78 only
    EXPECT_EQ(reader.getBitPosition(), 20);
    EXPECT_EQ(reader.readByte(), 0x78);
    EXPECT_EQ(reader.getBitPosition(), 28);
    // The cache is empty: bytes come straight from the source.
    EXPECT_EQ(reader.readBytes(out, 3), 3);
    EXPECT_EQ(out[0], 0x9A);
    EXPECT_EQ(out[2], 0xDE);
    EXPECT_EQ(reader.getBitPosition(), 52);
    EXPECT_EQ(reader.readBytes(out, 3), 1);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(reader.readBytes(out, 3), END_OF_FILE);
    EXPECT_EQ(reader.readByte(), END_OF_FILE);
}

TEST(BitReaderWrap, PassesSourceCodesAndHooksOn) {
    ChunkedReader* source = new ChunkedReader({0xF0}, 4, SOCKET_TIMEOUT);
    BitReaderWrap reader(source);
    source->release();
    EXPECT_EQ(reader.spareHook1(), 41);
    EXPECT_EQ(reader.readBits(4), 0xF);
    EXPECT_EQ(reader.readBits(8), SOCKET_TIMEOUT);
    EXPECT_EQ(reader.readBit(), SOCKET_TIMEOUT);
    EXPECT_EQ(reader.getLastError(), SOCKET_TIMEOUT);

    BitReaderWrap none(nullptr);
    EXPECT_EQ(none.readBit(), END_OF_FILE);
    unsigned char out[2];
    EXPECT_EQ(none.readBytes(out, 2), END_OF_FILE);
}

// ---------------------------------------------------------------------------
// BitWriterMem

TEST(BitWriterMem, FlushBytesWritesOnlyBytesWithBits) {
    unsigned char buffer[8];
    std::memset(buffer, 0x55, sizeof buffer);
    {
        BitWriterMem writer(buffer, 31);
        EXPECT_EQ(writer.writeBits(5, 3), 3);
        EXPECT_TRUE(writer.flushBytes());
        EXPECT_EQ(buffer[0], 0xA0);
        EXPECT_EQ(buffer[1], 0x55);
        EXPECT_EQ(writer.writeBits(0xABCD, 16), 16);
        EXPECT_TRUE(writer.flushBytes());
        EXPECT_EQ(buffer[1], 0xAB);
        EXPECT_EQ(buffer[2], 0xCD);
        EXPECT_EQ(buffer[3], 0x55);
        EXPECT_EQ(writer.getBitPosition(), 19);
        EXPECT_EQ(writer.getBytePosition(), 3);
        EXPECT_EQ(writer.writeBits(0x7, 0), 0);
        EXPECT_EQ(writer.writeBits(0x7, -1), 0);
        EXPECT_TRUE(writer.flush());  // nothing pending: nothing stored
        EXPECT_TRUE(writer.flushBytes());
    }
    EXPECT_EQ(buffer[3], 0x55);
}

TEST(BitWriterMem, StartBitKeepsTheBitsAbove) {
    unsigned char buffer[4] = {0xF0, 0x11, 0x22, 0x33};
    BitWriterMem writer(buffer, 27);
    EXPECT_EQ(writer.writeBit(1), 1);
    EXPECT_TRUE(writer.flushBytes());
    EXPECT_EQ(buffer[0], 0xF8);
    EXPECT_EQ(buffer[1], 0x11);
}

TEST(BitWriterMem, DestructorAndSetBufferStoreThePendingWord) {
    unsigned char first[4] = {};
    unsigned char second[4] = {};
    {
        BitWriterMem writer(first, 31);
        writer.writeBits(0x5, 4);
        ASSERT_TRUE(writer.setBuffer(second, 31));
        EXPECT_EQ(first[0], 0x50);
        writer.writeByte(0xC3);
        EXPECT_FALSE(writer.setBuffer(second, 40));
        EXPECT_FALSE(writer.setBuffer(nullptr, 31));
        EXPECT_EQ(writer.getBitPosition(), 12);
        writer.resetBitPosition();
        EXPECT_EQ(writer.getBitPosition(), 0);
    }
    EXPECT_EQ(second[0], 0xC3);
}

// Writes fields of every width across word boundaries and reads them back.
TEST(BitWriterMem, RoundTripOfFieldWidths) {
    std::mt19937 random(17);
    struct Field {
        unsigned value;
        int width;
    };
    std::vector<Field> fields;
    int totalBits = 0;
    for (int i = 0; i < 300; ++i) {
        const int width = 1 + int(random() % 32);
        const unsigned value =
            width == 32 ? unsigned(random()) : unsigned(random()) & ((1u << width) - 1);
        fields.push_back({value, width});
        totalBits += width;
    }
    std::vector<unsigned char> buffer(size_t((totalBits + 7) / 8 + 3));
    {
        BitWriterMem writer(buffer.data(), 31);
        for (const Field& f : fields) ASSERT_EQ(writer.writeBits(f.value, f.width), f.width);
        writer.writeBit(1);
        EXPECT_EQ(writer.getBitPosition(), totalBits + 1);
    }
    BitReaderMem reader(buffer.data(), int(buffer.size()));
    for (const Field& f : fields) ASSERT_EQ(unsigned(reader.readBits(f.width)), f.value);
    EXPECT_EQ(reader.readBit(), 1);
}

TEST(BitWriterMem, CapacityIsNeverPassed) {
    for (int capacity = 0; capacity <= 6; ++capacity) {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(capacity) + 1]);
        std::memset(buffer.get(), 0xEE, size_t(capacity) + 1);
        {
            BitWriterMem writer(buffer.get(), 31, capacity);
            int written = 0;
            for (int i = 0; i < 10; ++i) written += writer.writeBits(0x5A, 8);
            EXPECT_EQ(written, capacity * 8);
            EXPECT_EQ(writer.writeBit(1), capacity >= 10 ? 1 : 0);
            EXPECT_EQ(writer.getLastError(), OUT_OF_MEMORY);
            EXPECT_TRUE(writer.flush());
        }
        for (int i = 0; i < capacity; ++i) EXPECT_EQ(buffer[size_t(i)], 0x5A);
        EXPECT_EQ(buffer[size_t(capacity)], 0xEE) << "byte past the capacity";
    }
    BitWriterMem broken(nullptr, 31);
    EXPECT_EQ(broken.writeBit(1), 0);
    EXPECT_EQ(broken.getLastError(), INVALID_PARAMS);
    unsigned char one[1];
    BitWriterMem badStart(one, 32, 1);
    EXPECT_EQ(badStart.writeBits(1, 1), 0);
}

TEST(BitWriterMem, WriteBytesSumsTheBytes) {
    unsigned char buffer[8] = {};
    BitWriterMem writer(buffer, 31, 2);
    EXPECT_EQ(writer.writeBytes("abc", 3), 2);
    EXPECT_EQ(writer.writeByte('d'), 0);
    EXPECT_EQ(writer.getKind(), Writer::KIND_MEM_BITS);
}

// ---------------------------------------------------------------------------
// Exponential-Golomb codes built on the readers

TEST(ExpGolomb, KnownCodes) {
    struct Code {
        const char* bits;
        int64_t ue;
    };
    const Code codes[] = {
        {"1", 0},     {"010", 1},     {"011", 2},        {"00100", 3},
        {"00111", 6}, {"0001000", 7}, {"000011111", 30}, {"000000001 00000000", 255}};
    for (const Code& code : codes) {
        const std::vector<unsigned char> bytes = bitsToBytes(code.bits);
        BitReaderMem reader(bytes.data(), int(bytes.size()));
        EXPECT_EQ(readUe(reader), code.ue) << code.bits;
    }
    // se(v) order: 0, 1, -1, 2, -2, ...
    const std::vector<unsigned char> bytes = bitsToBytes("1 010 011 00100 00101 0001000");
    BitReaderMem reader(bytes.data(), int(bytes.size()));
    for (int64_t expected : {0, 1, -1, 2, -2, 4}) {
        int64_t value = 99;
        ASSERT_TRUE(readSe(reader, value));
        EXPECT_EQ(value, expected);
    }
}

TEST(ExpGolomb, RoundTripAcrossWordsAndPastTheEnd) {
    const std::vector<int64_t> values = {
        0, 1, 2, 3, 254, 255, 256, 65535, 1 << 20, 0x7FFFFFFF, 0xFFFFFFFELL, 5, 0};
    std::vector<unsigned char> buffer(256);
    int bits;
    {
        BitWriterMem writer(buffer.data(), 31, int(buffer.size()));
        for (int64_t v : values) writeUe(writer, uint64_t(v));
        for (int64_t v : values) writeSe(writer, v > 0x7FFFFFFF ? -0x7FFFFFFF : -v);
        bits = writer.getBitPosition();
    }
    const int bytes = (bits + 7) / 8;
    BitReaderMem reader(buffer.data(), bytes);
    for (int64_t v : values) ASSERT_EQ(readUe(reader), v);
    for (int64_t v : values) {
        int64_t value = 0;
        ASSERT_TRUE(readSe(reader, value));
        EXPECT_EQ(value, v > 0x7FFFFFFF ? -0x7FFFFFFF : -v);
    }
    // A code cut by the end of the data: "00000001" announces 7 more bits.
    const std::vector<unsigned char> cut = bitsToBytes("00000001");
    ReaderMem* source = new ReaderMem(cut.data(), 1);
    BitReaderWrap wrap(source);
    source->release();
    EXPECT_EQ(readUe(wrap), END_OF_FILE);
    const std::vector<unsigned char> zeros(8, 0);
    BitReaderMem allZero(zeros.data(), 8);
    EXPECT_EQ(readUe(allZero), INVALID_CONTENT);  // no code has 33 leading zeros
}

// ---------------------------------------------------------------------------
// ReaderHDLC

// Line bits of a byte, least significant first, with a 0 stuffed after five 1s.
std::string stuffedBits(const std::vector<unsigned char>& bytes) {
    std::string bits;
    int ones = 0;
    for (unsigned char byte : bytes) {
        for (int i = 0; i < 8; ++i) {
            const bool one = (byte >> i) & 1;
            bits += one ? '1' : '0';
            ones = one ? ones + 1 : 0;
            if (ones == 5) {
                bits += '0';
                ones = 0;
            }
        }
    }
    return bits;
}

const std::string FLAG = "01111110";

// The receive path: line bits in memory, a BitReaderWrap, the HDLC reader.
struct HdlcFixture {
    explicit HdlcFixture(const std::string& bits) : bytes(bitsToBytes(bits)) {
        ReaderMem* mem = new ReaderMem(bytes.data(), long(bytes.size()));
        BitReaderWrap* wrap = new BitReaderWrap(mem);
        mem->release();
        reader = new ReaderHDLC(wrap);
        wrap->release();
    }
    ~HdlcFixture() { reader->release(); }
    std::vector<unsigned char> bytes;
    ReaderHDLC* reader;
};

TEST(ReaderHDLC, FramesBetweenFlags) {
    HdlcFixture f("1101" + FLAG + FLAG + stuffedBits({0x42}) + FLAG + stuffedBits({0x7E}));
    ReaderHDLC& reader = *f.reader;
    EXPECT_EQ(reader.syncToFrame(), 0);
    EXPECT_FALSE(reader.isAtFlag());
    EXPECT_EQ(reader.getLastError(), NO_ERROR);  // the first byte waits
    EXPECT_EQ(reader.readByte(), 0x42);
    EXPECT_EQ(reader.readByte(), END_OF_RECORD);
    EXPECT_TRUE(reader.isAtFlag());
    EXPECT_EQ(reader.readByte(), 0x7E);  // a flag value inside data, stuffed
    EXPECT_EQ(reader.readByte(), END_OF_FILE);
    EXPECT_EQ(reader.syncToFrame(), END_OF_FILE);
}

TEST(ReaderHDLC, StuffedOnesReadBack) {
    const std::vector<unsigned char> data = {0xFF, 0xFF, 0x7D, 0x3E, 0x1F, 0xFC};
    HdlcFixture f(FLAG + stuffedBits(data) + FLAG);
    ReaderHDLC& reader = *f.reader;
    ASSERT_EQ(reader.syncToFrame(), 0);
    unsigned char out[16] = {};
    EXPECT_EQ(reader.readBytes(out, 16), int(data.size()));
    EXPECT_TRUE(reader.isAtFlag());
    EXPECT_EQ(std::vector<unsigned char>(out, out + data.size()), data);
    EXPECT_EQ(reader.readBytes(out, 16), END_OF_FILE);
}

TEST(ReaderHDLC, AbortIsReportedOnceAndNeverLost) {
    // One byte, then seven 1 bits (abort), then the bits go on.
    HdlcFixture f(FLAG + stuffedBits({0x11}) + "1111111" + "0" + stuffedBits({0x22}) + FLAG);
    ReaderHDLC& reader = *f.reader;
    ASSERT_EQ(reader.syncToFrame(), 0);
    unsigned char out[8] = {};
    EXPECT_EQ(reader.readBytes(out, 8), 1);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(reader.readBytes(out, 8), CODEC_ERROR);  // kept for this call
    // The reader goes on with the next bits: the six 1 bits before the abort stay
    // in the partial byte, completed by "0" and the first bit of 0x22.
    EXPECT_EQ(reader.readByte(), 0x3F);
    EXPECT_GT(reader.readBytes(out, 8), 0);  // the rest up to the flag
    EXPECT_TRUE(reader.isAtFlag());
}

}  // namespace
