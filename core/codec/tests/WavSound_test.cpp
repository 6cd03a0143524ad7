/*
 * Builds small WAV files as strings and checks what DecoderWAV and UniWav make of them. fmt()
 * makes the body of a format chunk, riff() joins chunks into a file, and decodeError() opens that
 * file through a seekable or a forward-only reader and returns the error the constructor left. The
 * later tests keep a decoder or sound alive and check positions, sample conversion and producers.
 * Objects are reference counted, so each test releases what it creates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/object/UniErrorCode.h"
#include "base/stream/ReaderMem.h"
#include "codec/wav/DecoderWAV.h"
#include "codec/wav/UniWav.h"

namespace {

// Appends the low byte first, whatever the byte order of the host: 0x01020304 becomes 04 03 02 01.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}

// A WAV file: chunks given in order; the RIFF size is filled in.
std::string riff(const std::vector<std::pair<std::string, std::string>>& chunks,
                 const char* magic = "RIFF") {
    // The size field counts "WAVE" and the chunks but not the eight bytes before them. With a
    // 16-byte format and 64 sample bytes it is 4 + 24 + 72 = 100.
    std::string body = "WAVE";
    for (const auto& [id, data] : chunks) {
        body += id;
        put32(body, static_cast<uint32_t>(data.size()));
        body += data;
    }
    std::string file = magic;
    put32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

// The byte rate and block size are derived from the other values: 2 channels, 16000 Hz and 16 bits
// give 64000 and 4. A non-zero extra lengthens the chunk past its 16 basic bytes, which the
// decoder has to step over.
std::string fmt(int tag, int channels, int rate, int bits, int extra = 0) {
    std::string s;
    put16(s, static_cast<uint16_t>(tag));
    put16(s, static_cast<uint16_t>(channels));
    put32(s, static_cast<uint32_t>(rate));
    put32(s, static_cast<uint32_t>(rate * channels * bits / 8));
    put16(s, static_cast<uint16_t>(channels * bits / 8));
    put16(s, static_cast<uint16_t>(bits));
    s.append(static_cast<size_t>(extra), '\0');
    return s;
}

// Reads a string without seeking.
class StreamReader : public Reader {
public:
    // Does not override isSeekable(); the "data first, stream" case counts on the inherited answer
    // being false.
    explicit StreamReader(std::string data) : data_(std::move(data)) {}
    int readBytes(void* buffer, int size) override {
        const int n = std::min<int>(size, static_cast<int>(data_.size() - position_));
        // At the end of the string n is 0, so the caller gets an error code and not an empty read.
        if (n <= 0) return setLastError(END_OF_FILE);
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += static_cast<size_t>(n);
        return n;
    }

private:
    std::string data_;
    size_t position_ = 0;
};

int decodeError(const std::string& file, bool seekable = true) {
    Reader* source =
        seekable ? static_cast<Reader*>(new ReaderMem(file.data(), static_cast<long>(file.size())))
                 : new StreamReader(file);
    auto* decoder = new DecoderWAV(source);
    // The error must be read before the decoder is released. The source is released separately
    // because the decoder holds a reference of its own.
    const int error = decoder->getLastError();
    decoder->release();
    source->release();
    return error;
}

TEST(WavSound, ReaderOutcomes) {
    const std::string samples(64, '\x11');
    struct Case {
        const char* what;
        std::string file;
        bool seekable;
        int error;
    };
    // Each row reaches a different exit of the constructor. "3 bytes" ends inside the 12-byte file
    // header. "no data" has a RIFF size of 28, which the format chunk uses up (4 + 8 + 16), so the
    // walk ends without samples. "data first" works only if the reader can go back to the samples
    // once the format is known.
    const Case cases[] = {
        {"plain", riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", samples}}), true, NO_ERROR},
        {"RIFX", riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", samples}}, "RIFX"), true,
         INVALID_CONTENT},
        {"3 bytes", "RIF", true, END_OF_FILE},
        {"cbSize", riff({{"fmt ", fmt(1, 2, 16000, 16, 2)}, {"data", samples}}), true, NO_ERROR},
        {"float", riff({{"fmt ", fmt(3, 1, 8000, 32)}, {"data", samples}}), true, INVALID_CONTENT},
        {"LIST", riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"LIST", "INFOabcd"}, {"data", samples}}),
         true, NO_ERROR},
        {"data first", riff({{"data", samples}, {"fmt ", fmt(1, 1, 8000, 16)}}), true, NO_ERROR},
        {"data first, stream", riff({{"data", samples}, {"fmt ", fmt(1, 1, 8000, 16)}}), false,
         INVALID_CONTENT},
        {"two fmt",
         riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"fmt ", fmt(1, 1, 8000, 16)}, {"data", samples}}),
         true, INVALID_CONTENT},
        {"no data", riff({{"fmt ", fmt(1, 1, 8000, 16)}}), true, INVALID_CONTENT},
        {"short fmt", riff({{"fmt ", "abc"}, {"data", samples}}), true, INVALID_CONTENT},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeError(c.file, c.seekable), c.error) << c.what;
    // With the format ahead of the samples no step back is needed, so a forward-only source is
    // enough.
    EXPECT_EQ(decodeError(riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", samples}}), false),
              NO_ERROR);
    auto* none = new DecoderWAV(nullptr);
    EXPECT_EQ(none->getLastError(), OPEN_ERROR);
    none->release();
}

TEST(WavSound, SeekTimestampAndFormat) {
    // 20000 bytes are more than the one read below takes, so the later seek to the end really
    // moves.
    const std::string samples(20000, '\x01');
    const std::string file =
        riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"LIST", "xx"}, {"data", samples}});
    auto* source = new ReaderMem(file.data(), static_cast<long>(file.size()));
    auto* decoder = new DecoderWAV(source);
    ASSERT_EQ(decoder->getLastError(), NO_ERROR);
    EXPECT_EQ(decoder->getSampleRate(), 8000);
    EXPECT_EQ(decoder->getChannels(), 1);
    EXPECT_EQ(decoder->getBitsPerSample(), 16);
    EXPECT_EQ(decoder->getSize(), 20000);
    EXPECT_STREQ(decoder->getImplementationName(), "Tavesh");
    std::vector<char> buffer(16000);
    EXPECT_EQ(decoder->readBytes(buffer.data(), 16000), 16000);
    EXPECT_EQ(decoder->getTimestamp(), 2000);
    // The end itself is a valid position, where reading reports END_OF_FILE; one byte further is
    // refused with -1. Offsets are relative to the first sample byte, not to the file.
    EXPECT_EQ(decoder->seek(0, 2), 20000);
    EXPECT_EQ(decoder->readBytes(buffer.data(), 10), END_OF_FILE);
    EXPECT_EQ(decoder->seek(1, 2), -1);
    // Seeking back makes the decoder readable again after END_OF_FILE.
    EXPECT_EQ(decoder->seek(100, 0), 100);
    EXPECT_EQ(decoder->readBytes(buffer.data(), 4), 4);
    EXPECT_EQ(decoder->seek(0, 7), -1);
    decoder->release();
    source->release();
}

TEST(WavSound, MonoSixteenBitAndProducers) {
    auto* stereo = new UniWav(1, 8000, 2, 16);
    // The sum is -1 and its half must come out as 0, so the average rounds toward zero; an
    // arithmetic shift would give -1.
    const int16_t pair[2] = {100, -101};
    std::memcpy(stereo->getData(), pair, 4);
    UniWav* mono = stereo->toMono();
    ASSERT_NE(mono, nullptr);
    int16_t value;
    std::memcpy(&value, mono->getData(), 2);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(mono->getChannels(), 1);
    mono->release();
    stereo->release();

    auto* bytes = new UniWav(3, 8000, 1, 8);
    // Eight-bit samples are unsigned with 0x80 as silence. Widening subtracts 0x80 and moves the
    // result to the high byte, so 0xFF becomes 0x7F00.
    const uint8_t eight[3] = {0x00, 0x80, 0xFF};
    std::memcpy(bytes->getData(), eight, 3);
    UniWav* wide = bytes->to16Bit();
    ASSERT_NE(wide, nullptr);
    uint16_t words[3];
    std::memcpy(words, wide->getData(), 6);
    EXPECT_EQ(words[0], 0x8000);
    EXPECT_EQ(words[1], 0x0000);
    EXPECT_EQ(words[2], 0x7F00);
    // An answer of 0 means no reference is left, so the result has to be an object of its own even
    // though the input is already mono; bytes is still released below.
    EXPECT_EQ(bytes->toMono()->release(), 0);
    wide->release();
    bytes->release();

    auto* sound = new UniWav(50, 8000, 1, 16);
    EXPECT_EQ(sound->getDataSize(), 100);
    EXPECT_TRUE(sound->isValid());
    sound->clear();
    AudioProducerPCMUniWav* producer = sound->createProducer();
    // From the end, a positive offset counts backwards here: 100 - 10 = 90. DecoderWAV::seek()
    // adds it instead. Targets outside the sound are clamped to 0 or 100, not refused.
    EXPECT_EQ(producer->seek(10, 2), 90);
    EXPECT_EQ(producer->seek(-500, 1), 0);
    EXPECT_EQ(producer->seek(500, 0), 100);
    EXPECT_EQ(producer->readByte(), END_OF_FILE);
    producer->release();
    sound->release();

    auto* empty = new UniWav();
    EXPECT_FALSE(empty->isValid());
    EXPECT_EQ(empty->getDataSize(), 0);
    EXPECT_EQ(empty->toMono(), nullptr);
    empty->release();

    // From a producer with a maximum of 1000 mono 16-bit samples.
    auto* long4k = new UniWav(4000, 16000, 1, 16);
    AudioProducerPCMUniWav* reader = long4k->createProducer();
    // The limit counts samples, so 1000 of them make 2000 bytes of the 8000 available.
    auto* limited = new UniWav(reader, 1000);
    EXPECT_EQ(limited->getDataSize(), 2000);
    EXPECT_EQ(limited->getSampleRate(), 16000);
    limited->release();
    reader->release();
    long4k->release();
}

}  // namespace
