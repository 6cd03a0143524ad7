#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "base/stream/BitReaderWrap.h"
#include "base/stream/BitWriterMem.h"
#include "base/stream/ReaderHDLC.h"
#include "base/stream/ReaderMem.h"
#include "base/stream/UniByteOps.h"
#include "base/stream/UniCrc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Bit-at-a-time CRC-16/MCRF4XX, independent of the table.
uint16_t referenceCrc(const Bytes& data) {
    uint16_t crc = 0xFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return crc;
}

Bytes randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// The frame check sequence: the one's complement of the CRC, low byte first.
Bytes withFcs(Bytes frame) {
    const uint16_t fcs = static_cast<uint16_t>(~computeCRC16(frame.data(), int(frame.size())));
    frame.push_back(static_cast<unsigned char>(fcs & 0xFF));
    frame.push_back(static_cast<unsigned char>(fcs >> 8));
    return frame;
}

TEST(Crc16, CheckValues) {
    EXPECT_EQ(computeCRC16("123456789", 9), 0x6F91);
    EXPECT_EQ(computeCRC16("", 0), 0xFFFF);
    EXPECT_EQ(computeCRC16("abc", -1), 0xFFFF);
    EXPECT_EQ(computeCRC16(nullptr, 4), 0xFFFF);
    for (size_t size : {1u, 2u, 31u, 1000u}) {
        const Bytes data = randomBytes(size, unsigned(size));
        EXPECT_EQ(computeCRC16(data.data(), int(size)), referenceCrc(data)) << size;
    }
}

TEST(Crc16, FrameWithItsCheckSequenceGivesTheGoodFcs) {
    for (size_t size : {0u, 1u, 3u, 64u, 517u}) {
        Bytes frame = withFcs(randomBytes(size, unsigned(size) + 100));
        EXPECT_EQ(computeCRC16(frame.data(), int(frame.size())), CRC16_GOOD_FCS) << size;
        frame[frame.size() / 2] ^= 0x10;  // one damaged bit
        EXPECT_NE(computeCRC16(frame.data(), int(frame.size())), CRC16_GOOD_FCS) << size;
    }
}

TEST(BitMirror, ReversesEveryByte) {
    const unsigned char in[] = {0x01, 0x0F, 0xA5, 0x80, 0x00, 0xFF, 0x12};
    const unsigned char expected[] = {0x80, 0xF0, 0xA5, 0x01, 0x00, 0xFF, 0x48};
    unsigned char out[7] = {};
    reverseBits(out, in, 7);
    EXPECT_EQ(std::memcmp(out, expected, 7), 0);
    reverseBitsInPlace(out, 7);
    EXPECT_EQ(std::memcmp(out, in, 7), 0);
    for (unsigned value = 0; value < 256; ++value) {
        unsigned char byte = static_cast<unsigned char>(value);
        reverseBitsInPlace(&byte, 1);
        for (int bit = 0; bit < 8; ++bit)
            ASSERT_EQ((byte >> bit) & 1, (value >> (7 - bit)) & 1) << value;
    }
    unsigned char untouched = 0x01;
    reverseBitsInPlace(&untouched, 0);
    EXPECT_EQ(untouched, 0x01);
}

TEST(AddSaturated, ClampsAt255) {
    unsigned char dst[] = {200, 20, 255, 0, 128};
    const unsigned char src[] = {100, 30, 1, 0, 127};
    addSaturated(dst, src, 5);
    const unsigned char expected[] = {255, 50, 255, 0, 255};
    EXPECT_EQ(std::memcmp(dst, expected, 5), 0);
    addSaturated(dst, src, 0);
    EXPECT_EQ(dst[1], 50);
}

// ---------------------------------------------------------------------------
// HDLC framing end to end: the sender bit-mirrors each frame with its check
// sequence, reads it with a BitReaderMem and writes it bit by bit with a 0
// after every five 1 bits, flags between frames; the receiver reads the line
// through a BitReaderWrap under a ReaderHDLC.

constexpr unsigned FLAG = 0x7E;

struct Line {
    Bytes bytes;
    int dataBits = 0;  // line bits between the flags, stuffing included
};

Line sendFrames(const std::vector<Bytes>& frames) {
    Line line;
    size_t room = 8;
    for (const Bytes& frame : frames) room += (frame.size() + 2) * 10 / 8 + 8;
    line.bytes.assign(room, 0);
    BitWriterMem writer(line.bytes.data(), 31, int(room));
    writer.writeBits(FLAG, 8);
    writer.writeBits(FLAG, 8);
    for (const Bytes& frame : frames) {
        Bytes mirrored = withFcs(frame);
        reverseBitsInPlace(mirrored.data(), unsigned(mirrored.size()));
        BitReaderMem reader(mirrored.data(), int(mirrored.size()));
        int ones = 0;
        int bit;
        const int before = writer.getBitPosition();
        while ((bit = reader.readBit()) >= 0) {
            writer.writeBit(bit);
            ones = bit ? ones + 1 : 0;
            if (ones == 5) {
                writer.writeBit(0);
                ones = 0;
            }
        }
        line.dataBits += writer.getBitPosition() - before;
        writer.writeBits(FLAG, 8);  // ends this frame and opens the next
    }
    writer.flush();
    EXPECT_EQ(writer.getLastError(), NO_ERROR) << "line buffer too small";
    line.bytes.resize(size_t(writer.getBytePosition()));
    return line;
}

std::vector<Bytes> receiveFrames(const Bytes& line) {
    ReaderMem* mem = new ReaderMem(line.data(), long(line.size()));
    BitReaderWrap* bits = new BitReaderWrap(mem);
    mem->release();
    ReaderHDLC* reader = new ReaderHDLC(bits);
    bits->release();
    std::vector<Bytes> frames;
    while (reader->syncToFrame() == 0) {
        Bytes frame;
        unsigned char chunk[7];
        for (;;) {
            const int n = reader->readBytes(chunk, int(sizeof chunk));
            if (n > 0) frame.insert(frame.end(), chunk, chunk + n);
            if (reader->isAtFlag()) break;
            if (n < 0) {
                ADD_FAILURE() << "frame cut by " << n;
                break;
            }
        }
        EXPECT_EQ(computeCRC16(frame.data(), int(frame.size())), CRC16_GOOD_FCS);
        if (frame.size() >= 2) frame.resize(frame.size() - 2);
        frames.push_back(frame);
    }
    EXPECT_EQ(reader->getLastError(), END_OF_FILE);
    reader->release();
    return frames;
}

TEST(HdlcFraming, StuffedFramesRoundTrip) {
    const std::vector<Bytes> frames = {
        {0x7E},  // the flag as data
        {0x7D},  // the escape byte of byte-stuffed HDLC
        {0x7E, 0x7D, 0x7E, 0x7D, 0x5E, 0x5D},
        Bytes(10, 0xFF),  // a stuffed 0 every five bits
        {0x00},
        {0x3F, 0xFC, 0x1F, 0xF8, 0x0F, 0xF0},  // runs of 1s across byte boundaries
        {0xBE, 0xEF},
        randomBytes(300, 1),
    };
    for (const Bytes& frame : frames) {
        const Line line = sendFrames({frame});
        const std::vector<Bytes> received = receiveFrames(line.bytes);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], frame);
    }
    // All of them on one line, one flag between frames.
    const Line line = sendFrames(frames);
    EXPECT_EQ(receiveFrames(line.bytes), frames);

    // The line really carries stuffed bits: ten 0xFF bytes gain at least 16.
    const Line ones = sendFrames({Bytes(10, 0xFF)});
    EXPECT_GE(ones.dataBits, (10 + 2) * 8 + 16);
}

TEST(HdlcFraming, DamagedFrameFailsTheCheck) {
    Line line = sendFrames({{0x01, 0x02, 0x03, 0x04}});
    line.bytes[3] ^= 0x04;  // inside the frame, after the two opening flags
    ReaderMem* mem = new ReaderMem(line.bytes.data(), long(line.bytes.size()));
    BitReaderWrap* bits = new BitReaderWrap(mem);
    mem->release();
    ReaderHDLC reader(bits);
    bits->release();
    ASSERT_EQ(reader.syncToFrame(), 0);
    unsigned char frame[16];
    const int n = reader.readBytes(frame, 16);
    ASSERT_GT(n, 0);
    EXPECT_NE(computeCRC16(frame, n), CRC16_GOOD_FCS);
}

}  // namespace
