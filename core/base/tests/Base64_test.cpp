#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/container/UniBuffer.h"
#include "base/stream/ReaderMem.h"
#include "base/text/UniBase64.h"

namespace {

std::string encodeText(const std::string& bytes, int alphabet = CodecBase64::ALPHABET_STANDARD) {
    EncoderBase64 encoder(alphabet);
    std::string text(size_t(EncoderBase64::getEncodedLength(int(bytes.size()))), '\0');
    const int written = encoder.encode(text.data(), bytes.data(), int(bytes.size()));
    EXPECT_EQ(size_t(written), text.size());
    return text;
}

// Decodes into a heap block of exactly getDecodedLength() bytes, so that any
// write past it is caught by the address sanitizer.
std::string decodeText(const std::string& text, int alphabet = CodecBase64::ALPHABET_STANDARD) {
    DecoderBase64 decoder(nullptr, alphabet);
    const int capacity = CodecBase64::getDecodedLength(text.c_str(), int(text.size()));
    std::vector<unsigned char> out(size_t(capacity) + 1);  // +1: a non-empty block
    const int written = decoder.decode(text.c_str(), out.data());
    EXPECT_LE(written, capacity) << text;
    return std::string(reinterpret_cast<const char*>(out.data()),
                       size_t(written < 0 ? 0 : written));
}

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Hands out its text a few characters at a time, as a socket or FIFO may.
class ChunkedReader : public Reader {
public:
    ChunkedReader(std::string text, int chunk) : text_(std::move(text)), chunk_(chunk) {}
    int readBytes(void* buffer, int size) override {
        const int left = int(text_.size() - position_);
        if (left == 0) {
            setLastError(END_OF_FILE);
            return 0;
        }
        int n = size < chunk_ ? size : chunk_;
        if (n > left) n = left;
        std::memcpy(buffer, text_.data() + position_, size_t(n));
        position_ += size_t(n);
        return n;
    }

private:
    std::string text_;
    int chunk_;
    size_t position_ = 0;
};

// RFC 4648, section 10.
struct Vector {
    const char* bytes;
    const char* text;
};
const Vector RFC4648_VECTORS[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"Man", "TWFu"},
    {"M", "TQ=="},
    {"Ma", "TWE="},
};

TEST(Base64, Rfc4648VectorsBothWays) {
    EncoderBase64 encoder;
    DecoderBase64 decoder;
    for (const Vector& v : RFC4648_VECTORS) {
        SCOPED_TRACE(v.bytes);
        const int length = int(std::strlen(v.bytes));
        EXPECT_EQ(encodeText(v.bytes), v.text);
        EXPECT_EQ(EncoderBase64::getEncodedLength(length), int(std::strlen(v.text)));
        EXPECT_EQ(CodecBase64::getDecodedLength(UniStr(v.text)), length);
        EXPECT_EQ(decodeText(v.text), v.bytes);

        UniBuffer buffer(v.bytes, length);
        EXPECT_STREQ(encoder.encode(buffer).c_str(), v.text);
        const UniStr decoded = decoder.decode(UniStr(v.text));
        EXPECT_EQ(decoded.length(), length);
        EXPECT_STREQ(decoded.c_str(), v.bytes);
    }
}

TEST(Base64, EncodeOfNothingWritesNothing) {
    EncoderBase64 encoder;
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(encoder.encode(out, "abc", 0), 0);
    EXPECT_EQ(encoder.encode(out, "abc", -3), 0);
    EXPECT_EQ(encoder.encode(out, nullptr, 3), 0);
    EXPECT_EQ(std::string(out, 4), "xxxx");
    EXPECT_EQ(EncoderBase64::getEncodedLength(0), 0);
    EXPECT_EQ(EncoderBase64::getEncodedLength(2000000000), 0);  // the text would not fit an int
}

TEST(Base64, DecodedStringKeepsNulBytes) {
    const std::string bytes("\0a\0\xff\0", 5);
    const std::string text = encodeText(bytes);
    DecoderBase64 decoder;
    const UniStr decoded = decoder.decode(UniStr(text.c_str()));
    ASSERT_EQ(decoded.length(), 5);
    EXPECT_EQ(std::string(decoded.c_str(), 5), bytes);
}

TEST(Base64, OtherAlphabets) {
    // The byte 0 in every alphabet: value-0 character twice and two pads.
    EXPECT_EQ(encodeText(std::string(1, '\0'), CodecBase64::ALPHABET_XXENCODE), "++==");
    EXPECT_EQ(encodeText(std::string(1, '\0'), CodecBase64::ALPHABET_UUENCODE), "``==");

    const std::string xx = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int alphabet : {CodecBase64::ALPHABET_UUENCODE, CodecBase64::ALPHABET_XXENCODE}) {
        for (unsigned value = 0; value < 64; ++value) {
            // Three bytes whose four sextets are all value.
            const unsigned group = value << 18 | value << 12 | value << 6 | value;
            const std::string bytes = {char(group >> 16), char(group >> 8), char(group)};
            const char expected = alphabet == CodecBase64::ALPHABET_XXENCODE
                                      ? xx[value]
                                      : (value == 0 ? '`' : char(0x20 + value));
            EXPECT_EQ(encodeText(bytes, alphabet), std::string(4, expected)) << value;
            // In the uuencode set '=' (value 29) is also the pad, so a group that
            // ends in it reads as padded: the code cannot tell them apart.
            if (expected != CodecBase64::PAD) {
                EXPECT_EQ(decodeText(std::string(4, expected), alphabet), bytes) << value;
            }
        }
    }
    const std::string bytes = randomBytes(3000, 7);
    EXPECT_EQ(decodeText(encodeText(bytes, CodecBase64::ALPHABET_XXENCODE),
                         CodecBase64::ALPHABET_XXENCODE),
              bytes);
}

TEST(Base64, UnknownAlphabetEncodesAndDecodesNothing) {
    EncoderBase64 encoder(3);
    EXPECT_FALSE(encoder.isValid());
    EXPECT_EQ(encoder.getAlphabetIndex(), -1);
    char out[8] = {};
    EXPECT_EQ(encoder.encode(out, "abc", 3), 0);
    DecoderBase64 decoder(nullptr, -1);
    unsigned char bytes[8] = {};
    EXPECT_EQ(decoder.decode("TWFu", bytes), 0);
    EXPECT_TRUE(EncoderBase64(2).isValid());
}

TEST(Base64, NoCharacterIsSkipped) {
    // White space decodes as value 0 and shifts what follows.
    EXPECT_EQ(decodeText("TW Fu"), decodeText("TWAFuAAA").substr(0, 6));
    // A short final group is completed with value-0 characters.
    EXPECT_EQ(decodeText("TQ"), std::string("M\0\0", 3));
    // A character outside the alphabet counts as value 0.
    EXPECT_EQ(decodeText("T*Fu"), decodeText("TAFu"));
}

TEST(Base64, MalformedTextNeverOverrunsTheDecodedLength) {
    // Pads in the middle and lengths that are not multiples of 4 would write past
    // a buffer of getDecodedLength() bytes if every group were decoded whole.
    const char* const malformed[] = {"TWE==", "AAAAA=", "TQ==TQ==", "=",    "==",    "===",
                                     "A",     "AB=",    "=AAA",     "A=A=", "====A", "Zg==Zm8="};
    for (const char* text : malformed) decodeText(text);
    EXPECT_EQ(decodeText("TQ==TQ=="), "MM");  // groups back to back, no gaps

    std::mt19937 random(11);
    const std::string alphabet = "AZaz09+/= \n`-";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 23, 'A');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        decodeText(text);
    }
}

TEST(Base64, StreamingDecodeReadsByteByByte) {
    const std::string text = "TWFu";
    ReaderMem* source = new ReaderMem(text.data(), long(text.size()));
    DecoderBase64 decoder(source);
    source->release();  // the decoder holds its own reference
    EXPECT_EQ(decoder.readByte(), 0x4D);
    EXPECT_EQ(decoder.readByte(), 0x61);
    EXPECT_EQ(decoder.readByte(), 0x6E);
    EXPECT_EQ(decoder.readByte(), END_OF_FILE);
    EXPECT_EQ(decoder.getLastError(), END_OF_FILE);
}

TEST(Base64, StreamingDecodeMatchesWholeDecodeForAnyChunking) {
    const std::string bytes = randomBytes(1000, 3) + "ab";  // ends with a padded group
    const std::string text = encodeText(bytes);
    for (int chunk : {1, 2, 3, 5, 64}) {
        for (int readSize : {1, 2, 4, 7, 4096}) {
            ChunkedReader* source = new ChunkedReader(text, chunk);
            DecoderBase64 decoder(source);
            source->release();
            std::string decoded;
            char buffer[4096];
            int n;
            while ((n = decoder.readBytes(buffer, readSize)) > 0) decoded.append(buffer, size_t(n));
            EXPECT_EQ(n, 0) << "the source's end";
            EXPECT_EQ(decoded, bytes) << chunk << " " << readSize;
        }
    }
}

TEST(Base64, StreamingDecodeWithoutSource) {
    DecoderBase64 decoder;
    char buffer[4];
    EXPECT_EQ(decoder.readBytes(buffer, 4), 0);
    EXPECT_EQ(decoder.readBytes(buffer, 0), 0);
    EXPECT_EQ(decoder.getLastError(), NO_ERROR);
    EXPECT_FALSE(decoder.isSeekable());
    EXPECT_EQ(decoder.seek(0, AbstractByteStream::SEEK_FROM_START), -1);
}

// 1 MiB of random bytes: our text equals `openssl base64 -A`, and decodes back.
TEST(Base64, MatchesOpensslOnOneMebibyte) {
    const std::string bytes = randomBytes(1 << 20, 2024);
    char path[] = "/tmp/base64-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);

    const std::string command = std::string("openssl base64 -A -in ") + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) expected.append(chunk, n);
    const int status = pclose(pipe);
    unlink(path);
    if (status != 0 && expected.empty()) GTEST_SKIP() << "openssl is not installed";
    ASSERT_EQ(status, 0);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();

    const std::string ours = encodeText(bytes);
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected);
    EXPECT_TRUE(decodeText(expected) == bytes);
}

}  // namespace
