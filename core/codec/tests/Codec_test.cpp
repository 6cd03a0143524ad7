/*
 * Runs the codec framework's shared code through small stubs whose output is easy to predict. The
 * stub decoder supplies frame sizes and a one-byte-to-one-sample decodeFrame(), while the loop
 * around it, the names, the logger and the annex queries come from its base classes. Return
 * values, the stub's frame counter and untouched samples in the output buffer then show what the
 * loop did. The static lookup tables are checked from class to payload type and back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "codec/Codec.h"
#include "codec/DecoderAudio.h"
#include "codec/EncoderAudio.h"
#include "testsupport/LogCapture.h"

namespace {

// A decoder of fixed 4-byte frames into 8 PCM bytes; byte 0xEE is a frame the
// codec rejects. Counts the bytes it was allowed to look at.
class FixedFrameDecoder : public DecoderAudio {
public:
    explicit FixedFrameDecoder(int codecClass = CLASS_G722) : DecoderAudio(codecClass) {}
    const char* getImplementationName() override { return "Test"; }
    // Returns a member, so a test can change the mask between calls on one object.
    int getSupportedAnnexes() override { return annexes; }
    int getFrameSize(const uint8_t*) override { return 4; }
    int getDecodedFrameSize() override { return 8; }
    // Sample k of the output equals byte k of the frame, so 4 bytes become 8. The rejection comes
    // before the writes and the count: a bad frame leaves pcm untouched and is not in frames.
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool) override {
        if (frame[0] == 0xEE) return ERROR_BAD_FRAME;
        for (int i = 0; i < 4; ++i) pcm[i] = frame[i];
        ++frames;
        return 8;
    }
    // Bit mask with annex A in bit 0: 3 reads as "AB", and 128 | 256, bits 7 and 8, as "HI".
    int annexes = 0;
    int frames = 0;
};

TEST(CodecFramework, LookupTablesAndTheirEdges) {
    struct Row {
        int codecClass;
        const char* name;
        int payloadType;
        int clockRate;
    };
    // -1 stands for no fixed payload type or no clock rate. Classes 0 and 22 lie just outside the
    // named range 1 to 21 and must fall back to the unknown name.
    const Row rows[] = {
        {1, "H261", 31, 90000},       {2, "H262", -1, 90000},        {3, "H263", 34, 90000},
        {4, "H264", -1, 90000},       {5, "VP8", -1, 90000},         {6, "JPEG", 26, 90000},
        {7, "BMP", -1, 90000},        {8, "G711A", 8, 8000},         {9, "G711U", 0, 8000},
        {10, "G722", 9, 8000},        {11, "G7221", -1, 16000},      {12, "G7221C", -1, 32000},
        {13, "G7231", 4, 8000},       {14, "G726", 2, 8000},         {15, "G728", 15, 8000},
        {16, "G729", 18, 8000},       {17, "Opus", -1, 48000},       {18, "AMR", -1, 8000},
        {19, "AMRWB", -1, 8000},      {20, "GSM", 3, 8000},          {21, "WAV", -1, -1},
        {0, "UNKNOWN_CLASS", -1, -1}, {22, "UNKNOWN_CLASS", -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codecClass);
        EXPECT_STREQ(Codec::getCodecClassName(row.codecClass), row.name);
        EXPECT_EQ(Codec::getPayloadType(row.codecClass), row.payloadType);
        EXPECT_EQ(Codec::getClockRate(row.codecClass), row.clockRate);
        // Many classes share -1, so only a real payload type can be mapped back to one class.
        // Payload type 0 is real (G711U), which is why the test is >= 0.
        if (row.payloadType >= 0) {
            EXPECT_EQ(Codec::getCodecClassFromPayloadType(row.payloadType), row.codecClass);
        }
    }
    // Here 0 is the unknown class, not a payload type. The list covers types with no row above and
    // values on both sides of the 7-bit range.
    for (int pt : {33, 96, -1, 1, 127, 128}) {
        EXPECT_EQ(Codec::getCodecClassFromPayloadType(pt), 0) << pt;
    }
    EXPECT_STREQ(Codec::getMediaTypeName(2), "AUDIO");
    EXPECT_STREQ(Codec::getMediaTypeName(4), "VIDEO");
    EXPECT_STREQ(Codec::getMediaTypeName(8), "DATA");
    EXPECT_STREQ(Codec::getMediaTypeName(3), "UNKNOWN_TYPE");
    EXPECT_STREQ(Codec::getDirectionName(1), "Encoder");
    EXPECT_STREQ(Codec::getDirectionName(2), "Decoder");
    EXPECT_STREQ(Codec::getDirectionName(0), "UNKNOWN_DIR");
}

TEST(CodecFramework, NamesLoggerAndAnnexes) {
    FixedFrameDecoder decoder;
    EXPECT_STREQ(decoder.getFullName().c_str(), "Decoder_G722_Test");
    EXPECT_STREQ(decoder.getLogger()->getName(), "Decoder.G722");
    EXPECT_EQ(decoder.getAnnexes(), -1);
    EXPECT_EQ(decoder.getMediaType(), Codec::MEDIA_AUDIO);
    EXPECT_EQ(decoder.getChannels(), 1);
    EXPECT_EQ(decoder.getBitsPerSample(), 16);

    // A class outside the table still gets a usable logger and name.
    FixedFrameDecoder unknown(99);
    EXPECT_STREQ(unknown.getLogger()->getName(), "Decoder.UNKNOWN_CLASS");
    EXPECT_NE(std::strstr(unknown.getFullName().c_str(), "UNKNOWN_CLASS"), nullptr);

    decoder.annexes = 3;
    EXPECT_STREQ(decoder.getSupportedAnnexesString().c_str(), "AB");
    EXPECT_TRUE(decoder.isAnnexSupported('a'));
    EXPECT_TRUE(decoder.isAnnexSupported('B'));
    EXPECT_FALSE(decoder.isAnnexSupported('c'));
    // With every bit set, only the letter range can refuse: 0x40 is the character before 'A' and
    // 0x5B the one after 'Z'.
    decoder.annexes = -1;
    EXPECT_FALSE(decoder.isAnnexSupported(0x40));
    EXPECT_FALSE(decoder.isAnnexSupported(0x5B));
    EXPECT_TRUE(decoder.isAnnexSupported('z'));
    decoder.annexes = 0;
    EXPECT_STREQ(decoder.getSupportedAnnexesString().c_str(), "");
    decoder.annexes = 128 | 256;
    EXPECT_STREQ(decoder.getSupportedAnnexesString().c_str(), "HI");
}

TEST(CodecFramework, DecodeLoopTakesWholeFramesOnly) {
    uint8_t payload[16];
    for (int i = 0; i < 16; ++i) payload[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        const char* label;
        int payloadBytes;
        int capacity;
        int expected;
        int frames;
    };
    // Capacity and result are in bytes: 16 bytes of room hold two 8-byte frames, though the
    // payload has three. An empty payload gives 0, while a payload with no whole frame gives an
    // error.
    const Case cases[] = {
        {"empty payload", 0, 64, 0, 0},
        {"three whole frames", 12, 64, 24, 3},
        {"capacity below one frame", 12, 7, 0, 0},
        {"capacity of two frames", 12, 16, 16, 2},
        // A frame cut short by the network: the whole ones decode, the tail is dropped.
        {"truncated last frame", 10, 64, 16, 2},
        {"only a truncated frame", 3, 64, DecoderAudio::ERROR_BAD_FRAME, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FixedFrameDecoder decoder;
        // The payload is copied to a buffer of exactly its size, so that a read
        // past its end is caught by AddressSanitizer.
        std::vector<uint8_t> exact(payload, payload + c.payloadBytes);
        // Payload bytes run from 1 to 16, so a sample still at -1 was never written.
        std::vector<int16_t> pcm(32, -1);
        // data() of an empty vector may be null, which would test the null check instead of the
        // zero length.
        const int result = decoder.decode(c.payloadBytes > 0 ? exact.data() : payload,
                                          c.payloadBytes, pcm.data(), c.capacity, false);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(decoder.frames, c.frames);
        if (c.expected > 0) {
            // The last sample written: 24 bytes are 12 samples, so pcm[11] must equal payload[11].
            EXPECT_EQ(pcm[c.expected / 2 - 1], payload[c.expected / 2 - 1]);
        }
        // The sample just past the output, or the first one if nothing was decoded, must be
        // untouched.
        EXPECT_EQ(pcm[c.expected > 0 ? c.expected / 2 : 0], -1);
    }
    FixedFrameDecoder decoder;
    int16_t pcm[8];
    EXPECT_EQ(decoder.decode(nullptr, 4, pcm, 16, false), DecoderAudio::ERROR_NULL_POINTER);
    EXPECT_EQ(decoder.decode(payload, 4, nullptr, 16, false), DecoderAudio::ERROR_NULL_POINTER);
    // A rejected frame ends the loop with what was decoded before it.
    uint8_t bad[8] = {1, 2, 3, 4, 0xEE, 0, 0, 0};
    EXPECT_EQ(decoder.decode(bad, 8, pcm, 16, false), 8);
    EXPECT_EQ(decoder.readBytes(pcm, 8), NOT_IMPLEMENTED);
}

TEST(CodecFramework, TruncatedFrameIsLogged) {
    // The name must match the logger that the stub's default class gives, and the capture has to
    // exist before decode() logs.
    LogCapture capture("Decoder.G722", UniLogger::LEVEL_WARN);
    FixedFrameDecoder decoder;
    uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
    int16_t pcm[16];
    EXPECT_EQ(decoder.decode(payload, 6, pcm, 32, false), 8);
    EXPECT_TRUE(capture.has("truncated frame: 2 of its 4 bytes"));
}

class ProducerOf : public AudioProducerPCM {
public:
    ProducerOf(int rate, int bits, int channels) : rate_(rate), bits_(bits), channels_(channels) {}
    int getSampleRate() override { return rate_; }
    int getBitsPerSample() override { return bits_; }
    int getChannels() override { return channels_; }
    int readBytes(void*, int) override { return END_OF_FILE; }

private:
    int rate_, bits_, channels_;
};

TEST(CodecFramework, ProducerBitRate) {
    // A plain product of the two -1 values would be 1, which looks like a real rate, so unknown
    // has to come back as -1.
    ProducerOf* unknown = new ProducerOf(-1, -1, 1);
    EXPECT_EQ(unknown->getBitRate(), -1);
    ProducerOf* stereo = new ProducerOf(16000, 16, 2);
    EXPECT_EQ(stereo->getBitRate(), 256000);
    unknown->release();
    stereo->release();
}

}  // namespace
